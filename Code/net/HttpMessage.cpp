/*
 * Wire-format text work without I/O: SplitHttpUrl and BuildHttpRequest produce a request, and
 * HttpResponseParser is a state machine fed chunks of any size. Feed pushes header bytes through a
 * LineSplitter bounded by kHttpMaxLine, reading the status line and then header lines; at the
 * empty line EndOfHeader finishes, moves to the body, or starts over after an interim answer.
 * Bytes left over in the splitter, and all later chunks, go to TakeBody, which stops at
 * content-length or applies maxBody when no length is known. Closed ends a length-less body; once
 * kDone or kError is reached, further input changes nothing.
 */
#include "net/HttpMessage.h"

#include <charconv>

namespace kv {
namespace {

// Only ASCII letters are folded; any other byte compares as itself.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only spaces and tabs are trimmed.
std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Dropping CR and LF keeps a value from ending its line and adding lines of its own to the
// request.
std::string WithoutLineBreaks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

bool SetError(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// Spaces, control bytes and DEL are rejected before anything else, so later steps never see them.
std::optional<HttpUrl> SplitHttpUrl(std::string_view url, std::string* error) {
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) {
            SetError(error, "Invalid URL: control character or space");
            return std::nullopt;
        }
    }
    std::string_view rest = url;
    const auto scheme = rest.find("://");
    if (scheme != std::string_view::npos && rest.find_first_of("/?") > scheme) {
        if (!EqualsNoCase(rest.substr(0, scheme), "http")) {
            SetError(error, "Invalid URL: only http is supported");
            return std::nullopt;
        }
        rest.remove_prefix(scheme + 3);
    }
    HttpUrl out;
    const auto pathStart = rest.find_first_of("/?");
    std::string_view hostPort = rest.substr(0, pathStart);
    if (pathStart == std::string_view::npos) {
        out.path = "/";
    } else {
        // The path is kept as given, query included: "host?x=1" becomes "/?x=1".
        out.path = rest.substr(pathStart);
        if (out.path.front() == '?') out.path.insert(0, "/");
    }
    // The last colon splits host from port: "example.org:8080" gives host "example.org" and port
    // "8080"; a trailing colon ("host:") falls back to port 80.
    const auto colon = hostPort.rfind(':');
    out.host = hostPort.substr(0, colon);
    if (colon == std::string_view::npos || colon + 1 == hostPort.size()) {
        out.port = "80";
    } else {
        const std::string_view port = hostPort.substr(colon + 1);
        unsigned value = 0;
        // The whole text must be digits within 1..65535: "80x", "0" and "70000" fail, while "0080"
        // is accepted and stored as "80".
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
            SetError(error, "Invalid URL: bad port");
            return std::nullopt;
        }
        out.port = std::to_string(value);
    }
    // Checked after the port, so ":80" fails with "no host" rather than a port error.
    if (out.host.empty()) {
        SetError(error, "Invalid URL: no host");
        return std::nullopt;
    }
    return out;
}

std::string BuildHttpRequest(std::string_view method, const HttpUrl& url,
                             const HttpRequestOptions& options) {
    std::string out;
    out.append(method).append(" ").append(WithoutLineBreaks(url.path)).append(" HTTP/1.0\r\n");
    if (!options.accept.empty())
        out.append("Accept: ").append(WithoutLineBreaks(options.accept)).append("\r\n");
    if (!options.agent.empty())
        out.append("User-Agent: ").append(WithoutLineBreaks(options.agent)).append("\r\n");
    // The Host line is always sent and names the host without the port.
    out.append("Host: ").append(WithoutLineBreaks(url.host)).append("\r\n");
    if (options.noCache) out.append("Pragma: no-cache\r\n");
    out.append("\r\n");
    return out;
}

HttpResponseParser::HttpResponseParser(bool expectBody, std::uint64_t maxBody)
    : expectBody_(expectBody), maxBody_(maxBody) {}

// Returns the new state so callers can return it directly.
HttpResponseState HttpResponseParser::Fail(std::string text) {
    error_ = std::move(text);
    state_ = HttpResponseState::kError;
    return state_;
}

std::optional<std::string> HttpResponseParser::Header(std::string_view name) const {
    for (const auto& [key, value] : headers_)
        if (EqualsNoCase(key, name)) return value;
    return std::nullopt;
}

HttpResponseState HttpResponseParser::Feed(std::string_view bytes, std::string& body) {
    // Body bytes bypass the line splitter, which is only needed for the header.
    if (state_ == HttpResponseState::kBody) {
        TakeBody(bytes, body);
        return state_;
    }
    // After kDone or kError, input is ignored.
    if (state_ != HttpResponseState::kStatusLine && state_ != HttpResponseState::kHeaders)
        return state_;
    lines_.Append(bytes);
    std::string line;
    while (state_ == HttpResponseState::kStatusLine || state_ == HttpResponseState::kHeaders) {
        switch (lines_.Next(line)) {
            case LineSplitter::Result::kNeedMore:
                return state_;
            case LineSplitter::Result::kTooLong:
            // Both results fail the answer with the same text.
            case LineSplitter::Result::kPiece:
                return Fail("HTTP line too long");
            case LineSplitter::Result::kLine:
                break;
        }
        if (state_ == HttpResponseState::kStatusLine) {
            if (!TakeStatusLine(line)) return Fail("Invalid HTTP status line");
            state_ = HttpResponseState::kHeaders;
        } else if (!line.empty()) {
            TakeHeaderLine(line);
        } else {
            EndOfHeader();
        }
    }
    // Bytes of the same chunk that follow the empty line are body bytes still held by the
    // splitter; they go to the body here. If EndOfHeader already finished the answer, they are
    // left unread.
    if (state_ == HttpResponseState::kBody) TakeBody(lines_.TakeRest(), body);
    return state_;
}

