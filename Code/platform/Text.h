// Small text helpers shared by the file readers and the protocol.
#pragma once

#include <string_view>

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

}  // namespace kv
