/*
 * Runs SMTP requests one at a time over a MailConnection. Open reads the 220 greeting, then sends
 * HELO, or EHLO followed by AUTH LOGIN with the base64 user name and password when auth_ is
 * kLogin. Mail sends MAIL FROM, one RCPT TO for each recipient in order, DATA, and then the
 * message built from header_ and body_; Quit sends QUIT. Lines are collected in reply_ until a
 * reply's last line, and Reply then checks the code expected for phase_; any other code ends the
 * request with that code and the last line as the error text.
 */
#include "net/SmtpClient.h"

#include <cerrno>

#include "net/Base64.h"
#include "platform/LocalHost.h"

namespace kv {
namespace {

// A reply of more lines than this is not an answer a mail server gives.
constexpr std::size_t kMaxReplyLines = 1000;

}  // namespace

SmtpClient::SmtpClient(EventLoop& loop) : connection_(loop, kMailMaxLine) {
    connection_.OnOpened = [this](int error, const std::string& text) { Opened(error, text); };
    connection_.OnLine = [this](std::string_view line, bool piece) { Line(line, piece); };
    connection_.OnClosed = [this](int error) { Dropped(error); };
}

SmtpClient::~SmtpClient() = default;

bool SmtpClient::Refuse(const char* text) {
    errorMessage_ = text;
    return false;
}

std::string SmtpClient::SignOnName() const {
    // The set name comes first, then the local host name, and "localhost" when the lookup fails or
    // gives an empty name.
    if (!signOn_.empty()) return CommandArgument(signOn_);
    const auto name = LocalHostName();
    return name && !name->empty() ? CommandArgument(*name) : "localhost";
}

bool SmtpClient::Open() {
    if (Busy()) return Refuse("SMTP component not ready");
    if (connected_) return Refuse("SMTP component already connected");
    request_ = SmtpRequest::kOpen;
    phase_ = Phase::kConnecting;
    errorMessage_.clear();
    lastResponse_.clear();
    // EHLO lines from an earlier session are dropped.
    ehlo_.clear();
    connection_.Open(host_, port_);
    return true;
}

bool SmtpClient::Mail() {
    if (Busy()) return Refuse("SMTP component not ready");
    if (!connected_) return Refuse("SMTP component not connected");
    request_ = SmtpRequest::kMail;
    errorMessage_.clear();
    Expect(Phase::kMailFrom, "MAIL FROM:" + SmtpPath(fromName_));
    return true;
}

bool SmtpClient::Quit() {
    if (Busy()) return Refuse("SMTP component not ready");
    if (!connected_) return Refuse("SMTP component not connected");
    request_ = SmtpRequest::kQuit;
    errorMessage_.clear();
    Expect(Phase::kQuit, "QUIT");
    return true;
}

void SmtpClient::Abort() {
    connection_.Close();
    connected_ = false;
    if (!Busy()) return;
    errorMessage_ = "Connection aborted on request";
    Done(ECONNABORTED);
}

void SmtpClient::Opened(int error, const std::string& text) {
    if (error != 0) {
        Fail(error, text, true);
        return;
    }
    connected_ = true;
    phase_ = Phase::kGreeting;
    // The greeting is collected from its first line on.
    reply_.Clear();
}

void SmtpClient::Expect(Phase phase, std::string command) {
    phase_ = phase;
    // Clearing first makes the reply to this command start empty.
    reply_.Clear();
    connection_.Send(std::move(command) + "\r\n");
}

void SmtpClient::Line(std::string_view line, bool piece) {
    if (!Busy()) return;  // nothing was asked: not an answer
    if (piece) {
        Fail(EPROTO, "SMTP line too long", true);
        return;
    }
    lastResponse_ = line;
    // Checked before Add, so the line after 1000 collected lines fails the request.
    if (reply_.Lines().size() >= kMaxReplyLines) {
        Fail(EPROTO, "SMTP reply too long", true);
        return;
    }
    if (reply_.Add(line)) Reply();
}

void SmtpClient::Reply() {
    const int code = reply_.Code();
    const std::string last = reply_.Last();
    bool expected = false;
    switch (phase_) {
        case Phase::kGreeting:
            if ((expected = code == 220)) {
                if (auth_ == SmtpAuth::kLogin)
                    Expect(Phase::kEhlo, "EHLO " + SignOnName());
                else
                    Expect(Phase::kHelo, "HELO " + SignOnName());
            }
            break;
        case Phase::kHelo:
            if ((expected = code == 250)) Done(0);
            break;
        case Phase::kEhlo:
            // A 500 to 504 answer to EHLO ends the request with the server's code and keeps the
            // connection open.
            if (code >= 500 && code <= 504) {
                // The server knows no extensions, so it cannot authenticate.
                Fail(code, "500 ESMTP not supported.", false);
                return;
            }
            if ((expected = code == 250)) {
                ehlo_ = reply_.Lines();
                Expect(Phase::kAuth, "AUTH LOGIN");
            }
            break;
        case Phase::kAuth:
            if ((expected = code == 334)) Expect(Phase::kAuthUser, Base64Encode(user_));
            break;
        case Phase::kAuthUser:
            if ((expected = code == 334)) Expect(Phase::kAuthPass, Base64Encode(password_));
            break;
        case Phase::kAuthPass:
            if ((expected = code == 235)) Done(0);
            break;
        case Phase::kMailFrom:
            if ((expected = code == 250)) {
                // The recipient index starts again for every message.
                nextRecipient_ = 0;
                SendRecipientOrData();
            }
            break;
        case Phase::kRcptTo:
            // 251 is accepted as well as 250.
            if ((expected = code == 250 || code == 251)) SendRecipientOrData();
            break;
        case Phase::kData:
            if ((expected = code == 354)) {
                // now_, when set, supplies the Date time instead of the system clock.
                const std::time_t now = now_ ? now_() : std::time(nullptr);
                // Sent directly instead of through Expect because SmtpData already ends every
                // line, including the final ".".
                phase_ = Phase::kDataEnd;
                reply_.Clear();
                connection_.Send(SmtpData(SmtpHeaderLines(header_, now), body_));
            }
            break;
        case Phase::kDataEnd:
            if ((expected = code == 250)) Done(0);
            break;
        case Phase::kQuit:
            if ((expected = code == 221)) {
                connection_.Close();
                connected_ = false;
                Done(0);
            }
            break;
        case Phase::kIdle:
        case Phase::kConnecting:
            return;
    }
    // With no digits, 500 is used; the connection is dropped only at the greeting. A greeting "554
    // busy" fails with 554 and the text "554 busy".
    if (!expected) Fail(code != 0 ? code : 500, last, phase_ == Phase::kGreeting);
}

void SmtpClient::SendRecipientOrData() {
    if (nextRecipient_ < recipients_.size()) {
        // Post-increment: with two recipients, the 250 to MAIL sends index 0, the next 250 sends
        // index 1 and the third sends DATA.
        Expect(Phase::kRcptTo, "RCPT TO:" + SmtpPath(recipients_[nextRecipient_++]));
        return;
    }
    Expect(Phase::kData, "DATA");
}

void SmtpClient::Dropped(int error) {
    connected_ = false;
    if (!Busy()) return;
    // A closure with no code is reported as ECONNRESET.
    Fail(error != 0 ? error : ECONNRESET, "SMTP connection closed unexpectedly", true);
}

void SmtpClient::Fail(int error, std::string text, bool dropConnection) {
    errorMessage_ = std::move(text);
    if (dropConnection) {
        connection_.Close();
        connected_ = false;
    }
    Done(error);
}

void SmtpClient::Done(int error) {
    const SmtpRequest request = request_;
    // Cleared before the handler, so the handler may start the next request.
    request_ = SmtpRequest::kNone;
    phase_ = Phase::kIdle;
    if (OnRequestDone) {
        auto handler = OnRequestDone;
        handler(request, error);
    }
}

}  // namespace kv
