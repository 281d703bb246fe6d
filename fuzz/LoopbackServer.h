// The server side for the mail-client fuzzers: a listening socket on 127.0.0.1 and, per input,
// one accepted connection that gets the input as the server's whole answer stream followed by
// the end of the stream. The client under test runs on the event loop of the same thread; the
// server never blocks (it only writes while the socket takes bytes, and reads what the client
// sends so the client never waits for buffer space).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzChunks.h"
#include "platform/EventLoop.h"

namespace kvfuzz {

class LoopbackServer {
  public:
    LoopbackServer() {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listenFd_ < 0 ||
            bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listenFd_, 16) != 0 ||
            getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            Fail("cannot listen on 127.0.0.1");
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackServer() { close(listenFd_); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string PortText() const { return std::to_string(port_); }

    // Serves one connection with answer, running the loop until finished() or 5 seconds have
    // passed. False when no client connected.
    bool Serve(kv::EventLoop& loop, std::string_view answer,
               const std::function<bool()>& finished) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int fd = -1;
        std::size_t written = 0;
        bool shut = false;
        char sink[4096];
        while (!finished() && std::chrono::steady_clock::now() < deadline) {
            loop.ProcessEvents(fd < 0 || shut ? 1 : 0);
            if (fd < 0) {
                pollfd p{listenFd_, POLLIN, 0};
                if (poll(&p, 1, 0) == 1) {
                    fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                }
                continue;
            }
            while (written < answer.size()) {
                const ssize_t n =
                    send(fd, answer.data() + written, answer.size() - written, MSG_NOSIGNAL);
                if (n <= 0) break;
                written += static_cast<std::size_t>(n);
            }
            if (written == answer.size() && !shut) {
                shutdown(fd, SHUT_WR);
                shut = true;
            }
            while (recv(fd, sink, sizeof sink, 0) > 0) {
            }
        }
        if (fd >= 0) close(fd);
        // Let the client see the end of the connection.
        for (int i = 0; i < 3; ++i) loop.ProcessEvents(0);
        return fd >= 0;
    }

  private:
    int listenFd_ = -1;
    int port_ = 0;
};

// The event loop and the server a mail-client fuzzer keeps for all its inputs.
struct LoopbackWorld {
    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    LoopbackServer server;
};

inline LoopbackWorld& SharedLoopbackWorld() {
    static LoopbackWorld world;
    return world;
}

}  // namespace kvfuzz
