// Session mechanics on an in-memory link: the send pump and its window, acknowledgements,
// the receive loop, the dispatcher's rights and denials. Exact packet counts are checked
// here; PeersTcpTest.cpp runs whole conversations over real sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

#include "protocol/PeerTestHost.h"
#include "protocol/Peers.h"
#include "protocol/PeersExtensions.h"
#include "support/TempDir.h"

namespace {

using kv::TPeer;
using kv::TSendObj;
namespace cmd = kv::cmd;
using kvtest::TestHost;

// Pipe is an in-memory connection that keeps every byte it is handed in out and also splits each
// send into packets for later decoding. Send sets allSent to false, and it stays false until a
// test calls Drain or Round, which set it back to true and call DataSent. Send returns false once
// Close has cleared connected.
class Pipe : public kv::PeerConnection {
  public:
    bool IsConnected() const override { return connected; }
    bool AllSent() const override { return allSent; }
    bool Send(std::string_view bytes) override {
        if (!connected) return false;
        out.append(bytes);
        ++sends;
        // A send may carry several packets: each is recorded on its own (20-byte header with
        // the payload length at offset 16).
        while (bytes.size() >= 20) {
            // Example: a send of 5000 bytes whose length field reads 4096 is cut at 20 + 4096 =
            // 4116, and the remaining 884 bytes are read as the next packet.
            std::uint32_t length = 0;
            std::memcpy(&length, bytes.data() + 16, 4);
            // The min keeps a length field that claims more than is left from reading past the
            // send; whatever bytes remain are recorded as one packet.
            const std::size_t size = std::min<std::size_t>(bytes.size(), 20 + length);
            packets.emplace_back(bytes.substr(0, size));
            bytes.remove_prefix(size);
        }
        // A tail shorter than a header is still recorded, so no byte of a send is missing from
        // packets.
        if (!bytes.empty()) packets.emplace_back(bytes);
        allSent = false;
        return true;
    }
    void Close() override { connected = false; }

    // Tests clear this flag to simulate a dropped link. Send then refuses bytes, and the session
    // sees IsConnected as false.
    bool connected = true;
    // Starts true, so a new session sees an idle connection and may send at once.
    bool allSent = true;
    std::string out;                   // bytes not delivered yet
    std::vector<std::string> packets;  // every packet sent, in order
    int sends = 0;                     // calls of Send
};

struct Side {
    // Each side's user file lives in the shared temp dir under its own name. The peer starts in
    // psReady with a fixed loopback address, so tests need no handshake.
    Side(const kvtest::TempDir& dir, const std::string& name)
        : host(dir.str() + name + ".usr", name), peer(host, "127.0.0.1", "6610", kv::psReady) {
        auto p = std::make_unique<Pipe>();
        // The raw pointer is taken before the move empties p. It stays valid for as long as the
        // peer owns the connection.
        pipe = p.get();
        peer.SetConnection(std::move(p));
    }
    // Reports the pending bytes as sent without delivering them.
    void Drain() {
        // The bytes are thrown away, not delivered: the other side never sees them. Only the
        // sender's own counters and callbacks move on.
        pipe->out.clear();
        pipe->allSent = true;
        peer.DataSent();
    }
    // The commands in the packets sent since the last call (decoded with this side's keys).
    std::vector<std::pair<std::uint16_t, std::string>> Sent() {
        // Decoding uses this side's own compressor, key set and cipher, which is what its peer
        // used to encode. Clearing packets afterwards makes each call return only what is new
        // since the last one.
        std::vector<std::pair<std::uint16_t, std::string>> out;
        for (const auto& p : pipe->packets) {
            kv::EnvelopeContext ctx;
            ctx.compressor = &host.compressor;
            ctx.keySet = host.KeySet();
            ctx.cipher = host.SessionCipher();
            const auto r = kv::Unpack(p, ctx);
            out.emplace_back(r.code, r.data);
        }
        pipe->packets.clear();
        return out;
    }

    TestHost host;
    TPeer peer;
    Pipe* pipe;
};

// dir is declared before a and b, and members are built in declaration order, so the folder exists
// before either host opens its file.
class PairTest : public ::testing::Test {
  protected:
    // One round of what the owner's loop does: deliver sent bytes, report them sent, then run
    // the data tick of both sessions. False when nothing moved.
    bool Round() {
        bool moved = false;
        // Bytes are taken out and the source is cleared before delivery, because the loop may be
        // entered again. Reporting DataSent right after delivery mirrors a connection that
        // finished its write, which can let the sender's pump go on.
        for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            if (!from->pipe->out.empty()) {
                const std::string bytes = std::move(from->pipe->out);
                from->pipe->out.clear();
                to->peer.AppendReceived(bytes);
                from->pipe->allSent = true;
                from->peer.DataSent();
                moved = true;
            }
        }
        // Received bytes are processed before the send step, so replies and acknowledgements
        // queued while receiving leave in the same round.
        for (Side* s : {&a, &b}) {
            if (s->peer.HasWork()) {
                s->peer.ProcessReceived();
                s->peer.SendStep();
                moved = true;
            }
        }
        return moved;
    }
    // Runs rounds until nothing moves (bounded).
    int Settle(int maxRounds = 20000) {
        // The cap on rounds ends the test instead of hanging it if a session keeps reporting work.
        int rounds = 0;
        while (rounds < maxRounds && Round()) ++rounds;
        return rounds;
    }

