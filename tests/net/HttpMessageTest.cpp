/*
 * Tests the message layer below the client: kv::SplitHttpUrl, kv::BuildHttpRequest and
 * kv::HttpResponseParser. Parse feeds an answer in pieces of a chosen size and optionally reports
 * the close, so the parser is checked for every split of the same bytes. The parser's state after
 * the last call, its body output and its error text are checked together.
 */
#include "net/HttpMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using State = kv::HttpResponseState;

struct Parsed {
    State state;
    std::string body;
    std::string error;
};

// Feeds an answer in pieces of the given size, then (when closed) reports the close.
Parsed Parse(const std::string& answer, std::size_t piece, bool closed, bool head = false,
             std::uint64_t maxBody = 0) {
    // The first argument is false only for HEAD, whose answer carries no body.
    kv::HttpResponseParser parser(!head, maxBody);
    // The starting state is what remains when the answer is empty and Feed is never called.
    Parsed out{State::kStatusLine, "", ""};
    // The last piece may be shorter than the others; each Feed appends whatever body bytes it
    // finds to out.body.
    for (std::size_t i = 0; i < answer.size(); i += piece)
        out.state = parser.Feed(std::string_view(answer).substr(i, piece), out.body);
    if (closed) out.state = parser.Closed();
    out.error = parser.Error();
    return out;
}

}  // namespace

// A missing scheme, port or path becomes http, 80 or "/"; a query without a path gets "/" before
// it, everything from the first slash is path even if it holds "://", and an empty port after the
// colon means 80.
TEST(HttpMessage, SplitsUrlsFillingInSchemePortAndPath) {
    const struct {
        const char* url;
        const char* host;
        const char* port;
        const char* path;
    } cases[] = {
        {"www.example.org", "www.example.org", "80", "/"},
        {"http://127.0.0.1:8080/hub/kvhub.php?act=scan", "127.0.0.1", "8080",
         "/hub/kvhub.php?act=scan"},
        {"HTTP://localhost/", "localhost", "80", "/"},
        {"127.0.0.1:9", "127.0.0.1", "9", "/"},
        {"127.0.0.1?act=address", "127.0.0.1", "80", "/?act=address"},
        {"h/kvhub.php?act=remove&adpo=10%2E0%2E0%2E7%3A6610", "h", "80",
         "/kvhub.php?act=remove&adpo=10%2E0%2E0%2E7%3A6610"},  // escapes sent unchanged
        {"h/a://b", "h", "80", "/a://b"},
        {"h:/p", "h", "80", "/p"},
    };
    for (const auto& c : cases) {
        const auto url = kv::SplitHttpUrl(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port, c.port) << c.url;
        EXPECT_EQ(url->path, c.path) << c.url;
    }
}

TEST(HttpMessage, RefusesUrlsThatCannotGoOnARequestLine) {
    // Refused: empty text, no host, other schemes, port 0, above 65535 or not all digits, an empty
    // host, a space, CR LF, a bare newline and a control byte.
    for (const char* bad : {"", "http://", "https://h/", "ftp://h/", "h:0/", "h:65536/", "h:8x/",
                            ":80/p", "h/a b", "h/x\r\nX-Injected: 1", "h\n/", "h/\x7f"}) {
        std::string error;
        EXPECT_FALSE(kv::SplitHttpUrl(bad, &error)) << bad;
        EXPECT_NE(error, "") << bad;
    }
}

TEST(HttpMessage, BuildsExactlyTheRequestLines) {
    const auto url = kv::SplitHttpUrl("http://127.0.0.1:8080/hub/kvhub.php?act=scan");
    ASSERT_TRUE(url);
    kv::HttpRequestOptions hub{"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
                               "Mozilla/3.0 (compatible)", false};
    EXPECT_EQ(kv::BuildHttpRequest("GET", *url, hub),
              "GET /hub/kvhub.php?act=scan HTTP/1.0\r\n"
              "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible)\r\n"
              "Host: 127.0.0.1\r\n"
              "\r\n");
    kv::HttpRequestOptions bare{"", "agent\r\nX-Evil: 1", true};
    EXPECT_EQ(kv::BuildHttpRequest("HEAD", *kv::SplitHttpUrl("h"), bare),
              "HEAD / HTTP/1.0\r\n"
              "User-Agent: agentX-Evil: 1\r\n"
              "Host: h\r\n"
              "Pragma: no-cache\r\n"
              "\r\n");
}

