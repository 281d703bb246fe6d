/*
 * Exercises IPConnect, which decides whether the machine is online and finds its IP address,
 * against local scripted HTTP servers. A probe is a HEAD request to one of the ping hosts. A Tick
 * runs a pass at most every ten seconds and applies the outcome of the probe started earlier, so
 * going online takes two ticks. TestHost supplies the settings and keeps the log, RecordingDesktop
 * records the chooser's offers and returns a set answer, and RuntimeState holds the online flag,
 * address and times that ticks read and write. The free functions for address shape, page scanning
 * and environment lists are checked on their own.
 */
#include "discovery/uIPConnect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Desktop.h"
#include "platform/EventLoop.h"
#include "support/RecordingDesktop.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedServer.h"
#include "support/WaitFor.h"

namespace {

using Lines = std::vector<std::string>;

// Counts exact matches only, so a log entry with any extra text is not counted.
int Count(const Lines& lines, const std::string& what) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), what));
}

// An HTTP server on 127.0.0.1: every connection gets the answer chosen for its request line,
// then is closed.
class HttpServer {
  public:
    // Each connection reads up to the blank line and is answered with whatever the callback
    // returns for the request line. A connection that closes before a full head gets no answer.
    explicit HttpServer(std::function<std::string(const std::string& requestLine)> answer)
        : server_(
              [answer](kvtest::ScriptedConnection& c) {
                  const std::optional<std::string> head = c.ReadUntil("\r\n\r\n");
                  if (head) c.Send(answer(head->substr(0, head->find("\r\n"))));
              },
              1000) {}

    // A port of 0 means the scripted server could not listen.
    bool Ok() const { return server_.Port() != 0; }
    std::string hostPort() const { return "127.0.0.1:" + server_.PortText(); }
    std::string url(const std::string& path) const { return "http://" + hostPort() + path; }
    // The request heads received so far.
    Lines requests() const {
        // Waits until the server is idle, so every request sent so far is in Received.
        server_.WaitIdle();
        Lines heads;
        const std::string all = server_.Received();
        // Splits the received bytes at each blank line. Each head keeps its last CRLF but not the
        // blank line, and bytes after the last blank line are dropped.
        for (std::size_t at = 0, end; (end = all.find("\r\n\r\n", at)) != std::string::npos;
             at = end + 4)
            heads.push_back(all.substr(at, end + 2 - at));
        return heads;
    }
    Lines requestLines() const {
        Lines lines;
        for (const std::string& r : requests()) lines.push_back(r.substr(0, r.find("\r\n")));
        return lines;
    }
    // An answer with status 200 and the body; the server closes after it.
    static std::string Ok(const std::string& body) {
        // No Content-Length is sent: the body ends when the server closes.
        return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body;
    }

  private:
    kvtest::ScriptedServer server_;
};

// Builds a hub body holding a status field and an address field in the same framing that TagField
// produces.
std::string HubAnswer(const std::string& status, const std::string& address) {
    return "<html>482915marovelski/status" + status +
           "kelmaris7731/status\n482915marovelski/address" + address +
           "kelmaris7731/address</html>";
}

// Plain fields back each setting, so a test can set the mode, method, hub URL and local addresses,
// then read back the indexes and log that IPConnect writes.
class TestHost final : public kv::IPConnectHost {
  public:
    bool Intranet() const override { return intranet; }
    int ConnectionMethod() const override { return method; }
    std::string WebHub() const override { return webHub; }
    int PingIndex() const override { return pingIndex; }
    void SetPingIndex(int i) override { pingIndex = i; }
    int IPSiteIndex() const override { return siteIndex; }
    void SetIPSiteIndex(int i) override { siteIndex = i; }
    std::vector<std::string> LocalAddresses() override { return local; }
    void LogEvent(const std::string& text) override { log.push_back(text); }

    bool intranet = false;
    int method = 1;
    std::string webHub;
    int pingIndex = 0;
    int siteIndex = 0;
    std::vector<std::string> local;
    Lines log;
};

