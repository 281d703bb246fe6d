// A session's connection over the TCP layer, and the plain routing of a socket's events to its
// session for owners that need nothing else (a command-line peer, tests). The connection
// manager routes the events itself because it logs them and keeps the peer list.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "net/TcpSocket.h"
#include "protocol/Peers.h"
#include "protocol/PeersExtensions.h"

namespace kv {

class TcpPeerConnection final : public PeerConnection {
  public:
    explicit TcpPeerConnection(std::unique_ptr<TcpSocket> socket) : socket_(std::move(socket)) {}

    [[nodiscard]] TcpSocket& Socket() const { return *socket_; }

    [[nodiscard]] bool IsConnected() const override { return socket_->IsConnected(); }
    // The system took every byte: the session may go on at once instead of waiting for the
    // data-sent event, which still follows.
    [[nodiscard]] bool AllSent() const override { return socket_->QueuedBytes() == 0; }
    bool Send(std::string_view bytes) override { return socket_->Send(bytes) >= 0; }
    void Close() override { socket_->Close(); }
    void ResumeReceiving() override { socket_->PauseReading(false); }
    // Room in the system for the whole wide window and more: the sender's system then hands
    // its bytes over within its own send, rather than when a read here opens the window again
    // (on one machine that work would fall to the receiving process).
    void WidenReceiving() override { socket_->RaiseReceiveBuffer(ext::kWideSystemBuffer); }

  private:
    std::unique_ptr<TcpSocket> socket_;
};

// Reads one chunk of at most TPeer::ReceiveCapacity() bytes from the socket straight into the
// session's receive buffer, unless
// the session wants no input now (see TPeer::WantsInput); the data-available step of the
// connection manager. False on a read error.
bool ReceiveInto(TcpSocket& socket, TPeer& peer);

// Routes data-available, data-sent and closed straight to the session (ReceiveInto, DataSent,
// ResetSession). The session must outlive the socket's events (it owns the connection).
void RouteSocketToSession(TcpSocket& socket, TPeer& peer);

}  // namespace kv
