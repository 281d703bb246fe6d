// One peer session fed a receive buffer of arbitrary bytes, as the connection would hand them
// over: the session unpacks and dispatches every packet (chat, alerts, login, node lists,
// browsing and file management, transfers) against a real file service on a sandbox shared
// folder in a temporary directory, and its send pump runs until it is idle.
//
// Besides not crashing: nothing outside the shared folder is created, changed or removed
// (a file beside it, and a folder reached by a symbolic link from inside it, stay as they
// were); everything the session writes to its connection is whole packets.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "FuzzChunks.h"
#include "core/uTask.h"
#include "protocol/PeerTestHost.h"
#include "protocol/Peers.h"
#include "protocol/PeersEnvelope.h"
#include "protocol/PeersTransfer.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kOutsideText = "outside the shared folder";

// The session's connection: always connected, takes everything at once.
class Pipe final : public kv::PeerConnection {
  public:
    bool IsConnected() const override { return open_; }
    bool AllSent() const override { return true; }
    bool Send(std::string_view bytes) override {
        if (!open_) return false;
        kvfuzz::Check(kv::IsWholePackets(bytes), "the session writes whole packets");
        sent_ += bytes.size();
        return true;
    }
    void Close() override { open_ = false; }

  private:
    bool open_ = true;
    std::size_t sent_ = 0;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct Sandbox {
    fs::path root;
    fs::path share;
    fs::path outside;
    std::unique_ptr<kvtest::TestHost> host;
    std::string fresh;  // Snapshot() of the shared folder as made

    Sandbox() {
        // Memory-backed when possible: removing folders on a disk file system can wait.
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string pattern = (base / "kvfuzz-peer-XXXXXX").string();
        if (!mkdtemp(pattern.data())) kvfuzz::Fail("no temporary folder");
        root = pattern;
        share = root / "share";
        outside = root / "outside";
        fs::create_directories(outside);
        WriteFile(outside / "keep.txt", kOutsideText);
        WriteFile(root / "beside.txt", kOutsideText);
        host = std::make_unique<kvtest::TestHost>((root / "kvnet.usr").string(), "fuzz");
        host->signedIn = true;
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The shared folder as it is: every entry with its kind, size and time.
    std::string Snapshot() const {
        std::string out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(share, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const auto status = it->symlink_status(ec);
            out += it->path().string() + "|" + std::to_string(static_cast<int>(status.type()));
            if (status.type() == fs::file_type::regular)
                out += "|" + std::to_string(it->file_size(ec)) + "|" +
                       std::to_string(it->last_write_time(ec).time_since_epoch().count());
            out += "\n";
        }
        return out;
    }

    // The same shared folder for every input, so one input cannot leave state for the next:
    // made anew whenever the last input changed it.
    void Reset() {
        if (fresh.empty() || Snapshot() != fresh) {
            std::error_code ec;
            fs::remove_all(share, ec);
            fs::create_directories(share / "Photos" / "2024");
            WriteFile(share / "a.txt", "hello");
            WriteFile(share / "Photos" / "b.jpg", std::string(3000, 'b'));
            fs::create_symlink(outside, share / "escape", ec);
            fresh = Snapshot();
        }
        host->desktop = kvtest::RecordingDesktop{};
        host->nodeLists.clear();
        host->identified.clear();
        host->rowStates.clear();
    }

    void CheckOutside() const {
        using kvfuzz::Check;
        Check(ReadFile(outside / "keep.txt") == kOutsideText, "a file outside stays as it was");
        Check(ReadFile(root / "beside.txt") == kOutsideText, "a file beside stays as it was");
        std::size_t inOutside = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside)) ++inOutside;
        Check(inOutside == 1, "nothing is created outside the shared folder");
        std::size_t inRoot = 0;
        for (const auto& e : fs::directory_iterator(root)) {
            const auto name = e.path().filename().string();
            // The rights store may write kvnet.usr (and its temporary file) beside the share.
            if (name.starts_with("kvnet.usr")) continue;
            ++inRoot;
        }
        Check(inRoot == 3, "nothing is created beside the shared folder");
    }
};

Sandbox& Shared() {
    static Sandbox sandbox;
    return sandbox;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Sandbox& box = Shared();
    box.Reset();
    kvtest::TestHost& host = *box.host;
    {
        kv::TaskList tasks;
        const std::string folder = box.share.string() + "/";
        kv::FileService service(tasks, [folder] { return folder; });
        host.files = &service;
        {
            kv::TPeer peer(host, "127.0.0.1", "", kv::psReady);
            peer.SetConnection(std::make_unique<Pipe>());
            peer.SetFileBrowser(true);
            peer.StartSession();
            peer.AppendReceived(kvfuzz::AsText(data, size));
            // Each round either handles received packets or sends pieces; bounded anyway.
            for (int round = 0; round < 256 && peer.HasWork(); ++round) {
                peer.ProcessReceived();
                service.StartNextTransfer(peer);
                peer.SendStep();
            }
            peer.ResetSession();
        }
        host.files = nullptr;
    }
    box.CheckOutside();
    return 0;
}
