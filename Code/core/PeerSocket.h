// A peer session's connection on the TCP layer: the session sees PeerConnection, its owner
// keeps the TcpSocket's events.
#pragma once

#include <memory>
#include <string_view>

#include "net/TcpSocket.h"
#include "protocol/Peers.h"

namespace kv {

class PeerSocket final : public PeerConnection {
  public:
    explicit PeerSocket(std::unique_ptr<TcpSocket> socket) : socket_(std::move(socket)) {}

    bool IsConnected() const override { return socket_->IsConnected(); }
    bool AllSent() const override { return socket_->AllSent(); }
    bool Send(std::string_view bytes) override { return socket_->Send(bytes) >= 0; }
    void Close() override { socket_->Close(); }

    TcpSocket& Socket() const { return *socket_; }

  private:
    std::unique_ptr<TcpSocket> socket_;
};

}  // namespace kv
