// kvtool packet commands: pack (command data to one packet) and unpack (a byte stream to its
// commands), with the envelope of the peer sessions.
#include <cstdio>
#include <exception>
#include <string>

#include "Commands.h"
#include "protocol/KVBlowfish.h"
#include "protocol/MemCmpr.h"
#include "protocol/PeersEnvelope.h"

namespace kvtool {

namespace {

// A code of -1 means no --code was given: pack rejects that, and unpack never uses the code.
// Compression is on unless switched off.
struct PacketOptions {
    std::string key;
    long code = -1;
    bool compression = true;
};

bool ParseCode(const std::string& text, long& code) {
    try {
        std::size_t used = 0;
        code = std::stol(text, &used, 10);
        // Accepts only base-10 text that is fully used and within 0..65535, the range the uint16_t
        // cast in CmdPack keeps intact; "70000" or "5k" are refused. stol throws on non-numbers or
        // overflow, caught as false.
        return used == text.size() && code >= 0 && code <= 65535;
    } catch (const std::exception&) {
        return false;
    }
}

// Parses the options a command allows; false (after a message) on anything else.
bool ParseOptions(const char* cmd, const Args& args, bool packing, PacketOptions& o) {
    // packing gates --code and --no-compression, so unpack treats them as unexpected arguments.
    // --key is allowed for both, and the last one wins.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--key" && i + 1 < args.size()) {
            o.key = args[++i];
        } else if (a.rfind("--key=", 0) == 0) {
            o.key = a.substr(6);
        } else if (packing && a == "--code" && i + 1 < args.size()) {
            if (!ParseCode(args[++i], o.code)) {
                std::fprintf(stderr, "kvtool %s: the code must be a number 0..65535\n", cmd);
                return false;
            }
        } else if (packing && a == "--no-compression") {
            o.compression = false;
        } else {
            std::fprintf(stderr, "kvtool %s: unexpected argument '%s'\n", cmd, a.c_str());
            return false;
        }
    }
    // The code is mandatory only for pack.
    if (packing && o.code < 0) {
        std::fprintf(stderr,
                     "usage: kvtool pack --code N [--key TEXT] [--no-compression]"
                     "  (command data on stdin, packet on stdout)\n");
        return false;
    }
    return true;
}

// The session cipher for a key text; false (after the unit's message) when it refuses it.
bool MakeCipher(const std::string& key, kv::blowfish::Key& cipher) {
    // An empty key leaves cipher default-constructed and succeeds; the envelope then runs with
    // keySet false.
    if (key.empty()) return true;
    try {
        // Any std::exception from construction is reported with its what() text, and the command
        // exits 1.
        cipher = kv::blowfish::Key(key);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High nibble first, so byte 0xA5 becomes "a5"; each byte yields two characters.
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace

int CmdPack(const Args& args) {
    PacketOptions o;
    if (!ParseOptions("pack", args, true, o)) return 2;
    kv::blowfish::Key cipher;
    if (!MakeCipher(o.key, cipher)) return 1;
    kv::MemCmpr compressor;
    kv::EnvelopeContext ctx;
    ctx.useCompression = o.compression;
    ctx.keySet = !o.key.empty();
    // The context holds raw pointers to cipher and compressor, both locals that live until Pack
    // returns.
    ctx.cipher = cipher.get();
    ctx.compressor = &compressor;

    const std::string data = ReadStdin();
    // ParseCode has range-checked the code, so the narrowing cast keeps its value.
    const kv::PackResult r = kv::Pack(data, static_cast<std::uint16_t>(o.code), ctx);
    switch (r.status) {
        case kv::PackStatus::Ok:
            WriteStdout(r.packet);
            return 0;
        case kv::PackStatus::TooLong:
            std::fprintf(stderr, "kvtool pack: at most %zu bytes of command data per packet\n",
                         kv::kMaxPieceSize);
            return 1;
        case kv::PackStatus::BadCompression:
            std::fprintf(stderr, "Bad compression!\n");
            return 1;
        case kv::PackStatus::NoCipher:
            std::fprintf(stderr, "BF: Need a handle\n");
            return 1;
    }
    // Reached only for a status that none of the cases handles.
    return 1;
}

int CmdUnpack(const Args& args) {
    PacketOptions o;
    if (!ParseOptions("unpack", args, false, o)) return 2;
    kv::blowfish::Key cipher;
    if (!MakeCipher(o.key, cipher)) return 1;
    kv::MemCmpr compressor;
    kv::EnvelopeContext ctx;
    ctx.keySet = !o.key.empty();
    ctx.cipher = cipher.get();
    ctx.compressor = &compressor;

    std::string buffer = ReadStdin();
    std::size_t offset = 0;
    // The input may hold several packets back to back; each Unpack works on the rest of the buffer
    // from offset.
    while (offset < buffer.size()) {
        const kv::UnpackResult r = kv::Unpack(std::string_view(buffer).substr(offset), ctx);
        // consumed is added before the status check, so whatever a NoPacket result consumed still
        // counts toward offset and the leftover figure.
        offset += r.consumed;
        // NoPacket means no complete packet in what remains; the loop stops and the remainder is
        // reported below.
        if (r.status == kv::UnpackStatus::NoPacket) break;
        if (r.status == kv::UnpackStatus::Undecodable) {
            // An undecodable packet prints "undecodable" and decoding goes on with the next one.
            // Failed expansion also prints the extraction message on stderr.
            if (r.expansionFailed) std::fprintf(stderr, "Bad extraction!\n");
            std::printf("undecodable\n");
        } else {
            // One line per packet: the decimal code, a space, then the data in hex.
            std::printf("%u %s\n", static_cast<unsigned>(r.code), Hex(r.data).c_str());
        }
    }
    if (offset < buffer.size())
        std::fprintf(stderr, "kvtool unpack: %zu bytes left without a complete packet\n",
                     buffer.size() - offset);
    std::fflush(stdout);
    // Exit 0 even when packets were undecodable or bytes were left over; those show only in the
    // output.
    return 0;
}

}  // namespace kvtool
