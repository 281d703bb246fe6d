/*
 * Drives one mail server connection through host lookup, connect and line reading. Open resolves
 * the host with the set resolver, or with a SystemResolver it makes on first need, connects a
 * TcpSocket to the first address and reports the outcome once through OnOpened. Received bytes go
 * into a LineSplitter that hands over-long lines out in pieces, and each line goes to OnLine.
 * Close bumps serial_ and drops the lookup, the socket and any buffered bytes, so a Readable loop
 * that is running stops. Each handler is copied before it is called, so a handler that reassigns
 * itself does not destroy the function that is running.
 */
#include "net/MailConnection.h"

#include <cerrno>

#include "net/HostLookup.h"
#include "net/TcpSocket.h"

namespace kv {
namespace {

// One Receive call asks for at most this many bytes.
constexpr std::size_t kReadCapacity = 32768;

}  // namespace

std::string CantConnectText(int error) {
    return "can't connect: " + SocketErrorText(error) + " (Error #" + std::to_string(error) + ")";
}

// true makes the splitter return a line over maxLine as kPiece parts instead of kTooLong.
MailConnection::MailConnection(EventLoop& loop, std::size_t maxLine)
    : loop_(loop), lines_(maxLine, true) {}

// Lets the alive token taken in Readable report, after a handler returns, that this object is
// gone.
MailConnection::~MailConnection() {
    alive_.Revoke();
}

void MailConnection::Open(const std::string& host, const std::string& port) {
    // A repeated Open first drops any earlier lookup or socket and starts a new serial.
    Close();
    // A resolver set from outside is used as it is; the own one is made once and kept for later
    // Opens.
    if (!resolver_) {
        if (!ownResolver_) ownResolver_ = std::make_unique<SystemResolver>(loop_);
        resolver_ = ownResolver_.get();
    }
    // port is captured by value because the lookup finishes later.
    lookup_ = resolver_->Lookup(host, [this, port](int e, std::vector<std::string> addresses) {
        Looked(e, addresses, port);
    });
}

void MailConnection::Looked(int error, const std::vector<std::string>& addresses,
                            const std::string& port) {
    lookup_.reset();
    if (error != 0 || addresses.empty()) {
        // An empty address list with error 0 still fails, as kErrHostNotFound.
        Fail(error != 0 ? error : kErrHostNotFound, "can't resolve hostname to IP address");
        return;
    }
    socket_ = std::make_unique<TcpSocket>(loop_);
    socket_->SetAddress(addresses.front());
    socket_->SetPort(port);
    socket_->OnSessionConnected = [this](TcpSocket&, int e) { Connected(e); };
    socket_->OnDataAvailable = [this](TcpSocket&, int) { Readable(); };
    socket_->OnSessionClosed = [this](TcpSocket&, int e) { Dropped(e); };
    // When Connect fails at once, the failure is reported synchronously, with EISCONN when the
    // socket gives no code.
    if (!socket_->Connect()) Connected(socket_->LastError() != 0 ? socket_->LastError() : EISCONN);
}

void MailConnection::Connected(int error) {
    if (error != 0) {
        Fail(error, CantConnectText(error));
        return;
    }
    if (OnOpened) {
        auto handler = OnOpened;
        handler(0, "");
    }
}

void MailConnection::Fail(int error, std::string text) {
    // Closing before the event lets the handler call Open again.
    Close();
    if (OnOpened) {
        auto handler = OnOpened;
        handler(error, text);
    }
}

void MailConnection::Readable() {
    std::string bytes;
    // When nothing is read, nothing is appended.
    if (socket_->Receive(bytes, kReadCapacity) <= 0) return;
    lines_.Append(bytes);
    const AliveGuard::Token alive = alive_.Watch();
    // A Close inside a handler bumps serial_, which ends the loop even when the object still
    // lives.
    const std::uint64_t serial = serial_;
    std::string line;
    // Each line's handler may close the connection or destroy the owner: stop then.
    while (alive.Alive() && serial == serial_) {
        const auto result = lines_.Next(line);
        // kTooLong cannot come because pieces were asked for.
        if (result == LineSplitter::Result::kNeedMore) return;
        if (OnLine) {
            auto handler = OnLine;
            handler(line, result == LineSplitter::Result::kPiece);
        }
    }
}

void MailConnection::Dropped(int error) {
    Close();
    if (OnClosed) {
        auto handler = OnClosed;
        handler(error);
    }
}

void MailConnection::Send(std::string text) {
    if (socket_ && socket_->IsConnected()) socket_->Send(std::move(text));
}

void MailConnection::Close() {
    ++serial_;
    lookup_.reset();
    socket_.reset();
    lines_.Clear();
}

}  // namespace kv
