/*
 * Encodes and decodes base64 with the "+" and "/" alphabet and "=" padding. The encoder turns each
 * three bytes into four characters and pads a final one or two bytes. The decoder skips blanks and
 * line breaks, gathers 6-bit values four at a time into three bytes, and rejects bad characters,
 * data after padding and padding that does not complete the last group. The decode table is built
 * at compile time from the alphabet.
 */
#include "net/Base64.h"

#include <array>
#include <cstdint>

namespace kv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in the alphabet, -1 for bytes outside it.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
    // Every byte outside the alphabet stays at -1; for example 'A' maps to 0 and '/' to 63.
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    // Example: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                                static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    // rest is 1 or 2. Example: "M" (0x4D) gives v = 0x4D0000, whose sextets 19 and 16 produce
    // "TQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    std::string out;
    std::uint32_t acc = 0;
    int count = 0;    // sextets in acc
    int padding = 0;  // "=" seen
    // "=" is counted wherever it appears. Any alphabet character after one is rejected.
    for (const char c : text) {
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = kDecode[static_cast<unsigned char>(c)];
        if (v < 0 || padding > 0) return std::nullopt;  // bad byte, or data after padding
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>(acc >> 16 & 0xFF);
            out += static_cast<char>(acc >> 8 & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            count = 0;
        }
    }
    // A final group of 2 or 3 sextets needs exactly 2 or 1 "=" to make four characters.
    if (count == 0) {
        if (padding != 0) return std::nullopt;
    } else if (count == 1 || count + padding != 4) {
        return std::nullopt;
    } else if (count == 2) {
        out += static_cast<char>(acc >> 4 & 0xFF);
    } else {
        out += static_cast<char>(acc >> 10 & 0xFF);
        out += static_cast<char>(acc >> 2 & 0xFF);
    }
    // Empty or blank-only input gives an empty string.
    return out;
}

}  // namespace kv
