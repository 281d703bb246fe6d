// The file browser of the desktop program against a real peer: the program (as apps/kvnet
// builds it) and a second installation on 127.0.0.1, in one process on the Qt event loop.
#include "ui/TfFile.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include <filesystem>

#include "core/uAccess.h"
#include "core/uFileSharing.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "protocol/Peers.h"
#include "support/TestInstallation.h"
#include "ui/AppFixture.h"
#include "ui/FileBrowsers.h"
#include "ui/TaskListModel.h"
#include "ui/TfFileParts.h"
#include "ui/TfTask.h"
#include "ui/uYesNoAll.h"

namespace fs = std::filesystem;

namespace {

using kvtest::AppUnderTest;

// Writes a file, creating its folders.
void Put(const std::string& path, const std::string& content) {
    // Parent folders are made first because the atomic write only writes the file itself; an
    // ASSERT failure here returns from Put only, and the calling test carries on.
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(kv::WriteFileAtomic(path, content));
}
using kvtest::FreePort;

// Runs the desktop program (t) and a second installation (bob) on the same event loop. SetUp
// starts both, connects t to bob under the name "bob", and makes bob's shared folder and a local
// temporary folder. Every test then opens the browser window for that peer.
class Browser : public ::testing::Test {
  protected:
    // The steps run in order: the program is started, bob's file sharing is attached, bob starts,
    // and bob starts listening. Only then does ConnectTo run. A fatal failure here makes gtest
    // skip the test body.
    void SetUp() override {
        ASSERT_TRUE(t.app->Start());
        bobFiles = std::make_unique<kv::FileSharing>(*bob);
        bob->Start();
        bob->Peers().StartListening();
        peer = t.ConnectTo(bob.Adpo(), "bob");
        ASSERT_NE(peer, nullptr);
        // The trailing separator lets tests write shared + "Docs/a.txt" with no join step.
        shared = kv::AddSlash(bob->GetSettings().MyFolder);
        fs::create_directories(shared);
        fs::create_directories(local.path());
    }
    // A null bobFiles means a test has already closed bob and reset the pointer (see the layout
    // test), so bob is not closed a second time.
    void TearDown() override {
        if (bobFiles) bob->Close();
    }

