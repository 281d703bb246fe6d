// File transfer: queuing and starting, heads, bodies and tails on both sides, cancelling, and
// the routing of every file command of a session (FileService).
#include "protocol/PeersTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/WirePath.h"
#include "protocol/ForAll.h"
#include "protocol/ForAllCrc.h"
#include "protocol/PeerEvents.h"
#include "protocol/PeersEnvelope.h"
#include "protocol/PeersExtensions.h"
#include "protocol/TransferQueue.h"

namespace kv {

// The temporary file of a receiving transfer, written through a buffer so that a fast
// transfer does not make one system call per 4096-byte piece.
class FileSink {
  public:
    // Creates the file; it must not exist yet, and a link in its place is not followed.
    static std::unique_ptr<FileSink> Create(const std::string& path) {
        const int fd =
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        return std::unique_ptr<FileSink>(new FileSink(fd));
    }
    // Opens a part that may be resumed, creating it when missing (a link in its place is not
    // followed, and it must be a regular file): its first `keep` bytes stay, the rest goes,
    // and writing goes on after them.
    static std::unique_ptr<FileSink> OpenPart(const std::string& path, std::int64_t keep) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < keep ||
            ::ftruncate(fd, keep) != 0 || ::lseek(fd, keep, SEEK_SET) != keep) {
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<FileSink>(new FileSink(fd));
    }
    ~FileSink() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool Write(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > kBufferSize && !Flush()) return false;
        buffer_.append(bytes);
        return true;
    }
    // Drops everything written so far: the file is empty again.
    bool Truncate() {
        buffer_.clear();
        return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
    }
    // Writes what is buffered and closes the file; false when anything could not be written.
    // The data is flushed to the disk before the file is renamed into place, so a crash
    // right after the rename cannot leave a complete-looking file with missing contents.
    bool Close() {
        bool ok = Flush();
        if (ok && ::fsync(fd_) != 0) ok = false;
        if (::close(fd_) != 0) ok = false;
        fd_ = -1;
        return ok;
    }

  private:
    static constexpr std::size_t kBufferSize = 256 * 1024;

    explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

    bool Flush() {
        std::size_t at = 0;
        while (at < buffer_.size()) {
            const ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        buffer_.clear();
        return true;
    }

    int fd_;
    std::string buffer_;
};

namespace {

// The file an upload or a served download reads its body from, with a larger buffer than
// the stream's default.
class SourceFile final : public std::ifstream {
  public:
    explicit SourceFile(const std::string& path) : buffer_(64 * 1024) {
        rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        open(path, std::ios::in | std::ios::binary);
    }
    ~SourceFile() override { close(); }