    kvtest::TempDir dir;
    Side a{dir, "Alice"};
    Side b{dir, "Bob"};
};

std::string Bytes(std::size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on every run. Each char keeps the low 8 bits of one
    // generator output.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// The block is posted after the stream yet all three of its pieces go first: 10000 = 4096 + 4096 +
// 1808. The stream follows as 4096 + 904 = 5000.
TEST_F(PairTest, TenThousandByteBlockGoesAsThreePacketsAndOvertakesAStream) {
    a.peer.PostStream(std::make_unique<std::istringstream>(std::string(5000, 's')), 5000, 418, 0,
                      {});
    const std::string block = Bytes(10000, 1);
    a.peer.PostBlock(999, block);
    Settle();
    const auto sent = a.Sent();
    ASSERT_EQ(sent.size(), 5u);
    const std::size_t sizes[] = {4096, 4096, 1808, 4096, 904};
    const std::uint16_t codes[] = {999, 999, 999, 418, 418};
    std::string joined;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sent[i].first, codes[i]) << i;
        EXPECT_EQ(sent[i].second.size(), sizes[i]) << i;
        if (i < 3) joined += sent[i].second;
    }
    EXPECT_EQ(joined, block);
    EXPECT_TRUE(a.peer.SendQueue().empty());
    EXPECT_TRUE(b.host.desktop.warnings.empty());  // 999 and 418 were ignored
}

TEST_F(PairTest, WindowStopsThePumpUntilAnAcknowledgeArrives) {
    // Without compression each packet of a full piece is exactly 4096 + 20 = 4120 bytes, so the
    // counts below are exact.
    a.host.compression = false;
    a.peer.PostBlock(999, Bytes(40000, 2));
    for (int i = 0; i < 20; ++i) {
        // While allSent is false a step may send nothing, so each send is drained to let the next
        // step run. Twenty steps are more than enough, and it is the window that stops the pump at
        // four packets.
        a.peer.SendStep();
        if (!a.pipe->allSent) a.Drain();
    }
    // 4 packets of 4120 bytes: after the third 12360 <= 16384, after the fourth 16480 > 16384.
    // They go in batches of at least 8192 bytes: two sends.
    EXPECT_EQ(a.pipe->packets.size(), 4u);
    EXPECT_EQ(a.pipe->sends, 2);
    EXPECT_EQ(a.peer.Unacknowledged(), 4 * 4120);
    EXPECT_FALSE(a.peer.HasWork());

    a.peer.Dispatch(cmd::Acknowledge, kv::EmptyText());
    EXPECT_EQ(a.peer.Unacknowledged(), 0);
    // Once the acknowledge has cleared the count the window is open again, and the session reports
    // work without new input.
    EXPECT_TRUE(a.peer.HasWork());
    a.peer.SendStep();
    // The third send takes two more packets (2 × 4120 = 8240 ≥ 8192), which makes six in all.
    EXPECT_EQ(a.pipe->packets.size(), 6u);
    EXPECT_EQ(a.pipe->sends, 3);
}

TEST_F(PairTest, ReceiverAcknowledgesOnceAfter8192BytesWhenTheBufferIsEmpty) {
    // Packets of 1024 data bytes (1048 on the wire): 8 of them are 8384 bytes.
    std::string stream;
    // An unkeyed, uncompressed context, so the packets below are exactly what b decodes with its
    // own empty key set.
    kv::EnvelopeContext plain;
    plain.compressor = &a.host.compressor;
    plain.useCompression = false;
    const std::string packet = kv::Pack(Bytes(1024, 3), 999, plain).packet;
    for (int i = 0; i < 8; ++i) stream += packet;
    // Only acknowledgements with four zero bytes of data are counted. b.Sent clears the packet
    // list, so each call counts only new ones.
    auto acks = [&] {
        int n = 0;
        for (const auto& [code, data] : b.Sent())
            n += code == cmd::Acknowledge && data == std::string(4, '\0');
        return n;
    };

    // All but the last 10 bytes: a partial packet remains, so no acknowledgement yet.
    b.peer.AppendReceived(stream.substr(0, stream.size() - 10));
    b.peer.ProcessReceived();
    EXPECT_EQ(acks(), 0);
    // The counter includes the bytes of the partial packet: 8384 − 10 = 8374.
    EXPECT_EQ(b.peer.ReceivedSinceAck(), static_cast<std::int32_t>(stream.size() - 10));

    // The connection is idle: the acknowledgement goes straight out.
    b.peer.AppendReceived(stream.substr(stream.size() - 10));
    b.peer.ProcessReceived();
    EXPECT_EQ(acks(), 1);
    EXPECT_TRUE(b.peer.SendQueue().empty());
    EXPECT_EQ(b.peer.ReceivedSinceAck(), 0);

    // Below the threshold nothing more is sent.
    b.Drain();
    b.peer.AppendReceived(packet);
    b.peer.ProcessReceived();
    EXPECT_EQ(acks(), 0);

    // With bytes still waiting in the connection it is queued like any block.
    b.pipe->allSent = false;
    b.peer.AppendReceived(stream);
    b.peer.ProcessReceived();
    ASSERT_EQ(b.peer.SendQueue().size(), 1u);
    EXPECT_EQ(b.peer.SendQueue().front()->code, cmd::Acknowledge);
}

