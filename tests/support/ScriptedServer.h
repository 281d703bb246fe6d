// A small TCP server on 127.0.0.1 for client tests: each accepted connection runs a script on
// the server's own thread, with blocking reads that always end (by a deadline), so a client
// under test can be driven through answers, silences, long lines and dropped connections.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kvtest {

// One accepted connection, seen from the script.
class ScriptedConnection {
  public:
    explicit ScriptedConnection(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}

    // Writes all bytes; false when the client is gone.
    bool Send(const std::string& bytes);
    // Reads one line (without CR LF); nothing when the client closed or waitMs passed.
    std::optional<std::string> ReadLine(int waitMs = 5000);
    // Reads until the text has arrived (returning everything up to and including it).
    std::optional<std::string> ReadUntil(const std::string& text, int waitMs = 5000);
    // Waits until the client has closed its end (true), or waitMs passed (false).
    bool WaitClosed(int waitMs = 5000);
    // Everything read from the client so far.
    const std::string& Received() const { return received_; }

  private:
    bool Fill(int waitMs);  // reads more into pending_; false on close, error or timeout

    int fd_;
    const std::atomic<bool>& stop_;
    std::string pending_;
    std::string received_;
};

class ScriptedServer {
  public:
    using Script = std::function<void(ScriptedConnection&)>;

    // Listens on 127.0.0.1 with a free port and runs script for each of up to maxConnections
    // connections, one after the other. The connection is closed when the script returns.
    explicit ScriptedServer(Script script, int maxConnections = 1);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    // What the clients sent on the connections whose scripts have ended, in order.
    std::string Received() const;
    // Waits until the scripts of all connections so far have finished.
    bool WaitIdle(int waitMs = 10000) const;
    int Connections() const { return connections_; }

  private:
    void Run(int maxConnections);

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> busy_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
int UnusedPort();

}  // namespace kvtest
