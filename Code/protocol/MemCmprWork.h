// Work areas of one MemCmpr and the expander's decode tables. Internal to MemCmpr.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "protocol/MemCmpr.h"
#include "protocol/MemCmprCodes.h"

namespace kv {
namespace memcmpr {

constexpr std::size_t kWindowSlack = 512;  // the expander's copy may run this far past the end
constexpr std::size_t kStreamCapacity = MemCmpr::CompressBound(MemCmpr::kMaxInput) + 8;

// Lookup table for one alphabet with codes of at most kMaxBits: a first level indexed by the
// next kRoot bits and, for longer codes, second-level tables indexed by the following bits. Entry:
// symbol in bits 0-15, code length in bits 16-20 (0 = no code), kSub set = the symbol field numbers
// a second-level table.
template <int kRoot, int kMaxBits, int kSymbols>
class DecodeTable {
  public:
    static constexpr std::uint32_t kSub = 1u << 24;
    static constexpr int kSubBits = kMaxBits - kRoot;

    // Builds from code lengths (0..kMaxBits) with the shared code assignment. Codes that collide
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

    // The entry for the buffered bits (at least kMaxBits of them, real or zero padding).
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

}  // namespace memcmpr

struct MemCmpr::Work {
    // Compressor. Positions are 16-bit and 0 means "none": position 0 is never entered.
    std::array<std::uint16_t, 65536> head{};        // newest position per hash (kept all 0)
    std::array<std::uint16_t, kMaxInput> link{};    // next older position with the same hash
    std::array<std::uint16_t, kMaxInput> hashes{};  // hash of each position, to clear head
    std::array<std::uint32_t, kMaxInput> items{};   // byte, or (length << 16) | distance
    std::array<std::uint32_t, memcmpr::kLitCodes> litFreq{};
    std::array<std::uint32_t, memcmpr::kDistCodes> distFreq{};
    std::array<std::uint8_t, memcmpr::kStreamCapacity> stream{};

    // Expander.
    std::array<std::uint8_t, kMaxExpanded + memcmpr::kWindowSlack> window{};
    memcmpr::DecodeTable<10, 15, memcmpr::kLitCodes> lit;
    memcmpr::DecodeTable<8, 15, memcmpr::kDistCodes> dist;
    memcmpr::DecodeTable<7, 7, memcmpr::kClCodes> cl;
};

}  // namespace kv
