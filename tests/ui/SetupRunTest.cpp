// The installer switches with their windows driven offscreen: the options window is played
// through the recording dialog host, the folder chooser and the process start are injected,
// and every place (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, TMPDIR) is a temporary folder.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "install/uInstall.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "support/RecordingDialogHost.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "ui/KVNetApp.h"
#include "ui/SetupRun.h"
#include "ui/TfGenPgs.h"
#include "ui/TfInstall.h"
#include "ui/TfSetupPic.h"

namespace {

namespace fs = std::filesystem;
using kv::StartMode;
using kvtest::ScopedEnv;

class SetupFixture : public ::testing::Test {
  protected:
    // Members are initialised in declaration order: root_, then home_, then the environment
    // guards. Both home_ and the guards use root_.str(), so root_ must stay declared first.
    SetupFixture()
        : home_(root_.str() + "ho me"),
          envHome_("HOME", home_),
          envData_("XDG_DATA_HOME", root_.str() + "data"),
          envConfig_("XDG_CONFIG_HOME", root_.str() + "config"),
          envTemp_("TMPDIR", root_.str() + "tmp"),
          envDesktop_("XDG_DESKTOP_DIR", std::nullopt) {
        fs::create_directories(home_);
        fs::create_directories(root_.str() + "tmp");
        // Small marker contents are enough, since the installed copies are compared byte for byte
        // with these files.
        root_.Write("pkg/kvnet", "#!program\n");
        root_.Write("pkg/kvnet.html", "<html/>");
        root_.Write("pkg/Media/Done.wav", "RIFF");
        // The proposed install folder, with its trailing slash, as used by the later existence
        // checks.
        folder_ = home_ + "/.local/opt/Korvanta Net/";
    }

    kvui::SetupOptions Options() {
        kvui::SetupOptions o;
        o.dialogs = &dialogs_;
        o.programFolder = root_.str() + "pkg";
        o.programName = "kvnet";
        // Records each chooser call as "title | start" and returns chosen_, so no real file dialog
        // opens.
        o.chooseFolder = [this](QWidget*, const QString& title, const QString& start) {
            chooserCalls_.push_back(title + " | " + start);
            return chosen_;
        };
        // Records the command line and reports success, without launching a process.
        o.start = [this](const std::vector<std::string>& argv) {
            started_.push_back(argv);
            return true;
        };
        return o;
    }

    // value_or("") makes a missing file read as empty.
    std::string Read(const std::string& path) const { return kv::ReadWholeFile(path).value_or(""); }

    kvtest::TempDir root_;
    std::string home_;
    ScopedEnv envHome_, envData_, envConfig_, envTemp_, envDesktop_;
    std::string folder_;
    kvtest::RecordingDialogHost dialogs_;
    std::vector<QString> chooserCalls_;
    QString chosen_;
    std::vector<std::vector<std::string>> started_;
};

template <typename T>
T* Child(QWidget& w, const char* name) {
    // A missing child records a failure that names it, and the helper returns null.
    auto* c = w.findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

TEST_F(SetupFixture, InstallThroughTheOptionsWindow) {
    chosen_ = QString::fromStdString(home_ + "/Apps");
    bool backdropShown = false;
    // Replaces the modal run: the handler checks and edits the dialog, then returns Accepted as if
    // Install had been pressed.
    dialogs_.onExec = [&](QDialog& dialog) {
        // The backdrop counts as shown only if the dialog's parent is visible while the dialog
        // runs.
        backdropShown = dialog.parentWidget() && dialog.parentWidget()->isVisible();
        EXPECT_EQ(dialog.windowTitle(), "Setup options");
        EXPECT_EQ(dialog.size(), QSize(407, 151));
        EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        auto* field = Child<QLineEdit>(dialog, "edFolder");
        auto* desktop = Child<QCheckBox>(dialog, "cbxDesktop");
        EXPECT_EQ(field->text().toStdString(), home_ + "/.local/opt/Korvanta Net");
        EXPECT_TRUE(desktop->isChecked());
        EXPECT_EQ(Child<QLabel>(dialog, "lblInstallTo")->text(), "Install to:");
        EXPECT_TRUE(Child<QPushButton>(dialog, "btnInstall")->isDefault());
        // Browse starts at the nearest existing folder and takes the chosen one.
        Child<QPushButton>(dialog, "btnBrowse")->click();
        EXPECT_EQ(field->text(), chosen_);
        field->setText(chosen_ + "/Korvanta Net");
        // With the desktop box unchecked, no desktop entry may be written.
        desktop->setChecked(false);
        return int(QDialog::Accepted);
    };
    EXPECT_EQ(kvui::RunSetup(StartMode::kInstall, {"-install"}, Options()), 0);
    EXPECT_TRUE(backdropShown);
    EXPECT_EQ(dialogs_.dialogs, std::vector<QString>{"TfInstall"});
    EXPECT_EQ(chooserCalls_, std::vector<QString>{"Choose destination folder! | " +
                                                  QString::fromStdString(home_)});
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].caption, "Korvanta Net Setup");
    EXPECT_EQ(dialogs_.boxes[0].text, "Success! Thank you for installing Korvanta Net!");

