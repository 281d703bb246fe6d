/*
 * Works out the install, menu and desktop folders, checks install folders, plans the copy of an
 * installation, and builds the texts of desktop entries, the uninstall command, the marker file
 * and a removal script. A folder typed by the user goes through InstallFolderFromField, which
 * refuses relative folders, control characters and protected folders. CheckInstallationFolder
 * later recognises an installation by its program file and by the first line that MarkerText
 * writes. CopyPlan lists source and target pairs, with AddTree walking the media folder.
 * MenuEntries and DesktopEntry give no value when any path they need has none.
 */
#include "install/uInstall.h"

#include "platform/Autostart.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

// Bytes below 0x20 and DEL count; one such byte is enough to refuse a folder or a desktop entry
// value.
bool HasControlChar(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// The folder with "." and ".." resolved and without a trailing "/" (except for "/").
std::string Normal(const std::string& folder) {
    // lexically_normal works on the text alone, without reading the disk: "/home/u/x/../" becomes
    // "/home/u/", and the loop then makes it "/home/u".
    std::string s = fs::path(folder).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// True when `inner` is `outer` or lies below it (both normal).
bool IsAtOrBelow(std::string inner, const std::string& outer) {
    // Climbs from inner through parent_path until it meets outer, or stops at "/" or an empty
    // path. For example, inner "/home/u" with outer "/home" gives true at the first parent.
    // Because equality is tested first, an outer of "/" is reached by every absolute inner.
    for (;;) {
        if (inner == outer) return true;
        if (inner == "/" || inner.empty()) return false;
        inner = fs::path(inner).parent_path().string();
    }
}

// True when `folder` is "/", the home folder or a folder above the home folder, named
// directly or through symbolic links.
bool IsProtectedFolder(const std::string& folder) {
    const std::string f = Normal(folder);
    const std::string home = Normal(HomeFolder());
    // The names as written are tested first, so "/home" is protected because the home folder lies
    // below it.
    if (f == "/" || IsAtOrBelow(home, f)) return true;
    std::error_code ec1, ec2;
    // weakly_canonical resolves symbolic links in the part that exists. If either call fails, only
    // the textual test above decides.
    const fs::path realFolder = fs::weakly_canonical(f, ec1);
    const fs::path realHome = fs::weakly_canonical(home, ec2);
    if (ec1 || ec2) return false;
    return realFolder == "/" || IsAtOrBelow(Normal(realHome.string()), Normal(realFolder.string()));
}

// The value of XDG_DESKTOP_DIR in a user-dirs.dirs text: "$HOME/..." or an absolute path in
// double quotes, as xdg-user-dirs writes it.
std::optional<std::string> DesktopFromUserDirs(const std::string& text) {
    // The first line that carries the key decides, whether its value is usable or not; later lines
    // are never read.
    for (const std::string& raw : SplitLines(text)) {
        std::string_view line = TrimView(raw);
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
        if (line.substr(0, kKey.size()) != kKey) continue;
        std::string_view value = line.substr(kKey.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string out;
        // HomeFolder ends with "/", and pop_back removes that slash, so "$HOME/Desktop" becomes
        // the home folder followed by "/Desktop".
        if (value.substr(0, 5) == "$HOME") {
            out = HomeFolder();
            out.pop_back();
            out += value.substr(5);
        } else {
            out = std::string(value);
        }
        // A value that is neither "$HOME..." nor absolute gives no folder, and DesktopFolder then
        // tries its next source.
        if (out.empty() || out[0] != '/') return std::nullopt;
        return AddSlash(out);
    }
    return std::nullopt;
}

void AddTree(const std::string& sourceFolder, const std::string& targetFolder,
             std::vector<CopyItem>& plan, int depth) {
    // Folders nested deeper than 32 levels are left out without any notice. Folders reached
    // through symbolic links are never entered.
    if (depth > 32) return;
    auto entries = ListFolder(sourceFolder);
    if (!entries) return;
    for (const DirEntry& e : *entries) {
        const std::string source = sourceFolder + e.name;
        const std::string target = targetFolder + e.name;
        if (e.isDirectory && !e.isSymlink)
            AddTree(source + "/", target + "/", plan, depth + 1);
        else if (e.isRegular)
            plan.push_back({source, target});
    }
}

// Doubles each backslash, as desktop entry string values require. Every other character passes
// unchanged.
std::string EscapeStringValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string DefaultParentFolder() {
    return HomeFolder() + ".local/opt/";
}

std::string ProposedInstallFolder() {
    return DefaultParentFolder() + kInstallProduct;
}

std::string MenuFolder() {
    return DataHomeFolder() + "applications/" + kInstallProduct + "/";
}

std::string DesktopFolder() {
    // The sources are tried in order: user-dirs.dirs, then the environment variable when it is
    // absolute, then Desktop in the home folder.
    if (auto text = ReadWholeFile(ConfigHomeFolder() + "user-dirs.dirs"))
        if (auto folder = DesktopFromUserDirs(*text)) return *folder;
    if (const char* env = std::getenv("XDG_DESKTOP_DIR"); env && env[0] == '/')
        return AddSlash(env);
    return HomeFolder() + "Desktop/";
}

std::optional<std::string> InstallFolderFromField(const std::string& field) {
    std::string folder(TrimView(field));
    // Only "~" alone and a leading "~/" are expanded; a form such as "~name" stays as typed and is
    // then refused as not absolute.
    if (folder == "~")
        folder = HomeFolder();
    else if (folder.rfind("~/", 0) == 0)
        folder = HomeFolder() + folder.substr(2);
    folder = AddSlash(folder);
    // After AddSlash, a text of two characters or fewer, such as "/", is refused; "/a" becomes
    // "/a/" and passes this test.
    if (folder.size() <= 2 || folder[0] != '/' || HasControlChar(folder)) return std::nullopt;
    if (IsProtectedFolder(folder)) return std::nullopt;
    return folder;
}

std::vector<CopyItem> CopyPlan(const std::string& sourceFolder, const std::string& shippedFolder,
                               const std::string& programName, const std::string& installFolder) {
    // With no shipped folder, the help file and the media folder are also taken from the source
    // folder.
    const std::string& shipped = shippedFolder.empty() ? sourceFolder : shippedFolder;
    std::vector<CopyItem> plan;
    const std::pair<const std::string*, std::string> files[] = {
        {&sourceFolder, programName},
        {&shipped, std::string(kHelpFileName)},
        {&sourceFolder, "kvnet.con"},
        {&sourceFolder, "kvnet.usr"}};
    for (const auto& [folder, name] : files) {
        auto entry = StatEntry(*folder + name);
        // A file that is missing or is not a regular file is left out of the plan rather than
        // treated as an error.
        if (entry && entry->isRegular) plan.push_back({*folder + name, installFolder + name});
    }
    const std::string media = shipped + kMediaFolderName + "/";
    auto mediaEntry = StatEntry(media);
    // A media folder that is a symbolic link is not copied.
    if (mediaEntry && mediaEntry->isDirectory && !mediaEntry->isSymlink)
        AddTree(media, installFolder + kMediaFolderName + "/", plan, 0);
    return plan;
}

std::optional<std::string> DesktopStringValue(const std::string& path) {
    if (HasControlChar(path)) return std::nullopt;
    return EscapeStringValue(path);
}

std::string DesktopEntryText(const std::string& name, const std::string& comment,
                             const std::string& exec, const std::string& workFolder,
                             const std::string& icon) {
    // The Path line is written only for a non-empty work folder. Callers may append lines, such as
    // Categories, after Terminal.
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name +
                       "\nComment=" + comment + "\nExec=" + exec + "\n";
    if (!workFolder.empty()) text += "Path=" + workFolder + "\n";
    text += "Icon=" + icon + "\nTerminal=false\n";
    return text;
}

std::optional<std::vector<EntryFile>> MenuEntries(const std::string& installFolder,
                                                  const std::string& programName,
                                                  const std::string& menuFolder) {
    auto program = DesktopExecArg(installFolder + programName);
    auto help = DesktopExecArg(installFolder + kHelpFileName);
    auto work = DesktopStringValue(installFolder);
    if (!program || !help || !work) return std::nullopt;
    auto icon = [&](const char* name) { return EscapeStringValue(installFolder + name); };
    std::vector<EntryFile> entries;
    entries.push_back({menuFolder + kMainEntryName,
                       DesktopEntryText(kInstallProduct, "Private file sharing with your circle",
                                        *program, *work, icon(kAppIconName)) +
                           "Categories=Network;FileTransfer;\n"});
    entries.push_back({menuFolder + kHelpEntryName,
                       DesktopEntryText("Korvanta Net Help", "Korvanta Net Help",
                                        "xdg-open " + *help, *work, icon(kHelpIconName)) +
                           "Categories=Network;FileTransfer;\n"});
    entries.push_back({menuFolder + kUninstallEntryName,
                       DesktopEntryText("Uninstall Korvanta Net", "Uninstall Korvanta Net",
                                        *program + " -uninstall", *work, icon(kUninstallIconName)) +
                           "Categories=Network;FileTransfer;\n"});
    return entries;
}

std::optional<EntryFile> DesktopEntry(const std::string& installFolder,
                                      const std::string& programName,
                                      const std::string& desktopFolder) {
    auto program = DesktopExecArg(installFolder + programName);
    auto work = DesktopStringValue(installFolder);
    if (!program || !work) return std::nullopt;
    return EntryFile{
        desktopFolder + kMainEntryName,
        DesktopEntryText(kInstallProduct, "Private file sharing with your circle", *program, *work,
                         EscapeStringValue(installFolder + kAppIconName))};
}

// Wraps the text in single quotes and writes each embedded quote as close, escaped quote, reopen:
// it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string UninstallCommand(const std::string& installFolder, const std::string& programName) {
    return ShellQuote(installFolder + programName) + " -uninstall";
}

std::string MarkerText(const std::string& programName) {
    return std::string(kInstallProduct) + " installation\nProgram=" + programName + "\n";
}

std::string NormalFolder(const std::string& folder) {
    return AddSlash(Normal(folder));
}

// The checks run in a fixed order, so the first failing test decides which FolderCheck is
// returned.
FolderCheck CheckInstallationFolder(const std::string& folder, const std::string& programName) {
    if (folder.empty() || folder[0] != '/') return FolderCheck::NotAbsolute;
    if (IsProtectedFolder(folder)) return FolderCheck::Protected;
    struct stat st {};
    // lstat does not follow a final symbolic link, so a link to a folder is reported as
    // NotAFolder.
    if (lstat(Normal(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return FolderCheck::NotAFolder;
    const std::string f = AddSlash(Normal(folder));
    struct stat program {};
    // A name that contains "/" is refused, so the program must sit directly in the folder and be a
    // regular file, not a link.
    if (programName.empty() || programName.find('/') != std::string::npos ||
        lstat((f + programName).c_str(), &program) != 0 || !S_ISREG(program.st_mode))
        return FolderCheck::NoProgramFile;
    auto marker = ReadWholeFile(f + kMarkerFileName);
    const std::string firstLine = std::string(kInstallProduct) + " installation\n";
    // Only the first line of the marker is compared; its Program line is not checked against
    // programName.
    if (!marker || marker->compare(0, firstLine.size(), firstLine) != 0)
        return FolderCheck::NoMarker;
    return FolderCheck::Ok;
}

// The script retries the removal up to 100 times, 0.1 seconds apart, about ten seconds in all. It
// stops as soon as neither file exists.
std::string RemovalScriptText(const std::string& tempFolder, const std::string& programName) {
    const std::string program = ShellQuote(AddSlash(tempFolder) + programName);
    const std::string script = ShellQuote(AddSlash(tempFolder) + kRemovalScriptName);
    return "#!/bin/sh\n"
           "# Deletes the temporary copy of the Korvanta Net uninstaller once it has ended,\n"
           "# then this script.\n"
           "n=0\n"
           "while :; do\n"
           "  rm -f -- " +
           program +
           "\n"
           "  rm -f -- " +
           script +
           "\n"
           "  if [ ! -e " +
           program + " ] && [ ! -e " + script +
           " ]; then break; fi\n"
           "  n=$((n + 1))\n"
           "  if [ \"$n\" -ge 100 ]; then break; fi\n"
           "  sleep 0.1\n"
           "done\n";
}

}  // namespace kv
