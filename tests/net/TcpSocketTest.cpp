// The TCP connection layer on real sockets over 127.0.0.1.
#include "net/TcpSocket.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/HostLookup.h"
#include "platform/EventLoop.h"
#include "platform/LocalHost.h"
#include "support/WaitFor.h"

namespace {

using kv::TcpSocket;
using kv::TcpState;
using kvtest::RunFor;
using kvtest::WaitFor;

constexpr std::size_t kCapacity = 32768;

// Bytes that differ from position to position, so that a lost or repeated piece shows.
std::string Pattern(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Records the events of one socket as texts ("connected:0", "data", "sent:0", "closed:0") and
// reads once per data event, as the sessions do.
struct Recorder {
    std::vector<std::string> events;
    std::string data;
    std::vector<std::int64_t> reads;

    void Attach(TcpSocket& s) {
        s.OnSessionConnected = [this](TcpSocket&, int e) { Add("connected", e); };
        s.OnDataAvailable = [this](TcpSocket& sock, int e) {
            Add("data", e);
            reads.push_back(sock.Receive(data, kCapacity));
        };
        s.OnDataSent = [this](TcpSocket&, int e) { Add("sent", e); };
        s.OnSessionClosed = [this](TcpSocket&, int e) { Add("closed", e); };
    }
    void Add(const char* what, int e) {
        events.push_back(std::string(what) +
                         (std::string(what) == "data" ? "" : ":" + std::to_string(e)));
    }
    int Count(const std::string& event) const {
        int n = 0;
        for (const auto& e : events) n += e == event;
        return n;
    }
    bool Closed() const { return !events.empty() && events.back().rfind("closed:", 0) == 0; }
};

class TcpSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        listener.SetAddress("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this](TcpSocket& l, int) {
            const int fd = l.Accept();
            if (fd < 0) return;
            auto s = std::make_unique<TcpSocket>(*loop);
            serverRec.push_back(std::make_unique<Recorder>());
            serverRec.back()->Attach(*s);
            ASSERT_TRUE(s->Adopt(fd));
            accepted.push_back(std::move(s));
        };
        ASSERT_TRUE(listener.Listen()) << listener.LastError();
        ASSERT_EQ(listener.State(), TcpState::kListening);
        port = std::to_string(listener.LocalPort());
        ASSERT_NE(port, "0");
    }

    // Starts a call to the listener with rec attached.
    std::unique_ptr<TcpSocket> StartCall(Recorder& rec) {
        auto s = std::make_unique<TcpSocket>(*loop);
        rec.Attach(*s);
        s->SetAddress("127.0.0.1");
        s->SetPort(port);
        EXPECT_TRUE(s->Connect());
        return s;
    }

    // A connected call and its accepted end.
    std::unique_ptr<TcpSocket> Connected(Recorder& rec) {
        const std::size_t before = accepted.size();
        auto s = StartCall(rec);
        EXPECT_TRUE(WaitFor(*loop, [&] { return s->IsConnected() && accepted.size() > before; }));
        return s;
    }

    // A port that nothing listens on.
    std::string ClosedPort() {
        TcpSocket probe(*loop);
        probe.SetAddress("127.0.0.1");
        probe.SetPort("0");
        EXPECT_TRUE(probe.Listen());
        return std::to_string(probe.LocalPort());
    }

    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    TcpSocket listener{*loop};
    std::string port;
    std::vector<std::unique_ptr<Recorder>> serverRec;  // outlives the accepted sockets
    std::vector<std::unique_ptr<TcpSocket>> accepted;
};

TEST_F(TcpSocketTest, CallEventsComeInOrderAndAcceptedEndGetsNoConnected) {
    Recorder rec;
    auto client = StartCall(rec);
    EXPECT_EQ(client->State(), TcpState::kConnecting);
    EXPECT_TRUE(rec.events.empty());  // nothing inside Connect
    ASSERT_TRUE(WaitFor(*loop, [&] { return client->IsConnected() && accepted.size() == 1; }));
    EXPECT_EQ(client->PeerAddress(), "127.0.0.1");
    EXPECT_EQ(accepted[0]->PeerAddress(), "127.0.0.1");
    EXPECT_EQ(accepted[0]->PeerPort(), client->LocalPort());

    ASSERT_EQ(client->Send("ping"), 4);
    EXPECT_FALSE(client->AllSent());
    ASSERT_TRUE(WaitFor(*loop, [&] { return serverRec[0]->data == "ping"; }));
    EXPECT_TRUE(client->AllSent());
    ASSERT_EQ(accepted[0]->Send(std::string("pong")), 4);
    ASSERT_TRUE(WaitFor(*loop, [&] { return rec.data == "pong"; }));
    accepted[0]->Close();
    ASSERT_TRUE(WaitFor(*loop, [&] { return rec.Closed() && serverRec[0]->Closed(); }));
    RunFor(*loop, 30);

    EXPECT_EQ(rec.events, (std::vector<std::string>{"connected:0", "sent:0", "data", "closed:0"}));
    EXPECT_EQ(serverRec[0]->events, (std::vector<std::string>{"data", "sent:0", "closed:0"}));
    EXPECT_EQ(client->State(), TcpState::kClosed);
}

