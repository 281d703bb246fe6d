// The settings of one installation and their file, kvnet.con in the program folder.
//
// The file is INI text (see platform/IniFile.h): section [Settings] holds the user's settings,
// [Last] the remembered discovery state, [System] the work-online switch and [Layout] the
// windows' geometry. Every writer reads the whole file fresh, changes its own keys and writes
// the whole file back, so keys written by others survive. Passwords and the key are stored
// scrambled with EncodePswd.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IniFile.h"

namespace kv {

inline constexpr const char* kConfigFileName = "kvnet.con";
inline constexpr const char* kSectionSettings = "Settings";
inline constexpr const char* kSectionLast = "Last";
inline constexpr const char* kSectionSystem = "System";
inline constexpr const char* kSectionLayout = "Layout";

// One installation's settings. The member initialisers are the defaults of a missing file,
// apart from MyName and MyFolder, which LoadSettings fills from the user and program folder.
struct Settings {
    // [Settings], in the order they are saved
    std::string MyName;
    std::string MyFolder;
    std::string MyPort = "6610";
    std::string MyKey;  // plain text; empty means traffic is not encrypted
    bool Intranet = false;
    int ConnectionMethod = 1;  // 0 shared mailbox, 1 web hub
    std::string MailAddr;
    std::string PopHost;
    std::string PopPort = "110";
    std::string PopUser;
    std::string PopPswd;  // plain text
    std::string SmtpHost;
    bool SmtpAuth = false;
    std::string SmtpUser;
    std::string SmtpPswd;  // plain text
    std::string SmtpPort = "25";
    std::string WebHub;
    bool UseCompression = true;
    bool AutoRun = false;
    bool UseSound = true;
    bool UseTray = false;
    bool HidePswd = true;

    // [Last]
    int PingIndex = 0;
    int IPSiteIndex = 0;
    std::string LastInAdpo;  // written on its own when it changes, never by SaveSettings

    // The stored texts of MyKey, PopPswd and SmtpPswd that could not be unscrambled (typed
    // into the file by hand), else empty. Such a value reads as empty but is written back as
    // it was while the plain value stays empty; an unreadable MyKey keeps the settings from
    // being complete, so the peer does not go online without the encryption asked for.
    std::string MyKeyStored;
    std::string PopPswdStored;
    std::string SmtpPswdStored;
    // The keys whose stored value could not be unscrambled, in file order.
    [[nodiscard]] std::vector<std::string> UnreadableSecrets() const;
    // MyKey is set in the file, readable or not: packets must then be encrypted.
    [[nodiscard]] bool KeyRequired() const { return !MyKey.empty() || !MyKeyStored.empty(); }
};

// Sets every value to its default, then reads the file. MyName falls back to the logon user
// name when absent or empty; MyFolder defaults to programFolder + "My Shared Folder/".
// PingIndex and IPSiteIndex outside [0, count) become 0. Returns false when the file exists
// but cannot be read or is not a regular file (the defaults stay; error, when given, receives
// the reason); a missing file is fine.
bool LoadSettings(Settings& s, const std::string& filePath, const std::string& programFolder,
                  std::size_t pingHostCount, std::size_t ipSiteCount, std::string* error = nullptr);

// Writes every [Settings] key (passwords scrambled) and PingIndex, IPSiteIndex of [Last] into
// the file, keeping everything else in it. False, with the file untouched, when it cannot be
// read or written.
[[nodiscard]] bool SaveSettings(const Settings& s, const std::string& filePath);

// The settings are complete when MyName, MyFolder and MyPort are set and the chosen discovery
// method has what it needs: for the mailbox PopHost, PopPort, MailAddr, PopPswd, SmtpHost,
// SmtpUser and SmtpPort; for the hub WebHub. Any other method counts as complete. A MyKey
// stored in a form that cannot be unscrambled makes them incomplete whatever the method.
bool SettingsComplete(const Settings& s);

// Writes one key and the file at once (used for LastInAdpo).
[[nodiscard]] bool WriteValue(const std::string& filePath, std::string_view section,
                              std::string_view key, std::string_view text);

// A [Layout] integer: 0 when the key or the file is absent (or not a number).
int ReadLayoutInteger(const std::string& filePath, std::string_view key);
// Writes one [Layout] integer and the file at once.
[[nodiscard]] bool WriteLayoutInteger(const std::string& filePath, std::string_view key, int value);

// For windows restoring their layout from a loaded file: the value changes only when the key
// is present and holds a number; otherwise it keeps its design value.
void ReadLayoutIfPresent(const IniFile& file, std::string_view key, int& value);
void ReadLayoutIfPresent(const IniFile& file, std::string_view key, bool& value);

// [System] WorkOnline: true when absent.
bool ReadWorkOnline(const IniFile& file);
void WriteWorkOnline(IniFile& file, bool online);

}  // namespace kv
