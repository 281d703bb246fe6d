// kvtool subcommands. Each takes the arguments after its name and returns the exit code.
#pragma once

#include <string>
#include <vector>

namespace kvtool {

using Args = std::vector<std::string>;

struct Command {
    const char* name;
    int (*run)(const Args& args);
    const char* usage;
};

// Reads all of standard input as bytes.
std::string ReadStdin();
// Writes bytes to standard output unchanged.
void WriteStdout(const std::string& bytes);

// codec (CmdCodec.cpp)
int CmdCompress(const Args& args);
int CmdExpand(const Args& args);
// crypto (CmdCrypto.cpp)
int CmdEncrypt(const Args& args);
int CmdDecrypt(const Args& args);
int CmdCrc(const Args& args);
int CmdSelfTest(const Args& args);
// settings (CmdSettings.cpp)
int CmdEncodePswd(const Args& args);
int CmdDecodePswd(const Args& args);
// network (CmdNetwork.cpp)
int CmdHttpGet(const Args& args);
int CmdPop3(const Args& args);
int CmdSmtp(const Args& args);
// codec (CmdCodec.cpp)
int CmdCompress(const Args& args);
int CmdExpand(const Args& args);

// peer (CmdPeer.cpp)
int CmdPeer(const Args& args);

// discovery (CmdDiscovery.cpp)
int CmdMyIP(const Args& args);

// peer packets (CmdPacket.cpp)
int CmdPack(const Args& args);
int CmdUnpack(const Args& args);

}  // namespace kvtool
