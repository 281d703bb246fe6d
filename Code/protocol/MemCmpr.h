// MemCmpr: the block compressor of the peer protocol.
//
// A block of at most 65536 bytes is coded as one Huffman block in the bit layout of a dynamic
// Deflate block (RFC 1951, 3.2.7) without its 3-bit block header, inside a two-byte container:
//   0x4D, the bytes as they are, 0x47     (stored: inputs shorter than 20 bytes)
//   0xCD, the compressed bit stream, 0x47 (compressed: every other input)
// Peers must produce and accept exactly this format, so the match finder and the code-length
// builders follow fixed rules (see MemCmpr.cpp); every output byte is a function of the input
// and the level alone.
//
// Two places differ from plain Deflate: a distance alphabet with a single used symbol d > 0 is
// sent with the one-bit code 1, and when only distance symbol 0 is present (HDIST = 1) the
// reader takes its code bits whatever their value.
//
// One MemCmpr holds all work areas (about 1 MiB), allocated once by the constructor; calls
// allocate nothing else apart from growing the caller's output string. Not re-entrant: one
// call at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv {

class MemCmpr {
  public:
    static constexpr std::size_t kMaxInput = 65536;     // largest block Compress accepts
    static constexpr std::size_t kMaxExpanded = 65536;  // largest block Expand produces
    static constexpr std::size_t kMinCoded = 20;        // shorter inputs are stored
    static constexpr std::uint8_t kStoredMark = 0x4D;
    static constexpr std::uint8_t kCodedMark = 0xCD;
    static constexpr std::uint8_t kEndMark = 0x47;

    // Levels: 0 fast, 1 normal (what the envelope uses), 2 thorough; any other value means 1.
    static constexpr int kDefaultLevel = 1;

    // The largest container Compress can produce for n input bytes (n <= kMaxInput).
    static constexpr std::size_t CompressBound(std::size_t n) {
        // Every input byte costs at most 15 bits (a literal code; matches cost less per
        // byte), plus the end-of-block code and at most 4495 bits of header.
        return n < kMinCoded ? n + 2 : (15 * n + 15 + 4495 + 7) / 8 + 2;
    }

    MemCmpr();
    ~MemCmpr();
    MemCmpr(const MemCmpr&) = delete;
    MemCmpr& operator=(const MemCmpr&) = delete;

    // Compresses `in` into a container written to the front of `out`. Returns the container
    // length, or nothing when the input is longer than kMaxInput or the container does not
    // fit into `out` (CompressBound(in.size()) always fits). `in` and `out` may share one
    // buffer, so a block can be compressed in place.
    [[nodiscard]] std::optional<std::size_t> Compress(std::span<const std::uint8_t> in,
                                                      std::span<std::uint8_t> out, int level);
    // Replaces `out` by the container of `in`. False when `in` is longer than kMaxInput.
    [[nodiscard]] bool Compress(std::string_view in, std::string& out, int level = kDefaultLevel);

    // Expands a container into the front of `out` (at most kMaxExpanded bytes are ever
    // produced). Returns the expanded length, or nothing when the container is malformed, the
    // stream ends before its end-of-block code, or the result would not fit into `out`.
    // Never reads outside `container` or writes outside `out`; the two may share one buffer.
    [[nodiscard]] std::optional<std::size_t> Expand(std::span<const std::uint8_t> container,
                                                    std::span<std::uint8_t> out);
    // Replaces `out` by the expansion of `container`; fails (leaving `out` empty) as above
    // when the result would exceed `outLimit` bytes.
    [[nodiscard]] bool Expand(std::string_view container, std::string& out,
                              std::size_t outLimit = kMaxExpanded);

  private:
    struct Work;

    // Codes in[0..n) (n >= kMinCoded) into the work stream buffer; returns the stream length.
    std::size_t Encode(const std::uint8_t* in, std::size_t n, int level);
    // Expands into the work window; returns the length or nothing on failure.
    std::optional<std::size_t> Decode(const std::uint8_t* in, std::size_t n, std::size_t limit);

    std::unique_ptr<Work> w_;
};

}  // namespace kv
