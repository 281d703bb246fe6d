// Two sessions over a real TCP connection on 127.0.0.1: handshake and login, keys, chat and
// alerts, large blocks both ways, and raw byte streams (garbage, split and joined packets).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/EventLoop.h"
#include "protocol/PeerTestHost.h"
#include "protocol/Peers.h"
#include "protocol/PeersTcp.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

using kv::TcpSocket;
using kv::TPeer;
using kvtest::TestHost;
using kvtest::WaitFor;
namespace cmd = kv::cmd;

// A fixture that holds one event loop, two hosts with recording file services, a listener and two
// sessions. Connect builds the pair, and DataTick drives both sessions from a repeating timer.
// Each case can run Connect again after TearDownPeers.
class TcpPairTest : public ::testing::Test {
  protected:
    TcpPairTest()
        : loop(kv::MakeEventLoop()),
          hostA(dir.str() + "a.usr", "Alice"),
          hostB(dir.str() + "b.usr", "Bob") {
        // Alice announces this port. Her real TCP source port is chosen by the system, yet Bob
        // records "Alice@7001" and peerB->Port() reads "7001", so Bob learns the port from the
        // handshake and not from the socket.
        hostA.port = "7001";
        // Each host stores every file packet it receives as a (code, data) call. BytesFor and the
        // body checks read these calls back.
        hostA.files = &filesA;
        hostB.files = &filesB;
    }
    // The tick is stopped first, so the loop cannot call DataTick while the fixture is being torn
    // down. The sessions and the listener are then dropped while the loop and the hosts they were
    // built on still exist.
    ~TcpPairTest() override {
        if (tick) loop->StopTimer(tick);
        peerA.reset();
        peerB.reset();
        listener.reset();
    }

    // Ends both sessions and forgets what they received, for another Connect.
    void TearDownPeers() {
        // The tick stops before the peers go, and tick is set back to 0 so the next Connect or the
        // destructor does not stop it twice.
        if (tick) loop->StopTimer(tick);
        tick = 0;
        peerA.reset();
        peerB.reset();
        listener.reset();
        // The recorded calls are cleared so that BytesFor counts only what the next connection
        // delivers.
        filesA.calls.clear();
        filesB.calls.clear();
    }

    // Bob listens, Alice calls; both announce themselves. Returns when both know each other's
    // name (or, with keys that differ, when both sessions exist), false after the deadline.
    bool Connect(bool untilIdentified = true) {
        // A new listener replaces any earlier one. Port "0" lets the system pick a free port,
        // which is read back after Listen succeeds.
        listener = std::make_unique<TcpSocket>(*loop);
        listener->SetAddress("127.0.0.1");
        listener->SetPort("0");
        if (!listener->Listen()) return false;
        // Each accepted connection becomes a new peerB. It starts in psReady with an empty port,
        // so its port and name can only come from Alice's packets. If Accept or Adopt fails,
        // nothing happens and Connect simply runs out its deadline.
        listener->OnSessionAvailable = [this](TcpSocket& l, int) {
            const int fd = l.Accept();
            if (fd < 0) return;
            auto s = std::make_unique<TcpSocket>(*loop);
            if (!s->Adopt(fd)) return;
            peerB = std::make_unique<TPeer>(hostB, s->PeerAddress(), "", kv::psReady);
            // Socket events are routed to the session before the socket is moved into the
            // connection, so no read can arrive without a session to take it.
            kv::RouteSocketToSession(*s, *peerB);
            peerB->SetConnection(std::make_unique<kv::TcpPeerConnection>(std::move(s)));
            peerB->StartSession();
        };
        hostB.port = std::to_string(listener->LocalPort());

        // Alice starts in psCalling. Only a successful OnSessionConnected moves her to psReady and
        // starts her session. A failed connect leaves her in psCalling.
        peerA = std::make_unique<TPeer>(hostA, "127.0.0.1", hostB.port, kv::psCalling);
        auto s = std::make_unique<TcpSocket>(*loop);
        s->SetAddress("127.0.0.1");
        s->SetPort(hostB.port);
        // The reference stays valid after the move at SetConnection, because moving the unique_ptr
        // leaves the socket object where it is.
        TcpSocket& socket = *s;
        kv::RouteSocketToSession(socket, *peerA);
        socket.OnSessionConnected = [this](TcpSocket&, int error) {
            if (error != 0) return;
            peerA->SetState(kv::psReady);
            peerA->StartSession();
        };
        peerA->SetConnection(std::make_unique<kv::TcpPeerConnection>(std::move(s)));
        // Connect is called only after the handlers and the connection are in place, so the
        // connected callback finds peerA already wired.
        socket.Connect();
        // In this fixture, ProcessReceived and SendStep run only from this tick. Without it,
        // packets would sit in the sockets unprocessed.
        tick = loop->StartTimer(1, true, [this] { DataTick(); });
        // With keys that differ, names are never learned. The wait then ends once Bob's session
        // exists and Alice has left psCalling.
        if (!untilIdentified)
            return WaitFor(*loop, [this] { return peerB && peerA->State() != kv::psCalling; });
        return WaitFor(*loop, [this] { return Identified(); });
    }