// Within the agreed wide window the receiver acknowledges every 256 KiB received, also when
// its buffer ends inside a packet (as it mostly does while the sender is ahead); a receiver of
// the common rule still waits for whole packets.
TEST_F(PairTest, AgreedReceiverAcknowledgesEvery256KiBEvenInsideAPacket) {
    kv::EnvelopeContext plain;
    plain.compressor = &a.host.compressor;
    plain.useCompression = false;
    const std::string packet = kv::Pack(Bytes(4096, 5), 999, plain).packet;
    std::string stream;
    while (stream.size() < static_cast<std::size_t>(kv::ext::kWideAckStep) + 4096) stream += packet;
    for (bool agreed : {false, true}) {
        SCOPED_TRACE(agreed);
        // Each pass gets its own folder and side, so the first pass's counters and agreement
        // cannot carry into the second.
        kvtest::TempDir tmp;
        Side r(tmp, "Receiver");
        if (agreed) {
            // The peer's offer and agreement are dispatched as if they had arrived. The step
            // flushes this side's own packets, and Sent and Drain discard them so only
            // acknowledgements are counted below.
            r.peer.StartSession();  // its own offer
            r.peer.Dispatch(kv::ext::ExtensionOffer, kv::ext::OfferData(kv::ext::AllFeatures));
            r.peer.Dispatch(kv::ext::ExtensionAgree, kv::ext::AgreeData(kv::ext::AllFeatures));
            r.peer.SendStep();
            r.Sent();
            r.Drain();
        }
        // AckStep is the threshold the receive loop uses, chosen by whether the extensions were
        // agreed.
        ASSERT_EQ(r.peer.AckStep(), agreed ? kv::ext::kWideAckStep : kv::kAckAfter);
        r.peer.AppendReceived(std::string_view(stream).substr(0, stream.size() - 10));
        r.peer.ProcessReceived();
        int acks = 0;
        for (const auto& [code, data] : r.Sent()) acks += code == cmd::Acknowledge;
        EXPECT_EQ(acks, agreed ? 1 : 0);
        // A common receiver holds every byte, partial packet included, in its counter. An agreed
        // one reset the counter when it acknowledged.
        EXPECT_EQ(r.peer.ReceivedSinceAck(),
                  agreed ? 0 : static_cast<std::int32_t>(stream.size() - 10));
    }
}

TEST_F(PairTest, WholePacketsAreAcknowledgedBeforeTheyAreDecoded) {
    kv::EnvelopeContext plain;
    plain.compressor = &a.host.compressor;
    std::string stream;
    // Eight packets of 1024 data bytes pass the 8192 threshold, so the acknowledgement is due
    // before the WantChat that follows is dispatched.
    for (int i = 0; i < 8; ++i) stream += kv::Pack(Bytes(1024, 9), 999, plain).packet;
    stream += kv::Pack(kv::EmptyText(), cmd::WantChat, plain).packet;  // always answered
    b.peer.AppendReceived(stream);
    b.peer.ProcessReceived();
    b.Drain();
    const auto sent = b.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, cmd::Acknowledge);
    // Which reply comes depends on the rights of b's default user. The order is what the test
    // checks.
    EXPECT_TRUE(sent[1].first == cmd::AbleChat || sent[1].first == cmd::DenyChat);
}

TEST_F(PairTest, NestedLoopsInsideHandlersKeepPacketOrder) {
    // Receive side: a box shown for the first packet runs the receive loop again (a nested
    // loop); every packet is still handled once and in order.
    kv::EnvelopeContext plain;
    plain.compressor = &a.host.compressor;
    std::string stream;
    for (const char* text : {"one", "two", "three"})
        stream += kv::Pack(kv::TextData(text), cmd::ErrorText, plain).packet;
    int nested = 0;
    // The counter lets the hook run the loop only once. The inner loop handles the remaining
    // packets, and the outer loop must not handle them again.
    b.host.desktop.duringSysErrorBox = [&] {
        if (nested++ == 0) b.peer.ProcessReceived();
    };
    b.peer.AppendReceived(stream);
    b.peer.ProcessReceived();
    EXPECT_EQ(b.host.desktop.sysErrors,
              (std::vector<std::string>{"Error at New Name: one", "Error at New Name: two",
                                        "Error at New Name: three"}));
    // An empty buffer after both loops shows each packet was taken out exactly once.
    EXPECT_TRUE(b.peer.ReceiveBuffer().empty());

    // Send side: a piece's callback that posts a block and runs the pump again (a nested
    // loop) changes nothing until the step that took the piece has handed its batch over.
    a.host.compression = false;
    bool posted = false;
    // 9000 bytes split as 4096 + 4096 + 808. The callback fires after the first piece and posts a
    // 7-byte block, which goes out between the stream's pieces.
    a.peer.PostStream(std::make_unique<std::istringstream>(std::string(9000, 's')), 9000, 418, 0,
                      [&](TPeer& peer, TSendObj&) {
                          // Without the flag every piece's callback would post another block and
                          // start yet another nested pump.
                          if (posted) return;
                          posted = true;
                          peer.PostBlock(999, "between");
                          peer.SendStep();
                      });
    Settle();
    std::vector<std::pair<std::uint16_t, std::size_t>> order;
    for (const auto& [code, data] : a.Sent()) order.emplace_back(code, data.size());
    EXPECT_EQ(order, (std::vector<std::pair<std::uint16_t, std::size_t>>{
                         {418, 4096}, {999, 7}, {418, 4096}, {418, 808}}));
}

