// File transfer between peers, and the file-command service of an installation.
//
// A session has two transfer slots: slot 0 for the transfer this side started (an upload of a
// local file, or a download it asked for) and slot 1 for the transfer the peer started. A
// transfer is a head (name, size, time, attributes, target folder), the body sent as a stream
// item in pieces, and a tail carrying the CRC-32 register of the bytes sent. The receiver
// writes a temporary file beside the target and renames it into place only when its own
// register over the bytes written matches the tail.
//
// Transfers (TFileObj) are owned by the rows of the task list (core/uTask.h). Nothing keeps a
// raw pointer to another object of the trio: a transfer names its session through a link that
// knows when the session is gone and its body's stream item by the item's serial number; a
// session names the transfers in its two slots by their serial numbers, and stream items name
// their transfer the same way. A serial that finds nothing means the object is gone. A session
// takes its next waiting transfer from the top of the task list.
//
// Sizes inside are 64-bit. The head carries a signed 32-bit size: a file of 2 GiB or more is
// announced as 2147483647, its body and tail still carry the whole file, and the receiver
// shows the bytes done without a percentage once they pass the announced size.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AliveGuard.h"
#include "protocol/Peers.h"
#include "protocol/PeersExtensions.h"
#include "protocol/PeersFileService.h"
#include "protocol/PeersParts.h"

namespace kv {

class TransferQueue;
class FileSink;

enum TransferStatus : int {
    tsWaiting = 0,    // "Waiting in queue"
    tsHeader = 1,     // "Header"
    tsRunning = 2,    // percentage and speed
    tsFinishing = 3,  // "Finishing"
    tsFailed = 4,     // the error's text
    tsCompleted = 5,  // "Completed"
};

enum TransferDirection : int {
    tdDownload = 0,
    tdUpload = 1,
};

// Transfer error codes.
namespace terr {
inline constexpr int Canceled = -1;         // "Canceled by user"
inline constexpr int CannotOpen = -2;       // "The file cannot be open"
inline constexpr int CannotCreate = -3;     // "The file cannot be created"
inline constexpr int CannotRead = -4;       // "Cannot read from the file"
inline constexpr int CannotWrite = -5;      // "Cannot write to the file"
inline constexpr int Control = -6;          // "Control error"
inline constexpr int CannotRename = -7;     // "Cannot rename the temporary file"
inline constexpr int NotFound = -8;         // "File not found"
inline constexpr int WrongChecksum = -9;    // "Wrong check sum"
inline constexpr int UploadDenied = -10;    // "Not permited"
inline constexpr int DownloadDenied = -11;  // "Not permited"
// The connection ended during the transfer, or the peer never answered the request.
inline constexpr int Communication = -12;  // "Communication Error"
}  // namespace terr

// The announced size of a file in a head or a file list: at most 2147483647.
inline constexpr std::int64_t kMaxAnnouncedSize = 2147483647;
// How long a started transfer waits for the peer's answer to its request (head or upload
// permission) before it fails; the protocol has no negative answer for some failures.
inline constexpr std::int64_t kRequestTimeoutMs = 60000;

// The session a transfer belongs to. Get() gives none once the session is destroyed, so a
// transfer that outlives it (its row stays in the task list) never reaches a dead session.
class SessionLink {
  public:
    SessionLink() = default;
    explicit SessionLink(TPeer& peer) : peer_(&peer), alive_(peer.Watch()) {}

    [[nodiscard]] TPeer* Get() const { return alive_.Alive() ? peer_ : nullptr; }
    // Whether the link was made for this session object (also while it is being destroyed).
    [[nodiscard]] bool Names(const TPeer& peer) const { return peer_ == &peer; }

  private:
    TPeer* peer_ = nullptr;
    AliveGuard::Token alive_;
};

// One file transfer.
struct TFileObj {
    TFileObj();
    ~TFileObj();
    TFileObj(const TFileObj&) = delete;
    TFileObj& operator=(const TFileObj&) = delete;

    // Given by the task list when the transfer is listed; never reused. 0: not listed.
    std::uint64_t serial = 0;
    SessionLink session;
    int slot = 0;            // 0: started here, 1: started by the peer
    std::uint64_t item = 0;  // serial of the session's stream item sending the body; 0: none
    std::unique_ptr<FileSink> file;  // the temporary file being written (receiving side)
    int direction = tdDownload;
    // Local full path of the file; the remote path while a download waits.
    std::string path;
    // A download's path on the peer (relative, "\" separated), kept once path is local.
    std::string remotePath;
    std::string tempPath;
    // Local folder of a download; remote (wire) folder of an upload.
    std::string targetFolder;
    int status = tsWaiting;
    std::uint32_t time = 0;  // packed date-time
    std::uint32_t attributes = 0;
    std::int64_t size = 0;
    std::int64_t done = 0;
    std::int32_t error = 0;
    std::uint32_t checksum = 0xFFFFFFFFu;
    SendCallback callback;       // for the head and tail items
    std::int64_t startTick = 0;  // ms
    std::int64_t lastTick = 0;   // ms, last activity
    bool shown = false;          // the task list has drawn the current state
    bool refreshBrowser = false;
    // An upload's head has gone out / the receiver has taken it (414): the body follows when
    // both hold.
    bool headSent = false;
    bool headTaken = false;
    // An upload whose tail has gone out waits for the receiver's receipt (extension agreed).
    bool awaitingReceipt = false;

