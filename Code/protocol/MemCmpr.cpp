#include "protocol/MemCmpr.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace kv {
namespace {

constexpr int kLitCodes = 286;  // literal/length symbols that may carry a code (0..285)
constexpr int kDistCodes = 30;
constexpr int kClCodes = 19;
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxLitBits = 15;  // limits the encoder keeps to
constexpr int kMaxDistBits = 14;
constexpr int kMaxClBits = 7;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kTooFar = 32766;             // candidates this far back or farther are not examined
constexpr int kFarLength3 = 8192;          // a length-3 match reaching farther back is not used
constexpr std::size_t kWindowSlack = 512;  // the expander's copy may run this far past the end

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

// Match length 3..258 -> length symbol - 257.
constexpr auto kLenSym = [] {
    std::array<std::uint8_t, kMaxMatch + 1> t{};
    for (int s = 0; s < 28; ++s)
        for (int l = kLenBase[s]; l < kLenBase[s] + (1 << kLenExtra[s]) && l < kMaxMatch; ++l)
            t[l] = static_cast<std::uint8_t>(s);
    t[kMaxMatch] = 28;
    return t;
}();

// Distance symbol: distances 1..256 directly, larger ones by (distance - 1) / 128.
struct DistSymTables {
    std::array<std::uint8_t, 257> low{};
    std::array<std::uint8_t, 256> high{};
};
constexpr DistSymTables kDistSym = [] {
    DistSymTables t;
    for (int s = 0; s < kDistCodes; ++s) {
        const int base = kDistBase[s], span = 1 << kDistExtra[s];
        if (base <= 256) {
            for (int d = base; d < base + span; ++d) t.low[d] = static_cast<std::uint8_t>(s);
        } else {
            for (int h = (base - 1) >> 7; h < ((base - 1 + span) >> 7); ++h)
                t.high[h] = static_cast<std::uint8_t>(s);
        }
    }
    return t;
}();

inline int DistSym(int dist) {
    return dist <= 256 ? kDistSym.low[dist] : kDistSym.high[(dist - 1) >> 7];
}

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

inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // only compared for equality, byte order does not matter
}

inline void Store32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline std::uint32_t Hash3(const std::uint8_t* p) {
    return (std::uint32_t(p[1] ^ p[2]) << 8) | std::uint32_t(p[0] ^ p[2]);
}

// Number of equal leading bytes of a and b, at most `max`.
inline int MatchLen(const std::uint8_t* a, const std::uint8_t* b, int max) {
    int k = 0;
    while (k + 8 <= max) {
        const std::uint64_t x = Load64(a + k) ^ Load64(b + k);
        if (x) return k + (std::countr_zero(x) >> 3);
        k += 8;
    }
    while (k < max && a[k] == b[k]) ++k;
    return k;
}

// ---- Code lengths --------------------------------------------------------------------

