// Resume of interrupted transfers between two sessions over TCP on 127.0.0.1: the connection
// breaks at a chosen point, the same transfer is queued again on a new connection, and only
// the rest of the file goes over the wire.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Files.h"
#include "protocol/ForAllCrc.h"
#include "protocol/PeersParts.h"
#include "protocol/PeersTransfer.h"
#include "support/FilePeers.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using kvtest::files::Ended;
using kvtest::files::FileNode;
using kvtest::files::FilePair;
using kvtest::files::Le32At;
using kvtest::files::Leftovers;
using kvtest::files::PatternBytes;

namespace {

// Watches the packets one side writes (unencrypted, uncompressed): counts the file bytes of its
// body packets and the packets of each code, and breaks the connection at a chosen point, as a
// network that fails there: right after the first packet of cutAfterCode, or before the body
// packet that would carry the body past cutBeforeBody bytes. What was written before the point
// still arrives; nothing after it.
struct Wire {
    FilePair& pair;
    FileNode& node;
    std::uint32_t bodyCode;
    std::int64_t body = 0;
    std::map<std::uint32_t, int> codes;
    std::uint32_t cutAfterCode = 0;
    std::int64_t cutBeforeBody = -1;
    bool cut = false;

    Wire(FilePair& p, FileNode& n, std::uint32_t code) : pair(p), node(n), bodyCode(code) {
        node.tamper = [this](std::string& bytes) { Watch(bytes); };
    }
    ~Wire() { node.tamper = nullptr; }

    void Reset() {
        body = 0;
        codes.clear();
        cut = false;
        cutAfterCode = 0;
        cutBeforeBody = -1;
    }

    void Watch(std::string& bytes) {
        if (cut) {
            bytes.clear();
            return;
        }
        std::size_t at = 0;
        while (at + kv::kHeaderSize <= bytes.size()) {
            const std::uint32_t code = Le32At(bytes, at + 8);
            const std::size_t length = Le32At(bytes, at + 16);
            const std::int64_t data = length >= 4 ? static_cast<std::int64_t>(length) - 4 : 0;
            if (code == bodyCode && cutBeforeBody >= 0 && body + data > cutBeforeBody) {
                Cut(bytes, at);
                return;
            }
            ++codes[code];
            if (code == bodyCode) body += data;
            at += kv::kHeaderSize + length;
            if (code == cutAfterCode) {
                Cut(bytes, at);
                return;
            }
        }
    }

    void Cut(std::string& bytes, std::size_t at) {
        bytes.resize(at);
        cut = true;
        FileNode* n = &node;
        pair.Loop().Post([n] {
            if (n->peer && n->peer->Connection()) n->peer->Connection()->Close();
        });
    }
};

struct Transfer {
    bool download;  // b downloads from a; otherwise b uploads to a
};

class ResumeTest : public ::testing::Test {
  protected:
    static constexpr std::size_t kSize = (1 << 20) + 123;

    // The file b asks for or sends, at its source, and where it lands.
    std::string Source(bool download) const {
        return (download ? pair_.a->folder : pair_.b->folder) + "f.bin";
    }
    std::string Target(bool download) const {
        return (download ? pair_.b->folder + "dl/" : pair_.a->folder + "in/") + "f.bin";
    }
    // The part the receiving side keeps (it is named after the sender and the file).
    std::string PartPath(bool download) const {
        return download ? pair_.b->folder + "dl/" + kv::PartFileName("alice", "f.bin")
                        : pair_.a->folder + "in/" + kv::PartFileName("bob", "f.bin");
    }
    kv::TFileObj& Queue(bool download) {
        kv::TPeer& atB = *pair_.b->peer;
        return download ? pair_.b->service->QueueDownload(atB, "f.bin", pair_.b->folder + "dl/")
                        : pair_.b->service->QueueUpload(atB, Source(false), "in\\", -1, false);
    }
    // The transfer the receiving side runs (b's own download, or the upload a receives).
    const kv::TFileObj* Receiving(bool download) {
        kv::TaskList& tasks = download ? pair_.b->tasks : pair_.a->tasks;
        return tasks.Count() ? tasks.Row(tasks.Count() - 1).task.get() : nullptr;
    }
    // Runs a transfer that breaks where the wire says; waits until both sides saw the
    // connection end (which ends their transfers).
    void Interrupted(bool download, Wire& wire) {
        kv::TFileObj& t = Queue(download);
        ASSERT_TRUE(pair_.WaitFor([&] { return Ended(t); }));
        EXPECT_TRUE(wire.cut);
        EXPECT_EQ(t.error, kv::terr::Communication);
        ASSERT_TRUE(pair_.WaitFor([&] {
            return pair_.a->peer->State() == kv::psOffline &&
                   pair_.b->peer->State() == kv::psOffline;
        }));
    }