    // Opens the browser (the browse grant) and waits until the remote root is listed.
    kvui::TfFile& Open() {
        // Opens the window by asking bob for the browse grant, then pumps the loop until the
        // remote root node exists and carries its loaded flag.
        peer->RequestBrowse();
        EXPECT_TRUE(t.WaitFor([&] {
            kvui::TfFile* w = t.app->Browsers().Of(*peer);
            // Short-circuit order matters here: RemoteRoot runs only once the window exists, and
            // Loaded runs only on a non-null root.
            return w && !w->Waiting() && RemoteRoot(*w) && Loaded(RemoteRoot(*w));
        }));
        kvui::TfFile& w = *t.app->Browsers().Of(*peer);
        // Points the local pane at the test's temporary folder, so local listings contain only the
        // files the test writes.
        EXPECT_TRUE(w.GoToLocalFolder(QString::fromStdString(local.str())));
        return w;
    }
    static QTreeWidgetItem* RemoteRoot(kvui::TfFile& w) {
        // topLevelItem(0) is null while the tree is empty, which Open's predicate relies on.
        return w.findChild<QTreeWidget*>("tvRemote")->topLevelItem(0);
    }
    // The loaded flag lives in column 0 under UserRole + 1. A node never filled has an invalid
    // variant, which reads as false.
    static bool Loaded(QTreeWidgetItem* node) { return node->data(0, Qt::UserRole + 1).toBool(); }
    // A linear search over direct children by exact, case-sensitive column-0 text. It returns the
    // first match, or null when there is none.
    static QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& name) {
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i)->text(0) == name) return node->child(i);
        return nullptr;
    }
    static QTreeView* List(kvui::TfFile& w, bool remote) {
        // Both lists are found by object name, so renaming a widget breaks every helper that uses
        // them.
        return w.findChild<QTreeView*>(remote ? "lvRemote" : "lvLocal");
    }
    // Reads column 0 row by row in model order, so the result follows the current sort of the
    // list.
    static QStringList Names(kvui::TfFile& w, bool remote) {
        QStringList names;
        QAbstractItemModel* m = List(w, remote)->model();
        for (int r = 0; r < m->rowCount(); ++r) names << m->index(r, 0).data().toString();
        return names;
    }
    // Replaces the selection with every row whose name appears in names. Names that are not listed
    // are skipped without notice, and the match is case-sensitive.
    static void Select(kvui::TfFile& w, bool remote, const QStringList& names) {
        QTreeView* list = List(w, remote);
        list->selectionModel()->clearSelection();
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (names.contains(list->model()->index(r, 0).data().toString()))
                list->selectionModel()->select(
                    list->model()->index(r, 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Selects a remote folder of the root and waits for its list.
    void OpenRemote(kvui::TfFile& w, const QString& name) {
        // Changing the current tree item is what sends the listing request. The wait then lasts
        // until every pending reply is handled.
        QTreeWidget* tree = w.findChild<QTreeWidget*>("tvRemote");
        tree->setCurrentItem(Child(RemoteRoot(w), name));
        ASSERT_TRUE(t.WaitFor([&] { return !w.Waiting(); }));
    }
    void RefreshBoth(kvui::TfFile& w) {
        // Both panes are re-read, and one wait on Waiting covers the remote answers.
        w.actLclRefresh->trigger();
        w.actRmtRefresh->trigger();
        ASSERT_TRUE(t.WaitFor([&] { return !w.Waiting(); }));
    }
    std::string Read(const std::string& path) { return kv::ReadWholeFile(path).value_or("<none>"); }

    // Members are built in declaration order. The clock and t must exist before bob, whose
    // constructor takes t's loop and the clock.
    kv::SystemClock clock;
    AppUnderTest t{kvtest::LocalSettings("desk", FreePort())};
    kvtest::TestInstallation bob{t.Loop(), clock, "bob", FreePort()};
    // Declared after bob, so it is destroyed before the installation it was built on.
    std::unique_ptr<kv::FileSharing> bobFiles;
    // Non-owning; it points into t's peer list after SetUp.
    kv::TPeer* peer = nullptr;
    std::string shared;  // bob's shared folder
    kvtest::TempDir local;
};

// Checks that a remote folder is listed once, that Stop discards a reply still in flight, and that
// a request left unanswered can be stopped.
TEST_F(Browser, RemoteFoldersAreListedOnceAndStopIgnoresALateReply) {
    // Docs gets a subfolder and Empty gets none, which is what the two indicator policies below
    // are checked against.
    fs::create_directories(shared + "Docs/Sub/Deeper");
    fs::create_directories(shared + "Empty");
    Put(shared + "Docs/a.txt", "a");
    kvui::TfFile& w = Open();
    EXPECT_EQ(w.windowTitle(), "bob's files - Korvanta Net");
    QTreeWidgetItem* root = RemoteRoot(w);
    EXPECT_EQ(Names(w, true), (QStringList{"Docs", "Empty"}));
    EXPECT_EQ(root->text(0), "Remote System");
    EXPECT_EQ(Child(root, "Docs")->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(Child(root, "Empty")->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);

    QSignalSpy sent(&w, &kvui::TfFile::requestSent);
    // Collects the first argument of each requestSent emission, then clears the spy, so each check
    // sees only the requests sent since the previous one.
    auto codes = [&] {
        std::vector<int> c;
        for (const auto& args : sent) c.push_back(args.at(0).toInt());
        sent.clear();
        return c;
    };
    // A folder never listed: its folders, then its files; afterwards only its files.
    OpenRemote(w, "Docs");
    // A first visit sends two requests in this order.
    EXPECT_EQ(codes(), (std::vector<int>{306, 310}));
    EXPECT_EQ(Names(w, true), (QStringList{"Sub", "a.txt"}));
    EXPECT_EQ(w.RemoteFolder(), "Docs\\");
    // Going back to the root and into Docs again sends one request per visit, with the same code
    // each time.
    w.findChild<QTreeWidget*>("tvRemote")->setCurrentItem(root);
    ASSERT_TRUE(t.WaitFor([&] { return !w.Waiting(); }));
    OpenRemote(w, "Docs");
    EXPECT_EQ(codes(), (std::vector<int>{310, 310}));

    // Stop pressed before the answer came: the late reply changes nothing.
    QSignalSpy handled(&w, &kvui::TfFile::replyHandled);
    // Sub has never been opened, so selecting it sends a request that the test stops before the
    // answer.
    QTreeWidgetItem* sub = Child(Child(root, "Docs"), "Sub");
    w.findChild<QTreeWidget*>("tvRemote")->setCurrentItem(sub);
    // Waiting turns true at once, inside setCurrentItem, and the remote panel stays disabled until
    // the reply or Stop.
    EXPECT_TRUE(w.Waiting());
    EXPECT_FALSE(w.findChild<QWidget*>("pnRemote")->isEnabled());
    auto* stop = w.findChild<QToolButton*>("btnStop");
    EXPECT_FALSE(stop->isEnabled());  // not before 500 ms
    // Enabled by hand so the test need not wait out the 500 ms delay.
    stop->setEnabled(true);
    stop->click();
    EXPECT_FALSE(w.Waiting());
    // The reply still arrives once and is reported with false as its second argument. The node
    // stays unloaded and childless.
    ASSERT_TRUE(t.WaitFor([&] { return handled.size() == 1; }));
    EXPECT_EQ(handled.at(0).at(0).toInt(), 308);
    EXPECT_FALSE(handled.at(0).at(1).toBool());
    EXPECT_FALSE(Loaded(sub));
    EXPECT_EQ(sub->childCount(), 0);
    EXPECT_EQ(codes(), (std::vector<int>{306}));  // no file list followed

    // A folder set with no file in it is never answered: after 500 ms Stop may be pressed.
    w.findChild<QTreeWidget*>("tvRemote")->setCurrentItem(root);
    ASSERT_TRUE(t.WaitFor([&] { return !w.Waiting(); }));
    // Downloading a folder that holds no file leaves the window waiting. The 3000 ms wait gives
    // the 500 ms Stop delay room to pass.
    Select(w, true, {"Empty"});
    w.actDownload->trigger();
    EXPECT_TRUE(w.Waiting());
    ASSERT_TRUE(t.WaitFor([&] { return stop->isEnabled(); }, 3000));
    stop->click();
    EXPECT_FALSE(w.Waiting());
    // Stop undoes the whole waiting state: the button is disabled again and the remote panel is
    // enabled.
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(w.findChild<QWidget*>("pnRemote")->isEnabled());
}

// Select All and Delete act on whichever pane holds the keyboard focus.
TEST_F(Browser, SelectAllAndDeleteFollowTheFocus) {
    Put(shared + "r1.txt", "1");
    Put(shared + "r2.txt", "2");
    local.Write("l1.txt", "1");
    kvui::TfFile& w = Open();
    RefreshBoth(w);
    EXPECT_EQ(w.actRmtSelectAll->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_EQ(w.actDelKey->shortcut(), QKeySequence(Qt::Key_Delete));
    auto selected = [&](bool remote) {
        return List(w, remote)->selectionModel()->selectedRows().size();
    };

    // With the focus on the remote folder tree, Select All selects every row of the remote list
    // and none of the local one.
    w.findChild<QTreeWidget*>("tvRemote")->setFocus();
    w.actRmtSelectAll->trigger();
    EXPECT_EQ(selected(true), 2);
    EXPECT_EQ(selected(false), 0);
    EXPECT_EQ(w.findChild<QLabel*>("stRemote")->text(), "2 objects selected");
    EXPECT_TRUE(w.actDownload->isEnabled());

    // The key itself, with the focus on the remote tree (the tree does not take it).
    List(w, true)->selectionModel()->clearSelection();
    w.activateWindow();
    // The real key press is tried only if the window becomes active within 2 s. Where no window
    // can activate, this part is skipped and the test does not fail.
    if (QTest::qWaitForWindowActive(&w, 2000)) {
        w.findChild<QTreeWidget*>("tvRemote")->setFocus();
        QTest::keyClick(w.findChild<QTreeWidget*>("tvRemote"), Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(selected(true), 2);
    }

    // Del with the focus on a tree does nothing.
    w.actDelKey->trigger();
    // The dialog recorder holds one entry per box shown. An empty list means Del on a tree asked
    // nothing.
    EXPECT_TRUE(t.dialogs.boxes.empty());

    List(w, false)->setFocus();
    // The same remote-named action selects in the local list once the local list has the focus.
    w.actRmtSelectAll->trigger();
    EXPECT_EQ(selected(false), 1);
    EXPECT_EQ(w.findChild<QLabel*>("stLocal")->text(), "1 object selected");
    // Answering No keeps the file, which the exists check below confirms.
    t.dialogs.questionAnswer = false;
    w.actDelKey->trigger();
    ASSERT_EQ(t.dialogs.boxes.size(), 1u);
    EXPECT_EQ(t.dialogs.boxes[0].caption, "Warning!");
    EXPECT_EQ(t.dialogs.boxes[0].text, "l1.txt will be deleted!\nAre you sure?");
    EXPECT_TRUE(fs::exists(local.path() / "l1.txt"));

    List(w, true)->setFocus();
    w.actDelKey->trigger();
    ASSERT_EQ(t.dialogs.boxes.size(), 2u);
    // A single item is named in the question; several items are counted instead ("2 files").
    EXPECT_EQ(t.dialogs.boxes[1].text, "2 files will be deleted!\nAre you sure?");
    t.dialogs.questionAnswer = true;
    w.actDelKey->trigger();
    // Waits both for the deletion on bob's disk and for the remote refresh to finish before the
    // status label is read.
    ASSERT_TRUE(t.WaitFor([&] { return !fs::exists(shared + "r1.txt") && !w.Waiting(); }));
    EXPECT_FALSE(fs::exists(shared + "r2.txt"));
    EXPECT_EQ(w.findChild<QLabel*>("stRemote")->text(), "0 objects");
}

// Checks the sort of the local list by every column and the status label it shows.
TEST_F(Browser, ListsSortByEachColumnBothWaysAndShowTheirStatus) {
    local.Write("A.dat", std::string(1000, 'a'));
    local.Write("b.txt", std::string(300, 'b'));
    local.Write("c.log", std::string(5, 'c'));
    fs::create_directories(local.path() / "Zeta");
    // Modification times put Zeta first, then b.txt (+100), then c.log (+200), then A.dat (+300).
    const std::time_t base = 1600000000;
    kv::SetFileModTime(local.str() + "b.txt", base + 100);
    kv::SetFileModTime(local.str() + "c.log", base + 200);
    kv::SetFileModTime(local.str() + "A.dat", base + 300);
    kv::SetFileModTime(local.str() + "Zeta", base);
    kvui::TfFile& w = Open();
    QTreeView* list = List(w, false);
    // The initial order is by name, ascending and ignoring letter case (A.dat before b.txt), with
    // the folder first.
    EXPECT_EQ(Names(w, false), (QStringList{"Zeta", "A.dat", "b.txt", "c.log"}));
    EXPECT_EQ(w.findChild<QLabel*>("stLocal")->text(), "4 objects");
    // Sizes carry thousands separators (1000 gives "1,000"); a folder's size is empty and its type
    // is "File Folder".
    EXPECT_EQ(list->model()->index(1, 1).data().toString(), "1,000");
    EXPECT_EQ(list->model()->index(2, 1).data().toString(), "300");
    EXPECT_EQ(list->model()->index(0, 1).data().toString(), "");  // folder
    EXPECT_EQ(list->model()->index(0, 2).data().toString(), "File Folder");

    struct Case {
        int column;
        QStringList order;
    };
    // The direction flips on the same column and stays when the column changes.
    const Case cases[] = {
        {0, {"c.log", "b.txt", "A.dat", "Zeta"}}, {1, {"A.dat", "b.txt", "c.log", "Zeta"}},
        {1, {"Zeta", "c.log", "b.txt", "A.dat"}}, {3, {"Zeta", "b.txt", "c.log", "A.dat"}},
        {3, {"A.dat", "c.log", "b.txt", "Zeta"}}, {0, {"c.log", "b.txt", "A.dat", "Zeta"}},
        {0, {"Zeta", "A.dat", "b.txt", "c.log"}},
    };
    for (const Case& c : cases) {
        // Emitting the header signal runs the sort handler without any mouse input.
        emit list->header()->sectionClicked(c.column);
        EXPECT_EQ(Names(w, false), c.order) << "column " << c.column;
    }
    // Type: by the type texts, letter case ignored, both ways.
    for (int pass = 0; pass < 2; ++pass) {
        emit list->header()->sectionClicked(2);
        QStringList types;
        for (int r = 0; r < 4; ++r) types << list->model()->index(r, 2).data().toString();
        for (int r = 1; r < 4; ++r)
            EXPECT_EQ(QString::compare(types[r - 1], types[r], Qt::CaseInsensitive) <= 0, pass == 0)
                << types.join("|").toStdString();
    }

    Select(w, false, {"A.dat", "b.txt", "c.log"});
    EXPECT_EQ(w.findChild<QLabel*>("stLocal")->text(), "3 objects selected");
    EXPECT_TRUE(w.actUpload->isEnabled());
    EXPECT_TRUE(w.findChild<QToolButton*>("btnUpload")->isEnabled());
    // Entering the empty folder drops the selection, so Upload turns off, while Up stays
    // available.
    ASSERT_TRUE(w.GoToLocalFolder(QString::fromStdString(local.str() + "Zeta")));
    EXPECT_EQ(w.findChild<QLabel*>("stLocal")->text(), "0 objects");
    EXPECT_FALSE(w.actUpload->isEnabled());
    EXPECT_TRUE(w.actLclUp->isEnabled());
}

// Checks the overwrite questions when uploading onto names that already exist on bob.
TEST_F(Browser, UploadAsksBeforeOverwritingWithTheAllAnswers) {
    Put(shared + "x.txt", "old x");
    Put(shared + "Y.TXT", "old y");
    // data.txt ends in "a.txt", so this file checks that an existing name must match as a whole.
    Put(shared + "data.txt", "old data");
    local.Write("x.txt", "new x");
    local.Write("y.txt", "new y");
    local.Write("a.txt", "new a");
    kvui::TfFile& w = Open();
    RefreshBoth(w);
    kv::TaskList& tasks = t.app->Files().Tasks();
    // Counts every box recorded so far in the test, so each expected number is a running total.
    auto questions = [&] { return static_cast<int>(t.dialogs.boxes.size()); };

    // No to All: one question, nothing moves.
    Select(w, false, {"x.txt", "y.txt"});
    t.dialogs.yesNoAllAnswer = kvui::TfYesNoAll::kNoToAll;
    w.actUpload->trigger();
    EXPECT_EQ(questions(), 1);
    // With two files selected, the question offers the All answers, and No to All starts no task.
    EXPECT_TRUE(t.dialogs.lastOfferedAll);
    EXPECT_EQ(t.dialogs.boxes[0].caption, "Warning!");
    EXPECT_EQ(t.dialogs.boxes[0].text, "File x.txt already exists!\nWould you like to replace it?");
    EXPECT_EQ(tasks.Count(), 0);

    // Yes to All: one question, both move.
    t.dialogs.yesNoAllAnswer = kvui::TfYesNoAll::kYesToAll;
    w.actUpload->trigger();
    EXPECT_EQ(questions(), 2);
    ASSERT_TRUE(t.WaitFor(
        [&] { return Read(shared + "x.txt") == "new x" && Read(shared + "y.txt") == "new y"; }));

    // The question closed: counts as Yes, and the next file is asked again.
    local.Write("x.txt", "newer x");
    local.Write("y.txt", "newer y");
    RefreshBoth(w);
    Select(w, false, {"x.txt", "y.txt"});
    t.dialogs.yesNoAllAnswer = kvui::TfYesNoAll::kClosed;
    w.actUpload->trigger();
    // Two more boxes: closing the first question counts as Yes, and the second file is asked about
    // again.
    EXPECT_EQ(questions(), 4);
    ASSERT_TRUE(t.WaitFor([&] {
        return Read(shared + "x.txt") == "newer x" && Read(shared + "y.txt") == "newer y";
    }));

    // One file only: Yes and No offered; a.txt is not data.txt and goes without a question.
    Select(w, false, {"a.txt"});
    w.actUpload->trigger();
    EXPECT_EQ(questions(), 4);
    ASSERT_TRUE(t.WaitFor([&] { return Read(shared + "a.txt") == "new a"; }));
    // The remote pane refreshes some seconds after the upload went out.
    ASSERT_TRUE(t.WaitFor([&] { return Names(w, true).contains("a.txt"); }, 8000));
    Select(w, false, {"x.txt"});
    t.dialogs.yesNoAllAnswer = kvui::TfYesNoAll::kNo;
    w.actUpload->trigger();
    // A single file gets one question without the All answers.
    EXPECT_EQ(questions(), 5);
    EXPECT_FALSE(t.dialogs.lastOfferedAll);

    // Nothing selected: nothing to upload.
    List(w, false)->selectionModel()->clearSelection();
    EXPECT_FALSE(w.actUpload->isEnabled());
    EXPECT_FALSE(w.findChild<QToolButton*>("btnUpload")->isEnabled());
}

// Checks that downloading a remote folder rebuilds its nested folders locally, next to a plain
// file.
TEST_F(Browser, DownloadOfARemoteFolderRecreatesItsTree) {
    Put(shared + "Docs/top.txt", "top");
    Put(shared + "Docs/Sub/deep.txt", "deep");
    Put(shared + "Docs/Sub/Deeper/x.bin", std::string(20000, 'x'));
    Put(shared + "single.txt", "single");
    kvui::TfFile& w = Open();
    RefreshBoth(w);
    Select(w, true, {"Docs", "single.txt"});
    w.actDownload->trigger();
    // local.str() already ends in a separator, as the concatenations in the other tests show.
    const std::string l = local.str() + "";
    ASSERT_TRUE(t.WaitFor([&] {
        return Read(l + "Docs/top.txt") == "top" && Read(l + "Docs/Sub/deep.txt") == "deep" &&
               Read(l + "Docs/Sub/Deeper/x.bin") == std::string(20000, 'x') &&
               Read(l + "single.txt") == "single";
    }));
    // Once every file is on disk, the window no longer waits for any reply.
    EXPECT_FALSE(w.Waiting());
    // The local pane refreshes some seconds after the downloads.
    ASSERT_TRUE(t.WaitFor([&] { return Names(w, false).contains("Docs"); }, 8000));
}

// A transfer's end reaches its task row at once, and the next transfer starts at once: with
// the once-a-second task list refresh and the per-peer tick taken away, a folder of three
// files still downloads whole and every row turns "Completed", with its count.
TEST_F(Browser, TransfersEndInTheTaskListAndFollowEachOtherWithoutThePeriodicPasses) {
    Put(shared + "Three/a.txt", "a");
    Put(shared + "Three/b.bin", std::string(300000, 'b'));
    Put(shared + "Three/c.txt", "c");
    kvui::TfFile& w = Open();
    RefreshBoth(w);
    // Both periodic passes are switched off only after the listings have loaded, so any progress
    // from here comes from the transfers themselves.
    t.app->Inst().SetTaskListRefresh({});
    t.app->Inst().SetPeerTick({});
    kvui::TfTask& tasks = t.app->TaskWindow();
    const kvui::TaskListModel& m = tasks.Model();
    auto completed = [&] {
        int n = 0;
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.index(r, kvui::TaskListModel::colStatus).data().toString() == "Completed") ++n;
        return n;
    };
    Select(w, true, {"Three"});
    w.actDownload->trigger();
    // On failure the completed count is printed to show how far the chain got.
    ASSERT_TRUE(t.WaitFor([&] { return completed() == 3; }, 5000)) << completed();
    EXPECT_EQ(m.rowCount(), 3);
    EXPECT_EQ(Read(local.str() + "Three/a.txt"), "a");
    EXPECT_EQ(Read(local.str() + "Three/b.bin"), std::string(300000, 'b'));
    EXPECT_EQ(Read(local.str() + "Three/c.txt"), "c");
    // Status panel 1 shows the completed count.
    EXPECT_EQ(tasks.PanelText(1), "Completed: 3");
    // Row 1 is the 300,000-byte file, and its size is shown with separators.
    EXPECT_EQ(m.index(1, kvui::TaskListModel::colSize).data().toString(), "300,000");
}

// Checks that deleting a local folder also removes nested files, a dot-file and an empty
// subfolder.
TEST_F(Browser, LocalDeleteRemovesAWholeTree) {
    local.Write("T/a.txt", "a");
    local.Write("T/S/b.txt", "b");
    local.Write("T/S/U/.hidden", "h");
    fs::create_directories(local.path() / "T/S/Empty");
    local.Write("keep.txt", "k");
    kvui::TfFile& w = Open();
    Select(w, false, {"T"});
    t.dialogs.questionAnswer = true;
    w.actLclDelete->trigger();
    EXPECT_FALSE(fs::exists(local.path() / "T"));
    EXPECT_TRUE(fs::exists(local.path() / "keep.txt"));
    // The recorder counts boxes with exactly this text, so zero means the delete reported no
    // error.
    EXPECT_EQ(t.dialogs.Count("There was an error during the delete operation!"), 0);
    // The list is already re-read when the action returns; no wait is needed.
    EXPECT_EQ(Names(w, false), QStringList{"keep.txt"});
}

// Checks the numbering of new local folders, the rename of a new name, and new files on both
// sides.
TEST_F(Browser, NewFolderTakesTheFirstFreeNumberAndNewFileIsEmpty) {
    fs::create_directories(local.path() / "NewFolder");
    fs::create_directories(local.path() / "NewFolder1");
    kvui::TfFile& w = Open();
    // NewFolder and NewFolder1 exist, so the first free name is NewFolder2.
    w.actLclNewFolder->trigger();
    EXPECT_TRUE(fs::is_directory(local.path() / "NewFolder2"));
    QTreeView* list = List(w, false);
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedRows()[0].data().toString(), "NewFolder2");
    EXPECT_TRUE(static_cast<kvui::FileListView*>(list)->Editing());
    // The name typed reaches the disk as a rename.
    list->model()->setData(list->selectionModel()->selectedRows()[0], "Photos");
    EXPECT_TRUE(fs::is_directory(local.path() / "Photos"));
    EXPECT_FALSE(fs::exists(local.path() / "NewFolder2"));

    w.actLclNewFile->trigger();
    EXPECT_EQ(Read(local.str() + "NewFile.txt"), "");
    // Renaming onto an existing name is refused and shown.
    const QModelIndex file = list->selectionModel()->selectedRows()[0];
    // The target name exists, so setData returns false, a box names the file, and the file stays.
    EXPECT_FALSE(list->model()->setData(file, "Photos"));
    EXPECT_EQ(t.dialogs.Count("Cannot rename file NewFile.txt"), 1);
    EXPECT_TRUE(fs::exists(local.path() / "NewFile.txt"));

    // Remote: the peer names it, the window opens the name for editing.
    w.actRmtNewFolder->trigger();
    ASSERT_TRUE(t.WaitFor([&] { return Names(w, true).contains("NewFolder"); }));
    EXPECT_TRUE(fs::is_directory(shared + "NewFolder"));
    EXPECT_TRUE(static_cast<kvui::FileListView*>(List(w, true))->Editing());
    w.actRmtNewFile->trigger();
    ASSERT_TRUE(t.WaitFor([&] { return Names(w, true).contains("NewFile.txt"); }));
    EXPECT_EQ(Read(shared + "NewFile.txt"), "");
}

// Checks that a rename bob refuses is shown at once, then warned about and undone by a refresh.
TEST_F(Browser, RefusedRemoteRenameWarnsAndRefreshes) {
    Put(shared + "old.txt", "o");
    // The right is removed from bob's default user before the browser opens.
    kv::AccessRights::SetRight(bob->Rights().DefaultUser(), kv::right::Rename, false);
    kvui::TfFile& w = Open();
    RefreshBoth(w);
    QSignalSpy sent(&w, &kvui::TfFile::requestSent);
    QTreeView* list = List(w, true);
    ASSERT_EQ(Names(w, true), QStringList{"old.txt"});
    // The new name is shown before any reply, so the refusal must undo it afterwards.
    EXPECT_TRUE(list->model()->setData(list->model()->index(0, 0), "new.txt"));
    EXPECT_EQ(Names(w, true), QStringList{"new.txt"});  // shown at once
    ASSERT_TRUE(t.WaitFor([&] { return t.dialogs.Count("File renaming is not permitted") == 1; }));
    ASSERT_TRUE(
        t.WaitFor([&] { return !w.Waiting() && Names(w, true) == QStringList{"old.txt"}; }));
    // At least two requests must exist before the first two are read: the rename comes first, then
    // the listing.
    ASSERT_GE(sent.size(), 2);
    EXPECT_EQ(sent.at(0).at(0).toInt(), 440);
    EXPECT_EQ(sent.at(1).at(0).toInt(), 306);  // the refresh reads the folder again
    EXPECT_TRUE(fs::exists(shared + "old.txt"));
}

// Checks uploads by dropping files and a folder on the remote pane, and a download by dropping
// remote rows on the local pane.
TEST_F(Browser, DroppingTwoLocalFilesOnTheRemotePaneUploadsBoth) {
    local.Write("one.txt", "first");
    local.Write("two.txt", "second");
    kvui::TfFile& w = Open();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(local.str() + "one.txt")),
                  QUrl::fromLocalFile(QString::fromStdString(local.str() + "two.txt"))});
    QWidget* viewport = List(w, true)->viewport();
    // Drag enter is sent first and must be accepted; sendEvent delivers each event at once.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    ASSERT_TRUE(t.WaitFor([&] {
        return Read(shared + "one.txt") == "first" && Read(shared + "two.txt") == "second";
    }));

    // A folder dropped: its own files go to a folder of its name, its subfolders stay.
    local.Write("pack/p1.txt", "p1");
    local.Write("pack/inner/p2.txt", "p2");
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(local.str() + "pack"))});
    // The drop event is built first but sent after the enter event, which is the order the view
    // sees.
    QDropEvent dropFolder(QPointF(5, 5), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent enterFolder(QPoint(5, 5), Qt::CopyAction, &folder, Qt::LeftButton,
                                Qt::NoModifier);
    QApplication::sendEvent(viewport, &enterFolder);
    QApplication::sendEvent(viewport, &dropFolder);
    ASSERT_TRUE(t.WaitFor([&] { return Read(shared + "pack/p1.txt") == "p1"; }));
    // Only the folder's own files are sent; its subfolder is not created on bob.
    EXPECT_FALSE(fs::exists(shared + "pack/inner"));

    // The remote entries dragged onto the local pane are downloaded.
    RefreshBoth(w);
    fs::create_directories(local.path() / "in");
    ASSERT_TRUE(w.GoToLocalFolder(QString::fromStdString(local.str() + "in")));
    Select(w, true, {"one.txt"});
    auto* model = List(w, true)->model();
    // mimeData returns a new object owned by the caller, or null when it has nothing to encode,
    // hence unique_ptr and the assert.
    std::unique_ptr<QMimeData> dragged(
        model->mimeData(List(w, true)->selectionModel()->selectedRows()));
    ASSERT_TRUE(dragged);
    QDragEnterEvent enterLocal(QPoint(5, 5), Qt::CopyAction, dragged.get(), Qt::LeftButton,
                               Qt::NoModifier);
    QApplication::sendEvent(List(w, false)->viewport(), &enterLocal);
    EXPECT_TRUE(enterLocal.isAccepted());
    QDropEvent back(QPointF(5, 5), Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(List(w, false)->viewport(), &back);
    // The file lands in "in" because the local pane was moved there before the drop.
    ASSERT_TRUE(t.WaitFor([&] { return Read(local.str() + "in/one.txt") == "first"; }));
}

// Checks the layout toggles and their labels, and that closing the peer removes the window and
// saves its layout.
TEST_F(Browser, WindowGoesWithThePeerAndKeepsItsLayout) {
    kvui::TfFile& w = Open();
    EXPECT_EQ(w.actLclFolders->text(), "Hide Folders");
    EXPECT_EQ(w.actRmtFlat->text(), "Vertical Layout");
    EXPECT_EQ(w.actRmtDetails->text(), "Hide Details");
    // The latched toolbar buttons show the flags.
    for (QAction* a : {w.actLclFolders, w.actLclFlat, w.actLclDetails, w.actRmtFolders,
                       w.actRmtFlat, w.actRmtDetails})
        EXPECT_TRUE(a->isChecked()) << a->objectName().toStdString();
    w.actRmtDetails->trigger();
    EXPECT_EQ(w.actRmtDetails->text(), "Show Details");
    w.actLclFlat->trigger();
    EXPECT_EQ(w.actLclFlat->text(), "Horizontal Layout");
    EXPECT_FALSE(w.actLclFlat->isChecked());
    w.actLclFolders->trigger();
    // With the folder tree hidden, the arrangement toggle is disabled. The next trigger shows the
    // tree again, so LocalFolders is saved as true.
    EXPECT_FALSE(w.actLclFlat->isEnabled());  // no tree: no arrangement to change
    w.actLclFolders->trigger();
    // The peer goes offline: the window goes and writes its layout.
    bob->Close();
    bobFiles.reset();
    ASSERT_TRUE(t.WaitFor([&] { return t.app->Browsers().Count() == 0; }));
    // The predicate is never true, so this only pumps the loop for 100 ms so that the deferred
    // deletion runs; the result is ignored.
    t.WaitFor([] { return false; }, 100);  // the deferred deletion
    kv::IniFile file;
    ASSERT_TRUE(file.Load(t.app->Inst().ConfigPath()));
    // Each default is the opposite of the expected value, so a missing key fails the check.
    EXPECT_FALSE(file.ReadBool("Layout", "RemoteDetails", true));
    EXPECT_FALSE(file.ReadBool("Layout", "LocalFlat", true));
    EXPECT_TRUE(file.ReadBool("Layout", "LocalFolders", false));
    EXPECT_TRUE(file.HasKey("Layout", "fFilesWidth"));
}

}  // namespace

