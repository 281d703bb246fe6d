/*
 * Tests MemCmpr's compressor and expander with round trips over generated text, record-like
 * binary, random and repetitive data, and cross-checks in both directions against zlib's raw
 * Deflate. Parse, built on BitIn and Huffman, is a separate reader that turns a container into its
 * header, code lengths and list of literal and copy items, so tests can assert exact match
 * decisions, code-length limits and padding. BitOut and Aaaa hand-build small streams, and each
 * switch on Aaaa breaks the "aaaa" stream in one place, to probe the format's lone-code rule and
 * malformed input. A coded container is handled as a 0xCD byte, the bit stream and a closing 0x47
 * byte; ZlibInflate and AsContainer convert between that and a raw Deflate block by shifting the 3
 * block-header bits in or out.
 */
#include "protocol/MemCmpr.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using kv::MemCmpr;

// ---- Test data -----------------------------------------------------------------------

std::string Text(std::size_t n, std::uint32_t seed) {
    // Joins words from a fixed vocabulary, drawn from a generator seeded with seed so each seed
    // always gives the same string; the result is cut to exactly n bytes and may end mid-word.
    static const char* const kWords[] = {
        "the",     "peer",   "folder", "shared", "file",      "transfer", "of",      "and",
        "a",       "to",     "list",   "chat",   "download",  "upload",   "right",   "access",
        "browse",  "window", "is",     "not",    "permitted", "ready",    "calling", "offline",
        "address", "hub",    "mail",   "packet", "command",   "session",  "in",      "with",
        "for",     "by",     "user",   "key",    "wrong",     "name",     "port",    "6610"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += kWords[rng() % std::size(kWords)];
        // One draw in 16 ends a sentence with ".\r\n", one in 16 adds ", ", and the rest a plain
        // space.
        const auto r = rng() % 16;
        s += r == 0 ? ".\r\n" : r == 1 ? ", " : " ";
    }
    s.resize(n);
    return s;
}

// Record-like data: counters, small codes, names padded with zeros.
std::string Binary(std::size_t n, std::uint32_t seed) {
    // Each record is 26 bytes: a 4-byte little-endian counter starting at 1000, a code 0..3, a
    // zero byte, a 4-byte little-endian size below 70000, and a 16-byte name padded with zeros.
    static const char* const kNames[] = {"alpha", "bravo", "report.doc", "image.png", "x"};
    std::mt19937 rng(seed);
    std::string s;
    for (std::uint32_t id = 1000; s.size() < n; ++id) {
        // Byte b holds bits 8b..8b+7, so the least significant byte comes first.
        for (int b = 0; b < 4; ++b) s += static_cast<char>(id >> (8 * b));
        s += static_cast<char>(rng() % 4);
        s += static_cast<char>(0);
        const std::uint32_t size = rng() % 70000;
        for (int b = 0; b < 4; ++b) s += static_cast<char>(size >> (8 * b));
        std::string name = kNames[rng() % std::size(kNames)];
        name.resize(16, '\0');
        s += name;
    }
    s.resize(n);
    return s;
}

// Uniform random bytes, which leave the coder almost nothing to match.
std::string Random(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Bytes in which no three consecutive bytes occur twice: pairs (k mod 128, 128 + k / 128).
std::string Distinct(std::size_t n, int firstPair = 0) {
    // Pair k gives a low byte below 0x80 and a high byte at or above it, so any three-byte window
    // shows where its pair starts and which k it belongs to; for example k = 130 gives 0x02 0x81.
    // This holds while k >> 7 fits in 7 bits, that is for k below 16384. firstPair lets separate
    // pieces use separate ranges of k.
    std::string s;
    for (int k = firstPair; s.size() < n; ++k) {
        s += static_cast<char>(k & 0x7F);
        s += static_cast<char>(0x80 | (k >> 7));
    }
    s.resize(n);
    return s;
}

// Counts every overlapping three-byte window; tests use it to prove that a fixture repeats only
// the bytes it plants.
std::map<std::string, int> TrigramCounts(const std::string& s) {
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i + 3 <= s.size(); ++i) ++counts[s.substr(i, 3)];
    return counts;
}

// The hash that links positions into match chains (part of the format: it decides which
// candidates are seen).
unsigned Hash3(const std::string& s, std::size_t p) {
    // The result is 16 bits: b1 ^ b2 in the high byte and b0 ^ b2 in the low byte, so different
    // strings collide whenever those two XORs agree.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[p + i]); };
    return ((b(1) ^ b(2)) << 8) | (b(0) ^ b(2));
}

// ---- An independent reader of the bit stream -------------------------------------------
// Canonical Deflate decoding (RFC 1951) plus the format's two exceptions for alphabets with
// a single code. Reports the header and every coded item, so tests can check decisions.

struct Item {
    std::size_t pos;  // position in the expanded data
    int length;       // 0 for a literal
    int distance;
};

// ok becomes true only when decoding reaches the end-of-block code without reading past the data;
// every earlier failure returns with ok still false.
struct Parsed {
    bool ok = false;
    int hlit = 0, hdist = 0, hclen = 0;
    std::vector<int> clLen, litLen, distLen;
    std::vector<Item> items;
    std::string data;
    std::size_t bitsUsed = 0;

    // Linear search for an item starting at pos; it returns null when pos falls inside a copy.
    const Item* ItemAt(std::size_t pos) const {
        for (const auto& it : items)
            if (it.pos == pos) return &it;
        return nullptr;
    }
};