TEST_F(PairTest, AcknowledgeGoesOutEvenWhenTheWindowIsFull) {
    // Left compressed, so the exact packet sizes are not relied on here, only that the window ends
    // up exceeded.
    a.peer.PostBlock(999, Bytes(40000, 4));
    for (int i = 0; i < 20; ++i) {
        a.peer.SendStep();
        if (!a.pipe->allSent) a.Drain();
    }
    ASSERT_GT(a.peer.Unacknowledged(), kv::kSendWindow);
    const std::size_t before = a.pipe->packets.size();
    a.peer.PostBlock(cmd::Acknowledge, kv::EmptyText());  // as the receive loop queues it
    a.peer.SendStep();
    // The acknowledgement goes out even though Unacknowledged is above kSendWindow.
    ASSERT_EQ(a.pipe->packets.size(), before + 1);
    EXPECT_EQ(a.Sent().back().first, cmd::Acknowledge);
    a.Drain();
    a.peer.SendStep();  // the data still waits for the window
    // Sent cleared the list at the previous check, so zero means the step wrote no data packet.
    EXPECT_EQ(a.pipe->packets.size(), 0u);
}

// Both sides fill their windows before anything is delivered, so each can only continue once the
// other's acknowledgements come back. This works only if a side acknowledges while its own sending
// is blocked.
TEST_F(PairTest, BigBlocksBothWaysAtOnceComplete) {
    const std::string fromA = Bytes(300000, 5), fromB = Bytes(300000, 6);
    a.peer.PostBlock(999, fromA);
    b.peer.PostBlock(999, fromB);
    // Let both fill their windows before anything is delivered.
    for (int i = 0; i < 10; ++i) {
        for (Side* s : {&a, &b}) {
            s->peer.SendStep();
            if (!s->pipe->allSent) {
                // Unlike Drain, this reports the send done but keeps the bytes in out, so Settle
                // still delivers them to the other side.
                s->pipe->allSent = true;
                s->peer.DataSent();
            }
        }
    }
    ASSERT_GT(a.peer.Unacknowledged(), kv::kSendWindow);
    ASSERT_GT(b.peer.Unacknowledged(), kv::kSendWindow);
    Settle();
    EXPECT_TRUE(a.peer.SendQueue().empty());
    EXPECT_TRUE(b.peer.SendQueue().empty());
    std::size_t dataBytes = 0;
    // Only code 999 payloads are summed, so acknowledgements mixed into the stream don't change
    // the total.
    for (const auto& [code, data] : a.Sent())
        if (code == 999) dataBytes += data.size();
    EXPECT_EQ(dataBytes, fromA.size());
}

TEST_F(PairTest, WrongKeyStateKeepsTheQueueUntouched) {
    a.peer.PostBlock(cmd::ChatLine, kv::TextData("hi"));
    // In psWrongKey HasWork is false and SendStep writes nothing, but the queued item is kept
    // rather than dropped.
    a.peer.SetState(kv::psWrongKey);
    EXPECT_FALSE(a.peer.HasWork());
    a.peer.SendStep();
    EXPECT_TRUE(a.pipe->packets.empty());
    EXPECT_EQ(a.peer.SendQueue().size(), 1u);
}

TEST_F(PairTest, UndecodablePacketsSwitchToWrongKeyAndTheNextGoodOneBack) {
    b.host.SetKey("bob's key");
    a.peer.PostBlock(999, "x");
    Settle();
    // The key is a lock: a plain packet is refused by a keyed receiver, and not dispatched.
    EXPECT_EQ(b.peer.State(), kv::psWrongKey);

    // A key different from b's still cannot be decoded, so b stays in psWrongKey and rowStates
    // gains no second entry.
    a.host.SetKey("alice's key");
    a.peer.PostBlock(999, "x");
    Settle();
    EXPECT_EQ(b.peer.State(), kv::psWrongKey);
    // Refreshed once on entering the state, not again while in it.
    EXPECT_EQ(b.host.rowStates, std::vector<std::string>{"Wrong key"});

    // The first packet b can decode returns it to psReady, and the row is refreshed a second time.
    a.host.SetKey("bob's key");
    a.peer.PostBlock(999, "x");
    Settle();
    EXPECT_EQ(b.peer.State(), kv::psReady);
    EXPECT_EQ(b.host.rowStates, (std::vector<std::string>{"Wrong key", "Ready"}));
}

TEST_F(PairTest, BadExtractionShowsItsBoxAndCountsAsUndecodable) {
    const std::string payload = std::string("\x05\x00\xCD\x01\x02\x03\x48", 7) + "ZUNO";
    // The header is built by hand: the text, then three 32-bit values in host byte order. The last
    // is the payload length that Pipe and ForEachPacket also read at offset 16.
    std::string packet = "TAVO2718";
    for (std::uint32_t v : {8u, 0x10u, static_cast<std::uint32_t>(payload.size())})
        packet.append(reinterpret_cast<const char*>(&v), 4);
    b.peer.AppendReceived(packet + payload);
    b.peer.ProcessReceived();
    EXPECT_EQ(b.host.desktop.errors, std::vector<std::string>{"Bad extraction!"});
    // An extraction failure is handled like any undecodable packet: the box is shown and the state
    // switches.
    EXPECT_EQ(b.peer.State(), kv::psWrongKey);
}

