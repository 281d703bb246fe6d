// kvtool peer's file commands on the engine's file service. Requests are answered in order, so
// a request followed by a browse request (PeerClient::Sync) has its answer, refusal or error
// in by the time Sync returns; that is how commands without a positive answer (delete,
// rename) learn their outcome.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "PeerFiles.h"
#include "core/uTask.h"
#include "platform/Files.h"
#include "platform/WirePath.h"
#include "protocol/ForAll.h"
#include "protocol/PeersFileService.h"
#include "protocol/PeersRequests.h"
#include "protocol/PeersTransfer.h"

namespace kvtool {

namespace {

// A transfer that moves nothing for this long has stalled.
constexpr std::int64_t kStallLimitMs = 120'000;
constexpr const char* kBrowseDenied = "File browsing is not permitted";

// The client's file side: the transfer service with its task list (this program serves no
// folder of its own: every request of the peer's is refused), and the replies meant for a
// file browser.
class FileSession final : public kv::Desktop {
  public:
    explicit FileSession(PeerClient& client)
        : client_(client), service_(tasks_, [] { return std::string(); }) {
        client_.AttachFiles(&service_, this);
        client_.Session().SetFileBrowser(true);
    }
    ~FileSession() override {
        // What an interrupted download received stays for the next run to resume from.
        service_.KeepPartsAtExit();
        client_.AttachFiles(nullptr, nullptr);
    }
    FileSession(const FileSession&) = delete;
    FileSession& operator=(const FileSession&) = delete;

    // The replies kept add up to at most kMaxKeptBytes (names plus kEntryCost per entry): a
    // peer that keeps sending lists cannot grow this program without bound (each joined
    // reply is bounded by the joiner as well).
    static constexpr std::size_t kMaxKeptBytes = 64 << 20;
    static constexpr std::size_t kEntryCost = 48;
    template <typename List, typename Names>
    void Keep(std::vector<List>& lists, const List& list, const Names& names) {
        std::size_t cost = kEntryCost;
        for (const auto& name : names) cost += name.size() + kEntryCost;
        if (keptBytes_ + cost > kMaxKeptBytes) return;
        keptBytes_ += cost;
        lists.push_back(list);
    }
    void FolderListArrived(kv::TPeer&, const kv::FolderListing& list) override {
        std::vector<std::string> names;
        for (const auto& e : list.entries) names.push_back(e.name);
        Keep(folderLists, list, names);
    }
    void FileListArrived(kv::TPeer&, const kv::FileListing& list) override {
        std::vector<std::string> names;
        for (const auto& e : list.entries) names.push_back(e.name);
        Keep(fileLists, list, names);
    }
    void FileSetArrived(kv::TPeer&, const std::vector<std::string>& paths) override {
        Keep(fileSets, paths, paths);
    }
    void RemoteFolderMade(kv::TPeer&, const kv::MadeEntry& entry) override {
        made.push_back(entry);
    }
    void RemoteFileMade(kv::TPeer&, const kv::MadeEntry& entry) override { made.push_back(entry); }

    kv::FileService& Service() { return service_; }
    kv::TPeer& Peer() { return client_.Session(); }

    // Runs the transfers to their end, starting each when the session is free, with a
    // progress line on standard error. 0 when all completed, else 1 (each failure printed).
    int RunTransfers(const std::vector<kv::TFileObj*>& transfers);

    std::vector<kv::FolderListing> folderLists;
    std::vector<kv::FileListing> fileLists;
    std::vector<std::vector<std::string>> fileSets;
    std::vector<kv::MadeEntry> made;

