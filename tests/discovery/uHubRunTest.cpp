/*
 * Tests the hub client kv::TfHubRun, driving it with a fake clock one Tick per simulated second.
 * The hub is either the in-process kv::HubServer or a ScriptedServer that answers with a fixed
 * body. Each Peer owns a RuntimeState and gives it to the client through HubSharedOf, so a test
 * sets or reads the client's state directly through Peer's reference members. A test sets state,
 * advances the clock, calls Tick, then runs the event loop until Busy is false. It then checks the
 * RecordingDesktop log, the peer's fields and the hub's node list. The cases cover URL forming,
 * the order and timing of scan, add and remove, answer bounds, sign-out and failed requests.
 */
#include "discovery/uHubRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/Desktop.h"
#include "discovery/HubProtocol.h"
#include "discovery/HubServer.h"
#include "discovery/RuntimeState.h"
#include "net/TcpSocket.h"
#include "platform/Clock.h"
#include "protocol/ForAll.h"
#include "support/RecordingDesktop.h"
#include "support/ScriptedServer.h"
#include "support/WaitFor.h"

namespace {

using kvtest::ScriptedConnection;
using kvtest::ScriptedServer;

// One installation's share of what the hub client works with.
struct Peer : kv::HubHost {
    // webHub and myPort are set in the initializer list. myIP and online are references into rt,
    // so they can only be assigned in the body, after rt and the references exist.
    Peer(kv::EventLoop& loop, const kv::Clock& clock, std::string hub, std::string ip,
         std::string port)
        : webHub(std::move(hub)), myPort(std::move(port)) {
        myIP = std::move(ip);
        online = true;
        // run is built last, once desktop and rt exist. It gets this Peer as its HubHost, which is
        // where the WebHub, MyPort and UpdatePeerList overrides below come in.
        run = std::make_unique<kv::TfHubRun>(*this, desktop, loop, clock, kv::HubSharedOf(rt));
    }
    std::string WebHub() const override { return webHub; }
    std::string MyPort() const override { return myPort; }
    // Counts the calls and appends the current nodeList to merged. Across several updates merged
    // therefore collects every node handed over, repeats included.
    void UpdatePeerList() override {
        ++updates;
        merged.insert(merged.end(), nodeList.begin(), nodeList.end());
    }
    std::string Own() const { return myIP + ":" + myPort; }

