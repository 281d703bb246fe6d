// File transfers and the file-system service between two sessions over TCP on 127.0.0.1.
#include "protocol/PeersTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "platform/Files.h"
#include "protocol/ForAllCrc.h"
#include "protocol/PeersParts.h"
#include "support/FilePeers.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using kvtest::files::Ended;
using kvtest::files::FilePair;
using kvtest::files::Le32At;
using kvtest::files::Leftovers;
using kvtest::files::PatternBytes;

namespace {

// Calls f with the offset of every whole packet in a write of unencrypted packets.
template <typename F>
void ForEachPacket(const std::string& bytes, F f) {
    std::size_t at = 0;
    while (at + kv::kHeaderSize <= bytes.size()) {
        f(at);
        at += kv::kHeaderSize + Le32At(bytes, at + 16);
    }
}

// Flips one byte inside the first packet with the code and a payload of some size, once.
void FlipFirstBody(std::string& bytes, std::uint32_t code, bool& changed) {
    ForEachPacket(bytes, [&](std::size_t at) {
        if (!changed && Le32At(bytes, at + 8) == code && Le32At(bytes, at + 16) > 200) {
            bytes[at + 120] = static_cast<char>(bytes[at + 120] ^ 0x01);
            changed = true;
        }
    });
}

class TransferTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(pair_.Connect()); }

    kv::FileService& A() { return *pair_.a->service; }
    kv::FileService& B() { return *pair_.b->service; }
    kv::TPeer& PeerAtA() { return *pair_.a->peer; }  // a's session with b
    kv::TPeer& PeerAtB() { return *pair_.b->peer; }  // b's session with a
    std::string AFolder() const { return pair_.a->folder; }
    std::string BFolder() const { return pair_.b->folder; }
    void WriteA(const std::string& rel, const std::string& content) {
        tmp_.Write("a/" + rel, content);
    }
    void WriteB(const std::string& rel, const std::string& content) {
        tmp_.Write("b/" + rel, content);
    }
    std::string Read(const std::string& path) { return kv::ReadWholeFile(path).value_or("<none>"); }
    bool Finish(const kv::TFileObj& t, int timeoutMs = 60000) {
        return pair_.WaitFor([&] { return Ended(t); }, timeoutMs);
    }
    // The transfer b's session serves or receives for a (a's slot 1 task), if any.
    const kv::TFileObj* LastTaskOf(kvtest::files::FileNode& node) {
        const auto& tasks = node.tasks;
        return tasks.Count() ? tasks.Row(tasks.Count() - 1).task.get() : nullptr;
    }

    kvtest::TempDir tmp_;
    FilePair pair_{tmp_.str()};
};

// Downloads and uploads of an empty file, a small one and one over several windows arrive
// intact, leave no temporary file and end with the right state on both sides.
TEST_F(TransferTest, DownloadAndUploadIntact) {
    pair_.b->OpenBrowser();
    for (std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{5 * 16384 + 123}}) {
        SCOPED_TRACE(size);
        const std::string name = "f" + std::to_string(size) + ".bin";
        const std::string content = PatternBytes(size, static_cast<std::uint32_t>(size));

        WriteA("src/" + name, content);
        kv::TFileObj& down = B().QueueDownload(PeerAtB(), "src\\" + name, BFolder() + "dl/");
        ASSERT_TRUE(Finish(down));
        EXPECT_EQ(kv::TransferStatusText(down), "Completed");
        EXPECT_EQ(Read(BFolder() + "dl/" + name), content);
        EXPECT_EQ(down.size, static_cast<std::int64_t>(size));
        EXPECT_EQ(down.done, static_cast<std::int64_t>(size));
        const kv::TFileObj* served = LastTaskOf(*pair_.a);
        ASSERT_TRUE(served);
        ASSERT_TRUE(pair_.WaitFor([&] { return Ended(*served); }));
        EXPECT_EQ(served->status, kv::tsCompleted);
        EXPECT_EQ(served->direction, kv::tdUpload);
        EXPECT_EQ(served->checksum, kv::Crc32Update(kv::kCrc32Start, content.data(), size));

        WriteB("out/" + name, content);
        kv::TFileObj& up =
            B().QueueUpload(PeerAtB(), BFolder() + "out/" + name, "in\\deep\\", size, false);
        ASSERT_TRUE(Finish(up));
        EXPECT_EQ(up.status, kv::tsCompleted);
        ASSERT_TRUE(pair_.WaitFor([&] { return kv::PathExists(AFolder() + "in/deep/" + name); }));
        EXPECT_EQ(Read(AFolder() + "in/deep/" + name), content);
    }
    EXPECT_EQ(PeerAtB().ownTransfer, 0u);
    EXPECT_EQ(PeerAtA().peerTransfer, 0u);
    EXPECT_EQ(PeerAtB().queuedTasks, 0);
    EXPECT_TRUE(Leftovers(AFolder()).empty());
    EXPECT_TRUE(Leftovers(BFolder()).empty());
    // The log lines of both sides, and the sound of the last finished task.
    EXPECT_TRUE(pair_.a->desktop.Logged("SendFileHead: " + AFolder() + "src/f0.bin"));
    EXPECT_TRUE(pair_.a->desktop.Logged("HaveFileHeadByHim: in\\deep\\f1000.bin"));
    EXPECT_TRUE(pair_.b->desktop.Logged("HaveFileHeadByMe: " + BFolder() + "dl/f1000.bin"));
    for (const char* line : {"SendFileBody", "SendFileTail", "File is sent", "HaveFileTail"})
        EXPECT_TRUE(pair_.b->desktop.Logged(line)) << line;
    EXPECT_EQ(pair_.b->desktop.sounds.size(), 6u);
    // The browser refreshes its panes after each transfer it started: the first download had
    // to create its folder.
    EXPECT_EQ(pair_.b->desktop.localRefreshes, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(pair_.b->desktop.remoteRefreshes, (std::vector<bool>{false, false, false}));
}

