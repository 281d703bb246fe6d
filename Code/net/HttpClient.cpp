/*
 * Runs one HTTP request at a time: host lookup, TCP connect, sending the request text, then
 * feeding received bytes to an HttpResponseParser until it reports done or error. Every path ends
 * in Finish, which drops the lookup and socket, records error, status and reason, and raises
 * OnRequestDone. Start resets all per-request results and increments serial_, so the blocking Get
 * and its timer can tell their own request from later ones. Get runs the event loop until a shared
 * Outcome is marked done, and uses an AliveGuard token to notice a handler destroying the client.
 */
#include "net/HttpClient.h"

#include <cerrno>

#include "net/HostLookup.h"
#include "net/TcpSocket.h"

namespace kv {
namespace {

// At most this many bytes are taken from the socket per readable event.
constexpr std::size_t kReadCapacity = 32768;

}  // namespace

HttpClient::HttpClient(EventLoop& loop) : loop_(loop) {}

// Marks every token handed out by Watch as dead, so a blocking Get or its timer that outlives the
// client stops touching its members.
HttpClient::~HttpClient() {
    alive_.Revoke();
}

bool HttpClient::GetAsync(std::string* error) {
    return Start(HttpRequest::kGet, error);
}

bool HttpClient::HeadAsync(std::string* error) {
    return Start(HttpRequest::kHead, error);
}

// The busy check and URL split come before any state changes, so a refused start leaves the
// previous request's results readable and raises no event.
bool HttpClient::Start(HttpRequest request, std::string* error) {
    if (Busy()) {
        if (error) *error = "HTTP component is busy";
        return false;
    }
    auto target = SplitHttpUrl(url_, error);
    if (!target) return false;
    socket_.reset();
    // Lets the blocking Get's outcome and timer ignore the end of any other request.
    ++serial_;
    target_ = std::move(*target);
    request_ = request;
    status_ = 0;
    reason_.clear();
    error_ = 0;
    body_.clear();
    headers_.clear();
    contentLength_.reset();
    contentType_.clear();
    // A HEAD answer carries no body, so the parser is told not to expect one.
    parser_ = std::make_unique<HttpResponseParser>(request == HttpRequest::kGet, maxBody_);
    // A resolver given with SetResolver is used as is; otherwise the system resolver is created
    // once and reused by later requests.
    if (!resolver_) {
        if (!ownResolver_) ownResolver_ = std::make_unique<SystemResolver>(loop_);
        resolver_ = ownResolver_.get();
    }
    state_ = HttpState::kLookingUp;
    lookup_ = resolver_->Lookup(
        target_.host, [this](int e, std::vector<std::string> addresses) { Looked(e, addresses); });
    return true;
}

// Only the first address is tried. A success with an empty list is still reported as
// kErrHostNotFound.
void HttpClient::Looked(int error, const std::vector<std::string>& addresses) {
    lookup_.reset();
    if (error != 0 || addresses.empty()) {
        Finish(error != 0 ? error : kErrHostNotFound, 404, "can't resolve hostname to IP address");
        return;
    }
    state_ = HttpState::kConnecting;
    socket_ = std::make_unique<TcpSocket>(loop_);
    socket_->SetAddress(addresses.front());
    socket_->SetPort(target_.port);
    socket_->OnSessionConnected = [this](TcpSocket&, int e) { Connected(e); };
    socket_->OnDataAvailable = [this](TcpSocket&, int) { Readable(); };
    socket_->OnSessionClosed = [this](TcpSocket&, int e) { Closed(e); };
    // A connect that cannot start is reported at once through the same path as a failed connect,
    // with EISCONN when the socket holds no error code of its own.
    if (!socket_->Connect()) Connected(socket_->LastError() != 0 ? socket_->LastError() : EISCONN);
}

void HttpClient::Connected(int error) {
    if (error != 0) {
        Finish(
            error, 404,
            "can't connect: " + SocketErrorText(error) + " (Error #" + std::to_string(error) + ")");
        return;
    }
    // The state moves on before Send, so the request counts as waiting for its header from the
    // moment it is sent.
    state_ = HttpState::kWaitingHeader;
    const char* method = request_ == HttpRequest::kHead ? "HEAD" : "GET";
    socket_->Send(BuildHttpRequest(method, target_, options_));
}

void HttpClient::Readable() {
    std::string bytes;
    // A receive of zero or fewer bytes is ignored here; the end of the connection arrives through
    // Closed.
    if (socket_->Receive(bytes, kReadCapacity) <= 0) return;
    parser_->Feed(bytes, body_);
    TakeAnswer();
}

void HttpClient::Closed(int error) {
    // Telling the parser first lets a body without content-length complete on close; an unfinished
    // header or announced body turns into kError.
    parser_->Closed();
    if (parser_->State() == HttpResponseState::kError && error != 0) {
        // The connection broke: report the socket's code with the parser's explanation.
        Finish(error, 404, parser_->Error() + ": " + SocketErrorText(error));
        return;
    }
    TakeAnswer();
}

void HttpClient::TakeAnswer() {
    using PState = HttpResponseState;
    switch (parser_->State()) {
        case PState::kStatusLine:
        case PState::kHeaders:
            return;
        case PState::kBody:
            state_ = HttpState::kReceivingBody;
            return;
        case PState::kDone:
            // Headers, length and type are copied only on success, so after a failure they stay as
            // Start cleared them.
            headers_ = parser_->Headers();
            contentLength_ = parser_->ContentLength();
            contentType_ = parser_->ContentType();
            Finish(0, parser_->Status(), parser_->Reason());
            return;
        case PState::kError: {
            // A closed connection without an error of its own still ends an answer early.
            const bool cut = parser_->Error().rfind("Connection closed", 0) == 0;
            Finish(cut ? ECONNRESET : EPROTO, 404, parser_->Error());
            return;
        }
    }
}

void HttpClient::Abort() {
    if (!Busy()) {
        socket_.reset();
        return;
    }
    Finish(ECONNABORTED, 404, "Connection aborted on request");
}

void HttpClient::Finish(int error, int status, std::string reason) {
    // Drop the connection first: the handler may start the next request at once.
    lookup_.reset();
    socket_.reset();
    error_ = error;
    status_ = status;
    reason_ = std::move(reason);
    // Kept in a local because a handler that starts the next request changes request_.
    const HttpRequest request = request_;
    state_ = HttpState::kReady;
    // The outcome is recorded only for the blocking Get that started this request.
    if (waiting_ && waiting_->serial == serial_) {
        waiting_->done = true;
        waiting_->error = error_;
        waiting_->status = status_;
        waiting_->reason = reason_;
    }
    if (OnRequestDone) {
        auto handler = OnRequestDone;  // a copy: the handler may replace or destroy it
        handler(request, error);
    }
}

bool HttpClient::Get(std::string* error, std::int64_t timeoutMs) {
    if (!Start(HttpRequest::kGet, error)) return false;
    // Taken before the loop runs: once a handler destroys the client, only this token and the
    // shared outcome are read.
    const AliveGuard::Token alive = alive_.Watch();
    // Shared with the client, so that the wait reads it even when the client dies meanwhile.
    const auto outcome = std::make_shared<Outcome>();
    outcome->serial = serial_;
    waiting_ = outcome;
    TimerId timer = 0;
    if (timeoutMs > 0) {
        // The captured serial makes an expiry after this request ended, or during a later one, do
        // nothing.
        const std::uint64_t serial = serial_;
        timer = loop_.StartTimer(timeoutMs, false, [this, alive, serial] {
            if (alive.Alive() && Busy() && serial_ == serial)
                Finish(ETIMEDOUT, 404, "HTTP request timed out");
        });
    }
    // Every round handles what is pending; the timer above bounds the wait.
    while (alive.Alive() && !outcome->done) loop_.ProcessEvents(1000);
    // The client is gone, so no member, not even waiting_ or the timer, may be touched.
    if (!alive.Alive()) {
        if (error) *error = "HTTP client destroyed during the request";
        return false;
    }
    waiting_.reset();
    if (timer != 0) loop_.StopTimer(timer);
    // Local failures carry status 404 with a non-zero error, so a timeout reports only "HTTP
    // request timed out", without the status.
    if (outcome->error != 0) {
        if (error) *error = outcome->reason;
        return false;
    }
    if (outcome->status >= 400) {
        if (error) *error = outcome->reason + " (" + std::to_string(outcome->status) + ")";
        return false;
    }
    return true;
}

}  // namespace kv