// Reads bits least significant first from each byte. Past the end it returns zeros and sets over_,
// so callers check over() once after a decode rather than after every bit.
class BitIn {
  public:
    explicit BitIn(std::string_view s) : s_(s) {}
    int Bit() {
        if (pos_ >= s_.size() * 8) {
            over_ = true;
            return 0;
        }
        // Bit pos_ & 7 of byte pos_ >> 3, which is the packing order Deflate uses.
        const int b = (static_cast<unsigned char>(s_[pos_ >> 3]) >> (pos_ & 7)) & 1;
        ++pos_;
        return b;
    }
    int Bits(int n) {
        int v = 0;
        // The first bit read becomes the lowest bit of the value, as Deflate sends header fields
        // and extra bits.
        for (int i = 0; i < n; ++i) v |= Bit() << i;
        return v;
    }
    bool over() const { return over_; }
    std::size_t pos() const { return pos_; }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
    bool over_ = false;
};

// Canonical decoding table: count holds how many symbols have each length, and symbols lists the
// coded symbols by length and then by symbol number.
struct Huffman {
    std::array<int, 16> count{};
    std::vector<int> symbols;  // by (length, symbol)
    int lone = -1;             // the symbol, when exactly one has a code and it is 1 bit

    explicit Huffman(const std::vector<int>& lengths) {
        int used = 0, last = -1;
        for (int s = 0; s < static_cast<int>(lengths.size()); ++s) {
            // Every length must lie in 0..15. Zero lengths are counted too, but count[0] is
            // cleared below so unused symbols never take a code.
            ++count[lengths[s]];
            if (lengths[s]) {
                ++used;
                last = s;
            }
        }
        count[0] = 0;
        for (int l = 1; l < 16; ++l)
            for (int s = 0; s < static_cast<int>(lengths.size()); ++s)
                if (lengths[s] == l) symbols.push_back(s);
        // The lone case needs both exactly one coded symbol and a length of 1; a single symbol of
        // any other length is decoded the ordinary way.
        if (used == 1 && lengths[last] == 1) lone = last;
    }

    // A lone symbol's code is the bit 1; with anyBit its bit is taken whatever it is.
    int Decode(BitIn& in, bool anyBit = false) const {
        // A lone code reads one bit: 1 yields the symbol and 0 is an error unless anyBit is set.
        // Parse sets anyBit only for the distance code when HDIST is 1.
        if (lone >= 0) return (in.Bit() == 1 || anyBit) ? lone : -1;
        // Canonical decoding: after l bits, code holds them most significant first, and the codes
        // of length l run from first to first + count[l] - 1. With lengths 2 1 2 for symbols 0 1
        // 2, symbols is {1, 0, 2}; reading 1 then 0 gives code 2 at l = 2, where first is 2, so
        // the result is symbols[1 + 0], symbol 0.
        int code = 0, first = 0, index = 0;
        for (int l = 1; l < 16; ++l) {
            code |= in.Bit();
            if (code - count[l] < first) return symbols[index + (code - first)];
            index += count[l];
            first = (first + count[l]) << 1;
            code <<= 1;
        }
        // No code matched within 15 bits, which happens only for an incomplete code.
        return -1;
    }
};

