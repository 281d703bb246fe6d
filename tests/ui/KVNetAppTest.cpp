// The desktop program assembled as apps/kvnet does it, against real installations on
// 127.0.0.1 in the same process and on the same (Qt) event loop.
#include "ui/KVNetApp.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QAction>
#include <QLabel>
#include <QTreeView>

#include "core/uFileSharing.h"
#include "discovery/HubProtocol.h"
#include "discovery/HubServer.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "protocol/Peers.h"
#include "support/TestInstallation.h"
#include "ui/AppFixture.h"
#include "ui/BannerPanel.h"
#include "ui/ChatWindows.h"
#include "ui/FileBrowsers.h"
#include "ui/KVView.h"
#include "ui/QtDesktop.h"
#include "ui/TfSignOut.h"
#include "ui/uAlert.h"

#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>

namespace {

using kvtest::AppUnderTest;
using kvtest::FreePort;

bool Logged(kvui::TfMain& w, const QString& text) {
    return w.LogText().contains(text);
}

// No kvnet.con: the settings are incomplete, the connection settings open once; cancelled,
// the banner stays at "No Configuration!" and they do not open again.
TEST(KVNetApp, FirstStartOpensConnectionSettingsOnceAndCancelLeavesNoConfiguration) {
    AppUnderTest t("");
    ASSERT_TRUE(t.app->Start());
    // The wizard's first page runs through the dialog host, which cancels it.
    auto wizardRuns = [&] {
        return std::count(t.dialogs.dialogs.begin(), t.dialogs.dialogs.end(), "TfHeadSet");
    };
    ASSERT_TRUE(t.WaitFor([&] { return wizardRuns() > 0; }));
    auto* banner = t.Main().findChild<QLabel*>("lblCrucial");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(), "No Configuration!");
    EXPECT_TRUE(t.Main().Banner()->isVisible());
    EXPECT_TRUE(Logged(t.Main(), "Turn No Settings"));
    EXPECT_FALSE(t.Main().actViewPeerDetails->isEnabled());
    // Seconds later the state is unchanged and the dialog was not opened again.
    kvtest::RunFor(t.Loop(), 2500);
    EXPECT_EQ(wizardRuns(), 1);
    EXPECT_EQ(t.dialogs.dialogs.size(), 1u);
    EXPECT_EQ(t.app->Inst().Controller().State(), kv::ControllerState::csNoSettings);
    EXPECT_EQ(banner->text(), "No Configuration!");
    EXPECT_EQ(t.Main().windowTitle(), "Korvanta Net - Not configured");
}

