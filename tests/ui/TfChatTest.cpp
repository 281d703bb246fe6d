// Chat windows of the desktop program against a real peer on 127.0.0.1: lines both ways with
// their headers, the typing notices and the typing bar, the closed state and the reuse after a
// reconnect, saving into the chat archive, and Send File through the task list.
#include "ui/TfChat.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/uFileSharing.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "protocol/Peers.h"
#include "support/TestInstallation.h"
#include "ui/AppFixture.h"
#include "ui/ChatWindows.h"
#include "ui/KVView.h"
#include "ui/TaskListModel.h"
#include "ui/TfTask.h"

namespace {

using kvtest::AppUnderTest;
using kvtest::FreePort;

int Count(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<int>(std::count(v.begin(), v.end(), s));
}

// The typing notices a recording desktop received, in order.
std::vector<std::string> Drafts(const std::vector<std::string>& chat) {
    std::vector<std::string> drafts;
    for (const std::string& e : chat)
        if (e.rfind("draft:", 0) == 0) drafts.push_back(e.substr(6));
    return drafts;
}

// desk (the program) and bob (a plain installation) connected, with a chat open on both.
class ChatTest : public ::testing::Test {
  protected:
    ChatTest()
        : t(kvtest::LocalSettings("desk", FreePort())), bob(t.Loop(), clock, "bob", FreePort()) {}

    void SetUp() override {
        ASSERT_TRUE(t.app->Start());
        bobFiles = std::make_unique<kv::FileSharing>(*bob);
        bob->Start();
        bob->Peers().StartListening();
        bobAtDesk = t.ConnectTo(bob.Adpo(), "bob");
        ASSERT_NE(bobAtDesk, nullptr);
        t.SelectRow(0);
        t.Main().actChat->trigger();
        ASSERT_TRUE(t.WaitFor([&] { return t.app->Chats().WindowOf(bobAtDesk) != nullptr; }));
        w = t.app->Chats().WindowOf(bobAtDesk);
        deskAtBob = bob.FindByName("desk");
        ASSERT_NE(deskAtBob, nullptr);
        ASSERT_TRUE(t.WaitFor([&] { return Count(bob.desktop.chat, "opened") == 1; }));
    }

    void TearDown() override {
        if (t.app) t.app->Close();
        bob->Close();
        bobFiles.reset();
    }

    QString Conversation() const { return w->View()->Text(); }

    kv::SystemClock clock;
    AppUnderTest t;
    kvtest::TestInstallation bob;
    std::unique_ptr<kv::FileSharing> bobFiles;
    kv::TPeer* bobAtDesk = nullptr;
    kv::TPeer* deskAtBob = nullptr;
    kvui::TfChat* w = nullptr;
};

const QString kTime = "\\d\\d:\\d\\d:\\d\\d";

TEST_F(ChatTest, LinesBothWaysWithHeadersAndTypingNotices) {
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "bob - Korvanta Net");
    EXPECT_TRUE(w->Input()->isEnabled());

    // Three quick characters make one notice with all three; waiting longer sends no more.
    QTest::keyClicks(w->Input(), "abc");
    ASSERT_TRUE(t.WaitFor([&] { return !Drafts(bob.desktop.chat).empty(); }, 5000));
    kvtest::RunFor(t.Loop(), 1500);
    EXPECT_EQ(Drafts(bob.desktop.chat), std::vector<std::string>{"abc"});
    EXPECT_FALSE(w->TypingTimerActive());

    // Enter sends the line (no line break in the input) under the own header; one empty
    // notice follows and clears bob's typing bar.
    QTest::keyClick(w->Input(), Qt::Key_Return);
    EXPECT_TRUE(w->Input()->toPlainText().isEmpty());
    ASSERT_TRUE(t.WaitFor([&] { return Count(bob.desktop.chat, "line:abc") == 1; }));
    ASSERT_TRUE(t.WaitFor([&] { return Drafts(bob.desktop.chat).size() == 2; }, 5000));
    EXPECT_EQ(Drafts(bob.desktop.chat).back(), "");
    EXPECT_TRUE(
        QRegularExpression("^desk \\[" + kTime + "\\] abc\\r\\n$").match(Conversation()).hasMatch())
        << Conversation().toStdString();

    // Enter on an empty input sends an empty line and shows the header alone.
    QTest::keyClick(w->Input(), Qt::Key_Return);
    ASSERT_TRUE(t.WaitFor([&] { return Count(bob.desktop.chat, "line:") == 1; }));