    std::string webHub;
    std::string myPort;
    kv::RuntimeState rt;  // the installation's values, seen through the names below
    // These references are bound to rt's fields and must stay declared after rt, which is
    // constructed before them in declaration order.
    bool& online = rt.Online;
    std::string& myIP = rt.MyIP;
    bool& signOutShown = rt.SignOutShown;
    bool& signedIn = rt.SignedIn;
    bool& portTestWanted = rt.PortTestWanted;
    std::int64_t& lastScanTime = rt.LastScanTime;
    std::int64_t& lastRemoveTime = rt.LastRemoveTime;
    std::string& adpoToAdd = rt.AdpoToAdd;
    std::string& adpoToRemove = rt.AdpoToRemove;
    std::string& myListedAdpo = rt.MyListedAdpo;
    std::vector<std::string>& nodeList = rt.NodeList;
    int updates = 0;
    std::vector<std::string> merged;  // every node passed to UpdatePeerList
    kvtest::RecordingDesktop desktop;
    // Declared last, so it is destroyed first, before the desktop and rt it was given.
    std::unique_ptr<kv::TfHubRun> run;
};

// The hub URL on the loopback address at the given port, with kHubPath appended.
std::string HubUrl(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + kv::kHubPath;
}

// A hub client (or two) against kvhub's server in the same process, on a fake clock.
struct Fixture {
    // Port "0" lets the server take a free port, which MakePeer reads back through server->Port().
    // Start is checked with EXPECT, so a failed start marks the test failed but goes on.
    Fixture() {
        kv::HubServerOptions options;
        options.port = "0";
        server = std::make_unique<kv::HubServer>(
            *loop, options, [this](const std::string& l) { hubLog.push_back(l); });
        EXPECT_TRUE(server->Start(nullptr));
    }
    // Each peer shares the fixture's loop and clock and points at this server. port is the peer's
    // own port, so its adpo is ip:port.
    std::unique_ptr<Peer> MakePeer(const std::string& port, const std::string& ip = "127.0.0.1") {
        return std::make_unique<Peer>(*loop, clock, HubUrl(server->Port()), ip, port);
    }
    // The next second: a tick of each peer, then the answers.
    void Second(std::initializer_list<Peer*> peers) {
        // The clock counts milliseconds, so 1000 moves the client's seconds on by one before every
        // peer ticks in the order given.
        clock.Advance(1000);
        for (Peer* p : peers) p->run->Tick();
        Settle(peers);
    }
    // WaitFor is bounded, so a request that never ends fails the expectation instead of hanging
    // the test.
    void Settle(std::initializer_list<Peer*> peers) {
        EXPECT_TRUE(kvtest::WaitFor(*loop, [&] {
            for (Peer* p : peers)
                if (p->run->Busy()) return false;
            return true;
        }));
    }

    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    // 5,000,000 ms is 5000 seconds. A LastScanTime of 0 is then long past, and the first tick
    // scans at once.
    kv::FakeClock clock{5'000'000};
    std::vector<std::string> hubLog;
    std::unique_ptr<kv::HubServer> server;
};

// A hub that answers every request with the same body and records the request lines.
ScriptedServer::Script AnswerWith(std::string body) {
    // Only a full request header, up to its blank line, gets the reply. A connection that ends
    // earlier gets nothing.
    return [body](ScriptedConnection& c) {
        if (c.ReadUntil("\r\n\r\n")) c.Send("HTTP/1.0 200 OK\r\n\r\n" + body);
    };
}

TEST(HubRun, RequestUrlFormsAndEncodedAdpos) {
    struct Case {
        const char* webHub;
        const char* url;
    };
    // HubRequestUrl trims the spaces around the hub URL. It adds '?' when there is no query, or
    // '&' after an existing one, and never doubles a separator that is already there.
    const Case cases[] = {
        {"  http://h/hub/kvhub.php  ", "http://h/hub/kvhub.php?act=scan"},
        {"http://h/hub/kvhub.php?x=1", "http://h/hub/kvhub.php?x=1&act=scan"},
        {"http://h/hub/kvhub.php?", "http://h/hub/kvhub.php?act=scan"},
        {"http://h/hub/kvhub.php?x=1&", "http://h/hub/kvhub.php?x=1&act=scan"},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::HubRequestUrl(c.webHub, "act=scan"), c.url);
    // UrlEncode escapes even '.' and ':', so an adpo is sent with no bare separators.
    EXPECT_EQ(kv::UrlEncode("10.0.0.7:6610"), "10%2E0%2E0%2E7%3A6610");
    EXPECT_NE(std::string(kv::kDefaultWebHub).find("/hub/kvhub.php"), std::string::npos);

    // On the wire: the add of the own adpo, encoded, without a Pragma line.
    auto loop = kv::MakeEventLoop();
    kv::FakeClock clock;
    ScriptedServer hub(AnswerWith(kv::TagField("status", "no")), 1);
    // The spaces and the existing query "?k=v" check the trimming and the '&' join on the wire as
    // well.
    Peer peer(*loop, clock, " " + HubUrl(hub.Port()) + "?k=v ", "127.0.0.1", "7001");
    peer.adpoToAdd = peer.Own();
    // With AdpoToAdd set, this single tick sends the add, and the request reaching the hub is then
    // inspected.
    peer.run->Tick();
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] { return !peer.run->Busy(); }));
    ASSERT_TRUE(hub.WaitIdle());
    const std::string sent = hub.Received();
    // Only the request line is compared: the hub URL's own query kept, then act=add with the
    // encoded adpo, over HTTP/1.0.
    EXPECT_EQ(sent.substr(0, sent.find("\r\n")),
              "GET /hub/kvhub.php?k=v&act=add&adpo=127%2E0%2E0%2E1%3A7001 HTTP/1.0");
    EXPECT_EQ(sent.find("Pragma"), std::string::npos);
    EXPECT_TRUE(peer.desktop.Logged("Tick-AdpoToAdd: 127.0.0.1:7001"));
    EXPECT_EQ(peer.adpoToAdd, "127.0.0.1:7001");  // "no" is not "yes": sent again later
    EXPECT_FALSE(peer.signedIn);
}