// A peer reaching "Ready" enables the four peer actions for its selected row; the single-row
// rule; an offline row keeps them disabled; the actions reach the session.
TEST(KVNetApp, PeerActionsFollowTheSelectedPeer) {
    const int port = FreePort();
    AppUnderTest t(kvtest::LocalSettings("desk", port));
    ASSERT_TRUE(t.app->Start());
    kv::SystemClock clock;
    kvtest::TestInstallation bob(t.Loop(), clock, "bob", FreePort());
    kv::FileSharing bobFiles(*bob);
    bob->Start();
    bob->Peers().StartListening();
    t.app->Inst().SetSeedNodes({bob.Adpo()});
    // Every insert, change and removal of the peer list keeps to the model contract.
    QAbstractItemModelTester contract(&t.Model(),
                                      QAbstractItemModelTester::FailureReportingMode::Fatal);

    kvui::TfMain& w = t.Main();
    const std::vector<QAction*> peerActions = {w.actBrowse, w.actChat, w.actSendFile, w.actAlert};
    auto enabled = [&] {
        int n = 0;
        for (QAction* a : peerActions) n += a->isEnabled() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(t.WaitFor([&] {
        kv::TPeer* p = t.Model().PeerAt(0);
        return p && p->State() == kv::psReady && p->Name() == "bob";
    }));
    EXPECT_EQ(enabled(), 0);  // nothing selected
    EXPECT_EQ(t.Model().data(t.Model().index(0, 1), Qt::DisplayRole).toString(), "Ready");
    EXPECT_FALSE(t.Main().Banner()->isVisible());

    // One row, none selected: the action selects it and proceeds.
    w.actBrowse->setEnabled(true);
    w.actBrowse->trigger();
    EXPECT_EQ(w.PeerList()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(enabled(), 4);
    ASSERT_TRUE(t.WaitFor([&] { return t.app->Browsers().Count() == 1; }));

    // A chat opens bob's chat window; his lines show there under his name.
    w.actChat->trigger();
    kv::TPeer* bobAtDesk = t.Model().PeerAt(0);
    ASSERT_TRUE(t.WaitFor([&] { return t.app->Chats().WindowOf(bobAtDesk) != nullptr; }));
    kv::TPeer* toDesk = bob.FindByName("desk");
    ASSERT_NE(toDesk, nullptr);
    toDesk->SendChatLine("hello desk");
    ASSERT_TRUE(t.WaitFor([&] {
        return t.app->Chats().WindowOf(bobAtDesk)->View()->Text().contains("] hello desk\r\n");
    }));
    EXPECT_FALSE(Logged(w, "hello desk"));

    // A file sent lands in bob's shared folder.
    t.dialogs.fileName =
        QString::fromStdString(t.dir.Write("outbox/note.txt", "a note for bob\n").string());
    w.actSendFile->trigger();
    EXPECT_EQ(t.dialogs.fileTitles.back(), "Choose a file");
    const std::string sharedAtBob = bob->GetSettings().MyFolder;
    ASSERT_TRUE(t.WaitFor([&] { return std::filesystem::exists(sharedAtBob + "note.txt"); }))
        << w.LogText().toStdString() << testing::PrintToString(bob.desktop.log);

    // An alert composed and sent reaches bob as "desk says".
    t.dialogs.onExec = [&](QDialog& d) {
        auto* alert = dynamic_cast<kvui::TfAlert*>(&d);
        if (!alert) return static_cast<int>(QDialog::Rejected);
        alert->TextBox()->setPlainText("  look at this \n");
        alert->setResult(QDialog::Accepted);
        return static_cast<int>(QDialog::Accepted);
    };
    w.actAlert->trigger();
    ASSERT_TRUE(t.WaitFor([&] {
        return std::count(bob.desktop.boxes.begin(), bob.desktop.boxes.end(),
                          "desk says: look at this") == 1;
    }));

    // A second row for a node nobody answers: with two rows and none selected, the actions
    // ask for a selection; the offline row keeps them disabled.
    const std::string nobody = "127.0.0.1:" + std::to_string(FreePort());
    t.app->Inst().Peers().UpdatePeerList({nobody});
    ASSERT_EQ(t.Model().rowCount(), 2);
    w.PeerList()->selectionModel()->clearSelection();
    EXPECT_EQ(enabled(), 0);
    EXPECT_EQ(w.SelectedReadyPeer(), nullptr);
    EXPECT_EQ(t.dialogs.Count("Please select a peer first!"), 1);
    t.SelectRow(1);
    EXPECT_EQ(enabled(), 0);
    const std::size_t boxes = t.dialogs.boxes.size();
    EXPECT_EQ(w.SelectedReadyPeer(), nullptr);  // silently
    EXPECT_EQ(t.dialogs.boxes.size(), boxes);
    t.SelectRow(0);
    EXPECT_EQ(enabled(), 4);
    // The entry deleted loses its row; bob's row keeps its selection.
    t.app->Inst().Peers().DeletePeer(*t.Model().PeerAt(1));
    EXPECT_EQ(t.Model().rowCount(), 1);
    EXPECT_EQ(enabled(), 4);

    // bob goes: his row turns "Offline" (or goes) and the actions follow.
    bob->Close();
    bob->Peers().DeleteAllPeers();
    ASSERT_TRUE(t.WaitFor([&] { return enabled() == 0; }));
}

TEST(KVNetApp, HiddenLogRecordsNothing) {
    AppUnderTest t(kvtest::LocalSettings("desk", FreePort()));
    ASSERT_TRUE(t.app->Start());
    kvui::TfMain& w = t.Main();
    w.actViewLog->trigger();
    EXPECT_FALSE(w.LogShown());
    EXPECT_EQ(w.actViewLog->text(), "Show Log");
    t.app->Desktop().LogEvent("while hidden");
    t.app->Desktop().LogError("error while hidden");
    w.actViewLog->trigger();
    EXPECT_EQ(w.actViewLog->text(), "Hide Log");
    t.app->Desktop().LogEvent("while shown");
    EXPECT_FALSE(Logged(w, "while hidden"));
    EXPECT_FALSE(Logged(w, "error while hidden"));
    EXPECT_TRUE(Logged(w, " - while shown\r\n"));
}

TEST(KVNetApp, TwoSoundsWithinTwoSecondsPlayOnce) {
    kv::FakeClock clock;
    AppUnderTest t(kvtest::LocalSettings("desk", FreePort()), &clock);
    ASSERT_TRUE(t.app->Start());
    t.app->Inst().PlayEventSound("GetReady.wav");
    clock.Advance(1500);
    t.app->Inst().PlayEventSound("GetOnline.wav");
    EXPECT_EQ(t.app->Desktop().SoundsStarted(), std::vector<std::string>{"GetReady.wav"});
}

TEST(BannerPanel, DriftBouncesAndHidesWhenTooSmall) {
    using kvui::DriftStep;
    const QSize label(100, 20);
    const struct {
        QSize panel;
        QPoint pos;
        int dx, dy;
        bool visible;
        QPoint next;
        int ndx, ndy;
    } cases[] = {
        {{300, 200}, {10, 10}, 1, 1, true, {11, 11}, 1, 1},
        {{300, 200}, {198, 10}, 1, 1, true, {198, 11}, -1, 1},     // right edge: dx turns
        {{300, 200}, {2, 1}, -1, -1, true, {2, 1}, 1, 1},          // top left corner
        {{300, 200}, {250, 190}, 1, 1, true, {197, 178}, -1, -1},  // outside after a shrink
        {{104, 200}, {2, 10}, 1, 1, false, {2, 10}, 1, 1},         // maxX 2: hidden
        {{300, 23}, {2, 1}, 1, 1, false, {2, 1}, 1, 1},            // maxY 2: hidden
    };
    for (const auto& c : cases) {
        const kvui::Drift d = DriftStep(c.panel, label, c.pos, c.dx, c.dy);
        EXPECT_EQ(d.visible, c.visible) << c.pos.x() << "," << c.pos.y();
        if (!c.visible) continue;
        EXPECT_EQ(d.pos, c.next) << c.pos.x() << "," << c.pos.y();
        EXPECT_EQ(d.dx, c.ndx);
        EXPECT_EQ(d.dy, c.ndy);
    }
}

// The banner label disappears when the window is too small for it and comes back when the
// window grows.
TEST(KVNetApp, BannerLabelHidesInASmallWindowAndReturns) {
    AppUnderTest t("[Settings]\nMyName=desk\n[System]\nWorkOnline=0\n");
    ASSERT_TRUE(t.app->Start());
    kvui::TfMain& w = t.Main();
    QLabel* label = w.Banner()->Label();
    ASSERT_TRUE(t.WaitFor([&] { return label->text() == "Working Offline!"; }));
    EXPECT_EQ(w.actWorkOnline->text(), "Work Online");
    EXPECT_FALSE(w.actWorkOnline->isChecked());
    ASSERT_TRUE(t.WaitFor([&] { return label->isVisible(); }));
    w.resize(w.minimumSize());
    ASSERT_TRUE(t.WaitFor([&] { return !label->isVisible(); }, 3000));
    w.resize(600, 400);
    ASSERT_TRUE(t.WaitFor([&] { return label->isVisible(); }, 3000));
    const QPoint a = label->pos();
    ASSERT_TRUE(t.WaitFor([&] { return label->pos() != a; }, 3000));  // it drifts
}

// The close path signs out, writes the layout, WorkOnline and the settings, keeping keys of
// others; the next start takes the layout back (a log taller than the window starts at half).
TEST(KVNetApp, CloseSavesLayoutAndSettingsAndTheNextStartRestoresThem) {
    AppUnderTest t(
        "[Settings]\nMyName=desk\nMyPort=7001\n[Other]\nKeep=me\n"
        "[Layout]\nfMainWidth=555\nfMainHeight=300\nLogBoxHeight=290\n"
        "fMainColWdt1=77\nPeerDetails=0\nfTaskLeft=12\n");
    ASSERT_TRUE(t.app->Start());
    kvui::TfMain& w = t.Main();
    EXPECT_EQ(w.width(), 555);
    EXPECT_FALSE(w.PeerDetails());
    EXPECT_EQ(w.actViewPeerDetails->text(), "Show Peer Details");
    w.actWorkOnline->trigger();  // offline
    w.close();
    EXPECT_TRUE(t.app->Closed());
    EXPECT_TRUE(t.dialogs.boxes.empty());

    kv::IniFile file;
    ASSERT_TRUE(file.Load(t.dir.str() + "kvnet.con"));
    EXPECT_EQ(file.ReadString("Other", "Keep", ""), "me");
    EXPECT_EQ(file.ReadInteger("Layout", "fTaskLeft", 0), 12);
    EXPECT_EQ(file.ReadInteger("Layout", "fMainWidth", 0), 555);
    EXPECT_EQ(file.ReadInteger("Layout", "LogBoxHeight", 0), 150);  // half of 300
    EXPECT_EQ(file.ReadString("Layout", "PeerDetails", ""), "0");
    EXPECT_EQ(file.ReadInteger("Layout", "fMainColWdt1", 0), 77);  // kept while hidden
    EXPECT_EQ(file.ReadInteger("Layout", "fMainColWdt0", 0), 200);
    EXPECT_EQ(file.ReadString("System", "WorkOnline", ""), "0");
    EXPECT_EQ(file.ReadString("Settings", "MyPort", ""), "7001");
    EXPECT_TRUE(file.HasKey("Settings", "UseCompression"));
}

TEST(KVNetApp, SaveFailureIsShown) {
    AppUnderTest t(kvtest::LocalSettings("desk", FreePort()));
    ASSERT_TRUE(t.app->Start());
    // A folder where the settings file should be: it can be neither read nor replaced.
    std::filesystem::remove(t.dir.path() / "kvnet.con");
    std::filesystem::create_directory(t.dir.path() / "kvnet.con");
    t.Main().close();
    EXPECT_EQ(t.dialogs.Count(QString::fromStdString("Cannot save the settings to " + t.dir.str() +
                                                     "kvnet.con")),
              1);
}

TEST(KVNetApp, MyIPAddressTellsWhatIsKnown) {
    AppUnderTest t(kvtest::LocalSettings("desk", 7123));
    ASSERT_TRUE(t.app->Start());
    kv::RuntimeState& rt = t.app->Inst().Runtime();
    const struct {
        bool online;
        std::string ip;
        QString box;
    } cases[] = {
        {false, "", "You are not connected to Internet!"},
        {true, "", "Your IP address is not available!"},
        {true, "10.1.2.3", "Your IP address is: 10.1.2.3\n\nYour connection port is: 7123\n"},
    };
    for (const auto& c : cases) {
        t.app->Inst().Controller().Shutdown();  // no tick changes the values meanwhile
        rt.Online = c.online;
        rt.MyIP = c.ip;
        t.Main().actMyAddr->trigger();
        ASSERT_FALSE(t.dialogs.boxes.empty());
        EXPECT_EQ(t.dialogs.boxes.back().text, c.box);
    }
    EXPECT_EQ(t.dialogs.boxes.back().caption, "Information");
    EXPECT_EQ(t.dialogs.boxes.front().caption, "Error");
}

}  // namespace

namespace {

// The menu actions open their windows through the one dialog host.
TEST(KVNetApp, MenuActionsOpenTheirDialogs) {
    AppUnderTest t(kvtest::LocalSettings("desk", FreePort()));
    ASSERT_TRUE(t.app->Start());
    kvui::TfMain& w = t.Main();
    const struct {
        QAction* action;
        const char* dialog;
    } cases[] = {
        {w.actConnectionSettings, "TfHeadSet"},
        {w.actPreferences, "TfPrefer"},
        {w.actAccessRights, "TfAccess"},
        {w.actAbout, "TfAbout"},
    };
    for (const auto& c : cases) {
        t.dialogs.dialogs.clear();
        ASSERT_TRUE(c.action->isEnabled()) << c.dialog;
        c.action->trigger();
        EXPECT_EQ(t.dialogs.dialogs, std::vector<QString>{c.dialog});
    }
}

}  // namespace

namespace {

// Counts how often a window was shown.
class ShowCounter : public QObject {
  public:
    int shown = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) ++shown;
        return false;
    }
};

