// The remote file-system service: requests 306, 310, 314, 430, 440, 450 and 460 served on the
// shared folder, and the reply framing and parsing used by the requesting side.
#include "protocol/PeersFileService.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <set>

#include "platform/Files.h"
#include "platform/RenameNoReplace.h"
#include "platform/WirePath.h"
#include "protocol/ForAll.h"
#include "protocol/Peers.h"
#include "protocol/PeersEnvelope.h"

namespace kv {

namespace {

// The largest size a file list can state; FileList clamps bigger files to it, so a file of 5 GiB
// is listed as 2147483647 bytes.
constexpr std::int32_t kMaxWireSize = std::numeric_limits<std::int32_t>::max();

// Every refusal or failure of the service is a single ErrorText reply whose data is the text; only
// FileSet sends it together with other replies.
ServiceReply ErrorReply(std::string text) {
    return {cmd::ErrorText, TextData(text)};
}

// The entries of a folder that may be shown to a peer: names that can be asked for again on
// the wire (no "\" in them), and no symbolic link that leads outside the shared folder.
std::vector<DirEntry> Enumerate(const SharedFolder& shared, const std::string& folder) {
    std::vector<DirEntry> shown;
    auto entries = ListFolder(folder);
    // A folder that cannot be read gives an empty list, not an error, so the list replies then
    // simply show no entries.
    if (!entries) return shown;
    for (auto& e : *entries) {
        // Backslash is the wire separator (FileSet builds subfolder paths with it), so a name
        // holding one could not be asked for again.
        if (e.name.find('\\') != std::string::npos) continue;
        // The temporary file of a transfer still being received is not shown.
        if (e.isRegular && IsTemporaryName(e.name)) continue;
        // A link is kept only when shared.Contains accepts its full path; plain files and folders
        // are kept without that check.
        if (e.isSymlink && !shared.Contains(AddSlash(folder) + e.name)) continue;
        shown.push_back(std::move(e));
    }
    return shown;
}

// Folders whose names start with a dot are left out of folder lists and are not walked by FileSet.
bool IsListedFolder(const DirEntry& e) {
    return e.isDirectory && !e.name.empty() && e.name[0] != '.';
}

// Whether folder holds at least one subfolder that a folder list would show; stops at the
// first one found.
bool HasSubfolder(const SharedFolder& shared, const std::string& folder) {
    // Reads the folder directly rather than through Enumerate, so it can stop at the first match
    // without listing every entry.
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    const std::string base = AddSlash(folder);
    while (const dirent* d = readdir(dir)) {
        const std::string_view name = d->d_name;
        // The same names that Enumerate and IsListedFolder drop are skipped here, so the flag
        // agrees with what a folder list of that subfolder would show.
        if (name.empty() || name[0] == '.' || name.find('\\') != std::string_view::npos) continue;
        if (d->d_type == DT_DIR) return true;
        // DT_DIR is taken as is; a link or an entry of unknown type needs IsDirectory, and a link
        // then counts only when it stays inside the shared folder, as in Enumerate.
        if (d->d_type != DT_LNK && d->d_type != DT_UNKNOWN) continue;
        const std::string path = base + std::string(name);
        if (!IsDirectory(path)) continue;
        if (d->d_type == DT_LNK && !shared.Contains(path)) continue;
        return true;
    }
    return false;
}

// Reply: the folder text as received, then each listed subfolder's name and whether it has listed
// subfolders of its own, ended by FinishListReply.
std::vector<ServiceReply> FolderList(const SharedFolder& shared, std::string_view data) {
    FieldReader r(data);
    const std::string folder = r.Text();
    const auto local = shared.Local(WireFolder(folder));
    if (!local) return {ErrorReply(PathRefusedText(folder))};
    std::string reply;
    AppendText(reply, folder);
    for (const DirEntry& e : Enumerate(shared, AddSlash(*local))) {
        if (!IsListedFolder(e)) continue;
        AppendText(reply, e.name);
        AppendFlag(reply, HasSubfolder(shared, AddSlash(*local) + e.name));
    }
    FinishListReply(reply);
    return {{cmd::FolderList, std::move(reply)}};
}

std::vector<ServiceReply> FileList(const SharedFolder& shared, std::string_view data) {
    FieldReader r(data);
    const std::string folder = r.Text();
    const auto local = shared.Local(WireFolder(folder));
    if (!local) return {ErrorReply(PathRefusedText(folder))};
    std::string reply;
    AppendText(reply, folder);
    for (const DirEntry& e : Enumerate(shared, AddSlash(*local))) {
        // Regular files only: a device or a pipe cannot be transferred.
        if (e.isDirectory || !e.isRegular) continue;
        AppendText(reply, e.name);
        // Clamping rather than casting keeps a file of 2 GiB or more from showing up with a
        // negative or wrapped size.
        AppendInt(reply, static_cast<std::int32_t>(std::min<std::uint64_t>(
                             e.size, static_cast<std::uint64_t>(kMaxWireSize))));
        // The packed date-time travels as its 32-bit pattern in the signed field; ParseFileList
        // casts it back.
        AppendInt(reply, static_cast<std::int32_t>(e.dosTime));
    }
    FinishListReply(reply);
    return {{cmd::FileList, std::move(reply)}};
}

std::vector<ServiceReply> FileSet(const SharedFolder& shared, std::string_view data) {
    // Folders still to walk: the wire path, and the local path once it is known. The requested
    // folders go through the path boundary; subfolders found on the way are plain folders
    // inside an accepted one, so their local path follows from their parent's.
    struct Pending {
        std::string wire;
        std::optional<std::string> local;
    };
    std::deque<Pending> work;
    // Each folder is walked once, however often it is named or reached: a request naming one
    // folder hundreds of times would otherwise make a reply hundreds of times its size.
    std::set<std::string> walked;
    FieldReader r(data);
    // Request: folder names until an empty one or the end of the data; each is passed through
    // WireFolder before it is queued.
    for (std::string item = r.Text(); !item.empty(); item = r.Text())
        work.push_back({WireFolder(std::move(item)), std::nullopt});

    std::vector<ServiceReply> replies;
    std::string reply;
    bool found = false;
    // Breadth-first walk: subfolders join the back of the deque, so files of a folder come before
    // those of its subfolders.
    while (!work.empty()) {
        Pending item = std::move(work.front());
        work.pop_front();
        if (!walked.insert(item.wire).second) continue;
        // Only requested folders lack a local path here; subfolders arrive with theirs built from
        // the parent's.
        if (!item.local) item.local = shared.Local(item.wire);
        if (!item.local) {
            // A refused folder adds an ErrorText and the walk goes on, so one bad name doesn't
            // cancel the others.
            replies.push_back(ErrorReply(PathRefusedText(item.wire)));
            continue;
        }
        const std::string folder = AddSlash(*item.local);
        for (const DirEntry& e : Enumerate(shared, folder)) {
            if (e.isRegular) {
                // Each file is listed by its full wire path, e.g. A\B\x.txt for x.txt found in
                // subfolder B of A\.
                AppendText(reply, item.wire + e.name);
                found = true;
            } else if (IsListedFolder(e) && !e.isSymlink) {
                // Linked folders are not entered: a link to a parent would never end.
                work.push_back({item.wire + e.name + "\\", folder + e.name + "/"});
            }
        }
    }
    // The FileSet reply goes first, ahead of any ErrorTexts; when no file was found only those
    // errors, if any, are returned.
    if (found) {
        FinishListReply(reply);
        replies.insert(replies.begin(), {cmd::FileSet, std::move(reply)});
    }
    return replies;
}

// Deletes a folder item: every file of it and of its subfolders (found breadth first; links
// are removed as links, never followed), then the folders, the last found first. Returns false
// when anything could not be deleted.
bool DeleteFolderItem(const std::string& folder) {
    // Trailing slashes are cut so lstat judges the item itself: "link/" would be resolved through
    // the link to its folder.
    std::string top = folder;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    struct stat st {};
    if (lstat(top.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return unlink(top.c_str()) == 0;  // a link stands for itself

    bool ok = true;
    std::vector<std::string> folders{top};
    // folders grows while it is walked, so an index loop reaches every subfolder found; iterators
    // would be invalidated by push_back.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        DIR* dir = opendir(folders[i].c_str());
        if (!dir) {
            ok = false;
            continue;
        }
        std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
        // Names are collected before anything is removed, so no entry is deleted while the
        // directory is still being read.
        std::vector<std::string> names;
        while (const dirent* d = readdir(dir)) {
            const std::string_view name = d->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        for (const std::string& name : names) {
            const std::string path = folders[i] + "/" + name;
            struct stat est {};
            if (lstat(path.c_str(), &est) != 0) {
                ok = false;
            } else if (S_ISDIR(est.st_mode)) {
                // Subfolders named with a leading dot are left in place, so their parent stays
                // non-empty and its rmdir below reports failure.
                if (name[0] != '.') folders.push_back(path);
            } else if (unlink(path.c_str()) != 0) {
                ok = false;
            }
        }
    }
    // Reverse order of discovery removes every folder after all the folders found inside it, so
    // each rmdir meets an emptied folder.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (rmdir(it->c_str()) != 0) ok = false;
    return ok;
}

// Request: paths until an empty one; every item is tried even after a failure, and any failure
// gives one ErrorText without detail, else no reply.
std::vector<ServiceReply> Delete(const SharedFolder& shared, std::string_view data) {
    bool failed = false;
    FieldReader r(data);
    for (std::string item = r.Text(); !item.empty(); item = r.Text()) {
        // The last component is taken as is, matching the lstat and unlink below that act on a
        // link itself.
        const auto local = shared.Local(item, SharedFolder::LastLink::AsIs);
        // The shared root itself is never deleted.
        if (!local || shared.IsRoot(*local)) {
            failed = true;
            continue;
        }
        const char last = item.back();
        // A trailing backslash or slash marks a folder item; without it the item is unlinked as a
        // file, which fails on a folder.
        if (last == '\\' || last == '/') {
            if (!DeleteFolderItem(*local)) failed = true;
        } else if (unlink(local->c_str()) != 0) {
            failed = true;
        }
    }
    if (failed) return {ErrorReply("Error deleting file")};
    return {};
}

std::vector<ServiceReply> Rename(const SharedFolder& shared, std::string_view data) {
    FieldReader r(data);
    const std::string oldPath = r.Text();
    const std::string newPath = r.Text();
    const auto from = shared.Local(oldPath, SharedFolder::LastLink::AsIs);
    const auto to = shared.Local(newPath, SharedFolder::LastLink::AsIs);
    // Both paths must lie inside the shared folder and neither may be the root before anything
    // moves; the error names only the last part of the old path.
    const bool ok = from && to && !shared.IsRoot(*from) && !shared.IsRoot(*to) &&
                    !oldPath.empty() && !newPath.empty() && RenameNoReplace(*from, *to);
    if (!ok) return {ErrorReply("Error renaming file " + WireBaseName(oldPath))};
    return {};
}

std::vector<ServiceReply> MakeNew(const SharedFolder& shared, std::string_view data, bool folder,
                                  std::time_t now) {
    FieldReader r(data);
    const std::string wireFolder = r.Text();
    const auto local = shared.Local(WireFolder(wireFolder));
    if (!local) return {ErrorReply(PathRefusedText(wireFolder))};
    const std::string base = AddSlash(*local);
    // O_EXCL makes creation fail rather than open a file that already holds the chosen name, and
    // O_NOFOLLOW refuses a link standing there.
    const std::string name = folder ? NewFolderName(base) : NewFileName(base);
    bool ok;
    if (folder) {
        ok = MakeFolders(base + name);
    } else {
        const int fd =
            open((base + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        ok = fd >= 0;
        if (ok) close(fd);
    }
    if (!ok) return {ErrorReply("Cannot create " + wireFolder + name)};
    std::string reply;
    AppendText(reply, name);
    // The time sent is now packed as a DOS date-time, not a stamp read back from the new entry.
    AppendInt(reply, static_cast<std::int32_t>(PackDosDateTime(now)));
    return {{folder ? cmd::FolderMade : cmd::FileMade, std::move(reply)}};
}

}  // namespace

std::string PathRefusedText(std::string_view wirePath) {
    std::string shown(wirePath);
    // Control characters are shown as '?', so a path with a newline in it stays on one line of the
    // error text.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < ' ') c = '?';
    return "Path outside the shared folder: " + shown;
}

std::vector<ServiceReply> ServeFileRequest(const SharedFolder& shared, std::uint16_t code,
                                           std::string_view data, std::time_t now) {
    switch (code) {
        case cmd::GiveFolderList:
            return FolderList(shared, data);
        case cmd::GiveFileList:
            return FileList(shared, data);
        case cmd::GiveFileSet:
            return FileSet(shared, data);
        case cmd::DeleteFiles:
            return Delete(shared, data);
        case cmd::RenameFile:
            return Rename(shared, data);
        case cmd::MakeFolder:
            return MakeNew(shared, data, true, now);
        case cmd::MakeFile:
            return MakeNew(shared, data, false, now);
        // Other codes give an empty list.
        default:
            return {};
    }
}

// A reply shorter than one piece already ends on a short piece. Otherwise empty names are added
// until the length is not a multiple of kMaxPieceSize: if one lands it exactly on 8192, a second
// follows.
void FinishListReply(std::string& reply) {
    if (reply.size() < kMaxPieceSize) return;
    do {
        AppendText(reply, {});
    } while (reply.size() % kMaxPieceSize == 0);
}

std::vector<ListReplyJoiner::Complete> ListReplyJoiner::Feed(std::uint16_t code,
                                                             std::string_view piece) {
    std::vector<Complete> done;
    // While dropping, pieces of the given-up reply are discarded up to and including its first
    // short piece, which ends it.
    if (dropping_ && code == code_) {
        if (piece.size() != kMaxPieceSize) dropping_ = false;  // its last piece
        return done;
    }
    dropping_ = false;
    // A new code means the pending reply ended on a full piece with nothing after it, so it is
    // delivered as it is.
    if (!pending_.empty() && code != code_) {
        done.push_back({code_, std::move(pending_)});
        pending_.clear();
    }
    code_ = code;
    // Past kMaxJoinedBytes the reply is abandoned and its memory freed; dropping starts only if
    // this piece is full, since a short one was already the last.
    if (pending_.size() + piece.size() > kMaxJoinedBytes) {
        pending_.clear();
        pending_.shrink_to_fit();
        ++givenUp_;
        dropping_ = piece.size() == kMaxPieceSize;
        return done;
    }
    pending_.append(piece);
    // A short piece ends the reply; a full one waits for the next.
    if (piece.size() != kMaxPieceSize) {
        done.push_back({code_, std::move(pending_)});
        pending_.clear();
    }
    return done;
}

// code_ and givenUp_ are kept; the next Feed starts a new reply whatever its code.
void ListReplyJoiner::Reset() {
    pending_.clear();
    dropping_ = false;
}

FolderListing ParseFolderList(std::string_view data) {
    FolderListing list;
    FieldReader r(data);
    list.folder = r.Text();
    // Each name is followed by its flag; the first empty name, such as those FinishListReply adds,
    // ends the list.
    for (std::string name = r.Text(); !name.empty(); name = r.Text())
        list.entries.push_back({std::move(name), r.Flag()});
    return list;
}

FileListing ParseFileList(std::string_view data) {
    FileListing list;
    FieldReader r(data);
    list.folder = r.Text();
    for (std::string name = r.Text(); !name.empty(); name = r.Text()) {
        FileListing::Entry e;
        e.name = std::move(name);
        // A size of 2147483647 may stand for any larger file, since FileList clamps.
        e.size = r.Int();
        e.time = static_cast<std::uint32_t>(r.Int());
        list.entries.push_back(std::move(e));
    }
    return list;
}

std::vector<std::string> ParseFileSet(std::string_view data) {
    std::vector<std::string> paths;
    FieldReader r(data);
    for (std::string path = r.Text(); !path.empty(); path = r.Text())
        paths.push_back(std::move(path));
    return paths;
}

MadeEntry ParseMade(std::string_view data) {
    FieldReader r(data);
    MadeEntry made;
    made.name = r.Text();
    made.time = static_cast<std::uint32_t>(r.Int());
    return made;
}

// No empty text is added at the end: the readers stop at the end of the data as well.
std::string TextsData(const std::vector<std::string>& texts) {
    std::string data;
    for (const auto& t : texts) AppendText(data, t);
    return data;
}

}  // namespace kv
