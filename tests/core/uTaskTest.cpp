/*
 * Tests the transfer-task layer: helpers that turn a TFileObj's status, size and error into row
 * texts and icons, and TaskList, which owns tasks, mirrors them as TaskRow strings and reports
 * changes to an observer. MakeTask builds a detached task from a TaskState so each helper can be
 * checked alone. The list tests then move tasks through status changes, Changed(), Refresh(), Stop
 * and CancelAll, and compare the observer events recorded in order. The later tests queue real
 * transfers through a FilePair's FileService to check per-session waiting order, queued counts,
 * serial lookup and what a task keeps when its session object is destroyed first.
 */
#include "core/uTask.h"

#include <gtest/gtest.h>

#include "protocol/PeersTransfer.h"
#include "support/FilePeers.h"
#include "support/TempDir.h"

namespace {

// Field order matters because the cases use brace initialisation: {kv::tsRunning, 272516, 123450,
// 0, 10999} sets status, size, done, startTick and lastTick in that order, and the rest keep these
// defaults.
struct TaskState {
    int status = kv::tsWaiting;
    std::int64_t size = 0, done = 0, startTick = 0, lastTick = 0;
    int error = 0;
    int direction = kv::tdDownload;
};

// Copies every TaskState field onto a fresh task and always sets peerName to "peer", which
// RowsAndRefresh expects as the row's peer text.
std::unique_ptr<kv::TFileObj> MakeTask(const TaskState& s, const std::string& name = "f.txt") {
    auto t = std::make_unique<kv::TFileObj>();
    t->status = s.status;
    t->size = s.size;
    t->done = s.done;
    t->startTick = s.startTick;
    t->lastTick = s.lastTick;
    t->error = s.error;
    t->direction = s.direction;
    t->name = name;
    t->peerName = "peer";
    return t;
}

TEST(TaskTexts, StatusText) {
    struct Case {
        TaskState state;
        std::string text;
    };
    // Worked from the expected texts: 123450 of 272516 is 45.3%, and 10999 ticks count as 10 whole
    // seconds, so 123450/10 gives 12,345/Sec. With 999 ticks elapsed (5000 to 5999) there is no
    // whole second, so no rate is shown. 1000 bytes in 2000 ticks gives 500/Sec. An empty file
    // shows "100%" without a decimal, and done past size shows the byte count instead of a
    // percentage.
    const Case cases[] = {
        {{kv::tsWaiting}, "Waiting in queue"},
        {{kv::tsHeader}, "Header"},
        {{kv::tsRunning, 272516, 123450, 0, 10999}, "45.3% at 12,345/Sec"},
        {{kv::tsRunning, 272516, 123450, 5000, 5999}, "45.3%"},  // within the first second
        {{kv::tsRunning, 1000, 1000, 0, 2000}, "100.0% at 500/Sec"},
        {{kv::tsRunning, 0, 0, 0, 0}, "100%"},  // an empty file
        {{kv::tsRunning, 3, 1, 0, 0}, "33.3%"},
        {{kv::tsRunning, 100, 2500000, 0, 1000}, "2,500,000 at 2,500,000/Sec"},  // past the size
        {{kv::tsFinishing}, "Finishing"},
        {{kv::tsCompleted}, "Completed"},
    };
    // Each case builds its own task, so nothing carries over from one case to the next.
    for (const Case& c : cases) EXPECT_EQ(kv::TransferStatusText(*MakeTask(c.state)), c.text);

    // Codes -10 and -11 share one text, and -12 and 0 both give "Communication Error", the text
    // these cases show for codes without a text of their own.
    const std::pair<int, const char*> errors[] = {
        {-1, "Canceled by user"},
        {-2, "The file cannot be open"},
        {-3, "The file cannot be created"},
        {-4, "Cannot read from the file"},
        {-5, "Cannot write to the file"},
        {-6, "Control error"},
        {-7, "Cannot rename the temporary file"},
        {-8, "File not found"},
        {-9, "Wrong check sum"},
        {-10, "Not permited"},
        {-11, "Not permited"},
        {-12, "Communication Error"},
        {0, "Communication Error"},
    };
    for (const auto& [code, text] : errors) {
        TaskState s{kv::tsFailed};
        s.error = code;
        // Streaming the code labels any failing expectation with the error code that produced it.
        EXPECT_EQ(kv::TransferStatusText(*MakeTask(s)), text) << code;
    }
}

TEST(TaskTexts, SizeTextAndIcon) {
    // Both numbers appear only while running with some bytes done; with nothing done, or in any
    // other state, only the size is shown.
    EXPECT_EQ(kv::TransferSizeText(*MakeTask({kv::tsRunning, 1048576, 16384})), "16,384/1,048,576");
    EXPECT_EQ(kv::TransferSizeText(*MakeTask({kv::tsRunning, 1048576, 0})), "1,048,576");
    EXPECT_EQ(kv::TransferSizeText(*MakeTask({kv::tsCompleted, 1048576, 1048576})), "1,048,576");
    EXPECT_EQ(kv::TransferSizeText(*MakeTask({kv::tsWaiting, 999, 0})), "999");

    struct Case {
        int status, direction, icon;
    };
    // Header and Finishing share icon 1. Each status is tried with just one direction, so these
    // cases do not show whether the direction changes the icon.
    for (const Case c :
         {Case{kv::tsWaiting, kv::tdUpload, 0}, Case{kv::tsHeader, kv::tdDownload, 1},
          Case{kv::tsRunning, kv::tdUpload, 2}, Case{kv::tsFinishing, kv::tdDownload, 1},
          Case{kv::tsFailed, kv::tdUpload, 3}, Case{kv::tsCompleted, kv::tdDownload, 4}}) {
        TaskState s{c.status};
        s.direction = c.direction;
        EXPECT_EQ(kv::TransferIcon(*MakeTask(s)), c.icon) << c.status << " " << c.direction;
    }
}

// Records each callback as a string in call order, so tests can compare the whole sequence,
// including order and repeats.
class CountingObserver : public kv::TaskListObserver {
  public:
    void RowAdded(std::size_t i) override { events.push_back("added " + std::to_string(i)); }
    void ShowTaskList() override { events.push_back("show"); }
    void RowRedrawn(std::size_t i) override { events.push_back("redrawn " + std::to_string(i)); }
    void RowRemoved(std::size_t i) override { events.push_back("removed " + std::to_string(i)); }
    void PanelsChanged() override { events.push_back("panels"); }
    std::vector<std::string> events;
};

TEST(TaskList, RowsAndRefresh) {
    kv::TaskList list;
    CountingObserver seen;
    list.SetObserver(&seen);
    TaskState upload{kv::tsWaiting, 1234};
    upload.direction = kv::tdUpload;
    // A size of -1 leaves the size text empty. Each Add reports "added i" followed by "show", as
    // the next check shows.
    list.Add(MakeTask({kv::tsWaiting}, "down.txt"), -1);
    kv::TFileObj& up = list.Add(MakeTask(upload, "up.txt"), 1234567);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"added 0", "show", "added 1", "show"}));
    const kv::TaskRow& row = list.Row(1);
    EXPECT_EQ(row.file, "up.txt");
    EXPECT_EQ(row.size, "1234567");  // as given, until the first refresh
    EXPECT_EQ(row.action, "Upload");
    EXPECT_EQ(row.peer, "peer");
    EXPECT_EQ(row.status, "");
    EXPECT_EQ(list.Row(0).size, "");
    EXPECT_EQ(list.Row(0).action, "Download");

    seen.events.clear();
    // Refresh redraws every row whose texts changed, then reports panels once and returns true.
    // The size text is reformatted with separators only now.
    EXPECT_TRUE(list.Refresh());
    EXPECT_EQ(seen.events, (std::vector<std::string>{"redrawn 0", "redrawn 1", "panels"}));
    EXPECT_EQ(row.size, "1,234");
    EXPECT_EQ(row.status, "Waiting in queue");
    EXPECT_EQ(list.TotalPanel(), "Total: 2");

    // Nothing changed: nothing redrawn, panels left as they are.
    seen.events.clear();
    EXPECT_FALSE(list.Refresh());
    EXPECT_TRUE(seen.events.empty());

    // Progress waits for the periodic refresh; the end of a transfer is drawn at once, with
    // the panels, and leaves nothing for the next refresh.
    up.status = kv::tsRunning;
    up.size = 1234;
    up.done = 600;
    // New progress on a running task reports nothing when Changed is called; the row keeps its old
    // size text until a later Refresh.
    up.Changed();
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(row.size, "1,234");
    up.done = 1234;
    up.status = kv::tsCompleted;
    up.Changed();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"redrawn 1", "panels"}));
    EXPECT_EQ(row.icon, 4);
    EXPECT_EQ(row.status, "Completed");
    EXPECT_EQ(list.StoppedPanel(), "Stopped: 0");
    EXPECT_EQ(list.CompletedPanel(), "Completed: 1");
    seen.events.clear();
    // The immediate redraw already brought the row up to date, so this Refresh finds no difference
    // and returns false.
    EXPECT_FALSE(list.Refresh());
    EXPECT_TRUE(seen.events.empty());
}

