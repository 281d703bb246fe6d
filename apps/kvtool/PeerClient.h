// A one-connection peer for kvtool: it calls a peer, runs the handshake on the engine's own
// session (TPeer), and lets a command post requests and wait for their answers. It is its own
// session host and desktop: refusals and errors shown by the session are collected as texts,
// chat lines are printed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Desktop.h"
#include "core/uAccess.h"
#include "core/uMainDataTick.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "protocol/KVBlowfish.h"
#include "protocol/MemCmpr.h"
#include "protocol/Peers.h"

namespace kv {
class TcpSocket;
}

namespace kvtool {

struct PeerOptions {
    std::string address;
    std::string port;
    std::string name;      // announced name
    std::string key;       // encryption key ("" = none)
    std::string password;  // answer to the peer's login challenge
    bool compression = true;
    int waitSeconds = 3;   // how long a command waits for more of the peer's chat lines
    bool verbose = false;  // session log lines to standard error
    bool plain = false;    // offer no extensions: the common protocol only
};

class PeerClient final : public kv::PeerHost, public kv::Desktop {
  public:
    // How long the call and the handshake may take.
    static constexpr std::int64_t kConnectLimitMs = 10'000;
    // How long an answer to a request may take.
    static constexpr std::int64_t kAnswerLimitMs = 10'000;

    explicit PeerClient(PeerOptions options);
    ~PeerClient() override;

    // Calls the peer and waits until the handshake is over (the peer has answered a request
    // sent after the announcement, so any login challenge has been answered first). False
    // with Failure() set when that does not happen.
    bool Connect();

    [[nodiscard]] kv::TPeer& Session() { return *peer_; }
    // The first refusal or error the peer caused (a warning or error box, a closed
    // connection, a wrong key), or empty.
    [[nodiscard]] const std::string& Failure() const { return failure_; }
    // Runs the loop until pred() holds, a failure happens or limitMs pass. True when pred held
    // and nothing failed.
    bool RunUntil(const std::function<bool()>& pred, std::int64_t limitMs);
    // Sends a request every peer answers (a browse request) and waits for the answer: what the
    // peer sends in reply to earlier requests has arrived by then. False on failure/time-out.
    bool Sync();
    // True when everything queued has been handed to the connection and has gone out.
    [[nodiscard]] bool AllSent() const;
    // Chat lines received so far ("name: line").
    [[nodiscard]] const std::vector<std::string>& ChatLines() const { return chatLines_; }
    [[nodiscard]] bool ChatOpen() const { return chatOpen_; }

    // ---- kv::PeerHost ----
    std::string MyName() const override { return options_.name; }
    std::string MyPort() const override;
    bool UseCompression() const override { return options_.compression; }
    bool KeySet() const override { return !options_.key.empty(); }
    kv::blowfish::Context* SessionCipher() const override { return cipher_.get(); }
    kv::MemCmpr& Compressor() override { return compressor_; }
    kv::AccessRights& Rights() override { return rights_; }
    kv::Desktop& Events() override { return *this; }
    const kv::Clock& GetClock() const override { return clock_; }
    std::int64_t Seconds() const override { return clock_.Seconds(); }
    void PlayEventSound(const std::string&) override {}
    bool SignedIn() const override { return false; }
    void MergeNodeList(std::vector<std::string>) override {}
    void PeerIdentified(kv::TPeer& peer) override;
    void RemoveDuplicates(kv::TPeer&) override {}
    void RefreshPeerRow(kv::TPeer& peer) override;
    void PeerHasWork(kv::TPeer&) override { ticker_.Wake(); }
    kv::FileCommandHandler* Files() override { return files_; }
    std::uint32_t OfferedExtensions() const override;

    // The file commands (CmdPeerFiles.cpp) plug in a file service and a view that receives
    // the replies meant for a file browser; null for none.
    void AttachFiles(kv::FileCommandHandler* service, kv::Desktop* view) {
        files_ = service;
        view_ = view;
    }

    // ---- kv::Desktop ----
    void LogEvent(const std::string& text) override;
    void LogError(const std::string& text) override;
    void ErrorBox(const std::string& text) override { Fail(text); }
    void WarningBox(const std::string& text) override { Fail(text); }
    void SysErrorBox(const std::string& text, const std::string& caption) override;
    void SysWarningBox(const std::string& text, const std::string& caption) override;
    void ChatOpened(kv::TPeer&) override { chatOpen_ = true; }
    void ChatLine(kv::TPeer& peer, const std::string& line) override;
    void ChatClosed(kv::TPeer&) override { chatOpen_ = false; }
    void BrowsingAccepted(kv::TPeer&) override { ++syncAnswers_; }
    void FolderListArrived(kv::TPeer& peer, const kv::FolderListing& list) override {
        if (view_) view_->FolderListArrived(peer, list);
    }
    void FileListArrived(kv::TPeer& peer, const kv::FileListing& list) override {
        if (view_) view_->FileListArrived(peer, list);
    }
    void FileSetArrived(kv::TPeer& peer, const std::vector<std::string>& paths) override {
        if (view_) view_->FileSetArrived(peer, paths);
    }
    void RemoteFolderMade(kv::TPeer& peer, const kv::MadeEntry& made) override {
        if (view_) view_->RemoteFolderMade(peer, made);
    }
    void RemoteFileMade(kv::TPeer& peer, const kv::MadeEntry& made) override {
        if (view_) view_->RemoteFileMade(peer, made);
    }

  private:
    void Fail(const std::string& text);
    bool DataTick();

    PeerOptions options_;
    std::unique_ptr<kv::EventLoop> loop_;
    kv::SystemClock clock_;
    kv::MemCmpr compressor_;
    kv::AccessRights rights_;
    kv::BlowfishKey cipher_;
    kv::DataTicker ticker_;
    std::unique_ptr<kv::TPeer> peer_;
    kv::TcpSocket* socket_ = nullptr;  // owned by the session's connection
    bool connected_ = false;
    int connectError_ = -1;  // outcome of the call, -1 while pending
    std::string failure_;
    int syncAnswers_ = 0;  // answers to Sync's browse requests
    bool chatOpen_ = false;
    std::vector<std::string> chatLines_;
    kv::FileCommandHandler* files_ = nullptr;
    kv::Desktop* view_ = nullptr;
};

}  // namespace kvtool
