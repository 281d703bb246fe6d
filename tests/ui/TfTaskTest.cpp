// The transfer task window on the installation's task list: rows through their states, the
// progress value under the running status, the panels, Stop / Cancel all / Clear and the
// layout keys.
#include "ui/TfTask.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>

#include "core/uFileSharing.h"
#include "platform/IniFile.h"
#include "protocol/PeersTransfer.h"
#include "support/TestInstallation.h"
#include "ui/AppFixture.h"
#include "ui/TaskListModel.h"

namespace {

using kvtest::AppUnderTest;

std::unique_ptr<kv::TFileObj> Task(const std::string& name, int direction) {
    auto t = std::make_unique<kv::TFileObj>();
    t->name = name;
    t->peerName = "bob";
    t->direction = direction;
    return t;
}

QString Cell(const kvui::TaskListModel& m, int row, int col, int role = Qt::DisplayRole) {
    return m.data(m.index(row, col), role).toString();
}

void Select(kvui::TfTask& w, int row) {
    w.List()->selectionModel()->select(
        w.Model().index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

TEST(TfTask, RowsFollowTheirTasksAndTheActionsStopCancelAndClear) {
    AppUnderTest t(kvtest::LocalSettings("desk", kvtest::FreePort()));
    ASSERT_TRUE(t.app->Start());
    kv::TaskList& tasks = t.app->Files().Tasks();
    kvui::TfTask& w = t.app->TaskWindow();
    kvui::TaskListModel& m = w.Model();
    QAbstractItemModelTester contract(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.PanelText(2), "Total: 0");

    // Added rows show what the caller gave until the first refresh; the window comes up.
    kv::TFileObj& up = tasks.Add(Task("a.bin", kv::tdUpload), 1234);
    kv::TFileObj& down = tasks.Add(Task("b.txt", kv::tdDownload), -1);
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "desk's tasks - Korvanta Net");
    EXPECT_EQ(Cell(m, 0, 0), "a.bin");
    EXPECT_EQ(Cell(m, 0, 1), "1234");
    EXPECT_EQ(Cell(m, 0, 2), "Upload");
    EXPECT_EQ(Cell(m, 0, 3), "bob");
    EXPECT_EQ(Cell(m, 0, 4), "");
    EXPECT_EQ(Cell(m, 1, 1), "");
    EXPECT_EQ(Cell(m, 1, 2), "Download");
    EXPECT_FALSE(m.data(m.index(0, 0), Qt::DecorationRole).isNull());

    ASSERT_TRUE(tasks.Refresh());
    EXPECT_EQ(Cell(m, 0, 4), "Waiting in queue");
    EXPECT_EQ(Cell(m, 0, 1), "0");
    EXPECT_EQ(w.PanelText(2), "Total: 2");

    // Header, then running: the percentage alone in the first second, then with the rate;
    // the progress value goes with it.
    up.status = kv::tsHeader;
    up.Changed();
    tasks.Refresh();
    EXPECT_EQ(Cell(m, 0, 4), "Header");
    EXPECT_FALSE(m.data(m.index(0, 4), kvui::TaskListModel::ProgressRole).isValid());
    up.status = kv::tsRunning;
    up.size = 1048576;
    up.done = 16384;
    up.startTick = 1000;
    up.lastTick = 1900;
    up.Changed();
    tasks.Refresh();
    EXPECT_EQ(Cell(m, 0, 4), "1.6%");
    EXPECT_EQ(Cell(m, 0, 1), "16,384/1,048,576");
    EXPECT_DOUBLE_EQ(m.data(m.index(0, 4), kvui::TaskListModel::ProgressRole).toDouble(),
                     16384.0 / 1048576.0);
    up.done = 524288;
    up.lastTick = 3000;
    up.Changed();
    tasks.Refresh();
    EXPECT_EQ(Cell(m, 0, 4), "50.0% at 262,144/Sec");
    // Nothing changed: no row is redrawn and the panels stay.
    EXPECT_FALSE(tasks.Refresh());

    // Stop follows the selection: the waiting download stops without reaching any peer.
    EXPECT_FALSE(w.actStop->isEnabled());
    Select(w, 1);
    EXPECT_TRUE(w.actStop->isEnabled());
    w.actStop->trigger();
    tasks.Refresh();
    EXPECT_EQ(Cell(m, 1, 4), "Canceled by user");
    EXPECT_FALSE(w.actStop->isEnabled());
    EXPECT_EQ(w.PanelText(0), "Stopped: 1");
    EXPECT_EQ(down.error, kv::terr::Canceled);

    // A completed row: no bar, its icon and the count.
    kv::TFileObj& done = tasks.Add(Task("c.txt", kv::tdDownload), -1);
    done.status = kv::tsCompleted;
    done.size = done.done = 10;
    done.Changed();
    tasks.Refresh();
    EXPECT_EQ(Cell(m, 2, 4), "Completed");
    EXPECT_FALSE(m.data(m.index(2, 4), kvui::TaskListModel::ProgressRole).isValid());
    EXPECT_EQ(w.PanelText(1), "Completed: 1");
    EXPECT_EQ(w.PanelText(2), "Total: 3");

    // Clear keeps the running upload only; the panels count what is left.
    w.actClear->trigger();
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(Cell(m, 0, 0), "a.bin");
    EXPECT_EQ(w.PanelText(0), "Stopped: 0");
    EXPECT_EQ(w.PanelText(2), "Total: 1");

    // Cancel all stops the running one and leaves a completed one completed.
    kv::TFileObj& done2 = tasks.Add(Task("d.txt", kv::tdDownload), -1);
    done2.status = kv::tsCompleted;
    w.actCancel->trigger();
    tasks.Refresh();
    EXPECT_EQ(Cell(m, 0, 4), "Canceled by user");
    EXPECT_EQ(Cell(m, 1, 4), "Completed");

    // Closing hides; the main window's Tasks opens it again.
    w.actClose->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(t.Main().actViewTask->isEnabled());
    t.Main().actViewTask->trigger();
    EXPECT_TRUE(w.isVisible());
}

// Tasks the last run kept come back as waiting rows and the window shows them at the start;
// a program closed again keeps them (nothing ran) and a damaged line is reported in the log.
TEST(TfTask, TasksOfTheLastRunAreShownWaiting) {
    kvtest::TempDir outbox;
    const std::string file = outbox.Write("report.pdf", std::string(2048, 'r')).string();
    // The download's remote path holds a backslash (written \\), the upload's folder ends in one.
    const std::string good =
        "KVNET-TASKS 1\nD\tbob\tdocs\\\\plan.txt\t/tmp/dl/\tplan.txt\nU\tbob\t" + file +
        "\tin\\\\\treport.pdf\n";
    const std::string kept = good + "not a task\n";
    AppUnderTest t(kvtest::LocalSettings("desk", kvtest::FreePort()));
    t.dir.Write("kvnet.tasks", kept);
    ASSERT_TRUE(t.app->Start());
    kvui::TfTask& w = t.app->TaskWindow();
    kvui::TaskListModel& m = w.Model();
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(m.rowCount(), 2);
    ASSERT_TRUE(t.WaitFor([&] { return Cell(m, 1, 4) == "Waiting in queue"; }, 5000));
    EXPECT_EQ(Cell(m, 0, 0), "plan.txt");
    EXPECT_EQ(Cell(m, 0, 2), "Download");
    EXPECT_EQ(Cell(m, 0, 3), "bob");
    EXPECT_EQ(Cell(m, 0, 4), "Waiting in queue");
    EXPECT_EQ(Cell(m, 1, 0), "report.pdf");
    EXPECT_EQ(Cell(m, 1, 2), "Upload");
    EXPECT_TRUE(t.Main().LogText().contains("are damaged (line 4: expected 5 fields, found 1)"));
    t.app.reset();
    EXPECT_EQ(t.dir.Read("kvnet.tasks"), good);
    EXPECT_EQ(t.dir.Read("kvnet.tasks.damaged"), kept);
}

TEST(TfTask, LayoutKeysAreReadWithTheirFallbacksAndWrittenAtTheEnd) {
    AppUnderTest t(kvtest::LocalSettings("desk", kvtest::FreePort()) +
                   "[Layout]\nfTaskLeft=abc\nfTaskTop=40\nfTaskWidth=wide\nfTaskColWdt1=x\n"
                   "fTaskColWdt3=55\n");
    ASSERT_TRUE(t.app->Start());
    kvui::TfTask& w = t.app->TaskWindow();
    EXPECT_EQ(w.pos(), QPoint(0, 40));
    EXPECT_EQ(w.width(), 400);   // not a number
    EXPECT_EQ(w.height(), 207);  // missing
    // Size: not a number gives 99, widened to the widest size text.
    const int sizeWidth = w.CellWidth(kvui::TfTask::kWidestSizeText);
    EXPECT_GT(sizeWidth, 99);
    const int widths[] = {200, sizeWidth, 90, 55, 200};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(w.List()->columnWidth(i), widths[i]) << i;

    w.resize(610, 250);
    w.List()->setColumnWidth(0, 150);
    t.app.reset();
    kv::IniFile file;
    ASSERT_TRUE(file.Load(t.dir.str() + "kvnet.con"));
    EXPECT_EQ(file.Value("Layout", "fTaskWidth"), "610");
    EXPECT_EQ(file.Value("Layout", "fTaskHeight"), "250");
    EXPECT_EQ(file.Value("Layout", "fTaskColWdt0"), "150");
    EXPECT_EQ(file.Value("Layout", "fTaskColWdt3"), "55");
}

// The Size column shows "done/total" whole while a transfer runs: a stored width below the
// widest text is widened, a wider one is kept; the window's default width shows every column.
TEST(TfTask, SizeColumnFitsTheRunningTransfersText) {
    for (const int stored : {60, 99, 400}) {
        AppUnderTest t(kvtest::LocalSettings("desk", kvtest::FreePort()) +
                       "[Layout]\nfTaskColWdt1=" + std::to_string(stored) + "\n");
        ASSERT_TRUE(t.app->Start());
        kvui::TfTask& w = t.app->TaskWindow();
        kv::TaskList& tasks = t.app->Files().Tasks();
        for (const auto& [size, done] :
             {std::pair<std::int64_t, std::int64_t>{268435456, 134217728},
              {2147483647, 2147483646}}) {
            kv::TFileObj& task = tasks.Add(Task("big.bin", kv::tdDownload), size);
            task.status = kv::tsRunning;
            task.size = size;
            task.done = done;
            task.Changed();
        }
        tasks.Refresh();
        w.show();
        QTreeView* list = w.List();
        const int col = kvui::TaskListModel::colSize;
        ASSERT_EQ(Cell(w.Model(), 1, col), "2,147,483,646/2,147,483,647");
        // The view's own measure of the column's cells, through its delegate.
        const QAbstractItemView* view = list;
        EXPECT_LE(view->sizeHintForColumn(col), list->columnWidth(col)) << stored;
        for (int row = 0; row < 2; ++row)
            EXPECT_LT(QFontMetrics(list->font()).horizontalAdvance(Cell(w.Model(), row, col)),
                      list->columnWidth(col))
                << stored << " " << row;
        if (stored == 400) {
            EXPECT_EQ(list->columnWidth(col), 400);
        }
        // No width stored: the window shows every column, Status included.
        EXPECT_LE(list->header()->length(), list->viewport()->width()) << stored;
    }
}

}  // namespace
