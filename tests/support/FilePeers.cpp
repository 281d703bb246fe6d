/*
 * Runs two file-service installations against each other in one process over loopback TCP, all on
 * a single event loop. The FilePair constructor builds both nodes and starts a 20 ms periodic pass
 * that offers each live session its next transfer. Connect opens a listener for a, has b dial it,
 * and Attach routes each socket's callbacks into its node's TPeer. Sessions report pending work
 * through PeerHasWork, which posts at most one Tick at a time, and Tick keeps reposting itself
 * while either side still has work. AliveGuard tokens let posted ticks and delayed timers see that
 * the pair is gone and do nothing.
 */
#include "support/FilePeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/Paths.h"

namespace kvtest::files {

namespace {

// The session's view of its TCP connection.
class SocketConnection final : public kv::PeerConnection {
  public:
    SocketConnection(std::unique_ptr<kv::TcpSocket> socket, FileNode& node)
        : socket_(std::move(socket)), node_(node) {}
    bool IsConnected() const override { return socket_->IsConnected(); }
    bool AllSent() const override { return socket_->AllSent(); }
    bool Send(std::string_view bytes) override {
        // The tamper hook edits a copy, so the caller's bytes stay untouched; a negative Send
        // result counts as failure.
        if (!node_.tamper) return socket_->Send(bytes) >= 0;
        std::string changed(bytes);
        node_.tamper(changed);
        return socket_->Send(std::move(changed)) >= 0;
    }
    void Close() override { socket_->Close(); }