    // What the connection manager's data tick does, and a watch on the window.
    void DataTick() {
        // Bob is handled before Alice. Either pointer may be null, because peerB exists only after
        // the accept. The peak of Unacknowledged over both sides is kept for the window checks.
        for (TPeer* p : {peerB.get(), peerA.get()}) {
            if (!p) continue;
            p->ProcessReceived();
            p->SendStep();
            maxUnacknowledged = std::max(maxUnacknowledged, p->Unacknowledged());
        }
    }

    bool Identified() const {
        return peerA && peerB && peerA->Name() == "Bob" && peerB->Name() == "Alice";
    }

    // The static_cast holds because Connect always attaches a TcpPeerConnection.
    TcpSocket& SocketOf(TPeer& peer) {
        return static_cast<kv::TcpPeerConnection*>(peer.Connection())->Socket();
    }

    // Builds a packet with Alice's compressor, key set and session cipher. Bytes written straight
    // to her socket are then read by Bob as if Alice's session had sent them.
    std::string PacketFromA(const std::string& data, std::uint16_t code) {
        kv::EnvelopeContext ctx;
        ctx.compressor = &hostA.compressor;
        ctx.keySet = hostA.KeySet();
        ctx.cipher = hostA.SessionCipher();
        return kv::Pack(data, code, ctx).packet;
    }

    // Adds up the data sizes of the recorded calls that carry this code. For example, calls of
    // 4096, 4096 and 1808 bytes give 10000.
    static std::size_t BytesFor(const kvtest::RecordingFileService& files, std::uint16_t code) {
        std::size_t n = 0;
        for (const auto& [c, data] : files.calls)
            if (c == code) n += data.size();
        return n;
    }

    kvtest::TempDir dir;
    std::unique_ptr<kv::EventLoop> loop;
    TestHost hostA, hostB;
    kvtest::RecordingFileService filesA, filesB;
    std::unique_ptr<TcpSocket> listener;
    std::unique_ptr<TPeer> peerA, peerB;
    kv::TimerId tick = 0;
    std::int32_t maxUnacknowledged = 0;
};

TEST_F(TcpPairTest, HandshakeBothWaysWithoutPasswords) {
    ASSERT_TRUE(Connect());
    // Each side reports exactly one identification, with the other's name and announced port.
    EXPECT_EQ(hostA.identified, std::vector<std::string>{"Bob@" + hostB.port});
    EXPECT_EQ(hostB.identified, std::vector<std::string>{"Alice@7001"});
    EXPECT_EQ(peerB->Port(), "7001");
    EXPECT_EQ(peerB->Address(), "127.0.0.1");
    EXPECT_TRUE(peerA->IsLoggedIn());
    EXPECT_TRUE(peerB->IsLoggedIn());
    EXPECT_EQ(peerA->State(), kv::psReady);
    EXPECT_EQ(peerB->State(), kv::psReady);
    EXPECT_FALSE(hostA.desktop.Logged("GiveLogin"));  // nobody was challenged
}

