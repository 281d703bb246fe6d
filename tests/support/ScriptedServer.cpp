#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kvtest {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, clamped at 0 so that poll never gets a negative timeout,
// which poll treats as waiting forever.
int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Binds port 0 so the kernel picks a free port, then reads that port back with getsockname.
// Returns the listening descriptor, or -1 with the socket already closed if any step failed.
int ListenLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

bool ScriptedConnection::Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed client return an error instead of raising
        // SIGPIPE, which would end the test process. A partial send loops on the rest of the
        // bytes.
        const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ScriptedConnection::Fill(int waitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // Short rounds so that a stopping server is noticed.
        const int r = poll(&p, 1, std::min(MsLeft(deadline), 100));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) {
            // A quiet round ends the wait only once the deadline has passed. With waitMs 0 this is
            // a single non-blocking check.
            if (MsLeft(deadline) == 0) return false;
            continue;
        }
        char buf[65536];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        received_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

std::optional<std::string> ScriptedConnection::ReadLine(int waitMs) {
    auto text = ReadUntil("\n", waitMs);
    if (!text) return std::nullopt;
    // ReadUntil's result always ends with the newline, so this drops it and then at most one CR
    // before it.
    text->pop_back();
    if (!text->empty() && text->back() == '\r') text->pop_back();
    return text;
}

std::optional<std::string> ScriptedConnection::ReadUntil(const std::string& text, int waitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    // The round cap only bounds the loop. Each round either returns the found text or needs Fill
    // to succeed, and Fill fails once the deadline has passed.
    for (int round = 0; round < 100000; ++round) {
        const auto at = pending_.find(text);
        if (at != std::string::npos) {
            std::string out = pending_.substr(0, at + text.size());
            pending_.erase(0, at + text.size());
            return out;
        }
        if (!Fill(MsLeft(deadline))) return std::nullopt;
    }
    return std::nullopt;
}

bool ScriptedConnection::WaitClosed(int waitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (int round = 0; round < 100000; ++round) {
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, std::min(MsLeft(deadline), 100));
        if (r > 0) {
            char buf[4096];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return true;
            received_.append(buf, static_cast<std::size_t>(n));
        } else if (MsLeft(deadline) == 0 || stop_) {
            return false;
        }
    }
    return false;
}

ScriptedServer::ScriptedServer(Script script, int maxConnections) : script_(std::move(script)) {
    listenFd_ = ListenLoopback(&port_);
    if (listenFd_ >= 0) thread_ = std::thread([this, maxConnections] { Run(maxConnections); });
}

ScriptedServer::~ScriptedServer() {
    // stop_ is set first so that Run's accept loop and any running script's waits return within
    // about 100 ms. Without it, join could hang on a silent client.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
}

void ScriptedServer::Run(int maxConnections) {
    while (!stop_ && connections_ < maxConnections) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // busy_ is raised before the script runs and lowered only after the socket is closed.
        // WaitIdle polls this flag.
        busy_ = true;
        ++connections_;
        ScriptedConnection connection(fd, stop_);
        script_(connection);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_ += connection.Received();
        }
        close(fd);
        busy_ = false;
    }
}

std::string ScriptedServer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool ScriptedServer::WaitIdle(int waitMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (busy_ && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !busy_;
}

int UnusedPort() {
    int port = 0;
    const int fd = ListenLoopback(&port);
    if (fd >= 0) close(fd);
    // Returns 0 when the socket could not be set up.
    return port;
}

}  // namespace kvtest
