#include "protocol/Incompressible.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "protocol/MemCmpr.h"

namespace {

// Whenever the test says "incompressible", the compressor's container is not shorter than the
// data, so the envelope would have sent the data as it is anyway: skipping the compressor
// changes nothing on the wire. Pieces of every kind between 1025 and 4096 bytes.
TEST(Incompressible, SkipsOnlyWhatCannotShrink) {
    kv::MemCmpr compressor;
    std::mt19937 rng(12345);
    int skipped = 0;
    int total = 0;
    auto check = [&](const std::string& data, const char* kind) {
        ++total;
        if (!kv::LooksIncompressible(data)) return;
        ++skipped;
        std::string out;
        ASSERT_TRUE(compressor.Compress(data, out, 1));
        EXPECT_GE(out.size(), data.size()) << kind << " of " << data.size() << " bytes";
    };
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = 1025 + rng() % 3072;
        std::string random(n, '\0');
        for (char& c : random) c = static_cast<char>(rng());
        check(random, "random");
        // Fewer distinct values: an order-0 code saves something.
        for (int values : {255, 250, 240, 224, 192, 128}) {
            std::string narrow(n, '\0');
            for (char& c : narrow) c = static_cast<char>(rng() % values);
            check(narrow, "narrow");
        }
        // A stretch of the data repeated further on.
        for (std::size_t len : {8u, 16u, 32u, 48u, 64u, 128u, 512u}) {
            std::string repeated = random;
            const std::size_t from = rng() % (n / 2), to = n / 2 + rng() % (n / 2 - len + 1);
            repeated.replace(to, len, random.substr(from, len));
            check(repeated, "repeated");
        }
        // Two halves of different kinds.
        std::string mixed = random;
        for (std::size_t i = 0; i < n / 3; ++i) mixed[i] = static_cast<char>('a' + i % 7);
        check(mixed, "mixed");
    }
    // Random data is recognised (that is the point), structured data is not.
    EXPECT_GT(skipped, total / 20);
}

TEST(Incompressible, RecognisesTheObviousCases) {
    std::mt19937 rng(7);
    std::string random(4096, '\0');
    for (char& c : random) c = static_cast<char>(rng());
    EXPECT_TRUE(kv::LooksIncompressible(random));
    EXPECT_TRUE(kv::LooksIncompressible(random.substr(0, 1025)));
    EXPECT_FALSE(kv::LooksIncompressible(random.substr(0, 100)));  // too short to judge

    std::string text;
    while (text.size() < 4096) text += "The quick brown fox jumps over the lazy dog. ";
    EXPECT_FALSE(kv::LooksIncompressible(text.substr(0, 4096)));
    EXPECT_FALSE(kv::LooksIncompressible(std::string(4096, '\0')));
    // Random bytes repeated: even spread, but long repeats.
    EXPECT_FALSE(kv::LooksIncompressible(random.substr(0, 2048) + random.substr(0, 2048)));
}

}  // namespace