TEST(HubRun, SignsInThroughScanAndAddThenScansNoMoreWithinFiveMinutes) {
    Fixture f;
    auto other = f.MakePeer("7009");
    auto peer = f.MakePeer("7001");
    f.server->Nodes();  // empty
    // Another peer is listed already.
    other->adpoToAdd = other->Own();
    f.Second({other.get()});
    ASSERT_TRUE(other->signedIn);

    f.Second({peer.get()});  // LastScanTime 0: a scan at once
    EXPECT_TRUE(peer->desktop.Logged("Tick-Scan"));
    EXPECT_TRUE(peer->desktop.Logged("Adpos received"));
    EXPECT_EQ(peer->nodeList, std::vector<std::string>{"127.0.0.1:7009"});
    EXPECT_EQ(peer->updates, 1);
    // The scan alone does not sign in. The own adpo was not listed, so it is queued as AdpoToAdd
    // for the next second.
    EXPECT_FALSE(peer->signedIn);
    EXPECT_EQ(peer->adpoToAdd, "127.0.0.1:7001");
    EXPECT_TRUE(peer->desktop.Logged("My adpo to add: 127.0.0.1:7001"));

    f.Second({peer.get()});
    EXPECT_TRUE(peer->desktop.Logged("Adpo added"));
    // The hub's yes to the add signs the peer in and records the listed adpo. The hub keeps
    // arrival order, so 7001 follows 7009.
    EXPECT_TRUE(peer->signedIn);
    EXPECT_EQ(peer->myListedAdpo, "127.0.0.1:7001");
    EXPECT_TRUE(peer->adpoToAdd.empty());
    EXPECT_EQ(f.server->Nodes(), (std::vector<std::string>{"127.0.0.1:7009", "127.0.0.1:7001"}));

    // Signed in: the first rescan comes a minute after the add (more than 60 seconds), the
    // next ones every five minutes (more than 300 seconds) - never the 60-second scan.
    peer->desktop.log.clear();
    // Sixty seconds after the add the elapsed time is exactly 60, which is not more than 60, so
    // nothing is sent yet. The second after that is 61 and brings the rescan.
    for (int s = 0; s < 60; ++s) f.Second({peer.get()});
    EXPECT_FALSE(peer->desktop.Logged("Tick-Scan"));
    EXPECT_FALSE(peer->desktop.Logged("Tick-Rescan"));
    f.Second({peer.get()});
    EXPECT_EQ(peer->desktop.Count("Tick-Rescan"), 1);
    EXPECT_TRUE(peer->signedIn);  // the rescan found the own adpo
    // After the rescan at 61 s, 300 more seconds make exactly 300 since it, still not due. The
    // following second makes 301.
    for (int s = 0; s < 300; ++s) f.Second({peer.get()});
    EXPECT_EQ(peer->desktop.Count("Tick-Rescan"), 1);
    f.Second({peer.get()});
    EXPECT_EQ(peer->desktop.Count("Tick-Rescan"), 2);
    EXPECT_FALSE(peer->desktop.Logged("Tick-Scan"));
}

