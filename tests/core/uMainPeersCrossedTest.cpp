// Two peers that call each other at the same moment: each side ends up with two sessions for
// the same peer, one per call, and both must settle on the same connection. These tests force
// the orders of events that decide it instead of waiting for a lucky timing: what a session
// sends can be held back until the test releases it, and the other side can be a peer that
// knows nothing of the rule (as the Windows program), whose choice the test makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Installation.h"
#include "core/uMainDataTick.h"
#include "core/uMainPeers.h"
#include "net/TcpSocket.h"
#include "protocol/PeerTestHost.h"
#include "protocol/PeersTcp.h"
#include "support/TempDir.h"
#include "support/TestInstallation.h"
#include "support/WaitFor.h"

namespace {

using kv::psOffline;
using kv::psReady;
using kvtest::FreePort;
using kvtest::TestInstallation;
using kvtest::WaitFor;

// A session's connection that keeps what the session sends until Release.
class HeldConnection final : public kv::PeerConnection {
  public:
    explicit HeldConnection(std::unique_ptr<kv::PeerConnection> inner) : inner_(std::move(inner)) {}

    bool IsConnected() const override { return inner_->IsConnected(); }
    bool AllSent() const override { return held_.empty() && inner_->AllSent(); }
    bool Send(std::string_view bytes) override {
        if (!inner_->IsConnected()) return false;
        if (!holding_) return inner_->Send(bytes);
        held_.append(bytes);
        return true;
    }
    void Close() override { inner_->Close(); }

    void Release() {
        holding_ = false;
        if (!held_.empty()) inner_->Send(held_);
        held_.clear();
    }

  private:
    std::unique_ptr<kv::PeerConnection> inner_;
    std::string held_;
    bool holding_ = true;
};

// Puts a hold on everything the session sends from now on.
HeldConnection& Hold(kv::TPeer& session) {
    auto held = std::make_unique<HeldConnection>(session.TakeConnection());
    HeldConnection& ref = *held;
    session.SetConnection(std::move(held));
    return ref;
}

// A peer that follows no rule for crossed calls: it answers and calls like any peer, announces
// itself when told to, and drops the session the test names (the Windows program keeps the
// session identified last and deletes the other one).
class PlainPeer {
  public:
    PlainPeer(kv::EventLoop& loop, const std::string& rightsFile, const std::string& name, int port)
        : loop_(loop), host_(rightsFile, name), ticker_(loop, [this] { return Tick(); }) {
        host_.port = std::to_string(port);
        host_.ticker = &ticker_;
        listener_.SetAddress("127.0.0.1");
        listener_.SetPort(host_.port);
        listener_.OnSessionAvailable = [this](kv::TcpSocket&, int) { Accept(); };
    }

    bool Listen() { return listener_.Listen(); }
    std::string Adpo() const { return "127.0.0.1:" + host_.port; }
    kvtest::RecordingDesktop& Desktop() { return host_.desktop; }

    // The session of the call it accepted (announced at once), or null.
    kv::TPeer* Accepted() const { return Find(true); }
    // Calls 127.0.0.1:port; the session announces itself only when the test says so.
    kv::TPeer& Call(int port) {
        auto socket = std::make_unique<kv::TcpSocket>(loop_);
        socket->SetAddress("127.0.0.1");
        socket->SetPort(std::to_string(port));
        auto session =
            std::make_unique<kv::TPeer>(host_, "127.0.0.1", std::to_string(port), kv::psCalling);
        kv::TPeer& ref = *session;
        kv::TcpSocket& s = *socket;
        kv::RouteSocketToSession(s, ref);
        s.OnSessionConnected = [&ref](kv::TcpSocket&, int error) {
            if (error == 0) ref.SetState(psReady);
        };
        ref.SetConnection(std::make_unique<kv::TcpPeerConnection>(std::move(socket)));
        sessions_.push_back({std::move(session), false});
        s.Connect();
        return ref;
    }
    // Deletes a session, which closes its connection.
    void Drop(const kv::TPeer* session) {
        std::erase_if(sessions_, [session](const Session& s) { return s.peer.get() == session; });
    }

  private:
    struct Host final : kvtest::TestHost {
        using TestHost::TestHost;
        void PeerHasWork(kv::TPeer&) override {
            if (ticker) ticker->Wake();
        }
        kv::DataTicker* ticker = nullptr;
    };
    struct Session {
        std::unique_ptr<kv::TPeer> peer;
        bool accepted;
    };

