// The HTTP/1.0 client's wire format, apart from the sockets: URL splitting, the request text,
// and a parser that takes the answer's bytes as they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/LineSplitter.h"

namespace kv {

// Status and header lines are read into a buffer of this many bytes: a longer line fails the
// request with "HTTP line too long".
inline constexpr std::size_t kHttpMaxLine = 8192;

struct HttpUrl {
    std::string host;
    std::string port;  // decimal text
    std::string path;  // path and query, as given
};

// Splits "[http://]host[:port][path]". Without a port, "80"; without a path, "/"; a query
// straight after the host ("host?x=1") gets the path "/?x=1". Fails (nothing returned, *error
// set) for another scheme, an empty host, a bad port, or control characters and spaces, which
// could never be sent on a request line.
std::optional<HttpUrl> SplitHttpUrl(std::string_view url, std::string* error = nullptr);

struct HttpRequestOptions {
    std::string accept;    // "Accept: " line when not empty
    std::string agent;     // "User-Agent: " line when not empty
    bool noCache = false;  // "Pragma: no-cache"
};

// The request: METHOD path HTTP/1.0, then Accept, User-Agent, Host, Pragma and an empty line,
// each ending in CR LF. CR and LF in the option values are dropped.
std::string BuildHttpRequest(std::string_view method, const HttpUrl& url,
                             const HttpRequestOptions& options);

// Reads one answer: status line, header lines up to the empty line, then the body, which ends
// at the announced content-length or when the server closes the connection.
enum class HttpResponseState { kStatusLine, kHeaders, kBody, kDone, kError };

class HttpResponseParser {
  public:
    // expectBody is false for HEAD requests. maxBody bounds the body kept (0: no bound).
    explicit HttpResponseParser(bool expectBody, std::uint64_t maxBody = 0);

    // Takes received bytes; body bytes are appended to body. Bytes after a complete answer
    // are ignored.
    HttpResponseState Feed(std::string_view bytes, std::string& body);
    // The server closed the connection: ends a body read until close, anything earlier is an
    // error ("closed before ...").
    HttpResponseState Closed();

    HttpResponseState State() const { return state_; }
    const std::string& Error() const { return error_; }  // set in kError
    int Status() const { return status_; }
    const std::string& Reason() const { return reason_; }
    const std::string& Version() const { return version_; }  // "1.0", "1.1"
    const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
    // The first header of that name (compared without regard to case), if any.
    std::optional<std::string> Header(std::string_view name) const;
    std::optional<std::uint64_t> ContentLength() const { return contentLength_; }
    const std::string& ContentType() const { return contentType_; }
    std::uint64_t BodyReceived() const { return bodyReceived_; }

  private:
    HttpResponseState Fail(std::string text);
    bool TakeStatusLine(const std::string& line);
    void TakeHeaderLine(const std::string& line);
    void EndOfHeader();
    void TakeBody(std::string_view bytes, std::string& body);

    bool expectBody_;
    std::uint64_t maxBody_;
    LineSplitter lines_{kHttpMaxLine};
    HttpResponseState state_ = HttpResponseState::kStatusLine;
    std::string error_;
    int status_ = 0;
    std::string reason_;
    std::string version_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<std::uint64_t> contentLength_;
    std::string contentType_;
    std::uint64_t bodyReceived_ = 0;
};

// Case-insensitive comparison of ASCII texts (header names, schemes).
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace kv