// A body byte changed on the way: "Wrong check sum", the existing file stays as it was and the
// temporary file is gone. The same download unchanged then replaces the file.
TEST_F(TransferTest, WrongChecksumKeepsTheOldFile) {
    const std::string content = PatternBytes(20000, 7);
    WriteA("data.bin", content);
    WriteB("dl/data.bin", "old content");
    bool changed = false;
    // Unencrypted and uncompressed: the piece starts right after the 20-byte header.
    pair_.a->tamper = [&](std::string& bytes) {
        FlipFirstBody(bytes, kv::cmd::FileBodyByMe, changed);
    };
    kv::TFileObj& bad = B().QueueDownload(PeerAtB(), "data.bin", BFolder() + "dl");
    ASSERT_TRUE(Finish(bad));
    EXPECT_TRUE(changed);
    EXPECT_EQ(bad.error, kv::terr::WrongChecksum);
    EXPECT_EQ(kv::TransferStatusText(bad), "Wrong check sum");
    EXPECT_EQ(Read(BFolder() + "dl/data.bin"), "old content");
    EXPECT_TRUE(Leftovers(BFolder()).empty());

    pair_.a->tamper = nullptr;
    kv::TFileObj& good = B().QueueDownload(PeerAtB(), "data.bin", BFolder() + "dl");
    ASSERT_TRUE(Finish(good));
    EXPECT_EQ(good.status, kv::tsCompleted);
    EXPECT_EQ(Read(BFolder() + "dl/data.bin"), content);
}

// Stopping a running download tells the server (which stops sending) and deletes the
// temporary file; a running upload likewise. The session goes on with its next task.
TEST_F(TransferTest, CancelDuringTransfer) {
    const std::string big = PatternBytes(48 << 20, 3);
    WriteA("big.bin", big);
    WriteB("big.bin", big);

    kv::TFileObj& down = B().QueueDownload(PeerAtB(), "big.bin", BFolder() + "dl/");
    ASSERT_TRUE(pair_.WaitFor([&] { return down.done > 0 || Ended(down); }));
    ASSERT_EQ(down.status, kv::tsRunning);
    ASSERT_EQ(Leftovers(BFolder()).size(), 1u);
    pair_.b->tasks.Stop(*pair_.b->tasks.IndexOf(&down));
    EXPECT_EQ(down.error, kv::terr::Canceled);
    EXPECT_LT(down.done, static_cast<std::int64_t>(big.size()));
    EXPECT_TRUE(Leftovers(BFolder()).empty());
    const kv::TFileObj* served = LastTaskOf(*pair_.a);
    ASSERT_TRUE(pair_.WaitFor([&] { return Ended(*served); }));
    EXPECT_EQ(served->error, kv::terr::Canceled);
    EXPECT_TRUE(pair_.a->desktop.Logged("HaveFileStop"));
    EXPECT_EQ(PeerAtA().peerTransfer, 0u);
    EXPECT_FALSE(kv::PathExists(BFolder() + "dl/big.bin"));

    kv::TFileObj& up = B().QueueUpload(PeerAtB(), BFolder() + "big.bin", "up\\", -1, false);
    ASSERT_TRUE(pair_.WaitFor([&] { return up.done > 0 || Ended(up); }));
    ASSERT_TRUE(pair_.WaitFor([&] { return !Leftovers(AFolder()).empty() || Ended(up); }));
    kv::CancelTransfer(up, true);
    ASSERT_TRUE(pair_.WaitFor([&] { return Leftovers(AFolder()).empty(); }));
    const kv::TFileObj* received = LastTaskOf(*pair_.a);
    ASSERT_TRUE(pair_.WaitFor([&] { return Ended(*received); }));
    EXPECT_EQ(received->error, kv::terr::Canceled);
    EXPECT_FALSE(kv::PathExists(AFolder() + "up/big.bin"));

    // The sessions are free for the next transfer.
    WriteA("small.txt", "small");
    kv::TFileObj& next = B().QueueDownload(PeerAtB(), "small.txt", BFolder());
    ASSERT_TRUE(Finish(next));
    EXPECT_EQ(next.status, kv::tsCompleted);
}

