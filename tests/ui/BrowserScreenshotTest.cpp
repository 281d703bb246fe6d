// Pictures of the file browser for a person to look at: both panes filled (the tree above the
// list, with a selection on each side), then both panes with the tree beside a plain list.
// Written only when KV_SCREENSHOT_DIR names a folder (ctest's ui.screenshots runs them on a
// virtual X display).
#include <gtest/gtest.h>
#include <QDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>

#include "core/uFileSharing.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "protocol/Peers.h"
#include "support/TestInstallation.h"
#include "ui/AppFixture.h"
#include "ui/FileBrowsers.h"
#include "ui/TfFile.h"

namespace fs = std::filesystem;

namespace {

using kvtest::AppUnderTest;
using kvtest::FreePort;

// Creates the parent folders, then writes size copies of 'x', so each listed size is exactly size
// bytes.
void Put(const std::string& path, std::size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(kv::WriteFileAtomic(path, std::string(size, 'x')));
}

// Adds to the selection without clearing it: each top-level row whose first-column text is one of
// names.
void SelectRows(QTreeView* list, const QStringList& names) {
    for (int r = 0; r < list->model()->rowCount(); ++r)
        if (names.contains(list->model()->index(r, 0).data().toString()))
            list->selectionModel()->select(list->model()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

TEST(BrowserScreenshots, BothPanesFilled) {
    const char* dir = std::getenv("KV_SCREENSHOT_DIR");
    // An unset or empty variable skips the test instead of failing it.
    if (!dir || !*dir) GTEST_SKIP() << "KV_SCREENSHOT_DIR is not set";
    const QString out = QString::fromLocal8Bit(dir);
    ASSERT_TRUE(QDir().mkpath(out));

    AppUnderTest t(kvtest::LocalSettings("desk", FreePort()));
    ASSERT_TRUE(t.app->Start());
    kv::SystemClock clock;
    // bob runs on the app's event loop, so the app's waits also drive bob. bob is declared after
    // clock because it holds the clock by reference, so it is destroyed first.
    kvtest::TestInstallation bob(t.Loop(), clock, "bob", FreePort());
    // Declared after bob, so it is destroyed before bob.
    kv::FileSharing bobFiles(*bob);
    bob->Start();
    bob->Peers().StartListening();
    const std::string shared = kv::AddSlash(bob->GetSettings().MyFolder);
    for (const char* f : {"Holiday 2024/beach.jpg", "Holiday 2024/Day 2/hills.jpg",
                          "Music/Album/01 - Opening.mp3", "Projects/plan.odt"})
        Put(shared + f, 4096);
    Put(shared + "report.pdf", 1234567);
    Put(shared + "notes.txt", 999);
    Put(shared + "archive.tar.gz", 52428800 / 8);
    Put(shared + "README", 1500);
    kvtest::TempDir local;
    for (const char* f : {"Documents/letter.odt", "Pictures/cat.png"}) Put(local.str() + f, 300);
    Put(local.str() + "budget.ods", 23456);
    Put(local.str() + "photo.jpg", 345678);
    Put(local.str() + "script.sh", 120);
    Put(local.str() + "todo.txt", 42);

    kv::TPeer* peer = t.ConnectTo(bob.Adpo(), "bob");
    ASSERT_NE(peer, nullptr);
    peer->RequestBrowse();
    // The browser window only exists after the listing request. Waiting for rows in lvRemote keeps
    // the first picture from showing an empty pane.
    ASSERT_TRUE(t.WaitFor([&] {
        kvui::TfFile* w = t.app->Browsers().Of(*peer);
        return w && !w->Waiting() && w->findChild<QTreeView*>("lvRemote")->model()->rowCount() > 0;
    }));
    kvui::TfFile& w = *t.app->Browsers().Of(*peer);
    ASSERT_TRUE(w.GoToLocalFolder(QString::fromStdString(local.str())));
    auto* remoteTree = w.findChild<QTreeWidget*>("tvRemote");
    remoteTree->topLevelItem(0)->setExpanded(true);
    SelectRows(w.findChild<QTreeView*>("lvLocal"), {"photo.jpg", "todo.txt"});
    SelectRows(w.findChild<QTreeView*>("lvRemote"), {"report.pdf"});
    // The window must be exposed, and the loop then runs a little longer, so that grab() captures
    // a painted frame.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 5000));
    kvtest::RunFor(t.Loop(), 400);
    ASSERT_TRUE(w.grab().save(out + "/browser-both-panes.png"));

    // These actions switch the panes to the layout of the second picture, with the tree beside a
    // plain list.
    w.actLclFlat->trigger();
    w.actRmtFlat->trigger();
    w.actRmtDetails->trigger();
    kvtest::RunFor(t.Loop(), 300);
    ASSERT_TRUE(w.grab().save(out + "/browser-trees-beside.png"));
    bob->Close();
}

}  // namespace