// Bob holds a password for Alice; Alice answers with hers. Bob's entry for Alice grants alerts
// while Default grants nothing, so an alert shows whether the login counted.
TEST_F(TcpPairTest, PasswordChallengeTable) {
    const std::string tooLong(57, 'p');  // cannot key the cipher
    struct Case {
        const char* what;
        std::string bobAsks;      // Bob's HisPswd for Alice
        std::string aliceProves;  // Alice's MyPswd for Bob ("" = no entry)
        bool loggedIn;
        const char* bobLogs;  // the login line, or nullptr when none
    } cases[] = {
        {"matching", "pw", "pw", true, "Successful Login"},
        {"wrong", "pw", "nope", false, "Unsuccessful Login"},
        {"one-sided: Alice has no password to give", "pw", "", false, nullptr},
        {"answering side cannot key the cipher: empty answer", "pw", tooLong, false, nullptr},
        {"checking side cannot key the cipher", tooLong, "pw", false, "Unsuccessful Login"},
    };
    // Each case starts over: the tick is stopped, the sessions are dropped, and logs, failed
    // logins and rights are reset, so no case sees what an earlier one left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (tick) loop->StopTimer(tick);
        tick = 0;
        peerA.reset();
        peerB.reset();
        hostA.desktop = {};
        hostB.desktop = {};
        hostB.logins = {};  // each case starts without failed logins behind it
        hostA.rights.LoadUsers();
        hostB.rights.LoadUsers();
        // Default is left with no rights, so an alert from Alice is shown only when her own entry
        // applies, which needs the login to succeed.
        kv::AccessRights::ClearAll(hostB.rights.DefaultUser());
        kv::TUser& alice = hostB.rights.AddUser();
        hostB.rights.RenameUser(alice, "Alice");
        kv::AccessRights::SetHisPswd(alice, c.bobAsks);
        alice.rights = 1u << kv::right::Alert;
        if (!c.aliceProves.empty()) {
            kv::TUser& bob = hostA.rights.AddUser();
            hostA.rights.RenameUser(bob, "Bob");
            kv::AccessRights::SetMyPswd(bob, c.aliceProves);
        }

        ASSERT_TRUE(Connect());
        // GiveLogin on Alice's side is the challenge reaching her. The alert is sent only after
        // that, so it follows any Login answer.
        ASSERT_TRUE(WaitFor(*loop, [&] { return hostA.desktop.Logged("GiveLogin"); }));
        peerA->SendAlert("knock");  // travels after the Login, if any
        // The wait ends once Bob has handled the alert and either the login counted or Alice has
        // received the refusal warning.
        ASSERT_TRUE(WaitFor(*loop, [&] {
            return hostB.desktop.Logged("HaveAlert") &&
                   (c.loggedIn || !hostA.desktop.warnings.empty());
        }));
        EXPECT_EQ(peerB->IsLoggedIn(), c.loggedIn);
        // bobLogs converts to bool. A nullptr expects neither login line to be logged, whatever
        // loggedIn says.
        EXPECT_EQ(hostB.desktop.Logged("Successful Login"), c.bobLogs && c.loggedIn);
        EXPECT_EQ(hostB.desktop.Logged("Unsuccessful Login"), c.bobLogs && !c.loggedIn);
        // Bob sees a Login packet exactly when Alice holds some password for him, including the
        // one too long to key the cipher.
        EXPECT_EQ(hostB.desktop.Logged("HaveLogin"), !c.aliceProves.empty());
        if (c.loggedIn) {
            EXPECT_EQ(hostB.desktop.warnings, std::vector<std::string>{"Alice says: knock"});
        } else {
            EXPECT_TRUE(hostB.desktop.warnings.empty());
            EXPECT_EQ(hostA.desktop.warnings,
                      std::vector<std::string>{"Bob: Alert messages are not permitted"});
        }
        EXPECT_TRUE(peerA->IsLoggedIn());  // Alice holds no password for Bob
    }
}

TEST_F(TcpPairTest, SecondLoginFailsAndClearsTheFlag) {
    kv::TUser& alice = hostB.rights.AddUser();
    hostB.rights.RenameUser(alice, "Alice");
    kv::AccessRights::SetHisPswd(alice, "pw");
    kv::TUser& bob = hostA.rights.AddUser();
    hostA.rights.RenameUser(bob, "Bob");
    kv::AccessRights::SetMyPswd(bob, "pw");
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(WaitFor(*loop, [&] { return peerB->IsLoggedIn(); }));

    // Replay the very answer that succeeded.
    const std::string answer = peerB->ChallengeText();
    // The same answer, sent a second time as a Login, must be refused, and the logged-in flag must
    // drop.
    peerA->PostBlock(cmd::Login, kv::TextData(answer));
    ASSERT_TRUE(WaitFor(*loop, [&] { return hostB.desktop.Logged("Unsuccessful Login"); }));
    EXPECT_FALSE(peerB->IsLoggedIn());
}

TEST_F(TcpPairTest, KeyOnOneSideOnlyGivesWrongKeyOnBothSides) {
    hostA.SetKey("circle key");
    ASSERT_TRUE(Connect(false));
    // The key is a lock: the keyed side refuses the plain packets as the other side refuses
    // the encrypted ones, and neither learns the other's name.
    ASSERT_TRUE(WaitFor(*loop, [&] {
        // Neither side can read the other's packets, so both end in psWrongKey.
        return peerB->State() == kv::psWrongKey && peerA->State() == kv::psWrongKey;
    }));
    EXPECT_EQ(peerA->Name(), "");
    EXPECT_EQ(peerB->Name(), "");
    // The row is refreshed once, with the wrong-key state, on each side.
    EXPECT_EQ(hostA.rowStates, std::vector<std::string>{"Wrong key"});
    EXPECT_EQ(hostB.rowStates, std::vector<std::string>{"Wrong key"});
}