TEST_F(TcpSocketTest, FailedCallsReportOnlyConnectedWithTheError) {
    // A resolver that knows no name, so that nothing leaves the machine.
    struct NoNames : kv::HostResolver {
        kv::EventLoop& loop;
        explicit NoNames(kv::EventLoop& l) : loop(l) {}
        std::unique_ptr<kv::PendingLookup> Lookup(const std::string&,
                                                  kv::LookupDone done) override {
            loop.Post([done] { done(kv::kErrHostNotFound, {}); });
            return std::make_unique<kv::PendingLookup>();
        }
    } noNames(*loop);

    const std::string closed = ClosedPort();
    const struct {
        const char* address;
        std::string port;
        int error;
    } cases[] = {
        {"127.0.0.1", closed, ECONNREFUSED},
        {"localhost", closed, ECONNREFUSED},  // resolved by the system resolver
        {"no-such-host.invalid", closed, kv::kErrHostNotFound},
        {"", closed, kv::kErrHostNotFound},  // a node without an address still fails as a call
        {"127.0.0.1", "", EINVAL},
        {"127.0.0.1", "0", EINVAL},
        {"127.0.0.1", "70000", EINVAL},
        {"127.0.0.1", "12ab", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + ":" + c.port);
        Recorder rec;
        TcpSocket s(*loop);
        rec.Attach(s);
        if (std::string(c.address) != "localhost") s.SetResolver(&noNames);
        s.SetAddress(c.address);
        s.SetPort(c.port);
        ASSERT_TRUE(s.Connect());
        EXPECT_TRUE(rec.events.empty());
        ASSERT_TRUE(WaitFor(*loop, [&] { return !rec.events.empty(); }));
        RunFor(*loop, 20);
        EXPECT_EQ(rec.events, (std::vector<std::string>{"connected:" + std::to_string(c.error)}));
        EXPECT_EQ(s.State(), TcpState::kClosed);
        EXPECT_EQ(s.LastError(), c.error);
        EXPECT_EQ(s.Send("x"), -1);
        EXPECT_EQ(s.LastError(), ENOTCONN);
    }
}

TEST_F(TcpSocketTest, ReadsDeliverExactlyWhatWaitsAndTheCloseComesAfterTheLastByte) {
    Recorder rec;
    auto client = Connected(rec);
    accepted[0]->Send(std::string(100, 'a'));
    ASSERT_TRUE(WaitFor(*loop, [&] { return !rec.reads.empty(); }));
    EXPECT_EQ(rec.reads[0], 100);

    // More than one read's worth, then the far end closes at once.
    const std::string big = Pattern(3 * kCapacity + 123, 7);
    accepted[0]->Send(big);
    accepted[0]->Close();
    ASSERT_TRUE(WaitFor(*loop, [&] { return rec.Closed(); }));
    EXPECT_EQ(rec.data, std::string(100, 'a') + big);
    for (std::int64_t r : rec.reads) EXPECT_LE(r, std::int64_t(kCapacity));
    EXPECT_EQ(rec.events.back(), "closed:0");
    EXPECT_EQ(rec.Count("closed:0"), 1);
}

TEST_F(TcpSocketTest, AnUnreadEventIsNotRepeatedUntilTheOwnerReads) {
    Recorder rec;
    auto client = Connected(rec);
    int events = 0;
    client->OnDataAvailable = [&](TcpSocket&, int) { ++events; };  // reads nothing
    accepted[0]->Send("abc");
    ASSERT_TRUE(WaitFor(*loop, [&] { return events == 1; }));
    RunFor(*loop, 50);
    EXPECT_EQ(events, 1);  // no busy loop on bytes nobody reads

    std::string got;
    EXPECT_EQ(client->Receive(got, 1), 1);  // reading resumes the events
    client->OnDataAvailable = [&](TcpSocket& s, int) {
        ++events;
        s.Receive(got, 1);
    };
    ASSERT_TRUE(WaitFor(*loop, [&] { return got == "abc"; }));
    EXPECT_EQ(events, 3);
}

