#include "core/TaskStore.h"

#include <gtest/gtest.h>

#include "core/uTask.h"
#include "platform/Files.h"
#include "protocol/PeerTestHost.h"
#include "protocol/PeersTransfer.h"
#include "support/TempDir.h"

namespace {

using kv::StoredTask;

// A connection that is up and takes everything.
struct Connected final : kv::PeerConnection {
    bool IsConnected() const override { return true; }
    bool AllSent() const override { return true; }
    bool Send(std::string_view) override { return true; }
    void Close() override {}
};

std::unique_ptr<kv::TFileObj> Task(int direction, const std::string& peer, const std::string& path,
                                   const std::string& folder, int status, int error = 0,
                                   int slot = 0) {
    auto t = std::make_unique<kv::TFileObj>();
    t->direction = direction;
    t->peerName = peer;
    t->path = path;
    if (direction == kv::tdDownload) t->remotePath = path;
    t->targetFolder = folder;
    t->name = path.substr(path.find_last_of("\\/") + 1);
    t->status = status;
    t->error = error;
    t->slot = slot;
    return t;
}

// Names that the line format must carry unchanged: separators, escapes, other scripts.
TEST(TaskStore, TextKeepsEveryName) {
    const std::vector<StoredTask> tasks{
        {kv::tdDownload, "bob", "dir\\a file.txt", "/home/u/Downloads/", "a file.txt"},
        {kv::tdUpload, "tab\tpeer", "/tmp/new\nline\\back\\\\slash\r.bin", "in\\", "x"},
        {kv::tdDownload, "Zoë", "ünï\\cödé.txt", "/tmp/dl/", "cödé.txt"},
    };
    const std::string text = kv::TaskStore::Text(tasks);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);  // heading and one line each
    std::string problem = "unset";
    const auto back = kv::TaskStore::Parse(text, &problem);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, tasks);
    EXPECT_EQ(problem, "");
}