// Follows a Deflate dynamic block after its 3-bit block header: HLIT, HDIST and HCLEN, the
// code-length code in permuted order, the run-length coded literal/length and distance lengths,
// and then symbols up to 256. It records each literal and copy as it expands them.
Parsed Parse(const std::string& container) {
    static const int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
    static const int kLenBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                     15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                     67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int kDistBase[30] = {
        1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    Parsed p;
    // A container needs at least its two framing bytes and must begin with 0xCD; the last byte is
    // dropped unread.
    if (container.size() < 2 || static_cast<unsigned char>(container[0]) != 0xCD) return p;
    BitIn in(std::string_view(container).substr(1, container.size() - 2));
    // The three fields give HLIT 257..288, HDIST 1..32 and HCLEN 4..19.
    p.hlit = in.Bits(5) + 257;
    p.hdist = in.Bits(5) + 1;
    p.hclen = in.Bits(4) + 4;
    p.clLen.assign(19, 0);
    // Code-length symbols beyond HCLEN in the order keep length 0.
    for (int k = 0; k < p.hclen; ++k) p.clLen[kOrder[k]] = in.Bits(3);
    const Huffman cl(p.clLen);
    std::vector<int> all;
    while (static_cast<int>(all.size()) < p.hlit + p.hdist) {
        const int sym = cl.Decode(in);
        if (sym < 0 || in.over()) return p;
        if (sym < 16) {
            all.push_back(sym);
        } else if (sym == 16) {
            // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first.
            if (all.empty()) return p;
            all.insert(all.end(), 3 + in.Bits(2), all.back());
        } else {
            // Symbol 17 adds 3 to 10 zeros and symbol 18 adds 11 to 138.
            all.insert(all.end(), sym == 17 ? 3 + in.Bits(3) : 11 + in.Bits(7), 0);
        }
    }
    // A run may reach past HLIT + HDIST and end the loop with too many lengths; that counts as an
    // error here.
    if (static_cast<int>(all.size()) != p.hlit + p.hdist) return p;
    p.litLen.assign(all.begin(), all.begin() + p.hlit);
    p.distLen.assign(all.begin() + p.hlit, all.end());
    const Huffman lit(p.litLen), dist(p.distLen);
    for (;;) {
        const int sym = lit.Decode(in);
        if (sym < 0 || in.over()) return p;
        if (sym == 256) break;
        if (sym < 256) {
            p.items.push_back({p.data.size(), 0, 0});
            p.data += static_cast<char>(sym);
            continue;
        }
        // Symbols 286 and 287 have no length and are rejected.
        if (sym > 285) return p;
        // For example symbol 265 has base 11 and one extra bit, giving length 11 or 12; symbol 285
        // is exactly 258.
        const int len = kLenBase[sym - 257] + in.Bits(kLenExtra[sym - 257]);
        const int ds = dist.Decode(in, p.hdist == 1);
        if (ds < 0 || ds > 29) return p;
        // Distance codes 0 to 3 have no extra bits and code ds has ds / 2 - 1 after that, so code
        // 4 gives 5 or 6 and code 29 adds 13 bits to 24577.
        const int d = kDistBase[ds] + in.Bits(ds < 4 ? 0 : ds / 2 - 1);
        // A copy may not reach before the start of the output.
        if (in.over() || d > static_cast<int>(p.data.size())) return p;
        p.items.push_back({p.data.size(), len, d});
        // Copies one byte at a time so that an overlapping copy (distance below length) repeats
        // what it has just written; distance 1 repeats the last byte.
        for (int k = 0; k < len; ++k) p.data += p.data[p.data.size() - d];
    }
    // bitsUsed stops right after the end-of-block code, which lets the round-trip test bound the
    // trailing padding.
    p.bitsUsed = in.pos();
    // An end code made of padding zeros read past the data still fails here.
    p.ok = !in.over();
    return p;
}

// ---- zlib on both sides ----------------------------------------------------------------

// Inflates our compressed container with zlib after putting back the 3 header bits of a
// final dynamic block (BFINAL = 1, BTYPE = 10).
std::optional<std::string> ZlibInflate(const std::string& container) {
    // Drops the framing bytes and shifts the stream up by 3 bits. The starting carry of 5 is
    // binary 101: BFINAL 1 in bit 0 and BTYPE 2, bit 1 clear and bit 2 set.
    const std::string_view stream = std::string_view(container).substr(1, container.size() - 2);
    std::string shifted(stream.size() + 1, '\0');
    unsigned carry = 5;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const unsigned b = static_cast<unsigned char>(stream[i]);
        shifted[i] = static_cast<char>(((b << 3) | carry) & 0xFF);
        // The top 3 bits of each byte move into the bottom of the next.
        carry = b >> 5;
    }
    // The extra byte holds the last 3 bits carried out.
    shifted.back() = static_cast<char>(carry);

    z_stream z{};
    // Negative window bits select raw Deflate without a zlib header or checksum.
    if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
    // Room enough for the largest inputs these tests use, 65536 bytes.
    std::string out(70000, '\0');
    z.next_in = reinterpret_cast<Bytef*>(shifted.data());
    z.avail_in = static_cast<uInt>(shifted.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    // Anything short of a complete stream end, including an invalid code, counts as failure.
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// Compresses with zlib's own level and strategy into a buffer sized by deflateBound, so a single
// Z_FINISH call finishes; failures are reported with EXPECT and the test carries on.
std::string ZlibDeflateRaw(const std::string& data, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A raw Deflate stream that is one final dynamic block, as our container; nothing otherwise.
std::optional<std::string> AsContainer(const std::string& raw) {
    // The first byte's low 3 bits must show BFINAL set and BTYPE 2, so the stream is one final
    // dynamic block.
    if (raw.empty() || (raw[0] & 1) != 1 || ((raw[0] >> 1) & 3) != 2) return std::nullopt;
    std::string c(1, static_cast<char>(0xCD));
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Shifts down by 3: each output byte takes the top 5 bits of raw[i] and the low 3 bits of
        // raw[i + 1].
        unsigned v = static_cast<unsigned char>(raw[i]) >> 3;
        if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 5;
        c += static_cast<char>(v & 0xFF);
    }
    c += static_cast<char>(0x47);
    return c;
}

// A single used distance symbol other than 0 is coded "1"; zlib cannot read that.
bool HasLoneNonZeroDistance(const Parsed& p) {
    // True only when exactly one distance symbol has a length and it is not symbol 0; no distance
    // codes at all, or symbol 0 alone, gives false.
    int used = 0;
    for (int l : p.distLen) used += l != 0;
    return used == 1 && p.distLen[0] == 0;
}

// ---- Hand-made streams -----------------------------------------------------------------

class BitOut {
  public:
    // Bits sends fields least significant bit first, while Code sends Huffman codes most
    // significant bit first, as Deflate packs them.
    void Bits(unsigned v, int n) {
        for (int i = 0; i < n; ++i) Push((v >> i) & 1);
    }
    void Code(unsigned code, int n) {  // first bit most significant
        for (int i = n - 1; i >= 0; --i) Push((code >> i) & 1);
    }
    std::string Container() const {
        return std::string(1, static_cast<char>(0xCD)) + bytes_ + std::string(1, '\x47');
    }

  private:
    void Push(int bit) {
        // A new zero byte starts every 8 bits, so the last byte is padded with zero bits.
        if (bits_ % 8 == 0) bytes_ += '\0';
        if (bit) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (bits_ % 8)));
        ++bits_;
    }
    std::string bytes_;
    int bits_ = 0;
};

// The stream of "aaaa": literal 'a', then a length-3 copy from distance 1, then the end.
// Lengths: 'a' 2, 256 2, 257 1; one distance code (symbol 0, 1 bit): HLIT 258, HDIST 1.
// Code-length code: 18 -> "0", 1 -> "10", 2 -> "11". The knobs break it in single places.
struct Aaaa {
    int hlitField = 1;            // HLIT - 257
    int hdistField = 0;           // HDIST - 1
    int distBit = 0;              // the bit sent for the distance code
    bool startWith16 = false;     // a "repeat previous" before any length
    bool lengthsOverrun = false;  // the last run of zeros reaches past HLIT + HDIST
    bool matchFirst = false;      // the copy before any literal
    bool dropEnd = false;         // no end-of-block code
    bool eobUncoded = false;      // 256 gets no code length

