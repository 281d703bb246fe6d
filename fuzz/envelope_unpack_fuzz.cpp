// The packet envelope's unpacker on an arbitrary receive buffer, as a session's receive loop
// runs it: packet after packet until no packet is left. Each buffer is read twice, without a
// key and with one. Besides not crashing: every step consumes at most what is there and makes
// progress unless it waits for more; a command's data packs again into a packet that unpacks
// to the same code and data; the fields of command data read without running past the end.
#include <string>

#include "FuzzChunks.h"
#include "protocol/KVBlowfish.h"
#include "protocol/MemCmpr.h"
#include "protocol/PeersEnvelope.h"

namespace {

struct Contexts {
    kv::MemCmpr compressor;
    kv::blowfish::Key cipher{std::string_view("fuzz key")};
    kv::EnvelopeContext plain{.useCompression = true, .compressor = &compressor};
    kv::EnvelopeContext keyed{
        .useCompression = true, .keySet = true, .cipher = cipher.get(), .compressor = &compressor};
};

Contexts& Shared() {
    static Contexts contexts;
    return contexts;
}

void ReadFields(std::string_view data) {
    kv::FieldReader r(data);
    // Every reader call either consumes or leaves the rest as it was; bounded by the size.
    for (std::size_t i = 0; i <= data.size() && !r.AtEnd(); ++i) {
        const std::size_t before = r.Rest().size();
        switch (i % 3) {
            case 0:
                (void)r.Text();
                break;
            case 1:
                (void)r.Int();
                break;
            default:
                (void)r.Flag();
                break;
        }
        kvfuzz::Check(r.Rest().size() <= before, "a field never grows the rest");
    }
}

void UnpackAll(std::string_view buffer, const kv::EnvelopeContext& ctx) {
    using kvfuzz::Check;
    (void)kv::IsWholePackets(buffer);
    // Each packet needs at least a header, so this bounds the loop.
    for (std::size_t round = 0; round <= buffer.size() + 1 && !buffer.empty(); ++round) {
        const kv::UnpackResult r = kv::Unpack(buffer, ctx);
        Check(r.consumed <= buffer.size(), "consumes at most the buffer");
        if (r.status == kv::UnpackStatus::Command) {
            Check(r.data.size() <= kv::kMaxExpandedSize,
                  "command data within the expander's bound");
            ReadFields(r.data);
            if (r.data.size() <= kv::kMaxPieceSize) {
                const kv::PackResult p = kv::Pack(r.data, r.code, ctx);
                Check(p.status == kv::PackStatus::Ok, "unpacked data packs again");
                Check(kv::IsWholePackets(p.packet), "a packed packet is a whole packet");
                const kv::UnpackResult again = kv::Unpack(p.packet, ctx);
                Check(again.status == kv::UnpackStatus::Command && again.code == r.code &&
                          again.data == r.data && again.consumed == p.packet.size(),
                      "pack and unpack round trip");
            }
        }
        if (r.consumed == 0) {
            Check(r.status == kv::UnpackStatus::NoPacket, "only waiting consumes nothing");
            break;
        }
        buffer.remove_prefix(r.consumed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view buffer = kvfuzz::AsText(data, size);
    UnpackAll(buffer, Shared().plain);
    UnpackAll(buffer, Shared().keyed);
    return 0;
}
