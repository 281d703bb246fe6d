// Packing and unpacking of packets, and the field encodings of command data.
#include "protocol/PeersEnvelope.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "protocol/Incompressible.h"
#include "protocol/KVBlowfish.h"
#include "protocol/MemCmpr.h"

namespace kv {

namespace {

void PutLe32(std::string& out, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF),
                           static_cast<char>((v >> 24) & 0xFF)};
    out.append(bytes, 4);
}

void PutLe32At(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t GetLe32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint16_t GetLe16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

}  // namespace

PackStatus PackInto(std::string& out, std::string_view data, std::uint16_t code,
                    const EnvelopeContext& ctx) {
    if (data.size() > kMaxPieceSize) return PackStatus::TooLong;
    // The size check comes before `out` is touched, so a TooLong status leaves `out` exactly as
    // the caller passed it.
    const std::size_t start = out.size();
    out.reserve(start + kHeaderSize + kMaxSentPayload + 8);
    // The header room is zero-filled here and overwritten by PackPlaced once the final payload
    // length is known.
    out.resize(start + kHeaderSize);
    out += data;
    return PackPlaced(out, start, code, ctx);
}

PackStatus PackPlaced(std::string& out, std::size_t at, std::uint16_t code,
                      const EnvelopeContext& ctx) {
    // Either `at` lies past the end, or there is no room for a header after it. `out` is cut back
    // to `at`, or left as it is if `at` lies past its end.
    if (at > out.size() || out.size() - at < kHeaderSize) {
        out.resize(std::min(at, out.size()));
        return PackStatus::TooLong;
    }
    const std::size_t payloadAt = at + kHeaderSize;
    const std::size_t size = out.size() - payloadAt;
    if (size > kMaxPieceSize) {
        out.resize(at);
        return PackStatus::TooLong;
    }

    // Collects the padding count in bits 0-2 together with the encrypted and compressed bits.
    std::uint32_t flags = 0;
    // Data that cannot shrink (random, already compressed) skips the compressor: it would be
    // sent as it is anyway.
    if (ctx.useCompression && size > kCompressAbove &&
        !LooksIncompressible(std::string_view(out).substr(payloadAt))) {
        std::string packed;
        if (!ctx.compressor ||
            !ctx.compressor->Compress(std::string_view(out).substr(payloadAt), packed, 1)) {
            out.resize(at);
            return PackStatus::BadCompression;
        }
        // The compressed form replaces the data only when the compressor output is shorter.
        // Otherwise the data stays as it is and the compressed bit stays clear. Because `size` is
        // at most 4096, `n` always fits in 16 bits.
        if (packed.size() < size) {
            // The count and the container take the data's place (they are shorter).
            const auto n = static_cast<std::uint16_t>(packed.size());
            out.resize(payloadAt);
            out.push_back(static_cast<char>(n & 0xFF));
            out.push_back(static_cast<char>(n >> 8));
            out += packed;
            flags |= kFlagCompressed;
        }
    }
    // The marker goes after the body and before any padding, so Unpack finds it at the very end
    // once the padding is removed.
    out += kPayloadMarker;

    if (ctx.keySet) {
        if (!ctx.cipher) {
            out.resize(at);
            return PackStatus::NoCipher;
        }
        flags |= kFlagEncrypted;
        // This pads the payload to a multiple of 8 for the cipher. For example, a 1501-byte body
        // plus the 4-byte marker is 1505 bytes; 1505 % 8 = 1, so k = 7. `k` is at most 7, which
        // fits both the padding text and the three flag bits.
        const std::size_t k = (8 - (out.size() - payloadAt) % 8) % 8;
        flags |= static_cast<std::uint32_t>(k);
        out += kPaddingText.substr(0, k);
        try {
            char* payload = out.data() + payloadAt;
            // The whole payload is encrypted in place, including the 2-byte count, the marker and
            // the padding.
            blowfish::Encrypt(ctx.cipher, payload, payload, out.size() - payloadAt);
        } catch (const std::exception&) {
            out.resize(at);
            return PackStatus::NoCipher;
        }
    }

    // The header is filled last because compression and padding change the payload length. The
    // marker sits at bytes 0-7, then code, flags and length at 8, 12 and 16.
    const auto length = static_cast<std::uint32_t>(out.size() - payloadAt);
    char* header = out.data() + at;
    std::memcpy(header, kPacketMarker.data(), kPacketMarker.size());
    PutLe32At(header + 8, code);
    PutLe32At(header + 12, flags);
    PutLe32At(header + 16, length);
    return PackStatus::Ok;
}

PackResult Pack(std::string_view data, std::uint16_t code, const EnvelopeContext& ctx) {
    PackResult result;
    result.status = PackInto(result.packet, data, code, ctx);
    return result;
}

UnpackResult Unpack(std::string_view buffer, const EnvelopeContext& ctx) {
    UnpackResult r;
    UnpackInto(buffer, ctx, r);
    return r;
}

