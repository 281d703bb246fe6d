/*
 * Keeps string values in an INI file at path_ and loads that file anew on every call. Reads give
 * empty text on any failure, writes go through UpdateIniFile once the parent folder exists, and
 * deletions save the file only when something was removed.
 */
#include "platform/Registry.h"

#include <filesystem>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kv {

namespace {

// Key paths become section headers and value names become key names: characters that would
// end them early or split the line are refused, and so are blanks at either end.
bool ValidKey(const std::string& key) {
    return !key.empty() && key.find_first_of("[]\r\n") == std::string::npos &&
           !IsBlankChar(key.front()) && !IsBlankChar(key.back());
}

// Value names also refuse "=", ";" and "#", which in INI text would split the line at the name or
// turn it into a comment.
bool ValidName(const std::string& name) {
    return !name.empty() && name.find_first_of("=;#[\r\n") == std::string::npos &&
           !IsBlankChar(name.front()) && !IsBlankChar(name.back());
}

}  // namespace

RegistryStore RegistryStore::Default() {
    return RegistryStore(DefaultPath());
}

std::string RegistryStore::DefaultPath() {
    return ConfigHomeFolder() + "korvanta-net/registry.ini";
}

std::string RegistryStore::ReadString(const std::string& key, const std::string& name) const {
    IniFile f;
    // An invalid key or name, or a store that cannot be loaded, gives the same empty text as a
    // missing value.
    if (!ValidKey(key) || !ValidName(name) || !f.Load(path_)) return {};
    return f.ReadString(key, name, "");
}

bool RegistryStore::WriteString(const std::string& key, const std::string& name,
                                const std::string& text) {
    if (!ValidKey(key) || !ValidName(name)) return false;
    MakeFolders(std::filesystem::path(path_).parent_path().string());
    return UpdateIniFile(path_, [&](IniFile& f) { f.WriteString(key, name, text); });
}

bool RegistryStore::DeleteValue(const std::string& key, const std::string& name) {
    IniFile f;
    if (!f.Load(path_)) return false;
    // An empty key path counts as already absent, and a false result from DeleteKey skips the
    // save; both cases still report success.
    if (key.empty() || !f.DeleteKey(key, name)) return true;
    return f.Save(path_);
}

bool RegistryStore::DeleteKey(const std::string& key) {
    IniFile f;
    if (!f.Load(path_)) return false;
    if (key.empty() || !f.EraseSection(key)) return true;
    return f.Save(path_);
}

}  // namespace kv
