// The connection manager with real installations on 127.0.0.1: several in one process, on one
// event loop, each with its own folder; a fake clock moves the seconds.
#include "core/uMainPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>

#include "core/Installation.h"
#include "discovery/uMainNodes.h"
#include "net/TcpSocket.h"
#include "platform/IniFile.h"
#include "support/TestInstallation.h"
#include "support/WaitFor.h"

namespace {

using kv::psCalling;
using kv::psOffline;
using kv::psReady;
using kvtest::FreePort;
using kvtest::TestInstallation;
using kvtest::WaitFor;

class PeersTest : public ::testing::Test {
  protected:
    // One second of the main timer for each installation, then the loop for a moment.
    void Second(std::initializer_list<TestInstallation*> all) {
        clock.Advance(1000);
        for (TestInstallation* i : all) (*i)->Controller().Tick();
    }
    // Seconds until pred holds (at most maxSeconds), the loop running in between.
    bool SecondsUntil(std::initializer_list<TestInstallation*> all,
                      const std::function<bool()>& pred, int maxSeconds = 40) {
        for (int s = 0; s < maxSeconds && !pred(); ++s) {
            Second(all);
            WaitFor(*loop, pred, 300);
        }
        return pred();
    }
    // The call cycle run directly at a given second, without the controller.
    void CallCycleAt(TestInstallation& i, std::int64_t seconds) {
        i->Runtime().Seconds = seconds;
        i->Peers().CallCycle();
    }
    static bool IsReadyAs(kv::TPeer* p, const std::string& name) {
        return p && p->State() == psReady && p->Name() == name;
    }

    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    kv::FakeClock clock;
};

TEST_F(PeersTest, OneCallMakesBothSidesReady) {
    TestInstallation a(*loop, clock, "alice", FreePort());
    TestInstallation b(*loop, clock, "bob", FreePort());
    a->SetSeedNodes({b.Adpo()});

    ASSERT_TRUE(SecondsUntil({&a, &b}, [&] {
        return IsReadyAs(a.FindByName("bob"), "bob") && IsReadyAs(b.FindByName("alice"), "alice");
    }));
    EXPECT_EQ(a->Peers().Count(), 1u);
    EXPECT_EQ(b->Peers().Count(), 1u);
    EXPECT_TRUE(a.desktop.Logged("Make a call to 127.0.0.1  " + std::to_string(b.Port())));
    EXPECT_TRUE(a.desktop.Logged("Connected to 127.0.0.1"));
    EXPECT_TRUE(b.desktop.Logged("Incoming connection from 127.0.0.1"));
    // The caller's row was there from the merge; the callee's came with the Info.
    const std::string aNode = a.Adpo();
    EXPECT_EQ(a.rows.events.front(), "+New Name@" + b.Adpo());
    EXPECT_EQ(a.rows.events.back(), "~bob@" + b.Adpo());
    EXPECT_EQ(b.rows.events.front(), "+alice@" + aNode);
    EXPECT_EQ(a.desktop.sounds, std::vector<std::string>{"GetOnline.wav"});
    EXPECT_EQ(b.desktop.sounds, std::vector<std::string>{"GetOnline.wav"});
    // A Ready peer spares the detection; without discovery the controller waits signed out.
    EXPECT_EQ(a->Controller().State(), kv::ControllerState::csNotSignedIn);

    // With the handshake done nothing is left to do: the data tick stops.
    EXPECT_TRUE(WaitFor(
        *loop, [&] { return !a->Peers().Ticker().Running() && !b->Peers().Ticker().Running(); }));
    // The connection stays through later call cycles.
    for (int s = 0; s < 25; ++s) Second({&a, &b});
    kvtest::RunFor(*loop, 100);
    EXPECT_TRUE(IsReadyAs(a.FindByName("bob"), "bob"));
    EXPECT_FALSE(a.desktop.Logged("Disconnected from 127.0.0.1"));
    EXPECT_FALSE(b.desktop.Logged("Disconnected from 127.0.0.1"));
}

TEST_F(PeersTest, PeersCallingEachOtherAtOnceKeepOneConnection) {
    TestInstallation a(*loop, clock, "alice", FreePort());
    TestInstallation b(*loop, clock, "bob", FreePort());
    a->SetSeedNodes({b.Adpo()});
    b->SetSeedNodes({a.Adpo()});

    auto settled = [&] {
        return a->Peers().Count() == 1 && b->Peers().Count() == 1 &&
               IsReadyAs(a.FindByName("bob"), "bob") && IsReadyAs(b.FindByName("alice"), "alice");
    };
    ASSERT_TRUE(SecondsUntil({&a, &b}, settled));
    // Both calls met (each side accepted one)...
    EXPECT_TRUE(a.desktop.Logged("Incoming connection from 127.0.0.1"));
    EXPECT_TRUE(b.desktop.Logged("Incoming connection from 127.0.0.1"));
    // ...and both sides kept the same one of the two connections: nothing dropped the other.
    for (int s = 0; s < 25; ++s) Second({&a, &b});
    kvtest::RunFor(*loop, 200);
    EXPECT_TRUE(settled());
    const int aDrops = a.desktop.Count("Disconnected from 127.0.0.1");
    const int bDrops = b.desktop.Count("Disconnected from 127.0.0.1");
    // The connection given up closes on the side that kept it, at most once per side.
    EXPECT_LE(aDrops + bDrops, 1);
}

TEST_F(PeersTest, IncomingPeerReplacesItsOfflineEntry) {
    TestInstallation a(*loop, clock, "alice", FreePort());
    TestInstallation b(*loop, clock, "bob", FreePort());
    // bob knows alice's address but has not called her yet.
    b->Peers().StartListening();
    b->Peers().UpdatePeerList({a.Adpo()});
    ASSERT_EQ(b->Peers().Count(), 1u);
    EXPECT_EQ(b->Peers().Peers()[0]->State(), psOffline);
    a->SetSeedNodes({b.Adpo()});

    ASSERT_TRUE(SecondsUntil({&a}, [&] { return IsReadyAs(b.FindByName("alice"), "alice"); }));
    ASSERT_EQ(b->Peers().Count(), 1u);
    EXPECT_TRUE(b->Peers().HasRow(*b.FindByName("alice")));
    EXPECT_EQ(b.rows.Count("-New Name@" + a.Adpo()), 1);
    EXPECT_EQ(b.rows.Count("+alice@" + a.Adpo()), 1);
}

TEST_F(PeersTest, UnidentifiedIncomingConnectionLeavesNothingWhenItCloses) {
    TestInstallation a(*loop, clock, "alice", FreePort());
    a->Peers().StartListening();
    kv::TcpSocket client(*loop);
    client.SetAddress("127.0.0.1");
    client.SetPort(std::to_string(a.Port()));
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(WaitFor(*loop, [&] { return client.IsConnected() && a->Peers().Count() == 1; }));
    kv::TPeer* incoming = a->Peers().Peers()[0];
    EXPECT_EQ(incoming->State(), psReady);
    EXPECT_TRUE(incoming->Port().empty());
    EXPECT_FALSE(a->Peers().HasRow(*incoming));
    EXPECT_TRUE(a.desktop.Logged("Incoming connection from 127.0.0.1"));

    client.Close();
    ASSERT_TRUE(WaitFor(*loop, [&] { return a->Peers().Count() == 0; }));
    EXPECT_TRUE(a.desktop.Logged("Disconnected from 127.0.0.1"));
    EXPECT_TRUE(a.rows.events.empty());
    EXPECT_EQ(a.rows.deleted, 1);
    kvtest::RunFor(*loop, 50);  // the deleted session is destroyed from the loop
}

TEST_F(PeersTest, RefusedPeerIsDeadAtTheSecondFailedCall) {
    struct Case {
        int method;
        bool handler;
        bool adpoToRemove;
    } cases[] = {
        {1, false, true},   // hub: the adpo waits for removal
        {0, false, false},  // mail exchange not installed: nothing to withdraw
        {0, true, false},   // mail exchange: told through its hook
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        TestInstallation a(*loop, clock, "alice", FreePort(),
                           "ConnectionMethod=" + std::to_string(c.method) + "\nIntranet=1\n");
        std::vector<std::string> told;
        if (c.handler)
            a->SetDiscovery(c.method, nullptr,
                            [&](const std::string& address, const std::string& port) {
                                told.push_back(address + ":" + port);
                            });
        const std::string node = "127.0.0.1:" + std::to_string(FreePort());  // nobody listens
        a->Peers().UpdatePeerList({node});
        kv::TPeer* peer = a.FindByNode(node);
        ASSERT_NE(peer, nullptr);

        CallCycleAt(a, 1000);
        EXPECT_EQ(peer->State(), psCalling);
        const std::string refused = "Can't connect to 127.0.0.1, error #111";
        ASSERT_TRUE(WaitFor(*loop, [&] { return a.desktop.Logged(refused); }));
        EXPECT_EQ(peer->State(), psOffline);
        EXPECT_EQ(peer->callFailures, 1u);

        CallCycleAt(a, 1009);  // not yet ten seconds
        EXPECT_EQ(a.desktop.Count("Make a call to 127.0.0.1  " + kv::ParseNode(node).port), 1);
        CallCycleAt(a, 1010);
        ASSERT_TRUE(WaitFor(*loop, [&] { return a->Peers().Count() == 0; }));
        EXPECT_EQ(a.desktop.Count(refused), 2);
        EXPECT_TRUE(a.desktop.Logged("Dead peer, remove it from the list"));
        EXPECT_EQ(a->Runtime().AdpoToRemove, c.adpoToRemove ? node : "");
        EXPECT_EQ(told, c.handler ? std::vector<std::string>{node} : std::vector<std::string>{});
        EXPECT_EQ(a.rows.Count("-New Name@" + node), 1);
        kvtest::RunFor(*loop, 50);
    }
}

TEST_F(PeersTest, CallStillPendingAtTheNextCycleTimesOut) {
    TestInstallation a(*loop, clock, "alice", FreePort(), "ConnectionMethod=1\nIntranet=1\n");
    const std::string node = "127.0.0.1:" + std::to_string(FreePort());
    a->Peers().UpdatePeerList({node});
    kv::TPeer* peer = a.FindByNode(node);
    // The cycles run back to back, before the loop could deliver any outcome of the calls.
    CallCycleAt(a, 100);
    EXPECT_EQ(peer->State(), psCalling);
    CallCycleAt(a, 110);
    EXPECT_TRUE(a.desktop.Logged("Timeout Call 127.0.0.1"));
    EXPECT_EQ(peer->State(), psOffline);
    EXPECT_EQ(peer->callFailures, 1u);
    CallCycleAt(a, 120);
    EXPECT_EQ(peer->State(), psCalling);
    CallCycleAt(a, 130);
    EXPECT_EQ(a->Peers().Count(), 0u);
    EXPECT_EQ(a.desktop.Count("Timeout Call 127.0.0.1"), 2);
    EXPECT_EQ(a->Runtime().AdpoToRemove, node);
    // The closed calls deliver nothing to the deleted entry.
    kvtest::RunFor(*loop, 100);
    EXPECT_FALSE(a.desktop.Logged("Can't connect to 127.0.0.1, error #111"));
}

TEST_F(PeersTest, WhichEntriesAreCalled) {
    TestInstallation a(*loop, clock, "alice", FreePort(), "ConnectionMethod=2\nIntranet=0\n");
    const std::string my = std::to_string(a.Port());
    const std::string free = std::to_string(FreePort());
    struct Case {
        std::string node;
        bool called;
    } cases[] = {
        {"127.1.0.0:" + my, false},  // the own port on this address is never called
        {"127.0.0.1:", false},       // no port
        {"127.0.0.1:0", false},      // no port either
        {"127.0.0.1:" + free, true},
    };
    for (const Case& c : cases) a->Peers().AddOfflinePeer(c.node);
    CallCycleAt(a, 500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        kv::TPeer* p = a->Peers().Peers()[static_cast<std::size_t>(&c - cases)];
        EXPECT_EQ(p->State(), c.called ? psCalling : psOffline);
    }
    EXPECT_EQ(a.desktop.Count("Make a call to 127.0.0.1  " + free), 1);
    for (const std::string& line : a.desktop.log)
        EXPECT_EQ(line.rfind("Make a call to 127.1.0.0", 0), std::string::npos) << line;
    a->Peers().DeleteAllPeers();
    kvtest::RunFor(*loop, 50);
}

TEST_F(PeersTest, NodesOfTheOtherNetworkKindAreNotAdded) {
    const int port = FreePort();
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const std::vector<std::string> nodes = {
        "192.168.1.5:6610", "80.1.2.3:6610",    "10.1.2.3:6610",    own,
        "80.1.2.3:6610",    " 80.1.2.3 : 6610", "192.168.1.5:6610", "172.32.0.1:6610"};
    struct Case {
        int intranet;
        std::vector<std::string> added;
    } cases[] = {
        {0, {"80.1.2.3:6610", "172.32.0.1:6610"}},
        {1, {"192.168.1.5:6610", "10.1.2.3:6610"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intranet);
        TestInstallation a(*loop, clock, "alice", port,
                           "ConnectionMethod=2\nIntranet=" + std::to_string(c.intranet) + "\n");
        a->Runtime().MyIP = "127.0.0.1";
        a->Peers().UpdatePeerList(nodes);
        EXPECT_TRUE(a.desktop.Logged("Update peer list, nodes 8"));
        std::vector<std::string> listed;
        for (kv::TPeer* p : a->Peers().Peers()) listed.push_back(p->Address() + ":" + p->Port());
        EXPECT_EQ(listed, c.added);
        for (const std::string& node : c.added)
            EXPECT_TRUE(a.desktop.Logged("Add offline peer " + node));
    }
}

TEST_F(PeersTest, LastInAdpoIsWrittenOnlyForTheConfiguredNetworkKind) {
    for (int intranet : {1, 0}) {
        SCOPED_TRACE(intranet);
        TestInstallation a(*loop, clock, "alice", FreePort(),
                           "ConnectionMethod=2\nIntranet=" + std::to_string(intranet) +
                               "\n[Last]\nLastInAdpo=80.1.2.3:6610\n");
        a->Runtime().MyIP = "127.0.0.1";
        a->Peers().StartListening();
        kv::TcpSocket client(*loop);
        client.SetAddress("127.0.0.1");
        client.SetPort(std::to_string(a.Port()));
        ASSERT_TRUE(client.Connect());
        ASSERT_TRUE(WaitFor(*loop, [&] { return a->Peers().Count() == 1; }));
        kv::IniFile file;
        ASSERT_TRUE(file.Load(a->ConfigPath()));
        // 127.0.0.1 is a private address: of the configured kind only in Intranet mode.
        EXPECT_EQ(file.ReadString("Last", "LastInAdpo", ""),
                  intranet ? a.Adpo() : std::string("80.1.2.3:6610"));
        EXPECT_EQ(a->LastInAdpo(), intranet ? a.Adpo() : std::string("80.1.2.3:6610"));
        client.Close();
        ASSERT_TRUE(WaitFor(*loop, [&] { return a->Peers().Count() == 0; }));
    }
}

TEST_F(PeersTest, ListenerFailureIsShownOnceUntilTheListenerIsClosed) {
    const int port = FreePort();
    TestInstallation a(*loop, clock, "alice", port);
    TestInstallation b(*loop, clock, "bob", port);  // the same port
    a->Peers().StartListening();
    EXPECT_TRUE(a.desktop.Logged("Start listening on port " + std::to_string(port)));
    EXPECT_NE(a->Peers().ListeningPort(), 0);
    b->Peers().StartListening();
    b->Peers().StartListening();
    EXPECT_EQ(b.desktop.boxes, std::vector<std::string>{"Cannot start the server socket"});
    EXPECT_TRUE(b->Peers().ListenerOpen());  // no retry until a reset
    a->Peers().CloseListener();
    b->Peers().CloseListener();
    EXPECT_FALSE(b->Peers().ListenerOpen());
    b->Peers().StartListening();
    EXPECT_EQ(b.desktop.boxes.size(), 1u);
    EXPECT_NE(b->Peers().ListeningPort(), 0);
}

}  // namespace

// ---- Accepted connections under attack ----

namespace {

// A plain client connected to 127.0.0.1:port (blocking connect), or -1.
int RawConnect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

struct RawClients {
    std::vector<int> fds;
    ~RawClients() {
        for (int fd : fds) close(fd);
    }
};

}  // namespace

TEST_F(PeersTest, IncomingConnectionsAreCappedAndSilentOnesClosed) {
    TestInstallation a(*loop, clock, "alice", FreePort());
    a->Peers().StartListening();
    kv::ConnectionManager& m = a->Peers();
    const std::size_t perAddress = kv::ConnectionManager::kMaxIncomingPerAddress;
    RawClients clients;
    for (std::size_t i = 0; i < perAddress + 4; ++i) {
        clients.fds.push_back(RawConnect(a.Port()));
        ASSERT_GE(clients.fds.back(), 0);
    }
    ASSERT_TRUE(WaitFor(
        *loop, [&] { return m.IncomingRefused() == 4; }, 5000));
    EXPECT_EQ(m.IncomingCount(), perAddress);

    // Nobody said who they are: after the time limit every one of them is closed.
    clock.Advance(kv::ConnectionManager::kIdentifyMs - 1);
    m.CloseSilentIncoming();
    EXPECT_EQ(m.IncomingCount(), perAddress);
    clock.Advance(1);
    m.CloseSilentIncoming();
    EXPECT_EQ(m.IncomingCount(), 0u);
    ASSERT_TRUE(WaitFor(
        *loop, [&] { return m.Count() == 0; }, 2000));
}

TEST_F(PeersTest, ListenerRestsWhenDescriptorsRunOut) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtimes need descriptors of their own and misbehave without any.
    GTEST_SKIP() << "not with the sanitizers: every descriptor is taken";
#endif
    TestInstallation a(*loop, clock, "alice", FreePort());
    a->Peers().StartListening();
    kv::ConnectionManager& m = a->Peers();
    RawClients clients;
    for (int i = 0; i < 3; ++i) clients.fds.push_back(RawConnect(a.Port()));

    // No descriptor left for accept: the highest one in use is the last.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int highest = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(e.path().filename().string()));
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    RawClients fillers;  // the free numbers below the limit are taken too
    for (int i = 0; i < 4096; ++i) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        fillers.fds.push_back(fd);
    }
    kvtest::RunFor(*loop, 300);
    const bool paused = m.AcceptPaused();
    const std::uint64_t failures = m.AcceptFailures();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    for (int fd : fillers.fds) close(fd);
    fillers.fds.clear();
    EXPECT_TRUE(paused);
    // Without the rest the loop would have failed thousands of times in those 300 ms.
    EXPECT_GE(failures, 1u);
    EXPECT_LE(failures, 2u);

    // With descriptors back, the waiting connections are taken after the rest.
    EXPECT_TRUE(WaitFor(
        *loop, [&] { return m.IncomingCount() == 3; }, 3000));
}
