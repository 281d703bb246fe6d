#include "protocol/Incompressible.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kv {

namespace {

constexpr std::size_t kMinLength = 256;
constexpr std::size_t kMaxLength = 4096;
// What the best order-0 code could save, in bytes, at most. A compressed block carries at
// least about 50 bytes more than that bound (its code tables and container), so its output
// is not shorter than the data. Random bytes come to about 23 bytes here, whatever their
// length.
constexpr double kMaxOrder0Saving = 30.0;
// Repeated 4-byte runs found before the data counts as compressible: a repeated stretch of
// about 16 bytes or more could pay for part of the tables.
constexpr int kMaxRepeats = 12;

// c * log2(c) for every count a piece can hold.
const std::array<double, kMaxLength + 1>& CountBits() {
    static const std::array<double, kMaxLength + 1> table = [] {
        std::array<double, kMaxLength + 1> t{};
        for (std::size_t c = 1; c <= kMaxLength; ++c)
            t[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
        return t;
    }();
    return table;
}

std::uint32_t Load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

bool LooksIncompressible(std::string_view data) {
    const std::size_t n = data.size();
    if (n < kMinLength || n > kMaxLength) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());

    // Byte counts, in four tables to keep the increments independent.
    std::array<std::array<std::uint16_t, 256>, 4> counts{};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][p[i]];
        ++counts[1][p[i + 1]];
        ++counts[2][p[i + 2]];
        ++counts[3][p[i + 3]];
    }
    for (; i < n; ++i) ++counts[0][p[i]];
    // The order-0 entropy H = n log2 n - sum c log2 c bits; 8 n - H bits could be saved.
    const auto& bits = CountBits();
    double sum = 0;
    for (int b = 0; b < 256; ++b)
        sum += bits[counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b]];
    const double entropy = bits[n] - sum;
    if ((8.0 * static_cast<double>(n) - entropy) / 8.0 > kMaxOrder0Saving) return false;

    // Repeated 4-byte runs: a small table of the last position of each hashed run. A slot
    // that was never written holds position 0, whose run is compared like any other; no branch
    // depends on the data, so random bytes cost no mispredictions.
    std::array<std::uint16_t, 4096> last{};
    int repeats = 0;
    for (std::size_t at = 1; at + 4 <= n; ++at) {
        const std::uint32_t v = Load32(p + at);
        const std::uint32_t h = (v * 2654435761u) >> 20;
        repeats += Load32(p + last[h]) == v ? 1 : 0;
        last[h] = static_cast<std::uint16_t>(at);
    }
    if (repeats > kMaxRepeats) return false;
    return true;
}

}  // namespace kv