// The connection breaks during a transfer: both sides fail it, no temporary file is left
// (between peers that do not resume; what resume keeps: PeersResumeTest.cpp).
TEST_F(TransferTest, ConnectionLostDuringTransfer) {
    pair_.a->extensions = kv::ext::AllFeatures & ~kv::ext::Resume;
    ASSERT_TRUE(pair_.Connect());
    WriteA("big.bin", PatternBytes(48 << 20, 5));
    kv::TFileObj& down = B().QueueDownload(PeerAtB(), "big.bin", BFolder());
    ASSERT_TRUE(pair_.WaitFor([&] { return down.done > 0; }));
    pair_.Disconnect();
    ASSERT_TRUE(Finish(down));
    EXPECT_EQ(kv::TransferStatusText(down), "Communication Error");
    const kv::TFileObj* served = LastTaskOf(*pair_.a);
    ASSERT_TRUE(pair_.WaitFor([&] { return Ended(*served); }));
    EXPECT_EQ(served->error, kv::terr::Communication);
    EXPECT_TRUE(Leftovers(BFolder()).empty());
}

// Each missing right gets its denial, and the requester shows it.
TEST_F(TransferTest, DenialOfEachRight) {
    WriteA("file.txt", "x");
    WriteB("up.txt", "y");
    pair_.b->OpenBrowser();
    for (int right : {kv::right::Browse, kv::right::Download, kv::right::Upload, kv::right::Delete,
                      kv::right::Rename, kv::right::NewFile, kv::right::NewFolder})
        pair_.a->Deny(right);

    kv::TFileObj& down = B().QueueDownload(PeerAtB(), "file.txt", BFolder());
    ASSERT_TRUE(Finish(down));
    EXPECT_EQ(down.error, kv::terr::DownloadDenied);
    EXPECT_EQ(kv::TransferStatusText(down), "Not permited");
    EXPECT_TRUE(pair_.a->desktop.Logged("GiveFileHead: Deny Download:file.txt"));
    EXPECT_TRUE(pair_.b->desktop.Logged("DenyDownload:file.txt"));

    kv::TFileObj& up = B().QueueUpload(PeerAtB(), BFolder() + "up.txt", "", 1, false);
    ASSERT_TRUE(Finish(up));
    EXPECT_EQ(up.error, kv::terr::UploadDenied);
    EXPECT_EQ(kv::TransferStatusText(up), "Not permited");
    EXPECT_FALSE(kv::PathExists(AFolder() + "up.txt"));

    PeerAtB().PostBlock(kv::cmd::DeleteFiles, kv::TextsData({"file.txt"}));
    PeerAtB().PostBlock(kv::cmd::RenameFile, kv::TextsData({"file.txt", "new.txt"}));
    PeerAtB().PostBlock(kv::cmd::MakeFile, kv::TextData(""));
    PeerAtB().PostBlock(kv::cmd::MakeFolder, kv::TextData(""));
    // Listing without the browse right, even without asking to browse first.
    PeerAtB().PostBlock(kv::cmd::GiveFileList, kv::TextData(""));
    ASSERT_TRUE(pair_.WaitFor([&] { return pair_.b->desktop.warnings.size() == 5; }));
    EXPECT_EQ(
        pair_.b->desktop.warnings,
        (std::vector<std::string>{
            "alice: File deletion is not permitted", "alice: File renaming is not permitted",
            "alice: File creation is not permitted", "alice: Folder creation is not permitted",
            "alice: File browsing is not permitted"}));
    EXPECT_TRUE(pair_.b->desktop.fileLists.empty());
    EXPECT_EQ(pair_.b->desktop.renameRefused, 1);
    EXPECT_EQ(Read(AFolder() + "file.txt"), "x");
    EXPECT_FALSE(kv::PathExists(AFolder() + "NewFolder"));
    EXPECT_FALSE(kv::PathExists(AFolder() + "NewFile.txt"));
}

// The browsing requests over the wire: folder-list flags, the file set of a tree, a folder of
// 5,000 files listed whole, delete of a tree, two new folders in a row, and renaming onto an
// existing name refused with the peer's error text.
TEST_F(TransferTest, FileServiceOverTheWire) {
    pair_.b->OpenBrowser();
    fs::create_directories(AFolder() + "A/B/D");
    fs::create_directories(AFolder() + "A/C");
    WriteA("A/B/b.txt", "b");
    WriteA("A/B/D/d.txt", "d");
    WriteA("A/a.txt", "a");
    for (int i = 0; i < 5000; ++i) WriteA("many/entry_number_" + std::to_string(i) + ".txt", "");

    PeerAtB().PostBlock(kv::cmd::GiveFolderList, kv::TextData("A\\"));
    PeerAtB().PostBlock(kv::cmd::GiveFileSet, kv::TextsData({"A\\"}));
    PeerAtB().PostBlock(kv::cmd::GiveFileList, kv::TextData("many\\"));
    auto& desktop = pair_.b->desktop;
    ASSERT_TRUE(pair_.WaitFor([&] { return !desktop.fileLists.empty(); }));
    ASSERT_EQ(desktop.folderLists.size(), 1u);
    std::map<std::string, bool> flags;
    for (const auto& e : desktop.folderLists[0].entries) flags[e.name] = e.hasSubfolders;
    EXPECT_EQ(flags, (std::map<std::string, bool>{{"B", true}, {"C", false}}));
    ASSERT_EQ(desktop.fileSets.size(), 1u);
    EXPECT_EQ(desktop.fileSets[0],
              (std::vector<std::string>{"A\\a.txt", "A\\B\\b.txt", "A\\B\\D\\d.txt"}));
    ASSERT_EQ(desktop.fileLists.size(), 1u);
    EXPECT_EQ(desktop.fileLists[0].folder, "many\\");
    EXPECT_EQ(desktop.fileLists[0].entries.size(), 5000u);

    WriteA("x.txt", "x");
    WriteA("y.txt", "y");
    PeerAtB().PostBlock(kv::cmd::DeleteFiles, kv::TextsData({"A\\"}));
    PeerAtB().PostBlock(kv::cmd::MakeFolder, kv::TextData(""));
    PeerAtB().PostBlock(kv::cmd::MakeFolder, kv::TextData(""));
    PeerAtB().PostBlock(kv::cmd::RenameFile, kv::TextsData({"x.txt", "y.txt"}));
    ASSERT_TRUE(pair_.WaitFor([&] { return desktop.sysErrors.size() == 1; }));
    EXPECT_EQ(desktop.sysErrors[0], "Error at alice: Error renaming file x.txt");
    EXPECT_EQ(desktop.made, (std::vector<std::string>{"folder NewFolder", "folder NewFolder1"}));
    EXPECT_FALSE(kv::PathExists(AFolder() + "A"));
    EXPECT_EQ(Read(AFolder() + "y.txt"), "y");
}

