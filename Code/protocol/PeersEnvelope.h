// The packet envelope of the peer protocol and the field encodings of command data.
//
// Packet on the wire (integers little-endian):
//   "TAVO2718" | code (int32) | flags (int32) | length (int32) | payload (length bytes)
// flags: bits 0-2 padding count, 0x08 encrypted, 0x10 compressed.
// Payload, inside out: body (command data, or a 2-byte count N and N bytes of compressor
// output), the marker "ZUNO", padding from "2886389" up to a multiple of 8 (only when
// encrypting), then Blowfish in codebook use over the whole of it.
//
// Pack and Unpack are pure functions of their inputs, so they are tested with tables of byte
// strings; the session (Peers.h) keeps the receive buffer and applies the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

namespace blowfish {
struct Context;
}
class MemCmpr;

inline constexpr std::string_view kPacketMarker = "TAVO2718";
inline constexpr std::string_view kPayloadMarker = "ZUNO";
inline constexpr std::string_view kPaddingText = "2886389";
inline constexpr std::size_t kHeaderSize = 20;        // marker + code + flags + length
inline constexpr std::size_t kMaxPieceSize = 4096;    // command data per packet
inline constexpr std::size_t kCompressAbove = 1024;   // compress only longer data
inline constexpr std::size_t kMaxSentPayload = 4104;  // what a sender of this protocol makes
// The largest header length a receiver waits for. Twice what any sender produces; a header
// announcing more (or a negative length) cannot come from a sound peer: the packet is
// undecodable and only its marker is skipped, so the search resumes at the next marker.
inline constexpr std::int32_t kMaxAcceptedPayload = 8192;
// The expander never yields more than this.
inline constexpr std::size_t kMaxExpandedSize = 65536;

inline constexpr std::uint32_t kFlagPadMask = 0x07;
inline constexpr std::uint32_t kFlagEncrypted = 0x08;
inline constexpr std::uint32_t kFlagCompressed = 0x10;

// What Pack and Unpack need from the installation: the two settings and the shared objects.
struct EnvelopeContext {
    bool useCompression = true;  // the UseCompression setting
    bool keySet = false;         // MyKey is not empty: packets are encrypted
    // The session cipher built from MyKey; absent when the key is empty or could not key the
    // cipher. With keySet and no cipher nothing can be packed, and encrypted packets are
    // undecodable.
    blowfish::Context* cipher = nullptr;
    MemCmpr* compressor = nullptr;  // required when useCompression is on
};

enum class PackStatus {
    Ok,
    BadCompression,  // the compressor failed: "Bad compression!"
    NoCipher,        // a key is set but there is no usable session cipher
    TooLong,         // more than kMaxPieceSize bytes of command data
};

struct PackResult {
    PackStatus status = PackStatus::Ok;
    std::string packet;  // empty unless status is Ok
};

// Builds the packet for one piece of command data (at most kMaxPieceSize bytes).
[[nodiscard]] PackResult Pack(std::string_view data, std::uint16_t code,
                              const EnvelopeContext& ctx);
// The same, appended to out (left as it was unless the status is Ok).
[[nodiscard]] PackStatus PackInto(std::string& out, std::string_view data, std::uint16_t code,
                                  const EnvelopeContext& ctx);
// The same for command data the caller has already placed in out: from `at` on, out holds
// kHeaderSize bytes of room for the header and then the data (everything up to out's end, at
// most kMaxPieceSize bytes). The packet is made around the data where it lies, without copying
// it; unless the status is Ok, out is cut back to `at`.
[[nodiscard]] PackStatus PackPlaced(std::string& out, std::size_t at, std::uint16_t code,
                                    const EnvelopeContext& ctx);

enum class UnpackStatus {
    NoPacket,     // no complete packet yet; only leading garbage was consumed
    Undecodable,  // a packet (or a bad header) was consumed but could not be unwrapped
    Command,      // a command: code and data are set
};

struct UnpackResult {
    UnpackStatus status = UnpackStatus::NoPacket;
    std::uint16_t code = 0;        // low 16 bits of the header's code (Command only)
    std::string data;              // the command data (Command only)
    std::size_t consumed = 0;      // bytes to remove from the front of the buffer
    bool expansionFailed = false;  // Undecodable because the expander failed: "Bad extraction!"
};

// Looks for the first packet in buffer. Leading bytes before a marker are consumed; when there
// is no marker at all, everything but a possible marker start at the end is consumed (the bytes
// can never become part of a packet, and keeping them would let a peer grow the buffer without
// bound).
[[nodiscard]] UnpackResult Unpack(std::string_view buffer, const EnvelopeContext& ctx);
// The same into an existing result, for a receive loop: r.data keeps its memory from packet to
// packet, and an encrypted payload is decrypted from buffer straight into it (buffer itself is
// never written).
void UnpackInto(std::string_view buffer, const EnvelopeContext& ctx, UnpackResult& r);

// Whether buffer is nothing but whole packets (each a marker, a header with an acceptable
// length and all of its payload), judged from the headers alone without unwrapping anything.
// True for an empty buffer.
[[nodiscard]] bool IsWholePackets(std::string_view buffer);

// ---- Field encodings of command data ----

// text: 4-byte signed length n, then n bytes. integer: 4 bytes signed. flag: "1" or "0".
void AppendText(std::string& out, std::string_view text);
void AppendInt(std::string& out, std::int32_t value);
void AppendFlag(std::string& out, bool value);
// A command datum that is just one text.
[[nodiscard]] std::string TextData(std::string_view text);
// The data of the commands that carry nothing: an empty text (four zero bytes).
[[nodiscard]] std::string EmptyText();

// Consumes fields from the front of command data with the short-data rules: a text from fewer
// than 4 bytes, or whose declared length is negative or exceeds the bytes left, is empty and
// consumes nothing; an integer from fewer than 4 bytes is 0 and consumes nothing; a flag from
// nothing is false.
class FieldReader {
  public:
    explicit FieldReader(std::string_view data) : data_(data) {}

    std::string Text();
    std::int32_t Int();
    bool Flag();

    [[nodiscard]] std::string_view Rest() const { return data_; }
    [[nodiscard]] bool AtEnd() const { return data_.empty(); }

  private:
    std::string_view data_;
};

}  // namespace kv