    std::string Build() const {
        BitOut b;
        b.Bits(hlitField, 5);
        b.Bits(hdistField, 5);
        // HCLEN 18 sends lengths for every code-length symbol in the order except the last one,
        // 15, which stays 0.
        b.Bits(18 - 4, 4);  // HCLEN 18: up to symbol 1 in the permuted order
        // Code-length code lengths in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1.
        const bool with16 = startWith16;
        const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
        for (int sym : order) {
            // Normally 18 gets length 1 and both 1 and 2 get length 2, giving the codes 18 "0", 1
            // "10" and 2 "11". With startWith16, the four symbols 1, 2, 16 and 18 each get length
            // 2 and take "00", "01", "10" and "11" in symbol order.
            int l = 0;
            if (with16)
                l = (sym == 16 || sym == 18 || sym == 1 || sym == 2) ? 2 : 0;
            else
                l = sym == 18 ? 1 : (sym == 1 || sym == 2) ? 2 : 0;
            b.Bits(l, 3);
        }
        // Canonical codes of that code-length code.
        auto cl = [&](int sym) {
            if (with16)
                b.Code(sym == 1 ? 0 : sym == 2 ? 1 : sym == 16 ? 2 : 3, 2);
            else
                b.Code(sym == 18 ? 0 : sym == 1 ? 2 : 3, sym == 18 ? 1 : 2);
        };
        if (startWith16) {
            cl(16);
            // A 16 with extra bits 0 asks for three repeats of a length that does not exist yet.
            b.Bits(0, 2);
        }
        cl(18);
        // These runs give 97 zeros for symbols 0..96, length 2 for 'a' (97), 138 zeros for 98..235
        // and 20 zeros for 236..255. 256 then gets 2 and 257 gets 1, which makes 258 lengths,
        // HLIT, and one distance length after them.
        b.Bits(97 - 11, 7);  // 0..96
        cl(2);               // 'a'
        cl(18);
        b.Bits(138 - 11, 7);  // 98..235
        cl(18);
        // With eobUncoded the run takes 21 zeros and swallows 256, so the total stays 258 but no
        // code exists for end-of-block.
        b.Bits((eobUncoded ? 21 : 20) - 11, 7);  // 236..255 (or 256)
        if (!eobUncoded) cl(2);                  // 256
        cl(1);                                   // 257
        if (lengthsOverrun) {
            // 11 zeros where one length was left overshoot HLIT + HDIST by 10.
            cl(18);  // 11 zeros where one distance length belongs
            b.Bits(0, 7);
        } else {
            cl(1);  // distance 0
        }
        // Literal/length codes: 257 -> "0", 'a' -> "10", 256 -> "11".
        if (!matchFirst) b.Code(2, 2);
        // Length symbol 257 is a length-3 copy with no extra bits; the distance bit that follows
        // is symbol 0, distance 1.
        b.Code(0, 1);
        b.Bits(distBit, 1);
        if (!dropEnd) b.Code(3, 2);
        return b.Container();
    }
};

// ---- Tests ---------------------------------------------------------------------------

TEST(MemCmpr, ShortInputsAreStoredAndLongerOnesCoded) {
    // The cases pin the boundary: 19 bytes go out stored between 'M' and 'G', 20 bytes are coded,
    // and empty input becomes "MG".
    MemCmpr m;
    std::string out, back;
    const std::string nineteen = "nineteen bytes long";
    ASSERT_TRUE(m.Compress(nineteen, out, 1));
    EXPECT_EQ(out, "M" + nineteen + "G");
    ASSERT_TRUE(m.Expand(out, back));
    EXPECT_EQ(back, nineteen);

    ASSERT_TRUE(m.Compress(nineteen + "!", out, 1));
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xCD);
    EXPECT_EQ(out.back(), 'G');
    ASSERT_TRUE(m.Expand(out, back));
    EXPECT_EQ(back, nineteen + "!");

    ASSERT_TRUE(m.Compress("", out, 1));
    EXPECT_EQ(out, "MG");
    ASSERT_TRUE(m.Expand(out, back));
    EXPECT_EQ(back, "");
}

struct Case {
    const char* name;
    std::string data;
};

// Inputs shared by the round-trip and zlib tests, from sizes near the stored boundary up to 65536
// bytes.
std::vector<Case> RoundTripCases() {
    std::vector<Case> cases = {
        {"text 4096", Text(4096, 1)},
        {"text 1025", Text(1025, 2)},
        {"binary 4096", Binary(4096, 3)},
        {"random 4096", Random(4096, 4)},
        {"random 20", Random(20, 5)},
        {"4096 identical", std::string(4096, 'x')},
        {"4096 zeros", std::string(4096, '\0')},
        {"no repeated trigram", Distinct(4096)},
        {"period 5",
         [] {
             std::string s;
             while (s.size() < 1000) s += "abcde";
             return s;
         }()},
        {"two bytes alternating",
         [] {
             std::string s;
             while (s.size() < 3000) s += "\x01\xFE";
             return s;
         }()},
        {"text 32768", Text(32768, 6)},
        {"text 65536", Text(65536, 7)},
        {"binary 65536", Binary(65536, 8)},
        {"random 65536: one block of over 32768 items", Random(65536, 9)},
        {"65536 identical", std::string(65536, 'q')},
        {"text then random", Text(2000, 10) + Random(2096, 11)},
    };
    // Skewed symbol frequencies: codes close to the length limits.
    std::string fib;
    // Symbol number sym appears F(sym + 1) times as the distinct byte sym * 7 + 1. The 60000-byte
    // cap ends the loop after 23 symbols, since the first 22 sum to 46367 and the 23rd brings the
    // total to 75024. The resize then trims that last symbol, and the shuffle scatters repeats so
    // the coder mostly sends literals with skewed counts.
    for (int a = 1, b = 1, sym = 0; sym < 30 && fib.size() < 60000; ++sym) {
        fib.append(a, static_cast<char>(sym * 7 + 1));
        const int c = a + b;
        a = b;
        b = c;
    }
    fib.resize(60000);
    std::mt19937 rng(12);
    std::shuffle(fib.begin(), fib.end(), rng);
    cases.push_back({"fibonacci frequencies", fib});
    return cases;
}

