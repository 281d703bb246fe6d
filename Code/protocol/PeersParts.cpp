/*
 * Names and measures the parts of interrupted transfers, and writes and reads the record of
 * temporary files. PartFileName gives a transfer the same part name on every run. HeldPartAt
 * combines PartSize and PrefixChecksum into the length and CRC that a receiver offers.
 * TempRecordText and ParseTempRecord turn the record into text and back, and the parser drops
 * every line that could name a file outside the temporary form.
 */
#include "protocol/PeersParts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Text.h"
#include "protocol/ForAll.h"
#include "protocol/ForAllCrc.h"

namespace kv {

std::string PartFileName(std::string_view peer, std::string_view key) {
    std::uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](std::string_view bytes) {
        for (char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    };
    add(peer);
    // The 0 byte between peer and key keeps pairs such as ("ab", "c") and ("a", "bc") from hashing
    // the same bytes.
    add(std::string_view("\0", 1));
    add(key);
    return "tfn" + std::to_string(hash) + ".tmp";
}

std::optional<std::int64_t> PartSize(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

std::optional<std::uint32_t> PrefixChecksum(const std::string& path, std::int64_t n) {
    if (n < 0) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Reads are capped at min(left, 1 MiB): n = 2.5 MiB asks for 1 MiB, then 1 MiB, then 0.5 MiB.
    std::vector<char> buffer(1 << 20);
    std::uint32_t sum = kCrc32Start;
    std::int64_t left = n;
    while (left > 0) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
        const ssize_t got = ::read(fd, buffer.data(), want);
        // An interrupted read is retried. End of file or any other error ends the loop with bytes
        // still left, which gives nothing below.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        sum = Crc32Update(sum, buffer.data(), static_cast<std::size_t>(got));
        left -= got;
    }
    ::close(fd);
    if (left > 0) return std::nullopt;
    return sum;
}

std::optional<ext::Part> HeldPartAt(const std::string& path) {
    const auto size = PartSize(path);
    // A missing or empty file gives no part, so a zero-length part is never offered.
    if (!size || *size <= 0) return std::nullopt;
    const auto sum = PrefixChecksum(path, *size);
    if (!sum) return std::nullopt;
    return ext::Part{*size, *sum};
}

std::string TempRecordText(const std::vector<TempEntry>& entries) {
    std::string text;
    for (const TempEntry& e : entries) {
        text += EscapeField(e.path);
        if (e.kind == TempKind::Download) text += "\tdown";
        if (e.kind == TempKind::Received) text += "\tin";
        text += '\n';
    }
    return text;
}

std::vector<TempEntry> ParseTempRecord(std::string_view text) {
    std::vector<TempEntry> entries;
    for (const std::string& line : SplitLines(text)) {
        const std::vector<std::string_view> fields = SplitTabs(line);
        if (fields.size() > 2) continue;
        auto path = UnescapeField(fields[0]);
        if (!path || path->empty() || path->front() != '/') continue;
        const std::size_t slash = path->rfind('/');
        // The path starts with '/', so rfind always finds a slash, and only the base name has to
        // have the temporary form.
        if (!IsTemporaryName(std::string_view(*path).substr(slash + 1))) continue;
        TempEntry entry{std::move(*path), TempKind::Plain};
        if (fields.size() == 2) {
            // An unknown kind drops the whole line instead of treating it as Plain, so that line
            // can never lead to a deletion.
            if (fields[1] == "down")
                entry.kind = TempKind::Download;
            else if (fields[1] == "in")
                entry.kind = TempKind::Received;
            else
                continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace kv
