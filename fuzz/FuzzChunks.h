// Helpers shared by the fuzzers: the input as text, a fixed way to cut it into pieces (so a
// parser fed piece by piece can be compared with the same parser fed everything at once), and
// the stop for a broken rule.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace kvfuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Pieces of 1 to 16 bytes; each length is taken from the byte where the piece starts, so the
// cuts move with the input and land inside line ends, escapes and markers alike.
inline std::vector<std::string_view> Pieces(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t n =
            std::min<std::size_t>(text.size(), 1 + static_cast<unsigned char>(text[0]) % 16);
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

// Stops the fuzzer with a message naming the broken rule; libFuzzer then saves the input.
[[noreturn]] inline void Fail(const char* rule) {
    std::fprintf(stderr, "broken rule: %s\n", rule);
    std::abort();
}

inline void Check(bool holds, const char* rule) {
    if (!holds) Fail(rule);
}

}  // namespace kvfuzz
