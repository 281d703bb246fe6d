/*
 * Runs a real HubServer on loopback with a system-chosen port and talks to it in two ways:
 * HttpClient for well-formed queries, and RawClient for arbitrary bytes read until the server
 * closes. HubFixture owns the event loop, the server and the log lines the server hands back.
 * Every wait drives that one loop, so server and clients make progress only while a test is
 * waiting. The tests cover each act, the state file across a restart, error statuses, many and
 * silent clients, the connection bound, and the port test that connects back to a caller's
 * address.
 */
#include "discovery/HubServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "discovery/HubProtocol.h"
#include "net/HttpClient.h"
#include "net/TcpSocket.h"
#include "protocol/ForAll.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

// A connection that sends raw bytes to the server and collects everything until it closes.
struct RawClient {
    // Connecting starts at construction, but the flags are set later from the event loop, so
    // callers wait on connected or failed before sending.
    explicit RawClient(kv::EventLoop& loop, int port) : socket(loop) {
        socket.SetAddress("127.0.0.1");
        socket.SetPort(std::to_string(port));
        socket.OnSessionConnected = [this](kv::TcpSocket&, int error) {
            connected = error == 0;
            failed = error != 0;
        };
        // The server closes after answering, so once closed is set, reply holds what the server
        // sent.
        socket.OnDataAvailable = [this](kv::TcpSocket& s, int) { s.Receive(reply, 65536); };
        socket.OnSessionClosed = [this](kv::TcpSocket&, int) { closed = true; };
        socket.Connect();
    }
    kv::TcpSocket socket;
    std::string reply;
    bool connected = false;
    bool failed = false;
    bool closed = false;
};

struct HubFixture {
    explicit HubFixture(kv::HubServerOptions options = {}) {
        // Port 0 lets the system pick a free port, which Port() reports afterwards; any port given
        // in options is overridden.
        options.port = "0";
        server = std::make_unique<kv::HubServer>(
            *loop, options, [this](const std::string& l) { log.push_back(l); });
        std::string error;
        started = server->Start(&error);
        EXPECT_TRUE(started) << error;
    }

