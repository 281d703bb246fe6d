/*
 * Drives kv::HttpClient on an event loop against scripted local servers and, at the end, a python3
 * web server run as a child process. Fixture records every OnRequestDone call, and kvtest::WaitFor
 * runs the loop until a condition holds or gives up. The tests check the exact request bytes, how
 * failures with no HTTP answer map to status 404 with a reason text, how a body ends, Abort, the
 * blocking Get with its timeout, requests started or the client destroyed from inside the handler,
 * and URLs that are refused before any connection.
 */
#include "net/HttpClient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "net/HostLookup.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

using kvtest::ScriptedConnection;
using kvtest::ScriptedServer;

// One recorded event: the request kind and its error code, 0 when the request completed.
struct Done {
    kv::HttpRequest request;
    int error;
};

// A client on a fresh loop that records its request-done events.
struct Fixture {
    // The loop is declared before the client, so it is built first and destroyed after the client
    // that holds a reference to it.
    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    kv::HttpClient client{*loop};
    std::vector<Done> done;

    Fixture() {
        client.OnRequestDone = [this](kv::HttpRequest r, int e) { done.push_back({r, e}); };
    }
    // The count is cumulative, since done is never cleared here, so a second request waits for 2.
    bool WaitDone(std::size_t count = 1) {
        return kvtest::WaitFor(*loop, [&] { return done.size() >= count; });
    }
};

// Reads the request up to its empty line, then sends the answer and closes.
ScriptedServer::Script Answer(std::string answer) {
    // The answer is captured by value so the script outlives this call; if the request's empty
    // line never arrives, nothing is sent.
    return [answer](ScriptedConnection& c) {
        if (c.ReadUntil("\r\n\r\n")) c.Send(answer);
    };
}

// A resolver that knows dotted addresses but no name at all, so no lookup leaves the machine.
class NoNames final : public kv::HostResolver {
  public:
    explicit NoNames(kv::EventLoop& loop) : loop_(loop) {}
    std::unique_ptr<kv::PendingLookup> Lookup(const std::string& host,
                                              kv::LookupDone done) override {
        // Dotted IPv4 text resolves to itself and everything else fails; either way the result is
        // posted to the loop, so done runs later, as it would after a real lookup.
        if (kv::ParseDottedIPv4(host))
            loop_.Post([done, host] { done(0, {host}); });
        else
            loop_.Post([done] { done(kv::kErrHostNotFound, {}); });
        return std::make_unique<kv::PendingLookup>();
    }

  private:
    kv::EventLoop& loop_;
};

}  // namespace