TEST_F(PairTest, KeyThatCannotKeyTheCipherSendsNothing) {
    a.host.SetKey(std::string(57, 'k'));  // too long for Blowfish
    // The key is set but the cipher is null, so every packet would need a handle that does not
    // exist.
    ASSERT_TRUE(a.host.KeySet());
    ASSERT_EQ(a.host.SessionCipher(), nullptr);
    a.peer.PostBlock(999, "one");
    a.peer.PostBlock(999, "two");
    Settle();
    // Both posts are dropped from the queue without a byte written, and only one error box is
    // shown for the two of them.
    EXPECT_TRUE(a.pipe->packets.empty());
    EXPECT_TRUE(a.peer.SendQueue().empty());
    EXPECT_EQ(a.host.desktop.errors, std::vector<std::string>{"BF: Need a handle"});
}

TEST_F(PairTest, StreamItemsCallBackPerPieceAndForEmptyAndFailedStreams) {
    std::vector<std::string> events;
    auto record = [&](const char* tag) {
        // Each event records the tag, the item's progress and its error at the moment of the
        // callback.
        return [&events, tag](TPeer&, TSendObj& item) {
            events.push_back(std::string(tag) + ":" + std::to_string(item.progress) + ":" +
                             std::to_string(item.error));
        };
    };
    a.peer.PostStream(std::make_unique<std::istringstream>(std::string(5000, 'x')), 5000, 418, 0,
                      record("body"));
    a.peer.PostStream(std::make_unique<std::istringstream>(std::string()), 0, 418, 0,
                      record("empty"));
    // Announces more than the stream holds: the second read fails.
    a.peer.PostStream(std::make_unique<std::istringstream>(std::string(4100, 'y')), 9000, 418, 0,
                      record("short"));
    Settle();
    // The body calls back once per piece (4096, then 5000). The empty stream calls back once with
    // 0. The short stream succeeds for its first 4096 bytes, then its second read fails with error
    // −4 while progress stays at 4096.
    EXPECT_EQ(events, (std::vector<std::string>{"body:4096:0", "body:5000:0", "empty:0:0",
                                                "short:4096:0", "short:4096:-4"}));
    // Items whose streams failed or ended are removed, so the queue is empty.
    EXPECT_TRUE(a.peer.SendQueue().empty());
}

TEST_F(PairTest, StreamChecksumIsTheCrcRegisterOfTheBytesRead) {
    TSendObj& item =
        a.peer.PostStream(std::make_unique<std::istringstream>("123456789"), 9, 418, 0, {});
    std::uint32_t checksum = 0;
    item.callback = [&](TPeer&, TSendObj& it) { checksum = it.checksum; };
    Settle();
    // CRC-32 of "123456789" is 0xCBF43926; without the final complement 0x340BC6D9.
    EXPECT_EQ(checksum, 0x340BC6D9u);
}

TEST_F(PairTest, ItemMayBeRemovedInsideItsOwnCallback) {
    // The item's stream counts its own destruction: the item is destroyed exactly once.
    struct CountedStream : std::istringstream {
        // The stream is owned by the item through the unique_ptr, so its destructor running shows
        // when the item releases it.
        CountedStream(std::string text, int& count) : std::istringstream(text), count_(count) {}
        ~CountedStream() override { ++count_; }
        int& count_;
    };
    int releases = 0;
    a.peer.PostStream(std::make_unique<CountedStream>(std::string(9000, 'x'), releases), 9000, 418,
                      0, [](TPeer& peer, TSendObj& it) { peer.RemoveItem(&it); });
    a.peer.PostBlock(999, "after");
    Settle();
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(a.peer.SendQueue().empty());
    const auto sent = a.Sent();
    // The block posted after the stream still goes first, the same priority shown in the first
    // test.
    ASSERT_EQ(sent.size(), 2u);  // the block first, then one piece of the stream
    EXPECT_EQ(sent[1].second.size(), 4096u);
}

TEST_F(PairTest, ResetSessionClearsTheConnectionState) {
    a.peer.SetChatWindow(true);
    a.peer.SetFileBrowser(true);
    // The fake partial packet sits in the receive buffer and must be dropped by the reset.
    a.peer.AppendReceived("TAVO2718 partial packet...");
    a.peer.PostBlock(999, Bytes(100, 7));
    a.peer.SendStep();
    ASSERT_GT(a.peer.Unacknowledged(), 0);
    // The connection still holds the first block (allSent is false), so this step does not send
    // the second and it stays queued.
    a.peer.PostBlock(999, Bytes(100, 8));  // the connection has not taken the first yet
    a.peer.SendStep();
    a.peer.ResetSession();
    EXPECT_EQ(a.peer.State(), kv::psOffline);
    EXPECT_TRUE(a.peer.ReceiveBuffer().empty());
    EXPECT_EQ(a.peer.ReceivedSinceAck(), 0);
    EXPECT_EQ(a.peer.Unacknowledged(), 0);
    // The reset closes the chat window and releases the file browser on the desktop, each exactly
    // once.
    EXPECT_FALSE(a.peer.HasFileBrowser());
    EXPECT_EQ(a.host.desktop.chat, std::vector<std::string>{"closed"});
    EXPECT_EQ(a.host.desktop.browserReleased, 1);
    EXPECT_EQ(a.peer.SendQueue().size(), 1u);  // cleared by the owner before the next call
}

// ---- Dispatcher ----