  private:
    std::size_t keptBytes_ = 0;
    PeerClient& client_;
    kv::TaskList tasks_;
    kv::FileService service_;
};

bool Ended(const kv::TFileObj& t) {
    return t.status == kv::tsFailed || t.status == kv::tsCompleted;
}

// The progress line: what the task list shows for the running transfer.
class Progress {
  public:
    explicit Progress(std::int64_t startMs) : tty_(isatty(STDERR_FILENO) != 0), lastMs_(startMs) {}
    void Show(const kv::TFileObj& t, std::int64_t nowMs) {
        if (nowMs - lastMs_ < (tty_ ? 250 : 2000)) return;
        lastMs_ = nowMs;
        const std::string text =
            t.name + "  " + kv::TransferSizeText(t) + "  " + kv::TransferStatusText(t);
        if (tty_) {
            std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
            open_ = true;
        } else {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        std::fflush(stderr);
    }
    void End() {
        if (open_) std::fprintf(stderr, "\r\x1b[K");
        open_ = false;
    }

  private:
    bool tty_;
    std::int64_t lastMs_;
    bool open_ = false;
};

std::int64_t NowMs(kv::TPeer& peer) {
    return peer.Host().GetClock().TickMs();
}

// How much of a transfer the part held by the receiving side spared: "Resumed NAME at X of
// SIZE bytes (P%)", or that the part did not match and the whole file went.
void ReportResume(const kv::TFileObj& t) {
    if (!t.partOffered) return;
    if (t.resumedFrom <= 0) {
        std::printf("%s: the partial file did not match the peer's file; the whole file is sent\n",
                    t.name.c_str());
    } else {
        const double share =
            t.size > 0 ? 100.0 * static_cast<double>(t.resumedFrom) / static_cast<double>(t.size)
                       : 100.0;
        std::printf("Resumed %s at %s of %s bytes (%.1f%%)\n", t.name.c_str(),
                    kv::GroupThousands(t.resumedFrom).c_str(), kv::GroupThousands(t.size).c_str(),
                    share);
    }
    std::fflush(stdout);
}

int FileSession::RunTransfers(const std::vector<kv::TFileObj*>& transfers) {
    kv::TPeer& peer = Peer();
    Progress progress(NowMs(peer));
    std::int64_t lastMoveMs = NowMs(peer);
    std::int64_t lastSum = -1;
    auto step = [&] {
        service_.StartNextTransfer(peer);
        std::int64_t sum = 0;
        bool all = true;
        for (const kv::TFileObj* t : transfers) {
            sum += t->done + t->status;
            if (!Ended(*t)) all = false;
            if (t->status >= kv::tsHeader && t->status <= kv::tsFinishing)
                progress.Show(*t, NowMs(peer));
        }
        if (sum != lastSum) {
            lastSum = sum;
            lastMoveMs = NowMs(peer);
        }
        return all || NowMs(peer) - lastMoveMs > kStallLimitMs;
    };
    // RunUntil gives up early on a failure of the connection; the transfers then end too.
    while (!step()) {
        // A broken connection ends the transfers; any other failure of the session leaves
        // nothing to wait for.
        if (!client_.RunUntil(step, 1000) && !client_.Failure().empty()) break;
    }
    progress.End();

    int failed = 0;
    for (const kv::TFileObj* t : transfers) {
        ReportResume(*t);
        if (t->status == kv::tsCompleted) continue;
        ++failed;
        const std::string why = Ended(*t) ? kv::TransferStatusText(*t) : "No progress";
        std::fprintf(stderr, "%s: %s\n", t->path.c_str(), why.c_str());
        if (t->keepPart && t->direction == kv::tdDownload && t->done > 0)
            std::fprintf(stderr, "%s: %s bytes received are kept; the same command resumes\n",
                         t->name.c_str(), kv::GroupThousands(t->done).c_str());
    }
    if (failed && !client_.Failure().empty())
        std::fprintf(stderr, "%s\n", client_.Failure().c_str());
    return failed ? 1 : 0;
}

// The peer's refusal or error, or the fallback text; exit code 1.
int Refused(PeerClient& client, const std::string& fallback) {
    std::fprintf(stderr, "%s\n",
                 client.Failure().empty() ? fallback.c_str() : client.Failure().c_str());
    return 1;
}

// A remote path as the peer expects it: "\" separated.
std::string Wire(const std::string& path) {
    return kv::ToWirePath(path);
}

// A remote folder with its trailing "\" (empty for the top).
std::string WireFolder(const std::string& path) {
    std::string wire = Wire(path);
    if (wire == "." || wire == ".\\") return "";
    if (!wire.empty() && wire.back() != '\\') wire.push_back('\\');
    return wire;
}

// The folder part of a wire path, with its trailing "\" ("" at the top).
std::string WireParent(const std::string& wire) {
    std::string trimmed = wire;
    while (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
    const std::size_t cut = trimmed.rfind('\\');
    return cut == std::string::npos ? std::string() : trimmed.substr(0, cut + 1);
}

std::string TimeText(std::uint32_t packed) {
    const auto t = kv::UnpackDosDateTime(packed);
    if (!t) return std::string(19, ' ');
    std::tm tm{};
    localtime_r(&*t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::string LocalFolder(const Args& args, std::size_t index) {
    const std::string folder = index < args.size() ? args[index] : std::string(".");
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(folder, ec);
    return kv::AddSlash(ec ? folder : absolute.lexically_normal().string());
}

// An upload ends on this side once its tail has gone out; the peer may still be writing, and
// a receiver whose checksum does not match says nothing. So the peer is asked for the lists of
// the target folders (answered after everything sent before): each file must be there with
// its size (as a list shows it: at most 2147483647).
int ConfirmUploads(PeerClient& client, FileSession& files,
                   const std::vector<kv::TFileObj*>& transfers) {
    std::vector<std::string> folders;
    for (const kv::TFileObj* t : transfers)
        if (std::find(folders.begin(), folders.end(), t->targetFolder) == folders.end())
            folders.push_back(t->targetFolder);
    files.fileLists.clear();
    for (const std::string& folder : folders) kv::RequestFileList(files.Peer(), folder);
    if (!client.Sync()) return Refused(client, "No answer from the peer");
    // Without the browse right there are no lists: the uploads cannot be confirmed.
    if (files.fileLists.size() != folders.size()) return 0;
    int missing = 0;
    for (const kv::TFileObj* t : transfers) {
        const auto& list = files.fileLists[static_cast<std::size_t>(
            std::find(folders.begin(), folders.end(), t->targetFolder) - folders.begin())];
        const auto shown = static_cast<std::int32_t>(std::min(t->size, kv::kMaxAnnouncedSize));
        bool found = false;
        for (const auto& e : list.entries)
            if (e.name == t->name && e.size == shown) found = true;
        if (!found) {
            std::fprintf(stderr, "%s: not stored by the peer\n", t->path.c_str());
            ++missing;
        }
    }
    return missing ? 1 : 0;
}

}  // namespace

int RunList(PeerClient& client, const PeerOptions&, const Args& args) {
    FileSession files(client);
    const std::string folder = WireFolder(args.empty() ? std::string() : args[0]);
    kv::RequestFolderList(files.Peer(), folder);
    kv::RequestFileList(files.Peer(), folder);
    if (!client.Sync()) return Refused(client, "No answer from the peer");
    if (files.folderLists.empty() || files.fileLists.empty()) return Refused(client, kBrowseDenied);
    for (const auto& e : files.folderLists.front().entries)
        std::printf("%15s  %19s  %s\\\n", "<DIR>", "", e.name.c_str());
    for (const auto& e : files.fileLists.front().entries)
        std::printf("%15s  %s  %s\n", kv::GroupThousands(e.size).c_str(), TimeText(e.time).c_str(),
                    e.name.c_str());
    return 0;
}

int RunGet(PeerClient& client, const PeerOptions&, const Args& argsIn) {
    Args args = argsIn;
    const bool recursive = !args.empty() && args[0] == "-r";
    if (recursive) args.erase(args.begin());
    if (args.empty()) {
        std::fprintf(stderr, "kvtool peer: get needs a remote path\n");
        return 2;
    }
    FileSession files(client);
    const std::string local = LocalFolder(args, 1);
    std::vector<kv::TFileObj*> transfers;

    if (!recursive) {
        const std::string remote = Wire(args[0]);
        const std::string parent = WireParent(remote);
        // The folder's list says whether the file is there (unless browsing is refused).
        kv::RequestFileList(files.Peer(), parent);
        if (!client.Sync()) return Refused(client, "No answer from the peer");
        if (!files.fileLists.empty()) {
            bool found = false;
            for (const auto& e : files.fileLists.front().entries)
                if (e.name == kv::WireBaseName(remote)) found = true;
            if (!found) return Refused(client, "File not found: " + args[0]);
        }
        transfers.push_back(&files.Service().QueueDownload(files.Peer(), remote, local));
        return files.RunTransfers(transfers);
    }

    const std::string folder = WireFolder(args[0]);
    kv::RequestFolderList(files.Peer(), folder);
    kv::RequestFileSet(files.Peer(), {folder.empty() ? ".\\" : folder});
    if (!client.Sync()) return Refused(client, "No answer from the peer");
    if (files.folderLists.empty()) return Refused(client, kBrowseDenied);
    if (files.fileSets.empty()) {
        std::fprintf(stderr, "No file below %s\n", args[0].c_str());
        return 0;
    }
    // Each file goes to LOCALDIR followed by its folder below the requested folder's parent,
    // so the folder itself is recreated. A path of the peer's that would leave LOCALDIR is
    // refused like any other path from a peer.
    const std::string base = WireParent(folder.empty() ? ".\\" : folder);
    const kv::SharedFolder target(local);
    int refused = 0;
    for (const std::string& path : files.fileSets.front()) {
        const auto below = path.compare(0, base.size(), base) == 0
                               ? target.Local(WireParent(path.substr(base.size())))
                               : std::nullopt;
        if (!below) {
            std::fprintf(stderr, "Refused path from the peer: %s\n", path.c_str());
            ++refused;
            continue;
        }
        transfers.push_back(&files.Service().QueueDownload(files.Peer(), path, *below));
    }
    const int result = files.RunTransfers(transfers);
    return refused ? 1 : result;
}

int RunPut(PeerClient& client, const PeerOptions&, const Args& args) {
    if (args.empty()) {
        std::fprintf(stderr, "kvtool peer: put needs a local file or folder\n");
        return 2;
    }
    FileSession files(client);
    const std::string remote = WireFolder(args.size() > 1 ? args[1] : std::string());
    std::error_code ec;
    const std::filesystem::path source = std::filesystem::absolute(args[0], ec).lexically_normal();
    std::vector<kv::TFileObj*> transfers;
    if (kv::IsDirectory(source.string())) {
        // Every file below the folder, into the remote folder followed by the folder's name
        // and the file's subfolders.
        std::string top = source.string();
        while (top.size() > 1 && top.back() == '/') top.pop_back();
        const std::string name = std::filesystem::path(top).filename().string();
        std::vector<kv::ListedFile> found;
        kv::ListFiles(top, true, found);
        for (const kv::ListedFile& f : found) {
            const std::string rel = f.path.substr(top.size() + 1);
            const std::size_t slash = rel.rfind('/');
            const std::string sub = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
            transfers.push_back(
                &files.Service().QueueUpload(files.Peer(), f.path, remote + Wire(name + "/" + sub),
                                             static_cast<std::int64_t>(f.size), false));
        }
        if (transfers.empty()) {
            std::fprintf(stderr, "No file below %s\n", args[0].c_str());
            return 0;
        }
    } else {
        const auto entry = kv::StatEntry(source.string());
        if (!entry || !entry->isRegular) {
            std::fprintf(stderr, "kvtool peer: no such file: %s\n", args[0].c_str());
            return 1;
        }
        transfers.push_back(&files.Service().QueueUpload(
            files.Peer(), source.string(), remote, static_cast<std::int64_t>(entry->size), false));
    }
    if (files.RunTransfers(transfers) != 0) return 1;
    return ConfirmUploads(client, files, transfers);
}

int RunRemove(PeerClient& client, const PeerOptions&, const Args& args) {
    FileSession files(client);
    std::vector<std::string> paths;
    for (const std::string& a : args) paths.push_back(Wire(a));
    kv::RequestDelete(files.Peer(), paths);
    if (!client.Sync()) return Refused(client, "No answer from the peer");
    return 0;
}

int RunMove(PeerClient& client, const PeerOptions&, const Args& args) {
    FileSession files(client);
    kv::RequestRename(files.Peer(), Wire(args[0]), Wire(args[1]));
    if (!client.Sync()) return Refused(client, "No answer from the peer");
    return 0;
}

namespace {

int MakeNew(PeerClient& client, const Args& args, bool newFolder) {
    FileSession files(client);
    const std::string folder = WireFolder(args.empty() ? std::string() : args[0]);
    if (newFolder)
        kv::RequestNewFolder(files.Peer(), folder);
    else
        kv::RequestNewFile(files.Peer(), folder);
    if (!client.Sync()) return Refused(client, "No answer from the peer");
    if (files.made.empty()) return Refused(client, "No answer from the peer");
    std::printf("%s%s\n", folder.c_str(), files.made.front().name.c_str());
    return 0;
}

}  // namespace

int RunMakeFolder(PeerClient& client, const PeerOptions&, const Args& args) {
    return MakeNew(client, args, true);
}

int RunMakeFile(PeerClient& client, const PeerOptions&, const Args& args) {
    return MakeNew(client, args, false);
}

}  // namespace kvtool