TEST(HubRun, TwoPeersThatSignInTogetherStillMeet) {
    Fixture f;
    auto a = f.MakePeer("7001");
    auto b = f.MakePeer("7002");
    // Both scan the empty hub before either has added itself.
    f.Second({a.get(), b.get()});
    EXPECT_TRUE(a->nodeList.empty());
    EXPECT_TRUE(b->nodeList.empty());
    // In this second each peer sends the add it queued after the empty scan, and both are signed
    // in.
    f.Second({a.get(), b.get()});
    ASSERT_TRUE(a->signedIn);
    ASSERT_TRUE(b->signedIn);
    // merged is still empty because the only UpdatePeerList so far carried the empty scan result.
    EXPECT_TRUE(a->merged.empty());
    EXPECT_TRUE(b->merged.empty());

    // About a minute later each one's rescan finds the other and merges it.
    for (int s = 0; s < 61 && (a->merged.empty() || b->merged.empty()); ++s)
        f.Second({a.get(), b.get()});
    // Each peer merged only the other's adpo, because a scan result leaves out the own adpo.
    EXPECT_EQ(a->merged, std::vector<std::string>{"127.0.0.1:7002"});
    EXPECT_EQ(b->merged, std::vector<std::string>{"127.0.0.1:7001"});
    EXPECT_TRUE(a->signedIn && b->signedIn);
}

TEST(HubRun, NoScanWhileSignedInSigningOutOfflineOrWithoutAddress) {
    Fixture f;
    struct Case {
        const char* name;
        void (*set)(Peer&);
    };
    const Case cases[] = {
        // (a scan moments ago: the slow rescan of a signed-in peer is not due either)
        {"signed in",
         [](Peer& p) {
             // 5000 is the fixture clock's start in seconds. After the 1000 ms advance below, only
             // one second has passed since this scan.
             p.signedIn = true;
             p.lastScanTime = 5'000;
         }},
        {"sign-out shown", [](Peer& p) { p.signOutShown = true; }},
        {"offline", [](Peer& p) { p.online = false; }},
        {"no address", [](Peer& p) { p.myIP.clear(); }},
    };
    // Each case gets a fresh peer. After one tick nothing may be in flight and the desktop log
    // must stay empty.
    for (const auto& c : cases) {
        auto peer = f.MakePeer("7001");
        c.set(*peer);
        f.clock.Advance(1000);
        peer->run->Tick();
        EXPECT_FALSE(peer->run->Busy()) << c.name;
        EXPECT_TRUE(peer->desktop.log.empty()) << c.name;
    }
    // A scan is repeated only after more than 60 seconds.
    auto peer = f.MakePeer("7001");
    // The scan is stamped at now. After 60 seconds the elapsed time is exactly 60, so only the
    // 61st second scans.
    peer->lastScanTime = f.clock.Seconds();
    for (int s = 0; s < 60; ++s) f.Second({peer.get()});
    EXPECT_FALSE(peer->desktop.Logged("Tick-Scan"));
    f.Second({peer.get()});
    EXPECT_TRUE(peer->desktop.Logged("Tick-Scan"));
}

