// Parts of interrupted transfers (docs/protocol-extensions.md, resume): the file name a part
// that may be resumed gets, what a receiving side holds of it (its length and checksum), and
// the record of temporary files that tells the next start which to keep and which to delete.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/PeersExtensions.h"

namespace kv {

// Received uploads' parts are kept this long after their last change, and at most this many.
inline constexpr std::time_t kReceivedPartSeconds = 7 * 24 * 3600;
inline constexpr std::size_t kMaxReceivedParts = 64;

// The name of the part of a transfer that may be resumed, in its target folder: "tfn", the
// decimal 64-bit FNV-1a hash of the peer's name, a 0 byte and key (a download's remote path, a
// received upload's file name), ".tmp". It has the form of every temporary name, so it is
// never listed, and a later run finds it again from the transfer alone.
std::string PartFileName(std::string_view peer, std::string_view key);

// The size of the regular file at path (a link is not followed); nothing for anything else.
std::optional<std::int64_t> PartSize(const std::string& path);

// The transfer tail's CRC-32 register over the first n bytes of the file (from all ones);
// nothing when the file is shorter or cannot be read.
std::optional<std::uint32_t> PrefixChecksum(const std::string& path, std::int64_t n);

// What a receiving side holds at path: all its bytes and their checksum; nothing when there is
// no such regular file or it is empty.
std::optional<ext::Part> HeldPartAt(const std::string& path);

// The record of temporary files ("kvnet.part"): one line per file, its path, and for a part
// that may be resumed a tab and its kind ("down" for a download's, "in" for a received
// upload's). Names are escaped as in every record file (platform/Text.h).
enum class TempKind { Plain, Download, Received };
struct TempEntry {
    std::string path;
    TempKind kind = TempKind::Plain;
    bool operator==(const TempEntry&) const = default;
};
std::string TempRecordText(const std::vector<TempEntry>& entries);
// The entries of a record; lines that do not name an absolute path of the temporary form are
// left out, so that a damaged record never names another file to delete.
std::vector<TempEntry> ParseTempRecord(std::string_view text);

}  // namespace kv