    // bob's line: only the first "~^" (after the header) splits; the text keeps its own.
    deskAtBob->SendChatLine("a~^b and ~^ more");
    ASSERT_TRUE(t.WaitFor([&] { return Conversation().contains("more"); }));
    EXPECT_TRUE(QRegularExpression("bob \\[" + kTime + "\\] a~\\^b and ~\\^ more\\r\\n$")
                    .match(Conversation())
                    .hasMatch())
        << Conversation().toStdString();
    const auto& words = w->View()->Layout().Words();
    const auto marked = std::find_if(words.begin(), words.end(),
                                     [](const kvui::ViewWord& wd) { return wd.text == "a~^b"; });
    ASSERT_NE(marked, words.end());
    EXPECT_EQ(marked->style, 4);        // the peer's text style
    EXPECT_EQ(words.front().style, 1);  // the own header style

    // bob types a long text: the bar shows its end after "...", within the window, coloured.
    const std::string longText(400, 'x');
    deskAtBob->SendChatDraft("start " + longText + " end");
    ASSERT_TRUE(t.WaitFor([&] { return w->TypingLabel()->text().endsWith(" end"); }));
    const QString shown = w->TypingLabel()->text();
    EXPECT_TRUE(shown.startsWith("...")) << shown.toStdString();
    const int right = w->TypingLabel()->mapTo(w, QPoint(0, 0)).x() +
                      w->TypingLabel()->fontMetrics().horizontalAdvance(shown.mid(3));
    EXPECT_LE(right, w->width() - kvui::TfChat::kTypingMargin);
    EXPECT_EQ(w->TypingBar()->palette().color(QPalette::Window), QColor(255, 251, 240));
    // A wider window shows more of it.
    w->resize(w->width() + 200, w->height());
    EXPECT_GT(w->TypingLabel()->text().size(), shown.size());
    deskAtBob->SendChatDraft("");
    ASSERT_TRUE(t.WaitFor([&] { return w->TypingLabel()->text().isEmpty(); }));
    EXPECT_EQ(w->TypingBar()->palette().color(QPalette::Window),
              w->palette().color(QPalette::Window));

    // A hidden window still takes lines and stays hidden.
    w->actExit->trigger();
    EXPECT_FALSE(w->isVisible());
    deskAtBob->SendChatLine("while hidden");
    ASSERT_TRUE(t.WaitFor([&] { return Conversation().contains("while hidden"); }));
    EXPECT_FALSE(w->isVisible());
}

TEST_F(ChatTest, ClosedConversationAndTheSameWindowAfterAReconnect) {
    deskAtBob->SendChatLine("before");
    deskAtBob->SendChatDraft("still typing");
    ASSERT_TRUE(t.WaitFor([&] { return !w->TypingLabel()->text().isEmpty(); }));
    ASSERT_TRUE(Conversation().contains("before"));

    // bob drops the connection: the closed caption, no input, no sending.
    bob->Peers().DeleteAllPeers();
    ASSERT_TRUE(t.WaitFor([&] { return bobAtDesk->State() == kv::psOffline; }));
    EXPECT_TRUE(
        QRegularExpression("^bob chat:" + kTime + "- Closed$").match(w->windowTitle()).hasMatch())
        << w->windowTitle().toStdString();
    EXPECT_FALSE(w->Input()->isEnabled());
    EXPECT_FALSE(w->actSendLine->isEnabled());
    EXPECT_FALSE(w->actSendFile->isEnabled());
    EXPECT_TRUE(w->actSaveChat->isEnabled());
    EXPECT_EQ(w->Session(), nullptr);
    EXPECT_TRUE(w->TypingLabel()->text().isEmpty());  // a stale notice does not stay

    // Called again, a new chat reuses the window with the earlier conversation.
    t.app->Inst().Peers().CallPeer(*bobAtDesk);
    ASSERT_TRUE(t.WaitFor([&] { return bobAtDesk->State() == kv::psReady; }));
    ASSERT_EQ(t.Model().PeerAt(0), bobAtDesk);
    t.SelectRow(0);
    t.Main().actChat->trigger();
    ASSERT_TRUE(t.WaitFor([&] { return w->Session() == bobAtDesk; }));
    EXPECT_EQ(t.app->Chats().WindowOf(bobAtDesk), w);
    EXPECT_EQ(t.app->Chats().Count(), 1u);
    EXPECT_EQ(w->windowTitle(), "bob - Korvanta Net");
    EXPECT_TRUE(w->Input()->isEnabled());
    EXPECT_TRUE(Conversation().contains("before"));
    deskAtBob = bob.FindByName("desk");
    ASSERT_NE(deskAtBob, nullptr);
    w->Input()->setPlainText("again");
    w->actSendLine->trigger();
    ASSERT_TRUE(t.WaitFor([&] { return Count(bob.desktop.chat, "line:again") == 1; }));

    // The session object goes: so does its window.
    t.app->Inst().Peers().DeletePeer(*bobAtDesk);
    EXPECT_EQ(t.app->Chats().WindowOf(bobAtDesk), nullptr);
    QPointer<kvui::TfChat> gone(w);
    EXPECT_FALSE(w->isVisible());
    // Deleted once the main loop takes deferred deletions (the test's loop steps do not).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
}