// Published through a hub on 127.0.0.1: going offline and closing both withdraw the own
// address while the sign-out window is shown.
TEST(KVNetApp, WorkOfflineAndCloseSignOutWithTheSignOutWindow) {
    // The hub runs on the program's own loop: the program is made first, started later.
    AppUnderTest t("");
    AppUnderTest* app = &t;
    kv::HubServerOptions options;
    options.port = "0";
    std::vector<std::string> hubLog;
    kv::HubServer hub(app->Loop(), options, [&](const std::string& l) { hubLog.push_back(l); });
    std::string error;
    ASSERT_TRUE(hub.Start(&error)) << error;
    app->dir.Write("kvnet.con", "[Settings]\nMyName=desk\nMyPort=" + std::to_string(FreePort()) +
                                    "\nConnectionMethod=1\nIntranet=1\nWebHub=http://127.0.0.1:" +
                                    std::to_string(hub.Port()) + kv::kHubPath + "\n");
    ASSERT_TRUE(app->app->Start());
    ShowCounter signOutShown;
    app->app->SignOutWindow().installEventFilter(&signOutShown);
    kvui::TfMain& w = app->Main();

    ASSERT_TRUE(app->WaitFor([&] { return app->app->Inst().Runtime().SignedIn; }, 20000));
    EXPECT_EQ(hub.Nodes().size(), 1u);
    ASSERT_TRUE(app->WaitFor([&] { return !w.Banner()->isVisible(); }));

    w.actWorkOnline->trigger();  // "Work Offline"
    EXPECT_EQ(signOutShown.shown, 1);
    EXPECT_FALSE(app->app->SignOutWindow().isVisible());
    EXPECT_TRUE(hub.Nodes().empty());
    EXPECT_EQ(w.Banner()->Label()->text(), "Initial State");
    EXPECT_EQ(w.actWorkOnline->text(), "Work Online");
    ASSERT_TRUE(app->WaitFor([&] { return w.Banner()->Label()->text() == "Working Offline!"; }));

    w.actWorkOnline->trigger();  // online again
    ASSERT_TRUE(app->WaitFor([&] { return app->app->Inst().Runtime().SignedIn; }, 20000));
    EXPECT_EQ(hub.Nodes().size(), 1u);
    w.close();
    EXPECT_EQ(signOutShown.shown, 2);
    EXPECT_TRUE(hub.Nodes().empty());
    EXPECT_TRUE(app->dialogs.boxes.empty());
}

}  // namespace