// Huffman code lengths by the two-queue method: the used symbols sorted by frequency (stable,
// so equal frequencies keep symbol order), merged with the queue of internal nodes, leaves
// taken first on equal weights. A lone used symbol gets length 1. Returns the longest length.
int TwoQueueLengths(const std::uint32_t* freq, int count, std::uint8_t* len) {
    std::array<std::uint16_t, kLitCodes> sorted;
    std::array<std::uint16_t, kLitCodes> tmp;
    std::array<std::uint32_t, 2 * kLitCodes> weight;
    std::array<std::uint16_t, 2 * kLitCodes> parent;

    int m = 0;
    std::uint32_t maxFreq = 0;
    for (int s = 0; s < count; ++s) {
        len[s] = 0;
        if (freq[s]) {
            tmp[m++] = static_cast<std::uint16_t>(s);
            maxFreq = std::max(maxFreq, freq[s]);
        }
    }
    if (m == 0) return 0;
    if (m == 1) {
        len[tmp[0]] = 1;
        return 1;
    }
    if (maxFreq < 65536) {
        // Stable two-pass byte radix sort of the 16-bit frequencies.
        std::array<int, 257> bucket;
        auto pass = [&](const std::uint16_t* from, std::uint16_t* to, int shift) {
            bucket.fill(0);
            for (int i = 0; i < m; ++i) ++bucket[((freq[from[i]] >> shift) & 0xFF) + 1];
            for (int b = 0; b < 256; ++b) bucket[b + 1] += bucket[b];
            for (int i = 0; i < m; ++i) to[bucket[(freq[from[i]] >> shift) & 0xFF]++] = from[i];
        };
        pass(tmp.data(), sorted.data(), 0);
        pass(sorted.data(), tmp.data(), 8);
        std::copy(tmp.begin(), tmp.begin() + m, sorted.begin());
    } else {
        std::copy(tmp.begin(), tmp.begin() + m, sorted.begin());
        std::stable_sort(sorted.begin(), sorted.begin() + m,
                         [&](std::uint16_t a, std::uint16_t b) { return freq[a] < freq[b]; });
    }

    for (int i = 0; i < m; ++i) weight[i] = freq[sorted[i]];
    int leaf = 0, node = m, next = m;
    auto pick = [&] {
        if (leaf < m && (node >= next || weight[leaf] <= weight[node])) return leaf++;
        return node++;
    };
    for (int k = 0; k < m - 1; ++k) {
        const int a = pick();
        const int b = pick();
        weight[next] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<std::uint16_t>(next);
        ++next;
    }
    // Parents are created after their children, so one backward pass gives every depth.
    // The root is the last node made and has depth 0.
    std::array<std::uint8_t, 2 * kLitCodes> depth{};
    int longest = 0;
    for (int i = next - 2; i >= 0; --i) {
        depth[i] = static_cast<std::uint8_t>(depth[parent[i]] + 1);
        if (i < m) {
            len[sorted[i]] = depth[i];
            longest = std::max<int>(longest, depth[i]);
        }
    }
    return longest;
}

// Huffman code lengths by repeated joining: each round scans the unjoined used weights from
// the highest symbol down, takes the two smallest (on equal weights the one found first), and
// joins the second into the first; every symbol below a join gets one bit longer. A lone
// used symbol keeps length 0 here. Returns the longest length.
int JoinLengths(const std::uint32_t* freq, int count, std::uint8_t* len) {
    std::array<std::uint32_t, kDistCodes> weight;
    std::array<std::uint8_t, kDistCodes> group;
    std::array<bool, kDistCodes> open;
    for (int s = 0; s < count; ++s) {
        weight[s] = freq[s];
        group[s] = static_cast<std::uint8_t>(s);
        open[s] = freq[s] != 0;
        len[s] = 0;
    }
    int longest = 0;
    for (;;) {
        int m1 = -1, m2 = -1;
        for (int s = count - 1; s >= 0; --s) {
            if (!open[s]) continue;
            if (m1 < 0 || weight[s] < weight[m1]) {
                m2 = m1;
                m1 = s;
            } else if (m2 < 0 || weight[s] < weight[m2]) {
                m2 = s;
            }
        }
        if (m2 < 0) break;
        weight[m1] += weight[m2];
        open[m2] = false;
        for (int s = 0; s < count; ++s) {
            if (freq[s] && (group[s] == m1 || group[s] == m2)) {
                group[s] = static_cast<std::uint8_t>(m1);
                longest = std::max<int>(longest, ++len[s]);
            }
        }
    }
    return longest;
}

// Runs `build` and, while a length exceeds `limit`, halves every used frequency (never below
// 1) and runs it again.
template <typename Build>
void LimitedLengths(const std::uint32_t* freq, int count, int limit, std::uint8_t* len,
                    Build build) {
    if (build(freq, count, len) <= limit) return;
    std::array<std::uint32_t, kLitCodes> f;
    std::copy(freq, freq + count, f.begin());
    do {
        for (int s = 0; s < count; ++s)
            if (f[s]) f[s] = std::max<std::uint32_t>(1, f[s] / 2);
    } while (build(f.data(), count, len) > limit);
}

