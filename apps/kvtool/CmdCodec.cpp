// kvtool codec commands: compress and expand with the block compressor (MemCmpr), stdin to
// stdout.
#include <cstdio>
#include <string>

#include "Commands.h"
#include "protocol/MemCmpr.h"

namespace kvtool {

namespace {

// Parses "--level N" or "--level=N" with N one of 0, 1, 2; false (after a message) otherwise.
bool ParseLevel(const Args& args, int& level) {
    // Every argument must belong to a --level option, and the last valid one wins. A bare
    // "--level" with nothing after it falls through to the unexpected-argument branch.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--level" && i + 1 < args.size()) {
            value = args[++i];
        } else if (args[i].rfind("--level=", 0) == 0) {
            // Skips the 8 characters of "--level=", so "--level=2" gives "2".
            value = args[i].substr(8);
        } else {
            std::fprintf(stderr, "kvtool compress: unexpected argument '%s'\n", args[i].c_str());
            std::fprintf(stderr, "usage: kvtool compress [--level 0|1|2]  (stdin to stdout)\n");
            return false;
        }
        // Only these exact one-character strings pass, so "01" or "3" are refused and value[0] -
        // '0' below is always 0, 1 or 2.
        if (value != "0" && value != "1" && value != "2") {
            std::fprintf(stderr, "kvtool compress: level must be 0, 1 or 2, not '%s'\n",
                         value.c_str());
            return false;
        }
        level = value[0] - '0';
    }
    return true;
}

}  // namespace

int CmdCompress(const Args& args) {
    int level = kv::MemCmpr::kDefaultLevel;
    // Exit codes: 2 for bad usage, 1 for failed work, 0 for success.
    if (!ParseLevel(args, level)) return 2;
    const std::string in = ReadStdin();
    // The input is compressed as a single block, so anything above kMaxInput is refused before the
    // compressor sees it.
    if (in.size() > kv::MemCmpr::kMaxInput) {
        std::fprintf(stderr, "kvtool compress: input of %zu bytes is larger than one block (%zu)\n",
                     in.size(), kv::MemCmpr::kMaxInput);
        return 1;
    }
    kv::MemCmpr compressor;
    std::string out;
    if (!compressor.Compress(in, out, level)) {
        std::fprintf(stderr, "kvtool compress: compression failed\n");
        return 1;
    }
    WriteStdout(out);
    return 0;
}

int CmdExpand(const Args& args) {
    // Expand takes no options; any argument gives the usage text and exit 2.
    if (!args.empty()) {
        std::fprintf(stderr, "usage: kvtool expand  (stdin to stdout)\n");
        return 2;
    }
    const std::string in = ReadStdin();
    kv::MemCmpr compressor;
    std::string out;
    // Output is written only when the whole input expands as one block.
    if (!compressor.Expand(in, out)) {
        std::fprintf(stderr, "kvtool expand: not a valid compressed block\n");
        return 1;
    }
    WriteStdout(out);
    return 0;
}

}  // namespace kvtool