TEST(HubRun, ScanAnswersAreBoundedAndOwnAdpoTwiceQueuesARemoval) {
    // Lines end in CRLF, LF or a lone CR and carry spaces or blanks. Besides valid nodes there are
    // two copies of the own adpo, "junk", a 70-digit line and an address with octet 300.
    std::string nodes = "\r\n 127.0.0.1:7001 \r\n127.0.0.1:7005\n\n127.0.0.1:7001\rjunk\r\n" +
                        std::string(70, '1') + "\r\n300.0.0.1:1\r\n127.0.0.1:7006\r\n";
    for (int i = 0; i < 1100; ++i)
        nodes += "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":6610\n";
    auto loop = kv::MakeEventLoop();
    kv::FakeClock clock;
    ScriptedServer hub(AnswerWith(kv::TagField("status", "ok") + kv::TagField("nodes", nodes)), 1);
    Peer peer(*loop, clock, HubUrl(hub.Port()), "127.0.0.1", "7001");
    clock.Advance(1000);
    peer.run->Tick();
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] { return !peer.run->Busy(); }));

    EXPECT_EQ(peer.myListedAdpo, "127.0.0.1:7001");
    // The own adpo listed twice counts as listed: the peer is signed in and has no add queued, but
    // one copy is queued for removal.
    EXPECT_EQ(peer.adpoToRemove, "127.0.0.1:7001");
    EXPECT_TRUE(peer.signedIn);
    EXPECT_TRUE(peer.adpoToAdd.empty());
    ASSERT_EQ(peer.nodeList.size(), kv::kMaxHubNodes - 2);  // two of the bound were the own
    EXPECT_EQ(peer.nodeList[0], "127.0.0.1:7005");
    EXPECT_EQ(peer.nodeList[1], "127.0.0.1:7006");
    EXPECT_EQ(peer.updates, 1);
    // Lines beyond the bound are counted in this log line together with the unreadable ones.
    EXPECT_TRUE(peer.desktop.Logged("Hub node list: 107 line(s) ignored"));

    // An answer beyond the size bound fails as a request and changes nothing.
    ScriptedServer huge(
        AnswerWith(kv::TagField("status", "ok") + std::string(kv::kMaxHubAnswer, 'x')), 1);
    Peer flooded(*loop, clock, HubUrl(huge.Port()), "127.0.0.1", "7001");
    clock.Advance(1000);
    flooded.run->Tick();
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] { return !flooded.run->Busy(); }));
    // The oversized answer is reported as a failed request, and no node list is taken from it.
    EXPECT_EQ(flooded.desktop.log.back(), "Request done error: HTTP answer too large");
    EXPECT_NE(flooded.run->LastError(), 0);
    EXPECT_TRUE(flooded.nodeList.empty());
    EXPECT_EQ(flooded.updates, 0);
}

TEST(HubRun, AnswersThatArriveAfterTheAddressChanged) {
    Fixture f;
    // An add answered "yes" after MyIP changed: cleared, not signed in; the next scan queues
    // the new adpo.
    auto peer = f.MakePeer("7001");
    peer->adpoToAdd = peer->Own();
    f.clock.Advance(1000);
    peer->run->Tick();
    // MyIP changes after the add was sent but before its answer is handled, so the yes refers to
    // an adpo that is no longer the own one.
    peer->myIP = "127.0.0.2";
    f.Settle({peer.get()});
    EXPECT_TRUE(peer->desktop.Logged("Adpo added"));
    EXPECT_TRUE(peer->adpoToAdd.empty());
    EXPECT_FALSE(peer->signedIn);
    EXPECT_TRUE(peer->myListedAdpo.empty());
    f.Second({peer.get()});
    EXPECT_TRUE(peer->desktop.Logged("Tick-Scan"));
    EXPECT_EQ(peer->adpoToAdd, "127.0.0.2:7001");
    EXPECT_EQ(peer->nodeList, std::vector<std::string>{"127.0.0.1:7001"});

    // A scan answered after MyIP was cleared queues nothing.
    auto lost = f.MakePeer("7003");
    f.clock.Advance(1000);
    lost->run->Tick();
    // Cleared while the scan is in flight, so the answer is merged but nothing is queued for an
    // empty address.
    lost->myIP.clear();
    f.Settle({lost.get()});
    EXPECT_TRUE(lost->desktop.Logged("Adpos received"));
    EXPECT_TRUE(lost->adpoToAdd.empty());
    EXPECT_FALSE(lost->signedIn);
}