TEST_F(TcpSocketTest, LargeTransfersArriveIntactBothWaysWhileTheLoopStaysResponsive) {
    constexpr std::size_t kSize = 50u << 20;
    Recorder rec;
    auto client = Connected(rec);
    const std::string up = Pattern(kSize, 1);
    const std::string down = Pattern(kSize, 2);
    rec.data.reserve(kSize);
    serverRec[0]->data.reserve(kSize);

    int ticks = 0;
    const kv::TimerId ticker = loop->StartTimer(2, true, [&] { ++ticks; });
    // One send of everything one way; many sends, all queued at once, the other way.
    ASSERT_EQ(client->Send(std::string_view(up)), std::int64_t(kSize));
    for (std::size_t off = 0; off < kSize; off += 1u << 20)
        ASSERT_EQ(accepted[0]->Send(std::string_view(down).substr(off, 1u << 20)), 1 << 20);
    EXPECT_FALSE(client->AllSent());
    EXPECT_FALSE(accepted[0]->AllSent());
    ASSERT_TRUE(WaitFor(
        *loop, [&] { return rec.data.size() == kSize && serverRec[0]->data.size() == kSize; },
        120000));
    const int ticksDuring = ticks;
    loop->StopTimer(ticker);
    ASSERT_TRUE(WaitFor(*loop, [&] { return client->AllSent() && accepted[0]->AllSent(); }));

    EXPECT_TRUE(serverRec[0]->data == up);
    EXPECT_TRUE(rec.data == down);
    EXPECT_EQ(rec.Count("sent:0"), 1);  // one drain, one event
    EXPECT_EQ(serverRec[0]->Count("sent:0"), 1);
    EXPECT_EQ(client->QueuedBytes(), 0u);
    EXPECT_GE(ticksDuring, 2);  // timers kept running during the transfer
}

TEST_F(TcpSocketTest, CloseDeliversOneClosedAndStillSendsWhatWasQueued) {
    Recorder rec;
    auto client = Connected(rec);
    const std::string tail = Pattern(8u << 20, 3);  // more than the system buffers take
    ASSERT_EQ(client->Send(tail), std::int64_t(tail.size()));
    EXPECT_GT(client->QueuedBytes(), 0u);  // part of it is left for after the close
    client->Close();
    client->Close();  // a second close changes nothing
    EXPECT_EQ(client->State(), TcpState::kClosed);
    EXPECT_EQ(rec.Count("closed:0"), 0);  // the event comes from the loop
    ASSERT_TRUE(WaitFor(
        *loop, [&] { return rec.Closed() && serverRec[0]->Closed(); }, 60000));
    RunFor(*loop, 30);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"connected:0", "closed:0"}));
    EXPECT_EQ(serverRec[0]->Count("closed:0"), 1);
    EXPECT_TRUE(serverRec[0]->data == tail);

    // A socket released right after Close gets nothing.
    Recorder other;
    auto second = Connected(other);
    second->Close();
    second.reset();
    RunFor(*loop, 30);
    EXPECT_EQ(other.events, (std::vector<std::string>{"connected:0"}));
}

