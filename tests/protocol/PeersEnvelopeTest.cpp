/*
 * Checks the packet envelope. Pack wraps a command code and data in a 20-byte header (marker,
 * code, flags, payload length) and a payload ending in the ZUNO marker, optionally compressed and
 * enciphered. Unpack walks a receive buffer, reporting a command, an undecodable packet or a need
 * for more bytes, together with how many bytes to drop. Fixture contexts share one compressor and
 * optionally borrow a keyed cipher. Most tests feed Pack output into Unpack, while tables pin
 * exact layouts and consumed counts, and a fuzz loop checks progress and bounds.
 */
#include "protocol/PeersEnvelope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "protocol/KVBlowfish.h"
#include "protocol/MemCmpr.h"

namespace {

using namespace std::string_literals;
using kv::EnvelopeContext;
using kv::Pack;
using kv::PackStatus;
using kv::Unpack;
using kv::UnpackStatus;

// Reads four bytes at the offset as one header field; the caller must keep at + 4 within the
// string.
std::uint32_t Le32(const std::string& s, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;  // the test machine is little-endian like the wire
}

// Inverse of Le32, used to build headers by hand.
std::string Le32Bytes(std::uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// A packet with arbitrary header fields, for malformed input.
std::string Raw(std::uint32_t code, std::uint32_t flags, std::int32_t length,
                const std::string& payload) {
    // Places code, flags and length at offsets 8, 12 and 16 after the 8 marker bytes. The length
    // is not checked against the payload, so tests can build inconsistent packets.
    return "TAVO2718" + Le32Bytes(code) + Le32Bytes(flags) +
           Le32Bytes(static_cast<std::uint32_t>(length)) + payload;
}

// The same seed gives the same bytes, so failures repeat; the output hardly compresses.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Repeats one sentence and cuts the result to exactly n bytes, giving data that compresses well.
std::string Repetitive(std::size_t n) {
    std::string s;
    while (s.size() < n) s += "Korvanta peers share files. ";
    s.resize(n);
    return s;
}

class EnvelopeTest : public ::testing::Test {
  protected:
    // An unkeyed context that knows only the fixture's compressor. Compression stays at the
    // context default, which CompressedBodyIsCountAndContainer shows to be on.
    EnvelopeContext Plain() {
        EnvelopeContext c;
        c.compressor = &cmpr;
        return c;
    }
    // Sets the key flag and borrows the cipher from k, so k must outlive the returned context.
    EnvelopeContext Keyed(const kv::blowfish::Key& k) {
        EnvelopeContext c = Plain();
        c.keySet = true;
        c.cipher = k.get();
        return c;
    }

    kv::MemCmpr cmpr;
    kv::blowfish::Key key{std::string_view("shared secret")};
    kv::blowfish::Key otherKey{std::string_view("another secret")};
};

// The keyed rows show the flag layout: 0x08 marks encryption and the low three bits count padding.
// For abcde, 5 data bytes plus the 4-byte marker make 9, padded with 7 to 16, so the flags are
// 0x08 + 7 = 0x0F. Unkeyed rows add only the marker, so 1024 bytes become 1028.
TEST_F(EnvelopeTest, PackLayoutTable) {
    struct Case {
        const char* what;
        std::string data;
        bool keyed;
        std::uint32_t flags;  // expected flags
        std::size_t length;   // expected payload length
    } cases[] = {
        {"1024 bytes are never compressed", Repetitive(1024), false, 0, 1028},
        {"incompressible data travels as is", RandomBytes(2000, 1), false, 0, 2004},
        {"4 bytes + ZUNO need no padding", "abcd", true, 0x08, 8},
        {"5 bytes + ZUNO get 7 padding bytes", "abcde", true, 0x0F, 16},
        {"empty data: ZUNO and 4 padding bytes", "", true, 0x0C, 8},
        {"empty data unencrypted", "", false, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = Pack(c.data, 206, c.keyed ? Keyed(key) : Plain());
        ASSERT_EQ(r.status, PackStatus::Ok);
        ASSERT_EQ(r.packet.size(), 20 + c.length);
        EXPECT_EQ(r.packet.substr(0, 8), "TAVO2718");
        EXPECT_EQ(Le32(r.packet, 8), 206u);
        EXPECT_EQ(Le32(r.packet, 12), c.flags);
        EXPECT_EQ(Le32(r.packet, 16), c.length);
        if (!c.keyed) {
            // Only unencrypted payloads can be compared directly; the keyed layout is checked by
            // decryption in the next test.
            EXPECT_EQ(r.packet.substr(20), c.data + "ZUNO");
        }
    }
}

TEST_F(EnvelopeTest, EncryptedPayloadIsDataMarkerAndPaddingUnderTheCipher) {
    const auto r = Pack("abcde", 100, Keyed(key));
    ASSERT_EQ(r.status, PackStatus::Ok);
    std::string payload = r.packet.substr(20);
    // Decrypting with the same key exposes data, marker and the seven padding bytes, in that
    // order.
    key.DecryptInPlace(payload);
    EXPECT_EQ(payload, "abcdeZUNO2886389");
}

// 1025 bytes is the first size above the 1024 that the layout table shows staying uncompressed.
TEST_F(EnvelopeTest, CompressedBodyIsCountAndContainer) {
    const std::string data = Repetitive(1025);
    const auto r = Pack(data, 312, Plain());
    ASSERT_EQ(r.status, PackStatus::Ok);
    EXPECT_EQ(Le32(r.packet, 12), kv::kFlagCompressed);
    const std::string payload = r.packet.substr(20);
    // The compressed body starts with a two-byte little-endian count of container bytes, followed
    // by the container and then the marker.
    const std::size_t n =
        static_cast<unsigned char>(payload[0]) | (static_cast<unsigned char>(payload[1]) << 8);
    ASSERT_EQ(payload.size(), 2 + n + 4);
    std::string expanded;
    ASSERT_TRUE(cmpr.Expand(payload.substr(2, n), expanded));
    EXPECT_EQ(expanded, data);
    EXPECT_EQ(payload.substr(2 + n), "ZUNO");

    // With compression switched off the same data goes as is.
    EnvelopeContext off = Plain();
    off.useCompression = false;
    EXPECT_EQ(Le32(Pack(data, 312, off).packet, 12), 0u);
}

TEST_F(EnvelopeTest, PackRefusals) {
    // 4097 bytes is one past the largest size the round trip accepts.
    EXPECT_EQ(Pack(std::string(4097, 'x'), 8, Plain()).status, PackStatus::TooLong);
    EnvelopeContext noCipher = Plain();
    noCipher.keySet = true;  // a key that could not key the cipher
    const auto r = Pack("data", 8, noCipher);
    // A refused pack yields no bytes, so nothing half-built reaches the caller.
    EXPECT_EQ(r.status, PackStatus::NoCipher);
    EXPECT_TRUE(r.packet.empty());
}

TEST_F(EnvelopeTest, RoundTripsOverSizesSettingsAndContent) {
    // Sizes straddle the limits seen elsewhere: 4 and 5 around one 8-byte cipher block with the
    // marker, 1024 and 1025 around compression, and 4095 and 4096 at the top.
    for (std::size_t size : {0, 1, 4, 5, 19, 20, 1024, 1025, 3000, 4095, 4096}) {
        for (bool compress : {true, false}) {
            for (bool keyed : {false, true}) {
                for (bool random : {false, true}) {
                    SCOPED_TRACE(testing::Message() << size << " compress=" << compress
                                                    << " keyed=" << keyed << " random=" << random);
                    EnvelopeContext c = keyed ? Keyed(key) : Plain();
                    c.useCompression = compress;
                    const std::string data = random ? RandomBytes(size, 7) : Repetitive(size);
                    const auto packed = Pack(data, 418, c);
                    ASSERT_EQ(packed.status, PackStatus::Ok);
                    // Even incompressible data with compression on must not push the payload past
                    // the sent bound.
                    EXPECT_LE(packed.packet.size() - 20, kv::kMaxSentPayload);
                    const auto r = Unpack(packed.packet, c);
                    ASSERT_EQ(r.status, UnpackStatus::Command);
                    EXPECT_EQ(r.code, 418);
                    EXPECT_EQ(r.data, data);
                    // A whole packet alone in the buffer is consumed exactly, leaving nothing
                    // behind.
                    EXPECT_EQ(r.consumed, packed.packet.size());
                }
            }
        }
    }
}

TEST_F(EnvelopeTest, UnpackTable) {
    const std::string good = Pack("hello", 206, Plain()).packet;
    const std::string keyed = Pack("hello", 206, Keyed(key)).packet;
    const std::string badContainer = "\x05\x00\xCD\x01\x02\x03\x48"s;  // last byte not 0x47
    std::string garbage = "garbage!";

    // Consumed is what the caller drops from the buffer's front. For 30 bytes without a marker,
    // the last 7 could begin an 8-byte marker, so 23 are dropped. A bad length drops only the 8
    // marker bytes so the search resumes inside. A usable header drops 20 plus its length; for
    // example, 20 + 12 = 32. A length of 8192 is still awaited, while 8193 is refused.
    struct Case {
        const char* what;
        std::string buffer;
        bool receiverKeyed;
        UnpackStatus status;
        std::size_t consumed;
        std::uint16_t code = 0;
        std::string data = {};
        bool expansionFailed = false;
    } cases[] = {
        {"fewer than 20 bytes", good.substr(0, 19), false, UnpackStatus::NoPacket, 0},
        {"no marker keeps a possible marker start", std::string(30, 'x'), false,
         UnpackStatus::NoPacket, 23},
        {"garbage before a packet", garbage + good, false, UnpackStatus::Command,
         garbage.size() + good.size(), 206, "hello"},
        {"garbage before a partial packet", garbage + good.substr(0, 25), false,
         UnpackStatus::NoPacket, garbage.size()},
        {"header only", good.substr(0, 20), false, UnpackStatus::NoPacket, 0},
        {"code 0 is a command", Raw(0, 0, 4, "ZUNO"), false, UnpackStatus::Command, 24, 0, ""},
        {"code 2 is a command", Raw(2, 0, 6, "hiZUNO"), false, UnpackStatus::Command, 26, 2, "hi"},
        {"only the low 16 bits of the code", Raw(0x10008, 0, 4, "ZUNO"), false,
         UnpackStatus::Command, 24, 8, ""},
        {"negative length skips the marker", Raw(8, 0, -1, "xxxx"), false,
         UnpackStatus::Undecodable, 8},
        {"length above the bound skips the marker", Raw(8, 0, 8193, "ZUNO"), false,
         UnpackStatus::Undecodable, 8},
        {"length at the bound waits for the bytes", Raw(8, 0, 8192, "ZUNO"), false,
         UnpackStatus::NoPacket, 0},
        {"encrypted, local key empty", keyed, false, UnpackStatus::Undecodable, keyed.size()},
        // The key is a lock: what comes without encryption is refused like a wrong key.
        {"plain packet, local key set", good, true, UnpackStatus::Undecodable, good.size()},
        {"plain code 0 packet, local key set", Raw(0, 0, 4, "ZUNO"), true,
         UnpackStatus::Undecodable, 24},
        {"encrypted length not a multiple of 8", Raw(8, 0x08, 12, std::string(12, 'a')), true,
         UnpackStatus::Undecodable, 32},
        {"padding longer than the payload", Raw(8, 0x0F, 0, ""), true, UnpackStatus::Undecodable,
         20},
        {"missing ZUNO", Raw(8, 0, 5, "helloX"), false, UnpackStatus::Undecodable, 25},
        {"payload shorter than ZUNO", Raw(8, 0, 3, "UNO"), false, UnpackStatus::Undecodable, 23},
        {"compressed count missing", Raw(8, 0x10, 5, "xZUNO"), false, UnpackStatus::Undecodable,
         25},
        {"compressed count beyond the bytes", Raw(8, 0x10, 8, "\x09\x00zzZUNO"s), false,
         UnpackStatus::Undecodable, 28},
        {"bad container", Raw(8, 0x10, 11, badContainer + "ZUNO"), false, UnpackStatus::Undecodable,
         31, 0, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The receiver's key state decides: a keyed receiver refuses plain packets, even code 0,
        // and an unkeyed one refuses encrypted packets.
        const auto r = Unpack(c.buffer, c.receiverKeyed ? Keyed(key) : Plain());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.expansionFailed, c.expansionFailed);
        // Code and data are defined only for Command results.
        if (c.status == UnpackStatus::Command) {
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.data, c.data);
        }
    }
}

// A packet under another key fails to decode, but its header is sound, so the whole packet is
// consumed rather than just its marker.
TEST_F(EnvelopeTest, DifferentKeysMakeEveryPacketUndecodable) {
    for (const std::string& data : {std::string("x"), Repetitive(3000), RandomBytes(4096, 3)}) {
        const auto packed = Pack(data, 100, Keyed(key));
        const auto r = Unpack(packed.packet, Keyed(otherKey));
        EXPECT_EQ(r.status, UnpackStatus::Undecodable);
        EXPECT_EQ(r.consumed, packed.packet.size());
    }
}

// The noise in front of the first packet is dropped together with that packet. The trailing TAVO
// is kept because it may begin a marker, and the guard stops a walk that never reaches NoPacket.
TEST_F(EnvelopeTest, BufferWalkTakesPacketsInOrderAndWaitsForTheRest) {
    std::string stream = "noise" + Pack("one", 1000, Plain()).packet +
                         Pack(Repetitive(2000), 1001, Plain()).packet + "TAVO";
    std::vector<std::uint16_t> codes;
    for (int guard = 0; guard < 10; ++guard) {
        const auto r = Unpack(stream, Plain());
        stream.erase(0, r.consumed);
        if (r.status == UnpackStatus::NoPacket) break;
        codes.push_back(r.code);
    }
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{1000, 1001}));
    EXPECT_EQ(stream, "TAVO");  // a marker start stays until more arrives
}

