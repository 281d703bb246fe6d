// Pictures of the settings windows for a person to look at: run under `xvfb-run -a` with
// KV_SCREENSHOT_DIR (or KV_SCREENSHOTS) set to a folder; skipped otherwise. ctest's
// ui.screenshots runs them.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QListWidget>
#include <QPixmap>
#include <QTest>

#include <cstdlib>

#include "support/TestInstallation.h"
#include "ui/BoxRecorder.h"
#include "ui/ConnectionWizard.h"
#include "ui/QtEventLoop.h"
#include "ui/TfAccess.h"
#include "ui/TfIPConnect.h"
#include "ui/TfPrefer.h"
#include "ui/TfSignOut.h"

namespace {

// Takes KV_SCREENSHOT_DIR, or KV_SCREENSHOTS when the first is unset or empty. boxes holds the
// steps that play each modal dialog in the order the dialogs open.
class SettingsScreenshots : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* dir = std::getenv("KV_SCREENSHOT_DIR");
        if (!dir || !*dir) dir = std::getenv("KV_SCREENSHOTS");
        if (!dir || !*dir) GTEST_SKIP() << "KV_SCREENSHOT_DIR is not set";
        folder = QString::fromLocal8Bit(dir);
        QDir().mkpath(folder);
    }

    // processEvents lets pending layout and paints finish before the grab. EXPECT rather than
    // ASSERT lets the step go on to its clicks even if a save fails.
    void Save(QWidget& w, const QString& name) {
        QCoreApplication::processEvents();
        const QString path = folder + "/" + name + ".png";
        EXPECT_TRUE(w.grab().save(path)) << path.toStdString();
    }

    QString folder;
    kvtest::BoxRecorder boxes;
};

TEST_F(SettingsScreenshots, ConnectionWizardPages) {
    kvui::QtEventLoop loop;
    kv::SystemClock clock;
    kvtest::TestInstallation inst(loop, clock, "Desk1", kvtest::FreePort(),
                                  "ConnectionMethod=1\nMyKey=BGDHFI\n"
                                  "PopHost=127.0.0.1\nMailAddr=kvtest@localhost\n");
    kvui::ConnectionWizard wizard(*inst, boxes);
    // Five steps for five dialogs, in order: advanced then next, cancel the advanced page, go back
    // from the hub page, choose mail then next, and cancel the mail page. A dialog opening out of
    // order would shift every later step.
    boxes.steps.push_back([&](QDialog& d) {
        Save(d, "wizard-1-network-settings");
        kvtest::Click(d, "btnAdvanced");
        kvtest::Click(d, "btnNext");
    });
    boxes.steps.push_back([&](QDialog& d) {
        Save(d, "wizard-2-advanced");
        kvtest::Click(d, "btnCancel");
    });
    boxes.steps.push_back([&](QDialog& d) {
        Save(d, "wizard-3-hub-settings");
        kvtest::Click(d, "btnBack");
    });
    boxes.steps.push_back([&](QDialog& d) {
        kvtest::Click(d, "rbMethodMail");
        kvtest::Click(d, "btnNext");
    });
    boxes.steps.push_back([&](QDialog& d) {
        Save(d, "wizard-4-email-settings");
        kvtest::Click(d, "btnCancel");
    });
    // The main window is shown first, so each page opens over a visible parent.
    QWidget main;  // the pages open over a main window, as in the program
    main.resize(640, 420);
    main.show();
    // The wizard reports false because its last page is cancelled.
    EXPECT_FALSE(wizard.Run(&main));
}

TEST_F(SettingsScreenshots, PreferencesSignOutAccessAndAddressChooser) {
    kvui::QtEventLoop loop;
    kv::SystemClock clock;
    kvtest::TestInstallation inst(loop, clock, "Desk1", kvtest::FreePort());

    kvui::TfPrefer prefer(*inst, boxes, "/opt/kvnet/kvnet");
    boxes.steps.push_back([&](QDialog& d) {
        Save(d, "preferences");
        kvtest::Click(d, "btnCancel");
    });
    prefer.Run();

    kvui::TfSignOut signOut;
    // The sign-out window is not run through boxes, so the test waits 400 ms itself before
    // grabbing.
    signOut.ShowSignOut(true);
    QTest::qWait(400);
    Save(signOut, "sign-out");
    signOut.ShowSignOut(false);

    // The users file is written and then loaded, so the access dialog lists two users; row 1
    // selects the second.
    inst.Dir().Write("kvnet.usr",
                     "[Laptop of Anna]\nHisPswd=BGDHFI\nChat=1\nBrowse=1\nDownload=1\n"
                     "[Desk2]\nAlert=1\nChat=1\n");
    inst->Rights().LoadUsers();
    kvui::TfAccess access(inst->Rights(), boxes, [] { return false; });
    boxes.steps.push_back([&](QDialog& d) {
        kvtest::Child<QListWidget>(d, "lvUsers").setCurrentRow(1);
        Save(d, "access-rights");
        kvtest::Click(d, "btnCancel");
    });
    access.Run();

    kvui::TfIPConnect chooser(boxes);
    boxes.steps.push_back([&](QDialog& d) {
        kvtest::Child<QListWidget>(d, "lbAddresses").setCurrentRow(1);
        Save(d, "address-chooser");
        kvtest::Click(d, "btnCancel");
    });
    (void)chooser.ChooseAddress({"192.168.1.20", "10.0.0.7", "172.16.4.2"});
    // Empty faults means each dialog found a matching step.
    EXPECT_TRUE(boxes.faults.empty());
}

}  // namespace
