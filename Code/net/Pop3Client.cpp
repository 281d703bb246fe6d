/*
 * Runs one POP3 command at a time over a MailConnection as a state machine: request_ names the
 * command the caller started and phase_ names the answer awaited. Open walks through greeting,
 * USER and PASS; every other command sends one line, reads its status line and, for multi-line
 * answers, reads the listing up to ".". Every ending, success or failure, passes through Done,
 * which raises OnRequestDone once and bumps serial_. Raise compares serial_ and checks alive_ to
 * learn whether a line handler ended the command or destroyed the client.
 */
#include "net/Pop3Client.h"

#include <cerrno>

#include "net/MailMessage.h"

namespace kv {
namespace {

// Only spaces are stripped; an all-space name gives "".
std::string Trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

Pop3Client::Pop3Client(EventLoop& loop) : connection_(loop, kMailMaxLine) {
    connection_.OnOpened = [this](int error, const std::string& text) { Opened(error, text); };
    connection_.OnLine = [this](std::string_view line, bool piece) { Line(line, piece); };
    connection_.OnClosed = [this](int error) { Dropped(error); };
}

// Lets a Raise that is running see that the client is gone.
Pop3Client::~Pop3Client() {
    alive_.Revoke();
}

bool Pop3Client::Refuse(const char* text) {
    errorMessage_ = text;
    return false;
}

bool Pop3Client::Open() {
    if (Busy()) return Refuse("POP3 component not ready");
    if (connected_) return Refuse("POP3 component already connected");
    request_ = Pop3Request::kOpen;
    phase_ = Phase::kConnecting;
    errorMessage_.clear();
    lastResponse_.clear();
    connection_.Open(host_, port_);
    return true;
}

bool Pop3Client::Uidl() {
    // msgNum_ 0 asks for the listing; any other number gets the one-line "+OK n uidl" answer.
    multiLine_ = msgNum_ == 0;
    return StartCommand(Pop3Request::kUidl,
                        msgNum_ == 0 ? "UIDL" : "UIDL " + std::to_string(msgNum_));
}

bool Pop3Client::Retr() {
    multiLine_ = true;
    return StartCommand(Pop3Request::kRetr, "RETR " + std::to_string(msgNum_));
}

bool Pop3Client::Dele() {
    multiLine_ = false;
    return StartCommand(Pop3Request::kDele, "DELE " + std::to_string(msgNum_));
}

bool Pop3Client::Quit() {
    multiLine_ = false;
    return StartCommand(Pop3Request::kQuit, "QUIT");
}

bool Pop3Client::StartCommand(Pop3Request request, std::string line) {
    if (Busy()) return Refuse("POP3 component not ready");
    if (!connected_) return Refuse("POP3 component not connected");
    request_ = request;
    phase_ = Phase::kStatus;
    // A RETR that ended in the middle of a piece sequence must not mark this command's lines.
    inPieces_ = false;
    errorMessage_.clear();
    connection_.Send(std::move(line) + "\r\n");
    return true;
}

void Pop3Client::Abort() {
    connection_.Close();
    connected_ = false;
    // connected_ is already false when the event runs, so its handler may call Open.
    if (!Busy()) return;
    errorMessage_ = "Connection aborted on request";
    Done(ECONNABORTED);
}

void Pop3Client::Opened(int error, const std::string& text) {
    if (error != 0) {
        Fail(error, text, true);
        return;
    }
    // The request stays kOpen until PASS is accepted.
    connected_ = true;
    phase_ = Phase::kGreeting;
}

void Pop3Client::Line(std::string_view line, bool piece) {
    // Lines that arrive while no command runs, such as lines after Abort, are ignored.
    if (!Busy()) return;  // nothing was asked: not an answer
    if (phase_ == Phase::kListLines) {
        ListLine(line, piece);
    } else if (piece) {
        // Outside a listing, a status line over kMailMaxLine ends the command and the connection.
        Fail(EPROTO, "POP3 line too long", true);
    } else {
        StatusLine(std::string(line));
    }
}

void Pop3Client::StatusLine(const std::string& line) {
    lastResponse_ = line;
    if (!IsPop3Ok(line)) {
        // A server that refuses the session at its greeting closes it anyway.
        Fail(kPop3ErrorReply, line, phase_ == Phase::kGreeting);
        return;
    }
    switch (phase_) {
        case Phase::kGreeting:
            phase_ = Phase::kUser;
            connection_.Send("USER " + CommandArgument(Trimmed(user_)) + "\r\n");
            return;
        case Phase::kUser:
            phase_ = Phase::kPass;
            connection_.Send("PASS " + CommandArgument(password_) + "\r\n");
            return;
        case Phase::kStatus:
            if (request_ == Pop3Request::kQuit) {
                // On "+OK" to QUIT the client closes the connection itself before Done.
                connection_.Close();
                connected_ = false;
            } else if (multiLine_) {
                phase_ = Phase::kListLines;
                return;
            } else if (request_ == Pop3Request::kUidl) {
                // "+OK n uidl" for a single message.
                const auto parsed = ParseUidlLine(std::string_view(line).substr(3));
                if (!parsed) {
                    Fail(EPROTO, "POP3: unreadable UIDL answer: " + line, true);
                    return;
                }
                currentMsgNum_ = parsed->number;
                currentUidl_ = parsed->uidl;
                // A false result means the handler ended the command or destroyed the client, so
                // Done must not run again.
                if (!Raise(OnUidlLine)) return;
            }
            Done(0);
            return;
        case Phase::kPass:
            Done(0);
            return;
        case Phase::kIdle:
        case Phase::kConnecting:
        case Phase::kListLines:
            return;
    }
}

void Pop3Client::ListLine(std::string_view line, bool piece) {
    if (piece || inPieces_) {
        // Part of a line longer than the limit: only message text may be that long. Only the
        // first part starts the line, so only it can carry a stuffed point.
        if (request_ != Pop3Request::kRetr) {
            Fail(EPROTO, "POP3 line too long", true);
            return;
        }
        // inPieces_ stays true until the final part, which arrives with piece false and is still
        // taken here, so a final part "." does not end the message. Only the first part is
        // unstuffed.
        lastResponse_ = inPieces_ ? line : Pop3Unstuff(line);
        inPieces_ = piece;
        Raise(OnMessageLine);
        return;
    }
    if (line == ".") {
        // OnMessageEnd comes before request-done; when its handler ended the command, Done is
        // skipped.
        if (request_ == Pop3Request::kRetr && !Raise(OnMessageEnd)) return;
        Done(0);
        return;
    }
    lastResponse_ = Pop3Unstuff(line);
    if (request_ == Pop3Request::kRetr) {
        Raise(OnMessageLine);
        return;
    }
    // Outside RETR the only listing is UIDL.
    const auto parsed = ParseUidlLine(lastResponse_);
    if (!parsed) {
        Fail(EPROTO, "POP3: unreadable UIDL line: " + lastResponse_, true);
        return;
    }
    currentMsgNum_ = parsed->number;
    currentUidl_ = parsed->uidl;
    Raise(OnUidlLine);
}

void Pop3Client::Dropped(int error) {
    connected_ = false;
    if (!Busy()) return;
    // A closure while idle only clears connected_; during a command it ends the command, with
    // ECONNRESET when no code is given.
    Fail(error != 0 ? error : ECONNRESET, "-ERR Disconneced unexpectedly", true);
}

void Pop3Client::Fail(int error, std::string text, bool dropConnection) {
    errorMessage_ = std::move(text);
    if (dropConnection) {
        connection_.Close();
        connected_ = false;
    }
    Done(error);
}

void Pop3Client::Done(int error) {
    // Bumped before the handler runs, so a Raise in progress returns false.
    ++serial_;
    const Pop3Request request = request_;
    // Cleared before the handler, so the handler may start the next command.
    request_ = Pop3Request::kNone;
    phase_ = Phase::kIdle;
    if (OnRequestDone) {
        auto handler = OnRequestDone;
        handler(request, error);
    }
}

bool Pop3Client::Raise(const std::function<void()>& handler) {
    if (!handler) return true;
    const AliveGuard::Token alive = alive_.Watch();
    const std::uint64_t serial = serial_;
    auto copy = handler;
    copy();
    return alive.Alive() && serial_ == serial;
}

}  // namespace kv