// A send batch: pieces placed one after another in one buffer and packed where they lie make
// exactly the packets Pack makes of them one by one; a receive loop takes them back with one
// reused result, which holds no data after an undecodable packet. A piece that is too long, or
// room that is missing, cuts the buffer back to where the piece began.
TEST_F(EnvelopeTest, PiecesPackedInPlaceMatchPackAndUnpackWithOneReusedResult) {
    // The empty piece covers the padding-only payload, and the 4096-byte pieces cover the largest
    // piece.
    const std::string pieces[] = {RandomBytes(4096, 1), Repetitive(3000),    "abcde", "",
                                  Repetitive(4096),     RandomBytes(1025, 2)};
    for (bool keyed : {false, true}) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(testing::Message() << "keyed=" << keyed << " compress=" << compress);
            EnvelopeContext c = keyed ? Keyed(key) : Plain();
            c.useCompression = compress;
            // The 13-byte prefix checks that PackPlaced leaves the bytes before its offset
            // untouched.
            std::string batch = "earlier bytes", expected = batch;
            std::uint16_t code = 416;
            for (const std::string& piece : pieces) {
                const std::size_t at = batch.size();
                // Header room is reserved in front of the piece; PackPlaced fills it and rewrites
                // the piece into its payload.
                batch.resize(at + kv::kHeaderSize);
                batch += piece;
                ASSERT_EQ(kv::PackPlaced(batch, at, code, c), PackStatus::Ok);
                // Codes rise from 416 by one per piece, so each placed packet is compared with
                // Pack under the same code.
                expected += Pack(piece, code++, c).packet;
            }
            EXPECT_TRUE(batch == expected);

            const std::string kept = batch;
            batch.resize(batch.size() + kv::kHeaderSize);
            // One byte over kMaxPieceSize must be refused and the buffer cut back to its state
            // before the header room was added.
            batch += std::string(kv::kMaxPieceSize + 1, 'x');
            EXPECT_EQ(kv::PackPlaced(batch, kept.size(), 1, c), PackStatus::TooLong);
            EXPECT_TRUE(batch == kept);
            batch += "short";  // less than a header's room
            EXPECT_EQ(kv::PackPlaced(batch, kept.size(), 1, c), PackStatus::TooLong);
            EXPECT_TRUE(batch == kept);

            // An undecodable packet (another key, or plain under a key) between the others.
            EnvelopeContext other = keyed ? Plain() : Keyed(otherKey);
            // substr(13) skips the prefix. The stream repeats the first packet, then carries the
            // odd packet, then the whole batch, so pieces.size() + 1 commands are expected.
            std::string stream = batch.substr(13, Pack(pieces[0], 416, c).packet.size()) +
                                 Pack("odd one", 7, other).packet + batch.substr(13);
            // One result is reused across calls, so UnpackInto must overwrite each field it
            // reports, including clearing data after an undecodable packet.
            kv::UnpackResult r;
            std::vector<std::string> got;
            int undecodable = 0;
            for (int guard = 0; guard < 20 && !stream.empty(); ++guard) {
                kv::UnpackInto(stream, c, r);
                stream.erase(0, r.consumed);
                if (r.status == UnpackStatus::NoPacket) break;
                if (r.status == UnpackStatus::Undecodable) {
                    ++undecodable;
                    EXPECT_TRUE(r.data.empty());
                    continue;
                }
                got.push_back(r.data);
            }
            EXPECT_EQ(undecodable, 1);
            ASSERT_EQ(got.size(), std::size(pieces) + 1);
            EXPECT_TRUE(got[0] == pieces[0]);
            for (std::size_t i = 0; i < std::size(pieces); ++i)
                EXPECT_TRUE(got[i + 1] == pieces[i]) << i;
        }
    }
}

