// Parts shared by the block compressor's two directions: the Deflate symbol tables, the
// code-length builders and the code assignment rule. Internal to MemCmpr.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kv::memcmpr {

constexpr int kLitCodes = 286;  // literal/length symbols that may carry a code (0..285)
constexpr int kDistCodes = 30;
constexpr int kClCodes = 19;
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxMatch = 258;

constexpr std::array<std::uint16_t, 29> kLenBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                     4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                     9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code's lengths are sent.
constexpr std::array<std::uint8_t, kClCodes> kClOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr auto kByteReverse = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) r |= 0x80 >> b;
        t[i] = static_cast<std::uint8_t>(r);
    }
    return t;
}();

// The low `bits` bits of `code` in reverse order (codes are sent first bit first, but the
// bit writer and reader work from the least significant bit).
inline std::uint32_t Reverse(std::uint32_t code, int bits) {
    const std::uint32_t r =
        (std::uint32_t{kByteReverse[code & 0xFF]} << 8) | kByteReverse[code >> 8];
    return r >> (16 - bits);
}

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Huffman code lengths by the two-queue method: the used symbols sorted by frequency (stable,
// so equal frequencies keep symbol order), merged with the queue of internal nodes, leaves
// taken first on equal weights. A lone used symbol gets length 1. count <= kLitCodes.
// Returns the longest length.
int TwoQueueLengths(const std::uint32_t* freq, int count, std::uint8_t* len);

// Huffman code lengths by repeated joining: each round scans the unjoined used weights from
// the highest symbol down, takes the two smallest (on equal weights the one found first), and
// joins the second into the first; every symbol below a join gets one bit longer. A lone
// used symbol keeps length 0 here. count <= kDistCodes. Returns the longest length.
int JoinLengths(const std::uint32_t* freq, int count, std::uint8_t* len);

using LengthBuilder = int (*)(const std::uint32_t* freq, int count, std::uint8_t* len);

// Runs `build` and, while a length exceeds `limit`, halves every used frequency (never below
// 1) and runs it again.
void LimitedLengths(const std::uint32_t* freq, int count, int limit, std::uint8_t* len,
                    LengthBuilder build);

// Code assignment shared by both directions: the used symbols walked by (length, symbol) from
// the largest; a 16-bit counter T grows by the step of the previous length, and a symbol's
// code is the complement of T's top `length` bits. For a complete code these are the
// canonical Deflate codes; a lone symbol of length 1 gets the code 1. Codes are returned
// first bit in the most significant position. count <= kLitCodes.
void AssignCodes(const std::uint8_t* len, int count, std::uint16_t* code);

}  // namespace kv::memcmpr
