#include "protocol/MemCmpr.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "protocol/MemCmprCodes.h"
#include "protocol/MemCmprWork.h"

namespace kv {
namespace {

using namespace memcmpr;

constexpr int kMaxLitBits = 15;  // limits the encoder keeps to
constexpr int kMaxDistBits = 14;
constexpr int kMaxClBits = 7;
constexpr int kMinMatch = 3;
constexpr int kTooFar = 32766;     // candidates this far back or farther are not examined
constexpr int kFarLength3 = 8192;  // a length-3 match reaching farther back is not used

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

inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // only compared for equality, byte order does not matter
}

inline void Store32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// The chain hash of the three bytes b0 b1 b2 at p: ((b1 ^ b2) << 8) | (b0 ^ b2).
inline std::uint32_t Hash3(const std::uint8_t* p) {
    return (std::uint32_t(p[1] ^ p[2]) << 8) | std::uint32_t(p[0] ^ p[2]);
}

// The same from the little-endian word of the four bytes at p (p[3] is ignored).
inline std::uint32_t Hash3Word(std::uint32_t v) {
    return (v ^ (((v >> 16) & 0xFF) * 0x0101u)) & 0xFFFF;
}

inline std::uint32_t LoadLE32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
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

}  // namespace

MemCmpr::MemCmpr() : w_(std::make_unique<Work>()) {}
MemCmpr::~MemCmpr() = default;

// The match finder. Its rules decide the output bytes, so they are kept exactly:
// - one search budget per position (6, 40 or 400 by level); every candidate visited on a chain
//   costs one unit, in both walks together;
// - comparisons stop at the end of the input, so matches never reach past it;
// - the whole input is one block: up to 65536 items fit, and the stream has a single
//   end-of-block code (a reader stops at the first one).
std::size_t MemCmpr::Encode(const std::uint8_t* d, std::size_t size, int level) {
    Work& w = *w_;
    const int n = static_cast<int>(size);
    const int chainLimit = level == 0 ? 6 : level == 2 ? 400 : 40;
    std::uint16_t* const head = w.head.data();
    std::uint16_t* const link = w.link.data();

    // Hash chains over positions 1..n-3, all built before matching; then the used head
    // entries are cleared again, so the table is all zero for the next call.
    std::uint16_t* const hashes = w.hashes.data();
    for (int p = 1; p <= n - 3; ++p) {
        const std::uint32_t h = p < n - 3 ? Hash3Word(LoadLE32(d + p)) : Hash3(d + p);
        hashes[p] = static_cast<std::uint16_t>(h);
        link[p] = head[h];
        head[h] = static_cast<std::uint16_t>(p);
    }
    for (int p = 1; p <= n - 3; ++p) head[hashes[p]] = 0;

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
                        // A longer match for j + 1 must agree one byte past its length.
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
                            // j may still gain from source c - 1: the four bytes ending at
                            // offset L of j and of c - 1 agree.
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

}  // namespace kv
