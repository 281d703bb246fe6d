// CRC-32: see ForAllCrc.h.
#include "protocol/ForAllCrc.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kv {

namespace {

#if defined(__x86_64__)
// Carry-less multiplication folds 64 bytes per round into four 128-bit lanes, then folds the
// lanes into one and reduces it to the 32-bit register (Barrett reduction). The constants are
// powers of x modulo the bit-reflected polynomial. len must be a multiple of 16 and at least
// 64; v is the register as Crc32Update keeps it.
#define KV_CLMUL __attribute__((target("pclmul,sse4.1")))

KV_CLMUL inline __m128i Load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// acc * (x^(k+64), x^k) folded onto the next 16 bytes.
KV_CLMUL inline __m128i Fold(__m128i acc, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

KV_CLMUL std::uint32_t FoldUpdate(std::uint32_t v, const unsigned char* buf, std::size_t len) {
    alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
    __m128i x1 = Load(buf + 0x00), x2 = Load(buf + 0x10);
    __m128i x3 = Load(buf + 0x20), x4 = Load(buf + 0x30);
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(v)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;

    while (len >= 64) {
        x1 = Fold(x1, x0, Load(buf + 0x00));
        x2 = Fold(x2, x0, Load(buf + 0x10));
        x3 = Fold(x3, x0, Load(buf + 0x20));
        x4 = Fold(x4, x0, Load(buf + 0x30));
        buf += 64;
        len -= 64;
    }

    // Four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = Fold(x1, x0, x2);
    x1 = Fold(x1, x0, x3);
    x1 = Fold(x1, x0, x4);
    while (len >= 16) {
        x1 = Fold(x1, x0, Load(buf));
        buf += 16;
        len -= 16;
    }

    // 128 bits to 64, then the Barrett reduction to 32.
    __m128i x2r = _mm_clmulepi64_si128(x1, x0, 0x10);
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2r = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2r = _mm_and_si128(x1, mask);
    x2r = _mm_clmulepi64_si128(x2r, x0, 0x10);
    x2r = _mm_and_si128(x2r, mask);
    x2r = _mm_clmulepi64_si128(x2r, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef KV_CLMUL

bool HasCarryLessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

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
#if defined(__x86_64__)
    if (n >= 64 && HasCarryLessMultiply()) {
        const std::size_t folded = n & ~static_cast<std::size_t>(15);
        v = FoldUpdate(v, static_cast<const unsigned char*>(p), folded);
        p = static_cast<const unsigned char*>(p) + folded;
        n -= folded;
        if (n == 0) return v;
    }
#endif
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