// Every way a transfer ends reaches its row at once: the hook is told of each end; Stop and
// Cancel all redraw once at their end, not once per row.
TEST(TaskList, EndsAreDrawnAtOnce) {
    kv::TaskList list;
    CountingObserver seen;
    list.SetObserver(&seen);
    std::vector<std::string> ended;
    // The hook records the order in which tasks end: d fails, a completes, b is stopped and c is
    // cancelled, which the final check compares.
    list.SetEndedHook([&](kv::TFileObj& t) { ended.push_back(t.name); });
    for (const char* name : {"a", "b", "c", "d"}) list.Add(MakeTask({kv::tsWaiting}, name), -1);
    list.Refresh();

    // Failed with a reason, found wherever the last end was.
    kv::TFileObj& d = *list.Row(3).task;
    seen.events.clear();
    d.status = kv::tsFailed;
    d.error = kv::terr::WrongChecksum;
    d.Changed();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"redrawn 3", "panels"}));
    EXPECT_EQ(list.Row(3).status, "Wrong check sum");
    EXPECT_EQ(list.StoppedPanel(), "Stopped: 1");
    kv::TFileObj& a = *list.Row(0).task;
    seen.events.clear();
    a.status = kv::tsCompleted;
    a.Changed();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"redrawn 0", "panels"}));

    seen.events.clear();
    // Stopping waiting task b redraws only its row and ends it with the cancel text.
    list.Stop(1);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"redrawn 1", "panels"}));
    EXPECT_EQ(list.Row(1).status, "Canceled by user");
    // c is set running without Changed. Since a, b and d have already ended, CancelAll ends only
    // c, giving one redraw of row 2 and a single panels event.
    list.Row(2).task->status = kv::tsRunning;
    seen.events.clear();
    list.CancelAll();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"redrawn 2", "panels"}));
    // Stopped counts both failed and cancelled tasks: d, b and c make 3.
    EXPECT_EQ(list.StoppedPanel(), "Stopped: 3");
    EXPECT_EQ(list.CompletedPanel(), "Completed: 1");
    EXPECT_EQ(ended, (std::vector<std::string>{"d", "a", "b", "c"}));
}