    kvtest::TempDir tmp_;
    FilePair pair_{tmp_.str()};
};

// The connection breaks right after the head, in the middle of the body, and before the last
// piece, for a download and for an upload. The receiving side keeps what it got (never listed);
// queued again, the transfer sends only the rest and the file arrives whole. A head cut leaves
// nothing to resume: the whole file follows.
TEST_F(ResumeTest, OnlyTheRestMovesAfterABreak) {
    struct Point {
        const char* name;
        bool afterHead;
        std::int64_t beforeBody;
    };
    const Point points[] = {
        {"head", true, -1},
        {"middle", false, kSize / 2},
        {"last piece", false, kSize - 1},
    };
    const std::string content = PatternBytes(kSize, 41);
    for (bool download : {true, false}) {
        for (const Point& p : points) {
            SCOPED_TRACE(std::string(download ? "download, " : "upload, ") + p.name);
            ASSERT_TRUE(pair_.Connect());
            tmp_.Write(download ? "a/f.bin" : "b/f.bin", content);
            Wire wire(pair_, download ? *pair_.a : *pair_.b,
                      download ? kv::cmd::FileBodyByMe : kv::cmd::FileBodyByHim);
            wire.cutAfterCode =
                p.afterHead ? (download ? kv::cmd::HaveFileHeadByMe : kv::cmd::HaveFileHeadByHim)
                            : 0;
            wire.cutBeforeBody = p.beforeBody;
            Interrupted(download, wire);
            // Cut right after the head, the receiver may not even have read it.
            const std::int64_t held = kv::PartSize(PartPath(download)).value_or(0);
            EXPECT_LE(held, wire.body);
            if (p.afterHead)
                EXPECT_EQ(held, 0);
            else
                EXPECT_GT(held, 0);
            // The part is never shown to the peer, and the file is not in place.
            EXPECT_FALSE(kv::PathExists(Target(download)));

            wire.Reset();
            ASSERT_TRUE(pair_.Connect());
            kv::TFileObj& again = Queue(download);
            ASSERT_TRUE(pair_.WaitFor([&] { return Ended(again); }));
            ASSERT_EQ(again.status, kv::tsCompleted);
            ASSERT_TRUE(pair_.WaitFor([&] { return kv::PathExists(Target(download)); }));
            EXPECT_TRUE(kv::ReadWholeFile(Target(download)) == content);
            EXPECT_EQ(wire.body, static_cast<std::int64_t>(kSize) - held);
            EXPECT_EQ(again.resumedFrom, held);
            EXPECT_EQ(again.done, static_cast<std::int64_t>(kSize));
            // The whole-file checksum still covered the whole file.
            EXPECT_EQ(Receiving(download)->checksum,
                      kv::Crc32Update(kv::kCrc32Start, content.data(), content.size()));
            // A part is offered only when it holds bytes.
            EXPECT_EQ(wire.codes[download ? kv::ext::DownloadFrom : kv::ext::UploadFrom],
                      held > 0 ? 1 : 0);
            EXPECT_TRUE(Leftovers(pair_.a->folder).empty());
            EXPECT_TRUE(Leftovers(pair_.b->folder).empty());
            fs::remove(Target(download));
        }
    }
}

// The source changed after the break: the sender finds that its file no longer starts with the
// bytes held, the part is discarded and the whole file sent, never joined.
TEST_F(ResumeTest, APartThatNoLongerMatchesIsDiscarded) {
    for (bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "upload");
        ASSERT_TRUE(pair_.Connect());
        std::string content = PatternBytes(kSize, 43);
        tmp_.Write(download ? "a/f.bin" : "b/f.bin", content);
        Wire wire(pair_, download ? *pair_.a : *pair_.b,
                  download ? kv::cmd::FileBodyByMe : kv::cmd::FileBodyByHim);
        wire.cutBeforeBody = kSize / 2;
        Interrupted(download, wire);
        ASSERT_GT(kv::PartSize(PartPath(download)).value_or(0), 0);

        content[100] = static_cast<char>(content[100] ^ 0x20);
        tmp_.Write(download ? "a/f.bin" : "b/f.bin", content);
        wire.Reset();
        ASSERT_TRUE(pair_.Connect());
        kv::TFileObj& again = Queue(download);
        ASSERT_TRUE(pair_.WaitFor([&] { return Ended(again); }));
        ASSERT_EQ(again.status, kv::tsCompleted);
        ASSERT_TRUE(pair_.WaitFor([&] { return kv::PathExists(Target(download)); }));
        EXPECT_TRUE(kv::ReadWholeFile(Target(download)) == content);
        EXPECT_EQ(wire.body, static_cast<std::int64_t>(kSize));
        EXPECT_EQ(again.resumedFrom, 0);
        EXPECT_TRUE(again.partOffered.has_value());
        EXPECT_TRUE(Leftovers(pair_.a->folder).empty());
        EXPECT_TRUE(Leftovers(pair_.b->folder).empty());
    }
}