TEST_F(TcpPairTest, DifferentKeysLeaveBothSidesInWrongKeyWithTheirQueues) {
    hostA.SetKey("key one");
    hostB.SetKey("key two");
    ASSERT_TRUE(Connect(false));
    ASSERT_TRUE(WaitFor(*loop, [&] {
        return peerA->State() == kv::psWrongKey && peerB->State() == kv::psWrongKey;
    }));
    peerA->SendAlert("lost?");
    // Gives the alert time to leave if it were going to. Bob's log must stay empty.
    kvtest::RunFor(*loop, 50);
    EXPECT_EQ(peerA->SendQueue().size(), 1u);  // kept until a packet unwraps again
    EXPECT_TRUE(hostB.desktop.log.empty());
}

TEST_F(TcpPairTest, AlertsAndChatWithAndWithoutRights) {
    kv::AccessRights::ClearAll(hostB.rights.DefaultUser());
    ASSERT_TRUE(Connect());
    peerA->SendAlert("  hello  ");
    peerA->RequestChat();
    ASSERT_TRUE(WaitFor(*loop, [&] { return hostA.desktop.warnings.size() == 2; }));
    EXPECT_EQ(hostA.desktop.warnings,
              (std::vector<std::string>{"Bob: Alert messages are not permitted",
                                        "Bob: Chat sessions are not permitted"}));
    EXPECT_TRUE(hostB.desktop.warnings.empty());

    kv::AccessRights::CheckAll(hostB.rights.DefaultUser());  // takes effect at once
    peerA->SendAlert("  hello  ");
    peerA->RequestChat();
    ASSERT_TRUE(WaitFor(*loop, [&] { return peerA->HasChatWindow(); }));
    EXPECT_EQ(hostB.desktop.warnings, std::vector<std::string>{"Alice says: hello"});
    EXPECT_TRUE(peerB->HasChatWindow());
    EXPECT_EQ(hostA.desktop.sounds, std::vector<std::string>{"StartChat.wav"});
    EXPECT_EQ(hostB.desktop.sounds, std::vector<std::string>{"StartChat.wav"});

    peerA->SendChatLine("hi Bob");
    peerB->SendChatDraft("typi");
    ASSERT_TRUE(WaitFor(
        *loop, [&] { return hostB.desktop.chat.size() == 2 && hostA.desktop.chat.size() == 2; }));
    EXPECT_EQ(hostB.desktop.chat, (std::vector<std::string>{"opened", "line:hi Bob"}));
    EXPECT_EQ(hostA.desktop.chat, (std::vector<std::string>{"opened", "draft:typi"}));

    SocketOf(*peerA).Close();
    ASSERT_TRUE(WaitFor(*loop, [&] { return peerB->State() == kv::psOffline; }));
    EXPECT_EQ(hostB.desktop.chat.back(), "closed");
}

TEST_F(TcpPairTest, BlockInThreePacketsOvertakesAStream) {
    ASSERT_TRUE(Connect());
    // The stream is posted first and the block second. The expected sizes show the block
    // overtaking it: 10000 goes as 4096+4096+1808, then the stream's 6000 goes as 4096+1904.
    peerA->PostStream(std::make_unique<std::istringstream>(std::string(6000, 's')), 6000,
                      cmd::FileBodyByHim, 0, {});
    std::string block(10000, '\0');
    // A pattern that differs at each offset, so that joining the first three calls detects
    // reordered or mixed pieces.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 13);
    peerA->PostBlock(cmd::FileBodyByHim, block);
    ASSERT_TRUE(WaitFor(*loop, [&] { return BytesFor(filesB, cmd::FileBodyByHim) == 16000; }));
    ASSERT_EQ(filesB.calls.size(), 5u);
    const std::size_t sizes[] = {4096, 4096, 1808, 4096, 1904};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(filesB.calls[i].second.size(), sizes[i]);
    EXPECT_EQ(filesB.calls[0].second + filesB.calls[1].second + filesB.calls[2].second, block);
}