class DispatchTest : public ::testing::Test {
  protected:
    DispatchTest()
        : host(dir.str() + "kvnet.usr", "Me"), peer(host, "10.0.0.2", "6610", kv::psReady) {
        host.files = &files;
        auto p = std::make_unique<Pipe>();
        peer.SetConnection(std::move(p));
        // The Info that identifies the peer may queue replies, and clearing them gives each test
        // an empty queue.
        peer.Dispatch(cmd::Info, Info("Desk2"));  // no password: logged in by name
        peer.ClearSendQueue();
    }
    // The Info data is two text fields, the name and then the port; "Desk2" and "6611" are later
    // identified as "Desk2@6611".
    static std::string Info(const std::string& name) {
        std::string d;
        kv::AppendText(d, name);
        kv::AppendText(d, "6611");
        return d;
    }
    // Requests from this peer are checked against the default user's bitmask, as the tests below
    // rely on.
    void SetDefaultRights(std::uint16_t rights) { host.rights.DefaultUser().rights = rights; }
    // Returns the codes queued since the last call and clears the queue, so every check starts
    // empty.
    std::vector<std::uint16_t> Queued() {
        std::vector<std::uint16_t> codes;
        for (const auto& item : peer.SendQueue()) codes.push_back(item->code);
        peer.ClearSendQueue();
        return codes;
    }

    kvtest::TempDir dir;
    TestHost host;
    kvtest::RecordingFileService files;
    TPeer peer;
};