// Towards a peer that does not offer resume nothing is kept: a break leaves no temporary file,
// and the next attempt sends the whole file with the packets of the common protocol only.
TEST_F(ResumeTest, WithoutResumeNothingIsKept) {
    pair_.a->extensions = kv::ext::AllFeatures & ~kv::ext::Resume;
    for (bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "upload");
        ASSERT_TRUE(pair_.Connect());
        const std::string content = PatternBytes(kSize, 47);
        tmp_.Write(download ? "a/f.bin" : "b/f.bin", content);
        Wire wire(pair_, download ? *pair_.a : *pair_.b,
                  download ? kv::cmd::FileBodyByMe : kv::cmd::FileBodyByHim);
        wire.cutBeforeBody = kSize / 2;
        Interrupted(download, wire);
        EXPECT_TRUE(Leftovers(pair_.a->folder).empty());
        EXPECT_TRUE(Leftovers(pair_.b->folder).empty());

        wire.Reset();
        ASSERT_TRUE(pair_.Connect());
        kv::TFileObj& again = Queue(download);
        ASSERT_TRUE(pair_.WaitFor([&] { return Ended(again); }));
        ASSERT_EQ(again.status, kv::tsCompleted);
        EXPECT_EQ(wire.body, static_cast<std::int64_t>(kSize));
        for (std::uint32_t code : {kv::ext::ResumeDownload, kv::ext::DownloadFrom,
                                   kv::ext::PartHeld, kv::ext::UploadFrom})
            EXPECT_EQ(wire.codes[code], 0) << code;
        ASSERT_TRUE(pair_.WaitFor([&] { return kv::PathExists(Target(download)); }));
        EXPECT_TRUE(kv::ReadWholeFile(Target(download)) == content);
    }
}

