/*
 * Tests the kv Blowfish unit: the C-style handle API in kv::blowfish (Create, Encrypt, Decrypt,
 * Free and the error texts they throw) and the owning BlowfishKey wrapper. Each 32-bit half of a
 * block is read in little-endian order, so published vectors and OpenSSL's BF_ecb_encrypt results
 * are compared only after swapping the bytes of each half. The tests cover key length limits,
 * chaining-mode arguments, runs in place and out of place at every alignment, the three-pass wipe,
 * and moving ownership.
 */
#include "protocol/KVBlowfish.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // BF_* is deprecated in OpenSSL 3 but still the reference
#include <openssl/blowfish.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace bf = kv::blowfish;

namespace {

using Bytes = std::vector<unsigned char>;

// Runs f and returns the text of the blowfish::Error it throws ("" when none).
template <class F>
std::string ErrorText(F&& f) {
    try {
        f();
    } catch (const bf::Error& e) {
        // Only kv::blowfish::Error is caught; any other exception escapes and fails the test.
        return e.what();
    }
    return "";
}

// Standard (big-endian) block bytes <-> this unit's little-endian mapping: swap each half.
void SwapHalves(unsigned char* b) {
    // Bytes 0-3 and 4-7 are reversed separately, turning each big-endian half into little-endian
    // and back again.
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[7]);
    std::swap(b[5], b[6]);
}

Bytes Hex(const char* hex) {
    Bytes out;
    // Each pair of hex digits becomes one byte; the loop stops at the terminator and drops a final
    // odd digit.
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

}  // namespace

TEST(KVBlowfish, SelfTestPasses) {
    EXPECT_TRUE(bf::SelfTest());
}

TEST(KVBlowfish, SelfTestVectorByHand) {
    // The key, plaintext and expected block are the same ones SelfTestAgainst accepts in the next
    // test, here run step by step.
    kv::BlowfishKey key(std::string_view("abcdefghijklmnopqrstuvwxyz"));
    // A key converts to true when it holds a handle.
    ASSERT_TRUE(key);
    unsigned char block[8];
    std::memcpy(block, "WOLBHSIF", 8);
    key.EncryptInPlace(block, 8);
    const unsigned char expected[8] = {0xFE, 0xD0, 0x4E, 0x32, 0x03, 0xA2, 0x13, 0xF4};
    EXPECT_EQ(0, std::memcmp(block, expected, 8));
    key.DecryptInPlace(block, 8);
    EXPECT_EQ(0, std::memcmp(block, "WOLBHSIF", 8));
}

TEST(KVBlowfish, FlippingAnyExpectedByteFailsTheSelfTest) {
    const std::uint8_t good[8] = {0xFE, 0xD0, 0x4E, 0x32, 0x03, 0xA2, 0x13, 0xF4};
    // SelfTestAgainst compares with the expected block the caller gives, so a changed bit in any
    // byte must make it fail.
    EXPECT_TRUE(bf::detail::SelfTestAgainst(good));
    for (int i = 0; i < 8; ++i) {
        // The flips change the lowest bit, the highest bit, and all bits of each byte.
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            std::uint8_t bad[8];
            std::memcpy(bad, good, 8);
            bad[i] ^= flip;
            // The unary plus promotes the byte to int so it prints as a number.
            EXPECT_FALSE(bf::detail::SelfTestAgainst(bad)) << "byte " << i << " flip " << +flip;
        }
    }
}

TEST(KVBlowfish, PublishedVectorsInThisUnitsByteMapping) {
    // Eric Young's / Schneier's ECB vectors (key, plain, cipher), written big-endian.
    struct V {
        const char *key, *plain, *cipher;
    } vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    };
    for (const auto& v : vectors) {
        // The key, plaintext and ciphertext are all eight bytes, parsed from big-endian hex.
        Bytes key = Hex(v.key), block = Hex(v.plain), cipher = Hex(v.cipher);
        // Both blocks are swapped into this unit's layout before encrypting and comparing.
        SwapHalves(block.data());
        SwapHalves(cipher.data());
        kv::BlowfishKey k(key.data(), key.size());
        k.EncryptInPlace(block.data(), 8);
        EXPECT_EQ(block, cipher) << v.key;
    }
}

