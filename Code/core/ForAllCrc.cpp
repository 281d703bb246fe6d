// CRC-32: see ForAllCrc.h.
#include "core/ForAllCrc.h"

#include <zlib.h>

namespace kv {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrc32Polynomial : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

const std::array<std::uint32_t, 256>& Crc32Table() {
    return kTable;
}

std::uint32_t Crc32Update(std::uint32_t v, const void* p, std::size_t n) {
    if (n == 0) return v;
    // zlib's crc32(c, ...) is the same register update framed by complements:
    // crc32(c, buf) == ~update(~c, buf), hence update(v, buf) == ~crc32(~v, buf).
    const uLong c = crc32_z(static_cast<uLong>(~v & 0xFFFFFFFFu), static_cast<const Bytef*>(p),
                            static_cast<z_size_t>(n));
    return ~static_cast<std::uint32_t>(c);
}

std::uint32_t Crc32UpdateBytewise(std::uint32_t v, const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) v = kTable[(v ^ b[i]) & 0xFFu] ^ (v >> 8);
    return v;
}

}  // namespace kv