// Offsets past 2 GiB cannot be shown in a head: a file announced with a size smaller than the
// part held still resumes (the announced size is "this or more"), and the offsets on the wire
// carry 64 bits.
TEST_F(ResumeTest, PartLargerThanTheAnnouncedSize) {
    pair_.a->service->SetAnnouncedSizeLimit(100000);
    pair_.b->service->SetAnnouncedSizeLimit(100000);
    ASSERT_TRUE(pair_.Connect());
    const std::string content = PatternBytes(kSize, 53);
    tmp_.Write("a/f.bin", content);
    Wire wire(pair_, *pair_.a, kv::cmd::FileBodyByMe);
    wire.cutBeforeBody = kSize / 2;
    Interrupted(true, wire);
    const std::int64_t held = kv::PartSize(PartPath(true)).value_or(0);
    ASSERT_GT(held, 100000);
    wire.Reset();
    ASSERT_TRUE(pair_.Connect());
    kv::TFileObj& again = Queue(true);
    ASSERT_TRUE(pair_.WaitFor([&] { return Ended(again); }));
    ASSERT_EQ(again.status, kv::tsCompleted);
    EXPECT_EQ(again.resumedFrom, held);
    EXPECT_EQ(wire.body, static_cast<std::int64_t>(kSize) - held);
    EXPECT_TRUE(kv::ReadWholeFile(Target(true)) == content);

    // The offset fields: low and high 32 bits; no negative offsets.
    const std::int64_t big = (std::int64_t{5} << 32) + 7;
    EXPECT_EQ(kv::ext::ParseFrom(kv::ext::FromData(big)), big);
    EXPECT_EQ(kv::ext::ParsePart(kv::ext::PartData({big, 0xDEADBEEFu})),
              (kv::ext::Part{big, 0xDEADBEEFu}));
    std::string negative;
    kv::AppendInt(negative, 0);
    kv::AppendInt(negative, -1);
    EXPECT_EQ(kv::ext::ParseFrom(negative), std::nullopt);
    EXPECT_EQ(kv::ext::ParseFrom("1234567"), std::nullopt);
    EXPECT_EQ(kv::ext::ParseResumeDownload(kv::TextData("f.bin")), std::nullopt);
}

// A sender that answers against the rules is never joined: a DownloadFrom with an offset other
// than the one offered, or body data before the uploader said where it starts, fail the
// transfer with "Control error", stop the peer and discard the part.
TEST_F(ResumeTest, AnswersAgainstTheRulesDiscardThePart) {
    ASSERT_TRUE(pair_.Connect());
    kv::TPeer& atA = *pair_.a->peer;
    kv::TPeer& atB = *pair_.b->peer;
    const std::string held = PatternBytes(5000, 59);

    // b holds a part of a download that a cannot serve (there is no such file at a): a then
    // answers, by hand, from another offset.
    tmp_.Write("b/dl/" + kv::PartFileName("alice", "f.bin"), held);
    kv::TFileObj& down = Queue(true);
    ASSERT_TRUE(pair_.WaitFor(
        [&] { return pair_.a->desktop.Logged("SendFileHead - File not found:" + Source(true)); }));
    ASSERT_TRUE(down.partOffered.has_value());
    EXPECT_EQ(down.partOffered->offset, 5000);
    EXPECT_EQ(down.partOffered->checksum, kv::Crc32Update(kv::kCrc32Start, held.data(), 5000));
    atA.PostBlock(kv::ext::DownloadFrom, kv::ext::FromData(4096));
    ASSERT_TRUE(pair_.WaitFor([&] { return Ended(down); }));
    EXPECT_EQ(down.error, kv::terr::Control);
    EXPECT_FALSE(kv::PathExists(PartPath(true)));
    EXPECT_TRUE(Leftovers(pair_.b->folder).empty());

    // a holds a part of bob's upload; a head arrives and then body data without UploadFrom.
    tmp_.Write("a/in/" + kv::PartFileName("bob", "f.bin"), held);
    std::string head;
    kv::AppendText(head, "f.bin");
    kv::AppendInt(head, 10000);
    kv::AppendInt(head, 0);
    kv::AppendInt(head, 0x20);
    kv::AppendText(head, "in\\");
    const std::size_t rows = pair_.a->tasks.Count();
    atB.PostBlock(kv::cmd::HaveFileHeadByHim, head);
    atB.PostBlock(kv::cmd::FileBodyByHim, std::string(4096, 'x'));
    ASSERT_TRUE(
        pair_.WaitFor([&] { return pair_.a->tasks.Count() > rows && Ended(*Receiving(false)); }));
    EXPECT_EQ(Receiving(false)->error, kv::terr::Control);
    EXPECT_FALSE(kv::PathExists(PartPath(false)));
    ASSERT_TRUE(pair_.WaitFor([&] { return pair_.b->desktop.Logged("HaveFileStop"); }));
    EXPECT_FALSE(kv::PathExists(Target(false)));
}

}  // namespace