    // Resume (docs/protocol-extensions.md), with the extension agreed. Receiving side: the
    // temporary file is a part that stays when the connection breaks or the program ends.
    bool keepPart = false;
    // The part offered: what the receiving side holds (sent by it, or received from it).
    std::optional<ext::Part> partOffered;
    // Where the body started (0: at the start); the bytes before it were held already.
    std::int64_t resumedFrom = 0;
    // A download that offered a part: where the server said its body starts, once it did.
    std::optional<std::int64_t> fromAnswer;
    // An upload's receiver that offered a part takes no body before the uploader's answer.
    bool awaitingFrom = false;
    // Sending side: the checksum register over the first resumedFrom bytes.
    std::uint32_t prefixChecksum = 0xFFFFFFFFu;

    std::string name;      // the file's name without its folder (task list "File")
    std::string peerName;  // the peer's name when the task was made (task list "Peer")

    // Called by Changed() once the transfer has ended (completed or failed), so that its list
    // shows the end at once rather than at its next periodic refresh.
    std::function<void(TFileObj&)> ended;

    // The state changed: the task list draws it again.
    void Changed();
};

// Texts of the task list for a transfer.
const char* TransferErrorText(int error);
// The error text a receiver sends when an upload pushed to it fails at its tail:
// "Error receiving file NAME: REASON", REASON being the error's task list text.
std::string UploadFailedText(const std::string& name, int error);
// "Waiting in queue", "Header", "45.3% at 12,345/Sec", "Finishing", the error text,
// "Completed".
std::string TransferStatusText(const TFileObj& t);
// "1,048,576", or "16,384/1,048,576" while under way; the bytes done alone once they pass an
// announced size that was too small.
std::string TransferSizeText(const TFileObj& t);
// 0 waiting, 1 running download, 2 running upload, 3 failed, 4 completed.
int TransferIcon(const TFileObj& t);

// Cancels a transfer: nothing for a failed or completed one; with notify and once started, the
// peer is sent the stop code of the slot; then status failed with "Canceled by user", the file
// closed, its stream item removed and its temporary file deleted.
void CancelTransfer(TFileObj& t, bool notify);

// The file commands of one installation: the remote file-system service on its shared folder,
// the transfers of every session, and the replies handed to the file browsers. The sessions
// reach it through PeerHost::Files(); it must outlive them (or Files() must stop returning it).
class FileService final : public FileCommandHandler {
  public:
    // sharedFolder gives the current shared folder (the MyFolder setting, a local path).
    FileService(TransferQueue& tasks, std::function<std::string()> sharedFolder);
    ~FileService() override;
    FileService(const FileService&) = delete;
    FileService& operator=(const FileService&) = delete;

    // A download of remotePath (relative to the peer's shared folder, "\" separated) into the
    // local folder, waiting in the task list.
    TFileObj& QueueDownload(TPeer& peer, const std::string& remotePath,
                            const std::string& localFolder);
    // An upload of a local file into remoteFolder (relative to the peer's shared folder; empty
    // for its top). shownSize fills the task list's size column until the first refresh (a
    // negative value shows nothing). refreshBrowser goes with the browser's refresh request.
    TFileObj& QueueUpload(TPeer& peer, const std::string& localPath,
                          const std::string& remoteFolder, std::int64_t shownSize,
                          bool refreshBrowser);
    // Starts the session's next waiting transfer when it is connected and slot 0 is free;
    // also ends a started transfer whose request the peer left unanswered for too long. Called
    // for every session by the connection manager's periodic pass.
    void StartNextTransfer(TPeer& peer);

    // FileCommandHandler
    void HandleFileCommand(TPeer& peer, std::uint16_t code, std::string_view data) override;
    void SessionReset(TPeer& peer) override;
    void SessionDestroyed(TPeer& peer) override;

