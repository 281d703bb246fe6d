// Start with the desktop session: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/korvanta-net.desktop (default ~/.config/autostart/...), whose
// command is the program's full path in double quotes followed by " -auto".
#pragma once

#include <optional>
#include <string>

namespace kv {

std::string AutostartEntryPath();

// A path as one quoted argument of a desktop entry's Exec value, with the escapes an entry
// needs for backslash, double quote, back quote, dollar and percent. Nothing for an empty path
// or one holding a line break or control character, which an entry cannot carry.
std::optional<std::string> DesktopExecArg(const std::string& path);

// The Exec value for an executable: "\"<path>\" -auto", with the escapes a desktop entry
// needs for backslash, double quote, back quote, dollar and percent. Nothing for a path
// holding a line break or control character, which an entry cannot carry.
std::optional<std::string> AutostartCommand(const std::string& executablePath);

// Writes the entry (creating the folder); false when it cannot be written.
bool SetAutostart(const std::string& executablePath);
// Deletes the entry when present; true when no entry remains.
bool RemoveAutostart();
// The Exec value of the present entry; nothing when there is no readable entry.
std::optional<std::string> ReadAutostartCommand();
// True when the entry exists and starts exactly this executable with "-auto".
bool IsAutostartSet(const std::string& executablePath);

}  // namespace kv
