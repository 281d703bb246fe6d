// POP3 client for the mailbox of the address exchange: open (greeting, USER, PASS), UIDL,
// RETR, DELE and QUIT, each ending in one request-done event with an error code (0 = success).
// Listing and message lines come as events of their own as they arrive.
//
// Error codes: the resolver's or the socket's code for a failed call or a broken connection
// (ECONNRESET when the server simply closed in the middle of an answer), kPop3ErrorReply for a
// negative answer, EPROTO for an answer that cannot be read, ECONNABORTED after Abort. The
// text is in ErrorMessage(): the server's "-ERR" line or the client's own text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/MailConnection.h"
#include "platform/AliveGuard.h"
#include "platform/EventLoop.h"

namespace kv {

class HostResolver;

enum class Pop3Request { kNone, kOpen, kUidl, kRetr, kDele, kQuit };

inline constexpr int kPop3ErrorReply = 500;

class Pop3Client {
  public:
    explicit Pop3Client(EventLoop& loop);
    ~Pop3Client();
    Pop3Client(const Pop3Client&) = delete;
    Pop3Client& operator=(const Pop3Client&) = delete;

    // Every handler may start the next command (request-done), Abort, or destroy the client.
    std::function<void(Pop3Request request, int error)> OnRequestDone;
    // A line of the UIDL listing: CurrentMsgNum() and CurrentUidl() are set.
    std::function<void()> OnUidlLine;
    // A line of the retrieved message (a leading ".." already made "."): LastResponse().
    // A line longer than 64 KiB comes in several events, the parts in order.
    std::function<void()> OnMessageLine;
    // The retrieved message is complete; request-done follows.
    std::function<void()> OnMessageEnd;

    void SetHost(std::string host) { host_ = std::move(host); }
    const std::string& Host() const { return host_; }
    void SetPort(std::string port) { port_ = std::move(port); }  // default "110"
    const std::string& Port() const { return port_; }
    void SetUserName(std::string user) { user_ = std::move(user); }
    void SetPassword(std::string password) { password_ = std::move(password); }
    // The message of RETR and DELE; for UIDL, 0 lists all messages.
    void SetMsgNum(int number) { msgNum_ = number; }
    int MsgNum() const { return msgNum_; }
    void SetResolver(HostResolver* resolver) { connection_.SetResolver(resolver); }

    // Each starts a command and returns at once; false (ErrorMessage() set, no event) when the
    // client is busy ("POP3 component not ready") or in the wrong state ("POP3 component
    // already connected" for Open, "POP3 component not connected" for the others).
    [[nodiscard]] bool Open();
    [[nodiscard]] bool Uidl();
    [[nodiscard]] bool Retr();
    [[nodiscard]] bool Dele();
    [[nodiscard]] bool Quit();
    // Closes the connection at once. A command in progress ends with request-done and
    // ECONNABORTED before Abort returns; on an idle client no event follows.
    void Abort();

    bool Busy() const { return request_ != Pop3Request::kNone; }
    bool Connected() const { return connected_; }
    const std::string& ErrorMessage() const { return errorMessage_; }
    const std::string& LastResponse() const { return lastResponse_; }
    const std::string& CurrentUidl() const { return currentUidl_; }
    int CurrentMsgNum() const { return currentMsgNum_; }

  private:
    enum class Phase {
        kIdle,
        kConnecting,
        kGreeting,
        kUser,
        kPass,
        kStatus,     // the first line of a command's answer
        kListLines,  // the lines of a multi-line answer, up to "."
    };

    bool Refuse(const char* text);
    bool StartCommand(Pop3Request request, std::string line);
    void Opened(int error, const std::string& text);
    void Line(std::string_view line, bool piece);
    void StatusLine(const std::string& line);
    void ListLine(std::string_view line, bool piece);
    void Dropped(int error);
    void Done(int error);
    void Fail(int error, std::string text, bool dropConnection);
    // Calls a line handler; false when the client was destroyed or the command ended in it.
    bool Raise(const std::function<void()>& handler);

    MailConnection connection_;
    std::string host_;
    std::string port_ = "110";
    std::string user_;
    std::string password_;
    int msgNum_ = 0;

    Pop3Request request_ = Pop3Request::kNone;
    Phase phase_ = Phase::kIdle;
    bool connected_ = false;
    bool multiLine_ = false;  // the command's answer goes on after "+OK"
    bool inPieces_ = false;   // the last message line came in pieces; the rest follows
    std::string errorMessage_;
    std::string lastResponse_;
    std::string currentUidl_;
    int currentMsgNum_ = 0;
    std::uint64_t serial_ = 0;  // counts commands
    AliveGuard alive_;
};

}  // namespace kv
