// kvtool settings commands: the password scrambling of stored passwords.
#include <cstdio>

#include "Commands.h"
#include "protocol/ForAll.h"

namespace kvtool {

namespace {

// The text to work on: the one argument, or standard input without its final line end
// when there is none (so "echo abc | kvtool encodepswd" encodes "abc").
bool TextArgument(const Args& args, const char* usage, std::string& text) {
    if (args.size() > 1) {
        std::fprintf(stderr, "usage: kvtool %s\n", usage);
        return false;
    }
    if (!args.empty()) {
        text = args[0];
        return true;
    }
    text = ReadStdin();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return true;
}

}  // namespace

int CmdEncodePswd(const Args& args) {
    std::string text;
    if (!TextArgument(args, "encodepswd [TEXT]", text)) return 2;
    WriteStdout(kv::EncodePswd(text) + "\n");
    return 0;
}

int CmdDecodePswd(const Args& args) {
    std::string text;
    if (!TextArgument(args, "decodepswd [TEXT]", text)) return 2;
    WriteStdout(kv::DecodePswd(text) + "\n");
    return 0;
}

}  // namespace kvtool