// Two waiting tasks of one session: the upper one starts first, then the next.
TEST_F(TransferTest, WaitingTasksStartTopFirst) {
    WriteA("one.txt", "1");
    WriteA("two.txt", "2");
    kv::TFileObj& first = B().QueueDownload(PeerAtB(), "one.txt", BFolder());
    kv::TFileObj& second = B().QueueDownload(PeerAtB(), "two.txt", BFolder());
    EXPECT_EQ(PeerAtB().queuedTasks, 2);
    ASSERT_TRUE(pair_.WaitFor([&] { return first.status != kv::tsWaiting; }));
    EXPECT_EQ(second.status, kv::tsWaiting);
    ASSERT_TRUE(Finish(second));
    EXPECT_EQ(first.status, kv::tsCompleted);
    EXPECT_EQ(second.status, kv::tsCompleted);
    // Done.wav only when nothing was queued any more.
    EXPECT_EQ(pair_.b->desktop.sounds, (std::vector<std::string>{"Done.wav"}));
}

// Many small files in a row, each requested the moment the previous one has arrived, before
// the server has even seen its tail go out: the server has its slot free again by then, so no
// request is ignored.
TEST_F(TransferTest, FilesInARowStartAtOnce) {
    pair_.eagerStart = true;
    pair_.a->dataSentDelayMs = 20;  // the request for the next file comes before that
    std::vector<kv::TFileObj*> downs;
    for (int i = 0; i < 20; ++i) {
        WriteA("row/" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'r'));
        downs.push_back(&B().QueueDownload(PeerAtB(), "row\\" + std::to_string(i), BFolder()));
    }
    ASSERT_TRUE(Finish(*downs.back(), 10000));
    for (const kv::TFileObj* t : downs) EXPECT_EQ(t->status, kv::tsCompleted) << t->name;
}

// Both peers send file data at the same time, both ways: each uploads to the other, then
// each downloads from the other (so each side runs a download and serves an upload). Every
// transfer completes.
TEST_F(TransferTest, BothDirectionsAtOnce) {
    const std::string fromA = PatternBytes(3 << 20, 11);
    const std::string fromB = PatternBytes(3 << 20, 12);
    WriteA("fromA.bin", fromA);
    WriteB("fromB.bin", fromB);
    kv::TFileObj& upA = A().QueueUpload(PeerAtA(), AFolder() + "fromA.bin", "got\\", -1, false);
    kv::TFileObj& upB = B().QueueUpload(PeerAtB(), BFolder() + "fromB.bin", "got\\", -1, false);
    ASSERT_TRUE(
        pair_.WaitFor([&] { return upA.status == kv::tsRunning && upB.status == kv::tsRunning; }));
    ASSERT_TRUE(Finish(upA));
    ASSERT_TRUE(Finish(upB));
    EXPECT_EQ(upA.status, kv::tsCompleted);
    EXPECT_EQ(upB.status, kv::tsCompleted);
    ASSERT_TRUE(pair_.WaitFor([&] {
        return kv::PathExists(BFolder() + "got/fromA.bin") &&
               kv::PathExists(AFolder() + "got/fromB.bin");
    }));
    EXPECT_EQ(Read(BFolder() + "got/fromA.bin"), fromA);
    EXPECT_EQ(Read(AFolder() + "got/fromB.bin"), fromB);

    kv::TFileObj& downA = A().QueueDownload(PeerAtA(), "fromB.bin", AFolder() + "down");
    kv::TFileObj& downB = B().QueueDownload(PeerAtB(), "fromA.bin", BFolder() + "down");
    ASSERT_TRUE(pair_.WaitFor(
        [&] { return downA.status == kv::tsRunning && downB.status == kv::tsRunning; }));
    ASSERT_TRUE(Finish(downA));
    ASSERT_TRUE(Finish(downB));
    EXPECT_EQ(downA.status, kv::tsCompleted);
    EXPECT_EQ(downB.status, kv::tsCompleted);
    EXPECT_EQ(Read(AFolder() + "down/fromB.bin"), fromB);
    EXPECT_EQ(Read(BFolder() + "down/fromA.bin"), fromA);
}