  private:
    std::vector<char> buffer_;
};

std::uint16_t HeadCode(int slot) {
    return slot == 0 ? cmd::HaveFileHeadByHim : cmd::HaveFileHeadByMe;
}
std::uint16_t BodyCode(int slot) {
    return slot == 0 ? cmd::FileBodyByHim : cmd::FileBodyByMe;
}
std::uint16_t TailCode(int slot) {
    return slot == 0 ? cmd::FileTailByHim : cmd::FileTailByMe;
}
std::uint16_t StopCode(int slot) {
    return slot == 0 ? cmd::FileStopByHim : cmd::FileStopByMe;
}

std::uint64_t& SlotOf(TPeer& peer, int slot) {
    return slot == 0 ? peer.ownTransfer : peer.peerTransfer;
}

// Frees the transfer's slot in its session, if the slot still names it.
void ClearSlot(TFileObj& t) {
    TPeer* peer = t.session.Get();
    if (peer && SlotOf(*peer, t.slot) == t.serial) SlotOf(*peer, t.slot) = 0;
}

// Removes the stream item sending the transfer's body, if there is one.
void DropBodyItem(TFileObj& t) {
    const std::uint64_t item = std::exchange(t.item, 0);
    if (TPeer* peer = t.session.Get(); peer && item != 0) peer->RemoveItemBySerial(item);
}

std::int64_t NowMs(const TPeer& peer) {
    return peer.Host().GetClock().TickMs();
}

void Log(TPeer& peer, const std::string& text) {
    peer.Host().Events().LogEvent(text);
}

std::string LocalBaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "45.3": one decimal, the whole part with thousands separators.
std::string OneDecimal(double value) {
    const auto tenths = static_cast<std::int64_t>(std::llround(value * 10.0));
    return GroupThousands(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Flushes a folder's entries to the disk (after a rename into it).
void SyncFolder(const std::string& filePath) {
    const std::size_t slash = filePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : filePath.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Ends a transfer as failed: the peer told when asked (and the transfer holds its slot), the
// slot freed, the file closed, the body's stream item dropped and the temporary file deleted.
// A part that may be resumed stays when the connection was the cause: what was received is
// written out, and the transfer keeps the part until it is taken over or the task goes.
void Fail(TFileObj& t, int error, bool notify) {
    if (t.status == tsFailed || t.status == tsCompleted) return;
    TPeer* peer = t.session.Get();
    if (peer && notify && t.status != tsWaiting && SlotOf(*peer, t.slot) == t.serial)
        peer->PostBlock(StopCode(t.slot), EmptyText());
    ClearSlot(t);
    t.status = tsFailed;
    t.error = error;
    t.Changed();
    const bool keep = error == terr::Communication && t.keepPart && !t.tempPath.empty();
    if (t.file && keep) (void)t.file->Close();
    t.file.reset();
    DropBodyItem(t);
    if (!t.tempPath.empty() && !keep) {
        ::unlink(t.tempPath.c_str());
        t.tempPath.clear();
    }
}

bool InterruptedOrWaiting(const TFileObj& t) {
    return (t.status >= tsWaiting && t.status <= tsFinishing) ||
           (t.status == tsFailed && t.error == terr::Communication);
}

}  // namespace

// ---- TFileObj and its texts ----

TFileObj::TFileObj() = default;

TFileObj::~TFileObj() {
    ClearSlot(*this);
    DropBodyItem(*this);
    file.reset();
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
}

void TFileObj::Changed() {
    shown = false;
    if (ended && (status == tsFailed || status == tsCompleted)) ended(*this);
}

const char* TransferErrorText(int error) {
    switch (error) {
        case terr::Canceled:
            return "Canceled by user";
        case terr::CannotOpen:
            return "The file cannot be open";
        case terr::CannotCreate:
            return "The file cannot be created";
        case terr::CannotRead:
            return "Cannot read from the file";
        case terr::CannotWrite:
            return "Cannot write to the file";
        case terr::Control:
            return "Control error";
        case terr::CannotRename:
            return "Cannot rename the temporary file";
        case terr::NotFound:
            return "File not found";
        case terr::WrongChecksum:
            return "Wrong check sum";
        case terr::UploadDenied:
        case terr::DownloadDenied:
            return "Not permited";
        default:
            return "Communication Error";
    }
}

std::string UploadFailedText(const std::string& name, int error) {
    return "Error receiving file " + name + ": " + TransferErrorText(error);
}

std::string TransferStatusText(const TFileObj& t) {
    switch (t.status) {
        case tsWaiting:
            return "Waiting in queue";
        case tsHeader:
            return "Header";
        case tsRunning: {
            std::string text;
            if (t.size <= 0)
                text = "100%";
            else if (t.done > t.size)
                text = GroupThousands(t.done);  // past a size announced too small (>= 2 GiB)
            else
                text =
                    OneDecimal(100.0 / static_cast<double>(t.size) * static_cast<double>(t.done)) +
                    "%";
            const std::int64_t seconds = (t.lastTick - t.startTick) / 1000;
            if (seconds >= 1) text += " at " + GroupThousands(t.done / seconds) + "/Sec";
            return text;
        }
        case tsFinishing:
            return "Finishing";
        case tsFailed:
            return TransferErrorText(t.error);
        case tsCompleted:
            return "Completed";
        default:
            return {};
    }
}

std::string TransferSizeText(const TFileObj& t) {
    if (t.done > t.size) return GroupThousands(t.done);
    if (t.done > 0 && t.done < t.size) return GroupThousands(t.done) + "/" + GroupThousands(t.size);
    return GroupThousands(t.size);
}

int TransferIcon(const TFileObj& t) {
    switch (t.status) {
        case tsWaiting:
            return 0;
        case tsHeader:
        case tsRunning:
        case tsFinishing:
            return t.direction == tdUpload ? 2 : 1;
        case tsFailed:
            return 3;
        case tsCompleted:
            return 4;
        default:
            return 0;
    }
}

void CancelTransfer(TFileObj& t, bool notify) {
    if (t.status == tsFailed || t.status == tsCompleted) return;
    // A waiting task leaves the session's queued count, so the count stays the number of
    // tasks that can still start.
    TPeer* peer = t.session.Get();
    if (t.status == tsWaiting && peer && peer->queuedTasks > 0) --peer->queuedTasks;
    Fail(t, terr::Canceled, notify);
}

// ---- The service ----

FileService::FileService(TransferQueue& tasks, std::function<std::string()> sharedFolder)
    : tasks_(tasks), sharedFolder_(std::move(sharedFolder)) {}

FileService::~FileService() {
    alive_.Revoke();
}

std::unique_ptr<TFileObj> FileService::NewTransfer(TPeer& peer, int slot, int direction) {
    auto t = std::make_unique<TFileObj>();
    t->session = SessionLink(peer);
    t->slot = slot;
    t->direction = direction;
    t->peerName = peer.DisplayName();
    return t;
}

TFileObj& FileService::QueueDownload(TPeer& peer, const std::string& remotePath,
                                     const std::string& localFolder) {
    auto t = NewTransfer(peer, 0, tdDownload);
    t->path = remotePath;
    t->remotePath = remotePath;
    t->targetFolder = AddSlash(localFolder);
    t->name = WireBaseName(remotePath);
    TFileObj& ref = tasks_.Add(std::move(t), -1);
    ++peer.queuedTasks;
    return ref;
}

TFileObj& FileService::QueueUpload(TPeer& peer, const std::string& localPath,
                                   const std::string& remoteFolder, std::int64_t shownSize,
                                   bool refreshBrowser) {
    auto t = NewTransfer(peer, 0, tdUpload);
    t->path = localPath;
    t->targetFolder = remoteFolder;
    t->name = LocalBaseName(localPath);
    t->refreshBrowser = refreshBrowser;
    TFileObj& ref = tasks_.Add(std::move(t), shownSize);
    ++peer.queuedTasks;
    return ref;
}

void FileService::StartNextTransfer(TPeer& peer) {
    const std::int64_t now = NowMs(peer);
    if (TFileObj* t = InSlot(peer, 0);
        t && t->status == tsHeader && now - t->lastTick > kRequestTimeoutMs) {
        Log(peer, "No answer from the peer: " + t->path);
        Fail(*t, terr::Communication, true);
    }
    if (TFileObj* t = InSlot(peer, 0);
        t && t->awaitingReceipt && now - t->lastTick > kRequestTimeoutMs) {
        Log(peer, "No receipt from the peer: " + t->path);
        t->awaitingReceipt = false;
        Fail(*t, terr::Communication, false);
    }
    if (!peer.IsReady() || InSlot(peer, 0) || peer.queuedTasks <= 0) return;
    --peer.queuedTasks;
    TFileObj* t = tasks_.NextWaiting(peer);
    if (!t) return;
    peer.ownTransfer = t->serial;
    t->slot = 0;
    t->status = tsHeader;
    t->startTick = t->lastTick = now;
    t->Changed();
    if (t->direction == tdUpload) {
        peer.PostBlock(cmd::WantUpload, EmptyText());
        return;
    }
    // With resume agreed, the part this download kept (its name says which download it
    // belongs to) is offered; the server says where its body starts.
    std::optional<ext::Part> held;
    if (peer.Agreed(ext::Resume) && ClaimPart(*t, held) && held) {
        t->partOffered = held;
        Log(peer, "ResumeDownload: " + t->path + " from " + std::to_string(held->offset));
        peer.PostBlock(ext::ResumeDownload, ext::ResumeDownloadData({t->path, *held}));
        return;
    }
    peer.PostBlock(cmd::GiveFileHead, TextData(t->path));
}

// ---- Temporary files left by an earlier run ----

void FileService::SetPartialRecord(std::string recordPath) {
    partialRecord_ = std::move(recordPath);
    if (partialRecord_.empty()) return;
    // Only files with the temporary name form are removed, whatever the record says (the
    // parser leaves out every other line).
    if (const auto old = ReadWholeFile(partialRecord_)) {
        for (TempEntry& e : ParseTempRecord(*old)) {
            if (e.kind == TempKind::Plain)
                ::unlink(e.path.c_str());
            else if (std::none_of(kept_.begin(), kept_.end(),
                                  [&](const TempEntry& k) { return k.path == e.path; }))
                kept_.push_back(std::move(e));
        }
    }
    PruneParts();
    WritePartialRecord();
}

void FileService::PruneParts() {
    std::set<std::string> held;
    std::set<std::string> wanted;  // parts of downloads that still wait or were interrupted
    tasks_.ForEachTransfer([&](TFileObj& t) {
        if (!t.tempPath.empty()) held.insert(t.tempPath);
        if (t.slot == 0 && t.direction == tdDownload && InterruptedOrWaiting(t))
            wanted.insert(PartPathOf(t));
    });
    const std::time_t now = std::time(nullptr);
    std::vector<std::pair<std::time_t, std::string>> received;
    std::set<std::string> gone;
    for (const TempEntry& e : kept_) {
        const auto entry = StatEntry(e.path);
        if (held.count(e.path) || !entry || !PartSize(e.path)) {
            gone.insert(e.path);  // a transfer holds it now, or it is not there
            continue;
        }
        const bool keep = e.kind == TempKind::Download ? wanted.count(e.path) > 0
                                                       : now - entry->mtime <= kReceivedPartSeconds;
        if (!keep) {
            ::unlink(e.path.c_str());
            gone.insert(e.path);
        } else if (e.kind == TempKind::Received) {
            received.emplace_back(entry->mtime, e.path);
        }
    }
    if (received.size() > kMaxReceivedParts) {
        std::sort(received.begin(), received.end(), std::greater<>());
        for (std::size_t i = kMaxReceivedParts; i < received.size(); ++i) {
            ::unlink(received[i].second.c_str());
            gone.insert(received[i].second);
        }
    }
    if (gone.empty()) return;
    std::erase_if(kept_, [&](const TempEntry& e) { return gone.count(e.path) > 0; });
    WritePartialRecord();
}

void FileService::KeepPartsAtExit() {
    tasks_.ForEachTransfer([&](TFileObj& t) {
        if (!t.keepPart || t.tempPath.empty()) return;
        if (t.file) (void)t.file->Close();
        t.file.reset();
        kept_.push_back({std::exchange(t.tempPath, std::string()),
                         t.slot == 0 ? TempKind::Download : TempKind::Received});
    });
    WritePartialRecord();
}

void FileService::WritePartialRecord() {
    if (partialRecord_.empty()) return;
    // Every temporary file that may exist now: entries of transfers that ended since are
    // harmless (their files are gone or renamed) and drop out at the next write.
    std::vector<TempEntry> entries;
    tasks_.ForEachTransfer([&](TFileObj& t) {
        if (t.tempPath.empty()) return;
        const TempKind kind = !t.keepPart   ? TempKind::Plain
                              : t.slot == 0 ? TempKind::Download
                                            : TempKind::Received;
        entries.push_back({t.tempPath, kind});
    });
    for (const TempEntry& e : kept_)
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const TempEntry& x) { return x.path == e.path; }))
            entries.push_back(e);
    // A record that cannot be written only means that a crash may leave a temporary file. It
    // is written at the start of every transfer, so in place and not flushed: replacing it
    // (or flushing it) would cost every file of a folder of small files a disk write, and
    // only a crash of the whole system could lose the record.
    std::string text = TempRecordText(entries);
    if (recordWritten_ && *recordWritten_ == text) return;
    if (RewriteFileInPlace(partialRecord_, text))
        recordWritten_ = std::move(text);
    else
        recordWritten_.reset();
}