TEST(MemCmpr, RoundTripsAndStaysWithinTheCodeLimits) {
    MemCmpr m;
    for (const auto& c : RoundTripCases()) {
        SCOPED_TRACE(c.name);
        std::string level1;
        // Level 7 is checked against level 1 byte for byte.
        for (int level : {0, 1, 2, 7}) {
            std::string out, back;
            ASSERT_TRUE(m.Compress(c.data, out, level));
            EXPECT_LE(out.size(), MemCmpr::CompressBound(c.data.size()));
            ASSERT_TRUE(m.Expand(out, back)) << "level " << level;
            EXPECT_EQ(back, c.data) << "level " << level;
            if (level == 1) level1 = out;
            if (level == 7) {
                EXPECT_EQ(out, level1) << "unknown levels work as level 1";
            }

            const Parsed p = Parse(out);
            ASSERT_TRUE(p.ok);
            EXPECT_EQ(p.data, c.data);
            // The coded stream may leave fewer than 8 unused bits after the end-of-block code, so
            // no whole byte of padding.
            EXPECT_LT((out.size() - 2) * 8 - p.bitsUsed, 8u) << "padding within a byte";
            for (int l : p.litLen) EXPECT_LE(l, 15);
            for (int l : p.distLen) EXPECT_LE(l, 14);
            for (int l : p.clLen) EXPECT_LE(l, 7);
            // The coder must send no trailing zero lengths: HLIT, and HDIST when it is above 1,
            // end at a coded symbol.
            EXPECT_NE(p.litLen.back(), 0) << "HLIT ends at the last coded symbol";
            if (p.hdist > 1) {
                EXPECT_NE(p.distLen.back(), 0);
            }
        }
    }
}

TEST(MemCmpr, ZlibInflatesOurStreams) {
    MemCmpr m;
    std::vector<std::string> inputs;
    for (const auto& c : RoundTripCases()) inputs.push_back(c.data);
    // Every size from 20 to 299, then steps of 37 up to 4096.
    for (std::size_t n = 20; n <= 4096; n += n < 300 ? 1 : 37) {
        inputs.push_back(Text(n, static_cast<std::uint32_t>(n)));
        inputs.push_back(Binary(n, static_cast<std::uint32_t>(n)));
    }
    int skipped = 0;
    for (const auto& in : inputs) {
        for (int level : {0, 1, 2}) {
            std::string out;
            ASSERT_TRUE(m.Compress(in, out, level));
            const Parsed p = Parse(out);
            // These streams still have to decode correctly with Parse; they are only kept away
            // from zlib.
            if (HasLoneNonZeroDistance(p)) {
                // Not plain Deflate (see LoneDistanceCodesUseTheFormatsOwnBits).
                ++skipped;
                ASSERT_EQ(p.data, in);
                continue;
            }
            const auto z = ZlibInflate(out);
            ASSERT_TRUE(z) << "size " << in.size() << " level " << level;
            ASSERT_EQ(*z, in) << "size " << in.size() << " level " << level;
        }
    }
    // Guards against the skip covering every input.
    EXPECT_LT(skipped, static_cast<int>(inputs.size()));  // most went through zlib
}

TEST(MemCmpr, ExpandsZlibDynamicBlocks) {
    MemCmpr m;
    int dynamic = 0;
    for (std::size_t n : {300u, 1025u, 4096u, 20000u, 65536u}) {
        for (const auto& in : {Text(n, 21), Binary(n, 22), std::string(n, 'z'), Random(n, 23)}) {
            for (int level : {1, 6, 9}) {
                for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE}) {
                    // Only zlib outputs that are a single final dynamic block can be turned into
                    // our container.
                    const auto c = AsContainer(ZlibDeflateRaw(in, level, strategy));
                    if (!c) continue;  // stored or fixed block, or several blocks
                    ++dynamic;
                    std::string back;
                    ASSERT_TRUE(m.Expand(*c, back)) << n << " " << level << " " << strategy;
                    EXPECT_EQ(back, in);
                }
            }
        }
    }
    // Makes sure the filter leaves a real number of zlib streams to expand.
    EXPECT_GT(dynamic, 100);
}

TEST(MemCmpr, WorksInPlaceAndRefusesSmallBuffers) {
    MemCmpr m;
    const std::string text = Text(3000, 31);
    std::vector<std::uint8_t> buf(MemCmpr::CompressBound(text.size()));
    std::copy(text.begin(), text.end(), buf.begin());
    // Compresses from the start of buf into buf itself; the result must equal the string form's
    // bytes.
    const auto n = m.Compress(std::span(buf.data(), text.size()), buf, 1);
    ASSERT_TRUE(n);
    std::string viaString;
    ASSERT_TRUE(m.Compress(text, viaString, 1));
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + *n), viaString);

    // An output buffer one byte smaller than the result must be refused.
    std::vector<std::uint8_t> small(*n - 1);
    EXPECT_FALSE(m.Compress(std::span(buf.data(), text.size()), small, 1));

    buf.resize(4096);
    // Expands from the front of buf back into buf, after growing it to 4096 bytes.
    const auto e = m.Expand(std::span(buf.data(), *n), buf);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + *e), text);

    std::vector<std::uint8_t> tooSmall(text.size() - 1);
    const auto* c = reinterpret_cast<const std::uint8_t*>(viaString.data());
    // Room one byte short of the expanded size must be refused.
    EXPECT_FALSE(m.Expand(std::span(c, viaString.size()), tooSmall));

    // Input one byte over kMaxInput must be refused.
    std::string big(MemCmpr::kMaxInput + 1, 'a'), out = "old";
    EXPECT_FALSE(m.Compress(big, out, 1));

    // The string forms too may read from the string they replace.
    for (const auto& data : {text, std::string("short")}) {
        std::string s = data;
        ASSERT_TRUE(m.Compress(s, s, 1));
        ASSERT_TRUE(m.Expand(s, s));
        EXPECT_EQ(s, data);
    }
}