// A file larger than the size a head can announce: the head carries the limit, the body and
// the tail carry the whole file, and the receiver counts past the announced size.
TEST_F(TransferTest, FileLargerThanTheAnnouncedSize) {
    A().SetAnnouncedSizeLimit(100000);
    B().SetAnnouncedSizeLimit(100000);
    const std::string content = PatternBytes(250000, 9);
    WriteA("large.bin", content);
    kv::TFileObj& down = B().QueueDownload(PeerAtB(), "large.bin", BFolder());
    ASSERT_TRUE(Finish(down));
    EXPECT_EQ(down.status, kv::tsCompleted);
    EXPECT_EQ(down.size, 100000);
    EXPECT_EQ(down.done, 250000);
    EXPECT_EQ(Read(BFolder() + "large.bin"), content);
    EXPECT_EQ(kv::TransferSizeText(down), "250,000");
}

}  // namespace

namespace {

// An upload that fails at the receiver's tail reaches the uploader, which then shows the failure
// instead of "Completed": from a receiver of the common protocol by an error text naming the file
// and the reason (shown in a box as well), between agreed peers by the upload receipt. An upload
// that arrives intact stays completed, and with receipts only once the receipt has come.
TEST(UploadOutcome, FailureAtTheReceiverReachesTheUploader) {
    for (bool receipts : {false, true}) {
        SCOPED_TRACE(receipts);
        kvtest::TempDir tmp;
        FilePair pair(tmp.str());
        pair.a->extensions = receipts ? kv::ext::AllFeatures : 0;
        ASSERT_TRUE(pair.Connect());
        kv::TPeer& atB = *pair.b->peer;
        const std::string content = PatternBytes(200000, 21);
        tmp.Write("b/up.bin", content);
        bool changed = false;
        pair.b->tamper = [&](std::string& bytes) {
            FlipFirstBody(bytes, kv::cmd::FileBodyByHim, changed);
        };
        kv::TFileObj& bad =
            pair.b->service->QueueUpload(atB, pair.b->folder + "up.bin", "in\\", -1, false);
        ASSERT_TRUE(pair.WaitFor([&] { return bad.status == kv::tsFailed; }));
        EXPECT_TRUE(changed);
        EXPECT_EQ(atB.Agreed(kv::ext::UploadReceipts), receipts);
        EXPECT_EQ(kv::TransferStatusText(bad), "Wrong check sum");
        const std::vector<std::string> box{
            "Error at alice: Error receiving file up.bin: Wrong check sum"};
        EXPECT_EQ(pair.b->desktop.sysErrors, receipts ? std::vector<std::string>{} : box);
        EXPECT_FALSE(kv::PathExists(pair.a->folder + "in/up.bin"));

        pair.b->tamper = nullptr;
        kv::TFileObj& good =
            pair.b->service->QueueUpload(atB, pair.b->folder + "up.bin", "in\\", -1, false);
        ASSERT_TRUE(pair.WaitFor([&] { return Ended(good); }));
        EXPECT_EQ(good.status, kv::tsCompleted);
        // With receipts the file is in place before the uploader shows it completed.
        if (receipts) {
            EXPECT_TRUE(kv::PathExists(pair.a->folder + "in/up.bin"));
        }
        ASSERT_TRUE(pair.WaitFor([&] { return kv::PathExists(pair.a->folder + "in/up.bin"); }));
        pair.RunFor(100);
        EXPECT_EQ(good.status, kv::tsCompleted);
        EXPECT_EQ(kv::ReadWholeFile(pair.a->folder + "in/up.bin"), content);
        EXPECT_EQ(pair.b->desktop.sysErrors.size(), receipts ? 0u : 1u);
        EXPECT_EQ(pair.b->desktop.Logged("Upload receipt: " + pair.b->folder + "up.bin"), receipts);
    }
}

}  // namespace