class IPConnectTest : public ::testing::Test {
  protected:
    // Builds a fresh IPConnect over the fixture's host, desktop, loop and runtime; tests call it
    // again after changing host or the lists.
    void Make(std::vector<std::string> pingHosts, std::vector<std::string> sites = {"x"}) {
        ip = std::make_unique<kv::IPConnect>(host, desktop, *loop, runtime, std::move(pingHosts),
                                             std::move(sites));
    }
    // Sets the clock that IPConnect reads from runtime before ticking, so the test fully controls
    // pass timing.
    void TickAt(std::int64_t seconds) {
        runtime.Seconds = seconds;
        ip->Tick();
    }
    bool WaitProbe() {
        return kvtest::WaitFor(
            *loop, [&] { return !ip->ProbeBusy(); }, 5000);
    }
    // Two ticks with a probe answered in between: the second applies its outcome.
    void ComeOnline() {
        // The first tick starts a probe; the second, after the probe succeeded, applies the result
        // and sets Online.
        TickAt(1000);
        ASSERT_TRUE(WaitProbe());
        ASSERT_TRUE(ip->ProbeResult());
        TickAt(1001);
        ASSERT_TRUE(runtime.Online);
    }
    // Keeps only GET request lines and leaves out the HEAD probes.
    static Lines Gets(const HttpServer& server) {
        Lines gets;
        for (const std::string& line : server.requestLines())
            if (line.rfind("GET ", 0) == 0) gets.push_back(line);
        return gets;
    }

    // Declared first so the loop outlives ip, which is destroyed before it.
    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    kv::RuntimeState runtime;
    TestHost host;
    kvtest::RecordingDesktop desktop;
    std::unique_ptr<kv::IPConnect> ip;
};

TEST(IPConnectText, AddressShapeAndPageScan) {
    struct Shape {
        const char* text;
        bool ok;
    } shapes[] = {
        {"81.2.3.4", true},    {"255.255.255.255", true}, {"1.2.3.4.5", true},   {"a.b.c.d", true},
        {"1234.5.6.7", false}, {"1.2.3", false},          {"1.2.3.4567", false}, {"1..3.4", false},
        {"1.2.3.", false},     {".1.2.3", false},         {"", false},
    };
    // Shape only: one to three characters per dot-separated part and four or more parts, with
    // letters allowed. An empty part, a four-character part or fewer than four parts fail.
    for (const Shape& s : shapes) EXPECT_EQ(kv::AddressShapeOk(s.text), s.ok) << s.text;

    struct Page {
        const char* body;
        const char* address;
    } pages[] = {
        {"Your address: 81.2.3.4<br>", "81.2.3.4"},
        {"Your address: 81.2.3.4", ""},  // a run still open at the end is not tested
        {"1.2.3.4.5 ", "1.2.3.4.5"},
        {"v1.0, 1234.5.6.7 and 10.0.0.1\n", "10.0.0.1"},
        {"<html><body>Current IP Address: 8.8.4.4</body></html>", "8.8.4.4"},
        {"", ""},
        {"no digits at all\n", ""},
    };
    // The scan takes a run of the right shape that is followed by another character. 1234.5.6.7
    // and v1.0 are passed over, and a run still open at the end of the body is not tested.
    for (const Page& p : pages) EXPECT_EQ(kv::ScanPageForAddress(p.body), p.address) << p.body;
}

TEST(IPConnectText, ListsComeFromTheEnvironmentWhenSet) {
    // Items are trimmed and empty ones dropped.
    EXPECT_EQ(kv::SplitCommaList(" a , ,b,, c "), (Lines{"a", "b", "c"}));
    EXPECT_TRUE(kv::SplitCommaList(" , ").empty());
    {
        kvtest::ScopedEnv ping("KVNET_PING_HOSTS", " 127.0.0.1:5 , ,127.0.0.1:6");
        kvtest::ScopedEnv sites("KVNET_IP_SITES", "http://127.0.0.1:7/ip");
        // Lists from the environment go through the same splitting.
        EXPECT_EQ(kv::PingHostsFromEnvironment(), (Lines{"127.0.0.1:5", "127.0.0.1:6"}));
        EXPECT_EQ(kv::IPSitesFromEnvironment(), (Lines{"http://127.0.0.1:7/ip"}));
    }
    // Unset or empty: the three built-in entries (only counted: they are public hosts).
    kvtest::ScopedEnv ping("KVNET_PING_HOSTS", std::nullopt);
    kvtest::ScopedEnv sites("KVNET_IP_SITES", "");
    // An unset variable and an empty one both fall back to the built-in lists.
    EXPECT_EQ(kv::PingHostsFromEnvironment().size(), 3u);
    EXPECT_EQ(kv::IPSitesFromEnvironment().size(), 3u);
}