// Lines that cannot be tasks are left out and named; the others are read. Without the heading
// the text is not a task file at all.
TEST(TaskStore, DamagedLinesAreNamedAndSkipped) {
    const std::string good = "D\tbob\tf.txt\t/tmp/dl/\tf.txt\n";
    struct Case {
        std::string line;
        std::string why;
    };
    const Case cases[] = {
        {"X\tbob\tf\t/tmp/\tf", "the kind is not D or U"},
        {"D\tbob\tf\t/tmp/", "expected 5 fields, found 4"},
        {"D\tbob\tf\\q\t/tmp/\tf", "a broken \\ sequence"},
        {"D\tbob\tf\t/tmp/\tf\\", "a broken \\ sequence"},
        {"D\t\tf\t/tmp/\tf", "an empty peer, path or name"},
        {"D\tbob\tf\trelative/\tf", "a local path that is not absolute"},
        {"U\tbob\trelative.txt\t\tf", "a local path that is not absolute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string problem;
        const auto tasks =
            kv::TaskStore::Parse("KVNET-TASKS 1\n" + good + c.line + "\n" + good, &problem);
        ASSERT_TRUE(tasks);
        EXPECT_EQ(tasks->size(), 2u);
        EXPECT_EQ(problem, "line 3: " + c.why);
    }
    std::string problem;
    EXPECT_EQ(kv::TaskStore::Parse("KVNET-TASKS 1\nbad\nworse\n" + good, &problem)->size(), 1u);
    EXPECT_EQ(problem, "line 2: expected 5 fields, found 1 (and 1 more)");
    EXPECT_FALSE(kv::TaskStore::Parse(good, &problem));
    EXPECT_EQ(problem, "it does not begin with \"KVNET-TASKS 1\"");
    EXPECT_FALSE(kv::TaskStore::Parse("", &problem));
    // A folder without its trailing separator gets it.
    EXPECT_EQ(kv::TaskStore::Parse("KVNET-TASKS 1\nD\tb\tf\t/tmp\tf\r\n", nullptr)->at(0).folder,
              "/tmp/");
}

// What is kept: tasks this side started that wait, run, or were cut off by the connection;
// the lowest row of the same transfer decides.
TEST(TaskStore, KeepsWaitingAndInterruptedTasks) {
    struct Case {
        int status, error, slot;
        bool kept;
    };
    const Case cases[] = {
        {kv::tsWaiting, 0, 0, true},
        {kv::tsHeader, 0, 0, true},
        {kv::tsRunning, 0, 0, true},
        {kv::tsFinishing, 0, 0, true},
        {kv::tsFailed, kv::terr::Communication, 0, true},
        {kv::tsFailed, kv::terr::Canceled, 0, false},
        {kv::tsFailed, kv::terr::WrongChecksum, 0, false},
        {kv::tsFailed, kv::terr::NotFound, 0, false},
        {kv::tsCompleted, 0, 0, false},
        {kv::tsRunning, 0, 1, false},  // a transfer the peer started
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.error));
        for (int direction : {kv::tdDownload, kv::tdUpload}) {
            kv::TaskList list;
            list.Add(
                Task(direction, "bob", direction == kv::tdDownload ? "r\\f.bin" : "/tmp/f.bin",
                     direction == kv::tdDownload ? "/tmp/dl/" : "up\\", c.status, c.error, c.slot),
                -1);
            EXPECT_EQ(kv::TaskStore::ToKeep(list).size(), c.kept ? 1u : 0u);
        }
    }

    kv::TaskList list;
    // Interrupted, then queued again and completed: nothing left to do.
    list.Add(Task(kv::tdDownload, "bob", "a.bin", "/tmp/", kv::tsFailed, kv::terr::Communication),
             -1);
    list.Add(Task(kv::tdDownload, "bob", "a.bin", "/tmp/", kv::tsCompleted), -1);
    // Interrupted twice and waiting again: kept once.
    list.Add(Task(kv::tdDownload, "bob", "b.bin", "/tmp/", kv::tsFailed, kv::terr::Communication),
             -1);
    list.Add(Task(kv::tdDownload, "bob", "b.bin", "/tmp/", kv::tsWaiting), -1);
    // The same file from another peer, or into another folder, is another transfer.
    list.Add(Task(kv::tdDownload, "eve", "a.bin", "/tmp/", kv::tsWaiting), -1);
    list.Add(Task(kv::tdDownload, "bob", "a.bin", "/tmp/other/", kv::tsWaiting), -1);
    // A started download whose path is local by now is kept under its remote path.
    auto started = Task(kv::tdDownload, "bob", "c.bin", "/tmp/", kv::tsRunning);
    started->path = "/tmp/c.bin";
    list.Add(std::move(started), -1);
    const std::vector<StoredTask> expected{
        {kv::tdDownload, "bob", "b.bin", "/tmp/", "b.bin"},
        {kv::tdDownload, "eve", "a.bin", "/tmp/", "a.bin"},
        {kv::tdDownload, "bob", "a.bin", "/tmp/other/", "a.bin"},
        {kv::tdDownload, "bob", "c.bin", "/tmp/", "c.bin"},
    };
    EXPECT_EQ(kv::TaskStore::ToKeep(list), expected);
}