// Code assignment shared by both directions: the used symbols walked by (length, symbol) from
// the largest; a 16-bit counter T grows by the step of the previous length, and a symbol's
// code is the complement of T's top `length` bits. For a complete code these are the
// canonical Deflate codes; a lone symbol of length 1 gets the code 1. Codes are returned
// first bit in the most significant position.
void AssignCodes(const std::uint8_t* len, int count, std::uint16_t* code) {
    std::array<std::uint16_t, kMaxCodeBits + 2> start{};
    for (int s = 0; s < count; ++s) ++start[len[s]];
    // start[L] becomes the first slot of length L when lengths are laid out from 15 down to 1.
    int at = 0;
    for (int l = kMaxCodeBits; l >= 1; --l) {
        const int n = start[l];
        start[l] = static_cast<std::uint16_t>(at);
        at += n;
    }
    std::array<std::uint16_t, kLitCodes + 2> order;
    for (int s = count - 1; s >= 0; --s)
        if (len[s]) order[start[len[s]]++] = static_cast<std::uint16_t>(s);

    std::uint32_t t = 0, step = 0;
    int previous = 0;
    for (int i = 0; i < at; ++i) {
        const int s = order[i];
        const int l = len[s];
        t = (t + step) & 0xFFFF;
        code[s] = static_cast<std::uint16_t>(~(t >> (16 - l)) & ((1u << l) - 1));
        if (l != previous) {
            step = 1u << (16 - l);
            previous = l;
        }
    }
}

// ---- Bit writer ----------------------------------------------------------------------

class BitWriter {
  public:
    explicit BitWriter(std::uint8_t* out) : begin_(out), p_(out) {}

    // Appends the low n (<= 32) bits of `bits`, least significant first.
    void Put(std::uint32_t bits, int n) {
        acc_ |= std::uint64_t{bits} << count_;
        count_ += n;
        if (count_ >= 32) {
            Store32(p_, static_cast<std::uint32_t>(acc_));
            p_ += 4;
            acc_ >>= 32;
            count_ -= 32;
        }
    }

    // Pads the last byte with zero bits; returns the number of bytes written.
    std::size_t Finish() {
        while (count_ > 0) {
            *p_++ = static_cast<std::uint8_t>(acc_);
            acc_ >>= 8;
            count_ -= 8;
        }
        count_ = 0;
        return static_cast<std::size_t>(p_ - begin_);
    }

  private:
    std::uint8_t* begin_;
    std::uint8_t* p_;
    std::uint64_t acc_ = 0;
    int count_ = 0;
};

// ---- Bit reader and decode tables ----------------------------------------------------

// Reads least significant bit first. Past the end of the input it feeds zero bits and counts
// them in pad_; Overrun() tells whether any of them were consumed.
class BitReader {
  public:
    BitReader(const std::uint8_t* p, const std::uint8_t* end) : p_(p), end_(end) {}

    // Afterwards at least 56 bits are buffered.
    void Refill() {
        if (end_ - p_ >= 8) {
            bits_ |= Load64(p_) << count_;
            const int take = (63 - count_) >> 3;
            p_ += take;
            count_ += take * 8;
            return;
        }
        while (count_ <= 56) {
            if (p_ < end_) {
                bits_ |= std::uint64_t{*p_++} << count_;
            } else {
                pad_ += 8;
            }
            count_ += 8;
        }
    }
    std::uint32_t Peek(int n) const {
        return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    }
    std::uint64_t Buffer() const { return bits_; }
    void Drop(int n) {
        bits_ >>= n;
        count_ -= n;
    }
    std::uint32_t Take(int n) {
        if (count_ < n) Refill();
        const std::uint32_t v = Peek(n);
        Drop(n);
        return v;
    }
    bool Overrun() const { return count_ < pad_; }

  private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
    int pad_ = 0;
};

// Lookup table for one alphabet: a first level indexed by the next kRoot bits and, for longer
// codes, second-level tables indexed by the following bits. Entry: symbol in bits 0-15, code
// length in bits 16-20 (0 = no code), kSub set = the symbol field numbers a second-level table.
template <int kRoot, int kSymbols>
class DecodeTable {
  public:
    static constexpr std::uint32_t kSub = 1u << 24;
    static constexpr int kSubBits = kMaxCodeBits - kRoot;

