// The block compressor's expander on arbitrary containers. Besides not crashing: whatever it
// expands must compress again into a container that expands to the same bytes, expanding in
// place (container and output in one buffer) must give the same result, and a limit below
// the expanded length must fail.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzChunks.h"
#include "protocol/MemCmpr.h"

namespace {

kv::MemCmpr& Compressor() {
    static kv::MemCmpr compressor;
    return compressor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kvfuzz::Check;
    kv::MemCmpr& m = Compressor();
    std::vector<std::uint8_t> out(kv::MemCmpr::kMaxExpanded);
    const auto n = m.Expand({data, size}, out);

    // In place: the container at the front of the output buffer.
    std::vector<std::uint8_t> shared(std::max(size, kv::MemCmpr::kMaxExpanded));
    if (size) std::memcpy(shared.data(), data, size);
    const auto inPlace = m.Expand(std::span<const std::uint8_t>(shared.data(), size), shared);
    Check(inPlace.has_value() == n.has_value(), "in-place expansion agrees on success");
    if (!n) return 0;
    Check(*n <= kv::MemCmpr::kMaxExpanded, "expansion within its bound");
    Check(*inPlace == *n && std::memcmp(shared.data(), out.data(), *n) == 0,
          "in-place expansion gives the same bytes");

    const std::string_view container = kvfuzz::AsText(data, size);
    const std::string_view expanded(reinterpret_cast<const char*>(out.data()), *n);
    std::string viaString;
    Check(m.Expand(container, viaString) && viaString == expanded, "string form agrees");
    if (*n > 0) {
        std::string shortOut;
        Check(!m.Expand(container, shortOut, *n - 1) && shortOut.empty(),
              "a limit below the result fails and leaves the output empty");
    }

    std::string again;
    Check(m.Compress(expanded, again), "expanded bytes compress again");
    Check(again.size() <= kv::MemCmpr::CompressBound(expanded.size()), "within CompressBound");
    std::string back;
    Check(m.Expand(again, back) && back == expanded, "round trip keeps the bytes");
    return 0;
}
