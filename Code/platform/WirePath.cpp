/*
 * Converts between wire paths and local ones and decides which peer paths may reach the disk.
 * FromWirePath screens the text and makes every separator "/". SharedFolder::Local then walks the
 * part of the result that exists, starting from the resolved root, and resolves each symbolic link
 * it meets. A link whose target leaves the root gets the path refused.
 */
#include "platform/WirePath.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kv {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Splits on "/" only, since FromWirePath has already turned both separators into it; empty parts
// are dropped, so "a/b/" gives "a" and "b".
std::vector<std::string> SplitLocal(std::string_view rel) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : rel) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(std::move(part));
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

std::optional<std::string> RealPath(const std::string& path) {
    struct FreeDeleter {
        void operator()(char* p) const { std::free(p); }
    };
    // realpath with a null buffer returns memory from malloc, which the deleter frees; it fails
    // when the path does not exist.
    std::unique_ptr<char, FreeDeleter> resolved(realpath(path.c_str(), nullptr));
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string ToWirePath(std::string_view localRelative) {
    std::string wire(localRelative);
    for (char& c : wire)
        if (c == '/') c = '\\';
    return wire;
}

std::optional<std::string> FromWirePath(std::string_view wire) {
    // A NUL would cut the path short once handed to system calls as a C string.
    if (wire.find('\0') != std::string_view::npos) return std::nullopt;
    if (!wire.empty() && IsSeparator(wire.front())) return std::nullopt;  // absolute or UNC
    if (wire.size() >= 2 && wire[1] == ':' &&
        ((wire[0] >= 'A' && wire[0] <= 'Z') || (wire[0] >= 'a' && wire[0] <= 'z')))
        return std::nullopt;  // drive letter

    std::string rel;
    std::size_t start = 0;
    // start may equal the size, so the part after the last separator is still visited: "A\.\b\"
    // yields "A", ".", "b" and "", which give "A/b" and then "A/b/" below.
    while (start <= wire.size()) {
        std::size_t end = start;
        while (end < wire.size() && !IsSeparator(wire[end])) ++end;
        const std::string_view part = wire.substr(start, end - start);
        // ".." is refused in any position, even where it would stay inside, as in "a\..\b".
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!rel.empty()) rel.push_back('/');
            rel.append(part);
        }
        start = end + 1;
    }
    // Only a non-empty result keeps the folder mark, so ".\" gives "", the folder itself.
    if (!rel.empty() && IsSeparator(wire.back())) rel.push_back('/');
    return rel;
}

bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

std::string WireBaseName(std::string_view wire) {
    while (!wire.empty() && IsSeparator(wire.back())) wire.remove_suffix(1);
    std::size_t cut = wire.size();
    while (cut > 0 && !IsSeparator(wire[cut - 1])) --cut;
    return std::string(wire.substr(cut));
}

std::string WireFolder(std::string folder) {
    if (!folder.empty() && !IsSeparator(folder.back())) folder.push_back('\\');
    return folder;
}

SharedFolder::SharedFolder(std::string root) : root_(std::move(root)) {
    if (!root_.empty() && root_.back() != '/') root_.push_back('/');
}

// When the folder cannot be resolved, its configured text without trailing slashes is used
// instead, so comparisons still see one form.
std::string SharedFolder::RealRoot() const {
    if (auto real = RealPath(root_)) return *real;
    return WithoutTrailingSlashes(root_);
}

// Matches whole components only: with root "/srv/share", "/srv/share/x" is below but "/srv/shared"
// is not, because the next character must be "/". A root of "/" holds every path.
bool SharedFolder::Below(const std::string& resolved, const std::string& realRoot) {
    if (realRoot == "/") return true;
    return resolved == realRoot || (resolved.size() > realRoot.size() &&
                                    resolved.compare(0, realRoot.size(), realRoot) == 0 &&
                                    resolved[realRoot.size()] == '/');
}

std::optional<std::string> SharedFolder::Local(std::string_view wire, LastLink last) const {
    if (root_.empty()) return std::nullopt;
    std::optional<std::string> rel = FromWirePath(wire);
    if (!rel) return std::nullopt;

    // Walk the existing part of the path from the real folder down. Every symbolic link met on
    // the way must resolve inside; the first missing component ends the walk, because what
    // follows it will be created below it and holds no ".." (refused above).
    const std::string realRoot = RealRoot();
    const std::vector<std::string> parts = SplitLocal(*rel);
    std::string current = realRoot;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string candidate = (current == "/" ? "" : current) + "/" + parts[i];
        struct stat st {};
        if (lstat(candidate.c_str(), &st) != 0) break;
        if (!S_ISLNK(st.st_mode)) {
            current = candidate;
            continue;
        }
        // With AsIs a final link is the object itself, so its target is not checked; earlier links
        // still are.
        if (i + 1 == parts.size() && last == LastLink::AsIs) break;
        // A dangling link is refused too: creating a file through it would write wherever it
        // points.
        std::optional<std::string> target = RealPath(candidate);
        if (!target || !Below(*target, realRoot)) return std::nullopt;
        // Later components are looked up under the link's resolved target, so a chain of links is
        // checked where it really leads.
        current = *target;
    }
    // The returned path is built from root_ and the unresolved relative text; the walk only
    // decides whether it is accepted.
    return root_ + *rel;
}

bool SharedFolder::Contains(const std::string& localPath) const {
    if (root_.empty()) return false;
    std::optional<std::string> real = RealPath(localPath);
    return real && Below(*real, RealRoot());
}

bool SharedFolder::IsRoot(const std::string& localPath) const {
    // A purely textual comparison: trailing slashes are ignored, but links and "." parts are not
    // resolved.
    return !root_.empty() && WithoutTrailingSlashes(localPath) == WithoutTrailingSlashes(root_);
}

}  // namespace kv
