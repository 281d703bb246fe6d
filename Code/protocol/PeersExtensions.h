// What two peers of this program agree on beyond the common protocol (docs/protocol-
// extensions.md): codes, feature bits and the numbers of the wide window.
//
// Right after Info each side that offers extensions sends ExtensionOffer. A peer of the
// common protocol ignores that code and never answers, so towards it nothing changes. A peer
// that knows the offer answers ExtensionAgree with the features both offered. A feature is in
// use once both offers are known; the wide acknowledgement step only once the peer's
// ExtensionAgree has arrived (from then on the peer's window is wide as well).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::ext {

// Command codes; no peer of the common protocol uses them.
inline constexpr std::uint16_t ExtensionOffer = 900;
inline constexpr std::uint16_t ExtensionAgree = 902;
inline constexpr std::uint16_t UploadReceipt = 904;
// Resume: a download asked from an offset, the server's answer where its body starts; the part
// an upload's receiver holds, the uploader's answer where its body starts.
inline constexpr std::uint16_t ResumeDownload = 906;
inline constexpr std::uint16_t DownloadFrom = 908;
inline constexpr std::uint16_t PartHeld = 910;
inline constexpr std::uint16_t UploadFrom = 912;

// The mark that opens an offer.
inline constexpr std::string_view kOfferMark = "KVNET-EXT";
inline constexpr std::int32_t kVersion = 1;

// Feature bits.
inline constexpr std::uint32_t WideWindow = 1u << 0;
inline constexpr std::uint32_t UploadReceipts = 1u << 1;
inline constexpr std::uint32_t Resume = 1u << 2;
inline constexpr std::uint32_t AllFeatures = WideWindow | UploadReceipts | Resume;

// The wide window: a sender stops while more than kWideWindow bytes are unacknowledged; a
// receiver acknowledges after kWideAckStep bytes.
inline constexpr std::int32_t kWideWindow = 1024 * 1024;
inline constexpr std::int32_t kWideAckStep = 256 * 1024;
// Packets handed to the connection in one write within the wide window (about).
inline constexpr std::size_t kWideBatch = 256 * 1024;
// The system receive buffer a connection asks for within the wide window, where the system
// allows that much.
inline constexpr int kWideSystemBuffer = 4 * 1024 * 1024;
// Bytes a receiver reads from its connection at once within the wide window.
inline constexpr std::size_t kWideReceiveCapacity = 256 * 1024;

// Command data of the offer (mark, version, features) and of the agreement (features).
std::string OfferData(std::uint32_t features);
// The features of an offer; 0 when the data is not an offer of this kind.
std::uint32_t ParseOffer(std::string_view data);
std::string AgreeData(std::uint32_t features);
std::uint32_t ParseAgree(std::string_view data);

// An upload receipt: the result (0 when the file is in place, else the transfer error code)
// and the file's name.
struct Receipt {
    std::int32_t result = 0;
    std::string name;
};
std::string ReceiptData(const Receipt& receipt);
Receipt ParseReceipt(std::string_view data);

// The part of a file that the receiving side holds: its first `offset` bytes, and the CRC-32
// register of the transfer tail over them (starting at all ones, no final complement).
struct Part {
    std::int64_t offset = 0;
    std::uint32_t checksum = 0xFFFFFFFFu;
    bool operator==(const Part&) const = default;
};
// An offset on the wire is two integers, the low and the high 32 bits. The parsers give nothing
// when the data is short or an offset does not fit a non-negative 64-bit number.
// ResumeDownload: the path as in GiveFileHead, then the part.
struct ResumeRequest {
    std::string path;
    Part part;
};
std::string ResumeDownloadData(const ResumeRequest& request);
std::optional<ResumeRequest> ParseResumeDownload(std::string_view data);
// PartHeld: the part.
std::string PartData(const Part& part);
std::optional<Part> ParsePart(std::string_view data);
// DownloadFrom and UploadFrom: where the body starts (0: the whole file).
std::string FromData(std::int64_t offset);
std::optional<std::int64_t> ParseFrom(std::string_view data);

}  // namespace kv::ext
