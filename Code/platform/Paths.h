// Where the program keeps its files, and who runs it.
//
// The program folder holds kvnet.con, kvnet.usr, "Chat Archive" and "My Shared Folder/". It is
// the folder of the executable while that folder is writable and not a system folder of
// programs (/usr/bin and the like, where a package installs it); otherwise the per-user data
// folder $XDG_DATA_HOME/korvanta-net/ (default ~/.local/share/korvanta-net/). The variable
// KVNET_HOME names another folder and overrides both, so several installations can live on one
// machine. Files shipped with the program (sounds, help) are in ShippedFilesFolder().
#pragma once

#include <string>

namespace kv {

// The folder-text rule applied wherever a name is joined to a folder: a "/" is appended to a
// non-empty text that does not already end in one. "/" stays "/", "" stays "".
std::string AddSlash(std::string folder);

// The folder of the running executable, with a trailing "/"; empty when it cannot be found.
std::string ExecutableFolder();

// The program folder as described above, with a trailing "/". A KVNET_HOME folder or the data
// folder is created when missing.
std::string ProgramFolder();
// The same decision for a given executable folder (ProgramFolder uses ExecutableFolder()).
std::string ProgramFolderFor(const std::string& executableFolder);

// The folder of the files shipped with the program (Media/*.wav, kvnet.html), with a trailing
// "/": the executable folder, or for a program installed in a system folder of programs
// (PREFIX/bin) the package's data folder PREFIX/share/korvanta-net/.
std::string ShippedFilesFolder();
std::string ShippedFilesFolderFor(const std::string& executableFolder);

// The user's home folder ($HOME, else the passwd entry), with a trailing "/".
std::string HomeFolder();
// $XDG_CONFIG_HOME (absolute) or ~/.config, with a trailing "/".
std::string ConfigHomeFolder();
// $XDG_DATA_HOME (absolute) or ~/.local/share, with a trailing "/".
std::string DataHomeFolder();

// $TMPDIR when set, otherwise /tmp, with a trailing "/".
std::string TempFolder();

// The name of the user running the program: the passwd entry of the effective user, else
// $USER, else $LOGNAME, else "user" followed by the user id. At most 1024 characters.
std::string LogonUserName();

}  // namespace kv
