/*
 * Helpers for naming, listing and deleting files, formatting numbers and text, building URLs and
 * scrambling passwords. The name generators probe the folder with PathExists and take the first
 * gap, so a name is free only at the moment of the check. ListFiles walks breadth first from a
 * queue of pending folders. DeleteFolderTree unlinks non-folders as it finds them and then removes
 * folders in reverse discovery order. DecodePswd inverts EncodePswd exactly for any text
 * EncodePswd writes.
 */
#include "protocol/ForAll.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <deque>

#include "platform/Files.h"
#include "platform/Text.h"

namespace kv {

namespace {

constexpr int kMaxNameNumber = 9999;

// The first free name among base + suffix, base + 1 + suffix, ... base + 9999 + suffix.
std::string FirstFreeName(const std::string& folder, const std::string& base,
                          const std::string& suffix) {
    const std::string f = AddSlash(folder);
    // The bare base is tried before any number, so a folder without it gets "NewFolder" rather
    // than "NewFolder1".
    if (!PathExists(f + base + suffix)) return base + suffix;
    for (int n = 1; n <= kMaxNameNumber; ++n) {
        std::string name = base + std::to_string(n) + suffix;
        if (!PathExists(f + name)) return name;
    }
    return base + std::to_string(kMaxNameNumber) + suffix;
}

// The names in an open folder, "." and ".." left out.
std::vector<std::string> NamesIn(DIR* dir) {
    std::vector<std::string> names;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    return names;
}

}  // namespace

std::string TempFileName(const std::string& folder, const Clock& clock) {
    const std::string f = AddSlash(folder);
    // The tick follows the counter with no separator: counter 12 and tick 345 give "tfn12345.tmp",
    // which IsTemporaryName recognises as one run of digits.
    const std::string tick = std::to_string(clock.TickMs());
    for (int n = 1; n <= kMaxNameNumber; ++n) {
        std::string path = f + "tfn" + std::to_string(n) + tick + ".tmp";
        if (!PathExists(path)) return path;
    }
    return f + "tfn" + std::to_string(kMaxNameNumber) + tick + ".tmp";
}

bool IsTemporaryName(std::string_view name) {
    constexpr std::string_view head = "tfn", tail = ".tmp";
    // The length test demands at least one digit: "tfn.tmp" is refused, "tfn1.tmp" passes.
    if (name.size() <= head.size() + tail.size() || name.substr(0, head.size()) != head ||
        name.substr(name.size() - tail.size()) != tail)
        return false;
    const std::string_view digits =
        name.substr(head.size(), name.size() - head.size() - tail.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string NewFolderName(const std::string& folder) {
    return FirstFreeName(folder, "NewFolder", "");
}

std::string NewFileName(const std::string& folder) {
    return FirstFreeName(folder, "NewFile", ".txt");
}

void ListFiles(const std::string& folder, bool recursive, std::vector<ListedFile>& list) {
    std::deque<std::string> pending{AddSlash(folder)};
    while (!pending.empty()) {
        const std::string current = std::move(pending.front());
        pending.pop_front();
        auto entries = ListFolder(current);
        if (!entries) continue;
        for (const auto& e : *entries) {
            if (e.isRegular) {
                if (IsTemporaryName(e.name)) continue;  // a transfer still being received
                list.push_back({current + e.name, e.size});
            } else if (recursive && e.isDirectory && !e.isSymlink && e.name[0] != '.') {
                pending.push_back(current + e.name + "/");
            }
        }
    }
}

void DeleteFolderTree(const std::string& folder) {
    // Trailing slashes are cut first, so "///" reduces to "/" and is refused, and "a/b/" is
    // handled as "a/b".
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty() || root == "/") return;  // never the whole file system

    struct stat st {};
    if (lstat(root.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
        unlink(root.c_str());
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;

    // Files go first, folder by folder in the order found; folders are collected meanwhile.
    std::vector<std::string> folders{root};
    // Indexing instead of iterators keeps the loop valid while push_back grows the vector; folders
    // found here are visited later in the same loop.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // O_NOFOLLOW refuses a link in place of a folder, and the entries are then examined and
        // removed relative to this descriptor.
        const int fd = open(folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        DIR* dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            continue;
        }
        for (const auto& name : NamesIn(dir)) {
            struct stat est {};
            // An entry that cannot be examined is left in place, so the later rmdir of its folder
            // fails without notice.
            if (fstatat(fd, name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(est.st_mode))
                folders.push_back(folders[i] + "/" + name);
            else
                unlinkat(fd, name.c_str(), 0);  // files and links alike; a link is not followed
        }
        closedir(dir);
    }
    // A child is always appended after its parent, so reverse order removes every subfolder before
    // the folder holding it.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) rmdir(it->c_str());
}

std::string GroupThousands(std::int64_t n) {
    // For the most negative value, ~n + 1 gives 9223372036854775808, which a signed negation could
    // not hold.
    const bool negative = n < 0;
    // Magnitude in unsigned arithmetic, so the most negative value works too.
    const std::uint64_t mag =
        negative ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
    const std::string digits = std::to_string(mag);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma precedes digit i when the digits left from i form a multiple of three: for
        // "1234567", i = 1 and 4 qualify, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

std::string CountedNoun(std::int64_t n, std::string_view noun) {
    std::string out = std::to_string(n) + " " + std::string(noun);
    if (n != 1) out += 's';
    return out;
}

std::string UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool keep = c == '-' || c == '_' || (c >= '0' && c <= '9') ||
                          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (keep) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::string UrlWithParam(std::string_view base, std::string_view param) {
    std::string url = Trim(base);
    // Appending "?" first also keeps url non-empty before back() is read: an empty base gives "?"
    // + param, "x?a=1" gets "&", "x?" gets nothing.
    if (url.find('?') == std::string::npos) url += '?';
    if (url.back() != '&' && url.back() != '?') url += '&';
    url += param;
    return url;
}

std::string TaggedField(std::string_view name, std::string_view text) {
    const std::string open = "482915marovelski/" + std::string(name);
    const std::string close = "kelmaris7731/" + std::string(name);
    const auto start = text.find(open);
    if (start == std::string_view::npos) return {};
    const auto from = start + open.size();
    // The close tag is searched only after the open tag, so one appearing earlier is ignored.
    const auto end = text.find(close, from);
    if (end == std::string_view::npos) return {};
    return std::string(text.substr(from, end - from));
}

std::string Trim(std::string_view text) {
    return std::string(TrimView(text));
}

bool IsBlank(std::string_view text) {
    for (char c : text)
        if (!IsBlankChar(c)) return false;
    return true;
}

std::string EncodePswd(std::string_view plain) {
    std::string out;
    out.reserve(plain.size() * 2);
    int i = 0;
    for (char c : plain) {
        const auto b = static_cast<unsigned char>(c);
        // The shift i wraps after 9, so letters run from 65 to 65 + 9 + 15 = 89.
        out += static_cast<char>(65 + i + (b & 15));
        out += static_cast<char>(65 + i + (b >> 4));
        if (++i > 9) i = 0;
    }
    return out;
}

std::optional<std::string> DecodeStoredPswd(std::string_view coded) {
    if (coded.size() % 2 != 0) return std::nullopt;
    for (std::size_t k = 0; k < coded.size(); ++k) {
        // Both letters of the k/2-th pair are 65 + i + a nibble.
        const int nibble = static_cast<unsigned char>(coded[k]) - 65 - static_cast<int>(k / 2 % 10);
        // A letter at pair k passes only in the range 65 + i to 80 + i, so a hand-typed "zz" is
        // refused.
        if (nibble < 0 || nibble > 15) return std::nullopt;
    }
    return DecodePswd(coded);
}

std::string DecodePswd(std::string_view coded) {
    if (coded.size() % 2 != 0) return {};
    std::string out;
    out.reserve(coded.size() / 2);
    for (std::size_t k = 0; k < coded.size() / 2; ++k) {
        const int first = static_cast<unsigned char>(coded[2 * k]);
        const int second = static_cast<unsigned char>(coded[2 * k + 1]);
        // For "BG" at i = 0: 66 + 16 * 71 - 81 = 1121, and 1121 & 255 = 97, 'a'. Since (65 + i +
        // lo) + 16 * (65 + i + hi) = 1105 + 17 * i + lo + 16 * hi, and 1105 is 81 modulo 256,
        // subtracting 17 * i + 81 leaves the byte.
        const int i = static_cast<int>(k % 10);
        // Taken modulo 256, so letters that no encoder wrote still give some byte.
        out += static_cast<char>(
            static_cast<unsigned char>((first + 16 * second - 17 * i - 81) & 255));
    }
    return out;
}

}  // namespace kv