TEST(HubRun, RemovalsComeFirstAndANewOneOverwritesAPendingOne) {
    Fixture f;
    auto peer = f.MakePeer("7001");
    peer->signedIn = true;  // no scans in the way
    f.server->Nodes();
    for (const char* node : {"127.0.0.1:7101", "127.0.0.1:7102"}) {
        auto other = f.MakePeer(std::string(node).substr(10));
        other->adpoToAdd = node;
        f.Second({other.get()});
    }
    ASSERT_EQ(f.server->Nodes().size(), 2u);

    // RemoveDeadPeer queues ip:port as AdpoToRemove. With an add also queued, this tick sends only
    // the removal.
    peer->run->RemoveDeadPeer("127.0.0.1", "7101");
    peer->adpoToAdd = peer->Own();
    f.Second({peer.get()});  // the removal wins the tick
    EXPECT_TRUE(peer->desktop.Logged("Tick-AdpoToRemove: 127.0.0.1:7101"));
    EXPECT_TRUE(peer->desktop.Logged("Adpo removed"));
    EXPECT_FALSE(peer->desktop.Logged("Tick-AdpoToAdd: 127.0.0.1:7001"));
    EXPECT_EQ(f.server->Nodes(), std::vector<std::string>{"127.0.0.1:7102"});

    // A removal whose 10 seconds have not passed lets the add go in the same tick; a newer
    // removal replaces it before it is sent.
    peer->run->RemoveDeadPeer("127.0.0.1", "7999");
    peer->run->RemoveDeadPeer("127.0.0.1", "7102");
    f.Second({peer.get()});
    EXPECT_TRUE(peer->desktop.Logged("Have Adpo for removing: 127.0.0.1:7102"));
    EXPECT_TRUE(peer->desktop.Logged("Tick-AdpoToAdd: 127.0.0.1:7001"));
    EXPECT_TRUE(peer->adpoToAdd.empty());
    // Waits out the 10-second spacing since the last removal, stopping as soon as the queued
    // removal has gone.
    for (int s = 0; s < 10 && !peer->adpoToRemove.empty(); ++s) f.Second({peer.get()});
    EXPECT_TRUE(peer->adpoToRemove.empty());
    EXPECT_EQ(f.server->Nodes(), std::vector<std::string>{"127.0.0.1:7001"});
    EXPECT_FALSE(peer->desktop.Logged("Tick-AdpoToRemove: 127.0.0.1:7999"));
}

TEST(HubRun, SignOutRemovesTheListedAdpo) {
    Fixture f;
    auto peer = f.MakePeer("7001");
    EXPECT_FALSE(peer->run->BeginSignOut());  // nothing listed: no wait
    // The first second scans the empty hub and queues the add. The second sends it and signs in.
    f.Second({peer.get()});
    f.Second({peer.get()});
    ASSERT_TRUE(peer->signedIn);
    ASSERT_EQ(f.server->Nodes().size(), 1u);

    peer->lastRemoveTime = f.clock.Seconds();  // a recent removal does not delay the sign-out
    peer->signOutShown = true;
    // true means a removal of the listed adpo is in flight and the caller must wait for
    // SignOutDone.
    ASSERT_TRUE(peer->run->BeginSignOut());
    EXPECT_TRUE(peer->run->Busy());
    EXPECT_FALSE(peer->run->SignOutDone());
    ASSERT_TRUE(kvtest::WaitFor(*f.loop, [&] { return peer->run->SignOutDone(); }));
    EXPECT_EQ(peer->run->LastError(), 0);
    EXPECT_TRUE(f.server->Nodes().empty());
    // EndSignOut, called after the wait, clears the listed adpo.
    peer->run->EndSignOut();
    EXPECT_TRUE(peer->myListedAdpo.empty());
}