// ---- Routing ----

void FileService::HandleFileCommand(TPeer& peer, std::uint16_t code, std::string_view data) {
    switch (code) {
        case cmd::GiveFolderList:
        case cmd::GiveFileList:
        case cmd::GiveFileSet:
        case cmd::DeleteFiles:
        case cmd::RenameFile:
        case cmd::MakeFolder:
        case cmd::MakeFile:
            Serve(peer, code, data);
            break;
        case cmd::FolderList:
        case cmd::FileList:
        case cmd::FileSet:
            ListReply(peer, code, data);
            break;
        case cmd::FolderMade:
            if (peer.HasFileBrowser()) peer.Host().Events().RemoteFolderMade(peer, ParseMade(data));
            break;
        case cmd::FileMade:
            if (peer.HasFileBrowser()) peer.Host().Events().RemoteFileMade(peer, ParseMade(data));
            break;
        case cmd::DenyRename:
            if (peer.HasFileBrowser()) peer.Host().Events().RemoteRenameRefused(peer);
            break;
        case cmd::DenyUpload:
            Denied(peer, terr::UploadDenied, "DenyUpload:");
            break;
        case cmd::DenyDownload:
            Denied(peer, terr::DownloadDenied, "DenyDownload:");
            break;
        case cmd::AbleUpload:
            AbleUpload(peer);
            break;
        case cmd::GiveFileHead:
            GiveFileHead(peer, data, false);
            break;
        case ext::ResumeDownload:
            GiveFileHead(peer, data, true);
            break;
        case ext::DownloadFrom:
            DownloadFromArrived(peer, data);
            break;
        case ext::PartHeld:
            PartHeldArrived(peer, data);
            break;
        case ext::UploadFrom:
            UploadFromArrived(peer, data);
            break;
        case cmd::HaveFileHeadByHim:
            HeadByHim(peer, data);
            break;
        case cmd::HaveFileHeadByMe:
            HeadByMe(peer, data);
            break;
        case cmd::FileBodyByHim:
            Body(peer, 1, data);
            break;
        case cmd::FileBodyByMe:
            Body(peer, 0, data);
            break;
        case cmd::FileTailByHim:
            Tail(peer, 1, data);
            break;
        case cmd::FileTailByMe:
            Tail(peer, 0, data);
            break;
        case cmd::FileStopByHim:
            Stop(peer, 1);
            break;
        case cmd::FileStopByMe:
            Stop(peer, 0);
            break;
        case cmd::FileHeadTaken:
            HeadTaken(peer);
            break;
        case cmd::ErrorText:
            UploadFailedAtPeer(peer, data);
            break;
        case ext::UploadReceipt:
            ReceiptArrived(peer, data);
            break;
        default:
            break;  // the denials shown by the session need nothing more
    }
}

