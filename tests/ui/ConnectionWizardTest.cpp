/*
 * Tests ConnectionWizard by driving its modal pages through BoxRecorder. Each test queues one step
 * per dialog run, in the order the wizard shows the dialogs, then calls Run (and in some tests
 * Apply). It then compares the recorded boxes and checks that no dialog ran without a step or was
 * left open. The fixture starts on the hub method; MailWizard starts on the mail method, so the
 * mail page comes second. Run reports whether anything changed, and in one test it leaves the
 * settings and kvnet.con untouched until Apply.
 */
#include "ui/ConnectionWizard.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QRadioButton>

#include <filesystem>

#include "protocol/ForAll.h"
#include "platform/IniFile.h"
#include "support/TestInstallation.h"
#include "ui/BoxRecorder.h"
#include "ui/QtEventLoop.h"
#include "ui/TfAdvSet.h"
#include "ui/TfHeadSet.h"
#include "ui/TfHubSet.h"
#include "ui/TfPopSet.h"

using kvtest::Click;
using kvtest::Text;
using kvtest::Type;

namespace {

constexpr const char* kHub = "http://127.0.0.1:9/hub/kvhub.php";
// Mail-method settings with SMTP authentication off, so the mail page opens with the SMTP password
// field disabled.
constexpr const char* kMailSettings =
    "ConnectionMethod=0\nPopHost=127.0.0.1\nMailAddr=kvtest@localhost\nPopUser=kvtest\n"
    "PopPswd=BGDHFI\nSmtpHost=127.0.0.1\nSmtpAuth=0\nSmtpUser=kvtest\n";

class Wizard : public ::testing::Test {
  protected:
    // By default the hub method with kHub, so the page after the first is the hub page.
    explicit Wizard(const std::string& settings = std::string("ConnectionMethod=1\nWebHub=") +
                                                  kHub + "\n")
        : inst(loop, clock, "Desk1", kvtest::FreePort(), settings), wizard(*inst, boxes) {}

    // Lets a test change the loaded settings in place before the wizard reads them, as if
    // kvnet.con had held those values.
    kv::Settings& Current() { return const_cast<kv::Settings&>(inst->GetSettings()); }