// The file: written only when the tasks to keep changed, read back into waiting tasks without
// a session, which go to the session of their peer's name. A damaged file is reported, kept
// beside, and its readable tasks come back.
TEST(TaskStore, SaveLoadRestoreAndAdopt) {
    kvtest::TempDir tmp;
    const std::string path = tmp.str() + "kvnet.tasks";
    tmp.Write("up.bin", std::string(1234, 'u'));
    {
        kv::TaskList list;
        kv::TaskStore store(path);
        EXPECT_TRUE(store.Save(list));
        EXPECT_FALSE(kv::PathExists(path));  // nothing to keep: no file
        list.Add(Task(kv::tdDownload, "bob", "d\\down.bin", tmp.str() + "dl/", kv::tsRunning), -1);
        list.Add(Task(kv::tdUpload, "bob", tmp.str() + "up.bin", "in\\", kv::tsWaiting), -1);
        list.Add(Task(kv::tdUpload, "eve", tmp.str() + "up.bin", "", kv::tsWaiting), -1);
        EXPECT_TRUE(store.Save(list));
        ASSERT_TRUE(kv::PathExists(path));
        // Unchanged: not written again (a file put in its place stays).
        tmp.Write("kvnet.tasks", "replaced");
        EXPECT_TRUE(store.Save(list));
        EXPECT_EQ(tmp.Read("kvnet.tasks"), "replaced");
        list.Row(2).task->status = kv::tsCompleted;
        EXPECT_TRUE(store.Save(list));
    }

    kv::TaskStore store(path);
    kv::TaskStore::Loaded loaded = store.Load();
    EXPECT_EQ(loaded.problem, "");
    ASSERT_EQ(loaded.tasks.size(), 2u);
    kv::TaskList list;
    kv::TaskStore::Restore(list, loaded.tasks);
    ASSERT_EQ(list.Count(), 2u);
    const kv::TFileObj& down = *list.Row(0).task;
    const kv::TFileObj& up = *list.Row(1).task;
    EXPECT_EQ(down.status, kv::tsWaiting);
    EXPECT_EQ(down.session.Get(), nullptr);
    EXPECT_EQ(down.path, "d\\down.bin");
    EXPECT_EQ(down.remotePath, "d\\down.bin");
    EXPECT_EQ(down.name, "down.bin");
    EXPECT_EQ(list.Row(0).action, "Download");
    EXPECT_EQ(list.Row(0).peer, "bob");
    EXPECT_EQ(up.targetFolder, "in\\");
    EXPECT_EQ(list.Row(1).size, "1234");  // the file's size now
    EXPECT_TRUE(store.Save(list));        // what was read is not written again

    // The tasks go to the session whose peer announces their name, once.
    kvtest::TestHost host(tmp.str() + "kvnet.usr");
    kv::TPeer eve(host, "127.0.0.1", "1", kv::psReady);
    kv::TPeer bob(host, "127.0.0.1", "2", kv::psOffline);
    EXPECT_EQ(kv::TaskStore::Adopt(list, bob), 0);  // no name announced yet
    std::string info;
    kv::AppendText(info, "bob");
    kv::AppendText(info, "6600");
    bob.Dispatch(kv::cmd::Info, info);
    std::string eveInfo;
    kv::AppendText(eveInfo, "eve");
    kv::AppendText(eveInfo, "6601");
    eve.Dispatch(kv::cmd::Info, eveInfo);
    eve.SetConnection(std::make_unique<Connected>());
    EXPECT_EQ(kv::TaskStore::Adopt(list, eve), 0);
    EXPECT_EQ(kv::TaskStore::Adopt(list, bob), 0);  // not connected
    bob.SetConnection(std::make_unique<Connected>());
    bob.SetState(kv::psReady);
    EXPECT_EQ(kv::TaskStore::Adopt(list, bob), 2);
    EXPECT_EQ(kv::TaskStore::Adopt(list, bob), 0);
    EXPECT_EQ(bob.queuedTasks, 2);
    EXPECT_EQ(list.NextWaiting(bob), &down);

    // A damaged file: its readable task comes back, the file is kept beside.
    tmp.Write("kvnet.tasks", "KVNET-TASKS 1\nD\tbob\tok.bin\t/tmp/\tok.bin\ngarbage\n");
    kv::TaskStore damaged(path);
    loaded = damaged.Load();
    EXPECT_EQ(loaded.tasks.size(), 1u);
    EXPECT_EQ(loaded.problem, "Saved tasks in " + path +
                                  " are damaged (line 3: expected 5 fields, found 1); the file is "
                                  "kept as " +
                                  path + ".damaged");
    EXPECT_EQ(tmp.Read("kvnet.tasks.damaged"),
              "KVNET-TASKS 1\nD\tbob\tok.bin\t/tmp/\tok.bin\ngarbage\n");
    tmp.Write("kvnet.tasks", std::string("\x01\x02 not a task file"));
    loaded = kv::TaskStore(path).Load();
    EXPECT_TRUE(loaded.tasks.empty());
    EXPECT_NE(loaded.problem.find("does not begin with"), std::string::npos);
}

}  // namespace