void FileService::Serve(TPeer& peer, std::uint16_t code, std::string_view data) {
    const SharedFolder shared(sharedFolder_());
    for (ServiceReply& reply : ServeFileRequest(shared, code, data, peer.Host().Now()))
        peer.PostBlock(reply.code, std::move(reply.data));
}

void FileService::ListReply(TPeer& peer, std::uint16_t code, std::string_view piece) {
    // Without a browser no list was asked for: nothing is joined for nobody.
    if (!peer.HasFileBrowser()) {
        joiners_.erase(&peer);
        return;
    }
    for (ListReplyJoiner::Complete& reply : joiners_[&peer].Feed(code, piece)) {
        if (!peer.HasFileBrowser()) continue;
        PeerEvents& events = peer.Host().Events();
        if (reply.code == cmd::FolderList)
            events.FolderListArrived(peer, ParseFolderList(reply.data));
        else if (reply.code == cmd::FileList)
            events.FileListArrived(peer, ParseFileList(reply.data));
        else
            events.FileSetArrived(peer, ParseFileSet(reply.data));
    }
}

void FileService::SessionReset(TPeer& peer) {
    joiners_.erase(&peer);
    lastUploads_.erase(&peer);
    for (int slot : {0, 1}) {
        if (TFileObj* t = InSlot(peer, slot)) {
            Fail(*t, terr::Communication, false);
            KeepReceivedPart(*t);
        }
    }
}

void FileService::SessionDestroyed(TPeer& peer) {
    joiners_.erase(&peer);
    lastUploads_.erase(&peer);
    // The session's link already reports it gone, so nothing here reaches back into it.
    tasks_.ForEachTransfer([&](TFileObj& t) {
        if (!t.session.Names(peer)) return;
        Fail(t, terr::Communication, false);
        KeepReceivedPart(t);
    });
}

void FileService::KeepReceivedPart(TFileObj& t) {
    // The rows of transfers peers started are dropped after a while; the part of a received
    // upload outlives its row, until it is resumed or stale.
    if (t.slot != 1 || !t.keepPart || t.tempPath.empty() || t.status != tsFailed) return;
    kept_.push_back({std::exchange(t.tempPath, std::string()), TempKind::Received});
    WritePartialRecord();
}

TFileObj* FileService::InSlot(const TPeer& peer, int slot) const {
    const std::uint64_t serial = slot == 0 ? peer.ownTransfer : peer.peerTransfer;
    if (serial == 0) return nullptr;
    TFileObj* t = tasks_.Find(serial);
    return t && t->session.Get() == &peer ? t : nullptr;
}

// ---- Sending side ----

void FileService::Denied(TPeer& peer, int error, const char* log) {
    TFileObj* t = InSlot(peer, 0);
    const int direction = error == terr::UploadDenied ? tdUpload : tdDownload;
    if (!t || t->direction != direction) return;
    Log(peer, log + t->path);
    Fail(*t, error, false);
}

