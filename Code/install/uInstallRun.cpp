/*
 * Carries out the installer's three runs against the filesystem, the registry store and a
 * SetupView. RunInstall checks the folder field, refuses a folder holding files unless it is an
 * earlier installation, copies the files, writes the icons and the marker, then the menu and
 * desktop entries and the uninstall record, moving the progress from 200 to 800. Uninstalling
 * takes two processes. RunUninstallFirstStage checks the folder, copies the program into the
 * temporary folder and starts that copy with -douninstall. RunRemoval, run by the copy, checks the
 * folder again, deletes the record, the program, the tree and the entries, and at the end starts a
 * script that deletes the copy. Processes are started through a ProcessStarter, so StartDetached
 * can be swapped out.
 */
#include "install/uInstallRun.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

// Passed to posix_spawnp so the started program gets this process's environment.
extern char** environ;

namespace kv {

namespace {

namespace fs = std::filesystem;

// Copies a file beside the target and renames it into place, so a target that is a running
// program is replaced rather than written into. The copy keeps the source's permissions.
bool CopyFileReplacing(const std::string& source, const std::string& target) {
    // For example, target "/x/kvnet" is first copied to "/x/kvnet.kvpart" and then renamed over
    // "/x/kvnet". If the copy or the rename fails, the partial file is removed and false is
    // returned; an error from that remove is not reported.
    std::error_code ec;
    const std::string part = target + ".kvpart";
    fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(part, target, ec);
    if (ec) {
        fs::remove(part, ec);
        return false;
    }
    return true;
}

// fs::equivalent compares the files themselves, so two spellings of one folder match. A missing
// path sets ec, and the result is then false.
bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// A file that is already gone counts as removed. The retry loop in RunRemoval and RemoveTree both
// rely on this.
bool RemoveFile(const std::string& path) {
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Deletes an entry that the installer wrote for this installation: its Exec line must start
// this installation's program or help page. Entries of another installation stay.
void RemoveEntryOf(const std::string& path, const std::string& installFolder,
                   const std::string& programName) {
    // An entry that is missing or unreadable is left alone. For program "kvnet", the main entry
    // and the uninstall entry match through "Exec=" followed by the quoted program path. The help
    // entry matches through "Exec=xdg-open " followed by the quoted help page path.
    auto text = ReadWholeFile(path);
    if (!text) return;
    for (const std::string& target : {installFolder + programName, installFolder + kHelpFileName}) {
        auto arg = DesktopExecArg(target);
        if (arg && (text->find("\nExec=" + *arg) != std::string::npos ||
                    text->find("\nExec=xdg-open " + *arg) != std::string::npos)) {
            RemoveFile(path);
            return;
        }
    }
}

}  // namespace

bool StartDetached(const std::vector<std::string>& argv) {
    // An empty argv or an empty argv[0] returns false without starting anything.
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    // These pointers point into argv's strings, which stay alive until the spawn has returned.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return false;
    // The child starts with no blocked signals. SIGPIPE, SIGINT and SIGTERM are reset to their
    // default handling, even when this process ignores them.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // With SETSID the child gets a session of its own, detached from this process's controlling
    // terminal.
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The child is not waited for. True means only that it was started.
    const int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

bool RunInstall(const InstallRequest& request, SetupView& view) {
    const auto folder = InstallFolderFromField(request.folderField);
    if (!folder) {
        view.ErrorBox("Invalid folder name!");
        return false;
    }
    // The uninstaller empties the whole folder: a folder that already holds other files is
    // taken only when it is an installation of the program (a reinstall).
    if (IsDirectory(*folder)) {
        // A folder that cannot be listed is treated as empty and accepted.
        auto entries = ListFolder(*folder);
        if (entries && !entries->empty() &&
            CheckInstallationFolder(*folder, request.programName) != FolderCheck::Ok) {
            view.ErrorBox(NotEmptyFolderText(*folder));
            return false;
        }
    }
    // IsDirectory is checked again so that a path which exists as a file is refused.
    if (!MakeFolders(*folder) || !IsDirectory(*folder)) {
        view.ErrorBox("Can not create the folder " + *folder);
        return false;
    }
    view.ShowProgress(SetupView::Progress::Installing);
    // Progress runs 200, 400, 600, 800 out of 1000.
    view.SetProgress(200);

    // Installing from the installation folder itself leaves the files where they are.
    if (!SameFolder(request.sourceFolder, *folder)) {
        for (const CopyItem& item :
             CopyPlan(request.sourceFolder, request.shippedFolder, request.programName, *folder)) {
            // The result is ignored: a parent folder that could not be made shows up as a copy
            // failure.
            MakeFolders(fs::path(item.target).parent_path().string());
            if (!CopyFileReplacing(item.source, item.target)) {
                view.HideWindows();
                view.ErrorBox("Cannot copy to " + item.target);
                return false;
            }
        }
    }
    // The marker is written after the icons. A run that fails before this point leaves no marker,
    // so the uninstaller refuses that folder.
    std::vector<IconFile> files = request.icons;
    files.push_back({kMarkerFileName, MarkerText(request.programName)});
    for (const IconFile& file : files) {
        if (!WriteFileAtomic(*folder + file.name, file.content)) {
            view.HideWindows();
            view.ErrorBox("Cannot copy to " + *folder + file.name);
            return false;
        }
    }

    view.SetProgress(400);
    const std::string menu = MenuFolder();
    if (!MakeFolders(menu) || !IsDirectory(menu)) {
        view.HideWindows();
        view.ErrorBox("Can not create the folder " + menu);
        return false;
    }
    // The folder passed InstallFolderFromField, so the entries can name it.
    if (auto entries = MenuEntries(*folder, request.programName, menu))
        for (const EntryFile& e : *entries) (void)WriteFileAtomic(e.path, e.text);

    view.SetProgress(600);
    if (request.desktopEntry) {
        const std::string desktop = DesktopFolder();
        auto entry = DesktopEntry(*folder, request.programName, desktop);
        // File managers start a launcher on the desktop only when it is executable.
        if (entry && MakeFolders(desktop) && WriteFileAtomic(entry->path, entry->text))
            chmod(entry->path.c_str(), 0755);
    }

    view.SetProgress(800);
    // Write failures are ignored. The record replaces that of any earlier installation.
    RegistryStore registry = RegistryStore::Default();
    (void)registry.WriteString(kUninstallKey, kDisplayNameValue, kInstallProduct);
    (void)registry.WriteString(kUninstallKey, kUninstallStringValue,
                               UninstallCommand(*folder, request.programName));

    view.HideWindows();
    view.InfoBox("Success! Thank you for installing Korvanta Net!");
    return true;
}

std::string NotEmptyFolderText(const std::string& folder) {
    return "The folder " + folder +
           " already holds other files. Korvanta Net is installed only into a new or empty "
           "folder (or over an earlier installation), because uninstalling removes the whole "
           "folder.";
}

std::string NotAnInstallationText(const std::string& folder) {
    return "\"" + folder +
           "\" is not an installation of Korvanta Net (the program file or the installation "
           "marker " +
           kMarkerFileName + " is missing). Nothing was removed.";
}

bool RunUninstallFirstStage(const std::string& programFolder, const std::string& programName,
                            SetupView& view, const ProcessStarter& start) {
    // The slash lets folder + programName form the program's path.
    const std::string folder = AddSlash(programFolder);
    if (CheckInstallationFolder(folder, programName) != FolderCheck::Ok) {
        view.ErrorBox(NotAnInstallationText(folder));
        return false;
    }
    // CopyFileReplacing replaces a copy left there by an earlier run. On true, the caller is
    // expected to end, so that the second stage can delete the installed program file.
    const std::string copy = TempFolder() + programName;
    if (!MakeFolders(TempFolder()) || !CopyFileReplacing(folder + programName, copy) ||
        !start({copy, "-douninstall", folder})) {
        view.ErrorBox("Can not run uninstall process!");
        return false;
    }
    return true;
}

// Example: for "/a/" holding b/c.txt and a link l, the loop removes l, records /a/b, then removes
// /a/b/c.txt. Afterwards rmdir runs on /a/b and then on /a. Breadth first lists parents before
// children, so walking the list in reverse removes children first. Links to folders are unlinked,
// not followed. rmdir fails on a folder that is not empty, so anything left undeleted stays in
// place.
void RemoveTree(const std::string& folder) {
    std::vector<std::string> folders;
    std::deque<std::string> queue{AddSlash(folder)};
    while (!queue.empty()) {
        std::string current = std::move(queue.front());
        queue.pop_front();
        auto entries = ListFolder(current);
        if (!entries) continue;
        for (const DirEntry& e : *entries) {
            const std::string path = current + e.name;
            if (e.isDirectory && !e.isSymlink) {
                folders.push_back(path);
                queue.push_back(path + "/");
            } else {
                RemoveFile(path);
            }
        }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) rmdir(it->c_str());
    rmdir(folder.c_str());
}

bool RunRemoval(const RemovalRequest& request, SetupView& view, const ProcessStarter& start) {
    // The folder is checked and removed under one spelling, without "." or "..".
    const std::string folder = request.folder.empty() ? "" : NormalFolder(request.folder);
    const std::string& program = request.programName;
    if (CheckInstallationFolder(folder, program) != FolderCheck::Ok) {
        // The message shows the folder as it was given, not its normalized spelling.
        view.ErrorBox(NotAnInstallationText(request.folder));
        return false;
    }
    view.ShowProgress(SetupView::Progress::Removing);

    // The record goes only when it belongs to this installation (another one may have
    // replaced it since).
    RegistryStore registry = RegistryStore::Default();
    const std::string recorded = registry.ReadString(kUninstallKey, kUninstallStringValue);
    // With no record, DeleteKey runs anyway. The comparison uses the normalized folder, so it
    // matches what RunInstall wrote only when the install folder was spelled the same way.
    if (recorded.empty() || recorded == UninstallCommand(folder, program))
        (void)registry.DeleteKey(kUninstallKey);
    view.SetProgress(200);

    // The first stage may still be ending.
    for (int attempt = 1; attempt <= request.programDeleteTries; ++attempt) {
        if (RemoveFile(folder + program)) break;
        if (attempt < request.programDeleteTries)
            std::this_thread::sleep_for(std::chrono::milliseconds(request.programDeleteWaitMs));
    }
    RemoveTree(folder);

    view.SetProgress(400);
    const std::string menu = MenuFolder();
    for (const char* name : {kMainEntryName, kHelpEntryName, kUninstallEntryName})
        RemoveEntryOf(menu + name, folder, program);
    // rmdir removes the menu folder only when it is empty, so entries of another installation keep
    // it.
    rmdir(menu.c_str());
    view.SetProgress(600);
    RemoveEntryOf(DesktopFolder() + kMainEntryName, folder, program);
    view.SetProgress(800);

    // A copy running from the temporary folder is deleted by the script once it has ended.
    std::string script;
    const std::string temp = TempFolder();
    // With an empty runningFolder, no script is written. If the script cannot be written, no
    // script is started.
    if (!request.runningFolder.empty() && SameFolder(request.runningFolder, temp)) {
        script = temp + kRemovalScriptName;
        if (!WriteFileAtomic(script, RemovalScriptText(temp, program))) script.clear();
    }
    view.HideWindows();
    view.InfoBox("   Uninstall completed.    ");
    // "sh" is looked up on PATH. The result is ignored, and the script is started only after the
    // info box has been shown.
    if (!script.empty()) (void)start({"sh", script});
    return true;
}

}  // namespace kv
