// Two installations in one process, each with a shared folder, a task list, the file service
// and one session with the other, connected over TCP on 127.0.0.1 and driven by one event
// loop: the fixture of the file-transfer and file-service tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Desktop.h"
#include "core/uAccess.h"
#include "core/uTask.h"
#include "net/TcpSocket.h"
#include "platform/AliveGuard.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "protocol/KVBlowfish.h"
#include "protocol/MemCmpr.h"
#include "protocol/Peers.h"
#include "protocol/PeersExtensions.h"
#include "protocol/PeersFileService.h"
#include "protocol/PeersTransfer.h"
#include "support/RecordingDesktop.h"

namespace kvtest::files {

class FilePair;

// One installation: settings, rights, desktop, task list, file service, and its session.
class FileNode final : public kv::PeerHost {
  public:
    FileNode(FilePair& pair, std::string name, std::string folder);
    ~FileNode() override;

    // PeerHost
    std::string MyName() const override { return name; }
    std::string MyPort() const override { return port; }
    bool UseCompression() const override { return useCompression; }
    bool KeySet() const override { return static_cast<bool>(key); }
    kv::blowfish::Context* SessionCipher() const override { return key.get(); }
    kv::MemCmpr& Compressor() override { return compressor; }
    kv::AccessRights& Rights() override { return rights; }
    kv::Desktop& Events() override { return desktop; }
    const kv::Clock& GetClock() const override;
    std::int64_t Seconds() const override { return GetClock().Seconds(); }
    void PlayEventSound(const std::string& mediaName) override { desktop.PlaySound(mediaName); }
    bool SignedIn() const override { return false; }
    void MergeNodeList(std::vector<std::string>) override {}
    void PeerIdentified(kv::TPeer&) override {}
    void RemoveDuplicates(kv::TPeer&) override {}
    void RefreshPeerRow(kv::TPeer&) override {}
    void PeerHasWork(kv::TPeer&) override;
    kv::FileCommandHandler* Files() override { return service.get(); }
    std::uint32_t OfferedExtensions() const override { return extensions; }

    // Rights this side grants the other (the default entry's bits).
    void Deny(int rightIndex);
    // Whether this side's session with the other shows the file browser replies.
    void OpenBrowser() { peer->SetFileBrowser(true); }

    FilePair& pair;
    std::string name;
    kv::TcpSocket* socket = nullptr;  // the session's socket while it has one (tests pause it)
    std::string folder;               // the shared folder, with "/"
    std::string port;
    bool useCompression = false;
    // Extensions this side offers (set before Connect); 0 makes it a peer of the common
    // protocol only, for which the extension codes are unknown.
    std::uint32_t extensions = kv::ext::AllFeatures;
    kv::blowfish::Key key;
    kv::MemCmpr compressor;
    kv::AccessRights rights;
    kvtest::RecordingDesktop desktop;
    kv::TaskList tasks;
    std::unique_ptr<kv::FileService> service;
    std::unique_ptr<kv::TPeer> peer;
    // Changes each packet this side writes (one connection write is one packet).
    std::function<void(std::string&)> tamper;
    // Milliseconds by which this side learns late that its data went out (a slow or busy
    // loop): the other side's answer can come first.
    int dataSentDelayMs = 0;
};

class FilePair {
  public:
    // root: a folder for both shared folders ("a/" and "b/" below it). With a clock given,
    // the sessions use it (tests move it); otherwise the system clock.
    explicit FilePair(const std::string& root, kv::Clock* clock = nullptr);
    ~FilePair();

    // Both sides' settings before Connect.
    void SetCompression(bool on);
    void SetKey(const std::string& key);

    // a listens, b calls; true once both sessions are ready and know each other's name.
    bool Connect();
    // Runs the loop until the predicate holds (true) or the time is up (false).
    bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000);
    void RunFor(int ms);
    // Drops b's connection (as if the network broke).
    void Disconnect();

    kv::EventLoop& Loop() { return *loop_; }
    const kv::Clock& GetClock() const { return *clock_; }
    void Tick();
    void ScheduleTick();
    // Starts waiting transfers in every data tick, right after the received packets were
    // handled, as a client that drives its own transfers does (not only in the periodic pass).
    bool eagerStart = false;

    std::unique_ptr<kv::EventLoop> loop_;
    std::unique_ptr<kv::Clock> ownClock_;
    kv::Clock* clock_;
    std::unique_ptr<FileNode> a, b;

  private:
    void Attach(FileNode& node, std::unique_ptr<kv::TcpSocket> socket, bool outgoing);

    std::unique_ptr<kv::TcpSocket> listener_;
    kv::TimerId pass_ = 0;
    bool tickPosted_ = false;
    kv::AliveGuard alive_;
};

// A file of the given size whose bytes follow a fixed pseudo-random sequence.
std::string PatternBytes(std::size_t size, std::uint32_t seed = 1);

// Whether a transfer has ended (completed or failed).
bool Ended(const kv::TFileObj& t);
// The temporary files (".tmp") left in a folder tree.
std::vector<std::string> Leftovers(const std::string& folder);
// The little-endian 32-bit value at an offset of unencrypted packet bytes (the header's code at
// +8, its data length at +16).
std::uint32_t Le32At(const std::string& bytes, std::size_t at);

}  // namespace kvtest::files