    // A GET of the hub script with the query; returns the body ("" on failure).
    std::string Get(const std::string& query, int* status = nullptr) {
        kv::HttpClient client(*loop);
        client.SetUrl(Url(query));
        std::string error;
        (void)client.Get(&error, 10'000);
        // The outcome of Get is not checked here; a failed request shows up as an empty body or in
        // the status.
        if (status) *status = client.StatusCode();
        return client.Body();
    }
    std::string Url(const std::string& query) const {
        // kHubPath supplies the script path, so every URL targets the hub script with the query
        // after the question mark.
        return "http://127.0.0.1:" + std::to_string(server->Port()) + kv::kHubPath + "?" + query;
    }
    // Sends raw bytes and returns the whole answer (the server closes after it).
    std::string Raw(const std::string& bytes) {
        RawClient c(*loop, server->Port());
        // Sending waits until the connection attempt has an outcome; the answer is complete once
        // the server closes.
        EXPECT_TRUE(kvtest::WaitFor(*loop, [&] { return c.connected || c.failed; }));
        c.socket.Send(bytes);
        EXPECT_TRUE(kvtest::WaitFor(*loop, [&] { return c.closed; }));
        return c.reply;
    }

    // Declared before server, so the server is destroyed first while its loop still exists.
    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    std::vector<std::string> log;
    std::unique_ptr<kv::HubServer> server;
    bool started = false;
};

// Extracts the status field from a hub answer body.
std::string StatusOf(const std::string& body) {
    return kv::TaggedField("status", body);
}

TEST(HubServer, AnswersEveryActAndLogsOneLinePerRequest) {
    HubFixture hub;
    ASSERT_TRUE(hub.started);
    int status = 0;
    // The adpo value arrives percent-encoded and is decoded before it is checked and stored. A new
    // address answers yes with status 200.
    EXPECT_EQ(StatusOf(hub.Get("act=add&adpo=127%2E0%2E0%2E1%3A7001", &status)), "yes");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(StatusOf(hub.Get("act=add&adpo=10.1.2.3:7002")), "yes");
    // Adding the same address again still answers yes but creates no second entry.
    EXPECT_EQ(StatusOf(hub.Get("act=add&adpo=127.0.0.1:7001")), "yes");  // listed once only

    std::string scan = hub.Get("act=scan");
    EXPECT_EQ(StatusOf(scan), "ok");
    // The nodes field begins with CRLF and puts each address on its own CRLF-terminated line, in
    // order of addition.
    EXPECT_EQ(kv::TaggedField("nodes", scan), "\r\n127.0.0.1:7001\r\n10.1.2.3:7002\r\n");

    EXPECT_EQ(StatusOf(hub.Get("act=remove&adpo=127.0.0.1%3A7001")), "ok");
    // Removing an address that is not listed still answers ok.
    EXPECT_EQ(StatusOf(hub.Get("act=remove&adpo=127.0.0.1%3A7001")), "ok");  // nothing left
    EXPECT_EQ(hub.server->Nodes(), std::vector<std::string>{"10.1.2.3:7002"});

    std::string address = hub.Get("act=address");
    EXPECT_EQ(StatusOf(address), "ok");
    // The address act reports the caller's address as the server sees it, here the loopback one.
    EXPECT_EQ(kv::TaggedField("address", address), "127.0.0.1");

    // Missing or unknown act, malformed adpo: 400 with status "error", nothing stored.
    for (const char* query : {"", "act=bogus", "act=add", "act=add&adpo=1.2.3.4", "act=add&adpo=x",
                              "act=remove&adpo=1.2.3.4:0", "act=port&adpo=1.2.3.4:99999"}) {
        // Each bad query gets status 400 and a body whose status field reads error.
        EXPECT_EQ(StatusOf(hub.Get(query, &status)), "error") << query;
        EXPECT_EQ(status, 400) << query;
    }
    EXPECT_EQ(hub.server->Nodes().size(), 1u);
    // Fourteen log lines: seven valid requests (three adds, one scan, two removes, one address)
    // plus the seven bad ones, one line per request.
    EXPECT_EQ(hub.log.size(), 7u + 7u);
    // A log line holds the client address, the quoted request line with its still-encoded target,
    // and the status.
    EXPECT_NE(
        hub.log[0].find("127.0.0.1 \"GET /hub/kvhub.php?act=add&adpo=127%2E0%2E0%2E1%3A7001\" "
                        "200"),
        std::string::npos)
        << hub.log[0];
}

// With a state file in the options, the server loads the list on start and keeps its changes on
// disk for the next server.
TEST(HubServer, ListSurvivesARestartThroughTheStateFile) {
    kvtest::TempDir dir;
    kv::HubServerOptions options;
    options.stateFile = dir.str() + "kvhub.nodes";
    {
        HubFixture hub(options);
        ASSERT_TRUE(hub.started);
        hub.Get("act=add&adpo=127.0.0.1:7001");
        hub.Get("act=add&adpo=127.0.0.1:7002");
        hub.Get("act=add&adpo=127.0.0.1:7003");
        hub.Get("act=remove&adpo=127.0.0.1:7002");
    }
    // The first server was destroyed at the end of the block, so this one starts from the file
    // alone.
    HubFixture again(options);
    ASSERT_TRUE(again.started);
    // 7002 was removed, so only 7001 and 7003 come back, in their original order.
    EXPECT_EQ(kv::TaggedField("nodes", again.Get("act=scan")),
              "\r\n127.0.0.1:7001\r\n127.0.0.1:7003\r\n");

    // A state file that cannot be read stops the start with a message.
    kv::HubServerOptions unreadable;
    // A folder cannot be read as a state file, so Start must fail with a message instead of
    // running with an empty list.
    unreadable.stateFile = dir.str();  // a folder
    auto loop = kv::MakeEventLoop();
    kv::HubServer server(*loop, unreadable, [](const std::string&) {});
    std::string error;
    EXPECT_FALSE(server.Start(&error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(HubServer, BadRequestsGetTheirStatusAndAClosedConnection) {
    HubFixture hub;
    ASSERT_TRUE(hub.started);
    struct Case {
        std::string request;
        std::string statusLine;
    };
    // Each raw request is paired with the status line that must open the reply. That is 400 for
    // heads or queries that cannot be parsed, 404 for any path other than the hub script, and 405
    // for another method.
    const Case cases[] = {
        {"garbage\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
        {"GET /hub/kvhub.php?act=scan HTTP/9.9\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
        {"GET /hub/kvhub.php?act=add&adpo=%ZZ HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
        {"GET / HTTP/1.0\r\nX: " + std::string(9000, 'x'), "HTTP/1.0 400 Bad Request\r\n"},
        {"GET /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\n"},
        {"GET /hub/kvhub.phpx?act=scan HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\n"},
        {"POST /hub/kvhub.php?act=scan HTTP/1.0\r\nContent-Length: 2\r\n\r\nab",
         "HTTP/1.0 405 Method Not Allowed\r\n"},
        // Bare LF line ends and a request in the absolute form are served.
        {"GET http://127.0.0.1/hub/kvhub.php?act=scan HTTP/1.1\nHost: x\n\n",
         "HTTP/1.0 200 OK\r\n"},
    };
    for (const auto& c : cases) {
        std::string reply = hub.Raw(c.request);
        // Only the status line is compared; the rest of the reply is not checked here.
        EXPECT_EQ(reply.substr(0, c.statusLine.size()), c.statusLine) << c.request.substr(0, 50);
    }
    // Once every connection has closed, the server must hold no clients.
    EXPECT_TRUE(kvtest::WaitFor(*hub.loop, [&] { return hub.server->ClientCount() == 0; }));
}

TEST(HubServer, ServesManyClientsAtOnceAndDropsSilentOnes) {
    kv::HubServerOptions options;
    // A connection gets 300 ms to send a complete request.
    options.clientMs = 300;
    options.maxClientsPerSource = 100;  // all of them come from 127.0.0.1
    HubFixture hub(options);
    ASSERT_TRUE(hub.started);

    // A client that sends half a request and then nothing holds no one else up, and is
    // dropped after the client time.
    RawClient silent(*hub.loop, hub.server->Port());
    ASSERT_TRUE(kvtest::WaitFor(*hub.loop, [&] { return silent.connected; }));
    // Half a head: the request line without the blank line, so the server keeps waiting on this
    // client.
    silent.socket.Send("GET /hub/kvhub.php?act=scan HTTP/1.0\r\n");

    std::vector<std::unique_ptr<RawClient>> clients;
    // Forty clients connect while the silent one still holds its connection open.
    for (int i = 0; i < 40; ++i)
        clients.push_back(std::make_unique<RawClient>(*hub.loop, hub.server->Port()));
    ASSERT_TRUE(kvtest::WaitFor(*hub.loop, [&] {
        for (auto& c : clients)
            if (!c->connected) return false;
        return true;
    }));
    for (auto& c : clients) c->socket.Send("GET /hub/kvhub.php?act=address HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(kvtest::WaitFor(*hub.loop, [&] {
        for (auto& c : clients)
            if (!c->closed) return false;
        return true;
    }));
    // The search runs on into the closing marker, so the address value must be exactly 127.0.0.1.
    for (auto& c : clients) EXPECT_NE(c->reply.find("address127.0.0.1kelmaris"), std::string::npos);

    // The silent client is closed without any reply, and afterwards no clients remain.
    EXPECT_TRUE(kvtest::WaitFor(*hub.loop, [&] { return silent.closed; }));
    EXPECT_TRUE(silent.reply.empty());
    EXPECT_EQ(hub.server->ClientCount(), 0u);
}

TEST(HubServer, RefusesConnectionsBeyondItsBound) {
    kv::HubServerOptions options;
    // With room for two clients, a third connection is closed or fails while two are held.
    options.maxClients = 2;
    HubFixture hub(options);
    ASSERT_TRUE(hub.started);
    RawClient a(*hub.loop, hub.server->Port());
    RawClient b(*hub.loop, hub.server->Port());
    // Waits until the server has registered both, so the third is certainly beyond the bound.
    ASSERT_TRUE(kvtest::WaitFor(*hub.loop, [&] { return hub.server->ClientCount() == 2; }));
    RawClient c(*hub.loop, hub.server->Port());
    EXPECT_TRUE(kvtest::WaitFor(*hub.loop, [&] { return c.closed || c.failed; }));
    // The turned-away connection was never counted.
    EXPECT_EQ(hub.server->ClientCount(), 2u);
    // The two admitted ones are still served.
    a.socket.Send("GET /hub/kvhub.php?act=scan HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(kvtest::WaitFor(*hub.loop, [&] { return a.closed; }));
    EXPECT_EQ(a.reply.substr(0, 15), "HTTP/1.0 200 OK");
}

// The port act connects back to the given address only when it is the caller's own.
TEST(HubServer, PortTestConnectsToTheCallersOwnAdpoOnly) {
    HubFixture hub;
    ASSERT_TRUE(hub.started);
    kv::TcpSocket listener(*hub.loop);
    listener.SetAddress("127.0.0.1");
    listener.SetPort("0");
    ASSERT_TRUE(listener.Listen());
    int accepted = 0;
    // Counts each connection that the hub's port test makes, then lets it go.
    listener.OnSessionAvailable = [&](kv::TcpSocket& l, int) {
        int fd = l.Accept();
        if (fd >= 0) {
            ++accepted;
            // The accepted descriptor is handed to a local socket that ends with this block.
            kv::TcpSocket drop(*hub.loop);
            (void)drop.Adopt(fd);
        }
    };
    // %3A is the escaped colon between address and port.
    const std::string open = "127.0.0.1%3A" + std::to_string(listener.LocalPort());
    EXPECT_EQ(StatusOf(hub.Get("act=port&adpo=" + open)), "yes");
    // The answer yes is matched by a real connection reaching the listener.
    EXPECT_TRUE(kvtest::WaitFor(*hub.loop, [&] { return accepted == 1; }));

    // A port with no listener answers no.
    const std::string closed = "127.0.0.1%3A" + std::to_string(kvtest::UnusedPort());
    EXPECT_EQ(StatusOf(hub.Get("act=port&adpo=" + closed)), "no");

    // Another address than the caller's is never contacted.
    EXPECT_EQ(StatusOf(hub.Get("act=port&adpo=10.9.8.7%3A6610")), "denied");
    EXPECT_EQ(StatusOf(hub.Get("act=port&adpo=127.0.0.2%3A6610")), "denied");
}

}  // namespace

// A listener whose accept queue is full: connections to it neither succeed nor fail until the
// caller gives up, which makes a port test run for its whole time.
struct FullListener {
    // Binds loopback port 0, listens with a backlog of 0 and reads back the port the system chose.
    // ok is true only when every one of these calls succeeded, since the chain stops at the first
    // failure.
    FullListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             ::listen(fd, 0) == 0 &&
             ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        port = ntohs(addr.sin_port);
    }
    // Closes the listening socket; the queued connections are never accepted.
    ~FullListener() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    int port = 0;
    bool ok = false;
};

// The port test is given 1500 ms against a listener that never completes a connection, and the hub
// must keep answering others during that time.
TEST(HubServer, KeepsServingWhileAPortTestWaits) {
    kv::HubServerOptions options;
    options.portTestMs = 1500;
    HubFixture hub(options);
    ASSERT_TRUE(hub.started);
    FullListener full;
    ASSERT_TRUE(full.ok);
    // Fill the accept queue (a backlog of 0 still queues one) without accepting.
    std::vector<std::unique_ptr<RawClient>> fillers;
    // The fillers are never accepted and stay queued or pending on the listener for the whole
    // test.
    for (int i = 0; i < 2; ++i)
        fillers.push_back(std::make_unique<RawClient>(*hub.loop, full.port));
    // Runs the loop for 100 ms so the fillers' connects reach the listener before the port test
    // starts.
    kvtest::RunFor(*hub.loop, 100);

    kv::HttpClient portTest(*hub.loop);
    bool portDone = false;
    // GetAsync returns at once; OnRequestDone marks the moment the hub finally answers.
    portTest.OnRequestDone = [&](kv::HttpRequest, int) { portDone = true; };
    portTest.SetUrl(hub.Url("act=port&adpo=127.0.0.1%3A" + std::to_string(full.port)));
    ASSERT_TRUE(portTest.GetAsync());
    // The port-test request is the hub's only client, nothing has been logged yet, and the client
    // still waits for headers, so the port test is in progress.
    ASSERT_TRUE(kvtest::WaitFor(*hub.loop, [&] {
        return hub.log.size() == 0 && hub.server->ClientCount() == 1 &&
               portTest.State() == kv::HttpState::kWaitingHeader;
    }));
    // Another request is answered while the test still waits.
    EXPECT_EQ(kv::TaggedField("address", hub.Get("act=address")), "127.0.0.1");
    // The port test was still running when the other request was answered.
    EXPECT_FALSE(portDone);
    ASSERT_TRUE(kvtest::WaitFor(*hub.loop, [&] { return portDone; }));
    // A connection that never completed counts as a closed port.
    EXPECT_EQ(StatusOf(portTest.Body()), "no");
}