void FileService::AbleUpload(TPeer& peer) {
    TFileObj* t = InSlot(peer, 0);
    if (t && t->direction == tdUpload && t->status == tsHeader) SendHead(peer, *t);
}

void FileService::GiveFileHead(TPeer& peer, std::string_view data, bool resume) {
    FieldReader r(data);
    const std::string path = r.Text();
    auto t = NewTransfer(peer, 1, tdUpload);
    // A part the requester holds that cannot be read is no part: the whole file follows.
    if (resume)
        if (const auto request = ext::ParseResumeDownload(data)) t->partOffered = request->part;
    t->name = WireBaseName(path);
    const auto local = SharedFolder(sharedFolder_()).Local(path);
    t->path = local ? *local : path;
    t->status = tsHeader;
    TFileObj& ref = tasks_.Add(std::move(t), -1);
    peer.peerTransfer = ref.serial;
    if (!local) {
        // Outside the shared folder: answered as a missing file, nothing is looked at.
        Fail(ref, terr::NotFound, false);
        Log(peer, "SendFileHead - File not found:" + path);
        return;
    }
    SendHead(peer, ref);
}

SendCallback FileService::MakeCallback(TFileObj& t) {
    AliveGuard::Token service = alive_.Watch();
    const std::uint64_t serial = t.serial;
    return [this, service, serial](TPeer& peer, TSendObj& item) {
        TFileObj* transfer = service.Alive() ? tasks_.Find(serial) : nullptr;
        if (!transfer) {
            item.error = terr::Canceled;  // the transfer is gone: end the item
            return;
        }
        PieceSent(peer, *transfer, item);
    };
}

void FileService::SendHead(TPeer& peer, TFileObj& t) {
    const auto entry = StatEntry(t.path);
    if (!entry || entry->isDirectory || !entry->isRegular) {
        Fail(t, terr::NotFound, false);
        Log(peer, "SendFileHead - File not found:" + t.path);
        return;
    }
    t.size = static_cast<std::int64_t>(entry->size);
    t.time = entry->dosTime;
    t.attributes = entry->attributes;
    t.done = 0;
    const std::int64_t announced = std::min({t.size, announcedLimit_, kMaxAnnouncedSize});
    std::string head;
    AppendText(head, t.name);
    AppendInt(head, static_cast<std::int32_t>(announced));
    AppendInt(head, static_cast<std::int32_t>(t.time));
    AppendInt(head, static_cast<std::int32_t>(t.attributes));
    AppendText(head, t.slot == 0 ? t.targetFolder : std::string());
    t.callback = MakeCallback(t);
    t.startTick = t.lastTick = NowMs(peer);
    t.Changed();
    // A served download asked from a part: where the body starts goes right before the head.
    if (t.slot == 1 && t.partOffered)
        peer.PostBlock(ext::DownloadFrom, ext::FromData(CheckOfferedPart(t)));
    peer.PostBlock(HeadCode(t.slot), std::move(head), t.callback);
    Log(peer, "SendFileHead: " + t.path);
}

void FileService::PieceSent(TPeer& peer, TFileObj& t, TSendObj& item) {
    t.lastTick = NowMs(peer);
    if (t.status == tsFailed || t.status == tsCompleted) {
        item.error = terr::Canceled;
        ClearSlot(t);
        return;
    }
    if (item.error != 0) {
        Fail(t, item.error, true);  // the item may be gone now
        return;
    }
    switch (t.status) {
        case tsHeader:
            // An upload waits until the receiver has taken the head as well: a receiver that
            // cannot create the file stops it instead, and the upload must not end as sent.
            t.headSent = true;
            if (t.slot == 1 || t.headTaken) SendBody(peer, t);
            return;
        case tsRunning: {
            if (item.Serial() != t.item) return;
            t.done = t.resumedFrom + item.progress;
            t.Changed();
            if (t.done < t.size) return;
            t.status = tsFinishing;
            t.checksum = item.checksum;
            std::string tail;
            AppendInt(tail, static_cast<std::int32_t>(t.checksum));
            peer.PostBlock(TailCode(t.slot), std::move(tail), t.callback);
            Log(peer, "SendFileTail");
            // A served download frees the peer's slot as soon as its tail is queued: the peer
            // asks for its next file the moment the tail arrives, and a request that finds the
            // slot busy is ignored, which would leave the peer waiting for an answer.
            if (t.slot == 1) ClearSlot(t);
            return;
        }
        case tsFinishing: {
            DropBodyItem(t);
            if (t.awaitingReceipt) return;
            Log(peer, "File is sent");
            if (t.slot == 0 && t.direction == tdUpload && peer.Agreed(ext::UploadReceipts)) {
                // Completed only once the receiver confirms the file is in place.
                t.awaitingReceipt = true;
                t.lastTick = NowMs(peer);
                return;
            }
            if (t.slot == 0) {
                UploadCompleted(peer, t);
                return;
            }
            t.status = tsCompleted;
            t.Changed();
            ClearSlot(t);
            return;
        }
        default:
            return;
    }
}

void FileService::UploadCompleted(TPeer& peer, TFileObj& t) {
    t.status = tsCompleted;
    t.awaitingReceipt = false;
    t.Changed();
    ClearSlot(t);
    lastUploads_[&peer] = t.serial;
    if (peer.HasFileBrowser()) peer.Host().Events().RemoteRefreshRequest(peer, t.refreshBrowser);
    if (peer.queuedTasks <= 0) peer.Host().PlayEventSound("Done.wav");
}