// "HTTP/1.1 200 OK" gives version "1.1", status 200, reason "OK"; "HTTP/1.0 404" is accepted with
// an empty reason; "HTTP/1.1 2000" and "HTTP/1.1 099 x" are rejected.
bool HttpResponseParser::TakeStatusLine(const std::string& line) {
    // HTTP/<version> <3-digit code>[ <reason>]
    std::string_view s = line;
    if (s.substr(0, 5) != "HTTP/") return false;
    const auto space = s.find(' ');
    if (space == std::string_view::npos) return false;
    version_ = s.substr(5, space - 5);
    std::string_view rest = s.substr(space + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.size() < 3) return false;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return false;
        code = code * 10 + (rest[i] - '0');
    }
    if (code < 100 || (rest.size() > 3 && rest[3] != ' ')) return false;
    status_ = code;
    reason_ = TrimSpaces(rest.substr(3));
    return true;
}

void HttpResponseParser::TakeHeaderLine(const std::string& line) {
    // A folded line with no earlier header falls through and is read as an ordinary header line.
    if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
        // A folded line continues the previous header's value.
        headers_.back().second.append(" ").append(TrimSpaces(line));
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) return;  // not a header line; ignored
    // Names keep their case and duplicates are kept in order; Header finds the first match without
    // regard to case.
    headers_.emplace_back(std::string(TrimSpaces(std::string_view(line).substr(0, colon))),
                          std::string(TrimSpaces(std::string_view(line).substr(colon + 1))));
}

void HttpResponseParser::EndOfHeader() {
    // The interim answer's headers are dropped and its content-length is never read, because the
    // next status line overwrites status_ and starts over.
    if (status_ >= 100 && status_ < 200) {
        // An interim answer ("100 Continue"): the real one follows.
        headers_.clear();
        state_ = HttpResponseState::kStatusLine;
        return;
    }
    if (auto type = Header("content-type")) contentType_ = *type;
    if (auto length = Header("content-length")) {
        // An unreadable length is ignored: the body then runs until the connection closes.
        std::uint64_t value = 0;
        const char* first = length->data();
        const char* last = first + length->size();
        const auto [end, ec] = std::from_chars(first, last, value);
        // "42" gives 42; "42abc", "-1" and an empty value are ignored.
        if (ec == std::errc() && end == last && first != last) contentLength_ = value;
    }
    // HEAD, 204 and 304 answers end at the header even when they announce a length.
    const bool noBody = !expectBody_ || status_ == 204 || status_ == 304;
    if (noBody || (contentLength_ && *contentLength_ == 0)) {
        state_ = HttpResponseState::kDone;
        return;
    }
    // An announced length above the bound fails before any body byte is kept; without a length the
    // bound is checked in TakeBody as bytes arrive.
    if (contentLength_ && maxBody_ != 0 && *contentLength_ > maxBody_) {
        Fail("HTTP answer too large");
        return;
    }
    state_ = HttpResponseState::kBody;
}

void HttpResponseParser::TakeBody(std::string_view bytes, std::string& body) {
    if (contentLength_) {
        // Bytes past the announced length are dropped, so bodyReceived_ never exceeds it and this
        // cannot wrap: length 10, 8 received, a chunk of 5 keeps 2 and ends the answer.
        const std::uint64_t missing = *contentLength_ - bodyReceived_;
        if (bytes.size() > missing) bytes = bytes.substr(0, missing);
    } else if (maxBody_ != 0 && bodyReceived_ + bytes.size() > maxBody_) {
        Fail("HTTP answer too large");
        return;
    }
    body.append(bytes);
    bodyReceived_ += bytes.size();
    if (contentLength_ && bodyReceived_ == *contentLength_) state_ = HttpResponseState::kDone;
}

HttpResponseState HttpResponseParser::Closed() {
    switch (state_) {
        case HttpResponseState::kStatusLine:
        case HttpResponseState::kHeaders:
            return Fail("Connection closed before the HTTP header was complete");
        case HttpResponseState::kBody:
            // With an announced length an early close is an error; without one the close marks the
            // body's end.
            if (contentLength_) return Fail("Connection closed before the whole body arrived");
            state_ = HttpResponseState::kDone;
            return state_;
        case HttpResponseState::kDone:
        case HttpResponseState::kError:
            break;
    }
    return state_;
}

}  // namespace kv