TEST(KVBlowfish, KeyLengths) {
    const std::string k56(56, 'k'), k57(57, 'k');
    // Keys of 1 and 56 bytes are the accepted bounds; 0 and 57 bytes throw kKeyLengthText.
    EXPECT_NO_THROW(kv::BlowfishKey("x", 1));
    EXPECT_NO_THROW(kv::BlowfishKey(k56.data(), 56));
    EXPECT_EQ(ErrorText([] { kv::BlowfishKey k("", 0); }), bf::kKeyLengthText);
    EXPECT_EQ(ErrorText([&] { kv::BlowfishKey k(k57.data(), 57); }), bf::kKeyLengthText);
    // Create throws the same text as the wrapper; it is spelled out here so the constant's wording
    // is checked as well.
    EXPECT_EQ(ErrorText([&] { (void)bf::Create(k57.data(), 57); }),
              "BF: Key must be between 1 and 56 bytes long");
    EXPECT_EQ(ErrorText([] { (void)bf::Create("", 0); }),
              "BF: Key must be between 1 and 56 bytes long");
}

TEST(KVBlowfish, ExceptionIsARuntimeError) {
    try {
        (void)bf::Create("", 0);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BF: Key must be between 1 and 56 bytes long");
    }
}

TEST(KVBlowfish, LongKeysDifferAndKeyBytesAreUsedCyclically) {
    // The schedule consumes the key cyclically: "ab" and "abab" give the same context.
    kv::BlowfishKey a(std::string_view("ab")), b(std::string_view("abab")),
        c(std::string_view("abc"));
    unsigned char x[8] = {1, 2, 3, 4, 5, 6, 7, 8}, y[8], z[8];
    std::memcpy(y, x, 8);
    std::memcpy(z, x, 8);
    a.EncryptInPlace(x, 8);
    b.EncryptInPlace(y, 8);
    c.EncryptInPlace(z, 8);
    // "ab" and "abab" give the same ciphertext because the key bytes repeat, while "abc" gives a
    // different one.
    EXPECT_EQ(0, std::memcmp(x, y, 8));
    EXPECT_NE(0, std::memcmp(x, z, 8));
}

TEST(KVBlowfish, TwelveBytesModeZeroRaisesTheLengthMessage) {
    kv::BlowfishKey key(std::string_view("secret"));
    // Twelve bytes is not a multiple of the 8-byte block.
    unsigned char buf[12] = {};
    const Bytes before(buf, buf + 12);
    EXPECT_EQ(ErrorText([&] { key.EncryptInPlace(buf, 12); }),
              "BF: Invalid length - must be a multiple of block size");
    EXPECT_EQ(ErrorText([&] { key.DecryptInPlace(buf, 12); }), bf::kLengthText);
    // The failed call left the buffer as it was, so the length is checked before any block is
    // transformed.
    EXPECT_EQ(Bytes(buf, buf + 12), before);  // nothing touched
}

