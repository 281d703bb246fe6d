#include <algorithm>
#include <array>
#include <cstring>

#include "protocol/MemCmpr.h"
#include "protocol/MemCmprCodes.h"
#include "protocol/MemCmprWork.h"

namespace kv {
namespace {

using namespace memcmpr;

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

}  // namespace

// Decodes one stream into the window. Besides undecodable codes it refuses: HLIT above 286
// or HDIST above 30, a length sequence that runs past its count or repeats before its first
// length, an end-of-block symbol without a code, a match without a distance code, a copy
// reaching before the output's start, output beyond `limit` (also when it would only follow
// later: a stream is never cut short and reported whole), and any code read from past the
// end of the input.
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