TEST(TaskList, StopCancelAllAndClear) {
    kv::TaskList list;
    list.Add(MakeTask({kv::tsCompleted}, "done"), -1);
    list.Add(MakeTask({kv::tsWaiting}, "waiting"), -1);
    list.Add(MakeTask({kv::tsRunning, 10, 5}, "running"), -1);
    TaskState failed{kv::tsFailed};
    failed.error = kv::terr::WrongChecksum;
    list.Add(MakeTask(failed, "failed"), -1);

    // Only waiting or running rows can be stopped. No selection and the out-of-range index 9 both
    // give false instead of failing.
    EXPECT_FALSE(list.CanStop(std::nullopt));
    EXPECT_FALSE(list.CanStop(0));
    EXPECT_TRUE(list.CanStop(1));
    EXPECT_TRUE(list.CanStop(2));
    EXPECT_FALSE(list.CanStop(3));
    EXPECT_FALSE(list.CanStop(9));

    list.Stop(2);
    EXPECT_EQ(list.Row(2).task->error, kv::terr::Canceled);
    // CancelAll leaves completed and already failed tasks as they are, as the next three checks
    // show.
    list.CancelAll();
    EXPECT_EQ(list.Row(0).task->status, kv::tsCompleted);  // completed stays completed
    EXPECT_EQ(list.Row(1).task->error, kv::terr::Canceled);
    EXPECT_EQ(list.Row(3).task->error, kv::terr::WrongChecksum);  // a stopped task keeps its reason

    list.Add(MakeTask({kv::tsWaiting}, "later"), -1);
    list.Add(MakeTask({kv::tsRunning, 10, 1}, "busy"), -1);
    // Every row that is neither waiting nor running is removed, and the remaining rows keep their
    // order, renumbered from 0.
    list.ClearNonActive();
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Row(0).file, "later");
    EXPECT_EQ(list.Row(1).file, "busy");
    EXPECT_EQ(list.TotalPanel(), "Total: 2");
}