    // Keeps a record of the temporary files of transfers in the given file, so that those
    // left by a program that was killed are removed: every temporary file named in the record
    // as it is now (left by the last run) is deleted at once, except the parts that can still
    // be resumed (PruneParts). Call it after the tasks of the last run were listed again.
    void SetPartialRecord(std::string recordPath);
    // Deletes the kept parts that can no longer be resumed: a download's part once no task of
    // the list waits for that download any more (it completed, was cancelled or cleared), a
    // received upload's part kReceivedPartSeconds after its last change, and beyond the
    // kMaxReceivedParts newest. Called at start and with the task list's refresh.
    void PruneParts();
    // The program ends: the part of every transfer that may be resumed is written out and
    // kept on the disk (and in the record) instead of being deleted with its task.
    void KeepPartsAtExit();

    // The size announced in heads for files at least this large (2147483647). Tests lower it
    // to exercise the large-file rules on small files.
    void SetAnnouncedSizeLimit(std::int64_t limit) { announcedLimit_ = limit; }

  private:
    void Serve(TPeer& peer, std::uint16_t code, std::string_view data);
    void ListReply(TPeer& peer, std::uint16_t code, std::string_view piece);
    void Denied(TPeer& peer, int error, const char* log);
    void AbleUpload(TPeer& peer);
    // GiveFileHead, or ResumeDownload (resume) with the part the requester holds.
    void GiveFileHead(TPeer& peer, std::string_view data, bool resume);
    void SendHead(TPeer& peer, TFileObj& t);
    void PieceSent(TPeer& peer, TFileObj& t, TSendObj& item);
    void SendBody(TPeer& peer, TFileObj& t);
    void HeadTaken(TPeer& peer);
    // Resume: the answers and offers of the other side.
    void DownloadFromArrived(TPeer& peer, std::string_view data);
    void PartHeldArrived(TPeer& peer, std::string_view data);
    void UploadFromArrived(TPeer& peer, std::string_view data);
    // The part a transfer received with this peer is kept in, in its target folder.
    static std::string PartPathOf(const TFileObj& t);
    // Whether a transfer other than except writes the file at path now.
    bool PartInUse(const std::string& path, const TFileObj* except) const;
    // Makes the transfer's part its temporary file (no other task or kept entry holds it any
    // more); what it holds, if anything. False when another transfer writes it now.
    bool ClaimPart(TFileObj& t, std::optional<ext::Part>& held);
    // Opens the receiving transfer's temporary file: its part when resume is agreed (keeping
    // the first `keep` bytes), otherwise a new temporary file.
    bool OpenReceiving(TPeer& peer, TFileObj& t, std::int64_t keep);
    // A received upload that broke: its part is kept apart from its task row.
    void KeepReceivedPart(TFileObj& t);
    // Where the sending side starts the body for the part offered: its length when the file
    // starts with exactly those bytes, else 0. Sets resumedFrom and prefixChecksum.
    std::int64_t CheckOfferedPart(TFileObj& t);
    void HeadByHim(TPeer& peer, std::string_view data);
    void HeadByMe(TPeer& peer, std::string_view data);
    void Body(TPeer& peer, int slot, std::string_view data);
    void Tail(TPeer& peer, int slot, std::string_view data);
    void Stop(TPeer& peer, int slot);
    // An error text from the peer: turns the session's last completed upload into a failed
    // one when the text says that the peer could not take that file.
    void UploadFailedAtPeer(TPeer& peer, std::string_view data);
    // The receiver's receipt for the upload waiting for it.
    void ReceiptArrived(TPeer& peer, std::string_view data);
    // An upload of slot 0 that reached its end: completed, the browser and the sound told.
    void UploadCompleted(TPeer& peer, TFileObj& t);
    bool CreateTemporary(TPeer& peer, TFileObj& t);
    void WritePartialRecord();
    // The transfer in one of the session's slots; none when the slot is free or names a
    // transfer that is gone or belongs to another session.
    TFileObj* InSlot(const TPeer& peer, int slot) const;
    SendCallback MakeCallback(TFileObj& t);
    std::unique_ptr<TFileObj> NewTransfer(TPeer& peer, int slot, int direction);

    TransferQueue& tasks_;
    std::function<std::string()> sharedFolder_;
    std::int64_t announcedLimit_ = kMaxAnnouncedSize;
    std::string partialRecord_;
    // Parts on the disk that may still be resumed and that no listed transfer holds (left by
    // the last run, or by transfers gone since).
    std::vector<TempEntry> kept_;
    // The record's text as last written, so an unchanged record is not written again.
    std::optional<std::string> recordWritten_;
    std::map<const TPeer*, ListReplyJoiner> joiners_;
    // The last upload each session completed, until the next one or the end of the session.
    std::map<const TPeer*, std::uint64_t> lastUploads_;
    // Cleared on destruction, so callbacks still queued in sessions do nothing.
    AliveGuard alive_;
};

}  // namespace kv
