// A peer that behaves as an attacker would, against a real session over TCP on 127.0.0.1:
// packets without the key, requests that are never read, unsolicited list pieces.
#include <gtest/gtest.h>

#include "platform/Files.h"
#include "platform/WirePath.h"
#include "protocol/MemCmpr.h"
#include "protocol/Peers.h"
#include "protocol/PeersEnvelope.h"
#include "protocol/PeersFileService.h"
#include "protocol/PeersTcp.h"
#include "support/FilePeers.h"
#include "support/TempDir.h"

using kvtest::files::FilePair;

namespace {

// Packet bytes as a peer without any key makes them.
std::string PlainPacket(std::uint16_t code, const std::string& data) {
    kv::EnvelopeContext plain;
    plain.useCompression = false;
    return kv::Pack(data, code, plain).packet;
}

TEST(HostilePeer, PlainCommandsAreRefusedWhileTheKeyIsSet) {
    kvtest::TempDir tmp;
    FilePair pair(tmp.path().string());
    pair.SetKey("circle key");
    ASSERT_TRUE(pair.Connect());
    tmp.Write("a/victim.txt", "keep me");
    kv::TPeer& atA = *pair.a->peer;
    kv::TPeer& atB = *pair.b->peer;

    // b writes packets without encryption straight onto its connection.
    std::string bytes = PlainPacket(kv::cmd::MakeFile, kv::TextData("")) +
                        PlainPacket(kv::cmd::DeleteFiles, kv::TextData("victim.txt"));
    ASSERT_TRUE(atB.Connection()->Send(bytes));
    ASSERT_TRUE(pair.WaitFor([&] { return atA.State() == kv::psWrongKey; }));
    pair.RunFor(200);
    EXPECT_EQ(kv::ReadWholeFile(pair.a->folder + "victim.txt").value_or(""), "keep me");
    EXPECT_FALSE(kv::PathExists(pair.a->folder + "NewFile.txt"));

    // The same request under the shared key is carried out, and the session is ready again.
    atB.PostBlock(kv::cmd::MakeFile, kv::TextData(""));
    ASSERT_TRUE(pair.WaitFor([&] { return kv::PathExists(pair.a->folder + "NewFile.txt"); }));
    EXPECT_EQ(atA.State(), kv::psReady);
}

TEST(HostilePeer, RequestsOfAPeerThatReadsNoRepliesWaitWithinTheBounds) {
    kvtest::TempDir tmp;
    FilePair pair(tmp.path().string());
    ASSERT_TRUE(pair.Connect());
    // A folder whose list is about 60 KB.
    for (int i = 0; i < 300; ++i)
        tmp.Write("a/big/" + std::string(190, 'n') + std::to_string(1000 + i), "x");
    kv::TPeer& atA = *pair.a->peer;
    kv::TPeer& atB = *pair.b->peer;
    pair.b->OpenBrowser();

    // b stops reading and writes 400 list requests at once, past its own window.
    ASSERT_NE(pair.b->socket, nullptr);
    kv::TcpSocket& socketB = *pair.b->socket;
    socketB.PauseReading(true);
    const int requests = 400;
    std::string bytes;
    for (int i = 0; i < requests; ++i)
        bytes += PlainPacket(kv::cmd::GiveFileList, kv::TextData("big\\"));
    ASSERT_TRUE(atB.Connection()->Send(bytes));
    std::size_t mostQueued = 0, mostHeld = 0;
    for (int i = 0; i < 40; ++i) {
        pair.RunFor(50);
        mostQueued = std::max(mostQueued, atA.QueuedBytes());
        mostHeld = std::max(mostHeld, atA.HeldBytes() + atA.ReceiveBuffer().size());
    }
    // Without the bound the queue would hold all 400 replies (about 24 MB).
    EXPECT_GT(mostQueued, kv::kMaxQueuedBytes / 2);
    EXPECT_LE(mostQueued, kv::kMaxQueuedBytes + 128 * 1024);
    EXPECT_LE(mostHeld, kv::kMaxHeldBytes + 2 * kv::kReceiveCapacity);
    EXPECT_GT(atA.HeldCount(), 0u);

    // b reads again: every request is answered, none was dropped.
    socketB.PauseReading(false);
    ASSERT_TRUE(pair.WaitFor(
        [&] { return pair.b->desktop.fileLists.size() == static_cast<std::size_t>(requests); },
        60000));
    EXPECT_EQ(pair.b->desktop.fileLists.back().entries.size(), 300u);
    EXPECT_EQ(atA.HeldCount(), 0u);
    EXPECT_EQ(atA.QueuedBytes(), 0u);
}

TEST(HostilePeer, AFileSetRequestWalksEachFolderOnce) {
    kvtest::TempDir tmp;
    tmp.Write("share/A/one.txt", "1");
    tmp.Write("share/A/B/two.txt", "2");
    const kv::SharedFolder shared((tmp.path() / "share").string());
    std::vector<std::string> named(800, "A\\");
    named.push_back("A\\B\\");
    const auto replies =
        kv::ServeFileRequest(shared, kv::cmd::GiveFileSet, kv::TextsData(named), 0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(kv::ParseFileSet(replies[0].data),
              (std::vector<std::string>{"A\\one.txt", "A\\B\\two.txt"}));
}

TEST(HostilePeer, ListPiecesAreJoinedOnlyUpToTheBound) {
    kv::ListReplyJoiner joiner;
    const std::string full(kv::kMaxPieceSize, 'p');
    const std::size_t piecesToBound = kv::ListReplyJoiner::kMaxJoinedBytes / kv::kMaxPieceSize;
    std::size_t most = 0;
    for (std::size_t i = 0; i < piecesToBound + 100; ++i) {
        EXPECT_TRUE(joiner.Feed(kv::cmd::FileList, full).empty());
        most = std::max(most, joiner.JoinedBytes());
    }
    EXPECT_LE(most, kv::ListReplyJoiner::kMaxJoinedBytes);
    EXPECT_EQ(joiner.GivenUp(), 1u);
    // The rest of the oversized reply is dropped up to its last piece; the next reply is whole.
    EXPECT_TRUE(joiner.Feed(kv::cmd::FileList, "end").empty());
    const auto next = joiner.Feed(kv::cmd::FileList, "next");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].data, "next");
}

}  // namespace
