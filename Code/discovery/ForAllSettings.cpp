/*
 * Reads, writes and checks the installation's settings in the INI file. LoadSettings resets every
 * field, fills in the user and folder defaults, and then lets each key present in the file
 * override them. SaveSettings and the small writers go through UpdateIniFile, so each one changes
 * only its own keys. A secret that DecodeStoredPswd cannot unscramble is carried in a *Stored
 * field. SaveSettings writes it back unchanged, UnreadableSecrets lists it, and SettingsComplete
 * refuses an unreadable MyKey.
 */
#include "discovery/ForAllSettings.h"

#include <climits>

#include "protocol/ForAll.h"

namespace kv {

namespace {

// Any index outside [0, count) becomes 0, so a count of 0 always gives 0. For example, index 5
// with 3 hosts gives 0, and index 2 gives 2.
int ClampIndex(int index, std::size_t count) {
    return index < 0 || static_cast<std::size_t>(index) >= count ? 0 : index;
}

}  // namespace

bool LoadSettings(Settings& s, const std::string& filePath, const std::string& programFolder,
                  std::size_t pingHostCount, std::size_t ipSiteCount, std::string* error) {
    // The reset keeps values from an earlier load from surviving, and it leaves every *Stored
    // field empty unless readSecret sets it below.
    s = Settings{};
    // These defaults are worked out before the file is read, so each ReadString below falls back
    // to them when its key is absent.
    s.MyName = LogonUserName();
    s.MyFolder = AddSlash(programFolder) + "My Shared Folder/";

    IniFile f;
    // Reading goes on even when the load failed, and the result of the load is what the function
    // returns at the end.
    const bool read = f.Load(filePath, error);
    const char* S = kSectionSettings;

    s.MyName = f.ReadString(S, "MyName", s.MyName);
    // A key that is present but empty falls back to the logon name a second time.
    if (s.MyName.empty()) s.MyName = LogonUserName();
    // A folder text never keeps blanks at its ends (a hand-edited file may have them).
    s.MyFolder = Trim(f.ReadString(S, "MyFolder", s.MyFolder));
    s.MyPort = f.ReadString(S, "MyPort", s.MyPort);
    // A secret that cannot be unscrambled reads as empty and is kept as it was stored.
    auto readSecret = [&f, S](const char* key, std::string& plain, std::string& stored) {
        std::string text = f.ReadString(S, key, "");
        // When decoding works, the stored text stays empty from the reset, so a readable secret
        // never counts as unreadable.
        if (auto decoded = DecodeStoredPswd(text)) {
            plain = std::move(*decoded);
        } else {
            plain.clear();
            stored = std::move(text);
        }
    };
    readSecret("MyKey", s.MyKey, s.MyKeyStored);
    s.Intranet = f.ReadBool(S, "Intranet", s.Intranet);
    s.ConnectionMethod = f.ReadInteger(S, "ConnectionMethod", s.ConnectionMethod);
    s.MailAddr = f.ReadString(S, "MailAddr", s.MailAddr);
    s.PopHost = f.ReadString(S, "PopHost", s.PopHost);
    s.PopPort = f.ReadString(S, "PopPort", s.PopPort);
    s.PopUser = f.ReadString(S, "PopUser", s.PopUser);
    readSecret("PopPswd", s.PopPswd, s.PopPswdStored);
    s.SmtpHost = f.ReadString(S, "SmtpHost", s.SmtpHost);
    s.SmtpAuth = f.ReadBool(S, "SmtpAuth", s.SmtpAuth);
    s.SmtpUser = f.ReadString(S, "SmtpUser", s.SmtpUser);
    readSecret("SmtpPswd", s.SmtpPswd, s.SmtpPswdStored);
    s.SmtpPort = f.ReadString(S, "SmtpPort", s.SmtpPort);
    s.WebHub = f.ReadString(S, "WebHub", s.WebHub);
    s.UseCompression = f.ReadBool(S, "UseCompression", s.UseCompression);
    s.AutoRun = f.ReadBool(S, "AutoRun", s.AutoRun);
    s.UseSound = f.ReadBool(S, "UseSound", s.UseSound);
    s.UseTray = f.ReadBool(S, "UseTray", s.UseTray);
    s.HidePswd = f.ReadBool(S, "HidePswd", s.HidePswd);

    // The [Last] indexes default to 0 and are clamped against the list sizes the caller passes.
    s.PingIndex = ClampIndex(f.ReadInteger(kSectionLast, "PingIndex", 0), pingHostCount);
    s.IPSiteIndex = ClampIndex(f.ReadInteger(kSectionLast, "IPSiteIndex", 0), ipSiteCount);
    // LastInAdpo is only read here, because SaveSettings never writes it.
    s.LastInAdpo = f.ReadString(kSectionLast, "LastInAdpo", "");
    return read;
}

std::vector<std::string> Settings::UnreadableSecrets() const {
    std::vector<std::string> keys;
    // A key is listed only when its plain value is empty and its stored text is not, in the order
    // MyKey, PopPswd, SmtpPswd.
    if (MyKey.empty() && !MyKeyStored.empty()) keys.emplace_back("MyKey");
    if (PopPswd.empty() && !PopPswdStored.empty()) keys.emplace_back("PopPswd");
    if (SmtpPswd.empty() && !SmtpPswdStored.empty()) keys.emplace_back("SmtpPswd");
    return keys;
}

bool SaveSettings(const Settings& s, const std::string& filePath) {
    // A secret that could not be unscrambled goes back as it was, until a new value replaces it.
    auto secret = [](const std::string& plain, const std::string& stored) {
        // For example, an unreadable MyKeyStored with an empty MyKey is written back as it was,
        // while a typed-in MyKey is scrambled afresh.
        return plain.empty() && !stored.empty() ? stored : EncodePswd(plain);
    };
    // UpdateIniFile hands over the freshly read file, so [System], [Layout] and LastInAdpo keep
    // whatever they already held.
    return UpdateIniFile(filePath, [&s, &secret](IniFile& f) {
        const char* S = kSectionSettings;
        f.WriteString(S, "MyName", s.MyName);
        f.WriteString(S, "MyFolder", s.MyFolder);
        f.WriteString(S, "MyPort", s.MyPort);
        f.WriteString(S, "MyKey", secret(s.MyKey, s.MyKeyStored));
        f.WriteBool(S, "Intranet", s.Intranet);
        f.WriteInteger(S, "ConnectionMethod", s.ConnectionMethod);
        f.WriteString(S, "MailAddr", s.MailAddr);
        f.WriteString(S, "PopHost", s.PopHost);
        f.WriteString(S, "PopPort", s.PopPort);
        f.WriteString(S, "PopUser", s.PopUser);
        f.WriteString(S, "PopPswd", secret(s.PopPswd, s.PopPswdStored));
        f.WriteString(S, "SmtpHost", s.SmtpHost);
        f.WriteBool(S, "SmtpAuth", s.SmtpAuth);
        f.WriteString(S, "SmtpUser", s.SmtpUser);
        f.WriteString(S, "SmtpPswd", secret(s.SmtpPswd, s.SmtpPswdStored));
        f.WriteString(S, "SmtpPort", s.SmtpPort);
        f.WriteString(S, "WebHub", s.WebHub);
        f.WriteBool(S, "UseCompression", s.UseCompression);
        f.WriteBool(S, "AutoRun", s.AutoRun);
        f.WriteBool(S, "UseSound", s.UseSound);
        f.WriteBool(S, "UseTray", s.UseTray);
        f.WriteBool(S, "HidePswd", s.HidePswd);
        f.WriteInteger(kSectionLast, "PingIndex", s.PingIndex);
        f.WriteInteger(kSectionLast, "IPSiteIndex", s.IPSiteIndex);
    });
}

bool SettingsComplete(const Settings& s) {
    if (s.MyName.empty() || s.MyFolder.empty() || s.MyPort.empty()) return false;
    // An unreadable key blocks completion so the peer never goes online unencrypted when a key was
    // asked for.
    if (s.MyKey.empty() && !s.MyKeyStored.empty()) return false;
    switch (s.ConnectionMethod) {
        case 0:
            // PopUser, SmtpAuth and SmtpPswd are not required. An unreadable PopPswd reads as
            // empty and so fails this check.
            return !s.PopHost.empty() && !s.PopPort.empty() && !s.MailAddr.empty() &&
                   !s.PopPswd.empty() && !s.SmtpHost.empty() && !s.SmtpUser.empty() &&
                   !s.SmtpPort.empty();
        case 1:
            return !s.WebHub.empty();
        default:
            return true;
    }
}

bool WriteValue(const std::string& filePath, std::string_view section, std::string_view key,
                std::string_view text) {
    return UpdateIniFile(filePath, [&](IniFile& f) { f.WriteString(section, key, text); });
}

int ReadLayoutInteger(const std::string& filePath, std::string_view key) {
    IniFile f;
    // A missing or unreadable file gives 0, just like an absent key.
    if (!f.Load(filePath)) return 0;
    return f.ReadInteger(kSectionLayout, key, 0);
}

bool WriteLayoutInteger(const std::string& filePath, std::string_view key, int value) {
    return UpdateIniFile(filePath, [&](IniFile& f) { f.WriteInteger(kSectionLayout, key, value); });
}

void ReadLayoutIfPresent(const IniFile& file, std::string_view key, int& value) {
    if (auto text = file.Value(kSectionLayout, key)) {
        auto n = ParseDecimal(*text);
        // Values that do not fit in an int leave the value as it was instead of being cast.
        if (n && *n >= INT_MIN && *n <= INT_MAX) value = static_cast<int>(*n);
    }
}

void ReadLayoutIfPresent(const IniFile& file, std::string_view key, bool& value) {
    if (auto text = file.Value(kSectionLayout, key)) {
        // Any nonzero number counts as true. For example, "2" gives true, "0" gives false, and
        // "yes" leaves the value unchanged.
        if (auto n = ParseDecimal(*text)) value = *n != 0;
    }
}

bool ReadWorkOnline(const IniFile& file) {
    // A missing key or section counts as online.
    return file.ReadBool(kSectionSystem, "WorkOnline", true);
}

void WriteWorkOnline(IniFile& file, bool online) {
    file.WriteBool(kSectionSystem, "WorkOnline", online);
}

}  // namespace kv
