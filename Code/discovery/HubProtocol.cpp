/*
 * Checks address text, builds tagged fields, and reads and answers the hub's plain HTTP requests.
 * HubRequestReader collects bytes through Feed until the head ends, with size limits checked at
 * every step. It then hands the head to Parse, which checks the request line and header names and
 * splits the target into path and query. Any failure goes through Fail, which sets status 400 and
 * stops the reader. PercentDecode, ParseQuery and QueryValue turn a query into name and value
 * pairs, and BuildHubResponse writes a one-shot HTTP/1.0 reply.
 */
#include "discovery/HubProtocol.h"

#include <algorithm>
#include <cstdio>

namespace kv {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A run of 1..maxDigits decimal digits with a value of at most maxValue, in canonical form: no
// leading zero ("0" itself apart), so that one address has one spelling.
bool IsNumber(std::string_view text, std::size_t maxDigits, unsigned long maxValue) {
    // For example, with 3 digits and 255: "0" and "255" pass, while "007", "256" and "" fail.
    if (text.empty() || text.size() > maxDigits) return false;
    if (text.size() > 1 && text.front() == '0') return false;
    unsigned long value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= maxValue;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Bytes a request target may hold: printable ASCII without blanks.
bool TargetByteOk(char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
}

}  // namespace

bool IsAdpo(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view address = text.substr(0, colon);
    std::string_view port = text.substr(colon + 1);
    if (!IsNumber(port, 5, 65535) || port == "0" || port.find_first_not_of('0') == port.npos)
        return false;
    for (int part = 0; part < 4; ++part) {
        auto dot = address.find('.');
        if (part < 3) {
            if (dot == std::string_view::npos) return false;
            if (!IsNumber(address.substr(0, dot), 3, 255)) return false;
            address.remove_prefix(dot + 1);
        } else if (dot != std::string_view::npos || !IsNumber(address, 3, 255)) {
            return false;
        }
    }
    return true;
}

std::string TagField(std::string_view name, std::string_view value) {
    // The result is the fixed opening marker, the name, the value, the fixed closing marker and
    // the name again, with nothing escaped.
    std::string out = "482915marovelski/";
    out.append(name);
    out.append(value);
    out.append("kelmaris7731/");
    out.append(name);
    return out;
}

HubRequestState HubRequestReader::Fail(std::string text) {
    // Once in the error state, later Feed calls return at once, and the buffer is dropped so no
    // more memory is held.
    state_ = HubRequestState::kError;
    errorStatus_ = 400;
    error_ = std::move(text);
    buffer_.clear();
    return state_;
}

HubRequestState HubRequestReader::Feed(std::string_view bytes) {
    // After kDone or kError the reader takes no more bytes, so each reader handles one request.
    if (state_ != HubRequestState::kIncomplete) return state_;
    // Only look for the end of the head in the new bytes and the three before them.
    std::size_t from = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
    // Keep at most a little more than the largest head: enough to see it end or overflow.
    const std::size_t cap = kHubMaxRequestBytes + 4;
    if (buffer_.size() < cap) buffer_.append(bytes.substr(0, cap - buffer_.size()));
    std::size_t end = std::string::npos;
    std::size_t headLength = 0;
    for (std::size_t i = from; i < buffer_.size(); ++i) {
        if (buffer_[i] != '\n') continue;
        // An empty line: "\n\n" or "\n\r\n".
        if (i + 1 < buffer_.size() && buffer_[i + 1] == '\n') {
            end = i + 1;
        } else if (i + 2 < buffer_.size() && buffer_[i + 1] == '\r' && buffer_[i + 2] == '\n') {
            end = i + 2;
        }
        if (end != std::string::npos) {
            // The head ends with the newline that closes the last header line. The empty line and
            // any bytes after it, such as a body, are thrown away with the buffer.
            headLength = i + 1;
            break;
        }
    }
    // A request line longer than allowed fails as soon as it is seen, whether its end has
    // arrived or not, so the outcome never depends on how the bytes were cut into pieces (a
    // CR at the end of the bytes so far may still begin the line end).
    std::size_t lineLength = std::min(buffer_.find('\n'), buffer_.size());
    if (lineLength > 0 && buffer_[lineLength - 1] == '\r') --lineLength;
    if (lineLength > kHubMaxRequestLine) return Fail("request line too long");
    if (end == std::string::npos) {
        if (buffer_.size() > kHubMaxRequestBytes) return Fail("request head too long");
        return state_;
    }
    if (headLength > kHubMaxRequestBytes) return Fail("request head too long");
    // The head is copied out before the buffer is cleared, since Parse keeps views into it.
    std::string head = buffer_.substr(0, headLength);
    buffer_.clear();
    buffer_.shrink_to_fit();
    return Parse(head);
}

HubRequestState HubRequestReader::Parse(std::string_view head) {
    std::vector<std::string_view> lines;
    // A head that ends with a newline yields no trailing empty line, so only real lines are
    // counted.
    while (!head.empty()) {
        auto nl = head.find('\n');
        std::string_view line = head.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    }
    if (lines.empty() || lines.front().empty()) return Fail("empty request line");
    // The request line itself is not counted as a header line.
    if (lines.size() - 1 > kHubMaxHeaderLines) return Fail("too many header lines");
    std::string_view requestLine = lines.front();
    if (requestLine.size() > kHubMaxRequestLine) return Fail("request line too long");

    auto sp1 = requestLine.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    // Exactly two single spaces are required, so "GET  / HTTP/1.0" with a double space, or a
    // fourth field, is rejected.
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos)
        return Fail("malformed request line");
    std::string_view method = requestLine.substr(0, sp1);
    std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = requestLine.substr(sp2 + 1);
    if (method.empty()) return Fail("malformed request line");
    for (char c : method)
        if (c < 'A' || c > 'Z') return Fail("malformed method");
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return Fail("unsupported HTTP version");
    if (target.empty()) return Fail("empty request target");
    for (char c : target)
        if (!TargetByteOk(c)) return Fail("bad byte in request target");