    // Builds from code lengths (0..15) with the shared code assignment. Codes that collide
    // (only in damaged streams) overwrite each other; missing codes stay invalid.
    void Build(const std::uint8_t* len, int count) {
        std::array<std::uint16_t, kSymbols> code;
        AssignCodes(len, count, code.data());
        root_.fill(0);
        int tables = 0;
        for (int s = 0; s < count; ++s) {
            const int l = len[s];
            if (!l) continue;
            const std::uint32_t r = Reverse(code[s], l);
            const std::uint32_t entry = static_cast<std::uint32_t>(s) | (std::uint32_t(l) << 16);
            if (l <= kRoot) {
                for (std::uint32_t k = r; k < (1u << kRoot); k += 1u << l) root_[k] = entry;
                continue;
            }
            if constexpr (kSubBits > 0) {
                std::uint32_t& head = root_[r & ((1u << kRoot) - 1)];
                if (!(head & kSub)) {
                    head = kSub | static_cast<std::uint32_t>(tables);
                    std::fill_n(sub_.begin() + (tables << kSubBits), 1 << kSubBits, 0u);
                    ++tables;
                }
                const std::uint32_t base = (head & 0xFFFF) << kSubBits;
                for (std::uint32_t k = r >> kRoot; k < (1u << kSubBits); k += 1u << (l - kRoot))
                    sub_[base + k] = entry;
            }
        }
    }

    // The entry for the buffered bits (at least 15 of them valid or zero padding).
    std::uint32_t Lookup(std::uint64_t bits) const {
        std::uint32_t e = root_[bits & ((1u << kRoot) - 1)];
        if constexpr (kSubBits > 0) {
            if (e & kSub)
                e = sub_[((e & 0xFFFF) << kSubBits) + ((bits >> kRoot) & ((1u << kSubBits) - 1))];
        }
        return e;
    }

  private:
    std::array<std::uint32_t, 1u << kRoot> root_{};
    // At most one second-level table per symbol longer than kRoot.
    std::array<std::uint32_t, (kSubBits > 0 ? kSymbols << kSubBits : 1)> sub_{};
};

constexpr std::size_t kStreamCapacity = MemCmpr::CompressBound(MemCmpr::kMaxInput) + 8;

}  // namespace

struct MemCmpr::Work {
    // Compressor. Positions are 16-bit and 0 means "none": position 0 is never entered.
    std::array<std::uint16_t, 65536> head{};       // newest position per hash (kept all 0)
    std::array<std::uint16_t, kMaxInput> link{};   // next older position with the same hash
    std::array<std::uint32_t, kMaxInput> items{};  // byte, or (length << 16) | distance
    std::array<std::uint32_t, kLitCodes> litFreq{};
    std::array<std::uint32_t, kDistCodes> distFreq{};
    std::array<std::uint8_t, kStreamCapacity> stream{};

    // Expander.
    std::array<std::uint8_t, kMaxExpanded + kWindowSlack> window{};
    DecodeTable<10, kLitCodes> lit;
    DecodeTable<8, kDistCodes> dist;
    DecodeTable<7, kClCodes> cl;
};

MemCmpr::MemCmpr() : w_(std::make_unique<Work>()) {}
MemCmpr::~MemCmpr() = default;

