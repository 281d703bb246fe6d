// File-system services: folder enumeration with DOS-style attributes, 64-bit sizes and the
// packed DOS date-time that peers exchange, file times, and whole-file writes that replace
// the target atomically.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// Attribute bits as peers and the windows know them.
inline constexpr unsigned kFaReadOnly = 0x01;   // the file may not be written
inline constexpr unsigned kFaHidden = 0x02;     // name starts with "."
inline constexpr unsigned kFaDirectory = 0x10;  // a folder
inline constexpr unsigned kFaArchive = 0x20;    // a regular file

struct DirEntry {
    std::string name;           // name only, no folder
    unsigned attributes = 0;    // kFa* bits
    std::uint64_t size = 0;     // bytes of a regular file; 0 for anything else
    std::time_t mtime = 0;      // modification time, seconds since the epoch
    std::uint32_t dosTime = 0;  // mtime packed as a DOS date-time (local time)
    bool isDirectory = false;   // the entry, after following a link, is a folder
    bool isSymlink = false;     // the entry itself is a symbolic link
    bool isRegular = false;     // the entry, after following a link, is a regular file
};

// The entries of a folder, "." and ".." left out, sorted by name (byte order). A symbolic
// link is described by what it points to (and flagged); a dangling link as itself.
// Returns nothing when the folder cannot be opened.
std::optional<std::vector<DirEntry>> ListFolder(const std::string& folder);

// Describes one file or folder (following a final symbolic link, flagged as above);
// nothing when it does not exist.
std::optional<DirEntry> StatEntry(const std::string& path);

// Attribute bits for a path: kFaDirectory or kFaArchive, kFaReadOnly when the file is
// marked not writable (owner write bit clear) or the current user cannot write it,
// kFaHidden when the last path component starts with ".".
unsigned AttributesOf(const std::string& name, unsigned mode, const std::string& path);

// Packs a time as the FAT date-time of its local time: date in the high 16 bits
// (year-1980 << 9 | month << 5 | day), time in the low 16 bits (hour << 11 | minute << 5 |
// second / 2). Times before 1 Jan 1980 give 1 Jan 1980 00:00:00; times after the last
// representable moment give 31 Dec 2107 23:59:58.
std::uint32_t PackDosDateTime(std::time_t t);

// The inverse, as local time; nothing when the packed value holds an impossible date or time.
std::optional<std::time_t> UnpackDosDateTime(std::uint32_t packed);

// Sets the modification time of a file (and its access time to the same value).
bool SetFileModTime(const std::string& path, std::time_t t);

// True when anything (file, folder, even a dangling link) has that name.
bool PathExists(const std::string& path);
// True when the path is a folder (following links).
bool IsDirectory(const std::string& path);

// Creates a folder and any missing parents; true when the folder exists afterwards.
bool MakeFolders(const std::string& path);

// Reads a whole regular file; nothing when it cannot be opened or read, or is not a regular
// file (a FIFO, a device or a folder is refused at once instead of blocking). error, when
// given, receives the reason.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error = nullptr);

// Writes a whole file through a temporary file in the same folder that is then renamed
// over the target, so readers see the old or the new content, never half of it. A target
// that is a symbolic link is written through the link. An existing file keeps its
// permission bits; a new one gets owner read and write only. Returns false, leaving the
// target as it was, when any step fails. durable flushes the new content to the disk before
// the rename (a system crash then leaves the old or the new content); without it a crash of
// the system (not of the program) may leave the file empty, for notes that are rewritten
// often and cheap to lose.
[[nodiscard]] bool WriteFileAtomic(const std::string& path, const std::string& content,
                                   bool durable = true);

// Rewrites a small line-oriented note in place (created when missing; anything but a regular
// file is refused): the new content, padded with newlines over the rest of the old content,
// then the file cut to the new length. Neither a rename nor a cut to nothing, so the file
// system does not start writing the note to the disk at once, as it does for a file replaced
// by either: for notes rewritten at every transfer. A program killed between the two steps
// leaves the new content followed by empty lines, never lines of the old content.
[[nodiscard]] bool RewriteFileInPlace(const std::string& path, const std::string& content);

}  // namespace kv