// In intranet mode the address comes from LocalAddresses alone, and the HTTP server must receive
// nothing.
TEST_F(IPConnectTest, IntranetModeTakesAPrivateAddressWithoutAnyRequest) {
    HttpServer server([](const std::string&) { return HttpServer::Ok(""); });
    ASSERT_TRUE(server.Ok());
    struct Case {
        Lines local;
        int answer;  // of the chooser
        const char* myIP;
        bool chooser;
    } cases[] = {
        {{"10.0.0.5"}, 0, "10.0.0.5", false},
        {{"80.1.2.3", "192.168.1.9"}, 0, "192.168.1.9", false},
        {{"127.0.0.1"}, 0, "127.0.0.1", false},
        {{"80.1.2.3", "127.0.0.2", "172.32.0.1"}, 0, "", false},
        {{"10.0.0.5", "172.16.0.1", "80.1.2.3"}, 1, "172.16.0.1", true},
        {{"10.0.0.5", "172.16.0.1"}, -1, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.myIP);
        // Each case starts from a fresh runtime and host; a LastScanTime of 5 shows whether going
        // online clears it.
        runtime = kv::RuntimeState{};
        runtime.LastScanTime = 5;
        host = TestHost{};
        host.intranet = true;
        host.local = c.local;
        desktop.offered.clear();
        desktop.choice = c.answer;
        Make({server.hostPort()});

        TickAt(1000);
        EXPECT_EQ(runtime.MyIP, c.myIP);
        EXPECT_EQ(desktop.offered.size(), c.chooser ? 1u : 0u);
        if (c.chooser) {
            EXPECT_EQ(desktop.offered[0], (Lines{"10.0.0.5", "172.16.0.1"}));
        }
        // The result is logged once in the same tick, even when it is empty.
        EXPECT_EQ(Count(host.log, std::string("Getting IP address: ") + c.myIP), 1);

        // The outcome is applied at the next tick.
        EXPECT_FALSE(runtime.Online);
        TickAt(1001);
        // Online only when an address was found.
        const bool online = *c.myIP != '\0';
        EXPECT_EQ(runtime.Online, online);
        EXPECT_EQ(Count(host.log, "Just connected!"), online ? 1 : 0);
        // Coming online clears LastScanTime, while staying offline leaves it at 5.
        EXPECT_EQ(runtime.LastScanTime, online ? 0 : 5);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(IPConnectTest, ProbeDecidesOnlineAndAPublicAddressOfTheMachineAsksNobody) {
    HttpServer server([](const std::string&) { return HttpServer::Ok("x"); });
    ASSERT_TRUE(server.Ok());
    host.local = {"192.168.1.2", "80.1.2.3"};
    host.webHub = server.url("/hub/kvhub.php");
    Make({server.hostPort()}, {server.url("/ip")});

    ComeOnline();
    EXPECT_EQ(runtime.MyIP, "80.1.2.3");
    // Exactly these two lines in this order: online first, then the address taken from the public
    // local one.
    EXPECT_EQ(host.log, (Lines{"Just connected!", "Got IP address: 80.1.2.3"}));
    EXPECT_FALSE(runtime.AskedOutside);
    ASSERT_TRUE(WaitProbe());
    const std::vector<std::string> requests = server.requests();
    // Two probes, from the passes at 1000 and 1001, and nothing else. No GET is sent, since a
    // public local address needs no outside help.
    ASSERT_EQ(requests.size(), 2u);
    for (const std::string& r : requests) {
        EXPECT_EQ(r.substr(0, r.find("\r\n")), "HEAD / HTTP/1.0");
        EXPECT_NE(r.find("\r\nPragma: no-cache\r\n"), std::string::npos) << r;
        EXPECT_NE(r.find("\r\nUser-Agent: Mozilla/3.0 (compatible)\r\n"), std::string::npos);
    }
}

TEST_F(IPConnectTest, PassesRunAtMostEveryTenSeconds) {
    HttpServer server([](const std::string&) { return HttpServer::Ok(""); });
    ASSERT_TRUE(server.Ok());
    host.local = {"80.1.2.3"};
    Make({server.hostPort()});
    ComeOnline();  // a pass at 1000, and one at 1001 forced by the change
    ASSERT_TRUE(WaitProbe());
    // Only 9 s have passed since the pass at 1001, so no new probe starts.
    TickAt(1010);
    EXPECT_FALSE(ip->ProbeBusy());
    TickAt(1011);
    // At 10 s a pass starts a probe.
    EXPECT_TRUE(ip->ProbeBusy());
    ASSERT_TRUE(WaitProbe());
    // Three HEAD probes in all: at 1000, 1001 and 1011.
    EXPECT_EQ(server.requests().size(), 3u);
    // A settings change or reset forces a pass.
    runtime.LastCheckTime = 0;
    // With LastCheckTime cleared, 1012 runs a pass although only one second has passed.
    TickAt(1012);
    EXPECT_TRUE(ip->ProbeBusy());
    ASSERT_TRUE(WaitProbe());
}

TEST_F(IPConnectTest, AProbeHostThatNeverAnswersIsGivenUp) {
    // Accepts the probe and keeps silent until the client goes away.
    kvtest::ScriptedServer silent([](kvtest::ScriptedConnection& c) { c.WaitClosed(20000); });
    HttpServer server([](const std::string&) { return HttpServer::Ok(""); });
    ASSERT_TRUE(server.Ok());
    host.local = {"80.1.2.3"};
    // The silent host comes first, so the first probe hangs on it.
    Make({"127.0.0.1:" + silent.PortText(), server.hostPort()});
    // The limit is counted in tick seconds, not in loop time.
    const std::int64_t limit = kv::IPConnect::kProbeLimitSeconds;
    TickAt(1000);
    EXPECT_TRUE(ip->ProbeBusy());
    // Passes within the limit leave the probe running on its host.
    TickAt(1000 + limit - 1);
    EXPECT_TRUE(ip->ProbeBusy());
    // Within the limit the ping index does not move.
    EXPECT_EQ(host.pingIndex, 0);
    // At the limit the probe is given up: it failed, and the next pass asks the next host.
    TickAt(1000 + limit);
    // At the limit a single no-answer line names the host, and the index moves to 1.
    EXPECT_EQ(Count(host.log, "No answer from 127.0.0.1:" + silent.PortText()), 1);
    EXPECT_EQ(host.pingIndex, 1);
    EXPECT_FALSE(ip->ProbeBusy());
    EXPECT_FALSE(ip->ProbeResult());
    EXPECT_TRUE(silent.WaitIdle());  // the silent connection was closed
    // Ten seconds later a pass probes the second host, which answers, and the next tick applies
    // the result.
    TickAt(1000 + limit + 10);
    ASSERT_TRUE(WaitProbe());
    EXPECT_TRUE(ip->ProbeResult());
    TickAt(1000 + limit + 11);
    EXPECT_TRUE(runtime.Online);
    // One request reached the answering server: the probe that followed the abandoned one.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(IPConnectTest, AFailedProbeKeepsItsTargetAProbeThatCannotStartMovesOn) {
    HttpServer server([](const std::string&) { return HttpServer::Ok(""); });
    ASSERT_TRUE(server.Ok());
    const std::string closed = "127.0.0.1:" + std::to_string(kvtest::UnusedPort());
    host.local = {"80.1.2.3"};

    // Unreachable target: the outcome is "disconnected", logged once; the index stays.
    runtime.Online = true;
    // Online is true from the start, so the failure is a change.
    Make({closed, server.hostPort()});
    TickAt(1000);
    ASSERT_TRUE(WaitProbe());
    EXPECT_FALSE(ip->ProbeResult());
    TickAt(1001);
    // 1011 is ten seconds after the pass at 1001, so a second failed probe runs, and 1012 applies
    // it.
    TickAt(1011);
    ASSERT_TRUE(WaitProbe());
    TickAt(1012);
    EXPECT_FALSE(runtime.Online);
    // Two failed outcomes but a single disconnect line, because only the change is logged.
    EXPECT_EQ(Count(host.log, "Just disconnected!"), 1);
    // A probe that ran and failed keeps its host, so pingIndex stays 0.
    EXPECT_EQ(host.pingIndex, 0);

    // A target that cannot be requested at all: logged, and the next one is used, wrapping.
    struct Case {
        Lines hosts;
        int from;
        int to;
    } cases[] = {{{"bad host", server.hostPort()}, 0, 1}, {{server.hostPort(), "bad host"}, 1, 0}};
    for (const Case& c : cases) {
        runtime = kv::RuntimeState{};
        host.log.clear();
        host.pingIndex = c.from;
        Make(c.hosts);
        TickAt(1000);
        // The bad host is logged at once and the index moves in the same tick, without any probe.
        EXPECT_EQ(host.log, Lines{"No access to bad host"});
        EXPECT_EQ(host.pingIndex, c.to);
        // The next pass, ten seconds on, probes the good host.
        TickAt(1010);
        ASSERT_TRUE(WaitProbe());
        EXPECT_TRUE(ip->ProbeResult());
    }
}

TEST_F(IPConnectTest, OnlyPrivateAddressesAskTheHubThenAnAddressPage) {
    struct Case {
        const char* name;
        int method;
        std::string hubAnswer;
        std::string pageAnswer;
        int siteIndexFrom;
        const char* myIP;
        Lines gets;  // paths asked, in order
        int siteIndexTo;
    } cases[] = {
        {"hub answers",
         1,
         HubAnswer("ok", "81.2.3.4"),
         "",
         0,
         "81.2.3.4",
         {"/hub/kvhub.php?act=address"},
         0},
        {"hub address misshapen",
         1,
         HubAnswer("ok", "1234.5.6.7"),
         "Your address: 82.1.1.1<br>",
         0,
         "82.1.1.1",
         {"/hub/kvhub.php?act=address", "/ip0"},
         0},
        {"hub status not ok, page without address",
         1,
         HubAnswer("no", "81.2.3.4"),
         "no address here\n",
         0,
         "",
         {"/hub/kvhub.php?act=address", "/ip0"},
         1},
        {"hub address with a line break",
         1,
         HubAnswer("ok", "81.2.3.4\r\n"),
         "nothing\n",
         1,
         "",
         {"/hub/kvhub.php?act=address", "/ip1"},
         2},
        {"mail method asks the page only",
         0,
         HubAnswer("ok", "81.2.3.4"),
         "Your address: 82.1.1.1<br>",
         0,
         "82.1.1.1",
         {"/ip0"},
         0},
        {"address at the very end is not taken; index wraps",
         0,
         "",
         "Your address: 82.1.1.1",
         2,
         "",
         {"/ip2"},
         0},
    };
    // Each case gets a new server whose answer depends on whether the request line names the hub
    // path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server([&](const std::string& line) {
            if (line.find("/hub/") != std::string::npos) return HttpServer::Ok(c.hubAnswer);
            return HttpServer::Ok(c.pageAnswer);
        });
        ASSERT_TRUE(server.Ok());
        runtime = kv::RuntimeState{};
        host = TestHost{};
        host.method = c.method;
        // Both local addresses are private, so the public address has to come from outside.
        host.local = {"10.0.0.5", "192.168.7.7"};
        // The spaces around the hub URL must not reach the request.
        host.webHub = "  " + server.url("/hub/kvhub.php") + " ";
        host.siteIndex = c.siteIndexFrom;
        // Three address pages. siteIndex picks the one asked, moves past a page that yields
        // nothing, and wraps from 2 to 0.
        Make({server.hostPort()}, {server.url("/ip0"), server.url("/ip1"), server.url("/ip2")});

        ComeOnline();
        EXPECT_EQ(runtime.MyIP, c.myIP);
        // AskedOutside is set in every case here, since each asks the hub or a page.
        EXPECT_TRUE(runtime.AskedOutside);
        EXPECT_EQ(host.siteIndex, c.siteIndexTo);
        Lines expected;
        for (const std::string& path : c.gets) expected.push_back("GET " + path + " HTTP/1.0");
        // With method 1 the hub is asked first, and a page is asked only when the hub gives no
        // usable address.
        EXPECT_EQ(Gets(server), expected);
        EXPECT_TRUE(desktop.offered.empty());
        // The hub log line appears only with method 1.
        EXPECT_EQ(Count(host.log, "Ask the web hub for my IP address"), c.method == 1 ? 1 : 0);
        EXPECT_EQ(Count(host.log, "Got IP address: " + std::string(c.myIP)), *c.myIP ? 1 : 0);
        ASSERT_TRUE(WaitProbe());
    }
}