std::size_t MemCmpr::Encode(const std::uint8_t* d, std::size_t size, int level) {
    Work& w = *w_;
    const int n = static_cast<int>(size);
    const int chainLimit = level == 0 ? 6 : level == 2 ? 400 : 40;
    std::uint16_t* const head = w.head.data();
    std::uint16_t* const link = w.link.data();

    // Hash chains over positions 1..n-3, all built before matching; then the used head
    // entries are cleared again, so the table is all zero for the next call.
    for (int p = 1; p <= n - 3; ++p) {
        const std::uint32_t h = Hash3(d + p);
        link[p] = head[h];
        head[h] = static_cast<std::uint16_t>(p);
    }
    for (int p = 1; p <= n - 3; ++p) head[Hash3(d + p)] = 0;

    std::uint32_t* const lf = w.litFreq.data();
    std::uint32_t* const df = w.distFreq.data();
    w.litFreq.fill(0);
    w.distFreq.fill(0);
    std::uint32_t* const items = w.items.data();
    int nItems = 0;

    int j = 0;
    while (j < n) {
        if (j >= 1 && j <= n - 3) {
            int budget = chainLimit;
            int L = 0, s = 0;
            // First walk: the first candidate on j's chain giving 3 or more bytes.
            const int maxLen = std::min(kMaxMatch, n - j);
            const std::uint8_t probe = d[j + 2];
            for (int c = link[j]; c != 0 && budget > 0 && j - c < kTooFar; c = link[c]) {
                --budget;
                if (d[c + 2] != probe) continue;
                const int len = MatchLen(d + c, d + j, maxLen);
                if (len >= kMinMatch) {
                    L = len;
                    s = c;
                    break;
                }
            }
            if (L) {
                // Second walk, on the chain of j + 1 with what is left of the budget: better
                // matches for j + 1, and for j through the byte before each candidate.
                int L1 = L - 1, s1 = s;
                const int j1 = j + 1;
                if (j1 <= n - 3) {
                    const int max1 = std::min(kMaxMatch, n - j1);
                    for (int c = link[j1]; c != 0 && budget > 0 && j1 - c < kTooFar; c = link[c]) {
                        --budget;
                        if (j1 + L1 < n && d[c + L1] == d[j1 + L1]) {
                            const int len = MatchLen(d + c, d + j1, max1);
                            if (len > L1) {
                                L1 = len;
                                s1 = c;
                                if (d[c - 1] == d[j]) {
                                    L = len + 1;
                                    s = c - 1;
                                }
                            }
                        } else if (L1 >= L && d[c - 1] == d[j] && j + L < n &&
                                   Load32(d + c + L - 4) == Load32(d + j + L - 3)) {
                            const int len =
                                MatchLen(d + c, d + j1, std::min(kMaxMatch - 1, n - j1)) + 1;
                            if (len > L) {
                                L = len;
                                s = c - 1;
                            }
                        }
                    }
                }
                // Lazy decision between a match at j and a literal followed by j + 1's match.
                L = std::min(L, kMaxMatch);
                const bool take = L > L1 || (L == L1 && !(s1 > s && j - s1 < (j - s) / 4));
                if (take) {
                    const int len = std::min(L, n - j);
                    const int dist = j - s;
                    if (len >= kMinMatch && !(len == kMinMatch && dist > kFarLength3)) {
                        items[nItems++] = (std::uint32_t(len) << 16) | std::uint32_t(dist);
                        ++lf[257 + kLenSym[len]];
                        ++df[DistSym(dist)];
                        j += len;
                        continue;
                    }
                }
            }
        }
        items[nItems++] = d[j];
        ++lf[d[j]];
        ++j;
    }
    ++lf[kEndOfBlock];

    // Code lengths.
    std::array<std::uint8_t, kLitCodes> litLen;
    std::array<std::uint8_t, kDistCodes> distLen;
    LimitedLengths(lf, kLitCodes, kMaxLitBits, litLen.data(), TwoQueueLengths);
    LimitedLengths(df, kDistCodes, kMaxDistBits, distLen.data(), JoinLengths);

    int hlit = kLitCodes;
    while (litLen[hlit - 1] == 0) --hlit;
    int usedDist = 0, lastDist = -1;
    for (int s = 0; s < kDistCodes; ++s) {
        if (df[s]) {
            ++usedDist;
            lastDist = s;
        }
    }
    int hdist = 1;
    if (usedDist == 1) {
        distLen[lastDist] = 1;
        hdist = lastDist + 1;
    } else if (usedDist > 1) {
        hdist = kDistCodes;
        while (distLen[hdist - 1] == 0) --hdist;
    }

    // Run-length code the concatenated lengths.
    std::array<std::uint8_t, kLitCodes + kDistCodes> all;
    std::copy_n(litLen.begin(), hlit, all.begin());
    std::copy_n(distLen.begin(), hdist, all.begin() + hlit);
    const int total = hlit + hdist;
    std::array<std::uint8_t, kLitCodes + kDistCodes> rleSym, rleExtra;
    std::array<std::uint32_t, kClCodes> clFreq{};
    int nRle = 0;
    auto emit = [&](int sym, int extra) {
        rleSym[nRle] = static_cast<std::uint8_t>(sym);
        rleExtra[nRle++] = static_cast<std::uint8_t>(extra);
        ++clFreq[sym];
    };
    for (int i = 0, previous = -1; i < total;) {
        const int v = all[i];
        if (v == 0 && total - i >= 3) {
            int r = 1;
            while (i + r < total && all[i + r] == 0 && r < 138) ++r;
            if (r > 10) {
                emit(18, r - 11);
            } else if (r >= 3) {
                emit(17, r - 3);
            } else {
                for (int k = 0; k < r; ++k) emit(0, 0);
            }
            i += r;
            previous = 0;
        } else if (v != 0 && v == previous && total - i >= 3) {
            int r = 1;
            while (i + r < total && all[i + r] == v && r < 6) ++r;
            if (r >= 3) {
                emit(16, r - 3);
            } else {
                for (int k = 0; k < r; ++k) emit(v, 0);
            }
            i += r;
        } else {
            emit(v, 0);
            previous = v;
            ++i;
        }
    }

    std::array<std::uint8_t, kClCodes> clLen;
    LimitedLengths(clFreq.data(), kClCodes, kMaxClBits, clLen.data(), JoinLengths);
    int usedCl = 0;
    for (int s = 0; s < kClCodes; ++s) usedCl += clFreq[s] != 0;
    if (usedCl == 1) {
        for (int s = 0; s < kClCodes; ++s)
            if (clFreq[s]) clLen[s] = 1;
    }
    int hclen = kClCodes;
    while (hclen > 4 && clLen[kClOrder[hclen - 1]] == 0) --hclen;

    // Codes, bit-reversed for the least-significant-first writer.
    std::array<std::uint16_t, kLitCodes> litCode;
    std::array<std::uint16_t, kDistCodes> distCode;
    std::array<std::uint16_t, kClCodes> clCode;
    AssignCodes(litLen.data(), kLitCodes, litCode.data());
    AssignCodes(distLen.data(), kDistCodes, distCode.data());
    AssignCodes(clLen.data(), kClCodes, clCode.data());
    if (hdist == 1) distCode[0] = 0;  // the lone symbol 0 is sent as a 0 bit
    for (int s = 0; s < kLitCodes; ++s)
        if (litLen[s]) litCode[s] = static_cast<std::uint16_t>(Reverse(litCode[s], litLen[s]));
    for (int s = 0; s < kDistCodes; ++s)
        if (distLen[s]) distCode[s] = static_cast<std::uint16_t>(Reverse(distCode[s], distLen[s]));
    for (int s = 0; s < kClCodes; ++s)
        if (clLen[s]) clCode[s] = static_cast<std::uint16_t>(Reverse(clCode[s], clLen[s]));

    BitWriter out(w.stream.data());
    out.Put(static_cast<std::uint32_t>(hlit - 257), 5);
    out.Put(static_cast<std::uint32_t>(hdist - 1), 5);
    out.Put(static_cast<std::uint32_t>(hclen - 4), 4);
    for (int k = 0; k < hclen; ++k) out.Put(clLen[kClOrder[k]], 3);
    static constexpr std::array<std::uint8_t, 3> kRleExtraBits = {2, 3, 7};
    for (int i = 0; i < nRle; ++i) {
        const int sym = rleSym[i];
        out.Put(clCode[sym], clLen[sym]);
        if (sym >= 16) out.Put(rleExtra[i], kRleExtraBits[sym - 16]);
    }
    for (int i = 0; i < nItems; ++i) {
        const std::uint32_t item = items[i];
        if (item < 256) {
            out.Put(litCode[item], litLen[item]);
            continue;
        }
        const int len = static_cast<int>(item >> 16);
        const int dist = static_cast<int>(item & 0xFFFF);
        const int ls = kLenSym[len], sym = 257 + ls;
        out.Put(litCode[sym] | (std::uint32_t(len - kLenBase[ls]) << litLen[sym]),
                litLen[sym] + kLenExtra[ls]);
        const int ds = DistSym(dist);
        out.Put(distCode[ds] | (std::uint32_t(dist - kDistBase[ds]) << distLen[ds]),
                distLen[ds] + kDistExtra[ds]);
    }
    out.Put(litCode[kEndOfBlock], litLen[kEndOfBlock]);
    return out.Finish();
}

