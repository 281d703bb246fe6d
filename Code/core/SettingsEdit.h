// Changing and showing the [Settings] of kvnet.con from a command line (kvnetd --set, --show),
// for servers where nobody edits the file by hand.
//
// A change is given as "KEY=VALUE". The key is found without regard to letter case and must be
// one of the [Settings] keys; the value is checked for its kind: ports are decimal numbers from
// 1 to 65535, booleans 0 or 1, ConnectionMethod 0, 1 or 2, folders absolute paths. Passwords
// and the key are given in plain text and stored scrambled, as the program stores them. Only
// the changed keys are written; every other line of the file stays as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "discovery/ForAllSettings.h"

namespace kv {

// The [Settings] keys in the order the file keeps them.
const std::vector<std::string>& SettingKeys();
// The same, joined with ", " (for messages).
std::string SettingKeysText();

// True for the keys whose values are secret (MyKey, PopPswd, SmtpPswd).
bool IsSecretSetting(std::string_view key);
// The key's own spelling for a key given in any letter case; empty when it is not a key.
std::string CanonicalSettingKey(std::string_view key);

// Checks value for key and stores it in s. Returns an empty text on success, otherwise what is
// wrong (s unchanged): an unknown key (with the list of known ones) or a value of the wrong
// kind. Blanks around values other than secrets are dropped; control characters are refused.
std::string ApplySetting(Settings& s, std::string_view key, std::string_view value);
// The same for "KEY=VALUE"; *key receives the canonical key name on success.
std::string ApplySettingAssignment(Settings& s, std::string_view assignment,
                                   std::string* key = nullptr);

// Writes the named keys of s into [Settings] of the file in their stored form (secrets
// scrambled), keeping every other line. False, with the file untouched, when it cannot be read
// or written.
bool WriteSettingKeys(const Settings& s, const std::string& filePath,
                      const std::vector<std::string>& keys);

// One "Key=value" line per [Settings] key with the values in effect; a secret shows "(set)" or
// "(not set)" instead of its text.
std::vector<std::string> DescribeSettings(const Settings& s);

// The keys that keep the settings from being complete (see SettingsComplete), in file order.
std::vector<std::string> MissingSettingKeys(const Settings& s);

}  // namespace kv