    kv::TPeer* Find(bool accepted) const {
        for (const Session& s : sessions_)
            if (s.accepted == accepted) return s.peer.get();
        return nullptr;
    }
    void Accept() {
        const int fd = listener_.Accept();
        if (fd < 0) return;
        auto socket = std::make_unique<kv::TcpSocket>(loop_);
        if (!socket->Adopt(fd)) return;
        auto session = std::make_unique<kv::TPeer>(host_, socket->PeerAddress(), "", psReady);
        kv::RouteSocketToSession(*socket, *session);
        session->SetConnection(std::make_unique<kv::TcpPeerConnection>(std::move(socket)));
        session->StartSession();
        sessions_.push_back({std::move(session), true});
    }
    bool Tick() {
        for (const Session& s : sessions_) {
            s.peer->ProcessReceived();
            s.peer->SendStep();
        }
        return std::any_of(sessions_.begin(), sessions_.end(),
                           [](const Session& s) { return s.peer->HasWork(); });
    }

    kv::EventLoop& loop_;
    Host host_;
    kv::DataTicker ticker_;
    kv::TcpSocket listener_{loop_};
    std::vector<Session> sessions_;
};

class CrossedCallsTest : public ::testing::Test {
  protected:
    // Two free ports, the lower first.
    static std::pair<int, int> TwoPorts() {
        int low = FreePort();
        int high = FreePort();
        while (high == low) high = FreePort();
        if (high < low) std::swap(low, high);
        return {low, high};
    }
    static void Prepare(TestInstallation& i) {
        i->Runtime().MyIP = "127.0.0.1";
        i->Peers().StartListening();
    }
    // The call cycle at a given second, without the controller (also the second at which a
    // spare connection is given up).
    static void CallCycleAt(TestInstallation& i, std::int64_t seconds) {
        i->Runtime().Seconds = seconds;
        i->Peers().CallCycle();
    }
    static bool IsReadyAs(const kv::TPeer* p, const std::string& name) {
        return p && p->State() == psReady && p->Name() == name;
    }
    // Every session of the installation has identified itself (no port is unknown).
    static bool AllIdentified(TestInstallation& i) {
        const std::vector<kv::TPeer*> peers = i->Peers().Peers();
        return std::none_of(peers.begin(), peers.end(),
                            [](const kv::TPeer* p) { return p->Port().empty(); });
    }
    // The installation lists exactly one session, ready, shown in a row, named name.
    static bool SettledOn(TestInstallation& i, const std::string& name) {
        const std::vector<kv::TPeer*> peers = i->Peers().Peers();
        return peers.size() == 1 && IsReadyAs(peers[0], name) && i->Peers().HasRow(*peers[0]);
    }
    // Of the rows added and removed for the peer at adpo (under any name), the last one was
    // added: a view that tells the rows' changes one after the other (the headless program's
    // log) ends on the peer being listed, not on it being removed.
    static bool ListedLast(const kvtest::PeerRowRecorder& rows, const std::string& adpo) {
        const std::string suffix = "@" + adpo;
        for (auto it = rows.events.rbegin(); it != rows.events.rend(); ++it) {
            if (!it->ends_with(suffix) || it->front() == '~') continue;
            return it->front() == '+';
        }
        return false;
    }

    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    kv::FakeClock clock;
};

// alice has the higher port: both keep the call bob made. bob calls first and what he sends on
// his call is held, so alice learns who called her only after her own call has been answered
// by bob (and, in one case, dropped by him again).
TEST_F(CrossedCallsTest, BothSidesKeepTheCallOfTheLowerPeerWhateverTheOrder) {
    struct Case {
        const char* what;
        bool droppedBeforeRelease;  // bob gave alice's call up before alice hears his Info
    } cases[] = {
        {"alice's call dropped first", true},
        {"both calls up when alice identifies bob's", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [low, high] = TwoPorts();
        TestInstallation a(*loop, clock, "alice", high);
        TestInstallation b(*loop, clock, "bob", low);
        Prepare(a);
        Prepare(b);
        a->Peers().UpdatePeerList({b.Adpo()});
        b->Peers().UpdatePeerList({a.Adpo()});

        CallCycleAt(b, 100);
        kv::TPeer* bobsCall = b.FindByNode(a.Adpo());
        ASSERT_NE(bobsCall, nullptr);
        HeldConnection& held = Hold(*bobsCall);
        ASSERT_TRUE(WaitFor(
            *loop, [&] { return IsReadyAs(bobsCall, "alice") && a->Peers().Count() == 2; }));

        CallCycleAt(a, 100);
        kv::TPeer* alicesCall = a.FindByNode(b.Adpo());
        ASSERT_NE(alicesCall, nullptr);
        // bob has heard alice on her call, alice has heard bob on hers.
        ASSERT_TRUE(WaitFor(*loop, [&] {
            return b.desktop.Logged("Incoming connection from 127.0.0.1") && AllIdentified(b) &&
                   IsReadyAs(alicesCall, "bob");
        }));
        if (c.droppedBeforeRelease) {
            CallCycleAt(b, 100 + kv::ConnectionManager::kSpareSeconds);
            ASSERT_TRUE(WaitFor(*loop, [&] { return alicesCall->State() == psOffline; }));
        }

        held.Release();
        ASSERT_TRUE(WaitFor(*loop, [&] { return AllIdentified(a); }));
        if (!c.droppedBeforeRelease) {
            // alice's call stays up, without a row, until it is given up.
            EXPECT_TRUE(a->Peers().IsSpare(*alicesCall));
            EXPECT_FALSE(a->Peers().HasRow(*alicesCall));
        }
        const std::int64_t later = 100 + kv::ConnectionManager::kSpareSeconds + 1;
        CallCycleAt(a, later);
        CallCycleAt(b, later);
        ASSERT_TRUE(WaitFor(*loop, [&] { return SettledOn(a, "bob") && SettledOn(b, "alice"); }));
        // bob kept his call as his own; alice chose between the two only when both were up.
        EXPECT_TRUE(b.desktop.Logged("Crossed calls with " + a.Adpo() +
                                     ", keeping the call made from here"));
        EXPECT_EQ(a.desktop.Logged("Crossed calls with " + b.Adpo() +
                                   ", keeping the call made by the peer"),
                  !c.droppedBeforeRelease);
        // The row of the session that gave way went before the row of the one kept came.
        EXPECT_TRUE(ListedLast(a.rows, b.Adpo()));
        EXPECT_TRUE(ListedLast(b.rows, a.Adpo()));
        // Both kept the same connection: it carries an alert each way.
        a->Peers().Peers()[0]->SendAlert("hello bob");
        b->Peers().Peers()[0]->SendAlert("hello alice");
        EXPECT_TRUE(WaitFor(*loop, [&] {
            return std::count(b.desktop.boxes.begin(), b.desktop.boxes.end(),
                              "alice says: hello bob") == 1 &&
                   std::count(a.desktop.boxes.begin(), a.desktop.boxes.end(),
                              "bob says: hello alice") == 1;
        }));
        // ...and keep it.
        kvtest::RunFor(*loop, 100);
        EXPECT_TRUE(SettledOn(a, "bob"));
        EXPECT_TRUE(SettledOn(b, "alice"));
    }
}

// The other side keeps whichever connection it likes: the installation follows its choice
// instead of ending without any.
TEST_F(CrossedCallsTest, APeerWithoutTheRuleChoosesTheConnection) {
    struct Case {
        bool aliceLower;
        bool wallyDropsItsOwnCall;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.aliceLower ? "alice lower" : "alice higher") +
                     (c.wallyDropsItsOwnCall ? ", wally drops his call" : ", wally drops hers"));
        const auto [low, high] = TwoPorts();
        kvtest::TempDir dir;
        TestInstallation a(*loop, clock, "alice", c.aliceLower ? low : high);
        PlainPeer w(*loop, dir.str() + "kvnet.usr", "wally", c.aliceLower ? high : low);
        ASSERT_TRUE(w.Listen());
        Prepare(a);
        a->Peers().UpdatePeerList({w.Adpo()});

        CallCycleAt(a, 100);
        kv::TPeer* alicesCall = a.FindByNode(w.Adpo());
        ASSERT_TRUE(WaitFor(*loop, [&] {
            return IsReadyAs(alicesCall, "wally") && w.Accepted() &&
                   w.Accepted()->Name() == "alice";
        }));
        kv::TPeer& wallysCall = w.Call(a.Port());
        ASSERT_TRUE(WaitFor(
            *loop, [&] { return a->Peers().Count() == 2 && IsReadyAs(&wallysCall, "alice"); }));
        wallysCall.StartSession();
        ASSERT_TRUE(WaitFor(*loop, [&] { return AllIdentified(a); }));
        // The call of the lower end is kept, the other one waits as a spare.
        ASSERT_EQ(a->Peers().Count(), 2u);
        EXPECT_EQ(a->Peers().IsSpare(*alicesCall), !c.aliceLower);

        const kv::TPeer* kept = c.wallyDropsItsOwnCall ? w.Accepted() : &wallysCall;
        w.Drop(c.wallyDropsItsOwnCall ? &wallysCall : w.Accepted());
        ASSERT_TRUE(WaitFor(*loop, [&] { return SettledOn(a, "wally"); }));
        CallCycleAt(a, 100 + kv::ConnectionManager::kSpareSeconds + 1);
        kvtest::RunFor(*loop, 50);
        ASSERT_TRUE(SettledOn(a, "wally"));
        EXPECT_TRUE(ListedLast(a.rows, w.Adpo()));
        // alice keeps the call of the lower end until wally's choice says otherwise.
        EXPECT_EQ(
            a.desktop.Logged("Crossed calls with " + w.Adpo() + ", the peer kept the other call"),
            c.aliceLower != c.wallyDropsItsOwnCall);
        // alice's row is the connection wally kept.
        a->Peers().Peers()[0]->SendAlert("still there?");
        EXPECT_TRUE(WaitFor(*loop, [&] {
            const auto& got = w.Desktop().warnings;
            return std::find(got.begin(), got.end(), "alice says: still there?") != got.end();
        }));
        EXPECT_EQ(kept->State(), psReady);
    }
}

}  // namespace
