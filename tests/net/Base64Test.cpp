/*
 * Checks kv::Base64Encode and kv::Base64Decode against fixed vectors, a round trip over every byte
 * value at each tail length, and malformed inputs that must decode to an empty optional.
 */
#include "net/Base64.h"

#include <gtest/gtest.h>

#include <string>

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"kvtest", "a3Z0ZXN0"},  // the test mailbox user, as AUTH LOGIN sends it
    };
    for (const auto& c : cases) {
        // Each case is checked in both directions, so the encoder's padding and the decoder's
        // handling of that padding are tested together.
        EXPECT_EQ(kv::Base64Encode(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(kv::Base64Decode(c.encoded), std::string(c.plain)) << c.encoded;
    }
}

TEST(Base64, RoundTripsEveryByteValueAndAllTailLengths) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // Lengths 0 to 3 cover each remainder of n mod 3, and 254 to 256 repeat those tails after many
    // full groups; 256 bytes make 86 groups, so 344 characters.
    for (std::size_t n : {0u, 1u, 2u, 3u, 254u, 255u, 256u}) {
        const std::string part = bytes.substr(0, n);
        const std::string text = kv::Base64Encode(part);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(kv::Base64Decode(text), part) << n;
    }
    // Server answers may be wrapped; line breaks and spaces are skipped.
    EXPECT_EQ(kv::Base64Decode("Zm9v\r\nYmFy"), std::string("foobar"));
    // An embedded NUL is not skipped the way line breaks and spaces are, so the decode fails.
    EXPECT_FALSE(kv::Base64Decode(std::string("Zm\0v", 4)).has_value());
}

TEST(Base64, RejectsMalformedText) {
    // The cases cover a length that is not a multiple of four, short or excess padding, padding
    // after a full group, text after padding, a character outside the alphabet and padding at the
    // front.
    for (const char* bad : {"Z", "Zg=", "Zg===", "Zm9v=", "Zg==Zg==", "Zm9*", "=Zm9"})
        EXPECT_FALSE(kv::Base64Decode(bad).has_value()) << bad;
}