    // Header values are not checked or kept. Only the presence of a non-empty, printable name
    // before a colon is checked.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return Fail("malformed header line");
        for (char c : line.substr(0, colon))
            if (!TargetByteOk(c)) return Fail("malformed header name");
    }

    request_.method = std::string(method);
    request_.target = std::string(target);
    std::string_view rest = target;
    // The absolute form "http://host[:port]/path" names the same resource.
    if (rest.size() >= 7 && (rest.substr(0, 7) == "http://" || rest.substr(0, 7) == "HTTP://")) {
        rest.remove_prefix(7);
        auto slash = rest.find_first_of("/?");
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    auto q = rest.find('?');
    request_.path = std::string(rest.substr(0, q));
    if (request_.path.empty()) request_.path = "/";
    // A "?" with nothing after it gives an empty query, the same as no "?" at all.
    request_.query = q == std::string_view::npos ? std::string() : std::string(rest.substr(q + 1));
    state_ = HubRequestState::kDone;
    return state_;
}

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // The escape needs two more characters, so "%4" at the end fails and "%41" gives "A".
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = HexValue(text[i + 1]);
            int lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    // Control bytes are rejected after decoding, whether they came in literally or as escapes such
    // as "%0A". For example, "a%20b+c" gives "a b c".
    for (char c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        // Empty parts from "&&" or a trailing "&" are skipped. A part without "=" gets an empty
        // value, and one bad part fails the whole query.
        if (part.empty()) continue;
        auto eq = part.find('=');
        auto name = PercentDecode(part.substr(0, eq));
        auto value =
            PercentDecode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        out.emplace_back(std::move(*name), std::move(*value));
    }
    return out;
}

std::optional<std::string> QueryValue(const std::vector<std::pair<std::string, std::string>>& q,
                                      std::string_view name) {
    // Duplicate names are all kept by ParseQuery, and only the first one is returned here.
    for (const auto& [n, v] : q)
        if (n == name) return v;
    return std::nullopt;
}

const char* HubReason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 503:
            return "Service Unavailable";
        default:
            // Any status not listed still gets a reason phrase, so the status line is never left
            // without one.
            return "Error";
    }
}

std::string BuildHubResponse(int status, std::string_view body) {
    char line[64];
    // For example, status 404 gives "HTTP/1.0 404 Not Found", which fits easily in the 64-byte
    // buffer.
    std::snprintf(line, sizeof line, "HTTP/1.0 %d %s\r\n", status, HubReason(status));
    std::string out = line;
    out += "Content-Type: text/plain\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Only a 405 reply names the method that is allowed, which is GET.
    if (status == 405) out += "Allow: GET\r\n";
    out += "Connection: close\r\n\r\n";
    out.append(body);
    return out;
}

}  // namespace kv
