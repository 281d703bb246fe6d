// The one boundary between the paths peers exchange and local paths.
//
// On the wire a path is relative to the serving peer's shared folder and uses "\" as its
// separator; a folder path ends with "\". Locally the same path uses "/". Every path that
// arrives from a peer passes through SharedFolder::Local before anything touches the disk:
// paths that could leave the shared folder are refused there, so nothing outside it is read,
// listed, written, renamed or deleted on a peer's behalf.
//
// Refused: NUL bytes; absolute paths ("\x", "/x", "\\server"); a drive letter ("C:..."); any
// ".." component; and paths that pass through a symbolic link leading outside the folder.
// Names that Linux allows and Windows does not (":", "?", "*", ...) are served as they are,
// apart from the drive-letter form at the very start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The wire form of a local relative path: "/" becomes "\".
std::string ToWirePath(std::string_view localRelative);

// The local relative form of a wire path ("\" and "/" both separate; empty and "."
// components are dropped; a trailing separator is kept as "/"). Nothing when the path is
// refused by the rules above (symbolic links are checked by SharedFolder).
std::optional<std::string> FromWirePath(std::string_view wire);

// True for a name that can be used as one component inside a folder: not empty, not "." or
// "..", without "/", "\" or NUL. File names in transfer heads must pass this.
bool IsPlainName(std::string_view name);

// The last component of a wire path (text after the last "\" or "/", a trailing separator
// ignored): "A\B\c.txt" -> "c.txt", "A\B\" -> "B".
std::string WireBaseName(std::string_view wire);

// A wire folder path with its trailing separator: "A\B" -> "A\B\"; a path that already ends
// with "\" or "/" and the empty path (the shared folder itself) stay as they are.
std::string WireFolder(std::string folder);

class SharedFolder {
  public:
    // root: a local folder; a "/" is appended when missing. An empty root stands for nothing:
    // every lookup is refused.
    explicit SharedFolder(std::string root);

    // The folder with its trailing "/".
    [[nodiscard]] const std::string& Root() const { return root_; }

    // How the last component of a path is treated when it is a symbolic link.
    enum class LastLink {
        Follow,  // must lead inside the folder (reading, listing, writing through it)
        AsIs,    // the link itself is the object (deleting or renaming it): not followed
    };

    // The local full path for a wire path relative to the folder, or nothing when the path is
    // refused. Parts of the path that do not exist yet are fine (they are created inside).
    // A wire path of "" or "\"-free "." gives the folder itself.
    [[nodiscard]] std::optional<std::string> Local(std::string_view wire,
                                                   LastLink last = LastLink::Follow) const;

    // Whether an existing local path, all links followed, lies inside the folder (the folder
    // itself counts). False when it does not exist or cannot be resolved.
    [[nodiscard]] bool Contains(const std::string& localPath) const;

    // Whether a local path names the folder itself.
    [[nodiscard]] bool IsRoot(const std::string& localPath) const;

  private:
    [[nodiscard]] std::string RealRoot() const;
    [[nodiscard]] static bool Below(const std::string& resolved, const std::string& realRoot);

    std::string root_;
};

}  // namespace kv
