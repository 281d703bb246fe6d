// SMTP client for the address mail: open (HELO, or EHLO and AUTH LOGIN), mail (MAIL FROM,
// RCPT TO, DATA with the header and the dot-stuffed body) and QUIT, each ending in one
// request-done event with an error code (0 = success).
//
// Error codes: the resolver's or the socket's code for a failed call or a broken connection
// (ECONNRESET when the server simply closed in the middle of an answer), the server's reply
// code for an unexpected answer (500 when the line carries none), EPROTO for an answer that
// cannot be read, ECONNABORTED after Abort. The text is in ErrorMessage(): the server's line
// or the client's own text.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/MailConnection.h"
#include "net/MailMessage.h"
#include "platform/EventLoop.h"

namespace kv {

class HostResolver;

enum class SmtpRequest { kNone, kOpen, kMail, kQuit };
enum class SmtpAuth { kNone, kLogin };

class SmtpClient {
  public:
    explicit SmtpClient(EventLoop& loop);
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // The handler may start the next command, Abort, or destroy the client.
    std::function<void(SmtpRequest request, int error)> OnRequestDone;

    void SetHost(std::string host) { host_ = std::move(host); }
    const std::string& Host() const { return host_; }
    void SetPort(std::string port) { port_ = std::move(port); }  // default "25"
    const std::string& Port() const { return port_; }
    // Name sent with HELO or EHLO; when empty, the local host name.
    void SetSignOn(std::string name) { signOn_ = std::move(name); }
    void SetAuthType(SmtpAuth auth) { auth_ = auth; }
    void SetUserName(std::string user) { user_ = std::move(user); }
    void SetPassword(std::string password) { password_ = std::move(password); }
    void SetFromName(std::string from) { fromName_ = std::move(from); }
    void SetRecipients(std::vector<std::string> to) { recipients_ = std::move(to); }
    // From, To, Reply-To, Sender, Subject and the character set of the message.
    SmtpHeader& Header() { return header_; }
    void SetMessageLines(std::vector<std::string> lines) { body_ = std::move(lines); }
    // The clock for the Date header (default: the system's). For tests.
    void SetTimeSource(std::function<std::time_t()> now) { now_ = std::move(now); }
    void SetResolver(HostResolver* resolver) { connection_.SetResolver(resolver); }

    // Each starts a command and returns at once; false (ErrorMessage() set, no event) when the
    // client is busy ("SMTP component not ready") or in the wrong state ("SMTP component
    // already connected" for Open, "SMTP component not connected" for the others).
    [[nodiscard]] bool Open();
    [[nodiscard]] bool Mail();
    [[nodiscard]] bool Quit();
    // Closes the connection at once. A command in progress ends with request-done and
    // ECONNABORTED before Abort returns; on an idle client no event follows.
    void Abort();

    bool Busy() const { return request_ != SmtpRequest::kNone; }
    bool Connected() const { return connected_; }
    const std::string& ErrorMessage() const { return errorMessage_; }
    const std::string& LastResponse() const { return lastResponse_; }
    // The lines of the server's EHLO answer (its extensions), from the last open.
    const std::vector<std::string>& EhloLines() const { return ehlo_; }

  private:
    enum class Phase {
        kIdle,
        kConnecting,
        kGreeting,  // 220
        kHelo,      // 250
        kEhlo,      // 250, several lines
        kAuth,      // 334 after AUTH LOGIN
        kAuthUser,  // 334 after the user name
        kAuthPass,  // 235 after the password
        kMailFrom,  // 250
        kRcptTo,    // 250 or 251, once per recipient
        kData,      // 354
        kDataEnd,   // 250 after the final "."
        kQuit,      // 221
    };

    bool Refuse(const char* text);
    void Opened(int error, const std::string& text);
    void Line(std::string_view line, bool piece);
    void Reply();
    void Expect(Phase phase, std::string command);
    void SendRecipientOrData();
    void Dropped(int error);
    void Done(int error);
    void Fail(int error, std::string text, bool dropConnection);
    std::string SignOnName() const;

    MailConnection connection_;
    std::string host_;
    std::string port_ = "25";
    std::string signOn_;
    SmtpAuth auth_ = SmtpAuth::kNone;
    std::string user_;
    std::string password_;
    std::string fromName_;
    std::vector<std::string> recipients_;
    SmtpHeader header_;
    std::vector<std::string> body_;
    std::function<std::time_t()> now_;

    SmtpRequest request_ = SmtpRequest::kNone;
    Phase phase_ = Phase::kIdle;
    bool connected_ = false;
    std::size_t nextRecipient_ = 0;
    SmtpReply reply_;
    std::vector<std::string> ehlo_;
    std::string errorMessage_;
    std::string lastResponse_;
};

}  // namespace kv