TEST(HubRun, DeadRequestIsAbortedAndEndsAWaitingSignOut) {
    auto loop = kv::MakeEventLoop();
    kv::FakeClock clock;
    // A hub that takes the request and never answers.
    ScriptedServer hub([](ScriptedConnection& c) { c.WaitClosed(20'000); }, 1);
    Peer peer(*loop, clock, HubUrl(hub.Port()), "127.0.0.1", "7001");
    peer.signedIn = true;
    peer.myListedAdpo = peer.Own();
    peer.signOutShown = true;
    ASSERT_TRUE(peer.run->BeginSignOut());
    // Waits until the removal is in flight and the hub holds its connection. RunFor then gives the
    // loop a short real-time run before the fake clock is moved.
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] { return peer.run->Busy() && hub.Connections() == 1; }));
    kvtest::RunFor(*loop, 50);
    clock.Advance(30'000);  // 30 seconds are not more than 30
    peer.run->Tick();
    EXPECT_FALSE(peer.desktop.Logged("Http Dead"));
    EXPECT_FALSE(peer.run->SignOutDone());
    clock.Advance(1000);
    // 31 seconds without an answer make the request dead. It is aborted and logged as Http Dead,
    // then as a failed request, and that failure ends the sign-out wait.
    peer.run->Tick();
    ASSERT_GE(peer.desktop.log.size(), 2u);
    EXPECT_EQ(peer.desktop.log[peer.desktop.log.size() - 2], "Http Dead");
    EXPECT_EQ(peer.desktop.log.back(), "Request done error: Connection aborted on request");
    EXPECT_NE(peer.run->LastError(), 0);
    EXPECT_TRUE(peer.run->SignOutDone());
    EXPECT_FALSE(peer.run->Busy());
    EXPECT_EQ(peer.adpoToRemove, "127.0.0.1:7001");  // still queued for a later tick
}

TEST(HubRun, AScanFailingDuringTheSignOutDoesNotEndItBeforeTheRemoval) {
    auto loop = kv::MakeEventLoop();
    kv::FakeClock clock{5'000'000};
    // The first connection (a rescan) is dropped unanswered; the next one (the removal) gets
    // "ok".
    std::atomic<int> served{0};
    ScriptedServer hub(
        [&served](ScriptedConnection& c) {
            if (!c.ReadUntil("\r\n\r\n")) return;
            // served is shared with the server's thread, hence atomic. The first connection reads
            // the request and returns without a reply.
            if (served++ > 0) c.Send("HTTP/1.0 200 OK\r\n\r\n" + kv::TagField("status", "ok"));
        },
        2);
    Peer peer(*loop, clock, HubUrl(hub.Port()), "127.0.0.1", "7001");
    peer.signedIn = true;
    peer.myListedAdpo = peer.Own();
    peer.run->Tick();  // the rescan of a signed-in peer
    ASSERT_TRUE(peer.desktop.Logged("Tick-Rescan"));
    ASSERT_TRUE(peer.run->Busy());

    peer.signOutShown = true;
    // The sign-out starts while the rescan is still in flight, so its removal cannot be sent yet.
    ASSERT_TRUE(peer.run->BeginSignOut());
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] { return !peer.run->Busy(); }));
    EXPECT_NE(peer.run->LastError(), 0);  // the scan failed
    // The failure belonged to the scan, not to the removal, so the sign-out keeps waiting.
    EXPECT_FALSE(peer.run->SignOutDone());
    clock.Advance(1000);
    // The next tick sends the removal of the listed adpo, and the hub answers ok.
    peer.run->Tick();
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] { return peer.run->SignOutDone(); }));
    EXPECT_TRUE(peer.desktop.Logged("Adpo removed"));
    EXPECT_TRUE(hub.WaitIdle());
    EXPECT_NE(hub.Received().find("act=remove&adpo=127%2E0%2E0%2E1%3A7001"), std::string::npos);
}

