#include "core/uFileSharing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/TaskStore.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "protocol/PeersParts.h"
#include "support/FilePeers.h"
#include "support/TestInstallation.h"
#include "support/WaitFor.h"

namespace {

using kvtest::files::PatternBytes;

// The program ends while one download runs and another waits behind it. At the next start both
// are listed again as waiting, without a session; once the peer of their name is connected
// they start, the interrupted one from the bytes it kept, and the file arrives whole. Then
// nothing is left to keep.
TEST(FileSharing, WaitingAndInterruptedTasksComeBackAfterARestart) {
    auto loop = kv::MakeEventLoop();
    kv::SystemClock clock;
    kvtest::TestInstallation bob(*loop, clock, "bob", kvtest::FreePort());
    kv::FileSharing bobFiles(*bob);
    const std::string big = PatternBytes(48 << 20, 61);
    const std::string shared = bob->GetSettings().MyFolder;
    std::filesystem::create_directories(shared);
    ASSERT_TRUE(kv::WriteFileAtomic(shared + "big.bin", big));
    ASSERT_TRUE(kv::WriteFileAtomic(shared + "small.txt", "small"));
    bob->Start();
    bob->Peers().StartListening();

    kvtest::TestInstallation alice(*loop, clock, "alice", kvtest::FreePort());
    const std::string dl = alice.Dir().str() + "dl/";
    auto files = std::make_unique<kv::FileSharing>(*alice);
    alice->Start();
    alice->SetSeedNodes({bob.Adpo()});
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] {
        kv::TPeer* p = alice.FindByName("bob");
        return p && p->IsReady();
    }));
    kv::TPeer& toBob = *alice.FindByName("bob");
    kv::TFileObj& running = files->Service().QueueDownload(toBob, "big.bin", dl);
    files->Service().QueueDownload(toBob, "small.txt", dl);
    ASSERT_TRUE(kvtest::WaitFor(
        *loop, [&] { return running.done >= (4 << 20); }, 30000));
    ASSERT_EQ(running.status, kv::tsRunning);

    // The program ends as the front ends end it.
    alice->Close();
    files.reset();
    const std::string part = dl + kv::PartFileName("bob", "big.bin");
    const std::int64_t kept = kv::PartSize(part).value_or(0);
    EXPECT_GE(kept, 4 << 20);
    alice.Restart();
    files = std::make_unique<kv::FileSharing>(*alice);
    kv::TaskList& tasks = files->Tasks();
    ASSERT_EQ(tasks.Count(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(tasks.Row(i).task->status, kv::tsWaiting);
        EXPECT_EQ(tasks.Row(i).task->session.Get(), nullptr);
        EXPECT_EQ(tasks.Row(i).peer, "bob");
        EXPECT_EQ(tasks.Row(i).action, "Download");
    }
    EXPECT_EQ(tasks.Row(0).file, "big.bin");
    EXPECT_EQ(tasks.Row(1).file, "small.txt");
    EXPECT_TRUE(alice.desktop.Logged("Tasks of the last run waiting again: 2"));
    EXPECT_EQ(kv::PartSize(part), kept);  // the part of a waiting task stays

    alice->Start();
    alice->SetSeedNodes({bob.Adpo()});
    const kv::TFileObj& again = *tasks.Row(0).task;
    const kv::TFileObj& small = *tasks.Row(1).task;
    ASSERT_TRUE(kvtest::WaitFor(
        *loop, [&] { return small.status == kv::tsCompleted || small.status == kv::tsFailed; },
        60000));
    EXPECT_EQ(again.status, kv::tsCompleted);
    EXPECT_EQ(again.resumedFrom, kept);
    EXPECT_EQ(small.status, kv::tsCompleted);
    EXPECT_TRUE(kv::ReadWholeFile(dl + "big.bin") == big);
    EXPECT_EQ(kv::ReadWholeFile(dl + "small.txt"), "small");
    EXPECT_FALSE(kv::PathExists(part));
    // The next save keeps nothing.
    files->SaveTasks();
    const kv::TaskStore::Loaded left = kv::TaskStore(alice->ProgramFolder() + "kvnet.tasks").Load();
    EXPECT_TRUE(left.tasks.empty());
    EXPECT_EQ(left.problem, "");

    alice->Close();
    files.reset();
    bob->Close();
}

}  // namespace