  private:
    std::unique_ptr<kv::TcpSocket> socket_;
    FileNode& node_;
};

}  // namespace

// This relies on declaration order: folder is set before rights, and tasks before service. With
// root "/t/", alice gets folder "/t/a/" and rights file "/t/a/../alice.usr", which sits beside the
// shared folder.
FileNode::FileNode(FilePair& p, std::string n, std::string f)
    : pair(p),
      name(std::move(n)),
      folder(kv::AddSlash(std::move(f))),
      rights(folder + "../" + name + ".usr"),
      service(std::make_unique<kv::FileService>(tasks, [this] { return folder; })) {}

FileNode::~FileNode() {
    // The session is released first, while the service it reaches through Files() still exists.
    peer.reset();
    service.reset();
}

const kv::Clock& FileNode::GetClock() const {
    return pair.GetClock();
}

void FileNode::PeerHasWork(kv::TPeer&) {
    pair.ScheduleTick();
}

void FileNode::Deny(int rightIndex) {
    kv::AccessRights::SetRight(rights.DefaultUser(), rightIndex, false);
}

FilePair::FilePair(const std::string& root, kv::Clock* clock)
    : loop_(kv::MakeEventLoop()), clock_(clock) {
    // With no clock given, the pair owns a system clock and points clock_ at it.
    if (!clock_) {
        ownClock_ = std::make_unique<kv::SystemClock>();
        clock_ = ownClock_.get();
    }
    a = std::make_unique<FileNode>(*this, "alice", kv::AddSlash(root) + "a/");
    b = std::make_unique<FileNode>(*this, "bob", kv::AddSlash(root) + "b/");
    std::filesystem::create_directories(a->folder);
    std::filesystem::create_directories(b->folder);
    // Transfers start here only when the session exists; the pass repeats every 20 ms until the
    // destructor stops it.
    pass_ = loop_->StartTimer(20, true, [this] {
        for (FileNode* node : {a.get(), b.get()})
            if (node->peer) node->service->StartNextTransfer(*node->peer);
    });
}

FilePair::~FilePair() {
    // What both sides logged helps to see where a failed test went wrong.
    if (::testing::Test::HasFailure())
        for (const FileNode* node : {a.get(), b.get()})
            for (const std::string& line : node->desktop.log)
                std::printf("%s log: %s\n", node->name.c_str(), line.c_str());
    // Revoking first makes any queued tick or pending delayed DataSent timer find a dead token and
    // return.
    alive_.Revoke();
    loop_->StopTimer(pass_);
    listener_.reset();
    a.reset();
    b.reset();
}

void FilePair::SetCompression(bool on) {
    a->useCompression = b->useCompression = on;
}

void FilePair::SetKey(const std::string& key) {
    a->key = kv::blowfish::Key(key);
    b->key = kv::blowfish::Key(key);
}

void FilePair::Attach(FileNode& node, std::unique_ptr<kv::TcpSocket> socket, bool outgoing) {
    FileNode* n = &node;
    socket->OnDataAvailable = [n](kv::TcpSocket& s, int) {
        std::string chunk;
        // At most 32768 bytes are read per readiness event; with no session the chunk is dropped.
        if (s.Receive(chunk, 32768) > 0 && n->peer) n->peer->AppendReceived(chunk);
    };
    socket->OnDataSent = [n, this](kv::TcpSocket&, int) {
        if (n->dataSentDelayMs == 0) {
            if (n->peer) n->peer->DataSent();
            return;
        }
        kv::AliveGuard::Token alive = alive_.Watch();
        // The delayed notice holds a token, so it is skipped if the pair was destroyed meanwhile.
        loop_->StartTimer(n->dataSentDelayMs, false, [n, alive] {
            if (alive.Alive() && n->peer) n->peer->DataSent();
        });
    };
    socket->OnSessionClosed = [n](kv::TcpSocket&, int) {
        if (n->peer) n->peer->ResetSession();
    };
    // Only the dialling side waits for the connect result; the accepting side starts its session
    // in the listener callback.
    if (outgoing) {
        socket->OnSessionConnected = [n](kv::TcpSocket&, int error) {
            if (error != 0 || !n->peer) return;
            n->peer->SetState(kv::psReady);
            n->peer->StartSession();
        };
    }
    // The raw pointer is taken before ownership moves into the connection, so Connect can still be
    // called afterwards; node.socket does not own it.
    kv::TcpSocket& raw = *socket;
    node.socket = &raw;
    node.peer->SetConnection(std::make_unique<SocketConnection>(std::move(socket), node));
    if (outgoing) raw.Connect();
}

bool FilePair::Connect() {
    listener_ = std::make_unique<kv::TcpSocket>(*loop_);
    listener_->SetAddress("127.0.0.1");
    // Port "0" takes a free port; LocalPort then reports it, and b dials that number.
    listener_->SetPort("0");
    if (!listener_->Listen()) return false;
    a->port = std::to_string(listener_->LocalPort());
    listener_->OnSessionAvailable = [this](kv::TcpSocket& l, int) {
        const int fd = l.Accept();
        if (fd < 0) return;
        auto socket = std::make_unique<kv::TcpSocket>(*loop_);
        if (!socket->Adopt(fd)) return;
        // a's session exists only once a connection is accepted, and it starts already in psReady.
        a->peer = std::make_unique<kv::TPeer>(*a, "127.0.0.1", "", kv::psReady);
        Attach(*a, std::move(socket), false);
        a->peer->StartSession();
    };
    auto socket = std::make_unique<kv::TcpSocket>(*loop_);
    socket->SetAddress("127.0.0.1");
    socket->SetPort(a->port);
    b->peer = std::make_unique<kv::TPeer>(*b, "127.0.0.1", a->port, kv::psOffline);
    Attach(*b, std::move(socket), true);
    // Both sessions count as ready only when each reports the other's name as well.
    return WaitFor([this] {
        return a->peer && b->peer && a->peer->State() == kv::psReady &&
               b->peer->State() == kv::psReady && a->peer->Name() == "bob" &&
               b->peer->Name() == "alice";
    });
}

void FilePair::Disconnect() {
    if (b->peer && b->peer->Connection()) b->peer->Connection()->Close();
}

void FilePair::ScheduleTick() {
    // Many PeerHasWork calls before the loop runs still produce one Tick.
    if (tickPosted_) return;
    tickPosted_ = true;
    kv::AliveGuard::Token alive = alive_.Watch();
    loop_->Post([this, alive] {
        if (!alive.Alive()) return;
        // The flag is cleared before Tick, so Tick's own ScheduleTick can post the next round.
        tickPosted_ = false;
        Tick();
    });
}

// The data tick: for every session, last first, the receive loop and one step of the pump;
// again while some session has work.
void FilePair::Tick() {
    bool work = false;
    // b is handled before a in each round, and the session is tested again before every step.
    for (FileNode* node : {b.get(), a.get()}) {
        if (!node || !node->peer) continue;
        node->peer->ProcessReceived();
        if (node->peer && eagerStart) node->service->StartNextTransfer(*node->peer);
        if (node->peer) node->peer->SendStep();
    }
    for (FileNode* node : {b.get(), a.get()})
        if (node && node->peer && node->peer->HasWork()) work = true;
    if (work) ScheduleTick();
}

bool FilePair::WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // If done already holds, this returns true without processing any events; otherwise it polls
    // in 5 ms rounds.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        loop_->ProcessEvents(5);
    }
    return true;
}

void FilePair::RunFor(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) loop_->ProcessEvents(5);
}

std::string PatternBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // The seed is scrambled and incremented, so seed 0 still gives a nonzero state; a xorshift
    // state of zero would stay zero, and each byte is the low byte of the state.
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return bytes;
}

bool Ended(const kv::TFileObj& t) {
    return t.status == kv::tsFailed || t.status == kv::tsCompleted;
}

std::vector<std::string> Leftovers(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    // A missing folder gives an empty list instead of an iterator error.
    if (!fs::exists(folder)) return found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().extension() == ".tmp") found.push_back(e.path().string());
    return found;
}

std::uint32_t Le32At(const std::string& bytes, std::size_t at) {
    // The caller must ensure that at + 3 is within the string. The top byte is widened to 32 bits
    // before the shift by 24, which keeps the result out of signed int. For example, the bytes 01
    // 02 00 00 give 0x0201, which is 513.
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint8_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}

}  // namespace kvtest::files