std::optional<std::size_t> MemCmpr::Decode(const std::uint8_t* in, std::size_t size,
                                           std::size_t limit) {
    Work& w = *w_;
    BitReader br(in, in + size);
    br.Refill();
    const int hlit = static_cast<int>(br.Take(5)) + 257;
    const int hdist = static_cast<int>(br.Take(5)) + 1;
    const int hclen = static_cast<int>(br.Take(4)) + 4;
    if (hlit > kLitCodes || hdist > kDistCodes) return std::nullopt;

    std::array<std::uint8_t, kClCodes> clLen{};
    for (int k = 0; k < hclen; ++k) clLen[kClOrder[k]] = static_cast<std::uint8_t>(br.Take(3));
    w.cl.Build(clLen.data(), kClCodes);

    // The literal/length and distance lengths, one run-length coded sequence.
    std::array<std::uint8_t, kLitCodes + kDistCodes> all{};
    const int total = hlit + hdist;
    for (int i = 0; i < total;) {
        br.Refill();
        const std::uint32_t e = w.cl.Lookup(br.Buffer());
        const int l = static_cast<int>((e >> 16) & 31);
        if (l == 0) return std::nullopt;
        br.Drop(l);
        const int sym = static_cast<int>(e & 0xFFFF);
        if (sym < 16) {
            all[i++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        int repeat;
        std::uint8_t value = 0;
        if (sym == 16) {
            if (i == 0) return std::nullopt;
            value = all[i - 1];
            repeat = 3 + static_cast<int>(br.Take(2));
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(br.Take(3));
        } else {
            repeat = 11 + static_cast<int>(br.Take(7));
        }
        if (repeat > total - i) return std::nullopt;
        std::fill_n(all.begin() + i, repeat, value);
        i += repeat;
    }
    if (br.Overrun() || all[kEndOfBlock] == 0) return std::nullopt;
    w.lit.Build(all.data(), hlit);
    const std::uint8_t* distLen = all.data() + hlit;
    // With a single distance length the only symbol is 0; its bits are taken as they come.
    const int loneDistBits = hdist == 1 ? distLen[0] : -1;
    if (hdist > 1) w.dist.Build(distLen, hdist);

    std::uint8_t* const out = w.window.data();
    std::size_t o = 0;
    for (;;) {
        br.Refill();
        const std::uint32_t e = w.lit.Lookup(br.Buffer());
        const int l = static_cast<int>((e >> 16) & 31);
        if (l == 0) return std::nullopt;
        br.Drop(l);
        const int sym = static_cast<int>(e & 0xFFFF);
        if (sym < 256) {
            if (o >= limit) return std::nullopt;
            out[o++] = static_cast<std::uint8_t>(sym);
        } else if (sym == kEndOfBlock) {
            break;
        } else {
            const int ls = sym - 257;
            if (ls >= 29) return std::nullopt;
            const std::size_t len = kLenBase[ls] + br.Peek(kLenExtra[ls]);
            br.Drop(kLenExtra[ls]);
            int ds;
            if (loneDistBits > 0) {
                br.Drop(loneDistBits);
                ds = 0;
            } else if (loneDistBits == 0) {
                return std::nullopt;  // a match but no distance code
            } else {
                const std::uint32_t de = w.dist.Lookup(br.Buffer());
                const int dl = static_cast<int>((de >> 16) & 31);
                if (dl == 0) return std::nullopt;
                br.Drop(dl);
                ds = static_cast<int>(de & 0xFFFF);
            }
            const std::size_t dist = kDistBase[ds] + br.Peek(kDistExtra[ds]);
            br.Drop(kDistExtra[ds]);
            if (dist > o || len > limit - o) return std::nullopt;
            std::uint8_t* dst = out + o;
            const std::uint8_t* src = dst - dist;
            if (dist >= 8) {
                // Whole words; may write up to 7 bytes past the copy, into the slack.
                for (std::size_t k = 0; k < len; k += 8) std::memcpy(dst + k, src + k, 8);
            } else if (dist == 1) {
                std::memset(dst, *src, len);
            } else {
                for (std::size_t k = 0; k < len; ++k) dst[k] = src[k];
            }
            o += len;
        }
        if (br.Overrun()) return std::nullopt;
    }
    if (br.Overrun()) return std::nullopt;
    return o;
}

std::optional<std::size_t> MemCmpr::Compress(std::span<const std::uint8_t> in,
                                             std::span<std::uint8_t> out, int level) {
    const std::size_t n = in.size();
    if (n > kMaxInput) return std::nullopt;
    if (n < kMinCoded) {
        if (out.size() < n + 2) return std::nullopt;
        if (n) std::memmove(out.data() + 1, in.data(), n);  // in and out may overlap
        out[0] = kStoredMark;
        out[n + 1] = kEndMark;
        return n + 2;
    }
    const std::size_t m = Encode(in.data(), n, level);
    if (out.size() < m + 2) return std::nullopt;
    out[0] = kCodedMark;
    std::memcpy(out.data() + 1, w_->stream.data(), m);
    out[m + 1] = kEndMark;
    return m + 2;
}

bool MemCmpr::Compress(std::string_view in, std::string& out, int level) {
    // `in` may view `out`: it is read completely before `out` changes.
    const std::size_t n = in.size();
    if (n > kMaxInput) {
        out.clear();
        return false;
    }
    if (n < kMinCoded) {
        char stored[kMinCoded + 1];
        stored[0] = static_cast<char>(kStoredMark);
        std::copy(in.begin(), in.end(), stored + 1);
        stored[n + 1] = static_cast<char>(kEndMark);
        out.assign(stored, n + 2);
        return true;
    }
    const std::size_t m = Encode(reinterpret_cast<const std::uint8_t*>(in.data()), n, level);
    out.clear();
    out.reserve(m + 2);
    out.push_back(static_cast<char>(kCodedMark));
    out.append(reinterpret_cast<const char*>(w_->stream.data()), m);
    out.push_back(static_cast<char>(kEndMark));
    return true;
}

std::optional<std::size_t> MemCmpr::Expand(std::span<const std::uint8_t> container,
                                           std::span<std::uint8_t> out) {
    const std::size_t n = container.size();
    if (n < 2 || (container[0] & 0x7F) != kStoredMark || container[n - 1] != kEndMark)
        return std::nullopt;
    const std::size_t limit = std::min(out.size(), kMaxExpanded);
    if (container[0] == kStoredMark) {
        if (n - 2 > limit) return std::nullopt;
        if (n > 2) std::memmove(out.data(), container.data() + 1, n - 2);
        return n - 2;
    }
    const auto m = Decode(container.data() + 1, n - 2, limit);
    if (!m) return std::nullopt;
    if (*m) std::memcpy(out.data(), w_->window.data(), *m);
    return m;
}

bool MemCmpr::Expand(std::string_view container, std::string& out, std::size_t outLimit) {
    // `container` may view `out`: it is read completely before `out` changes.
    const std::size_t n = container.size();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(container.data());
    const std::size_t limit = std::min(outLimit, kMaxExpanded);
    if (n < 2 || (bytes[0] & 0x7F) != kStoredMark || bytes[n - 1] != kEndMark) {
        out.clear();
        return false;
    }
    if (bytes[0] == kStoredMark) {
        if (n - 2 > limit) {
            out.clear();
            return false;
        }
        out.assign(container.substr(1, n - 2));
        return true;
    }
    const auto m = Decode(bytes + 1, n - 2, limit);
    if (!m) {
        out.clear();
        return false;
    }
    out.assign(reinterpret_cast<const char*>(w_->window.data()), *m);
    return true;
}

}  // namespace kv
