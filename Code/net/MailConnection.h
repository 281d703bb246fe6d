// The connection under the POP3 and SMTP clients: looks up the host, connects, sends command
// lines and hands the server's answer back line by line. Connect failures carry the same
// texts as the HTTP client's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/LineSplitter.h"
#include "platform/AliveGuard.h"
#include "platform/EventLoop.h"

namespace kv {

class HostResolver;
class PendingLookup;
class TcpSocket;

class MailConnection {
  public:
    MailConnection(EventLoop& loop, std::size_t maxLine);
    ~MailConnection();
    MailConnection(const MailConnection&) = delete;
    MailConnection& operator=(const MailConnection&) = delete;

    // The call ended: error 0, or the failure with its text.
    std::function<void(int error, const std::string& text)> OnOpened;
    // One line of the answer without its line end; piece: the first part of a longer line.
    // The handler may Close the connection or destroy its owner; no more lines follow then.
    std::function<void(std::string_view line, bool piece)> OnLine;
    // The server closed the connection, or it broke (error).
    std::function<void(int error)> OnClosed;

    void SetResolver(HostResolver* resolver) { resolver_ = resolver; }
    // Starts looking up host and calling it; OnOpened follows.
    void Open(const std::string& host, const std::string& port);
    // Sends text as it is (the caller adds the line ends).
    void Send(std::string text);
    // Drops the connection at once; no event follows.
    void Close();

  private:
    void Looked(int error, const std::vector<std::string>& addresses, const std::string& port);
    void Connected(int error);
    void Readable();
    void Dropped(int error);
    void Fail(int error, std::string text);

    EventLoop& loop_;
    HostResolver* resolver_ = nullptr;
    std::unique_ptr<HostResolver> ownResolver_;
    std::unique_ptr<PendingLookup> lookup_;
    std::unique_ptr<TcpSocket> socket_;
    LineSplitter lines_;
    std::uint64_t serial_ = 0;  // counts connections, so an old one's lines are dropped
    AliveGuard alive_;
};

// "can't connect: " + system text + " (Error #" + code + ")"
std::string CantConnectText(int error);

}  // namespace kv