TEST_F(TcpSocketTest, RemoteResetIsReportedWithItsError) {
    // A plain client that aborts its connection (linger 0 makes close send a reset).
    const int raw = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(raw, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    ASSERT_TRUE(WaitFor(*loop, [&] { return accepted.size() == 1; }));
    const linger abort{1, 0};
    ASSERT_EQ(setsockopt(raw, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    close(raw);
    ASSERT_TRUE(WaitFor(*loop, [&] { return serverRec[0]->Closed(); }));
    RunFor(*loop, 20);
    EXPECT_EQ(serverRec[0]->events,
              (std::vector<std::string>{"closed:" + std::to_string(ECONNRESET)}));
}

// Each event's handler releases the socket it was called for; nothing may follow (ASan checks
// the memory, the recorder that nothing more is delivered).
TEST_F(TcpSocketTest, ASocketMayBeReleasedInsideEachOfItsCallbacks) {
    enum Where { kConnected, kData, kSent, kClosed, kFailedCall };
    for (Where where : {kConnected, kData, kSent, kClosed, kFailedCall}) {
        SCOPED_TRACE(where);
        std::unique_ptr<TcpSocket> s = std::make_unique<TcpSocket>(*loop);
        int after = 0;  // events delivered after the release
        bool released = false;
        TcpSocket::Handler release = [&](TcpSocket& self, int) {
            if (released) ++after;
            EXPECT_EQ(&self, s.get());
            released = true;
            s.reset();
        };
        TcpSocket::Handler count = [&](TcpSocket&, int) {
            if (released) ++after;
        };
        s->OnSessionConnected = where == kConnected || where == kFailedCall ? release : count;
        s->OnDataAvailable = where == kData ? release : count;
        s->OnDataSent = where == kSent ? release : count;
        s->OnSessionClosed = where == kClosed ? release : count;
        s->SetAddress("127.0.0.1");
        s->SetPort(where == kFailedCall ? ClosedPort() : port);
        const std::size_t before = accepted.size();
        ASSERT_TRUE(s->Connect());
        if (where == kConnected || where == kFailedCall) {
            ASSERT_TRUE(WaitFor(*loop, [&] { return released; }));
        } else {
            ASSERT_TRUE(
                WaitFor(*loop, [&] { return s && s->IsConnected() && accepted.size() > before; }));
            TcpSocket& server = *accepted.back();
            if (where == kData) server.Send("data, and more data queued behind it");
            if (where == kSent) s->Send(Pattern(1 << 20, 4));
            if (where == kClosed) server.Close();
            ASSERT_TRUE(WaitFor(*loop, [&] { return released; }));
            server.Send("more");  // traffic for a released socket
        }
        RunFor(*loop, 30);
        EXPECT_EQ(after, 0);
    }

    // The listener released inside its session-available event.
    auto l = std::make_unique<TcpSocket>(*loop);
    l->SetAddress("127.0.0.1");
    l->SetPort("0");
    ASSERT_TRUE(l->Listen());
    const std::string lport = std::to_string(l->LocalPort());
    l->OnSessionAvailable = [&](TcpSocket&, int) { l.reset(); };
    Recorder rec;
    TcpSocket caller(*loop);
    rec.Attach(caller);
    caller.SetAddress("127.0.0.1");
    caller.SetPort(lport);
    caller.Connect();
    ASSERT_TRUE(WaitFor(*loop, [&] { return !l; }));
    RunFor(*loop, 30);
}

TEST_F(TcpSocketTest, ListenerStopsAndStartsAgainOnANewPort) {
    const std::string first = port;
    TcpSocket taken(*loop);  // the first port, held by someone else
    listener.Close();
    EXPECT_EQ(listener.State(), TcpState::kClosed);
    taken.SetAddress("127.0.0.1");
    taken.SetPort(first);
    ASSERT_TRUE(taken.Listen());

    listener.SetPort(first);
    EXPECT_FALSE(listener.Listen());
    EXPECT_EQ(listener.LastError(), EADDRINUSE);
    taken.Close();

    listener.SetPort("0");
    ASSERT_TRUE(listener.Listen());
    EXPECT_FALSE(listener.Listen());  // already listening
    port = std::to_string(listener.LocalPort());
    EXPECT_NE(port, first);
    Recorder rec;
    auto client = Connected(rec);
    EXPECT_TRUE(client->IsConnected());

    TcpSocket bad(*loop);
    for (const char* address : {"localhost", "1.2.3", "0.0.0.0.0"}) {
        bad.SetAddress(address);
        bad.SetPort("0");
        EXPECT_FALSE(bad.Listen()) << address;
        EXPECT_EQ(bad.LastError(), EINVAL);
    }
}

TEST_F(TcpSocketTest, AdoptAndAcceptRefuseMisuse) {
    TcpSocket s(*loop);
    EXPECT_EQ(s.Accept(), -1);  // not a listener
    EXPECT_FALSE(s.Adopt(-1));
    std::string buffer;
    EXPECT_EQ(s.Receive(buffer, 10), -1);
    EXPECT_EQ(s.LastError(), ENOTCONN);
    EXPECT_FALSE(listener.Adopt(dup(1)));  // in use: the descriptor is closed, not leaked
    EXPECT_EQ(listener.LastError(), EISCONN);
    EXPECT_FALSE(listener.Connect());
}

// A receive buffer is raised only as far as the system allows all of it (a size once set turns
// the system's own sizing off, so a smaller grant would be a loss), and only when the socket's
// buffer is smaller; never on a socket that is not connected.
TEST_F(TcpSocketTest, ReceiveBufferIsRaisedOnlyWhereTheSystemGrantsAllOfIt) {
    long allowed = 0;
    if (std::FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
        ASSERT_EQ(std::fscanf(f, "%ld", &allowed), 1);
        std::fclose(f);
    }
    ASSERT_GT(allowed, 0);
    TcpSocket idle(*loop);
    EXPECT_FALSE(idle.RaiseReceiveBuffer(65536));
    Recorder rec;
    auto s = Connected(rec);
    const int limit = static_cast<int>(std::min<long>(allowed, 1 << 30));
    if (limit < (1 << 30)) {
        EXPECT_FALSE(s->RaiseReceiveBuffer(limit + 1));
    }
    EXPECT_FALSE(s->RaiseReceiveBuffer(1024));  // a fresh connection has more already
    if (limit > 4 * 131072) {                   // more than a fresh connection holds
        EXPECT_TRUE(s->RaiseReceiveBuffer(limit));
        EXPECT_FALSE(s->RaiseReceiveBuffer(limit));  // it has that much now
    }
}

TEST(HostLookupTest, SystemResolverAnswersOnTheLoopAndCanBeCancelled) {
    auto loop = kv::MakeEventLoop();
    kv::SystemResolver resolver(*loop);
    struct Result {
        bool done = false;
        int error = -1;
        std::vector<std::string> addresses;
    };
    Result numeric, local, cancelled;
    auto into = [](Result& r) {
        return [&r](int e, std::vector<std::string> a) {
            r.done = true;
            r.error = e;
            r.addresses = std::move(a);
        };
    };
    auto p1 = resolver.Lookup("10.1.2.3", into(numeric));
    auto p2 = resolver.Lookup("localhost", into(local));
    auto p3 = resolver.Lookup("localhost", into(cancelled));
    EXPECT_FALSE(numeric.done);  // never inside Lookup
    p3.reset();
    ASSERT_TRUE(WaitFor(*loop, [&] { return numeric.done && local.done; }));
    RunFor(*loop, 50);
    EXPECT_EQ(numeric.error, 0);
    EXPECT_EQ(numeric.addresses, (std::vector<std::string>{"10.1.2.3"}));
    EXPECT_EQ(local.error, 0);
    ASSERT_FALSE(local.addresses.empty());
    EXPECT_EQ(local.addresses[0], "127.0.0.1");
    EXPECT_FALSE(cancelled.done);
}

TEST(HostLookupTest, DottedAddressesAreParsedStrictly) {
    const struct {
        const char* text;
        bool ok;
        std::uint32_t value;
    } cases[] = {
        {"127.0.0.1", true, 0x7f000001},
        {"255.255.255.255", true, 0xffffffff},
        {"010.1.2.3", true, 0x0a010203},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"256.1.1.1", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},
        {"1..2.3", false, 0},
        {"", false, 0},
        {"a.b.c.d", false, 0},
        {"1.2.3.0004", false, 0},
    };
    for (const auto& c : cases) {
        const auto v = kv::ParseDottedIPv4(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v && c.ok) {
            EXPECT_EQ(*v, c.value) << c.text;
        }
    }
}

TEST(LocalHostTest, HostNameAndAddresses) {
    std::string error;
    const auto name = kv::LocalHostName(&error);
    ASSERT_TRUE(name.has_value());
    EXPECT_FALSE(name->empty());
    EXPECT_TRUE(error.empty());

    const auto system = kv::LocalAddresses(nullptr);
    for (const auto& a : system) {
        EXPECT_TRUE(kv::ParseDottedIPv4(a)) << a;
        EXPECT_NE(a.rfind("127.", 0), 0u) << a;  // never loopback
    }

    const struct {
        const char* list;
        std::vector<std::string> expected;
    } overrides[] = {
        {"10.0.0.1", {"10.0.0.1"}},
        {" 192.168.1.2 ,10.0.0.1", {"192.168.1.2", "10.0.0.1"}},
        {"bogus,10.0.0.1,,10.0.0.1,300.1.1.1", {"10.0.0.1"}},
    };
    for (const auto& o : overrides) EXPECT_EQ(kv::LocalAddresses(o.list), o.expected) << o.list;
    EXPECT_EQ(kv::LocalAddresses(""), system);  // empty: not an override
}

// A machine whose network is not up yet: only loopback is up. It has no address of its own
// (in Intranet mode 127.0.0.1 would count as a private address and be published). Run in a
// network namespace of its own, made by a thread for itself; skipped where that is not
// allowed (not root).
TEST(LocalHostTest, NoAddressWhileOnlyLoopbackIsUp) {
    std::string skipped;
    bool loopbackUp = false;
    std::vector<std::string> system, overridden;
    std::thread([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            skipped = std::string("no network namespace: ") + std::strerror(errno);
            return;
        }
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
            loopbackUp = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        }
        close(fd);
        system = kv::LocalAddresses(nullptr);
        overridden = kv::LocalAddresses("127.0.0.1");
    }).join();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_TRUE(loopbackUp);
    EXPECT_EQ(system, std::vector<std::string>{});
    // Several peers on one machine still name it explicitly.
    EXPECT_EQ(overridden, std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