TEST(HttpMessage, ParsesStatusHeadersAndBodyWhateverTheSplit) {
    // The header name matches in any case, the folded line is joined with one space, and bytes
    // past Content-Length are dropped.
    const std::string answer =
        "HTTP/1.1 404 Not Found\r\n"
        "Content-Type: text/html\r\n"
        "CONTENT-LENGTH: 5\r\n"
        "X-Folded: a\r\n"
        " b\r\n"
        "\r\n"
        "hello and bytes after the length are ignored";
    // Pieces of 1, 7 and 1000 bytes cut the answer at every byte, in the middle of lines, and not
    // at all.
    for (std::size_t piece : {1u, 7u, 1000u}) {
        kv::HttpResponseParser parser(true);
        std::string body;
        for (std::size_t i = 0; i < answer.size(); i += piece)
            parser.Feed(std::string_view(answer).substr(i, piece), body);
        EXPECT_EQ(parser.State(), State::kDone) << piece;
        EXPECT_EQ(parser.Status(), 404);
        EXPECT_EQ(parser.Reason(), "Not Found");
        EXPECT_EQ(parser.Version(), "1.1");
        EXPECT_EQ(parser.ContentType(), "text/html");
        EXPECT_EQ(parser.ContentLength(), 5u);
        EXPECT_EQ(parser.Header("x-folded"), "a b");
        EXPECT_EQ(body, "hello") << piece;
    }
}

TEST(HttpMessage, EndsTheBodyAtTheLengthOrAtClose) {
    // Without a usable Content-Length the body runs until close, and until then the state stays
    // kBody; "1x" counts as no length; HEAD and 204 have no body; a 100 interim answer is skipped;
    // a close before the header ends or before the stated length is an error.
    const struct {
        const char* name;
        std::string answer;
        bool closed;
        bool head;
        State state;
        const char* body;
    } cases[] = {
        {"until close", "HTTP/1.0 200 OK\r\n\r\nab\r\ncd", false, false, State::kBody, "ab\r\ncd"},
        {"closed", "HTTP/1.0 200 OK\r\n\r\nab\r\ncd", true, false, State::kDone, "ab\r\ncd"},
        {"length zero", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, false, State::kDone,
         ""},
        {"length short", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc", true, false,
         State::kError, "abc"},
        {"bad length", "HTTP/1.0 200 OK\r\nContent-Length: 1x\r\n\r\nabc", true, false,
         State::kDone, "abc"},
        {"head", "HTTP/1.0 200 OK\r\nContent-Length: 99\r\n\r\n", false, true, State::kDone, ""},
        {"no content", "HTTP/1.0 204 No Content\r\n\r\n", false, false, State::kDone, ""},
        {"interim", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         false, false, State::kDone, "ok"},
        {"no reason", "HTTP/1.0 200\r\n\r\n", true, false, State::kDone, ""},
        {"nothing", "", true, false, State::kError, ""},
        {"header cut", "HTTP/1.0 200 OK\r\nServer: x", true, false, State::kError, ""},
        {"not http", "SSH-2.0-OpenSSH\r\n", false, false, State::kError, ""},
        {"bad code", "HTTP/1.0 2x0 OK\r\n", false, false, State::kError, ""},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.answer, 3, c.closed, c.head);
        EXPECT_EQ(p.state, c.state) << c.name << ": " << p.error;
        EXPECT_EQ(p.body, c.body) << c.name;
        // The error text is non-empty exactly when the state is kError.
        EXPECT_EQ(p.state == State::kError, !p.error.empty()) << c.name;
    }
}

TEST(HttpMessage, LimitsHeaderLinesTo8192Bytes) {
    // The 8-byte "X-Long: " plus kHttpMaxLine - 8 letters makes a line of exactly kHttpMaxLine
    // bytes before its CR LF.
    const std::string fits = "X-Long: " + std::string(kv::kHttpMaxLine - 8, 'a');
    const std::string over = fits + "a";
    Parsed ok = Parse("HTTP/1.0 200 OK\r\n" + fits + "\r\n\r\nbody", 4096, true);
    EXPECT_EQ(ok.state, State::kDone);
    EXPECT_EQ(ok.body, "body");
    // The line is refused as soon as it cannot fit, before its end arrives.
    Parsed bad = Parse("HTTP/1.0 200 OK\r\n" + over, 4096, false);
    EXPECT_EQ(bad.state, State::kError);
    EXPECT_EQ(bad.error, "HTTP line too long");
}

TEST(HttpMessage, BoundsTheBody) {
    // A limit of 8 is broken both by 10 body bytes arriving and by a stated length of 9 before any
    // body comes; exactly 8 bytes ended by a close are accepted.
    EXPECT_EQ(Parse("HTTP/1.0 200 OK\r\n\r\n0123456789", 4, false, false, 8).error,
              "HTTP answer too large");
    EXPECT_EQ(Parse("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n", 4, false, false, 8).error,
              "HTTP answer too large");
    EXPECT_EQ(Parse("HTTP/1.0 200 OK\r\n\r\n01234567", 4, true, false, 8).state, State::kDone);
}
