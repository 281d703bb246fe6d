// kvtool crypto commands: encrypt, decrypt (Blowfish), crc (CRC-32),
// selftest (the start-up Blowfish self-test).
#include <cstdio>
#include <exception>
#include <string>

#include "Commands.h"
#include "protocol/ForAllCrc.h"
#include "protocol/KVBlowfish.h"

namespace kvtool {

namespace {

// Parses "--key TEXT" or "--key=TEXT"; false (after a message) on anything else.
bool ParseKey(const char* cmd, const Args& args, std::string& key) {
    bool found = false;
    // Any argument that is not a key option ends parsing with exit 2. With several keys the last
    // one wins, and "--key=" yields an empty key that still counts as found.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--key" && i + 1 < args.size()) {
            key = args[++i];
            found = true;
        } else if (args[i].rfind("--key=", 0) == 0) {
            key = args[i].substr(6);
            found = true;
        } else {
            std::fprintf(stderr, "kvtool %s: unexpected argument '%s'\n", cmd, args[i].c_str());
            return false;
        }
    }
    // Without any key option the usage line is printed and the caller exits 2.
    if (!found) std::fprintf(stderr, "usage: kvtool %s --key TEXT  (stdin to stdout)\n", cmd);
    return found;
}

int RunCipher(const char* cmd, const Args& args, bool encrypt) {
    std::string key;
    if (!ParseKey(cmd, args, key)) return 2;
    // A BlowfishError from building the context or transforming the data is printed and gives exit
    // 1. The context is built before stdin is read.
    try {
        kv::BlowfishKey ctx(key);  // mode 0, no IV
        std::string data = ReadStdin();
        // The whole of stdin is transformed in one buffer and written back as a whole.
        if (encrypt)
            ctx.EncryptInPlace(data);
        else
            ctx.DecryptInPlace(data);
        WriteStdout(data);
        return 0;
    } catch (const kv::BlowfishError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace

int CmdEncrypt(const Args& args) {
    return RunCipher("encrypt", args, true);
}

int CmdDecrypt(const Args& args) {
    return RunCipher("decrypt", args, false);
}

int CmdCrc(const Args& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: kvtool crc  (CRC-32 register of stdin)\n");
        return 2;
    }
    const std::string data = ReadStdin();
    // The register runs once over all of stdin, starting from kCrc32Start. It is printed as it
    // stands, as eight zero-padded lowercase hex digits.
    const std::uint32_t v = kv::Crc32Update(kv::kCrc32Start, data.data(), data.size());
    std::printf("%08x\n", static_cast<unsigned>(v));
    return 0;
}

int CmdSelfTest(const Args& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: kvtool selftest\n");
        return 2;
    }
    // Reads no input: exit 0 with the passed message, 1 with the damaged-module text.
    if (kv::blowfish::SelfTest()) {
        std::printf("Blowfish self-test passed\n");
        return 0;
    }
    std::fprintf(stderr, "Damaged encryption module!\n");
    return 1;
}

}  // namespace kvtool