namespace {

// Towards a peer of the common protocol (one that does not offer the extensions and ignores
// their codes) nothing changes but the one offer it ignores: every other packet it receives has
// a code of the common table, and the 16384-byte window holds while files move both ways. Parts
// of earlier transfers held on either side are not offered to it. Between two peers of this
// program the extensions are agreed, the window is wide and those parts are resumed.
TEST(Extensions, CommonPeerSeesOnlyTheOfferAndAgreedPeersUseTheWideWindow) {
    const std::set<std::uint32_t> common{8,   10,  12,  14,  16,  18,  100, 102, 200, 202, 204, 206,
                                         208, 300, 302, 304, 306, 308, 310, 312, 314, 316, 400, 402,
                                         404, 406, 408, 410, 412, 414, 416, 418, 420, 422, 430, 432,
                                         440, 442, 450, 452, 454, 460, 462, 464, 470, 472};
    for (bool agreed : {false, true}) {
        SCOPED_TRACE(agreed);
        kvtest::TempDir tmp;
        FilePair pair(tmp.str());
        pair.a->extensions = agreed ? kv::ext::AllFeatures : 0;
        std::map<std::uint32_t, int> sent;  // codes of the packets b wrote, and how often
        std::int32_t maxUnacknowledged = 0;
        pair.b->tamper = [&](std::string& bytes) {
            ForEachPacket(bytes, [&](std::size_t at) { ++sent[Le32At(bytes, at + 8)]; });
            if (pair.b->peer)
                maxUnacknowledged = std::max(maxUnacknowledged, pair.b->peer->Unacknowledged());
        };
        ASSERT_TRUE(pair.Connect());
        kv::TPeer& atB = *pair.b->peer;
        const std::string content = PatternBytes(4 << 20, 31);
        tmp.Write("a/down.bin", content);
        tmp.Write("b/up.bin", content);
        // What interrupted transfers of this program would have left on each side.
        tmp.Write("b/dl/" + kv::PartFileName("alice", "down.bin"), content.substr(0, 100000));
        tmp.Write("a/" + kv::PartFileName("bob", "up.bin"), content.substr(0, 200000));
        kv::TFileObj& down =
            pair.b->service->QueueDownload(atB, "down.bin", pair.b->folder + "dl/");
        kv::TFileObj& up =
            pair.b->service->QueueUpload(atB, pair.b->folder + "up.bin", "", -1, false);
        ASSERT_TRUE(pair.WaitFor([&] { return Ended(down) && Ended(up); }, 60000));
        EXPECT_EQ(down.status, kv::tsCompleted);
        EXPECT_EQ(up.status, kv::tsCompleted);
        ASSERT_TRUE(pair.WaitFor([&] { return kv::PathExists(pair.a->folder + "up.bin"); }));
        EXPECT_TRUE(kv::ReadWholeFile(pair.a->folder + "up.bin") == content);
        EXPECT_TRUE(kv::ReadWholeFile(pair.b->folder + "dl/down.bin") == content);
        EXPECT_EQ(down.resumedFrom, agreed ? 100000 : 0);
        EXPECT_EQ(up.resumedFrom, agreed ? 200000 : 0);

        int others = 0;
        for (const auto& [code, count] : sent)
            if (!common.count(code)) others += count;
        EXPECT_EQ(sent[kv::ext::ExtensionOffer], 1);
        EXPECT_EQ(atB.Agreed(), agreed ? kv::ext::AllFeatures : 0u);
        EXPECT_EQ(pair.a->peer->Agreed(), agreed ? kv::ext::AllFeatures : 0u);
        if (!agreed) {
            EXPECT_EQ(others, 1);  // the offer, and nothing else outside the common table
            EXPECT_LE(maxUnacknowledged, kv::kSendWindow + 4124);
        } else {
            // The offer, the agreement, the download asked from its part and the upload's
            // answer to the part a holds (the receipt of b's upload comes from a).
            EXPECT_EQ(sent[kv::ext::ResumeDownload], 1);
            EXPECT_EQ(sent[kv::ext::UploadFrom], 1);
            EXPECT_EQ(others, 4);
            EXPECT_GT(maxUnacknowledged, kv::kSendWindow + 4124);
            EXPECT_LE(maxUnacknowledged, kv::ext::kWideWindow + 4124);
        }
    }
}

// A body longer than its head announced fails the transfer and stops the sender, whether the
// file is pushed or was asked for; nothing longer than announced is kept.
TEST_F(TransferTest, BodyPastTheAnnouncedSizeFails) {
    std::string head;
    kv::AppendText(head, "x.txt");
    kv::AppendInt(head, 10);
    kv::AppendInt(head, 0);
    kv::AppendInt(head, 0x20);
    kv::AppendText(head, "");
    PeerAtB().PostBlock(kv::cmd::HaveFileHeadByHim, head);
    for (int i = 0; i < 8; ++i) PeerAtB().PostBlock(kv::cmd::FileBodyByHim, std::string(4096, 'x'));
    ASSERT_TRUE(pair_.WaitFor([&] {
        const kv::TFileObj* t = LastTaskOf(*pair_.a);
        return t && Ended(*t);
    }));
    EXPECT_EQ(LastTaskOf(*pair_.a)->error, kv::terr::Control);
    ASSERT_TRUE(pair_.WaitFor([&] { return pair_.b->desktop.Logged("HaveFileStop"); }));
    EXPECT_FALSE(kv::PathExists(AFolder() + "x.txt"));
    EXPECT_TRUE(Leftovers(AFolder()).empty());

    // A requested download whose server sends more than its head said.
    kv::TFileObj& down = B().QueueDownload(PeerAtB(), "missing.txt", BFolder() + "dl/");
    ASSERT_TRUE(pair_.WaitFor([&] {
        return pair_.a->desktop.Logged("SendFileHead - File not found:" + AFolder() +
                                       "missing.txt");
    }));
    std::string asked;
    kv::AppendText(asked, "missing.txt");
    kv::AppendInt(asked, 10);
    kv::AppendInt(asked, 0);
    kv::AppendInt(asked, 0x20);
    kv::AppendText(asked, "");
    PeerAtA().PostBlock(kv::cmd::HaveFileHeadByMe, asked);
    for (int i = 0; i < 8; ++i) PeerAtA().PostBlock(kv::cmd::FileBodyByMe, std::string(4096, 'y'));
    ASSERT_TRUE(Finish(down));
    EXPECT_EQ(down.error, kv::terr::Control);
    EXPECT_FALSE(kv::PathExists(BFolder() + "dl/missing.txt"));
    EXPECT_TRUE(Leftovers(BFolder()).empty());
}

// The head of a requested download names another file: the download fails and the local file
// of that name stays as it was. A head that differs only in letter case is the asked file.
TEST_F(TransferTest, HeadOfAnotherFileIsRefused) {
    WriteB("dl/precious.txt", "keep me");
    kv::TFileObj& down = B().QueueDownload(PeerAtB(), "asked.txt", BFolder() + "dl/");
    ASSERT_TRUE(pair_.WaitFor([&] {
        return pair_.a->desktop.Logged("SendFileHead - File not found:" + AFolder() + "asked.txt");
    }));
    std::string head;
    kv::AppendText(head, "precious.txt");
    kv::AppendInt(head, 5);
    kv::AppendInt(head, 0);
    kv::AppendInt(head, 0x20);
    kv::AppendText(head, "");
    PeerAtA().PostBlock(kv::cmd::HaveFileHeadByMe, head);
    PeerAtA().PostBlock(kv::cmd::FileBodyByMe, "evil!");
    std::string tail;
    kv::AppendInt(tail, static_cast<std::int32_t>(kv::Crc32Update(kv::kCrc32Start, "evil!", 5)));
    PeerAtA().PostBlock(kv::cmd::FileTailByMe, tail);
    ASSERT_TRUE(Finish(down));
    EXPECT_EQ(down.error, kv::terr::Control);
    pair_.RunFor(100);
    EXPECT_EQ(Read(BFolder() + "dl/precious.txt"), "keep me");
    EXPECT_TRUE(Leftovers(BFolder()).empty());

    kv::TFileObj& mixed = B().QueueDownload(PeerAtB(), "case.txt", BFolder() + "dl/");
    ASSERT_TRUE(pair_.WaitFor([&] {
        return pair_.a->desktop.Logged("SendFileHead - File not found:" + AFolder() + "case.txt");
    }));
    std::string upper;
    kv::AppendText(upper, "CASE.TXT");
    kv::AppendInt(upper, 5);
    kv::AppendInt(upper, 0);
    kv::AppendInt(upper, 0x20);
    kv::AppendText(upper, "");
    PeerAtA().PostBlock(kv::cmd::HaveFileHeadByMe, upper);
    PeerAtA().PostBlock(kv::cmd::FileBodyByMe, "mixed");
    std::string sum;
    kv::AppendInt(sum, static_cast<std::int32_t>(kv::Crc32Update(kv::kCrc32Start, "mixed", 5)));
    PeerAtA().PostBlock(kv::cmd::FileTailByMe, sum);
    ASSERT_TRUE(Finish(mixed));
    EXPECT_EQ(mixed.status, kv::tsCompleted);
    EXPECT_EQ(Read(BFolder() + "dl/CASE.TXT"), "mixed");
}

// Temporary files of transfers are never listed to peers, and those a killed run left behind
// are removed at the next start: the record names the temporary file of a running transfer,
// and a new service reading that record deletes it (and nothing but temporary files). This
// holds for transfers with peers that do not resume; the parts kept for resuming:
// PeersResumeTest.cpp.
TEST_F(TransferTest, PartialFilesAreHiddenAndRemovedAtTheNextStart) {
    pair_.a->extensions = kv::ext::AllFeatures & ~kv::ext::Resume;
    ASSERT_TRUE(pair_.Connect());
    pair_.b->OpenBrowser();
    WriteA("d/tfn1123456.tmp", "partial");
    WriteA("d/real.txt", "real");
    WriteA("d/tfnotes.tmp", "not ours");
    PeerAtB().PostBlock(kv::cmd::GiveFileList, kv::TextData("d\\"));
    PeerAtB().PostBlock(kv::cmd::GiveFileSet, kv::TextsData({"d\\"}));
    auto& desktop = pair_.b->desktop;
    ASSERT_TRUE(
        pair_.WaitFor([&] { return !desktop.fileLists.empty() && !desktop.fileSets.empty(); }));
    std::vector<std::string> listed;
    for (const auto& e : desktop.fileLists[0].entries) listed.push_back(e.name);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"real.txt", "tfnotes.tmp"}));
    EXPECT_EQ(desktop.fileSets[0].size(), 2u);
    fs::remove(AFolder() + "d/tfnotes.tmp");

    const std::string record = tmp_.str() + "kvnet.part";
    tmp_.Write("kvnet.part", AFolder() + "d/tfn1123456.tmp\n" + AFolder() + "d/real.txt\n");
    A().SetPartialRecord(record);
    EXPECT_FALSE(kv::PathExists(AFolder() + "d/tfn1123456.tmp"));
    EXPECT_EQ(Read(AFolder() + "d/real.txt"), "real");

    // A pushed file whose body never comes: its temporary file is in the record.
    std::string head;
    kv::AppendText(head, "slow.bin");
    kv::AppendInt(head, 1000);
    kv::AppendInt(head, 0);
    kv::AppendInt(head, 0x20);
    kv::AppendText(head, "in\\");
    PeerAtB().PostBlock(kv::cmd::HaveFileHeadByHim, head);
    ASSERT_TRUE(pair_.WaitFor([&] { return Leftovers(AFolder()).size() == 1; }));
    const std::string partial = Leftovers(AFolder())[0];
    EXPECT_EQ(Read(record), partial + "\n");

    // The program is killed now; the next start removes the file.
    kv::TaskList tasks;
    kv::FileService next(tasks, [&] { return AFolder(); });
    next.SetPartialRecord(record);
    EXPECT_TRUE(Leftovers(AFolder()).empty());
    EXPECT_EQ(Read(record), "");
}

}  // namespace