// Random and mutated input: never a crash, always progress, never more consumed than given.
TEST_F(EnvelopeTest, FuzzedInputIsHandledSafely) {
    // The fixed seed keeps all 20000 iterations the same from run to run.
    std::mt19937 gen(12345);
    const EnvelopeContext contexts[] = {Plain(), Keyed(key)};
    std::vector<std::string> seeds;
    for (const auto& c : contexts) {
        seeds.push_back(Pack("short", 8, c).packet);
        seeds.push_back(Pack(Repetitive(4096), 418, c).packet);
        seeds.push_back(Pack(RandomBytes(1500, 9), 12, c).packet);
    }
    int commands = 0, undecodable = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        std::string buf;
        // Every fourth input is random bytes, sometimes with a marker inserted. The rest are seed
        // packets with one to four random overwrites, deletions, insertions or truncations.
        if (iter % 4 == 0) {
            buf = RandomBytes(gen() % 300, gen());
            if (gen() % 2) buf.insert(gen() % (buf.size() + 1), "TAVO2718");
        } else {
            buf = seeds[gen() % seeds.size()];
            const int edits = 1 + gen() % 4;
            for (int e = 0; e < edits && !buf.empty(); ++e) {
                const std::size_t at = gen() % buf.size();
                switch (gen() % 4) {
                    case 0:
                        buf[at] = static_cast<char>(gen());
                        break;
                    case 1:
                        buf.erase(at, 1 + gen() % 16);
                        break;
                    case 2:
                        buf.insert(at, RandomBytes(1 + gen() % 8, gen()));
                        break;
                    case 3:
                        buf.resize(at);
                        break;
                }
            }
        }
        const EnvelopeContext& ctx = contexts[gen() % 2];
        // The guard caps the walk at 1000 steps per input. Each non-NoPacket step must consume at
        // least one byte, so the walk always shrinks the buffer.
        for (int guard = 0; guard < 1000 && !buf.empty(); ++guard) {
            const auto r = Unpack(buf, ctx);
            ASSERT_LE(r.consumed, buf.size());
            if (r.status == UnpackStatus::NoPacket) break;
            ASSERT_GT(r.consumed, 0u);
            EXPECT_LE(r.data.size(), kv::kMaxExpandedSize);
            (r.status == UnpackStatus::Command ? commands : undecodable)++;
            buf.erase(0, r.consumed);
        }
    }
    // Both outcomes must occur, showing that mutated packets reach decoding and not only the
    // marker search.
    EXPECT_GT(commands, 0);
    EXPECT_GT(undecodable, 0);
}