TEST_F(IPConnectTest, AnUnreachableAddressPageIsLoggedAndTheNextOneUsed) {
    HttpServer server([](const std::string&) { return HttpServer::Ok(""); });
    ASSERT_TRUE(server.Ok());
    // Nothing listens on this port, so the first page cannot be reached.
    const std::string page = "http://127.0.0.1:" + std::to_string(kvtest::UnusedPort()) + "/";
    host.method = 0;
    host.local = {"10.0.0.5"};
    Make({server.hostPort()}, {page, server.url("/ip1")});
    ComeOnline();
    EXPECT_EQ(runtime.MyIP, "");
    EXPECT_EQ(Count(host.log, "Ask " + page + " for my IP address"), 1);
    // The failure is logged with the page URL, and siteIndex moves to 1 for the next pass.
    EXPECT_EQ(Count(host.log, "IPConnect: No connection to " + page), 1);
    EXPECT_EQ(host.siteIndex, 1);
    ASSERT_TRUE(WaitProbe());
}

TEST_F(IPConnectTest, SeveralPublicAddressesAreOfferedAndTicksWaitForTheChoice) {
    HttpServer server([](const std::string&) { return HttpServer::Ok(""); });
    ASSERT_TRUE(server.Ok());
    host.local = {"80.1.2.3", "10.0.0.1", "81.2.3.4"};
    Make({server.hostPort()}, {server.url("/ip")});
    bool shownInside = false;
    desktop.choice = -1;  // OK without a selection, or Cancel
    // Runs while the chooser is open, so the tick below reaches IPConnect in the middle of the
    // choice.
    desktop.whileChoosing = [&] {
        shownInside = ip->ChooserShown();
        TickAt(runtime.Seconds + 20);  // a tick while the modal chooser is open does nothing
    };
    ComeOnline();
    ASSERT_EQ(desktop.offered.size(), 1u);
    EXPECT_EQ(desktop.offered[0], (Lines{"80.1.2.3", "81.2.3.4"}));
    EXPECT_TRUE(shownInside);
    EXPECT_FALSE(ip->ChooserShown());
    // No choice was made, so no address is set.
    EXPECT_EQ(runtime.MyIP, "");

    // Offered again at the next pass.
    desktop.whileChoosing = nullptr;
    desktop.choice = 1;
    ASSERT_TRUE(WaitProbe());
    // Ten seconds on, the next pass offers the list again, and the answer 1 picks 81.2.3.4.
    TickAt(runtime.Seconds + 10);
    EXPECT_EQ(desktop.offered.size(), 2u);
    EXPECT_EQ(runtime.MyIP, "81.2.3.4");
    EXPECT_EQ(Count(host.log, "Got IP address: 81.2.3.4"), 1);
    // No GET was sent: with public local addresses neither a hub nor a page was asked.
    EXPECT_TRUE(Gets(server).empty());
    ASSERT_TRUE(WaitProbe());
}

}  // namespace