// Big streams both ways at once complete, within the common window when one side does not
// offer the extensions and within the wide window when both agree.
TEST_F(TcpPairTest, BigTransfersBothWaysAtOnceCompleteWithinTheWindow) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        TearDownPeers();
        // With extensions 0 on Alice, the two sides agree on no extensions, so the common window
        // applies. Both sides share key "k", so the data goes encrypted.
        hostA.extensions = wide ? kv::ext::AllFeatures : 0;
        hostA.SetKey("k");
        hostB.SetKey("k");
        maxUnacknowledged = 0;
        ASSERT_TRUE(Connect());
        const std::int64_t size = 4 * 1024 * 1024;
        std::string a(size, '\0'), b(size, '\0');
        for (std::int64_t i = 0; i < size; ++i) {
            a[i] = static_cast<char>((i * 31) ^ (i >> 9));
            b[i] = static_cast<char>(i % 251);
        }
        peerA->PostStream(std::make_unique<std::istringstream>(a), size, cmd::FileBodyByHim, 0, {});
        peerB->PostStream(std::make_unique<std::istringstream>(b), size, cmd::FileBodyByMe, 0, {});
        // Moving 4 MiB each way needs a longer deadline than the default wait.
        ASSERT_TRUE(WaitFor(
            *loop,
            [&] {
                return BytesFor(filesB, cmd::FileBodyByHim) == static_cast<std::size_t>(size) &&
                       BytesFor(filesA, cmd::FileBodyByMe) == static_cast<std::size_t>(size);
            },
            60000));
        // Joining every recorded call per side must give back the sent bytes, which checks order
        // and that nothing was lost or duplicated.
        std::string gotA, gotB;
        for (const auto& [c, d] : filesB.calls) gotA += d;
        for (const auto& [c, d] : filesA.calls) gotB += d;
        EXPECT_TRUE(gotA == a);
        EXPECT_TRUE(gotB == b);
        EXPECT_EQ(peerA->Agreed(), wide ? kv::ext::AllFeatures : 0u);
        EXPECT_EQ(peerB->Agreed(), wide ? kv::ext::AllFeatures : 0u);
        // At most one packet beyond the window is ever in transit.
        if (wide) {
            // Exceeding the common window proves that the wide window was really in use. The upper
            // bound still allows only the one extra packet in transit.
            EXPECT_GT(maxUnacknowledged, kv::kSendWindow + 4124);
            EXPECT_LE(maxUnacknowledged, kv::ext::kWideWindow + 4124);
        } else {
            EXPECT_LE(maxUnacknowledged, kv::kSendWindow + 4124);
        }
    }
}

TEST_F(TcpPairTest, RawStreamsGarbageSplitAndJoinedPacketsAndUnknownCodes) {
    ASSERT_TRUE(Connect());
    // Writing on Alice's raw socket bypasses her session's send queue, so Bob's parser gets
    // exactly these bytes.
    TcpSocket& raw = SocketOf(*peerA);

    // Garbage before a packet.
    raw.Send("garbage without a marker" + PacketFromA(kv::TextData("one"), cmd::Alert));
    ASSERT_TRUE(WaitFor(*loop, [&] { return hostB.desktop.warnings.size() == 1; }));

    // A packet split over many reads is taken only when complete.
    const std::string packet = PacketFromA(kv::TextData("two"), cmd::Alert);
    // Each byte is sent and drained before Bob gets a moment to run. Bob must show no new alert
    // until the last byte completes the packet.
    for (std::size_t i = 0; i < packet.size(); ++i) {
        raw.Send(packet.substr(i, 1));
        ASSERT_TRUE(WaitFor(*loop, [&] { return raw.AllSent(); }));
        kvtest::RunFor(*loop, 1);
        if (i + 1 < packet.size()) {
            ASSERT_EQ(hostB.desktop.warnings.size(), 1u) << i;
        }
    }
    ASSERT_TRUE(WaitFor(*loop, [&] { return hostB.desktop.warnings.size() == 2; }));

    // Unknown codes are ignored; two packets in one write are both taken, in order.
    raw.Send(PacketFromA("x", 0) + PacketFromA("y", 2) + PacketFromA("z", 999) +
             PacketFromA(kv::TextData("three"), cmd::Alert) +
             PacketFromA(kv::TextData("four"), cmd::Alert));
    ASSERT_TRUE(WaitFor(*loop, [&] { return hostB.desktop.warnings.size() == 4; }));
    EXPECT_EQ(hostB.desktop.warnings,
              (std::vector<std::string>{"Alice says: one", "Alice says: two", "Alice says: three",
                                        "Alice says: four"}));
    // Unknown codes and garbage do not change Bob's state.
    EXPECT_EQ(peerB->State(), kv::psReady);
    // Refreshed once by the Info of the handshake, never by a state change.
    EXPECT_EQ(hostB.rowStates, std::vector<std::string>{"Ready"});
}

}  // namespace
