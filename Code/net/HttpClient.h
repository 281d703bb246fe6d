// HTTP/1.0 client for small text answers: asynchronous GET and HEAD with one request-done
// event per request, and a blocking GET that keeps the event loop running while it waits.
//
// A request: look up the host, connect, send "METHOD path HTTP/1.0" with the Accept,
// User-Agent, Host and (optionally) Pragma lines, read the status line and header lines (each
// at most 8192 bytes), then the body until the announced length or until the server closes.
// An answer's status never makes the asynchronous forms fail: a 404 page completes with error
// 0 and its body. Local failures set the status to 404 and the reason phrase to the client's
// own text; the request-done error is then the resolver's or the socket's code, EPROTO for an
// unreadable answer, ECONNABORTED after Abort, ETIMEDOUT when a blocking GET runs out of time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/HttpMessage.h"
#include "platform/AliveGuard.h"
#include "platform/EventLoop.h"

namespace kv {

class HostResolver;
class PendingLookup;
class TcpSocket;

enum class HttpRequest { kNone, kGet, kHead };

enum class HttpState {
    kReady,
    kLookingUp,  // resolving the host name
    kConnecting,
    kWaitingHeader,  // request sent, status line and header not complete yet
    kReceivingBody,
};

class HttpClient {
  public:
    static constexpr const char* kDefaultAgent = "Mozilla/3.0 (compatible)";
    static constexpr const char* kDefaultAccept =
        "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    // Bound on the body kept by default; a larger answer fails with "HTTP answer too large".
    static constexpr std::uint64_t kDefaultMaxBody = 16 * 1024 * 1024;
    // The blocking GET gives up after this long unless told otherwise.
    static constexpr std::int64_t kDefaultBlockingTimeoutMs = 30'000;

    explicit HttpClient(EventLoop& loop);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // (request, error): once per request, after the whole answer arrived or the request
    // failed. The handler may start the next request or destroy the client.
    std::function<void(HttpRequest request, int error)> OnRequestDone;

    void SetUrl(std::string url) { url_ = std::move(url); }
    const std::string& Url() const { return url_; }
    void SetAgent(std::string agent) { options_.agent = std::move(agent); }
    void SetAccept(std::string accept) { options_.accept = std::move(accept); }
    void SetNoCache(bool noCache) { options_.noCache = noCache; }
    void SetMaxBody(std::uint64_t bytes) { maxBody_ = bytes; }  // 0: no bound
    // Host names are looked up with this resolver (not owned). Default: the system resolver.
    void SetResolver(HostResolver* resolver) { resolver_ = resolver; }

    // Start a request and return at once. False, with *error set, when the client is busy
    // ("HTTP component is busy") or the URL cannot be requested; no event follows then.
    [[nodiscard]] bool GetAsync(std::string* error = nullptr);
    [[nodiscard]] bool HeadAsync(std::string* error = nullptr);
    // GET that processes the loop's events until the request has ended. True when it completed
    // with a status below 400. Otherwise false with *error set to the reason phrase, followed
    // by the status in parentheses for an answer of 400 or more ("Not Found (404)"). The body
    // received is kept in Body() either way. timeoutMs <= 0 waits without bound.
    [[nodiscard]] bool Get(std::string* error = nullptr,
                           std::int64_t timeoutMs = kDefaultBlockingTimeoutMs);
    // Stops a request in progress: status 404, "Connection aborted on request", and the
    // request-done event with ECONNABORTED, raised before Abort returns. On an idle client it
    // only closes a connection left open.
    void Abort();

    HttpState State() const { return state_; }
    bool Busy() const { return state_ != HttpState::kReady; }
    int StatusCode() const { return status_; }
    const std::string& ReasonPhrase() const { return reason_; }
    // The body of the last request; emptied when a request starts.
    const std::string& Body() const { return body_; }
    std::string& Body() { return body_; }
    const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
    std::optional<std::uint64_t> ContentLength() const { return contentLength_; }
    const std::string& ContentType() const { return contentType_; }

  private:
    // What a blocking GET waits for: the end of the request it started.
    struct Outcome {
        std::uint64_t serial = 0;
        bool done = false;
        int error = 0;
        int status = 0;
        std::string reason;
    };

    bool Start(HttpRequest request, std::string* error);
    void Looked(int error, const std::vector<std::string>& addresses);
    void Connected(int error);
    void Readable();
    void Closed(int error);
    void TakeAnswer();
    void Finish(int error, int status, std::string reason);

    EventLoop& loop_;
    HostResolver* resolver_ = nullptr;
    std::unique_ptr<HostResolver> ownResolver_;
    std::unique_ptr<PendingLookup> lookup_;
    std::unique_ptr<TcpSocket> socket_;
    std::unique_ptr<HttpResponseParser> parser_;

    std::string url_;
    HttpRequestOptions options_{kDefaultAccept, kDefaultAgent, false};
    std::uint64_t maxBody_ = kDefaultMaxBody;

    HttpRequest request_ = HttpRequest::kNone;
    HttpState state_ = HttpState::kReady;
    HttpUrl target_;
    int status_ = 0;
    std::string reason_;
    int error_ = 0;
    std::string body_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<std::uint64_t> contentLength_;
    std::string contentType_;

    std::uint64_t serial_ = 0;          // counts requests
    std::shared_ptr<Outcome> waiting_;  // the blocking GET in progress, if any

    AliveGuard alive_;
};

}  // namespace kv
