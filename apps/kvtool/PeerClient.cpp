#include "PeerClient.h"

#include <algorithm>
#include <cstdio>

#include "net/HostLookup.h"
#include "net/TcpSocket.h"
#include "protocol/PeersTcp.h"

namespace kvtool {

namespace {

// The session's warning when browsing is refused: an answer to Sync, not a failure.
constexpr const char* kBrowseDenied = "File browsing is not permitted";

}  // namespace

PeerClient::PeerClient(PeerOptions options)
    : options_(std::move(options)),
      loop_(kv::MakeEventLoop()),
      rights_(std::string()),  // never loaded or saved: the default entry grants everything
      ticker_(*loop_, [this] { return DataTick(); }) {
    if (!options_.key.empty()) {
        try {
            cipher_ = kv::BlowfishKey(options_.key);
        } catch (const kv::BlowfishError& e) {
            Fail(e.what());
        }
    }
}

PeerClient::~PeerClient() {
    ticker_.Stop();
    peer_.reset();  // the session calls back into this object while it goes
}

std::string PeerClient::MyPort() const {
    // Each run announces the local port of its own connection, so that several runs at once
    // are different peers to the one they call.
    return socket_ ? std::to_string(socket_->LocalPort()) : std::string("0");
}

void PeerClient::Fail(const std::string& text) {
    if (failure_.empty()) failure_ = text;
}

bool PeerClient::DataTick() {
    if (!peer_) return false;
    peer_->ProcessReceived();
    peer_->SendStep();
    return peer_->HasWork();
}

bool PeerClient::RunUntil(const std::function<bool()>& pred, std::int64_t limitMs) {
    const std::int64_t deadline = clock_.TickMs() + limitMs;
    while (!pred()) {
        if (!failure_.empty()) return false;
        const std::int64_t left = deadline - clock_.TickMs();
        if (left <= 0) return false;
        loop_->ProcessEvents(static_cast<int>(std::min<std::int64_t>(left, 100)));
    }
    // A refusal that arrived together with the awaited answer still counts.
    return failure_.empty();
}

bool PeerClient::Connect() {
    if (!failure_.empty()) return false;
    if (!kv::ParseDottedIPv4(options_.address)) {
        Fail("Not a dotted IPv4 address: " + options_.address);
        return false;
    }
    auto socket = std::make_unique<kv::TcpSocket>(*loop_);
    socket_ = socket.get();
    socket->SetAddress(options_.address);
    socket->SetPort(options_.port);
    connectError_ = -1;
    socket->OnSessionConnected = [this](kv::TcpSocket&, int error) { connectError_ = error; };
    socket->OnDataAvailable = [this](kv::TcpSocket& s, int error) {
        if (error == 0 && peer_) kv::ReceiveInto(s, *peer_);
    };
    socket->OnDataSent = [this](kv::TcpSocket&, int) {
        if (peer_) peer_->DataSent();
    };
    socket->OnSessionClosed = [this](kv::TcpSocket&, int) {
        connected_ = false;
        if (peer_) peer_->ResetSession();
        Fail("Disconnected from " + options_.address);
    };
    peer_ = std::make_unique<kv::TPeer>(*this, options_.address, options_.port, kv::psCalling);
    peer_->SetConnection(std::make_unique<kv::TcpPeerConnection>(std::move(socket)));
    socket_->Connect();
    if (!RunUntil([&] { return connectError_ >= 0; }, kConnectLimitMs)) {
        Fail("No answer from " + options_.address + ":" + options_.port);
        return false;
    }
    if (connectError_ != 0) {
        Fail("Can't connect to " + options_.address + ", error #" + std::to_string(connectError_) +
             " (" + kv::SocketErrorText(connectError_) + ")");
        return false;
    }
    connected_ = true;
    peer_->SetState(kv::psReady);
    peer_->StartSession();
    return Sync();
}

bool PeerClient::Sync() {
    const int before = syncAnswers_;
    peer_->RequestBrowse();
    if (RunUntil([&] { return syncAnswers_ > before; }, kAnswerLimitMs)) return true;
    // A peer that cannot unwrap our packets stays silent (it sends nothing in "Wrong key").
    Fail(peer_->Name().empty() ? "No answer from " + options_.address + ":" + options_.port +
                                     " (is the same key set on both sides?)"
                               : "No answer from " + peer_->DisplayName());
    return false;
}

bool PeerClient::AllSent() const {
    if (!peer_ || !peer_->Connection()) return true;
    return peer_->SendQueue().empty() && peer_->Connection()->AllSent();
}

void PeerClient::PeerIdentified(kv::TPeer& peer) {
    // The password proves this side to the peer: it answers the peer's challenge.
    if (options_.password.empty() || peer.Name().empty()) return;
    kv::TUser* user = rights_.FindUser(peer.Name());
    if (!user) {
        user = &rights_.AddUser();
        rights_.RenameUser(*user, peer.Name());
    }
    user->myPswd = options_.password;
}

void PeerClient::RefreshPeerRow(kv::TPeer& peer) {
    if (peer.State() == kv::psWrongKey)
        Fail("Wrong key: the packets of " + peer.DisplayName() +
             " cannot be unwrapped (is the same key set on both sides?)");
}

void PeerClient::LogEvent(const std::string& text) {
    if (options_.verbose) std::fprintf(stderr, "%s\n", text.c_str());
}

void PeerClient::LogError(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

void PeerClient::SysErrorBox(const std::string& text, const std::string& caption) {
    Fail(caption + ": " + text);
}

void PeerClient::SysWarningBox(const std::string& text, const std::string& caption) {
    if (text == kBrowseDenied) {
        ++syncAnswers_;
        return;
    }
    // An alert message from the peer to us is shown, not a failure.
    const std::string says = " says";
    if (caption.size() >= says.size() &&
        caption.compare(caption.size() - says.size(), says.size(), says) == 0) {
        std::printf("%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stdout);
        return;
    }
    Fail(text);
}

void PeerClient::ChatLine(kv::TPeer& peer, const std::string& line) {
    chatLines_.push_back(peer.DisplayName() + ": " + line);
    std::printf("%s\n", chatLines_.back().c_str());
    std::fflush(stdout);
}

std::uint32_t PeerClient::OfferedExtensions() const {
    return options_.plain ? 0 : kv::PeerHost::OfferedExtensions();
}

}  // namespace kvtool