TEST(HttpClient, SendsExactlyTheRequestLinesAndReadsTheAnswer) {
    // The answer has no Content-Length, so the client only knows the body is complete when the
    // server closes.
    ScriptedServer server(Answer("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                                 "482915marovelski/statusokkelmaris7731/status"),
                          2);
    Fixture f;
    // The percent escapes must reach the request line unchanged, as the Received check below
    // shows.
    f.client.SetUrl("127.0.0.1:" + server.PortText() +
                    "/hub/kvhub.php?act=remove&adpo=10%2E0%2E0%2E7%3A6610");
    ASSERT_TRUE(f.client.GetAsync());
    // Busy is already true when GetAsync returns, before the loop has run at all.
    EXPECT_TRUE(f.client.Busy());
    ASSERT_TRUE(f.WaitDone());
    EXPECT_EQ(f.done[0].request, kv::HttpRequest::kGet);
    EXPECT_EQ(f.done[0].error, 0);
    EXPECT_FALSE(f.client.Busy());
    EXPECT_EQ(f.client.StatusCode(), 200);
    EXPECT_EQ(f.client.ReasonPhrase(), "OK");
    EXPECT_EQ(f.client.ContentType(), "text/plain");
    EXPECT_EQ(f.client.Body(), "482915marovelski/statusokkelmaris7731/status");

    // The probe and address clients also ask for no caching.
    f.client.SetNoCache(true);
    f.client.SetUrl("http://127.0.0.1:" + server.PortText());
    ASSERT_TRUE(f.client.HeadAsync());
    ASSERT_TRUE(f.WaitDone(2));
    EXPECT_EQ(f.done[1].request, kv::HttpRequest::kHead);
    EXPECT_EQ(f.client.Body(), "");  // emptied at the start, and HEAD has no body
    // Waiting until the server is idle makes Received hold both whole conversations; note that the
    // Host lines carry no port even though the port is not 80.
    ASSERT_TRUE(server.WaitIdle());
    EXPECT_EQ(server.Received(),
              "GET /hub/kvhub.php?act=remove&adpo=10%2E0%2E0%2E7%3A6610 HTTP/1.0\r\n"
              "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible)\r\n"
              "Host: 127.0.0.1\r\n"
              "\r\n"
              "HEAD / HTTP/1.0\r\n"
              "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible)\r\n"
              "Host: 127.0.0.1\r\n"
              "Pragma: no-cache\r\n"
              "\r\n");
}

// A failure that yields no HTTP answer still completes with an error code, status 404 and a reason
// text; the cases cover lookup, connect, an oversized line, a short body, a non-HTTP answer and a
// close before the header ends.
TEST(HttpClient, ReportsLocalFailuresWithStatus404AndTheirTexts) {
    Fixture f;
    NoNames resolver(*f.loop);
    // Nothing listens on this port, so the connect is refused.
    const int closedPort = kvtest::UnusedPort();
    ScriptedServer longLine(
        Answer("HTTP/1.0 200 OK\r\nX-Big: " + std::string(9000, 'x') + "\r\n\r\nbody"));
    ScriptedServer cut(Answer("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"));
    ScriptedServer garbage(Answer("SSH-2.0-OpenSSH_9.2\r\n"));
    // This script reads the request and returns without answering, so the client sees the
    // connection close before any header.
    ScriptedServer silent([](ScriptedConnection& c) { c.ReadUntil("\r\n\r\n"); });
    const struct {
        std::string url;
        int error;
        std::string reason;
    } cases[] = {
        {"http://no.such.host/", kv::kErrHostNotFound, "can't resolve hostname to IP address"},
        {"127.0.0.1:" + std::to_string(closedPort), ECONNREFUSED,
         "can't connect: Connection refused (Error #" + std::to_string(ECONNREFUSED) + ")"},
        {"127.0.0.1:" + longLine.PortText(), EPROTO, "HTTP line too long"},
        {"127.0.0.1:" + cut.PortText(), ECONNRESET,
         "Connection closed before the whole body arrived"},
        {"127.0.0.1:" + garbage.PortText(), EPROTO, "Invalid HTTP status line"},
        {"127.0.0.1:" + silent.PortText(), ECONNRESET,
         "Connection closed before the HTTP header was complete"},
    };
    // With NoNames the unknown host fails without any outside lookup.
    f.client.SetResolver(&resolver);
    for (const auto& c : cases) {
        // Clearing the record each time makes WaitDone(1) and the size check refer to this case
        // alone.
        f.done.clear();
        f.client.SetUrl(c.url);
        ASSERT_TRUE(f.client.GetAsync()) << c.url;
        ASSERT_TRUE(f.WaitDone()) << c.url;
        // Keeping the loop running a little longer would catch a second event raised for the same
        // request.
        kvtest::RunFor(*f.loop, 20);  // nothing more may follow
        ASSERT_EQ(f.done.size(), 1u) << c.url;
        EXPECT_EQ(f.done[0].error, c.error) << c.url;
        EXPECT_EQ(f.client.StatusCode(), 404) << c.url;
        EXPECT_EQ(f.client.ReasonPhrase(), c.reason) << c.url;
    }
}

// A 404 sent by the server completes with error 0; only the blocking Get turns it into false with
// the text "reason (code)".
TEST(HttpClient, AnAnswerOf404CompletesAndTheBlockingGetReportsIt) {
    const std::string page = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nno page.\n";
    ScriptedServer server(Answer(page), 2);
    Fixture f;
    f.client.SetUrl("127.0.0.1:" + server.PortText() + "/missing");
    ASSERT_TRUE(f.client.GetAsync());
    ASSERT_TRUE(f.WaitDone());
    EXPECT_EQ(f.done[0].error, 0);
    EXPECT_EQ(f.client.StatusCode(), 404);
    EXPECT_EQ(f.client.Body(), "no page.\n");

    std::string error;
    // Body returns a writable reference; the stale text shows that Get replaces the body with the
    // new answer.
    f.client.Body() = "left over";
    EXPECT_FALSE(f.client.Get(&error));
    EXPECT_EQ(error, "Not Found (404)");
    EXPECT_EQ(f.client.Body(), "no page.\n");  // the body is stored all the same
    EXPECT_EQ(f.done.size(), 2u);              // and the event was raised too
}

// The server holds the connection open after the five body bytes; WaitClosed yields true only once
// the client closes it after finishing at Content-Length.
TEST(HttpClient, TheBodyEndsAtItsLengthWithoutWaitingForTheClose) {
    std::atomic<bool> released{false};
    ScriptedServer server([&](ScriptedConnection& c) {
        if (!c.ReadUntil("\r\n\r\n")) return;
        c.Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        // Keep the connection open: the client must complete and close on its own.
        released = c.WaitClosed();
    });
    Fixture f;
    f.client.SetUrl("127.0.0.1:" + server.PortText());
    ASSERT_TRUE(f.client.GetAsync());
    ASSERT_TRUE(f.WaitDone());
    EXPECT_EQ(f.done[0].error, 0);
    EXPECT_EQ(f.client.Body(), "hello");
    EXPECT_EQ(f.client.ContentLength(), 5u);
    ASSERT_TRUE(server.WaitIdle());
    EXPECT_TRUE(released);
}

TEST(HttpClient, AbortEndsARequestThatNeverGetsAnAnswer) {
    std::atomic<bool> clientClosed{false};
    ScriptedServer server(
        [&](ScriptedConnection& c) {
            c.ReadUntil("\r\n\r\n");
            clientClosed = c.WaitClosed();
        },
        2);
    Fixture f;
    f.client.SetUrl("127.0.0.1:" + server.PortText());
    ASSERT_TRUE(f.client.GetAsync());
    // Waiting for kWaitingHeader ensures the request was sent, so the second GetAsync meets a busy
    // client.
    ASSERT_TRUE(kvtest::WaitFor(*f.loop,
                                [&] { return f.client.State() == kv::HttpState::kWaitingHeader; }));
    std::string error;
    EXPECT_FALSE(f.client.GetAsync(&error));
    EXPECT_EQ(error, "HTTP component is busy");

    // The event is raised synchronously, as the size check without any loop run shows.
    f.client.Abort();
    ASSERT_EQ(f.done.size(), 1u);  // raised inside Abort
    EXPECT_EQ(f.done[0].error, ECONNABORTED);
    EXPECT_EQ(f.client.StatusCode(), 404);
    EXPECT_EQ(f.client.ReasonPhrase(), "Connection aborted on request");
    EXPECT_FALSE(f.client.Busy());
    // Abort on an idle client does nothing, and the later run of the loop confirms no event
    // follows.
    f.client.Abort();  // idle: no second event
    kvtest::RunFor(*f.loop, 20);
    EXPECT_EQ(f.done.size(), 1u);
    ASSERT_TRUE(server.WaitIdle());
    EXPECT_TRUE(clientClosed);

    // The blocking form gives up by itself.
    EXPECT_FALSE(f.client.Get(&error, 100));
    EXPECT_EQ(error, "HTTP request timed out");
    EXPECT_EQ(f.done.back().error, ETIMEDOUT);
}

TEST(HttpClient, TheBlockingGetKeepsTheLoopRunning) {
    // The server answers only once a timer of the loop has fired during the wait.
    std::atomic<bool> ticked{false};
    // The server polls the flag up to 1000 times at 5 ms, about five seconds, then answers anyway,
    // in which case the ticked check fails.
    ScriptedServer server([&](ScriptedConnection& c) {
        if (!c.ReadUntil("\r\n\r\n")) return;
        for (int i = 0; i < 1000 && !ticked; ++i) usleep(5000);
        c.Send("HTTP/1.0 200 OK\r\n\r\nafter the tick");
    });
    Fixture f;
    // This timer can fire only if Get keeps running the loop while it waits.
    f.loop->StartTimer(1, false, [&] { ticked = true; });
    f.client.SetUrl("127.0.0.1:" + server.PortText());
    std::string error;
    EXPECT_TRUE(f.client.Get(&error)) << error;
    EXPECT_TRUE(ticked);
    EXPECT_EQ(f.client.Body(), "after the tick");
}

// On the first event the handler starts a second request, and on the second it destroys the
// client, so the client must not touch its own members after calling the handler.
TEST(HttpClient, TheHandlerMayStartTheNextRequestOrDestroyTheClient) {
    ScriptedServer server(Answer("HTTP/1.0 200 OK\r\n\r\nx"), 2);
    auto loop = kv::MakeEventLoop();
    auto client = std::make_unique<kv::HttpClient>(*loop);
    int events = 0;
    client->SetUrl("localhost:" + server.PortText());  // the one name tests may resolve
    client->OnRequestDone = [&](kv::HttpRequest, int error) {
        EXPECT_EQ(error, 0);
        if (++events == 1)
            EXPECT_TRUE(client->GetAsync());
        else
            client.reset();
    };
    ASSERT_TRUE(client->GetAsync());
    EXPECT_TRUE(kvtest::WaitFor(*loop, [&] { return client == nullptr; }));
    EXPECT_EQ(events, 2);
}

TEST(HttpClient, RefusesUrlsThatCannotBeRequested) {
    Fixture f;
    // A scheme other than http, CR LF inside the path and a port above 65535 are each refused at
    // once with a message, leaving the client idle and raising no event.
    for (const char* url : {"https://127.0.0.1/", "127.0.0.1/a\r\nHost: evil", "127.0.0.1:99999"}) {
        f.client.SetUrl(url);
        std::string error;
        EXPECT_FALSE(f.client.GetAsync(&error)) << url;
        EXPECT_NE(error, "") << url;
        EXPECT_FALSE(f.client.Busy());
    }
    kvtest::RunFor(*f.loop, 20);
    EXPECT_TRUE(f.done.empty());
}

// --- against a real web server

namespace {

// python3 -m http.server on 127.0.0.1 serving a folder, in its own process group.
class PythonHttpServer {
  public:
    // The port is chosen before the fork, so parent and child agree on it; the child starts a new
    // session so the whole group can be signalled, silences its output and exits with 127 if exec
    // fails.
    explicit PythonHttpServer(const std::string& folder) {
        port_ = kvtest::UnusedPort();
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string port = std::to_string(port_);
            execlp("python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                   folder.c_str(), port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~PythonHttpServer() {
        if (pid_ > 0) {
            // The group signal reaches everything the child started after setsid, and the direct
            // signal covers a child stopped before setsid ran; waitpid then reaps it.
            kill(-pid_, SIGTERM);
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int Port() const { return port_; }
    // Waits (bounded) until the server accepts connections.
    bool WaitListening(kv::EventLoop& loop) {
        kv::HttpClient probe(loop);
        probe.SetUrl("127.0.0.1:" + std::to_string(port_) + "/");
        // Up to 100 tries, each a Get of at most 2000 plus 100 ms of sleep; any result other than
        // a "can't connect" failure, even another error, counts as listening.
        for (int i = 0; i < 100; ++i) {
            if (probe.Get(nullptr, 2000) || probe.StatusCode() != 404 ||
                probe.ReasonPhrase().rfind("can't connect", 0) != 0)
                return true;
            usleep(100000);
        }
        return false;
    }

  private:
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace

TEST(HttpClient, TalksToARealWebServer) {
    kvtest::TempDir dir;
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\r\n";
    dir.Write("hub/kvhub.php", big);
    PythonHttpServer server(dir.path().string());
    Fixture f;
    ASSERT_TRUE(server.WaitListening(*f.loop)) << "python3 -m http.server did not start";
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

    f.client.SetUrl(base + "/hub/kvhub.php?act=scan");
    ASSERT_TRUE(f.client.GetAsync());
    ASSERT_TRUE(f.WaitDone());
    EXPECT_EQ(f.done[0].error, 0);
    EXPECT_EQ(f.client.StatusCode(), 200);
    EXPECT_EQ(f.client.Body(), big);  // more than many reads' worth

    f.client.SetUrl(base + "/hub/kvhub.php");
    ASSERT_TRUE(f.client.HeadAsync());
    ASSERT_TRUE(f.WaitDone(2));
    EXPECT_EQ(f.client.StatusCode(), 200);
    // HEAD reports the file size in Content-Length while the body stays empty.
    EXPECT_EQ(f.client.ContentLength(), big.size());
    EXPECT_EQ(f.client.Body(), "");

    f.client.SetUrl(base + "/no-such-page");
    std::string error;
    EXPECT_FALSE(f.client.Get(&error));
    // The text joins the server's own reason phrase with the code.
    EXPECT_EQ(error, "File not found (404)");
    EXPECT_NE(f.client.Body().find("404"), std::string::npos);
}
