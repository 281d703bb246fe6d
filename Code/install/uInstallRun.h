// The installer's three runs, step by step with their messages: installing into a folder,
// the first uninstall stage (a copy of the program in the temporary folder takes over) and
// the second stage (the removal). The windows stay behind SetupView, so the steps run the
// same under the Qt windows and in tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "install/uInstall.h"

namespace kv {

// What the steps show. The progress window (TfGenPgs) runs from 0 to 1000.
class SetupView {
  public:
    enum class Progress { Installing, Removing };

    virtual ~SetupView() = default;
    virtual void ShowProgress(Progress which) = 0;
    virtual void SetProgress(int value) = 0;
    // Hides the progress window and the backdrop.
    virtual void HideWindows() = 0;
    virtual void ErrorBox(const std::string& text) = 0;
    virtual void InfoBox(const std::string& text) = 0;
};

// Starts a program (argv[0] found on PATH when it holds no "/") in a session of its own,
// with default signal handling; true when it was started.
using ProcessStarter = std::function<bool(const std::vector<std::string>& argv)>;
bool StartDetached(const std::vector<std::string>& argv);

// An icon file written into the installation folder (name without folder).
struct IconFile {
    std::string name;
    std::string content;
};

struct InstallRequest {
    std::string folderField;   // the options window's folder field, as typed
    bool desktopEntry = true;  // "Include Korvanta Net on Desktop"
    std::string sourceFolder;  // the folder of the running program, with "/"
    // The folder of the help page and the sounds, with "/"; empty: sourceFolder.
    std::string shippedFolder;
    std::string programName;  // the running program's file name
    std::vector<IconFile> icons;
};

// Install steps 3 to 10: the folder checked (a folder that already holds files must be an
// earlier installation) and created, the files copied, the icons and
// the marker written, the menu entries, the desktop entry when wanted, the uninstall record,
// then "Success! Thank you for installing Korvanta Net!". Each failure shows its message
// and ends the run; false then.
bool RunInstall(const InstallRequest& request, SetupView& view);

// The message that refuses to install into a folder that holds other files.
std::string NotEmptyFolderText(const std::string& folder);
// The message that refuses a folder that is not an installation of the program.
std::string NotAnInstallationText(const std::string& folder);

// Uninstall, first stage (after the confirmation): the folder of the running program must be
// an installation; the program file is copied into the temporary folder and started there
// with "-douninstall" and that folder. False after "Can not run uninstall process!" (or the
// refusal of a folder that is not an installation).
bool RunUninstallFirstStage(const std::string& programFolder, const std::string& programName,
                            SetupView& view, const ProcessStarter& start);

struct RemovalRequest {
    std::string folder;       // the installation folder from the command line
    std::string programName;  // the running program's file name (the same as the installed one)
    // The folder of the running program. When it is the temporary folder, the removal script
    // is written there and started at the end, to delete this copy once it has ended.
    std::string runningFolder;
    int programDeleteTries = 20;    // attempts to delete the installed program file
    int programDeleteWaitMs = 100;  // between them
};

// Uninstall, second stage: refuses (message, nothing deleted, false) a folder that is not an
// installation of the program; otherwise removes the uninstall record (when it names this
// installation), the program file, the folder tree, the menu entries and the desktop entry
// (those that start this installation), shows "   Uninstall completed.    " and starts the
// removal script.
bool RunRemoval(const RemovalRequest& request, SetupView& view, const ProcessStarter& start);

// Deletes a folder tree without following symbolic links: files first (folders walked breadth
// first), then the folders from the last found to the first, then the folder itself.
// Failures are skipped.
void RemoveTree(const std::string& folder);

}  // namespace kv