TEST(KVBlowfish, TwelveBytesModeTwoOrFourTransformsFirstEightOnly) {
    const unsigned char iv[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    kv::BlowfishKey plain(std::string_view("secret"));
    // In modes 2 and 4 a 12-byte buffer is accepted. The first 8 bytes get the plain block
    // transform and the 4 tail bytes are left as they are.
    for (std::uint8_t mode : {2, 4}) {
        kv::BlowfishKey key(std::string_view("secret"), mode, iv);
        unsigned char buf[12], ref[8];
        for (int i = 0; i < 12; ++i) buf[i] = static_cast<unsigned char>(0x40 + i);
        std::memcpy(ref, buf, 8);
        // The reference comes from a key with no mode; the comparison shows that mode and IV have
        // no effect here.
        plain.EncryptInPlace(ref, 8);  // mode and IV do not change the transform
        key.EncryptInPlace(buf, 12);
        EXPECT_EQ(0, std::memcmp(buf, ref, 8)) << +mode;
        for (int i = 8; i < 12; ++i) EXPECT_EQ(buf[i], 0x40 + i) << +mode;
        key.DecryptInPlace(buf, 12);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(buf[i], 0x40 + i) << +mode;
    }
}

TEST(KVBlowfish, ShortLengthsInModeTwoDoNothing) {
    const unsigned char iv[8] = {};
    kv::BlowfishKey key(std::string_view("k"), 2, iv);
    unsigned char buf[7] = {1, 2, 3, 4, 5, 6, 7};
    // Seven bytes hold no full block, so nothing changes and nothing is thrown.
    key.EncryptInPlace(buf, 7);
    EXPECT_EQ(Bytes(buf, buf + 7), (Bytes{1, 2, 3, 4, 5, 6, 7}));
    // A zero length is accepted without throwing.
    key.EncryptInPlace(buf, 0);
}

TEST(KVBlowfish, NonZeroModeNeedsAnIv) {
    for (std::uint8_t mode : {1, 2, 3, 4, 255})
        EXPECT_EQ(ErrorText([&] { kv::BlowfishKey k(std::string_view("key"), mode, nullptr); }),
                  "BF: Chaining mode needs and IV");
    // Mode 0 needs no IV.
    EXPECT_NO_THROW(kv::BlowfishKey(std::string_view("key"), 0, nullptr));
}

TEST(KVBlowfish, IvIsCopiedIntoIvAndChainingRegister) {
    const unsigned char iv[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    kv::BlowfishKey key(std::string_view("key"), 3, iv);
    // get() exposes the context, whose mode, iv and chain fields come from the constructor
    // arguments.
    EXPECT_EQ(key.get()->mode, 3);
    EXPECT_EQ(0, std::memcmp(key.get()->iv, iv, 8));
    // The chaining register starts equal to the IV.
    EXPECT_EQ(0, std::memcmp(key.get()->chain, iv, 8));
    kv::BlowfishKey zero(std::string_view("key"));
    // Without a mode argument the mode is 0.
    EXPECT_EQ(zero.get()->mode, 0);
}

TEST(KVBlowfish, AbsentHandle) {
    unsigned char buf[8] = {};
    // A null handle throws for Encrypt, Decrypt and Free alike.
    EXPECT_EQ(ErrorText([&] { bf::Encrypt(nullptr, buf, buf, 8); }), "BF: Need a handle");
    EXPECT_EQ(ErrorText([&] { bf::Decrypt(nullptr, buf, buf, 8); }), bf::kNeedHandleText);
    EXPECT_EQ(ErrorText([] { bf::Free(nullptr); }), bf::kNeedHandleText);
    kv::BlowfishKey empty;
    // A default-constructed BlowfishKey holds no handle and converts to false.
    EXPECT_FALSE(empty);
    EXPECT_EQ(ErrorText([&] { empty.EncryptInPlace(buf, 8); }), bf::kNeedHandleText);
    // An absent handle wins over a bad length.
    EXPECT_EQ(ErrorText([&] { bf::Encrypt(nullptr, buf, buf, 3); }), bf::kNeedHandleText);
}

TEST(KVBlowfish, RawHandleLifecycle) {
    // A raw handle comes from Create and is released with Free; the same buffer is passed as input
    // and output.
    bf::Handle h = bf::Create("password", 8);
    ASSERT_NE(h, nullptr);
    // Fifteen characters plus the terminator fill 16 bytes, which is two blocks.
    unsigned char buf[16] = "fifteen bytes..";
    const Bytes before(buf, buf + 16);
    bf::Encrypt(h, buf, buf, 16);
    EXPECT_NE(Bytes(buf, buf + 16), before);
    bf::Decrypt(h, buf, buf, 16);
    EXPECT_EQ(Bytes(buf, buf + 16), before);
    EXPECT_NO_THROW(bf::Free(h));
}

TEST(KVBlowfish, WipeWritesD9Then26ThenZero) {
    struct Seen {
        std::vector<Bytes> passes;
    } seen;
    // The buffer is sized like a context and filled with 0x5A, so each pass shows in what the
    // callback copies.
    unsigned char buf[sizeof(bf::Context)];
    std::memset(buf, 0x5A, sizeof buf);
    // Wipe calls the callback after each pass with the buffer, its size, an int the test ignores
    // and the user pointer.
    bf::detail::Wipe(
        buf, sizeof buf,
        [](const void* p, std::size_t n, int, void* user) {
            auto* b = static_cast<const unsigned char*>(p);
            static_cast<Seen*>(user)->passes.emplace_back(b, b + n);
        },
        &seen);
    ASSERT_EQ(seen.passes.size(), 3u);
    EXPECT_EQ(seen.passes[0], Bytes(sizeof buf, 0xD9));
    EXPECT_EQ(seen.passes[1], Bytes(sizeof buf, 0x26));
    EXPECT_EQ(seen.passes[2], Bytes(sizeof buf, 0x00));
    // The buffer ends all zero.
    EXPECT_EQ(Bytes(buf, buf + sizeof buf), Bytes(sizeof buf, 0x00));
}

TEST(KVBlowfish, RoundTripInPlaceAndOutOfPlace) {
    std::mt19937 rng(1234);
    // Every length is a multiple of 8, from 0 to 65536.
    for (std::size_t len : {0u, 8u, 16u, 24u, 32u, 40u, 64u, 4096u, 4104u, 65536u}) {
        std::string key(1 + rng() % 56, '\0');
        for (auto& c : key) c = static_cast<char>(rng());
        // The key length runs from 1 to 56 bytes.
        kv::BlowfishKey k(key);
        Bytes data(len), copy, out(len);
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        copy = data;
        // Encrypting out of place first and then in place shows that both give the same bytes.
        k.Encrypt(data.data(), out.data(), len);  // out of place equals in place
        k.EncryptInPlace(data.data(), len);
        EXPECT_EQ(out, data);
        // A zero length leaves the data unchanged, so the inequality is checked only when there is
        // at least one block.
        if (len >= 8) {
            EXPECT_NE(data, copy);
        }
        k.DecryptInPlace(data.data(), len);
        EXPECT_EQ(data, copy) << len;
    }
}

TEST(KVBlowfish, SameKeySameBlockSameCiphertextEverywhere) {
    // Two peers with the same key: codebook use, no IV, so identical blocks give identical
    // ciphertext, also within one buffer.
    kv::BlowfishKey a(std::string_view("shared key")), b(std::string_view("shared key"));
    Bytes x(64, 0x33), y(64, 0x33);
    a.EncryptInPlace(x.data(), x.size());
    b.EncryptInPlace(y.data(), y.size());
    EXPECT_EQ(x, y);
    // Each 8-byte block of the 64 equal bytes encrypts to the same ciphertext.
    for (std::size_t i = 8; i < x.size(); i += 8)
        EXPECT_EQ(0, std::memcmp(x.data(), x.data() + i, 8));
}

TEST(KVBlowfish, AgreesWithOpenSslForRandomKeysAndBlocks) {
    std::mt19937 rng(20240607);
    for (int round = 0; round < 200; ++round) {
        // Key lengths run from 1 to 56, the whole allowed range.
        Bytes key(1 + rng() % 56);
        for (auto& b : key) b = static_cast<unsigned char>(rng());
        BF_KEY ref;
        // OpenSSL builds its key schedule from the same bytes to serve as the reference.
        BF_set_key(&ref, static_cast<int>(key.size()), key.data());
        kv::BlowfishKey ours(key.data(), key.size());

        // Several blocks at once, so both the interleaved and the one-block paths are covered.
        const std::size_t blocks = 1 + rng() % 11;
        Bytes plain(blocks * 8);
        for (auto& b : plain) b = static_cast<unsigned char>(rng());
        Bytes mine = plain;
        ours.EncryptInPlace(mine.data(), mine.size());
        for (std::size_t i = 0; i < blocks; ++i) {
            unsigned char in[8], out[8];
            std::memcpy(in, plain.data() + 8 * i, 8);
            // The halves are swapped going in and out, so OpenSSL sees the standard block byte
            // order.
            SwapHalves(in);
            BF_ecb_encrypt(in, out, &ref, BF_ENCRYPT);
            SwapHalves(out);
            ASSERT_EQ(0, std::memcmp(out, mine.data() + 8 * i, 8))
                << "round " << round << " block " << i;
            // And OpenSSL's decryption of our ciphertext gives the plaintext back.
            unsigned char back[8];
            std::memcpy(in, mine.data() + 8 * i, 8);
            SwapHalves(in);
            BF_ecb_encrypt(in, back, &ref, BF_DECRYPT);
            SwapHalves(back);
            ASSERT_EQ(0, std::memcmp(back, plain.data() + 8 * i, 8));
        }
    }
}

// Every run length from one block to past three times the widest interleave, each from and to
// buffers at every alignment, in place and out of place: each block equals OpenSSL's
// encryption of it (in this unit's byte mapping), and decryption gives the plaintext back.
TEST(KVBlowfish, AgreesWithOpenSslForEveryRunLengthAndAlignment) {
    std::mt19937 rng(20240607);
    for (std::size_t blocks = 1; blocks <= 20; ++blocks) {
        for (std::size_t inOffset = 0; inOffset < 8; ++inOffset) {
            // The output offset moves with both the input offset and the block count. For example,
            // input offset 1 with 2 blocks gives (3 + 2) % 8 = 5, so many pairs are misaligned
            // against each other.
            const std::size_t outOffset = (inOffset * 3 + blocks) % 8;
            SCOPED_TRACE("blocks " + std::to_string(blocks) + ", offsets " +
                         std::to_string(inOffset) + "/" + std::to_string(outOffset));
            Bytes key(1 + rng() % 56);
            for (auto& b : key) b = static_cast<unsigned char>(rng());
            BF_KEY ref;
            BF_set_key(&ref, static_cast<int>(key.size()), key.data());
            kv::BlowfishKey ours(key.data(), key.size());

            const std::size_t n = blocks * 8;
            Bytes plain(n);
            for (auto& b : plain) b = static_cast<unsigned char>(rng());
            Bytes expected(n);
            for (std::size_t i = 0; i < blocks; ++i) {
                unsigned char block[8], out[8];
                std::memcpy(block, plain.data() + 8 * i, 8);
                SwapHalves(block);
                BF_ecb_encrypt(block, out, &ref, BF_ENCRYPT);
                SwapHalves(out);
                std::memcpy(expected.data() + 8 * i, out, 8);
            }

            // Out of place, with guard bytes around the output that must stay as they are.
            Bytes in(inOffset + n), out(outOffset + n + 8, 0xA5);
            std::memcpy(in.data() + inOffset, plain.data(), n);
            ours.Encrypt(in.data() + inOffset, out.data() + outOffset, n);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + outOffset));
            // The guard bytes before and after are unchanged, so nothing is written outside the n
            // bytes.
            EXPECT_EQ(Bytes(out.begin(), out.begin() + outOffset), Bytes(outOffset, 0xA5));
            EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xA5));

            // In place, at the input's alignment.
            ours.EncryptInPlace(in.data() + inOffset, n);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), in.begin() + inOffset));

            // Back again both ways.
            Bytes back(outOffset + n);
            ours.Decrypt(out.data() + outOffset, back.data() + outOffset, n);
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin() + outOffset));
            ours.DecryptInPlace(in.data() + inOffset, n);
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), in.begin() + inOffset));
        }
    }
}

TEST(KVBlowfish, OwnerIsMovable) {
    kv::BlowfishKey a(std::string_view("k1"));
    bf::Handle h = a.get();
    // Moving hands over the same handle and leaves the source empty.
    kv::BlowfishKey b = std::move(a);
    EXPECT_EQ(b.get(), h);
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move)
    // reset releases the handle and leaves the key empty.
    b.reset();
    EXPECT_FALSE(b);
    // bf::Ptr takes ownership of a raw handle from Create.
    bf::Ptr p(bf::Create("k2", 2));
    EXPECT_TRUE(p);
}