    const std::string folder = home_ + "/Apps/Korvanta Net/";
    for (const char* name : {"kvnet", "kvnet.html", "Media/Done.wav"})
        EXPECT_EQ(Read(folder + name), Read(root_.str() + "pkg/" + name)) << name;
    // The icons are the program's own drawings.
    for (const char* icon : {kv::kAppIconName, kv::kHelpIconName, kv::kUninstallIconName})
        EXPECT_NE(Read(folder + icon).find("<svg"), std::string::npos) << icon;
    const std::string entry =
        Read(root_.str() + "data/applications/Korvanta Net/Uninstall Korvanta Net.desktop");
    // The program path holds the blank from the home folder, so Exec must quote it before the
    // -uninstall switch.
    EXPECT_EQ(kv::IniFile::FromText(entry).Value("Desktop Entry", "Exec"),
              "\"" + folder + "kvnet\" -uninstall");
    EXPECT_FALSE(fs::exists(home_ + "/Desktop/Korvanta Net.desktop"));
    EXPECT_EQ(kv::RegistryStore::Default().ReadString(kv::kUninstallKey, "DisplayName"),
              "Korvanta Net");
}

TEST_F(SetupFixture, CancelledOrRefusedInstallChangesNothing) {
    // field is the text typed into the folder box (empty keeps the proposal), result is the
    // dialog's return value, and box is the expected error text (empty means none).
    struct Case {
        QString field;
        int result;
        QString box;
    } cases[] = {
        {"", int(QDialog::Rejected), ""},
        {" x ", int(QDialog::Accepted), "Invalid folder name!"},
        {QString::fromStdString(home_), int(QDialog::Accepted), "Invalid folder name!"},
    };
    for (const Case& c : cases) {
        dialogs_.boxes.clear();
        dialogs_.onExec = [&](QDialog& dialog) {
            if (!c.field.isEmpty()) Child<QLineEdit>(dialog, "edFolder")->setText(c.field);
            return c.result;
        };
        kvui::SetupRun run(Options());
        EXPECT_EQ(run.Install(), c.box.isEmpty() ? 0 : 1);
        EXPECT_FALSE(run.Backdrop().isVisible());
        if (c.box.isEmpty()) {
            EXPECT_TRUE(dialogs_.boxes.empty());
        } else {
            ASSERT_EQ(dialogs_.boxes.size(), 1u);
            EXPECT_EQ(dialogs_.boxes[0].icon, kvui::BoxIcon::Error);
            EXPECT_EQ(dialogs_.boxes[0].text, c.box);
        }
    }
    // A cancelled or refused install must leave the default folder and the data and config trees
    // uncreated.
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_FALSE(fs::exists(root_.str() + "data"));
    EXPECT_FALSE(fs::exists(root_.str() + "config"));
}

