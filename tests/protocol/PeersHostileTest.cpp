// A peer that behaves as an attacker would, against a real session over TCP on 127.0.0.1:
// packets without the key, requests that are never read, unsolicited list pieces.
#include <gtest/gtest.h>

#include "platform/Files.h"
#include "protocol/MemCmpr.h"
#include "protocol/Peers.h"
#include "protocol/PeersEnvelope.h"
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

}  // namespace