// A text field is a four-byte little-endian length followed by its bytes. A short prefix, a
// negative length or a length past the data yields empty text and consumes nothing, as the left
// counts show.
TEST(FieldReaderTest, ShortDataRules) {
    struct Case {
        const char* what;
        std::string data;
        std::string text;  // first Text()
        std::size_t left;  // bytes left after it
    } cases[] = {
        {"fewer than 4 bytes", std::string("\x05\x00\x00", 3), "", 3},
        {"length beyond the data",
         std::string("\x05\x00\x00\x00"
                     "abc",
                     7),
         "", 7},
        {"negative length",
         std::string("\xff\xff\xff\xff"
                     "abc",
                     7),
         "", 7},
        {"exact",
         std::string("\x03\x00\x00\x00"
                     "abc",
                     7),
         "abc", 0},
        {"empty text", std::string(4, '\0') + "z", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kv::FieldReader r(c.data);
        EXPECT_EQ(r.Text(), c.text);
        EXPECT_EQ(r.Rest().size(), c.left);
    }

    // Fields written by the Append helpers read back in the same order.
    std::string data;
    kv::AppendText(data, "name");
    kv::AppendInt(data, -7);
    kv::AppendFlag(data, true);
    kv::AppendFlag(data, false);
    kv::FieldReader r(data);
    EXPECT_EQ(r.Text(), "name");
    EXPECT_EQ(r.Int(), -7);
    EXPECT_TRUE(r.Flag());
    EXPECT_FALSE(r.Flag());
    EXPECT_TRUE(r.AtEnd());
    EXPECT_FALSE(r.Flag());  // nothing left: false
    EXPECT_EQ(r.Int(), 0);   // nothing left: 0

    // An incomplete int also reads as 0 and leaves its bytes in place.
    kv::FieldReader shortInt(std::string("\x01\x02", 2));
    EXPECT_EQ(shortInt.Int(), 0);
    EXPECT_EQ(shortInt.Rest().size(), 2u);
    // An empty text is just a zero length prefix.
    EXPECT_EQ(kv::EmptyText(), std::string(4, '\0'));
}

}  // namespace
