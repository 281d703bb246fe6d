// The installer switches of the desktop program, with their windows: "-install" (backdrop,
// "Setup options", progress), "-uninstall" (confirmation, then a copy of the program in the
// temporary folder takes over) and "-douninstall FOLDER" (the removal, run by that copy).
// The steps themselves are in install/uInstallRun.h.
//
//     QApplication qapp(argc, argv);
//     return kvui::RunSetup(kv::StartMode::kInstall, args, {});
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "core/KVNet.h"
#include "install/uInstallRun.h"
#include "ui/TfInstall.h"

namespace kvui {

class DialogHost;
class TfGenPgs;
class TfSetupPic;

struct SetupOptions {
    // Boxes and the modal options window; null: the Qt host (tests pass a recorder).
    DialogHost* dialogs = nullptr;
    // The folder of the running program (with or without "/") and its file name; empty: the
    // running executable's.
    std::string programFolder;
    std::string programName;
    // The folder chooser of "Browse"; null: QFileDialog::getExistingDirectory.
    TfInstall::FolderChooser chooseFolder;
    // Starts the second uninstall stage and the removal script; null: kv::StartDetached.
    kv::ProcessStarter start;
};

// The installer's windows and boxes behind the steps.
class SetupRun final : public kv::SetupView {
  public:
    explicit SetupRun(SetupOptions options);
    ~SetupRun() override;
    SetupRun(const SetupRun&) = delete;
    SetupRun& operator=(const SetupRun&) = delete;

    // Each runs one switch to its end; the program's exit code (0: done or cancelled).
    int Install();
    int Uninstall();
    int DoUninstall(const std::vector<std::string>& args);

    // The windows (created with the object), for tests and screenshots.
    [[nodiscard]] TfSetupPic& Backdrop() { return *backdrop_; }
    [[nodiscard]] TfGenPgs& ProgressWindow() { return *progress_; }

    // kv::SetupView
    void ShowProgress(Progress which) override;
    void SetProgress(int value) override;
    void HideWindows() override;
    void ErrorBox(const std::string& text) override;
    void InfoBox(const std::string& text) override;

  private:
    SetupOptions options_;
    std::unique_ptr<DialogHost> ownDialogs_;
    DialogHost* dialogs_;
    std::unique_ptr<TfSetupPic> backdrop_;
    std::unique_ptr<TfGenPgs> progress_;
};

// The icon files an installation gets (the program's own drawings).
std::vector<kv::IconFile> InstallIcons();

// Runs the installer switch `mode` (Install, Uninstall or DoUninstall; args are the
// command-line arguments after the program name) with its application title.
int RunSetup(kv::StartMode mode, const std::vector<std::string>& args, SetupOptions options);

}  // namespace kvui