TEST_F(SetupFixture, UninstallRoundTripThroughBothStages) {
    // Accepting unchanged installs to the proposed folder with the desktop box left checked.
    dialogs_.onExec = [](QDialog&) { return int(QDialog::Accepted); };
    ASSERT_EQ(kvui::RunSetup(StartMode::kInstall, {"-install"}, Options()), 0);
    ASSERT_TRUE(fs::exists(home_ + "/Desktop/Korvanta Net.desktop"));
    // A settings file added after install has to go as well, even though it was never part of the
    // package.
    root_.Write("ho me/.local/opt/Korvanta Net/kvnet.con", "[Settings]\n");

    // Not confirmed: nothing happens.
    auto fromInstallation = Options();
    // Runs as the installed program would, from the installation folder.
    fromInstallation.programFolder = folder_;
    dialogs_.boxes.clear();
    // Answering no to the confirmation returns 0 without starting anything.
    dialogs_.questionAnswer = false;
    EXPECT_EQ(kvui::RunSetup(StartMode::kUninstall, {"-uninstall"}, fromInstallation), 0);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].caption, "Uninstall Korvanta Net");
    EXPECT_EQ(dialogs_.boxes[0].text,
              "You are about to uninstall Korvanta Net!\n\nAre you sure you want to continue?");
    EXPECT_TRUE(started_.empty());

    // Confirmed: the temporary copy is started with the installation folder.
    dialogs_.questionAnswer = true;
    EXPECT_EQ(kvui::RunSetup(StartMode::kUninstall, {"-uninstall"}, fromInstallation), 0);
    ASSERT_EQ(started_.size(), 1u);
    // After a yes, the program is copied into TMPDIR and started with -douninstall and the
    // installation folder; the copy must match the installed program.
    const std::string copy = root_.str() + "tmp/kvnet";
    EXPECT_EQ(started_[0], (std::vector<std::string>{copy, "-douninstall", folder_}));
    EXPECT_EQ(Read(copy), "#!program\n");

    // The second stage, as that copy runs it.
    auto fromTemp = Options();
    fromTemp.programFolder = root_.str() + "tmp/";
    dialogs_.boxes.clear();
    kvui::SetupRun run(fromTemp);
    // The folder argument is the one the first stage passed to the copy.
    EXPECT_EQ(run.DoUninstall({"-douninstall", started_[0][2]}), 0);
    EXPECT_FALSE(run.ProgressWindow().isVisible());
    EXPECT_EQ(run.ProgressWindow().windowTitle(), "Removing Korvanta Net");
    EXPECT_EQ(run.ProgressWindow().Progress(), 800);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "   Uninstall completed.    ");
    ASSERT_EQ(started_.size(), 2u);
    // Last of all, sh runs a script in TMPDIR.
    EXPECT_EQ(started_[1], (std::vector<std::string>{"sh", root_.str() + "tmp/kvunins.sh"}));

    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_FALSE(fs::exists(root_.str() + "data/applications/Korvanta Net"));
    EXPECT_FALSE(fs::exists(home_ + "/Desktop/Korvanta Net.desktop"));
    EXPECT_EQ(kv::RegistryStore::Default().ReadString(kv::kUninstallKey, "DisplayName"), "");
    // The package folder the install came from must stay untouched.
    EXPECT_TRUE(fs::exists(root_.str() + "pkg/kvnet"));
}

TEST_F(SetupFixture, SecondStageRefusesAFolderThatIsNotAnInstallation) {
    root_.Write("ho me/Documents/kvnet", "not ours");
    root_.Write("ho me/Documents/letter.txt", "keep");
    // The cases are a folder holding a same-named file that is not an installation, the home
    // folder, and no folder at all; each must be refused and must delete nothing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-douninstall", home_ + "/Documents/"},
          std::vector<std::string>{"-douninstall", home_},
          std::vector<std::string>{"-douninstall"}}) {
        dialogs_.boxes.clear();
        EXPECT_EQ(kvui::RunSetup(StartMode::kDoUninstall, args, Options()), 1);
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].icon, kvui::BoxIcon::Error);
        EXPECT_TRUE(dialogs_.boxes[0].text.contains("is not an installation of Korvanta Net"));
    }
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(Read(home_ + "/Documents/letter.txt"), "keep");
    EXPECT_EQ(Read(home_ + "/Documents/kvnet"), "not ours");
}