void UnpackInto(std::string_view buffer, const EnvelopeContext& ctx, UnpackResult& r) {
    r.status = UnpackStatus::NoPacket;
    r.code = 0;
    r.consumed = 0;
    r.expansionFailed = false;
    // Every return but the one of a command leaves no data.
    struct NoDataUnlessCommand {
        UnpackResult& r;
        ~NoDataUnlessCommand() {
            if (r.status != UnpackStatus::Command) r.data.clear();
        }
    } cleanup{r};
    // With fewer bytes than a header, nothing is consumed and the caller waits for more.
    if (buffer.size() < kHeaderSize) return;

    const std::size_t pos = buffer.find(kPacketMarker);
    if (pos == std::string_view::npos) {
        // Keep only what could be the start of a marker still arriving.
        const std::size_t keep = kPacketMarker.size() - 1;
        r.consumed = buffer.size() > keep ? buffer.size() - keep : 0;
        return;
    }
    // This is set before the header checks, so a later NoPacket return still drops the garbage
    // before the marker.
    r.consumed = pos;  // garbage before the marker goes in any case
    const std::string_view rest = buffer.substr(pos);
    if (rest.size() < kHeaderSize) return;

    const std::uint32_t code = GetLe32(rest.data() + 8);
    const std::uint32_t flags = GetLe32(rest.data() + 12);
    // Read as signed, so a length with its top bit set counts as negative and is rejected.
    const auto length = static_cast<std::int32_t>(GetLe32(rest.data() + 16));
    if (length < 0 || length > kMaxAcceptedPayload) {
        // No sound sender makes this header: skip its marker and resume the search after it.
        r.status = UnpackStatus::Undecodable;
        r.consumed = pos + kPacketMarker.size();
        return;
    }
    const auto len = static_cast<std::size_t>(length);
    // With the payload incomplete, the status stays NoPacket and only the bytes before the marker
    // are consumed.
    if (rest.size() < kHeaderSize + len) return;

    const std::string_view wire = rest.substr(kHeaderSize, len);
    // From here on, the whole packet is consumed whether or not it decodes, and the status stays
    // Undecodable until the final step.
    r.consumed = pos + kHeaderSize + len;
    r.status = UnpackStatus::Undecodable;

    // While a key is set it is a lock: a packet without encryption is refused like one under
    // another key. Peers that share the key encrypt every packet, so nothing they send changes.
    if (ctx.keySet && !(flags & kFlagEncrypted)) return;
    std::string& payload = r.data;
    if (flags & kFlagEncrypted) {
        if (!ctx.keySet || !ctx.cipher) return;
        // Ciphertext whose length is not a multiple of 8 cannot have come from PackPlaced.
        if (len % 8 != 0) return;
        payload.resize(len);
        try {
            blowfish::Decrypt(ctx.cipher, wire.data(), payload.data(), len);
        } catch (const std::exception&) {
            return;
        }
        const std::size_t pad = flags & kFlagPadMask;
        // A padding count larger than the payload makes the packet undecodable instead of
        // underflowing the resize.
        if (pad > payload.size()) return;
        payload.resize(payload.size() - pad);
    } else {
        payload.assign(wire);
    }

    if (payload.size() < kPayloadMarker.size() ||
        std::string_view(payload).substr(payload.size() - kPayloadMarker.size()) != kPayloadMarker)
        return;
    payload.resize(payload.size() - kPayloadMarker.size());

    if (flags & kFlagCompressed) {
        if (payload.size() < 2 || !ctx.compressor) return;
        const std::size_t n = GetLe16(payload.data());
        // A count beyond the remaining bytes is rejected; bytes after the first 2 + n are ignored.
        if (n > payload.size() - 2) return;
        std::string expanded;
        if (!ctx.compressor->Expand(std::string_view(payload).substr(2, n), expanded,
                                    kMaxExpandedSize)) {
            // This flag tells an expander failure apart from the other Undecodable cases.
            r.expansionFailed = true;
            return;
        }
        payload = std::move(expanded);
    }
    r.status = UnpackStatus::Command;
    // The high 16 bits of the header's code are dropped.
    r.code = static_cast<std::uint16_t>(code & 0xFFFF);
}

bool IsWholePackets(std::string_view buffer) {
    while (!buffer.empty()) {
        if (buffer.size() < kHeaderSize || buffer.substr(0, kPacketMarker.size()) != kPacketMarker)
            return false;
        const auto length = static_cast<std::int32_t>(GetLe32(buffer.data() + 16));
        // These are the same length limits as Unpack, so a buffer accepted here splits into
        // packets that Unpack also accepts by header.
        if (length < 0 || length > kMaxAcceptedPayload) return false;
        const std::size_t size = kHeaderSize + static_cast<std::size_t>(length);
        if (buffer.size() < size) return false;
        buffer.remove_prefix(size);
    }
    return true;
}

void AppendText(std::string& out, std::string_view text) {
    PutLe32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

void AppendInt(std::string& out, std::int32_t value) {
    PutLe32(out, static_cast<std::uint32_t>(value));
}

void AppendFlag(std::string& out, bool value) {
    out.push_back(value ? '1' : '0');
}

std::string TextData(std::string_view text) {
    std::string out;
    AppendText(out, text);
    return out;
}

std::string EmptyText() {
    return std::string(4, '\0');
}

std::string FieldReader::Text() {
    if (data_.size() < 4) return {};
    const auto n = static_cast<std::int32_t>(GetLe32(data_.data()));
    // The negative check comes before the cast to size_t, which would otherwise turn a negative
    // length into a huge one. Subtracting 4 is safe because at least 4 bytes remain.
    if (n < 0 || static_cast<std::size_t>(n) > data_.size() - 4) return {};
    std::string text(data_.substr(4, static_cast<std::size_t>(n)));
    data_.remove_prefix(4 + static_cast<std::size_t>(n));
    return text;
}

std::int32_t FieldReader::Int() {
    // Short data gives 0 and consumes nothing, so later fields read the same bytes.
    if (data_.size() < 4) return 0;
    const auto v = static_cast<std::int32_t>(GetLe32(data_.data()));
    data_.remove_prefix(4);
    return v;
}

bool FieldReader::Flag() {
    if (data_.empty()) return false;
    // Any byte other than '1' reads as false, and it is still consumed.
    const bool v = data_.front() == '1';
    data_.remove_prefix(1);
    return v;
}

}  // namespace kv