void FileService::ReceiptArrived(TPeer& peer, std::string_view data) {
    TFileObj* t = InSlot(peer, 0);
    if (!t || t->direction != tdUpload || !t->awaitingReceipt) return;
    const ext::Receipt receipt = ext::ParseReceipt(data);
    if (receipt.name != t->name) return;
    if (receipt.result == 0) {
        Log(peer, "Upload receipt: " + t->path);
        UploadCompleted(peer, *t);
        return;
    }
    const int error =
        receipt.result == terr::CannotWrite || receipt.result == terr::WrongChecksum ||
                receipt.result == terr::CannotRename || receipt.result == terr::Control
            ? receipt.result
            : terr::Communication;
    Log(peer, "Upload failed at the peer: " + t->path);
    t->awaitingReceipt = false;
    Fail(*t, error, false);
}

void FileService::SendBody(TPeer& peer, TFileObj& t) {
    auto source = std::make_unique<SourceFile>(t.path);
    if (!source->is_open()) {
        Log(peer, "Cannot open file");
        Fail(t, terr::CannotOpen, true);
        return;
    }
    // An upload told of the part its receiver holds says where its body starts (a served
    // download said so before its head).
    if (t.slot == 0 && t.partOffered) {
        const std::int64_t from = CheckOfferedPart(t);
        Log(peer, from > 0 ? "UploadFrom: " + std::to_string(from) + " " + t.path
                           : "UploadFrom: the part held does not match: " + t.path);
        peer.PostBlock(ext::UploadFrom, ext::FromData(from));
    }
    if (t.resumedFrom > 0 && !source->seekg(t.resumedFrom)) {
        Fail(t, terr::CannotRead, true);
        return;
    }
    t.status = tsRunning;
    t.done = t.resumedFrom;
    t.Changed();
    TSendObj& body = peer.PostStream(std::move(source), t.size - t.resumedFrom, BodyCode(t.slot),
                                     t.serial, t.callback);
    // The tail carries the register over the whole file: it goes on from the bytes held.
    body.checksum = t.prefixChecksum;
    t.item = body.Serial();
    Log(peer, "SendFileBody");
}

void FileService::HeadTaken(TPeer& peer) {
    TFileObj* t = InSlot(peer, 0);
    if (!t || t->direction != tdUpload || t->status != tsHeader) return;
    t->headTaken = true;
    t->lastTick = NowMs(peer);
    if (t->headSent) SendBody(peer, *t);
}

// ---- Receiving side ----

bool FileService::CreateTemporary(TPeer& peer, TFileObj& t) {
    t.tempPath = TempFileName(t.targetFolder, peer.Host().GetClock());
    t.file = FileSink::Create(t.tempPath);
    if (!t.file) {
        t.tempPath.clear();
        return false;
    }
    WritePartialRecord();
    t.done = 0;
    t.checksum = kCrc32Start;
    t.startTick = t.lastTick = NowMs(peer);
    return true;
}

bool FileService::OpenReceiving(TPeer& peer, TFileObj& t, std::int64_t keep) {
    t.file = FileSink::OpenPart(t.tempPath, keep);
    if (!t.file) return false;
    WritePartialRecord();
    t.done = 0;
    t.checksum = kCrc32Start;
    t.startTick = t.lastTick = NowMs(peer);
    return true;
}

// ---- Resume ----

std::string FileService::PartPathOf(const TFileObj& t) {
    return AddSlash(t.targetFolder) +
           PartFileName(t.peerName,
                        t.slot == 0 && t.direction == tdDownload ? t.remotePath : t.name);
}

bool FileService::PartInUse(const std::string& path, const TFileObj* except) const {
    bool used = false;
    tasks_.ForEachTransfer([&](TFileObj& t) {
        if (&t != except && t.file && t.tempPath == path) used = true;
    });
    return used;
}

bool FileService::ClaimPart(TFileObj& t, std::optional<ext::Part>& held) {
    const std::string path = PartPathOf(t);
    if (PartInUse(path, &t)) return false;
    // Whoever held it until now lets go: an interrupted task of the same transfer, or the
    // record of the parts kept from before.
    tasks_.ForEachTransfer([&](TFileObj& other) {
        if (&other != &t && other.tempPath == path) other.tempPath.clear();
    });
    std::erase_if(kept_, [&](const TempEntry& e) { return e.path == path; });
    t.keepPart = true;
    t.tempPath = path;
    held = HeldPartAt(path);
    WritePartialRecord();
    return true;
}

std::int64_t FileService::CheckOfferedPart(TFileObj& t) {
    t.resumedFrom = 0;
    t.prefixChecksum = kCrc32Start;
    if (!t.partOffered || t.partOffered->offset <= 0 || t.partOffered->offset > t.size) return 0;
    const auto sum = PrefixChecksum(t.path, t.partOffered->offset);
    if (!sum || *sum != t.partOffered->checksum) return 0;
    t.resumedFrom = t.partOffered->offset;
    t.prefixChecksum = *sum;
    return t.resumedFrom;
}

void FileService::DownloadFromArrived(TPeer& peer, std::string_view data) {
    TFileObj* t = InSlot(peer, 0);
    if (!t || t->direction != tdDownload || t->status != tsHeader || !t->partOffered ||
        t->fromAnswer)
        return;
    const auto from = ext::ParseFrom(data);
    // Only the part offered or nothing: a part is never joined at another place.
    if (!from || (*from != 0 && *from != t->partOffered->offset)) {
        Log(peer, "DownloadFrom: not the part offered: " + t->path);
        Fail(*t, terr::Control, true);
        return;
    }
    t->fromAnswer = *from;
    t->lastTick = NowMs(peer);
}

