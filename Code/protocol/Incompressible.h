// A cheap test run before the block compressor on a piece of command data: data whose bytes
// are spread almost evenly over all values and that holds next to no repeated 4-byte runs
// (random, encrypted or already compressed data) cannot come out of the compressor smaller,
// because a compressed block carries a code table of its own on top of the coded bytes. Such
// a piece is sent as it is, which is what the envelope does anyway when the compressor's
// output is not shorter; only the time spent in the compressor is saved.
#pragma once

#include <string_view>

namespace kv {

// True when compressing the data is pointless (see above). Meant for pieces of 1 KiB to
// 4 KiB; false for anything shorter than 256 or longer than 4096 bytes.
[[nodiscard]] bool LooksIncompressible(std::string_view data);

}  // namespace kv