TEST(MemCmpr, ReusedObjectGivesTheSameBytesAsAFreshOne) {
    // A large level-2 compression first, so any state it leaves in the object would show up in the
    // later outputs.
    MemCmpr reused;
    std::string out;
    ASSERT_TRUE(reused.Compress(Text(65536, 41), out, 2));
    for (const auto& in : {Text(4096, 42), Binary(1500, 43), std::string(100, 'a')}) {
        MemCmpr fresh;
        std::string a, b;
        ASSERT_TRUE(reused.Compress(in, a, 1));
        ASSERT_TRUE(fresh.Compress(in, b, 1));
        EXPECT_EQ(a, b);
    }
}

TEST(MemCmpr, MatchDecisionsFollowTheFixedRules) {
    MemCmpr m;
    std::string out;

    // Runs: position 0 is never a match source, so two literals, then distance-1 copies.
    ASSERT_TRUE(m.Compress(std::string(4096, 'x'), out, 1));
    Parsed p = Parse(out);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.items.size(), 18u);
    EXPECT_EQ(p.items[0].length, 0);
    EXPECT_EQ(p.items[1].length, 0);
    for (int i = 2; i < 17; ++i) EXPECT_EQ(p.items[i].length, 258);
    EXPECT_EQ(p.items[17].length, 4096 - 2 - 15 * 258);
    for (int i = 2; i < 18; ++i) EXPECT_EQ(p.items[i].distance, 1);
    EXPECT_EQ(p.hdist, 1);
    EXPECT_EQ(p.distLen, std::vector<int>{1});
    EXPECT_LT(out.size(), 40u);

    // A repeated pattern: literals up to and including the first repeat.
    std::string period;
    while (period.size() < 1000) period += "abcde";
    // "abcde" repeated to 1000 bytes: six literals, then 994 bytes at distance 5 as three copies
    // of 258 and one of 220.
    ASSERT_TRUE(m.Compress(period, out, 1));
    p = Parse(out);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.items.size(), 6u + 4u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p.items[i].length, 0);
    for (int i = 6; i < 10; ++i) EXPECT_EQ(p.items[i].distance, 5);

    // Nothing repeats: no distance codes at all.
    ASSERT_TRUE(m.Compress(Distinct(4096), out, 1));
    p = Parse(out);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.items.size(), 4096u);
    // With no copies, one zero distance length is still sent, and HDIST is 1.
    EXPECT_EQ(p.hdist, 1);
    EXPECT_EQ(p.distLen, std::vector<int>{0});
}

TEST(MemCmpr, LoneDistanceCodesUseTheFormatsOwnBits) {
    MemCmpr m;
    std::string out, back;
    // Only distance 5 (symbol 4) is used: HDIST 5, that symbol coded as the bit 1.
    std::string period;
    while (period.size() < 1000) period += "abcde";
    // Distance 5 is code 4 (base 5, one extra bit), so HDIST must cover codes 0..4.
    ASSERT_TRUE(m.Compress(period, out, 1));
    const Parsed p = Parse(out);  // the reader takes a lone code as "1" only
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.hdist, 5);
    EXPECT_EQ(p.distLen, (std::vector<int>{0, 0, 0, 0, 1}));
    ASSERT_TRUE(m.Expand(out, back));
    EXPECT_EQ(back, period);
    EXPECT_FALSE(ZlibInflate(out)) << "plain Deflate would code it as 0";

    // HDIST 1 with symbol 0: sent as a 0 bit (so zlib reads it); read whatever the bit is.
    const std::string zero = Aaaa{}.Build();
    Aaaa one;
    one.distBit = 1;
    for (const auto& c : {zero, one.Build()}) {
        ASSERT_TRUE(m.Expand(c, back));
        EXPECT_EQ(back, "aaaa");
    }
    EXPECT_EQ(ZlibInflate(zero), std::optional<std::string>("aaaa"));
    EXPECT_FALSE(ZlibInflate(one.Build()));
}

TEST(MemCmpr, LengthThreeMatchesReachAtMost8192Back) {
    MemCmpr m;
    // 8192 is the farthest a length-3 match may reach; 8193 must fall back to literals.
    for (int distance : {8192, 8193}) {
        SCOPED_TRACE(distance);
        std::string s = Distinct(8400);
        const std::size_t first = 100, second = first + distance;
        // 0x7F 0x7F 0x7F cannot occur in Distinct, whose pairs always hold a byte of 0x80 or
        // above.
        s.replace(first, 3, "\x7F\x7F\x7F");
        s.replace(second, 3, "\x7F\x7F\x7F");
        // Fixture: the planted bytes are the only repeated three-byte string.
        for (const auto& [tri, count] : TrigramCounts(s))
            ASSERT_EQ(count, tri == "\x7F\x7F\x7F" ? 2 : 1);

        std::string out, back;
        ASSERT_TRUE(m.Compress(s, out, 1));
        ASSERT_TRUE(m.Expand(out, back));
        EXPECT_EQ(back, s);
        const Parsed p = Parse(out);
        ASSERT_TRUE(p.ok);
        const Item* at = p.ItemAt(second);
        ASSERT_NE(at, nullptr);
        if (distance == 8192) {
            EXPECT_EQ(at->length, 3);
            EXPECT_EQ(at->distance, 8192);
            // One 3-byte copy replaces three literals, hence two items fewer than bytes.
            EXPECT_EQ(p.items.size(), s.size() - 2);
        } else {
            EXPECT_EQ(at->length, 0);
            EXPECT_EQ(p.items.size(), s.size());
            EXPECT_EQ(p.hdist, 1);
        }
    }
}

