// kvtool: diagnostics on the engine from the command line.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "Commands.h"

namespace kvtool {

// POSIX streams make no difference between text and binary: standard input gives its bytes.
std::string ReadStdin() {
    // Lets the C++ streams buffer on their own, apart from C stdio. The stream-buffer iterators
    // then copy every byte unformatted, with no whitespace skipping, so empty input gives an empty
    // string.
    std::ios::sync_with_stdio(false);
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

void WriteStdout(const std::string& bytes) {
    // fwrite with the data size writes embedded zero bytes too, which %s printing would cut off.
    // The flush sends the bytes out at once, ahead of anything the command writes later.
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kvtool

namespace {

// Each group of commands lives in a file of its own in this folder.
const kvtool::Command kCommands[] = {
    // codec
    {"compress", kvtool::CmdCompress, "compress [--level N] block compressor, N 0/1/2 (default 1)"},
    {"expand", kvtool::CmdExpand, "expand               block expander, stdin to stdout"},
    // crypto
    {"encrypt", kvtool::CmdEncrypt, "encrypt --key TEXT   Blowfish (mode 0) stdin to stdout"},
    {"decrypt", kvtool::CmdDecrypt, "decrypt --key TEXT   Blowfish (mode 0) stdin to stdout"},
    {"crc", kvtool::CmdCrc, "crc                  CRC-32 register of stdin (8 hex digits)"},
    {"selftest", kvtool::CmdSelfTest, "selftest             Blowfish self-test (exit 0 = passed)"},
    // settings
    {"encodepswd", kvtool::CmdEncodePswd,
     "encodepswd [TEXT]   scramble a password as stored on disk"},
    {"decodepswd", kvtool::CmdDecodePswd, "decodepswd [TEXT]   unscramble a stored password"},
    // network
    {"httpget", kvtool::CmdHttpGet,
     "httpget URL          body to stdout, \"STATUS REASON\" to stderr"},
    {"pop3", kvtool::CmdPop3,
     "pop3 HOST PORT USER PASS [--retr N | --dele N]   \"number uidl\" lines"},
    {"smtp", kvtool::CmdSmtp, "smtp HOST PORT FROM TO SUBJECT [--auth USER PASS]   send stdin"},
    // peer
    {"peer", kvtool::CmdPeer,
     "peer ADDR:PORT [--name N] [--key K] [--password P] [--wait S] alert TEXT | chat LINE..."},
    // discovery
    {"myip", kvtool::CmdMyIP,
     "myip [--home DIR] [--timeout SECONDS]   detect the own address with the home's settings"},
    {"pack", kvtool::CmdPack,
     "pack --code N [--key TEXT] [--no-compression]   command data (stdin) to one packet"},
    {"unpack", kvtool::CmdUnpack,
     "unpack [--key TEXT]  packets on stdin: one line each, code and data in hex"},
    {nullptr, nullptr, nullptr},
};

// Lists the usage text of each named entry, skipping the null sentinel that ends kCommands. It
// returns 2, the same exit code the commands return for bad arguments.
int Usage() {
    std::fprintf(stderr, "usage: kvtool COMMAND [ARGS]\ncommands:\n");
    for (const auto& c : kCommands)
        if (c.name) std::fprintf(stderr, "  %s\n", c.usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    // Linear search by exact, case-sensitive name. The arguments after the command name become
    // Args, so "kvtool encodepswd abc" calls CmdEncodePswd with {"abc"}, and the command's return
    // value becomes the exit code.
    for (const auto& c : kCommands) {
        if (c.name && std::strcmp(c.name, argv[1]) == 0)
            return c.run(kvtool::Args(argv + 2, argv + argc));
    }
    // A name with no match is reported and followed by the full usage list, exiting with 2.
    std::fprintf(stderr, "kvtool: unknown command '%s'\n", argv[1]);
    return Usage();
}
