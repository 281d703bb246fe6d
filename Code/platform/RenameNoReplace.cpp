/*
 * Gives a rename that fails with EEXIST instead of replacing an existing target, choosing a
 * fallback by file type when the native flag is refused.
 */
#include "platform/RenameNoReplace.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kv {

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these errors mean the flag itself is unavailable; any other failure, EEXIST included,
    // is final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        if (link(from.c_str(), to.c_str()) == 0) {
            if (unlink(from.c_str()) == 0) return true;
            const int error = errno;
            unlink(to.c_str());  // keep the old name only
            errno = error;
            return false;
        }
        // Any other link failure falls through to the check-then-rename path that folders take.
        if (errno == EEXIST) return false;
    }
    struct stat existing {};
    if (lstat(to.c_str(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    // The rename runs only when the target is truly missing; another lstat error is reported as it
    // is.
    if (errno != ENOENT) return false;
    return rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace kv
