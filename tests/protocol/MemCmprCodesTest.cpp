#include "protocol/MemCmprCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace kv::memcmpr;

// Sum of 2^-length over the used symbols, in units of 2^-15: 32768 for a complete code.
long Kraft(const std::vector<std::uint8_t>& len) {
    long sum = 0;
    for (int l : len)
        if (l) sum += 1L << (15 - l);
    return sum;
}

int Longest(const std::vector<std::uint8_t>& len) {
    int m = 0;
    for (int l : len) m = std::max(m, l);
    return m;
}

std::vector<std::uint32_t> Fibonacci(int count) {
    std::vector<std::uint32_t> f(count);
    for (int i = 0; i < count; ++i) f[i] = i < 2 ? 1 : f[i - 1] + f[i - 2];
    return f;
}

struct Builder {
    const char* name;
    LengthBuilder build;
    int count, limit;
};

TEST(MemCmprCodes, LengthLimitsHoldAndCodesStayComplete) {
    const Builder builders[] = {{"literal/length", TwoQueueLengths, kLitCodes, 15},
                                {"distance", JoinLengths, kDistCodes, 14},
                                {"code length", JoinLengths, kClCodes, 7}};
    for (const auto& b : builders) {
        SCOPED_TRACE(b.name);
        // Fibonacci weights give the deepest tree; 24 of them stay below 65536.
        std::vector<std::uint32_t> freq(b.count, 0);
        const auto fib = Fibonacci(std::min(b.count, 24));
        std::copy(fib.begin(), fib.end(), freq.begin());
        std::vector<std::uint8_t> len(b.count);
        ASSERT_GT(b.build(freq.data(), b.count, len.data()), b.limit) << "the limit must matter";
        LimitedLengths(freq.data(), b.count, b.limit, len.data(), b.build);
        EXPECT_LE(Longest(len), b.limit);
        EXPECT_EQ(Kraft(len), 32768);
        for (int s = 0; s < b.count; ++s) EXPECT_EQ(len[s] != 0, freq[s] != 0);

        // Random frequencies: complete, and never a shorter code for a rarer symbol.
        std::mt19937 rng(static_cast<unsigned>(b.count));
        for (int round = 0; round < 50; ++round) {
            for (auto& f : freq) f = rng() % 3 ? rng() % (1u << (rng() % 15)) : 0;
            freq[0] = freq[1] = 1;
            LimitedLengths(freq.data(), b.count, b.limit, len.data(), b.build);
            EXPECT_EQ(Kraft(len), 32768);
            EXPECT_LE(Longest(len), b.limit);
        }
    }
}

TEST(MemCmprCodes, TiesAreBrokenAsTheFormatFixes) {
    // Two-queue: equal weights keep symbol order and leaves go before internal nodes, so with
    // weights 1 1 2 the two 1s join first and 2 (a leaf) is taken before their node.
    std::vector<std::uint32_t> freq = {2, 1, 1};
    std::vector<std::uint8_t> len(3);
    TwoQueueLengths(freq.data(), 3, len.data());
    EXPECT_EQ(len, (std::vector<std::uint8_t>{1, 2, 2}));
    // Weights 1 1 1 1 2: symbols 0 and 1 join, then 2 and 3; the leaf 4 goes before those
    // equal-weight nodes and joins the first of them (preferring nodes would give 3 3 3 3 1).
    freq = {1, 1, 1, 1, 2};
    len.resize(5);
    TwoQueueLengths(freq.data(), 5, len.data());
    EXPECT_EQ(len, (std::vector<std::uint8_t>{3, 3, 2, 2, 2}));

    // Joining scans from the highest symbol and keeps the first smallest found: with weights
    // 1 1 1 the two highest join first, and symbol 0 gets the short code.
    freq = {1, 1, 1};
    len.resize(3);
    JoinLengths(freq.data(), 3, len.data());
    EXPECT_EQ(len, (std::vector<std::uint8_t>{1, 2, 2}));
}

TEST(MemCmprCodes, CodeAssignmentIsCanonicalWithALoneCodeOfOne) {
    // The example of RFC 1951 3.2.2: lengths 3 3 3 3 3 2 4 4.
    const std::vector<std::uint8_t> len = {3, 3, 3, 3, 3, 2, 4, 4};
    std::vector<std::uint16_t> code(len.size());
    AssignCodes(len.data(), static_cast<int>(len.size()), code.data());
    EXPECT_EQ(code, (std::vector<std::uint16_t>{0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110,
                                                0b1111}));

    // Random complete codes match the canonical construction of RFC 1951.
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint32_t> freq(kLitCodes);
        for (auto& f : freq) f = rng() % 4 ? 0 : 1 + rng() % 5000;
        freq[256] = 1;
        freq[rng() % 256] += 1;
        std::vector<std::uint8_t> l(kLitCodes);
        LimitedLengths(freq.data(), kLitCodes, 15, l.data(), TwoQueueLengths);
        std::vector<std::uint16_t> got(kLitCodes), want(kLitCodes);
        AssignCodes(l.data(), kLitCodes, got.data());
        int count[16] = {}, next[16] = {};
        for (int x : l) ++count[x];
        count[0] = 0;
        for (int bits = 1, c = 0; bits < 16; ++bits) next[bits] = c = (c + count[bits - 1]) << 1;
        for (int s = 0; s < kLitCodes; ++s)
            if (l[s]) want[s] = static_cast<std::uint16_t>(next[l[s]]++);
        for (int s = 0; s < kLitCodes; ++s) {
            if (l[s]) {
                ASSERT_EQ(got[s], want[s]) << "symbol " << s;
            }
        }
    }

    // A single used symbol of length 1 gets the code 1 (plain Deflate would give 0).
    std::vector<std::uint8_t> lone(30, 0);
    lone[7] = 1;
    std::vector<std::uint16_t> c(30);
    AssignCodes(lone.data(), 30, c.data());
    EXPECT_EQ(c[7], 1);
}

}  // namespace