void FileService::PartHeldArrived(TPeer& peer, std::string_view data) {
    TFileObj* t = InSlot(peer, 0);
    if (!t || t->direction != tdUpload || t->status != tsHeader || t->headTaken) return;
    // An offer that cannot be read is answered as a part that does not match: the receiver
    // waits for an answer either way.
    t->partOffered = ext::ParsePart(data).value_or(ext::Part{0, kCrc32Start});
}

void FileService::UploadFromArrived(TPeer& peer, std::string_view data) {
    TFileObj* t = InSlot(peer, 1);
    if (!t || t->direction != tdDownload || t->status != tsRunning || !t->awaitingFrom || !t->file)
        return;
    t->awaitingFrom = false;
    const auto from = ext::ParseFrom(data);
    if (from && *from > 0 && *from == t->partOffered->offset) {
        t->resumedFrom = t->done = *from;
        t->checksum = t->partOffered->checksum;
        t->Changed();
        Log(peer, "Resumed at " + std::to_string(*from) + ": " + t->path);
        return;
    }
    if (from && *from == 0) {
        Log(peer, "The part held does not match the peer's file: " + t->path);
        if (!t->file->Truncate()) Fail(*t, terr::CannotWrite, true);
        return;
    }
    Log(peer, "UploadFrom: not the part offered: " + t->path);
    Fail(*t, terr::Control, true);
}

void FileService::HeadByHim(TPeer& peer, std::string_view data) {
    FieldReader r(data);
    const std::string name = r.Text();
    const std::int32_t size = r.Int();
    const std::int32_t time = r.Int();
    const std::int32_t attributes = r.Int();
    const std::string folder = r.Text();

    if (TFileObj* old = InSlot(peer, 1)) Fail(*old, terr::Control, false);

    auto t = NewTransfer(peer, 1, tdDownload);
    t->name = name;
    t->size = std::max<std::int32_t>(size, 0);
    t->time = static_cast<std::uint32_t>(time);
    t->attributes = static_cast<std::uint32_t>(attributes);
    const auto local = SharedFolder(sharedFolder_()).Local(WireFolder(folder));
    t->targetFolder = local ? AddSlash(*local) : folder;
    t->path = t->targetFolder + name;
    t->status = tsHeader;
    TFileObj& ref = tasks_.Add(std::move(t), -1);
    peer.peerTransfer = ref.serial;

    // The target folder must stay inside the shared folder and the name be one plain name.
    // With resume agreed the file is written into this upload's part, and what it holds
    // already is offered to the uploader.
    std::optional<ext::Part> held;
    if (!local || !IsPlainName(name) || !MakeFolders(ref.targetFolder) ||
        !((peer.Agreed(ext::Resume) && ClaimPart(ref, held))
              ? OpenReceiving(peer, ref, held ? held->offset : 0)
              : CreateTemporary(peer, ref))) {
        Log(peer, "HaveFileHeadByHim: ERR_CREATE_FILE" + ref.path);
        Fail(ref, terr::CannotCreate, true);
        return;
    }
    ref.status = tsRunning;
    ref.Changed();
    if (held) {
        ref.partOffered = held;
        ref.awaitingFrom = true;
        Log(peer, "PartHeld: " + std::to_string(held->offset) + " " + ref.path);
        peer.PostBlock(ext::PartHeld, ext::PartData(*held));
    }
    peer.PostBlock(cmd::FileHeadTaken, EmptyText());
}

void FileService::HeadByMe(TPeer& peer, std::string_view data) {
    TFileObj* t = InSlot(peer, 0);
    if (!t || t->direction != tdDownload || t->status != tsHeader) return;
    FieldReader r(data);
    const std::string name = r.Text();
    const std::int32_t size = r.Int();
    const std::int32_t time = r.Int();
    const std::int32_t attributes = r.Int();
    r.Text();  // the head's folder is not used for a download

    // The head must name the file that was asked for, or another local file would be
    // replaced. Nothing local is touched then.
    if (IsPlainName(name) && !SameTextIgnoringCase(name, t->name)) {
        Log(peer, "HaveFileHeadByMe: another file was sent: " + name);
        Fail(*t, terr::Control, true);
        return;
    }
    t->path = t->targetFolder + name;
    Log(peer, "HaveFileHeadByMe: " + t->path);
    t->size = std::max<std::int32_t>(size, 0);
    t->time = static_cast<std::uint32_t>(time);
    t->attributes = static_cast<std::uint32_t>(attributes);
    t->status = tsRunning;
    t->Changed();
    // The name comes from the peer: one plain name, or the file lands somewhere else.
    if (!IsPlainName(name)) {
        Fail(*t, terr::CannotCreate, true);
        return;
    }
    if (!IsDirectory(t->targetFolder)) {
        MakeFolders(t->targetFolder);
        t->refreshBrowser = true;
    }
    // The part this download offered is kept from where the server's body starts; without a
    // part, or when the server's file does not start with it, writing starts from the start.
    const std::int64_t from = t->partOffered && t->fromAnswer ? *t->fromAnswer : 0;
    if (from > 0 && t->size < from && t->size < std::min(announcedLimit_, kMaxAnnouncedSize)) {
        Log(peer, "HaveFileHeadByMe: the file is shorter than the part held: " + t->path);
        Fail(*t, terr::Control, true);
        return;
    }
    if (!(t->keepPart ? OpenReceiving(peer, *t, from) : CreateTemporary(peer, *t))) {
        Fail(*t, terr::CannotCreate, true);
        return;
    }
    if (from > 0) {
        t->resumedFrom = t->done = from;
        t->checksum = t->partOffered->checksum;
        Log(peer, "Resumed at " + std::to_string(from) + ": " + t->path);
    } else if (t->partOffered) {
        Log(peer, "The part held does not match the peer's file: " + t->path);
    }
}

