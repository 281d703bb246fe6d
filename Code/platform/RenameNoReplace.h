// Renaming that never replaces what already has the new name: on Windows a rename onto an
// existing name fails, and peers and users rely on that; Linux's rename() would silently
// replace the target.
#pragma once

#include <string>

namespace kv {

// Renames from to to; false (errno set) when to exists or the rename fails. Uses renameat2
// with RENAME_NOREPLACE; where the file system lacks it, a hard link and an unlink for files
// (the link fails when the target exists) and a check followed by a rename for folders.
bool RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace kv