    // Member order matters: loop and clock are built before inst, which holds both, and boxes is
    // built before wizard, which uses it.
    kvui::QtEventLoop loop;
    kv::SystemClock clock;
    kvtest::TestInstallation inst;
    kvtest::BoxRecorder boxes;
    kvui::ConnectionWizard wizard;
};

class MailWizard : public Wizard {
  protected:
    MailWizard() : Wizard(kMailSettings) {}
};

// Plain functions, so they can be queued directly as steps.
void Next(QDialog& d) {
    Click(d, "btnNext");
}
void Ok(QDialog& d) {
    Click(d, "btnOk");
}

TEST_F(Wizard, FirstAndHubPageChecksRunInTableOrderAndKeepThePageOpen) {
    Current().MyPort.clear();  // as loaded from a file with an empty port
    // Each failed Next adds one error box and keeps the first page open. The step therefore fixes
    // one field at a time, in the order the checks run.
    boxes.steps.push_back([](QDialog& d) {
        // A name of blanks only counts as missing.
        Type(d, "edMyName", "   ");
        Type(d, "edMyFolder", "");
        Next(d);
        EXPECT_TRUE(d.isVisible());
        Type(d, "edMyName", "Desk2");
        Next(d);
        EXPECT_TRUE(d.isVisible());
        Type(d, "edMyFolder", "/srv/share/");
        Next(d);  // the connection port is still empty
        EXPECT_TRUE(d.isVisible());
        // btnAdvanced runs the advanced dialog at once, using the second step. Next then reaches
        // the hub page, which uses the third step.
        Click(d, "btnAdvanced");
        Next(d);
    });
    boxes.steps.push_back([](QDialog& adv) {
        Type(adv, "edMyPort", "7001");
        Ok(adv);
    });
    boxes.steps.push_back([](QDialog& hub) {
        Type(hub, "edUrl", " ");
        Ok(hub);
        EXPECT_TRUE(hub.isVisible());
        Type(hub, "edUrl", kHub);
        Ok(hub);
    });
    EXPECT_TRUE(wizard.Run());
    EXPECT_EQ(boxes.boxes,
              (std::vector<std::string>{
                  "Error: User Name is not specified!", "Error: Shared Folder is not specified!",
                  "Error: There is an empty field!", "Error: The path is not specified!"}));
    EXPECT_TRUE(boxes.faults.empty());
}

TEST_F(Wizard, MailPageChecksRunInTableOrder) {
    boxes.steps.push_back([](QDialog& d) {
        Click(d, "rbMethodMail");
        Next(d);
    });
    boxes.steps.push_back([](QDialog& d) {
        for (const char* field :
             {"edPopHost", "edMailAddr", "edPopPswd", "edSmtpHost", "edSmtpUser", "edSmtpPswd"})
            Type(d, field, "");
        // Turns SMTP authentication on, so the SMTP user and password fields are checked as well.
        Click(d, "cbSmtpAuth");
        // Each failure keeps the page; the field it names is filled before the next try.
        for (const char* field :
             {"edPopHost", "edMailAddr", "edPopPswd", "edSmtpHost", "edSmtpUser", "edSmtpPswd"}) {
            Ok(d);
            ASSERT_TRUE(d.isVisible()) << field;
            Type(d, field, "x");
        }
        Ok(d);
    });
    EXPECT_TRUE(wizard.Run());
    EXPECT_EQ(boxes.boxes,
              (std::vector<std::string>{
                  "Error: POP3 Host is not specified!", "Error: POP3 Address is not specified!",
                  "Error: POP3 Password is not specified!", "Error: SMTP Host is not specified!",
                  "Error: SMTP User is not specified!", "Error: SMTP Pasword is not specified!"}));
    EXPECT_TRUE(boxes.faults.empty());
}

TEST_F(MailWizard, SmtpLoginIsNeitherCheckedNorComparedWithoutAuthentication) {
    // Run returns false: with authentication off, the emptied SMTP user is neither checked nor
    // counted as a change.
    boxes.steps.push_back(Next);
    boxes.steps.push_back([](QDialog& d) {
        EXPECT_FALSE(kvtest::Child(d, "edSmtpPswd").isEnabled());
        Type(d, "edSmtpUser", "");
        Ok(d);
    });
    EXPECT_FALSE(wizard.Run());
    EXPECT_TRUE(boxes.boxes.empty());

    // With authentication on, the same change counts.
    boxes.steps.push_back(Next);
    // A second Run of the same wizard takes the next queued steps.
    boxes.steps.push_back([](QDialog& d) {
        Click(d, "cbSmtpAuth");
        EXPECT_TRUE(kvtest::Child(d, "edSmtpPswd").isEnabled());
        Type(d, "edSmtpPswd", "pw");
        Ok(d);
    });
    EXPECT_TRUE(wizard.Run());
    EXPECT_TRUE(boxes.faults.empty());
}

TEST_F(Wizard, UnchangedOrCancelledRunsReturnFalseAndChangeNothing) {
    const std::string before = inst.Dir().Read("kvnet.con");
    // Three runs that return false: no edits, Cancel on the first page, and Cancel on the hub page
    // after an edit.
    boxes.steps.push_back(Next);
    boxes.steps.push_back(Ok);
    EXPECT_FALSE(wizard.Run());

    boxes.steps.push_back([](QDialog& d) {
        Type(d, "edMyName", "Other");
        Click(d, "btnCancel");
    });
    EXPECT_FALSE(wizard.Run());

    boxes.steps.push_back([](QDialog& d) {
        Type(d, "edMyName", "Other");
        Next(d);
    });
    boxes.steps.push_back([](QDialog& d) { Click(d, "btnCancel"); });
    EXPECT_FALSE(wizard.Run());

    // A field differing only by a blank is a change (the comparison is untrimmed).
    boxes.steps.push_back([](QDialog& d) {
        // A trailing blank counts as a change, so Run returns true. Apply is never called, so the
        // in-memory name and the file keep their old values.
        Type(d, "edMyName", "Desk1 ");
        Next(d);
    });
    boxes.steps.push_back(Ok);
    EXPECT_TRUE(wizard.Run());

    EXPECT_EQ(inst->GetSettings().MyName, "Desk1");
    EXPECT_EQ(inst.Dir().Read("kvnet.con"), before);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(boxes.faults.empty());
}

TEST_F(Wizard, BackKeepsTheValuesAndASwitchedMethodShowsTheOtherPage) {
    // Records the dialog shown second each time, so the test can check by identity which page
    // object the wizard used.
    std::vector<QDialog*> seconds;
    boxes.steps.push_back([](QDialog& d) {
        Type(d, "edMyName", "Typed");
        Next(d);
    });
    boxes.steps.push_back([&](QDialog& d) {
        seconds.push_back(&d);
        Click(d, "btnBack");
    });
    // Back returned to the first page with the typed name intact. Switching to mail makes the POP
    // page come next.
    boxes.steps.push_back([](QDialog& d) {
        EXPECT_EQ(Text(d, "edMyName"), "Typed");
        Click(d, "rbMethodMail");
        Next(d);
    });
    boxes.steps.push_back([&](QDialog& d) {
        seconds.push_back(&d);
        Click(d, "btnCancel");
    });
    EXPECT_FALSE(wizard.Run());
    EXPECT_EQ(seconds, (std::vector<QDialog*>{&wizard.HubSet(), &wizard.PopSet()}));
    EXPECT_TRUE(boxes.faults.empty());
}

TEST_F(Wizard, PublicHubBoxRemembersTheTypedUrlAndFollowsEdits) {
    kvui::TfHubSet& hub = wizard.HubSet();
    // Filled with a non-public URL, the box starts clear. Ticking it swaps in the public hub, and
    // unticking restores the typed URL.
    hub.Fill(kHub);
    auto& box = kvtest::Child<QCheckBox>(hub, "cbPublicHub");
    EXPECT_FALSE(box.isChecked());
    box.click();
    EXPECT_EQ(hub.Url(), kvui::TfHubSet::PublicHub());
    box.click();
    EXPECT_EQ(hub.Url(), kHub);

    // The box follows edits: it ticks when the typed text is the public hub and clears for the
    // other URL.
    Type(hub, "edUrl", kvui::TfHubSet::PublicHub());
    EXPECT_TRUE(box.isChecked());
    Type(hub, "edUrl", "http://127.0.0.1:8/");
    EXPECT_FALSE(box.isChecked());
    EXPECT_EQ(hub.Url(), "http://127.0.0.1:8/");

    // An empty WebHub shows the public hub, ticked.
    hub.Fill("");
    EXPECT_EQ(hub.Url(), kvui::TfHubSet::PublicHub());
    EXPECT_TRUE(box.isChecked());
}

TEST_F(Wizard, AdvancedTakesDigitsOnlyAndCancelPutsBackWhatItShowed) {
    boxes.steps.push_back([](QDialog& d) {
        // Each click runs the advanced dialog at once, so it opens twice (steps two and three)
        // before Next reaches the hub page (step four).
        Click(d, "btnAdvanced");
        Click(d, "btnAdvanced");
        Next(d);
    });
    boxes.steps.push_back([](QDialog& adv) {
        // Letters are dropped as they are typed, which leaves 7001.
        Type(adv, "edMyPort", "70a0b1");
        EXPECT_EQ(Text(adv, "edMyPort"), "7001");
        Click(adv, "rbIntranet");
        // Cancel after edits: the next opening shows the earlier port and the Internet radio
        // button again.
        Click(adv, "btnCancel");
    });
    boxes.steps.push_back([](QDialog& adv) {
        EXPECT_NE(Text(adv, "edMyPort"), "7001");
        EXPECT_TRUE(kvtest::Child<QRadioButton>(adv, "rbInternet").isChecked());
        // An empty SMTP port fails Ok with the single error box and keeps the dialog open.
        Type(adv, "edSmtpPort", "");
        Ok(adv);
        EXPECT_TRUE(adv.isVisible());
        Type(adv, "edSmtpPort", "2525");
        Ok(adv);
    });
    boxes.steps.push_back(Ok);
    EXPECT_TRUE(wizard.Run());
    EXPECT_EQ(boxes.boxes, std::vector<std::string>{"Error: There is an empty field!"});
    EXPECT_EQ(wizard.AdvSet().SmtpPort(), "2525");
    EXPECT_TRUE(boxes.faults.empty());
}

TEST_F(Wizard, ApplyTrimsSavesAndRestartsDiscoveryKeepingTheOtherMethodsSettings) {
    // PopHost belongs to the mail method; it must survive an apply on the hub method.
    Current().PopHost = "127.0.0.1";
    // The three runtime times are set to 55 so the test can see Apply reset them to 0.
    inst->Runtime().LastScanTime = 55;
    inst->Runtime().LastCheckTime = 55;
    inst->Runtime().LastSendTryTime = 55;
    // Returned by the folder chooser that btnBrowse opens. Apply adds the trailing slash.
    boxes.folder = "/srv/kv share";
    boxes.steps.push_back([](QDialog& d) {
        Type(d, "edMyName", "Desk9");
        // The key and the URL are typed with surrounding blanks, which Apply trims.
        Type(d, "edMyKey", "  secret ");
        Click(d, "btnBrowse");
        Next(d);
    });
    boxes.steps.push_back([](QDialog& d) {
        Type(d, "edUrl", " http://127.0.0.1:8/hub/kvhub.php ");
        Ok(d);
    });
    ASSERT_TRUE(wizard.Run());
    wizard.Apply();

    const kv::Settings& s = inst->GetSettings();
    EXPECT_EQ(s.MyName, "Desk9");
    EXPECT_EQ(s.MyKey, "secret");
    EXPECT_EQ(s.MyFolder, "/srv/kv share/");
    EXPECT_EQ(s.WebHub, "http://127.0.0.1:8/hub/kvhub.php");
    EXPECT_EQ(s.PopHost, "127.0.0.1");
    EXPECT_EQ(inst->Runtime().LastScanTime, 0);
    EXPECT_EQ(inst->Runtime().LastCheckTime, 0);
    EXPECT_EQ(inst->Runtime().LastSendTryTime, 0);
    EXPECT_NE(inst->SessionCipher(), nullptr);

    kv::IniFile file;
    ASSERT_TRUE(file.Load(inst->ConfigPath()));
    EXPECT_EQ(file.ReadString("Settings", "MyName", ""), "Desk9");
    // The file stores the key in its EncodePswd form, not as typed.
    EXPECT_EQ(file.ReadString("Settings", "MyKey", ""), kv::EncodePswd("secret"));
    EXPECT_EQ(file.ReadString("Settings", "WebHub", ""), "http://127.0.0.1:8/hub/kvhub.php");
    EXPECT_EQ(boxes.boxes, std::vector<std::string>{"Folder: Choose a folder"});
}

TEST_F(Wizard, ApplyThatCannotSaveSaysSoAndKeepsTheNewSettings) {
    std::filesystem::remove(inst->ConfigPath());
    // A folder in place of the config file makes the save fail.
    std::filesystem::create_directory(inst->ConfigPath());  // nothing can be written there
    boxes.steps.push_back([](QDialog& d) {
        Type(d, "edMyName", "Desk9");
        Next(d);
    });
    boxes.steps.push_back(Ok);
    ASSERT_TRUE(wizard.Run());
    wizard.Apply();
    EXPECT_EQ(inst->GetSettings().MyName, "Desk9");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // rfind from position 0 is a prefix test: the message must start with this text and may go on
    // after it.
    EXPECT_EQ(
        boxes.boxes[0].rfind("Error: The settings could not be saved to " + inst->ConfigPath(), 0),
        0u)
        << boxes.boxes[0];
}

TEST_F(Wizard, FirewallHintAfterAnOutsideLookupWithNoNameYet) {
    // An empty saved name together with an earlier outside address lookup leads to the firewall
    // warning after the run.
    Current().MyName.clear();
    inst->Runtime().AskedOutside = true;
    boxes.steps.push_back([](QDialog& d) {
        Type(d, "edMyName", "Desk3");
        Next(d);
    });
    boxes.steps.push_back(Ok);
    EXPECT_TRUE(wizard.Run());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The warning names the port taken from the settings.
    EXPECT_EQ(boxes.boxes[0],
              "Warning: It appears that you are behind a firewall/router!\n\nPlease be sure to "
              "enable inbound connections on port " +
                  inst->GetSettings().MyPort +
                  "!\n\nOtherwise other peers could not connect to you!");
}

TEST_F(MailWizard, KeyAndPasswordsAreMaskedOnlyWithHidePswd) {
    for (bool hide : {true, false}) {
        // Set before Run, so the pages pick up the value when they are filled.
        Current().HidePswd = hide;
        const auto want = hide ? QLineEdit::Password : QLineEdit::Normal;
        // The steps capture want by reference. They run inside this iteration's Run, while want
        // still holds this iteration's value.
        boxes.steps.push_back([&](QDialog& d) {
            EXPECT_EQ(kvtest::Child<QLineEdit>(d, "edMyKey").echoMode(), want);
            Next(d);
        });
        boxes.steps.push_back([&](QDialog& d) {
            EXPECT_EQ(kvtest::Child<QLineEdit>(d, "edPopPswd").echoMode(), want);
            EXPECT_EQ(kvtest::Child<QLineEdit>(d, "edSmtpPswd").echoMode(), want);
            EXPECT_EQ(Text(d, "edPopPswd"), "abc");
            Ok(d);
        });
        // The pages are only viewed and nothing is edited, so Run returns false both times.
        EXPECT_FALSE(wizard.Run());
    }
    EXPECT_TRUE(boxes.faults.empty());
}

}  // namespace