namespace {

// What the next start keeps of the temporary files in the record: a download's part while a
// task still waits for that download, a received upload's part for 7 days after its last
// change (at most 64, the newest); every other temporary file goes, and a file that is not of
// the temporary form is never touched. A cancelled task's part goes with the next pruning.
TEST(PartRecord, KeepsOnlyPartsThatCanBeResumed) {
    kvtest::TempDir tmp;
    FilePair pair(tmp.str());
    ASSERT_TRUE(pair.Connect());
    const std::string a = pair.a->folder;
    kv::TFileObj& waiting = pair.a->service->QueueDownload(*pair.a->peer, "r\\x.bin", a + "dl/");
    const std::string waitingPart = a + "dl/" + kv::PartFileName("bob", "r\\x.bin");
    const std::string orphanPart = a + "dl/" + kv::PartFileName("bob", "gone.bin");
    const std::string plain = a + "d/tfn1123456.tmp";
    const std::string notOurs = a + "d/real.txt";
    const std::string stale = a + "in/" + kv::PartFileName("eve", "old.bin");
    std::vector<kv::TempEntry> record{{waitingPart, kv::TempKind::Download},
                                      {orphanPart, kv::TempKind::Download},
                                      {plain, kv::TempKind::Plain},
                                      {notOurs, kv::TempKind::Plain},
                                      {stale, kv::TempKind::Received}};
    for (const kv::TempEntry& e : record) tmp.Write(e.path.substr(tmp.str().size()), "part");
    ASSERT_TRUE(kv::SetFileModTime(stale, std::time(nullptr) - kv::kReceivedPartSeconds - 60));
    // More received parts than are kept: the oldest go.
    std::vector<std::string> received;
    for (std::size_t i = 0; i < kv::kMaxReceivedParts + 2; ++i) {
        received.push_back(a + "in/" + kv::PartFileName("eve", "n" + std::to_string(i)));
        tmp.Write(received.back().substr(tmp.str().size()), "part");
        ASSERT_TRUE(kv::SetFileModTime(received.back(), std::time(nullptr) - 1000 + i));
        record.push_back({received.back(), kv::TempKind::Received});
    }
    const std::string recordPath = tmp.str() + "kvnet.part";
    tmp.Write("kvnet.part", kv::TempRecordText(record));

    pair.a->service->SetPartialRecord(recordPath);
    EXPECT_TRUE(kv::PathExists(waitingPart));
    EXPECT_FALSE(kv::PathExists(orphanPart));
    EXPECT_FALSE(kv::PathExists(plain));
    EXPECT_TRUE(kv::PathExists(notOurs));
    EXPECT_FALSE(kv::PathExists(stale));
    EXPECT_FALSE(kv::PathExists(received[0]));
    EXPECT_FALSE(kv::PathExists(received[1]));
    for (std::size_t i = 2; i < received.size(); ++i) EXPECT_TRUE(kv::PathExists(received[i]));
    const auto kept = kv::ParseTempRecord(kv::ReadWholeFile(recordPath).value_or(""));
    EXPECT_EQ(kept.size(), 1 + kv::kMaxReceivedParts);
    EXPECT_EQ(kept.front(), (kv::TempEntry{waitingPart, kv::TempKind::Download}));

    pair.a->tasks.Stop(*pair.a->tasks.IndexOf(&waiting));
    pair.a->service->PruneParts();
    EXPECT_FALSE(kv::PathExists(waitingPart));
    EXPECT_EQ(kv::ParseTempRecord(kv::ReadWholeFile(recordPath).value_or("")).size(),
              kv::kMaxReceivedParts);
}

}  // namespace