TEST_F(DispatchTest, RequestsAreAnsweredByTheirRight) {
    struct Case {
        std::uint16_t code;
        int right;
        std::uint16_t denial;
        std::uint16_t reply;  // sent by the session when granted (0: handed to the service)
    } cases[] = {
        {cmd::Alert, 0, cmd::DenyAlert, 0},
        {cmd::WantChat, 1, cmd::DenyChat, cmd::AbleChat},
        {cmd::WantList, 2, cmd::DenyList, cmd::AbleList},
        {cmd::WantUpload, 4, cmd::DenyUpload, cmd::AbleUpload},
        {cmd::GiveFileHead, 3, cmd::DenyDownload, 0},
        {cmd::HaveFileHeadByHim, 4, cmd::DenyUpload, 0},
        {cmd::DeleteFiles, 5, cmd::DenyDelete, 0},
        {cmd::RenameFile, 6, cmd::DenyRename, 0},
        {cmd::MakeFile, 7, cmd::DenyMakeFile, 0},
        {cmd::MakeFolder, 8, cmd::DenyMakeFolder, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string data = kv::TextData("some\\path");
        // The denial pass removes only the case's own bit. Example: WantList has right 2, so the
        // mask is kAllRights & ~0b100; it gets DenyList and the file service is not called.
        SetDefaultRights(static_cast<std::uint16_t>(kv::kAllRights & ~(1u << c.right)));
        files.calls.clear();
        peer.Dispatch(c.code, data);
        EXPECT_EQ(Queued(), std::vector<std::uint16_t>{c.denial});
        EXPECT_TRUE(files.calls.empty());

        // The grant pass sets only that bit. A case with a reply gets exactly that reply, and the
        // others are handed to the file service with the same data.
        SetDefaultRights(static_cast<std::uint16_t>(1u << c.right));
        peer.Dispatch(c.code, data);
        const std::vector<std::uint16_t> replies = Queued();
        if (c.reply) {
            EXPECT_EQ(replies, std::vector<std::uint16_t>{c.reply});
        } else {
            EXPECT_TRUE(replies.empty());
        }
        // Alert has no reply and no service call: it is shown locally, so it counts as neither.
        const bool served = c.reply == 0 && c.code != cmd::Alert;
        ASSERT_EQ(files.calls.size(), served ? 1u : 0u);
        if (served) {
            EXPECT_EQ(files.calls[0].second, data);
        }
    }
    EXPECT_TRUE(host.desktop.Logged("GiveFileHead: Deny Download:some\\path"));
    EXPECT_TRUE(host.desktop.Logged("HaveFileHeadByHim: DenyUploadsome\\path"));
    EXPECT_TRUE(host.desktop.Logged("WantUpload:"));
}

TEST_F(DispatchTest, DownloadRequestIsIgnoredWhileThePeersSlotIsBusy) {
    SetDefaultRights(0);
    // While the peer's slot holds a transfer the request is dropped without even a denial,
    // although the user has no rights.
    peer.peerTransfer = 7;  // any transfer's serial number
    peer.Dispatch(cmd::GiveFileHead, kv::TextData("a.txt"));
    EXPECT_TRUE(Queued().empty());
    // The slot is cleared again, since later code in this fixture may depend on it being free.
    peer.peerTransfer = 0;
}

TEST_F(DispatchTest, DenialsAndErrorsShowTheirBoxes) {
    struct Case {
        std::uint16_t code;
        const char* text;
        bool handedOver;
    } cases[] = {
        {cmd::DenyAlert, "Alert messages are not permitted", false},
        {cmd::DenyChat, "Chat sessions are not permitted", false},
        {cmd::DenyList, "File browsing is not permitted", false},
        {cmd::DenyDelete, "File deletion is not permitted", true},
        {cmd::DenyRename, "File renaming is not permitted", true},
        {cmd::DenyMakeFolder, "Folder creation is not permitted", true},
        {cmd::DenyMakeFile, "File creation is not permitted", true},
    };
    for (const Case& c : cases) {
        host.desktop.warnings.clear();
        files.calls.clear();
        // Each denial shows a warning prefixed with the peer's name. Only the file-operation
        // denials are also passed on to the service.
        peer.Dispatch(c.code, kv::EmptyText());
        EXPECT_EQ(host.desktop.warnings, std::vector<std::string>{std::string("Desk2: ") + c.text});
        EXPECT_EQ(files.calls.size(), c.handedOver ? 1u : 0u) << c.code;
    }
    peer.Dispatch(cmd::ErrorText, kv::TextData("Error deleting file"));
    EXPECT_EQ(host.desktop.sysErrors,
              std::vector<std::string>{"Error at Desk2: Error deleting file"});
}

TEST_F(DispatchTest, UnknownCodesAndRepliesWithoutAServiceAreIgnored) {
    // With no file service, replies that would go to it must be dropped quietly, just like unknown
    // codes.
    host.files = nullptr;
    const std::size_t logged = host.desktop.log.size();
    for (std::uint16_t code : {0, 2, 999, 65535, 306, 308, 412, 418, 470}) {
        peer.Dispatch(code, kv::TextData("x"));
    }
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(host.desktop.log.size(), logged);
    EXPECT_TRUE(host.desktop.warnings.empty());
    EXPECT_TRUE(host.desktop.sysErrors.empty());
}

TEST_F(DispatchTest, AlertsAndChat) {
    // Bits 0 and 1 are the alert and chat rights of the dispatcher table above.
    SetDefaultRights(0b11);
    // A chat line arriving before any chat window exists is ignored, not shown.
    peer.Dispatch(cmd::ChatLine, kv::TextData("too early"));  // no chat window yet
    EXPECT_TRUE(host.desktop.chat.empty());

    peer.Dispatch(cmd::Alert, kv::TextData("Lunch?"));
    EXPECT_EQ(host.desktop.warnings, std::vector<std::string>{"Desk2 says: Lunch?"});
    EXPECT_TRUE(host.desktop.Logged("HaveAlert"));

    peer.Dispatch(cmd::WantChat, kv::EmptyText());
    EXPECT_EQ(Queued(), std::vector<std::uint16_t>{cmd::AbleChat});
    EXPECT_TRUE(peer.HasChatWindow());
    EXPECT_EQ(host.desktop.sounds, std::vector<std::string>{"StartChat.wav"});
    peer.Dispatch(cmd::ChatLine, kv::TextData("hello"));
    peer.Dispatch(cmd::ChatDraft, kv::TextData("typ"));
    peer.Dispatch(cmd::ChatDraft, kv::EmptyText());
    EXPECT_EQ(host.desktop.chat,
              (std::vector<std::string>{"opened", "line:hello", "draft:typ", "draft:"}));

    // AbleList is the other side's answer, so it opens the browser without any right of this
    // side's user.
    peer.Dispatch(cmd::AbleList, kv::EmptyText());
    EXPECT_EQ(host.desktop.browsingAccepted, 1);
    EXPECT_TRUE(peer.HasFileBrowser());
}

TEST_F(DispatchTest, NodeListIsTakenOnlyWhileSignedIn) {
    const std::string list = kv::TextData("1.2.3.4:6610\r\n5.6.7.8:6620\r\n");
    // Before the host is signed in the list is neither passed on nor logged.
    peer.Dispatch(cmd::HaveNodeList, list);
    EXPECT_TRUE(host.nodeLists.empty());
    EXPECT_FALSE(host.desktop.Logged("Have node list"));
    host.signedIn = true;
    peer.Dispatch(cmd::HaveNodeList, list);
    ASSERT_EQ(host.nodeLists.size(), 1u);
    // The text is split on CRLF into one entry per address.
    EXPECT_EQ(host.nodeLists[0], (std::vector<std::string>{"1.2.3.4:6610", "5.6.7.8:6620"}));
    EXPECT_TRUE(host.desktop.Logged("Have node list"));
}

TEST_F(DispatchTest, InfoIdentifiesThePeerAndAsksForAPasswordOnlyWhenOneIsSet) {
    // The fixture's Info already identified the peer once and ran one duplicate check.
    EXPECT_EQ(host.identified, std::vector<std::string>{"Desk2@6611"});
    EXPECT_EQ(host.duplicateChecks, 1);
    EXPECT_TRUE(peer.IsLoggedIn());

    kv::TUser& locked = host.rights.AddUser();
    ASSERT_TRUE(host.rights.RenameUser(locked, "Locked"));
    kv::AccessRights::SetHisPswd(locked, "pw");
    // A user with a password leaves the peer logged out and queues a Challenge instead.
    peer.Dispatch(cmd::Info, Info("Locked"));
    EXPECT_FALSE(peer.IsLoggedIn());
    ASSERT_EQ(peer.SendQueue().size(), 1u);
    EXPECT_EQ(peer.SendQueue().front()->code, cmd::Challenge);
    kv::FieldReader r(peer.SendQueue().front()->data);
    const std::string challenge = r.Text();
    // The challenge is a 16-digit decimal text and is also kept by the session for checking the
    // Login.
    EXPECT_EQ(challenge.size(), 16u);
    EXPECT_EQ(challenge.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(challenge, peer.ChallengeText());
}

TEST_F(DispatchTest, FailedLoginsFromOneAddressAreSlowedDownNotOthers) {
    kv::TUser& locked = host.rights.AddUser();
    ASSERT_TRUE(host.rights.RenameUser(locked, "Locked"));
    kv::AccessRights::SetHisPswd(locked, "pw");
    // Each attempt sends Info, drops the queued challenge, then answers it.
    auto login = [&](TPeer& p, const std::string& answer) {
        p.Dispatch(cmd::Info, Info("Locked"));
        p.ClearSendQueue();
        p.Dispatch(cmd::Login, kv::TextData(answer));
        return p.IsLoggedIn();
    };
    // 3000 wrong passwords at once from one address: a few are checked (a mistyped password
    // costs nothing), the rest fail unchecked.
    const int free = kv::LoginThrottle::kFreeFailures;
    for (int i = 0; i < 3000; ++i) EXPECT_FALSE(login(peer, "wrong answer"));
    // After kFreeFailures checked failures the next one logs the throttle message once. Every
    // later attempt in the same instant fails without a check and without a log line.
    EXPECT_EQ(host.desktop.Count("Unsuccessful Login"), free + 1);
    EXPECT_EQ(host.desktop.Count("Unsuccessful Login: too many failed logins from 10.0.0.2, "
                                 "the next is checked in 1 s"),
              1);

    // The right password from another address is not slowed down.
    TPeer other(host, "10.0.0.3", "6610", kv::psReady);
    other.SetConnection(std::make_unique<Pipe>());
    other.Dispatch(cmd::Info, Info("Locked"));
    std::string answer = other.ChallengeText();
    // The right answer is the session's challenge encrypted in place with a key made from the
    // password.
    kv::blowfish::Key("pw").EncryptInPlace(answer);
    other.Dispatch(cmd::Login, kv::TextData(answer));
    EXPECT_TRUE(other.IsLoggedIn());

    // The delay doubles with each failure: 500 ms, then 1 s.
    host.clock.Advance(kv::LoginThrottle::kFirstDelayMs);
    EXPECT_FALSE(login(peer, "wrong answer"));
    EXPECT_EQ(host.desktop.Count("Unsuccessful Login"), free + 2);
    host.clock.Advance(kv::LoginThrottle::kFirstDelayMs);
    EXPECT_FALSE(login(peer, "wrong answer"));
    EXPECT_EQ(host.desktop.Count("Unsuccessful Login"), free + 2);
    host.clock.Advance(kv::LoginThrottle::kFirstDelayMs);
    EXPECT_FALSE(login(peer, "wrong answer"));
    EXPECT_EQ(host.desktop.Count("Unsuccessful Login"), free + 3);
}

// Random commands with random data, rights on and off: no crash, no stray replies.
TEST_F(DispatchTest, FuzzedCommandsAreHandledSafely) {
    std::mt19937 gen(777);
    // The table holds the common codes plus 0 and 999, so both known handlers and the unknown-code
    // path are hit.
    const std::uint16_t codes[] = {8,   10,  12,  14,  16,  18,  100, 102, 200, 202, 204, 206,
                                   208, 300, 302, 304, 306, 308, 310, 312, 314, 316, 400, 402,
                                   404, 406, 408, 410, 412, 414, 416, 418, 420, 422, 430, 432,
                                   440, 442, 450, 452, 454, 460, 462, 464, 470, 472, 0,   999};
    // Signing in makes node lists reach the host as well.
    host.signedIn = true;
    for (int i = 0; i < 5000; ++i) {
        SetDefaultRights(static_cast<std::uint16_t>(gen()));
        const std::uint16_t code = codes[gen() % std::size(codes)];
        std::string data = Bytes(gen() % 40, gen());
        if (gen() % 2) {  // a plausible text with a wrong length now and then
            data = kv::TextData(Bytes(gen() % 20, gen()));
            if (gen() % 3 == 0) data[0] = static_cast<char>(gen());
        }
        peer.Dispatch(code, data);
        // Whatever the rights and data, a single command queues at most two replies.
        ASSERT_LE(peer.SendQueue().size(), 2u);
        peer.ClearSendQueue();
    }
}

// Random bytes into the receive loop: undecodable or ignored, never a crash.
TEST_F(PairTest, FuzzedReceiveStreamIsHandledSafely) {
    std::mt19937 gen(99);
    kv::EnvelopeContext plain;
    plain.compressor = &a.host.compressor;
    for (int i = 0; i < 3000; ++i) {
        // Random chunks are mixed with packed packets that have one byte overwritten. The packet
        // is never empty, since it has at least a header, so the modulo is defined.
        std::string chunk = Bytes(gen() % 200, gen());
        if (gen() % 2) {
            std::string packet = kv::Pack(Bytes(gen() % 64, gen()), gen() % 500, plain).packet;
            const std::size_t at = gen() % packet.size();
            packet[at] = static_cast<char>(gen());
            chunk += packet;
        }
        b.peer.AppendReceived(chunk);
        b.peer.ProcessReceived();
        // The buffer must stay under 64 KiB, so garbage cannot grow it without bound.
        ASSERT_LT(b.peer.ReceiveBuffer().size(), 64u * 1024);
        b.peer.ClearSendQueue();
    }
    // Bad input may switch the session to psWrongKey, but never to any state other than these two.
    EXPECT_TRUE(b.peer.State() == kv::psReady || b.peer.State() == kv::psWrongKey);
}

}  // namespace