TEST(MemCmpr, LazyMatchingPrefersTheLongerOrCloserMatch) {
    MemCmpr m;
    std::string out;
    // j = "abcdefghij" finds "abcQ" first (3 bytes) but j + 1 finds "bcdefghij" (9): j is
    // sent as a literal and the longer match starts at j + 1.
    {
        // j is 16: from there "abc" matches at 1 for only 3 bytes, while from 17 "bcdefghij"
        // matches at 6 for 9 bytes at distance 11; the 16 bytes before j give 16 literals.
        const std::string s = "0abcQ1bcdefghij2abcdefghij";
        ASSERT_TRUE(m.Compress(s, out, 1));
        const Parsed p = Parse(out);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.items.size(), 18u);
        EXPECT_EQ(p.items[16].length, 0);
        EXPECT_EQ(p.items[17].pos, 17u);
        EXPECT_EQ(p.items[17].length, 9);
        EXPECT_EQ(p.items[17].distance, 11);
    }
    // The same, but the byte before j + 1's source equals j's byte: the match for j is
    // extended backwards and taken at j.
    {
        // j is 18: the nearest "abc" (at 13) gives 3 bytes, while the copy from 1 gives all 10 at
        // distance 17.
        const std::string s = "0abcdefghijQ1abcX2abcdefghij";
        ASSERT_TRUE(m.Compress(s, out, 1));
        const Parsed p = Parse(out);
        ASSERT_TRUE(p.ok);
        const Item* at = p.ItemAt(18);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at->length, 10);
        EXPECT_EQ(at->distance, 17);
    }
    // Equal lengths: a literal when j + 1's source is less than a quarter as far back as j's,
    // the match at j otherwise.
    for (std::size_t gap : {4u, 200u}) {
        SCOPED_TRACE(gap);
        // far sits at 1 and near's "XYZV" at 310, with j = 318 + gap. j then matches far for 4
        // bytes at distance 317 + gap, and j + 1 matches near for 4 at distance 9 + gap. With gap
        // 4 that is 13 against 321, less than a quarter, so a literal is sent; with gap 200, 209
        // is not below a quarter of 517, so the match at j stays.
        const std::string far = "WXYZ" + Distinct(4, 1000);
        const std::string near = "1XYZV" + Distinct(4, 1100);
        const std::string s =
            "0" + far + Distinct(300, 2000) + near + Distinct(gap, 3000) + "WXYZV";
        for (const auto& [tri, count] : TrigramCounts(s))
            if (tri.find_first_not_of("WXYZV") != std::string::npos) {
                ASSERT_EQ(count, 1) << tri;
            }
        ASSERT_TRUE(m.Compress(s, out, 1));
        const Parsed p = Parse(out);
        ASSERT_TRUE(p.ok);
        const std::size_t j = s.size() - 5;
        const Item* at = p.ItemAt(j);
        ASSERT_NE(at, nullptr);
        if (gap == 4) {
            EXPECT_EQ(at->length, 0);
            const Item* next = p.ItemAt(j + 1);
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->length, 4);
            EXPECT_EQ(next->distance, static_cast<int>(j + 1 - s.rfind("XYZV", j)));
        } else {
            EXPECT_EQ(at->length, 4);
            EXPECT_EQ(at->distance, static_cast<int>(j - 1));
        }
    }
}

TEST(MemCmpr, ChainSearchBudgetDependsOnTheLevel) {
    // The target "abcPZ!k~" sits behind `colliders` newer positions whose three bytes have
    // the same hash but a different third byte: each costs one unit of the search budget.
    auto build = [](int colliders) {
        // A collider (lo ^ t, hi ^ t, t) hashes to hi << 8 | lo, the same as "abc". t skips 'c',
        // so its third byte never matches the target's.
        const unsigned hi = 'b' ^ 'c', lo = 'a' ^ 'c';
        std::string s = "0" + Distinct(6, 5000) + "abcPZ!k~" + Distinct(4, 5010);
        for (int i = 0; i < colliders; ++i) {
            const unsigned t = 0x20 + (i % 200) + (0x20 + (i % 200) >= 'c');
            s += static_cast<char>(lo ^ t);
            s += static_cast<char>(hi ^ t);
            s += static_cast<char>(t);
            s += Distinct(4, 6000 + 2 * i);
        }
        return s + "abcPZ!k~";
    };
    MemCmpr m;
    struct Row {
        int level, colliders;
        bool found;
    } rows[] = {{0, 5, true},   {0, 6, false},  {1, 39, true},
                {1, 40, false}, {2, 399, true}, {2, 400, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "level " << r.level << " colliders " << r.colliders);
        const std::string s = build(r.colliders);
        const std::size_t j = s.size() - 8;
        int sameHash = 0;
        for (std::size_t p = 1; p + 3 <= s.size(); ++p) sameHash += Hash3(s, p) == Hash3(s, j);
        // The two copies of the target plus every collider share the hash, and no filler byte
        // does.
        ASSERT_EQ(sameHash, r.colliders + 2) << "fixture";

        std::string out;
        ASSERT_TRUE(m.Compress(s, out, r.level));
        const Parsed p = Parse(out);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.data, s);
        const Item* at = p.ItemAt(j);
        ASSERT_NE(at, nullptr);
        if (r.found) {
            EXPECT_EQ(at->length, 8);
            // The target's first copy starts at 7, just after "0" and six Distinct bytes.
            EXPECT_EQ(at->distance, static_cast<int>(j - 7));
        } else {
            EXPECT_EQ(at->length, 0);
        }
    }
}

TEST(MemCmpr, OutputBytesAreStable) {
    // Peers depend on exact bytes; these pin the current output against accidental change.
    MemCmpr m;
    struct Row {
        std::string data;
        int level;
        std::size_t size;
        unsigned long crc;
    } rows[] = {
        {Text(4096, 1), 1, 1256, 904075927u},   {Binary(4096, 3), 1, 1111, 3224824042u},
        {Random(4096, 4), 1, 4140, 990008652u}, {Text(4096, 1), 0, 1271, 1925718765u},
        {Text(4096, 1), 2, 1256, 904075927u},   {Text(65536, 7), 1, 16127, 3814933514u},
    };
    for (const auto& r : rows) {
        std::string out;
        ASSERT_TRUE(m.Compress(r.data, out, r.level));
        const auto crc =
            crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
        EXPECT_EQ(out.size(), r.size);
        EXPECT_EQ(crc, r.crc);
    }
}