namespace {

// Every way out of the shared folder in transfers: served downloads, the target folders of
// uploads and the names in heads are refused, and nothing outside is read or written.
TEST(TransferPaths, EscapesAreRefused) {
    kvtest::TempDir tmp;
    kv::FakeClock clock;
    FilePair pair(tmp.str(), &clock);
    ASSERT_TRUE(pair.Connect());
    kv::TPeer& atA = *pair.a->peer;
    kv::TPeer& atB = *pair.b->peer;
    const std::string outside = tmp.str() + "outside/";
    tmp.Write("outside/secret.txt", "secret");
    fs::create_directory_symlink(outside, pair.a->folder + "out");
    fs::create_symlink(outside + "nothing", pair.a->folder + "dangling");
    tmp.Write("b/up.txt", "upload");
    auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(outside))
            files[e.path().string()] = kv::ReadWholeFile(e.path().string()).value_or("/");
        return files;
    };
    const auto before = snapshot();
    const std::string abs = outside.substr(1);  // without its leading "/"

    for (const std::string& path :
         std::vector<std::string>{"..\\outside\\secret.txt", "\\" + abs + "secret.txt",
                                  "C:\\secret.txt", "out\\secret.txt", "dangling"}) {
        SCOPED_TRACE(path);
        kv::TFileObj& down = pair.b->service->QueueDownload(atB, path, pair.b->folder + "dl/");
        ASSERT_TRUE(pair.WaitFor(
            [&] { return pair.a->desktop.Logged("SendFileHead - File not found:" + path); }));
        EXPECT_EQ(down.status, kv::tsHeader);  // nothing was sent back
        // The requester gives up when the peer stays silent.
        clock.Advance(kv::kRequestTimeoutMs + 1);
        ASSERT_TRUE(pair.WaitFor([&] { return Ended(down); }));
        EXPECT_EQ(down.error, kv::terr::Communication);
        ASSERT_TRUE(pair.WaitFor([&] { return atB.ownTransfer == 0u && atA.peerTransfer == 0u; }));
    }
    EXPECT_FALSE(fs::exists(pair.b->folder + "dl"));

    for (const std::string& folder : std::vector<std::string>{
             "..\\", "..\\outside\\", "\\" + abs, "C:\\", "out\\", "out\\deep\\", "dangling\\"}) {
        SCOPED_TRACE(folder);
        kv::TFileObj& up =
            pair.b->service->QueueUpload(atB, pair.b->folder + "up.txt", folder, 6, false);
        ASSERT_TRUE(pair.WaitFor([&] { return Ended(up); }));
        // The receiver refused the head and stopped the upload.
        EXPECT_EQ(up.error, kv::terr::CannotCreate);
        const auto& tasks = pair.a->tasks;
        const kv::TFileObj& refused = *tasks.Row(tasks.Count() - 1).task;
        EXPECT_EQ(refused.error, kv::terr::CannotCreate);
    }
    EXPECT_TRUE(pair.a->desktop.Logged("HaveFileHeadByHim: ERR_CREATE_FILE..\\up.txt"));

    // Heads whose names are not plain names, pushed by a peer or answering a request.
    for (const std::string& name :
         std::vector<std::string>{"../evil.txt", "..", "sub/evil.txt", "sub\\evil.txt", ""}) {
        SCOPED_TRACE(name);
        std::string head;
        kv::AppendText(head, name);
        kv::AppendInt(head, 4);
        kv::AppendInt(head, 0);
        kv::AppendInt(head, 0x20);
        kv::AppendText(head, "");
        const auto stops =
            std::count(pair.b->desktop.log.begin(), pair.b->desktop.log.end(), "HaveFileStop");
        atB.PostBlock(kv::cmd::HaveFileHeadByHim, head);
        // a refuses the head and stops b's (supposed) upload.
        ASSERT_TRUE(pair.WaitFor([&] {
            return std::count(pair.b->desktop.log.begin(), pair.b->desktop.log.end(),
                              "HaveFileStop") > stops;
        }));
        ASSERT_TRUE(pair.WaitFor([&] {
            return atA.peerTransfer == 0u &&
                   pair.a->tasks.Row(pair.a->tasks.Count() - 1).task->status == kv::tsFailed;
        }));

        kv::TFileObj& down =
            pair.b->service->QueueDownload(atB, "missing.txt", pair.b->folder + "dl2/");
        ASSERT_TRUE(pair.WaitFor([&] {
            return down.status == kv::tsHeader &&
                   pair.a->desktop.Logged("SendFileHead - File not found:" + pair.a->folder +
                                          "missing.txt");
        }));
        atA.PostBlock(kv::cmd::HaveFileHeadByMe, head);
        ASSERT_TRUE(pair.WaitFor([&] { return Ended(down); }));
        EXPECT_EQ(down.error, kv::terr::CannotCreate);
        pair.a->desktop.log.clear();
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(fs::exists(tmp.str() + "evil.txt"));
    EXPECT_FALSE(fs::exists(pair.a->folder + "sub"));
    EXPECT_TRUE(Leftovers(pair.a->folder).empty());
    EXPECT_TRUE(Leftovers(pair.b->folder).empty());
}

}  // namespace