// The next waiting task of a session is the first from the top; cancelling a waiting task
// takes it out of the session's queued count.
TEST(TaskList, NextWaitingOfASession) {
    kvtest::TempDir tmp;
    kvtest::files::FilePair pair(tmp.str());
    kv::TPeer one(*pair.a, "127.0.0.1", "1", kv::psOffline);
    kv::TPeer two(*pair.a, "127.0.0.1", "2", kv::psOffline);
    kv::FileService& service = *pair.a->service;
    kv::TaskList& list = pair.a->tasks;

    EXPECT_EQ(list.NextWaiting(one), nullptr);
    // Queued to session two first, so row 0 belongs to another session and NextWaiting must filter
    // by session.
    kv::TFileObj& other = service.QueueDownload(two, "x", "/tmp");
    // The task name is the part after the last backslash of the remote path; the upload below
    // takes its name after the last slash of the local path.
    kv::TFileObj& upper = service.QueueDownload(one, "a\\first.txt", "/tmp");
    kv::TFileObj& lower = service.QueueUpload(one, "/tmp/second.txt", "", -1, false);
    EXPECT_EQ(upper.name, "first.txt");
    EXPECT_EQ(lower.name, "second.txt");
    EXPECT_EQ(one.queuedTasks, 2);
    EXPECT_EQ(list.NextWaiting(one), &upper);
    EXPECT_EQ(list.NextWaiting(two), &other);

    // IndexOf is dereferenced directly because upper is known to be in the list. Stopping a
    // waiting task also lowers its session's queuedTasks.
    list.Stop(*list.IndexOf(&upper));
    EXPECT_EQ(one.queuedTasks, 1);
    EXPECT_EQ(list.NextWaiting(one), &lower);
    EXPECT_EQ(upper.error, kv::terr::Canceled);
}

