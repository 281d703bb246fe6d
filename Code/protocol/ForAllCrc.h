// CRC-32 of the shared utilities: the standard reflected table (polynomial
// 0xEDB88320) and the update step  v = table[(v ^ b) & 255] ^ (v >> 8)  for each byte b.
// The caller chooses the start value and the final step (the file transfer starts at
// 0xFFFFFFFF and sends the register without a final complement).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kv {

inline constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320u;
inline constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;

// The 256-entry table, built once (at compile time).
const std::array<std::uint32_t, 256>& Crc32Table();

// Runs the update step over n bytes from p, starting from register v; returns the register.
// Fast (carry-less multiplication where the processor has it, zlib's crc32 for the rest);
// the result equals Crc32UpdateBytewise for every input.
// p may be null when n is 0.
[[nodiscard]] std::uint32_t Crc32Update(std::uint32_t v, const void* p, std::size_t n);

// The same, one byte at a time through the table: the reference rule.
[[nodiscard]] std::uint32_t Crc32UpdateBytewise(std::uint32_t v, const void* p, std::size_t n);

}  // namespace kv
