/*
 * Checks kv's CRC-32 routines against a reference built here from the standard reflected-table
 * rule. The register starts from kCrc32Start and gets no final complement, so callers can chain
 * updates piece by piece and complement once at the end to get zlib's value. Both Crc32Update and
 * Crc32UpdateBytewise are compared with the reference on random lengths, starting values and
 * misaligned buffers.
 */
#include "protocol/ForAllCrc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

// The textbook rule, built here independently of the module: reflected table for 0xEDB88320,
// update v = table[(v ^ b) & 255] ^ (v >> 8).
std::array<std::uint32_t, 256> ReferenceTable() {
    // Each entry is its index shifted right eight times, folding in the polynomial whenever a one
    // bit drops out.
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0u);
        t[i] = c;
    }
    return t;
}

std::uint32_t Reference(std::uint32_t v, const unsigned char* p, std::size_t n) {
    // The table is built on the first call and reused by later calls.
    static const auto table = ReferenceTable();
    // Each byte is mixed into the low eight bits of the register. With n equal to 0 the start
    // value comes back unchanged.
    for (std::size_t i = 0; i < n; ++i) v = table[(v ^ p[i]) & 255] ^ (v >> 8);
    return v;
}

}  // namespace

TEST(ForAllCrc, TableIsTheStandardReflectedTable) {
    EXPECT_EQ(kv::Crc32Table(), ReferenceTable());
    // Entry 0 is zero because shifting zero never drops out a one bit.
    EXPECT_EQ(kv::Crc32Table()[0], 0u);
    EXPECT_EQ(kv::Crc32Table()[1], 0x77073096u);
    EXPECT_EQ(kv::Crc32Table()[255], 0x2D02EF8Du);
}

TEST(ForAllCrc, CheckValue) {
    const std::string s = "123456789";
    // Start at all ones, no final complement: the register is the complement of the
    // well-known CRC-32 check value 0xCBF43926.
    EXPECT_EQ(kv::Crc32Update(kv::kCrc32Start, s.data(), s.size()), ~0xCBF43926u);
    EXPECT_EQ(kv::Crc32UpdateBytewise(kv::kCrc32Start, s.data(), s.size()), ~0xCBF43926u);
}

TEST(ForAllCrc, EmptyInputLeavesTheRegister) {
    // A null pointer with zero length must be accepted.
    EXPECT_EQ(kv::Crc32Update(0x12345678u, nullptr, 0), 0x12345678u);
    EXPECT_EQ(kv::Crc32Update(kv::kCrc32Start, "", 0), kv::kCrc32Start);
    EXPECT_EQ(kv::Crc32UpdateBytewise(0u, nullptr, 0), 0u);
}

TEST(ForAllCrc, FastPathMatchesTheTableRuleForRandomLengthsAndStarts) {
    std::mt19937 rng(77);
    std::vector<unsigned char> buf(70000);
    for (auto& b : buf) b = static_cast<unsigned char>(rng());
    for (int i = 0; i < 500; ++i) {
        // Offsets 0 to 63 start the data at every alignment within 64 bytes.
        const std::size_t off = rng() % 64;  // misaligned starts too
        std::size_t len;
        // The four length ranges cover short tails, a few hundred bytes, a few thousand, and
        // nearly the whole buffer. The last range stays 64 below the size so that off plus len
        // still fits.
        switch (i % 4) {
            case 0:
                len = rng() % 16;
                break;
            case 1:
                len = rng() % 300;
                break;
            case 2:
                len = rng() % 5000;
                break;
            default:
                len = rng() % (buf.size() - 64);
                break;
        }
        // Starting registers rotate through all ones, zero and random values.
        const std::uint32_t start = (i % 5 == 0) ? 0xFFFFFFFFu : (i % 5 == 1) ? 0u : rng();
        const std::uint32_t want = Reference(start, buf.data() + off, len);
        ASSERT_EQ(kv::Crc32Update(start, buf.data() + off, len), want) << len << " " << start;
        ASSERT_EQ(kv::Crc32UpdateBytewise(start, buf.data() + off, len), want);
    }
}

TEST(ForAllCrc, UpdatesChainAcrossPieces) {
    // The file transfer feeds the body piece by piece (pieces of at most 4096 bytes).
    std::mt19937 rng(5);
    std::vector<unsigned char> data(20000);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    std::uint32_t v = kv::kCrc32Start;
    for (std::size_t pos = 0; pos < data.size();) {
        // Piece sizes run from 1 to 4096, cut to whatever remains.
        const std::size_t n = std::min<std::size_t>(1 + rng() % 4096, data.size() - pos);
        v = kv::Crc32Update(v, data.data() + pos, n);
        pos += n;
    }
    EXPECT_EQ(v, Reference(kv::kCrc32Start, data.data(), data.size()));
}

TEST(ForAllCrc, RelationToZlib) {
    const std::string s = "The quick brown fox jumps over the lazy dog";
    const auto z = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
    EXPECT_EQ(z, 0x414FA339u);
    // zlib's crc32 started from 0 equals the complement of this register started at kCrc32Start.
    EXPECT_EQ(~kv::Crc32Update(kv::kCrc32Start, s.data(), s.size()), z);
}
