/*
 * POSIX wrappers for describing folder entries in DOS terms, converting times to and from the
 * packed DOS date-time, and reading and writing whole files. ListFolder and StatEntry both go
 * through Describe, which uses lstat to tell a symbolic link apart and the link's target for
 * everything else when it resolves. Writes come in two kinds. WriteFileAtomic puts a temporary
 * file in place by rename. RewriteFileInPlace overwrites the existing file itself.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace kv {

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
    // An empty folder yields the bare name, relative to the current directory, as ListFolder opens
    // "." for it.
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Trailing slashes are stripped first, so "/a/b/" gives "b"; a lone "/" gives an empty name.
std::string LastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

DirEntry MakeEntry(const std::string& name, const std::string& path, const struct stat& linkSt,
                   const struct stat* targetSt) {
    // For a dangling link stat fails, and the entry describes the link itself; isSymlink always
    // comes from lstat.
    const struct stat& st = targetSt ? *targetSt : linkSt;
    DirEntry e;
    e.name = name;
    e.isSymlink = S_ISLNK(linkSt.st_mode);
    e.isDirectory = S_ISDIR(st.st_mode);
    e.isRegular = S_ISREG(st.st_mode);
    // Directories and other non-regular entries report size 0.
    e.size = e.isRegular ? static_cast<std::uint64_t>(st.st_size) : 0;
    e.mtime = st.st_mtime;
    e.dosTime = PackDosDateTime(st.st_mtime);
    e.attributes = AttributesOf(name, st.st_mode, path);
    return e;
}

std::optional<DirEntry> Describe(const std::string& name, const std::string& path) {
    struct stat linkSt {};
    if (lstat(path.c_str(), &linkSt) != 0) return std::nullopt;
    struct stat targetSt {};
    const bool followed = S_ISLNK(linkSt.st_mode) && stat(path.c_str(), &targetSt) == 0;
    return MakeEntry(name, path, linkSt, followed ? &targetSt : nullptr);
}

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12; UnpackDosDateTime checks the range before calling.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

unsigned AttributesOf(const std::string& name, unsigned mode, const std::string& path) {
    unsigned a = 0;
    if (S_ISDIR(mode))
        a |= kFaDirectory;
    else if (S_ISREG(mode))
        a |= kFaArchive;
    // Read-only also when the owner bit is set but the effective user cannot write, such as a file
    // owned by someone else.
    if ((mode & S_IWUSR) == 0 || faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        a |= kFaReadOnly;
    if (!name.empty() && name[0] == '.') a |= kFaHidden;
    return a;
}

std::optional<std::vector<DirEntry>> ListFolder(const std::string& folder) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) return std::nullopt;
    std::vector<DirEntry> entries;
    // readdir order is unspecified, so the list is sorted afterwards by byte-wise name comparison.
    while (dirent* d = readdir(dir.get())) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        // Entries that vanish between readdir and lstat are left out without error.
        if (auto e = Describe(name, JoinPath(folder, name))) entries.push_back(std::move(*e));
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

std::optional<DirEntry> StatEntry(const std::string& path) {
    return Describe(LastComponent(path), path);
}

std::uint32_t PackDosDateTime(std::time_t t) {
    constexpr std::uint32_t kFirst = (0u << 25) | (1u << 21) | (1u << 16);  // 1 Jan 1980 00:00:00
    // Latest value: year offset 127 (2107), 31 December, 23:59:58, as seconds are stored halved.
    constexpr std::uint32_t kLast =
        (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    std::tm tm{};
    // When localtime_r cannot convert, times before the epoch clamp to the earliest value and all
    // others to the latest.
    if (!localtime_r(&t, &tm)) return t < 0 ? kFirst : kLast;
    const long year = static_cast<long>(tm.tm_year) + 1900;
    if (year < 1980) return kFirst;
    if (year > 2107) return kLast;
    // Example: 15 March 2024 14:30:45 gives date (44<<9)|(3<<5)|15 = 22639 and time
    // (14<<11)|(30<<5)|22 = 29654.
    const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                               (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) |
                               static_cast<std::uint32_t>(tm.tm_mday);
    // A leap second (tm_sec 60) is kept inside the minute.
    const int sec = std::min(tm.tm_sec, 59);
    const std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                               static_cast<std::uint32_t>(sec / 2);
    return (date << 16) | time;
}

std::optional<std::time_t> UnpackDosDateTime(std::uint32_t packed) {
    const std::uint32_t date = packed >> 16;
    const std::uint32_t time = packed & 0xFFFF;
    const int year = 1980 + static_cast<int>(date >> 9);
    const int month = static_cast<int>((date >> 5) & 15);
    const int day = static_cast<int>(date & 31);
    const int hour = static_cast<int>(time >> 11);
    const int minute = static_cast<int>((time >> 5) & 63);
    const int second = static_cast<int>(time & 31) * 2;
    // Days are checked against the real month length, so 29 February 2023 is rejected instead of
    // being normalised by mktime.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A value of -1 lets mktime decide whether daylight saving applies at that local time.
    tm.tm_isdst = -1;
    errno = 0;
    const std::time_t t = mktime(&tm);
    // A result of -1 alone is a valid time, so it counts as failure only when mktime also set
    // errno.
    if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return t;
}

bool SetFileModTime(const std::string& path, std::time_t t) {
    timespec times[2];
    // Access and modification times are both set to t, in whole seconds.
    times[0].tv_sec = t;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat, so a dangling link still exists.
    return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const std::string& path) {
    std::error_code ec;
    // The error code is ignored; the result is whether a folder stands there afterwards, so an
    // existing folder succeeds and a file in its place fails.
    std::filesystem::create_directories(path, ec);
    return IsDirectory(path);
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error) {
    // Opened without blocking and checked before reading: a FIFO would wait for a writer for
    // ever, and a device or a folder is no file to read settings from.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        if (error) *error = "not a regular file";
        return std::nullopt;
    }
    std::string content;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // Interrupted reads are retried; any other error discards what was read.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = std::strerror(errno);
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return content;
}

bool WriteFileAtomic(const std::string& path, const std::string& content, bool durable) {
    std::string target = path;
    struct stat linkSt {};
    // A link is resolved so that the rename replaces the file it points to; when realpath fails,
    // as for a dangling link, the link itself is replaced.
    if (lstat(path.c_str(), &linkSt) == 0 && S_ISLNK(linkSt.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    // The temporary file sits beside the target so that the rename stays on one filesystem.
    std::string tmpl = target + ".tmp-XXXXXX";
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    struct stat old {};
    // Copies the old permission bits; a new file keeps the permissions mkostemp gave it.
    if (stat(target.c_str(), &old) == 0) ok = fchmod(fd, old.st_mode & 07777) == 0;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure so the loop cannot spin.
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (ok && durable) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(tmpl.c_str(), target.c_str()) == 0;
    // On any failure the temporary file is removed and the target is left as it was.
    if (!ok) unlink(tmpl.c_str());
    return ok;
}

bool RewriteFileInPlace(const std::string& path, const std::string& content) {
    // Non-blocking open: a FIFO in its place must not hang the program.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    struct stat st {};
    // The same file is kept rather than replaced, so its links and ownership stay.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string padded = content;
    // Example: an old file of 100 bytes and new content of 60 gets 40 newlines. If the final
    // truncation fails, the tail holds newlines instead of old text.
    if (ok && st.st_size > static_cast<off_t>(padded.size()))
        padded.append(static_cast<std::size_t>(st.st_size) - padded.size(), '\n');
    std::size_t done = 0;
    while (ok && done < padded.size()) {
        const ssize_t n =
            pwrite(fd, padded.data() + done, padded.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Truncation is needed only when padding was added.
    if (ok && padded.size() != content.size())
        ok = ftruncate(fd, static_cast<off_t>(content.size())) == 0;
    if (close(fd) != 0) ok = false;
    return ok;
}

}  // namespace kv
