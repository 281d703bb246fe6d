// Pictures of the task list with transfers under way and of a chat, for a person to look at.
// Written only when KV_SCREENSHOT_DIR names a folder (ctest's ui.screenshots runs them on a
// virtual X display).
#include <gtest/gtest.h>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeView>

#include <cstdlib>

#include "core/uFileSharing.h"
#include "platform/Clock.h"
#include "protocol/Peers.h"
#include "protocol/PeersTransfer.h"
#include "support/TestInstallation.h"
#include "ui/AppFixture.h"
#include "ui/ChatWindows.h"
#include "ui/KVView.h"
#include "ui/TaskListModel.h"
#include "ui/TfTask.h"

namespace {

using kvtest::AppUnderTest;
using kvtest::FreePort;

// A fixture for tests that write pictures for a person to look at; Shoot is the only output step.
class TaskChatScreenshots : public ::testing::Test {
  protected:
    // Skips the whole test when the variable is unset or empty, so ordinary runs write nothing.
    void SetUp() override {
        const char* dir = std::getenv("KV_SCREENSHOT_DIR");
        if (!dir || !*dir) GTEST_SKIP() << "KV_SCREENSHOT_DIR is not set";
        dir_ = QString::fromLocal8Bit(dir);
        // mkpath also creates any missing parent folders.
        ASSERT_TRUE(QDir().mkpath(dir_));
    }

    // Waits up to 5 seconds for the window to be exposed, then runs the event loop for 300 ms so
    // pending paints and peer messages can settle before the grab.
    void Shoot(AppUnderTest& t, QWidget& w, const QString& name) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 5000));
        kvtest::RunFor(t.Loop(), 300);
        const QString path = dir_ + "/" + name + ".png";
        // grab() renders the widget into a pixmap that is saved as name.png; on failure the
        // message shows the path.
        ASSERT_TRUE(w.grab().save(path)) << path.toStdString();
    }

    QString dir_;
};

TEST_F(TaskChatScreenshots, TaskListWithTransfersUnderWay) {
    AppUnderTest t(kvtest::LocalSettings("desk", FreePort()));
    ASSERT_TRUE(t.app->Start());
    kv::TaskList& tasks = t.app->Files().Tasks();
    // direction, status and error take the kv task constants; startTick and lastTick are in
    // milliseconds.
    struct Row {
        const char* name;
        const char* peer;
        int direction, status, error;
        std::int64_t size, done, seconds;
    };
    // The rows cover running transfers both ways, a waiting one, a completed one and a canceled
    // failure.
    const Row rows[] = {
        {"holiday-photos.zip", "bob", kv::tdDownload, kv::tsRunning, 0, 48234496, 21856256, 7},
        {"report-2026.pdf", "carol", kv::tdUpload, kv::tsRunning, 0, 3145728, 377487, 2},
        {"notes.txt", "bob", kv::tdUpload, kv::tsRunning, 0, 52000, 4096, 0},
        {"song.ogg", "carol", kv::tdDownload, kv::tsWaiting, 0, 0, 0, 0},
        {"budget.ods", "bob", kv::tdDownload, kv::tsCompleted, 0, 18944, 18944, 0},
        {"video.mkv", "dave", kv::tdDownload, kv::tsFailed, kv::terr::Canceled, 0, 0, 0},
    };
    for (const Row& r : rows) {
        auto task = std::make_unique<kv::TFileObj>();
        task->name = r.name;
        task->peerName = r.peer;
        task->direction = r.direction;
        // Add takes ownership of the task and returns the stored object, so the status and
        // counters are set on that object.
        kv::TFileObj& added = tasks.Add(std::move(task), -1);
        added.status = r.status;
        added.error = r.error;
        added.size = r.size;
        added.done = r.done;
        added.startTick = 0;
        // The elapsed time runs from startTick 0 to lastTick; for example 7 seconds becomes 7000.
        added.lastTick = r.seconds * 1000;
    }
    // Refresh is called once, after every row has been filled in.
    tasks.Refresh();
    kvui::TfTask& w = t.app->TaskWindow();
    // The window's own width (every column shown) and room for every row.
    w.resize(w.width(), 250);
    // Selects the whole of row 1 so the picture also shows a selected row.
    w.List()->selectionModel()->select(
        w.Model().index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Shoot(t, w, "task-list-transfers");
}

TEST_F(TaskChatScreenshots, ChatWithBob) {
    AppUnderTest t(kvtest::LocalSettings("desk", FreePort()));
    ASSERT_TRUE(t.app->Start());
    kv::SystemClock clock;
    kvtest::TestInstallation bob(t.Loop(), clock, "bob", FreePort());
    bob->Start();
    bob->Peers().StartListening();
    // The desk side connects to bob; the returned session is the one the chat window is keyed by.
    kv::TPeer* bobAtDesk = t.ConnectTo(bob.Adpo(), "bob");
    ASSERT_NE(bobAtDesk, nullptr);
    t.SelectRow(0);
    // The chat is opened the way a user would: select the row, then trigger the main window's
    // action.
    t.Main().actChat->trigger();
    ASSERT_TRUE(t.WaitFor([&] { return t.app->Chats().WindowOf(bobAtDesk) != nullptr; }));
    kvui::TfChat& w = *t.app->Chats().WindowOf(bobAtDesk);
    kv::TPeer* deskAtBob = bob.FindByName("desk");
    ASSERT_NE(deskAtBob, nullptr);
    // deskAtBob is bob's own session for desk, so SendChatLine and SendChatDraft act as bob.
    deskAtBob->SendChatLine("Hi! Did the photos arrive?");
    ASSERT_TRUE(t.WaitFor([&] { return w.View()->Text().contains("photos arrive"); }));
    w.Input()->setPlainText("Half of them so far, the rest is coming in now.");
    w.actSendLine->trigger();
    deskAtBob->SendChatLine(
        "Great. I put the report in the shared folder as well, it is the "
        "long one with all the tables and the charts at the end.");
    // A draft is unsent text; the wait below holds until it shows in desk's typing label.
    deskAtBob->SendChatDraft(
        "Let me know when you have read it, I would like to send it on "
        "to carol before the weekend if you think it is ready for her");
    ASSERT_TRUE(t.WaitFor([&] { return !w.TypingLabel()->text().isEmpty(); }));
    // The reply is left unsent in the input so the picture shows it there.
    w.Input()->setPlainText("Will do");
    Shoot(t, w, "chat-with-bob");

    // bob drops the connection: the closed conversation.
    bob->Peers().DeleteAllPeers();
    ASSERT_TRUE(t.WaitFor([&] { return bobAtDesk->State() == kv::psOffline; }));
    Shoot(t, w, "chat-closed");
    // bob is closed by hand because this test has no TearDown.
    bob->Close();
}

}  // namespace