namespace {

TEST(KVNetApp, SaveLogWritesTheLinesAndClearEmptiesIt) {
    AppUnderTest t(kvtest::LocalSettings("desk", FreePort()));
    ASSERT_TRUE(t.app->Start());
    kvui::TfMain& w = t.Main();
    t.app->Desktop().LogError("something failed");
    const std::string path = (t.dir.path() / "log.txt").string();
    t.dialogs.fileName = QString::fromStdString(path);
    w.actSaveLog->trigger();
    EXPECT_EQ(t.dialogs.fileTitles.back(), "Save the Event Log");
    const std::string saved = t.dir.Read("log.txt");
    EXPECT_NE(saved.find(" - something failed\r\n"), std::string::npos) << saved;
    w.actClearLog->trigger();
    EXPECT_TRUE(w.LogText().isEmpty());
}

// Without a notification area minimizing behaves as with UseTray off: the window stays in
// the task bar.
TEST(KVNetApp, MinimizeWithoutATrayKeepsTheWindow) {
    AppUnderTest t(kvtest::LocalSettings("desk", FreePort()) + "UseTray=1\n");
    ASSERT_TRUE(t.app->Start());
    t.Main().showMinimized();
    kvtest::RunFor(t.Loop(), 50);
    EXPECT_FALSE(t.Main().TrayShown());
    EXPECT_TRUE(t.Main().isVisible());
}

}  // namespace