void FileService::Body(TPeer& peer, int slot, std::string_view data) {
    TFileObj* t = InSlot(peer, slot);
    if (!t || t->direction != tdDownload || t->status != tsRunning || !t->file) return;
    // After its offer of a part, the receiver takes no byte before the uploader's answer.
    if (t->awaitingFrom) {
        Log(peer, "Body before UploadFrom: " + t->path);
        Fail(*t, terr::Control, true);
        return;
    }
    // A body longer than its head announced is refused, unless the head carried the largest
    // size it can, which stands for "this size or more".
    if (t->size < std::min(announcedLimit_, kMaxAnnouncedSize) &&
        t->done + static_cast<std::int64_t>(data.size()) > t->size) {
        Log(peer, "The file is longer than announced: " + t->path);
        Fail(*t, terr::Control, true);
        return;
    }
    if (!t->file->Write(data)) {
        Fail(*t, terr::CannotWrite, true);
        return;
    }
    t->done += static_cast<std::int64_t>(data.size());
    t->checksum = Crc32Update(t->checksum, data.data(), data.size());
    t->lastTick = NowMs(peer);
    t->Changed();
}

void FileService::Tail(TPeer& peer, int slot, std::string_view data) {
    TFileObj* t = InSlot(peer, slot);
    if (!t || t->direction != tdDownload || t->status != tsRunning) return;
    Log(peer, "HaveFileTail");
    FieldReader r(data);
    const auto sum = static_cast<std::uint32_t>(r.Int());
    t->lastTick = NowMs(peer);
    // The sender is done with this slot: it is not stopped from here on, or the stop could
    // reach its next transfer. The uploader of a pushed file is told by an error text that
    // names the file, so that its task does not end as completed.
    // With receipts agreed the uploader learns the outcome either way from a receipt.
    const bool receipt = slot == 1 && peer.Agreed(ext::UploadReceipts);
    auto failAtTail = [&](int error) {
        Fail(*t, error, false);
        if (receipt)
            peer.PostBlock(ext::UploadReceipt, ext::ReceiptData({error, t->name}));
        else if (slot == 1)
            peer.PostBlock(cmd::ErrorText, TextData(UploadFailedText(t->name, error)));
    };
    if (t->awaitingFrom) {
        Log(peer, "Tail before UploadFrom: " + t->path);
        Fail(*t, terr::Control, true);
        return;
    }
    const bool written = t->file && t->file->Close();
    t->file.reset();
    if (!written) {
        failAtTail(terr::CannotWrite);
        return;
    }
    if (sum != t->checksum) {
        failAtTail(terr::WrongChecksum);
        return;
    }
    // rename replaces an existing file at the final path in one step.
    if (std::rename(t->tempPath.c_str(), t->path.c_str()) != 0) {
        failAtTail(terr::CannotRename);
        return;
    }
    SyncFolder(t->path);
    t->tempPath.clear();
    t->keepPart = false;
    // A part an earlier attempt left for this download (one made without resume, say) has
    // nothing left to resume.
    if (slot == 0) {
        const std::string stray = PartPathOf(*t);
        if (stray != t->path && !PartInUse(stray, t) && PartSize(stray)) ::unlink(stray.c_str());
    }
    t->status = tsCompleted;
    t->Changed();
    ClearSlot(*t);
    if (receipt) peer.PostBlock(ext::UploadReceipt, ext::ReceiptData({0, t->name}));
    if (slot == 0) {
        if (peer.HasFileBrowser())
            peer.Host().Events().LocalRefreshRequest(peer, t->refreshBrowser);
        if (peer.queuedTasks <= 0) peer.Host().PlayEventSound("Done.wav");
    }
}

void FileService::UploadFailedAtPeer(TPeer& peer, std::string_view data) {
    const auto last = lastUploads_.find(&peer);
    if (last == lastUploads_.end()) return;
    TFileObj* found = tasks_.Find(last->second);
    if (!found || found->status != tsCompleted || found->session.Get() != &peer) return;
    TFileObj& t = *found;
    FieldReader r(data);
    const std::string text = r.Text();
    for (int error : {terr::CannotWrite, terr::WrongChecksum, terr::CannotRename}) {
        if (text != UploadFailedText(t.name, error)) continue;
        Log(peer, "Upload failed at the peer: " + t.path);
        t.status = tsFailed;
        t.error = error;
        t.Changed();
        lastUploads_.erase(last);
        return;
    }
}

void FileService::Stop(TPeer& peer, int slot) {
    Log(peer, "HaveFileStop");
    if (TFileObj* t = InSlot(peer, slot)) {
        // An upload stopped before its head was taken: the receiver could not create the file.
        if (slot == 0 && t->direction == tdUpload && t->status == tsHeader && t->headSent)
            Fail(*t, terr::CannotCreate, false);
        else
            CancelTransfer(*t, false);
    }
    SlotOf(peer, slot) = 0;
}

}  // namespace kv
