/*
 * Runs the preferences dialog against a test installation, toggling its five check boxes through
 * recorder steps. It checks that OK stores the values in the installation's settings without
 * touching kvnet.con and that Cancel keeps them. It also checks that the autostart entry is
 * written, removed, or reported with a warning when its folder cannot be made.
 */
#include "ui/TfPrefer.h"

#include <gtest/gtest.h>
#include <QCheckBox>

#include <filesystem>

#include "platform/Autostart.h"
#include "support/ScopedEnv.h"
#include "support/TestInstallation.h"
#include "ui/BoxRecorder.h"
#include "ui/QtEventLoop.h"

namespace {

using kvtest::Child;
using kvtest::Click;

// Members are built in declaration order: inst gets the loop and clock first, and xdg points
// XDG_CONFIG_HOME at config before prefer exists. Destruction runs the other way, so the variable
// is restored before the temporary folder goes.
class Prefer : public ::testing::Test {
  protected:
    Prefer()
        : inst(loop, clock, "Desk1", kvtest::FreePort()),
          xdg("XDG_CONFIG_HOME", config.str()),
          prefer(*inst, boxes, "/opt/korvanta net/kvnet") {}

    kvui::QtEventLoop loop;
    kv::SystemClock clock;
    kvtest::TestInstallation inst;
    kvtest::TempDir config;
    kvtest::ScopedEnv xdg;
    kvtest::BoxRecorder boxes;
    kvui::TfPrefer prefer;
};

TEST_F(Prefer, OkSetsTheFiveValuesInMemoryAndWritesOrRemovesTheAutostartEntry) {
    const std::string before = inst.Dir().Read("kvnet.con");
    boxes.steps.push_back([](QDialog& d) {
        // Shown as the settings are: compression, sound and masking on by default.
        EXPECT_TRUE(Child<QCheckBox>(d, "cbCompression").isChecked());
        EXPECT_FALSE(Child<QCheckBox>(d, "cbAutoRun").isChecked());
        EXPECT_TRUE(Child<QCheckBox>(d, "cbSound").isChecked());
        EXPECT_FALSE(Child<QCheckBox>(d, "cbTray").isChecked());
        EXPECT_TRUE(Child<QCheckBox>(d, "cbHidePswd").isChecked());
        for (const char* box : {"cbCompression", "cbAutoRun", "cbSound", "cbTray", "cbHidePswd"})
            Click(d, box);
        Click(d, "btnOk");
    });
    EXPECT_TRUE(prefer.Run());
    const kv::Settings& s = inst->GetSettings();
    EXPECT_FALSE(s.UseCompression);
    EXPECT_TRUE(s.AutoRun);
    EXPECT_FALSE(s.UseSound);
    EXPECT_TRUE(s.UseTray);
    EXPECT_FALSE(s.HidePswd);
    EXPECT_TRUE(kv::IsAutostartSet("/opt/korvanta net/kvnet"));
    EXPECT_TRUE(std::filesystem::exists(config.path() / "autostart/korvanta-net.desktop"));
    EXPECT_EQ(inst.Dir().Read("kvnet.con"), before);  // saved with the next settings save

    // A second run turns AutoRun back off, which must delete the entry; no message box appears in
    // either run.
    boxes.steps.push_back([](QDialog& d) {
        EXPECT_TRUE(Child<QCheckBox>(d, "cbAutoRun").isChecked());
        Click(d, "cbAutoRun");
        Click(d, "btnOk");
    });
    EXPECT_TRUE(prefer.Run());
    EXPECT_FALSE(inst->GetSettings().AutoRun);
    EXPECT_FALSE(kv::ReadAutostartCommand().has_value());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(boxes.faults.empty());
}

TEST_F(Prefer, CancelChangesNothing) {
    boxes.steps.push_back([](QDialog& d) {
        for (const char* box : {"cbCompression", "cbAutoRun", "cbSound", "cbTray", "cbHidePswd"})
            Click(d, box);
        Click(d, "btnCancel");
    });
    EXPECT_FALSE(prefer.Run());
    const kv::Settings& s = inst->GetSettings();
    EXPECT_TRUE(s.UseCompression);
    EXPECT_FALSE(s.AutoRun);
    EXPECT_TRUE(s.UseSound);
    EXPECT_FALSE(s.UseTray);
    EXPECT_TRUE(s.HidePswd);
    EXPECT_FALSE(kv::ReadAutostartCommand().has_value());
}

TEST_F(Prefer, AnEntryThatCannotBeWrittenIsReported) {
    // A plain file named autostart sits where the entry's folder belongs, so writing fails; the
    // setting still turns on and Run still returns true.
    config.Write("autostart", "a file where the folder should be");
    boxes.steps.push_back([](QDialog& d) {
        Click(d, "cbAutoRun");
        Click(d, "btnOk");
    });
    EXPECT_TRUE(prefer.Run());
    EXPECT_TRUE(inst->GetSettings().AutoRun);
    EXPECT_EQ(boxes.boxes, std::vector<std::string>{"Warning: The start-up entry could not be "
                                                    "written to " +
                                                    kv::AutostartEntryPath() + "!"});
}

}  // namespace
