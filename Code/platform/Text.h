// Small text helpers shared by the file readers and the protocol.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Blanks in the old desktop sense: every control character and the space.
inline bool IsBlankChar(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// The text without leading and trailing blanks.
inline std::string_view TrimView(std::string_view s) {
    while (!s.empty() && IsBlankChar(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
    return s;
}

// Lines of a text, split at LF with CR LF and CR accepted too; a final line end adds no
// empty line.
inline std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace kv