TEST(MemCmpr, MalformedContainersFail) {
    MemCmpr m;
    std::string valid;
    ASSERT_TRUE(m.Compress(Text(4096, 51), valid, 1));
    const std::string stream = valid.substr(1, valid.size() - 2);
    // Each entry must make both Expand forms fail, and the string form must leave its output
    // empty.
    std::vector<std::pair<const char*, std::string>> bad = {
        {"empty", ""},
        {"one byte", "M"},
        {"one byte G", "G"},
        {"no end mark", "Mabc"},
        {"wrong first byte", "Nabc G"},
        {"wrong first byte 0x4C",
         "\x4C"
         "abcG"},
        {"coded, wrong end", valid.substr(0, valid.size() - 1) + "H"},
        {"coded, no stream", "\xCDG"},
        {"coded, first byte 0x4E|0x80", "\xCE" + stream + "G"},
    };
    // Every truncation loses part of the end-of-block code at least.
    for (std::size_t keep : {0u, 1u, 2u, 10u, 100u, 1000u})
        bad.push_back({"truncated", "\xCD" + stream.substr(0, keep) + "G"});
    // Cuts 1 to 8 bytes from the end of a valid stream.
    for (std::size_t cut = 1; cut <= 8; ++cut)
        bad.push_back({"truncated end", "\xCD" + stream.substr(0, stream.size() - cut) + "G"});

    auto variant = [](auto change) {
        Aaaa a;
        change(a);
        return a.Build();
    };
    bad.push_back({"HLIT 287", variant([](Aaaa& a) { a.hlitField = 30; })});
    bad.push_back({"HDIST 31", variant([](Aaaa& a) { a.hdistField = 30; })});
    bad.push_back({"repeat before any length", variant([](Aaaa& a) { a.startWith16 = true; })});
    bad.push_back({"lengths overrun", variant([](Aaaa& a) { a.lengthsOverrun = true; })});
    bad.push_back({"copy before output start", variant([](Aaaa& a) { a.matchFirst = true; })});
    bad.push_back({"no end-of-block code", variant([](Aaaa& a) { a.eobUncoded = true; })});
    // Without its end code the zero padding reads as more copies: must not count as data.
    bad.push_back({"ends before end-of-block", variant([](Aaaa& a) { a.dropEnd = true; })});

    for (const auto& [name, c] : bad) {
        std::string out = "junk";
        EXPECT_FALSE(m.Expand(c, out)) << name;
        EXPECT_TRUE(out.empty()) << name;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.data());
        std::vector<std::uint8_t> dst(65536);
        EXPECT_FALSE(m.Expand(std::span(bytes, c.size()), dst)) << name;
    }
    std::string back;
    ASSERT_TRUE(m.Expand(Aaaa{}.Build(), back)) << "the unmodified hand-made stream is valid";
}

TEST(MemCmpr, OutputLimitIsNeverPassed) {
    MemCmpr m;
    std::string out;
    // A limit equal to the data size is enough, and one byte less must fail and clear the output.
    for (const auto& data : {Text(4096, 61), std::string(4096, 'r'), std::string(10, 's')}) {
        std::string c;
        ASSERT_TRUE(m.Compress(data, c, 1));
        EXPECT_TRUE(m.Expand(c, out, data.size()));
        EXPECT_FALSE(m.Expand(c, out, data.size() - 1));
        EXPECT_TRUE(out.empty());
    }
    // A larger limit than the format allows still stops at 65536.
    std::string c;
    ASSERT_TRUE(m.Compress(std::string(65536, 'u'), c, 1));
    ASSERT_TRUE(m.Expand(c, out, 1 << 20));
    EXPECT_EQ(out.size(), 65536u);
}

TEST(MemCmpr, GarbageAndMutatedStreamsStayBounded) {
    MemCmpr m;
    std::mt19937 rng(71);
    std::string out;
    int accepted = 0;
    // Random bits after 0xCD.
    for (int i = 0; i < 3000; ++i) {
        std::string c = "\xCD" + Random(rng() % 600, rng()) + "G";
        // Alternates output limits so that accepted garbage is checked against both.
        const std::size_t limit = (i % 2) ? 4096 : 65536;
        if (m.Expand(c, out, limit)) {
            ++accepted;
            EXPECT_LE(out.size(), limit);
        }
    }
    // Valid containers with bits flipped, bytes replaced, cut or extended.
    std::vector<std::string> bases;
    for (const auto& d : {Text(4096, 72), Binary(2000, 73), std::string(3000, 'k'), Random(500, 74),
                          Text(300, 75)}) {
        bases.emplace_back();
        ASSERT_TRUE(m.Compress(d, bases.back(), 1));
    }
    for (int i = 0; i < 20000; ++i) {
        std::string c = bases[rng() % bases.size()];
        switch (rng() % 4) {
            case 0:
                // The mutations pick positions from 1 to size - 2, so the first and last bytes
                // stay intact except when the stream is cut.
                for (int k = 1 + rng() % 3; k > 0; --k)
                    c[1 + rng() % (c.size() - 2)] ^= 1 << (rng() % 8);
                break;
            case 1:
                c[1 + rng() % (c.size() - 2)] = static_cast<char>(rng());
                break;
            case 2:
                // Keeps between 1 and size - 1 bytes, then puts back the closing 'G'.
                c = c.substr(0, 1 + rng() % (c.size() - 1)) + "G";
                break;
            default:
                c.insert(1 + rng() % (c.size() - 1), Random(1 + rng() % 8, rng()));
                break;
        }
        const std::size_t limit = (i % 3) ? 4096 : 65536;
        if (m.Expand(c, out, limit)) {
            ++accepted;
            EXPECT_LE(out.size(), limit);
        }
    }
    EXPECT_GT(accepted, 0);  // some damage goes unnoticed; the envelope's marker is the check
}

}  // namespace