namespace {

// Checks that layout values saved before the window exists set its size, panels and toggles.
TEST_F(Browser, StoredLayoutIsAppliedAtCreation) {
    // Written before Open, because the window reads the file only when it is created.
    ASSERT_TRUE(kv::UpdateIniFile(t.app->Inst().ConfigPath(), [](kv::IniFile& file) {
        file.WriteString("Layout", "fFilesWidth", "abc");  // not a number: 400
        file.WriteInteger("Layout", "fFilesHeight", 500);
        file.WriteInteger("Layout", "LocalPanelWidth", 250);
        file.WriteBool("Layout", "LocalDetails", false);
        file.WriteBool("Layout", "RemoteFolders", false);
        file.WriteBool("Layout", "RemoteFlat", false);
    }));
    kvui::TfFile& w = Open();
    // The width comes from the fallback for the bad text; the height is used as stored.
    EXPECT_EQ(w.width(), 400);
    EXPECT_EQ(w.height(), 500);
    EXPECT_EQ(w.findChild<QWidget*>("pnLocal")->width(), 250);
    EXPECT_EQ(w.actLclDetails->text(), "Show Details");
    EXPECT_TRUE(List(w, false)->isHeaderHidden());
    EXPECT_EQ(w.actRmtFolders->text(), "Show Folders");
    // With RemoteFolders false the tree is hidden, and the arrangement toggle is disabled, as in
    // the previous test.
    EXPECT_FALSE(w.findChild<QTreeWidget*>("tvRemote")->isVisible());
    EXPECT_FALSE(w.actRmtFlat->isEnabled());
    EXPECT_EQ(w.actRmtFlat->text(), "Horizontal Layout");  // the tree would be beside the list
    EXPECT_EQ(w.actLclFlat->text(), "Vertical Layout");
    // A label names the current arrangement: LocalFlat left at its default gives a vertical
    // splitter labelled "Vertical Layout", and RemoteFlat false gives a horizontal one.
    EXPECT_EQ(w.findChild<QSplitter*>("splLcl")->orientation(), Qt::Vertical);
    EXPECT_EQ(w.findChild<QSplitter*>("splRmt")->orientation(), Qt::Horizontal);
}

}  // namespace