TEST(HubRun, FailuresAreLoggedAndKeepTheirRequestsQueued) {
    auto loop = kv::MakeEventLoop();
    kv::FakeClock clock;
    // Nothing listens on this port, so the connection fails.
    Peer peer(*loop, clock, HubUrl(kvtest::UnusedPort()), "127.0.0.1", "7001");
    peer.adpoToAdd = peer.Own();
    peer.lastScanTime = clock.Seconds();  // no scan in the way
    clock.Advance(1000);
    peer.run->Tick();
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] { return !peer.run->Busy(); }));
    // rfind with position 0 checks that the last log line starts with the prefix.
    EXPECT_EQ(peer.desktop.log.back().rfind("Request done error: can't connect: ", 0), 0u)
        << peer.desktop.log.back();
    EXPECT_NE(peer.run->LastError(), 0);
    EXPECT_EQ(peer.adpoToAdd, "127.0.0.1:7001");
    // Repeated only after more than 10 seconds.
    peer.desktop.log.clear();
    // Ten seconds after the failure are not more than 10, so the add is not sent. At 11 seconds it
    // goes again.
    clock.Advance(10'000);
    peer.run->Tick();
    EXPECT_FALSE(peer.desktop.Logged("Tick-AdpoToAdd: 127.0.0.1:7001"));
    clock.Advance(1000);
    peer.run->Tick();
    EXPECT_TRUE(peer.desktop.Logged("Tick-AdpoToAdd: 127.0.0.1:7001"));
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] { return !peer.run->Busy(); }));

    // A hub URL that cannot be requested at all.
    Peer bad(*loop, clock, "ftp://127.0.0.1/hub/kvhub.php", "127.0.0.1", "7001");
    bad.adpoToRemove = "127.0.0.1:7002";
    clock.Advance(1000);
    bad.run->Tick();
    EXPECT_TRUE(bad.desktop.Logged(
        "No connection to ftp://127.0.0.1/hub/kvhub.php?act=remove&adpo=127%2E0%2E0%2E1%3A7002"));
    EXPECT_FALSE(bad.run->Busy());
    EXPECT_NE(bad.run->LastError(), 0);  // so that a sign-out waiting for it ends
}

TEST(HubRun, PortTestWarnsOnlyWhenTheHubCannotConnect) {
    Fixture f;
    kv::TcpSocket listener(*f.loop);
    listener.SetAddress("127.0.0.1");
    listener.SetPort("0");
    ASSERT_TRUE(listener.Listen());
    // Accepts each connection and hands it to a local TcpSocket that ends with the handler. That
    // is enough for the hub's port test to connect.
    listener.OnSessionAvailable = [&](kv::TcpSocket& l, int) {
        int fd = l.Accept();
        kv::TcpSocket drop(*f.loop);
        if (fd >= 0) (void)drop.Adopt(fd);
    };
    // The open peer's own port is the listener's, so the hub can reach it.
    auto open = f.MakePeer(std::to_string(listener.LocalPort()));
    open->signedIn = true;
    open->portTestWanted = true;
    // With PortTestWanted set on a signed-in peer, this tick sends the port test. The hub's yes
    // leaves no warning and clears the flag.
    f.Second({open.get()});
    EXPECT_TRUE(open->desktop.Logged("Tick-: Port test"));
    EXPECT_TRUE(open->desktop.Logged("PortHandler: yes"));
    EXPECT_TRUE(open->desktop.warnings.empty());
    EXPECT_FALSE(open->portTestWanted);

    const std::string closedPort = std::to_string(kvtest::UnusedPort());
    // No listener is on this port, so the hub answers no, and exactly one warning names the port.
    auto closed = f.MakePeer(closedPort);
    closed->signedIn = true;
    closed->portTestWanted = true;
    f.Second({closed.get()});
    EXPECT_TRUE(closed->desktop.Logged("PortHandler: no"));
    ASSERT_EQ(closed->desktop.warnings.size(), 1u);
    EXPECT_EQ(closed->desktop.warnings[0],
              "Your IP address and port are not accessible by the other peers!\r\r"
              "If your computer is behind a firewall or/and router, please make sure that port " +
                  closedPort + " is enabled for incoming connections!");
    // Sent once per request for it.
    for (int s = 0; s < 3; ++s) f.Second({closed.get()});
    // The flag was cleared by the first test, so three more seconds send no second one.
    EXPECT_EQ(closed->desktop.Count("Tick-: Port test"), 1);
}

}  // namespace
