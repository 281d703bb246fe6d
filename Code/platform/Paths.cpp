/*
 * Decides which folders the program uses and which user name it reports, from environment
 * variables, the passwd entry and the executable's location. Folder results pass through AddSlash
 * so callers can append a file name directly. ProgramFolderFor and ShippedFilesFolderFor share
 * SystemPrefixOf to tell a packaged install from a self-contained one.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/Files.h"

namespace kv {

namespace {

constexpr std::size_t kMaxUserName = 1024;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The passwd entry of the effective user, if there is one.
bool PasswdEntry(std::string* name, std::string* home) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit; any answer under 1024 becomes 16384 bytes.
    if (size < 1024) size = 16384;
    std::vector<char> buf(static_cast<std::size_t>(size));
    passwd pw{};
    passwd* result = nullptr;
    // A nonzero return or a null result means no entry for the user; name and home are then left
    // untouched.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result) return false;
    if (name && pw.pw_name) *name = pw.pw_name;
    if (home && pw.pw_dir) *home = pw.pw_dir;
    return true;
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback below
// the home folder.
std::string XdgFolder(const char* variable, const char* fallbackBelowHome) {
    std::string v = Env(variable);
    // A relative value is ignored: XDG_DATA_HOME="data" gives HomeFolder() + ".local/share/".
    if (!v.empty() && v[0] == '/') return AddSlash(v);
    return HomeFolder() + fallbackBelowHome;
}

// For a system folder of programs, where a package puts the executables, the prefix its data
// lives under ("/usr/" for "/usr/bin/"); empty for any other folder.
std::string SystemPrefixOf(const std::string& executableFolder) {
    static const std::pair<const char*, const char*> kSystemFolders[] = {
        {"/usr/bin/", "/usr/"},
        {"/usr/sbin/", "/usr/"},
        {"/usr/local/bin/", "/usr/local/"},
        {"/usr/local/sbin/", "/usr/local/"},
        {"/bin/", "/usr/"},
        {"/sbin/", "/usr/"},
    };
    const std::string folder = AddSlash(executableFolder);
    for (const auto& [bin, prefix] : kSystemFolders)
        if (folder == bin) return prefix;
    return {};
}

}  // namespace

std::string AddSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string ExecutableFolder() {
    std::error_code ec;
    // Reads the Linux /proc link of this process; without it the result is empty.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    return AddSlash(exe.parent_path().string());
}

std::string ProgramFolderFor(const std::string& executableFolder) {
    std::string home = Env("KVNET_HOME");
    if (!home.empty()) {
        std::error_code ec;
        auto abs = std::filesystem::absolute(home, ec);
        // A relative KVNET_HOME is made absolute against the current working folder; if that
        // fails, the text is used as given.
        std::string folder = AddSlash(ec ? home : abs.string());
        MakeFolders(folder);
        return folder;
    }
    // Root may write to /usr/bin, but settings do not belong there.
    if (!executableFolder.empty() && SystemPrefixOf(executableFolder).empty() &&
        IsDirectory(executableFolder) && access(executableFolder.c_str(), W_OK) == 0)
        return AddSlash(executableFolder);
    std::string data = DataHomeFolder() + "korvanta-net/";
    MakeFolders(data);
    return data;
}

std::string ProgramFolder() {
    return ProgramFolderFor(ExecutableFolder());
}

std::string ShippedFilesFolderFor(const std::string& executableFolder) {
    const std::string prefix = SystemPrefixOf(executableFolder);
    // An empty executable folder stays empty, since AddSlash leaves "" unchanged.
    return prefix.empty() ? AddSlash(executableFolder) : prefix + "share/korvanta-net/";
}

std::string ShippedFilesFolder() {
    return ShippedFilesFolderFor(ExecutableFolder());
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (home.empty()) PasswdEntry(nullptr, &home);
    // With neither HOME nor a passwd home, "/" keeps the XDG fallbacks absolute.
    if (home.empty()) home = "/";
    return AddSlash(home);
}

std::string ConfigHomeFolder() {
    return XdgFolder("XDG_CONFIG_HOME", ".config/");
}

std::string DataHomeFolder() {
    return XdgFolder("XDG_DATA_HOME", ".local/share/");
}

std::string TempFolder() {
    std::string tmp = Env("TMPDIR");
    return AddSlash(tmp.empty() ? std::string("/tmp") : tmp);
}

std::string LogonUserName() {
    std::string name;
    PasswdEntry(&name, nullptr);
    if (name.empty()) name = Env("USER");
    if (name.empty()) name = Env("LOGNAME");
    // The last fallback never yields an empty name; uid 1000 gives "user1000".
    if (name.empty()) name = "user" + std::to_string(geteuid());
    if (name.size() > kMaxUserName) name.resize(kMaxUserName);
    return name;
}

}  // namespace kv