// The search for the next waiting task skips the rows above the first waiting one for good;
// rows cleared above it or between keep the search right.
TEST(TaskList, NextWaitingAfterRowsEndAndAreCleared) {
    kvtest::TempDir tmp;
    kvtest::files::FilePair pair(tmp.str());
    kv::TPeer one(*pair.a, "127.0.0.1", "1", kv::psOffline);
    kv::TPeer two(*pair.a, "127.0.0.1", "2", kv::psOffline);
    kv::FileService& service = *pair.a->service;
    kv::TaskList& list = pair.a->tasks;
    std::vector<kv::TFileObj*> t;
    // Even indexes go to session one and odd indexes to session two, so each session's tasks
    // alternate down the list.
    for (int i = 0; i < 6; ++i)
        t.push_back(&service.QueueDownload(i % 2 ? two : one, "f" + std::to_string(i), "/tmp"));
    t[0]->status = kv::tsCompleted;
    t[1]->status = kv::tsFailed;
    EXPECT_EQ(list.NextWaiting(one), t[2]);
    t[2]->status = kv::tsCompleted;
    // Once t[2] completes, the search for one moves on to t[4], skipping t[3], which belongs to
    // two.
    EXPECT_EQ(list.NextWaiting(one), t[4]);
    EXPECT_EQ(list.NextWaiting(two), t[3]);
    list.ClearNonActive();  // rows 0, 1 and 2 go
    ASSERT_EQ(list.Count(), 3u);
    // After clearing, the remaining tasks sit three rows higher, yet each search still finds the
    // same task.
    EXPECT_EQ(list.NextWaiting(two), t[3]);
    EXPECT_EQ(list.NextWaiting(one), t[4]);
    t[3]->status = kv::tsCompleted;
    EXPECT_EQ(list.NextWaiting(two), t[5]);
    EXPECT_EQ(list.NextWaiting(one), t[4]);
}

// Transfers are found by their serial numbers, never reused; a transfer outlives its session
// (the row stays) and, destroyed later, does not reach back into the gone session.
TEST(TaskList, TransfersBySerialOutliveTheirSession) {
    kvtest::TempDir tmp;
    kvtest::files::FilePair pair(tmp.str());
    kv::TaskList& list = pair.a->tasks;
    auto one = std::make_unique<kv::TPeer>(*pair.a, "127.0.0.1", "1", kv::psOffline);
    kv::TFileObj& t = pair.a->service->QueueDownload(*one, "a\\f.txt", "/tmp");
    // A zero serial would mean none was assigned; Find then resolves the serial back to the same
    // task object.
    const std::uint64_t serial = t.serial;
    ASSERT_NE(serial, 0u);
    EXPECT_EQ(list.Find(serial), &t);
    EXPECT_EQ(t.session.Get(), one.get());
    one->ownTransfer = serial;

    // Destroying the session fails its transfer with a communication error and clears the task's
    // session reference, while the row itself stays in the list.
    one.reset();
    EXPECT_EQ(t.status, kv::tsFailed);
    EXPECT_EQ(t.error, kv::terr::Communication);
    EXPECT_EQ(t.session.Get(), nullptr);

    // Once the row is cleared the serial no longer resolves, and the next transfer gets a larger
    // serial, so serials are not reused.
    list.ClearNonActive();
    EXPECT_EQ(list.Find(serial), nullptr);
    kv::TPeer two(*pair.a, "127.0.0.1", "2", kv::psOffline);
    EXPECT_GT(pair.a->service->QueueDownload(two, "g.txt", "/tmp").serial, serial);
}

}  // namespace

namespace {

// A peer asking again and again for a file that is not there leaves a failed row each time:
// the rows of ended transfers that peers started stay bounded, the own ones all stay.
TEST(TaskListBounds, EndedRowsOfServedTransfersAreCapped) {
    // The own row is added first and must survive at row 0 while the 2000 served failures are
    // trimmed.
    kv::TaskList list;
    kv::TFileObj& own = list.Add(MakeTask({kv::tsFailed}, "mine.txt"), 1);
    for (int i = 0; i < 2000; ++i) {
        auto t = MakeTask({kv::tsWaiting}, "missing.txt");
        // slot is set only on the repeated tasks, and only they count against the cap here.
        t->slot = 1;
        // The status turns failed only after Add returns; the final count still shows the cap
        // holding across all 2000 additions.
        list.Add(std::move(t), 1).status = kv::tsFailed;  // failed at once
    }
    EXPECT_EQ(list.Count(), kv::TaskList::kMaxEndedServedRows + 1);
    EXPECT_EQ(list.Row(0).task.get(), &own);
}

}  // namespace