TEST_F(ChatTest, SaveIntoTheArchiveViewItAndSendAFile) {
    deskAtBob->SendChatLine("keep this");
    ASSERT_TRUE(t.WaitFor([&] { return Conversation().contains("keep this"); }));

    const std::string archive = t.dir.str() + "Chat Archive/";
    t.dialogs.fileName = QString::fromStdString(archive + "talk.txt");
    w->actSaveChat->trigger();
    EXPECT_EQ(t.dialogs.fileTitles.back(), "Save to file");
    EXPECT_EQ(t.dialogs.fileFolders.back().toStdString(), archive);
    std::ifstream in(archive + "talk.txt", std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(saved.str(), Conversation().toStdString());
    EXPECT_NE(saved.str().find("] keep this\r\n"), std::string::npos);

    w->actViewArchive->trigger();
    EXPECT_EQ(t.dialogs.fileTitles.back(), "Choose a file");
    EXPECT_EQ(t.dialogs.fileFolders.back().toStdString(), archive);
    ASSERT_EQ(t.opened.size(), 1u);
    EXPECT_EQ(t.opened.back(), t.dialogs.fileName);

    // Send File queues an upload into bob's shared folder; its row shows in the task list.
    t.dialogs.fileName =
        QString::fromStdString(t.dir.Write("outbox/for-bob.txt", "a file for bob\n").string());
    w->actSendFile->trigger();
    kvui::TfTask& tasks = t.app->TaskWindow();
    ASSERT_EQ(tasks.Model().rowCount(), 1);
    EXPECT_TRUE(tasks.isVisible());
    EXPECT_EQ(tasks.Model().data(tasks.Model().index(0, 1), Qt::DisplayRole).toString(), "");
    EXPECT_EQ(tasks.Model().data(tasks.Model().index(0, 2), Qt::DisplayRole).toString(), "Upload");
    const std::string sharedAtBob = bob->GetSettings().MyFolder;
    ASSERT_TRUE(t.WaitFor([&] { return std::filesystem::exists(sharedAtBob + "for-bob.txt"); }));
    ASSERT_TRUE(t.WaitFor([&] {
        return tasks.Model().data(tasks.Model().index(0, 4), Qt::DisplayRole).toString() ==
               "Completed";
    }));
    EXPECT_EQ(tasks.PanelText(1), "Completed: 1");
}

}  // namespace

namespace {

TEST(TfChat, LayoutKeysAreReadWithTheirFallbacksAndWrittenAtDestruction) {
    kvtest::TempDir dir;
    const std::string con =
        dir.Write("kvnet.con", "[Layout]\nfChatLeft=left\nfChatWidth=wide\nfChatHeight=330\n")
            .string();
    kvtest::RecordingDialogHost dialogs;
    kvui::ChatContext context;
    context.dialogs = &dialogs;
    context.configPath = con;
    {
        kvui::TfChat w(context);
        EXPECT_EQ(w.pos(), QPoint(0, 125));  // not a number; missing
        EXPECT_EQ(w.size(), QSize(400, 330));
        // Nothing is sent or typed before a chat binds it.
        EXPECT_FALSE(w.Input()->isEnabled());
        EXPECT_FALSE(w.actSendLine->isEnabled());
        w.move(20, 30);
        w.resize(500, 260);
    }
    kv::IniFile file;
    ASSERT_TRUE(file.Load(con));
    EXPECT_EQ(file.Value("Layout", "fChatLeft"), "20");
    EXPECT_EQ(file.Value("Layout", "fChatTop"), "30");
    EXPECT_EQ(file.Value("Layout", "fChatWidth"), "500");
    EXPECT_EQ(file.Value("Layout", "fChatHeight"), "260");
}

}  // namespace