TEST(TfSetupPic, BandsRunFromBlackToBlueAboveTheBottom) {
    const auto bands = kvui::TfSetupPic::Bands(640, 384);  // bands 2 pixels high
    ASSERT_EQ(bands.size(), 191u);                         // the last one reaches the bottom
    // QRect takes a width and height here, so each band is 639 wide and 2 high.
    EXPECT_EQ(bands[0].rect, QRect(0, 0, 639, 2));
    EXPECT_EQ(bands[0].colour, QColor(0, 0, 0));
    // In these cases the blue value equals the band index and the green value is about two thirds
    // of it: band 3 is (0,2,3) and band 190 is (0,127,190).
    EXPECT_EQ(bands[3].colour, QColor(0, 2, 3));
    EXPECT_EQ(bands[190].rect, QRect(0, 380, 639, 2));
    EXPECT_EQ(bands[190].colour, QColor(0, 127, 190));
    // Uneven heights: the bands meet without gaps.
    const auto odd = kvui::TfSetupPic::Bands(300, 1000);
    for (std::size_t k = 1; k < odd.size(); ++k)
        EXPECT_EQ(odd[k].rect.top(), odd[k - 1].rect.bottom() + 1) << k;
    EXPECT_LT(odd.back().rect.bottom(), 999);
    // A zero size gives no bands at all.
    EXPECT_TRUE(kvui::TfSetupPic::Bands(0, 0).empty());
}

// Pictures of the three windows for a person to look at (only with KV_SCREENSHOT_DIR).
class SetupScreenshots : public SetupFixture {
  protected:
    // The fixture constructor has already run, so the temporary environment is in place even when
    // this SetUp skips.
    void SetUp() override {
        const char* dir = std::getenv("KV_SCREENSHOT_DIR");
        if (!dir || !*dir) GTEST_SKIP() << "KV_SCREENSHOT_DIR is not set";
        dir_ = QString::fromLocal8Bit(dir);
        ASSERT_TRUE(QDir().mkpath(dir_));
    }
    void Save(const QPixmap& picture, const QString& name) {
        ASSERT_TRUE(picture.save(dir_ + "/" + name + ".png")) << name.toStdString();
    }
    QString dir_;
};

TEST_F(SetupScreenshots, BackdropOptionsAndProgress) {
    kvui::SetupRun run(Options());
    run.Backdrop().ShowBackdrop();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&run.Backdrop(), 5000));
    QTest::qWait(100);
    Save(run.Backdrop().grab(), "setup-backdrop");

    // The options window is parented to the backdrop and centred after showing, so the screen grab
    // shows it placed over the backdrop.
    kvui::TfInstall options(&run.Backdrop());
    options.SetFolder(QString::fromStdString(kv::ProposedInstallFolder()));
    options.show();
    kvui::CentreOnScreen(&options);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&options, 5000));
    QTest::qWait(100);
    Save(options.grab(), "setup-options");
    // The whole-screen grab is skipped when there is no primary screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        Save(screen->grabWindow(0), "setup-screen");
    options.hide();

    run.ShowProgress(kv::SetupView::Progress::Installing);
    run.SetProgress(400);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&run.ProgressWindow(), 5000));
    QTest::qWait(100);
    Save(run.ProgressWindow().grab(), "setup-progress");
    if (QScreen* screen = QGuiApplication::primaryScreen())
        Save(screen->grabWindow(0), "setup-progress-screen");
    // Hides the backdrop and progress windows once the pictures are saved.
    run.HideWindows();
}

}  // namespace
