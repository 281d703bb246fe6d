/*
 * Builds, writes, reads back and deletes the XDG autostart entry for the program. SetAutostart
 * gets the Exec value from AutostartCommand, which quotes the path with DesktopExecArg, and writes
 * the entry through WriteFileAtomic. IsAutostartSet reads Exec back through IniFile and compares
 * it byte for byte with the value it would write, so an entry with other escaping counts as not
 * set.
 */
#include "platform/Autostart.h"

#include <unistd.h>

#include <cerrno>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace kv {

namespace {

constexpr const char* kEntrySection = "Desktop Entry";

}  // namespace

std::string AutostartEntryPath() {
    return ConfigHomeFolder() + "autostart/korvanta-net.desktop";
}

std::optional<std::string> DesktopExecArg(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::string out = "\"";
    for (char c : path) {
        // Any control byte rejects the whole path rather than dropping the byte.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        switch (c) {
            // Inside double quotes these take a backslash; the backslash itself is then
            // doubled once more because the whole value is an escaped string.
            case '\\':
                // One backslash in the path becomes four backslash characters in the Exec value.
                out += "\\\\\\\\";
                break;
            case '"':
            case '`':
            case '$':
                // A dollar, for example, comes out as two backslashes followed by the dollar.
                out += "\\\\";
                out += c;
                break;
            case '%':
                // A percent sign starts a field code in an Exec value, so a literal one is
                // doubled.
                out += "%%";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

std::optional<std::string> AutostartCommand(const std::string& executablePath) {
    auto arg = DesktopExecArg(executablePath);
    if (!arg) return std::nullopt;
    return *arg + " -auto";
}

bool SetAutostart(const std::string& executablePath) {
    auto command = AutostartCommand(executablePath);
    if (!command) return false;
    const std::string path = AutostartEntryPath();
    // The folder must exist first, because WriteFileAtomic creates its temporary file beside the
    // entry.
    if (!MakeFolders(ConfigHomeFolder() + "autostart")) return false;
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Korvanta Net\n"
        "Comment=Private file sharing with your circle\n"
        "Exec=" +
        *command +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomic(path, text);
}

bool RemoveAutostart() {
    const std::string path = AutostartEntryPath();
    // errno is read only when unlink failed; an entry that was already absent still counts as
    // removed.
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::optional<std::string> ReadAutostartCommand() {
    auto text = ReadWholeFile(AutostartEntryPath());
    if (!text) return std::nullopt;
    return IniFile::FromText(*text).Value(kEntrySection, "Exec");
}

bool IsAutostartSet(const std::string& executablePath) {
    auto present = ReadAutostartCommand();
    auto wanted = AutostartCommand(executablePath);
    // A missing entry or an unusable path both give false.
    return present && wanted && *present == *wanted;
}

}  // namespace kv
