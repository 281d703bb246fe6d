// The installer's names, places and file texts: where an installation goes, which files it
// copies, the menu and desktop entries, the uninstall record, the installation marker, the
// check that a folder really is an installation, and the removal script. Every place is taken
// from the environment (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, TMPDIR) when it is asked for.
// The steps that use all this are in uInstallRun.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Autostart.h"

namespace kv {

inline constexpr char kInstallProduct[] = "Korvanta Net";
// The record of an installation in the registry store (platform/Registry.h) and its values.
inline constexpr char kUninstallKey[] = "Uninstall\\Korvanta Net";
inline constexpr char kDisplayNameValue[] = "DisplayName";
inline constexpr char kUninstallStringValue[] = "UninstallString";
// Written into every installation folder; the uninstaller deletes only folders holding it.
inline constexpr char kMarkerFileName[] = "kvnet.installed";
inline constexpr char kHelpFileName[] = "kvnet.html";
inline constexpr char kMediaFolderName[] = "Media";
inline constexpr char kRemovalScriptName[] = "kvunins.sh";
// The three menu entries and the desktop entry (file names in the menu and desktop folders).
inline constexpr char kMainEntryName[] = "Korvanta Net.desktop";
inline constexpr char kHelpEntryName[] = "Korvanta Net Help.desktop";
inline constexpr char kUninstallEntryName[] = "Uninstall Korvanta Net.desktop";
// Icon files written into the installation folder, one per menu entry.
inline constexpr char kAppIconName[] = "korvanta-net.svg";
inline constexpr char kHelpIconName[] = "korvanta-net-help.svg";
inline constexpr char kUninstallIconName[] = "korvanta-net-uninstall.svg";

// ~/.local/opt/ (the parent of the proposed installation folder), with a trailing "/".
std::string DefaultParentFolder();
// The proposed installation folder: the parent folder and "Korvanta Net" (no trailing "/").
std::string ProposedInstallFolder();
// $XDG_DATA_HOME/applications/Korvanta Net/ (default ~/.local/share/applications/...).
std::string MenuFolder();
// The desktop folder as xdg-user-dir DESKTOP names it: XDG_DESKTOP_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs, else of the environment, else ~/Desktop; trailing "/".
std::string DesktopFolder();

// The folder field as the installation folder: blanks around it trimmed, a leading "~/"
// taken as the home folder, a "/" appended. Nothing (the "Invalid folder name!" case) for a
// result of 2 characters or less, a relative path, a path with control characters (an entry
// could not name it), and for "/", the home folder and any folder above it, which the
// uninstaller would otherwise empty.
std::optional<std::string> InstallFolderFromField(const std::string& field);

// One file to copy.
struct CopyItem {
    std::string source;
    std::string target;
};
// What an installation copies from the folder of the running program (all folders with a
// trailing "/"): the program file, and the settings and rights files (kvnet.con, kvnet.usr)
// when a package brings them preset; from the folder of the shipped files (the same folder
// for an unpacked program, /usr/share/korvanta-net/ for one run from /usr/bin; empty: the
// program's folder) the help page and every file below Media/. Only what exists is listed;
// folder links are not followed. Other content of those folders (a build tree, the user's own
// files) is not the program's and stays where it is.
std::vector<CopyItem> CopyPlan(const std::string& sourceFolder, const std::string& shippedFolder,
                               const std::string& programName, const std::string& installFolder);

// DesktopExecArg (one quoted argument of an Exec line) comes from platform/Autostart.h.

// A path as a desktop entry string value (Path=, Icon=): "\" doubled. Nothing for a path
// with a control character.
std::optional<std::string> DesktopStringValue(const std::string& path);
// The text of one desktop entry (Type=Application). workFolder may be empty (no Path= line).
std::string DesktopEntryText(const std::string& name, const std::string& comment,
                             const std::string& exec, const std::string& workFolder,
                             const std::string& icon);

// A file the installer writes: path and content.
struct EntryFile {
    std::string path;
    std::string text;
};
// The three menu entries for an installation (folder with "/"): "Korvanta Net" starts the
// program, "Korvanta Net Help" opens the help page with xdg-open, "Uninstall Korvanta Net"
// starts the program with -uninstall; each works in the installation folder and shows its
// icon file from it. Nothing when the folder cannot be written into an entry.
std::optional<std::vector<EntryFile>> MenuEntries(const std::string& installFolder,
                                                  const std::string& programName,
                                                  const std::string& menuFolder);
// The desktop entry: the same as the menu's "Korvanta Net".
std::optional<EntryFile> DesktopEntry(const std::string& installFolder,
                                      const std::string& programName,
                                      const std::string& desktopFolder);

// The UninstallString value: the installed program as a shell command with -uninstall.
std::string UninstallCommand(const std::string& installFolder, const std::string& programName);
// A text as one shell word in single quotes ("'" written as '\'').
std::string ShellQuote(const std::string& text);

// The marker's text; IsInstallationFolder looks for its first line.
std::string MarkerText(const std::string& programName);

// The folder with "." and ".." resolved as text and one trailing "/".
std::string NormalFolder(const std::string& folder);

// Why a folder may not be removed; Ok when it may.
enum class FolderCheck {
    Ok,
    NotAbsolute,    // empty or relative
    Protected,      // "/", the home folder or a folder above it
    NotAFolder,     // missing, not a folder, or a symbolic link
    NoProgramFile,  // the program file is not in it
    NoMarker,       // the installer's marker is not in it
};
// Checks that a folder (as the second uninstall stage gets it) is an installation of this
// program: an absolute real folder, not protected, that holds the program file and the
// installer's marker.
FolderCheck CheckInstallationFolder(const std::string& folder, const std::string& programName);

// The removal script for the temporary copy of the program: it deletes the copy and itself,
// trying again (up to 100 times, 0.1 s apart) while either is still there. Paths in single
// quotes, so blanks and every other character are safe.
std::string RemovalScriptText(const std::string& tempFolder, const std::string& programName);

}  // namespace kv
