// The extension offer and agreement of a session, and the encodings of the extension commands.
#include "protocol/PeersExtensions.h"

#include "protocol/Peers.h"

namespace kv {

namespace ext {

std::string OfferData(std::uint32_t features) {
    std::string data;
    AppendText(data, kOfferMark);
    AppendInt(data, kVersion);
    AppendInt(data, static_cast<std::int32_t>(features));
    return data;
}

std::uint32_t ParseOffer(std::string_view data) {
    FieldReader r(data);
    if (r.Text() != kOfferMark) return 0;
    if (r.Int() < 1) return 0;
    // A later version may offer more bits: only the known ones count.
    return static_cast<std::uint32_t>(r.Int()) & AllFeatures;
}

std::string AgreeData(std::uint32_t features) {
    std::string data;
    AppendInt(data, static_cast<std::int32_t>(features));
    return data;
}

std::uint32_t ParseAgree(std::string_view data) {
    FieldReader r(data);
    return static_cast<std::uint32_t>(r.Int()) & AllFeatures;
}

std::string ReceiptData(const Receipt& receipt) {
    std::string data;
    AppendInt(data, receipt.result);
    AppendText(data, receipt.name);
    return data;
}

Receipt ParseReceipt(std::string_view data) {
    FieldReader r(data);
    Receipt receipt;
    receipt.result = r.Int();
    receipt.name = r.Text();
    return receipt;
}

namespace {

void AppendOffset(std::string& data, std::int64_t offset) {
    const auto value = static_cast<std::uint64_t>(offset);
    AppendInt(data, static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFFu)));
    AppendInt(data, static_cast<std::int32_t>(static_cast<std::uint32_t>(value >> 32)));
}

std::optional<std::int64_t> ReadOffset(FieldReader& r) {
    if (r.Rest().size() < 8) return std::nullopt;
    const auto low = static_cast<std::uint32_t>(r.Int());
    const auto high = static_cast<std::uint32_t>(r.Int());
    if (high & 0x80000000u) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << 32 | low);
}

std::optional<Part> ReadPart(FieldReader& r) {
    const auto offset = ReadOffset(r);
    if (!offset || r.Rest().size() < 4) return std::nullopt;
    return Part{*offset, static_cast<std::uint32_t>(r.Int())};
}

}  // namespace

std::string ResumeDownloadData(const ResumeRequest& request) {
    std::string data;
    AppendText(data, request.path);
    data += PartData(request.part);
    return data;
}

std::optional<ResumeRequest> ParseResumeDownload(std::string_view data) {
    FieldReader r(data);
    ResumeRequest request;
    request.path = r.Text();
    const auto part = ReadPart(r);
    if (!part) return std::nullopt;
    request.part = *part;
    return request;
}

std::string PartData(const Part& part) {
    std::string data;
    AppendOffset(data, part.offset);
    AppendInt(data, static_cast<std::int32_t>(part.checksum));
    return data;
}

std::optional<Part> ParsePart(std::string_view data) {
    FieldReader r(data);
    return ReadPart(r);
}

std::string FromData(std::int64_t offset) {
    std::string data;
    AppendOffset(data, offset);
    return data;
}

std::optional<std::int64_t> ParseFrom(std::string_view data) {
    FieldReader r(data);
    return ReadOffset(r);
}

}  // namespace ext

void TPeer::OfferExtensions() {
    offered_ = host_.OfferedExtensions() & ext::AllFeatures;
    if (offered_ != 0) PostBlock(ext::ExtensionOffer, ext::OfferData(offered_));
}

void TPeer::OnExtensionOffer(std::string_view data) {
    // Without an offer of its own this side is a peer of the common protocol: the code is
    // unknown to it.
    if (offered_ == 0) return;
    theirs_ = ext::ParseOffer(data);
    if (theirs_ == 0) return;
    // From here on this side's window may be wide: the peer acknowledges at least as often as
    // the wide window needs. The agreement tells the peer so.
    PostBlock(ext::ExtensionAgree, ext::AgreeData(Agreed()));
    if (Agreed(ext::WideWindow) && connection_) connection_->WidenReceiving();
}

void TPeer::OnExtensionAgree(std::string_view data) {
    if (offered_ == 0 || theirs_ == 0) return;
    const std::uint32_t features = ext::ParseAgree(data) & Agreed();
    // The peer's window is wide now: acknowledgements can come less often.
    if (features & ext::WideWindow) wideAcks_ = true;
}

}  // namespace kv
