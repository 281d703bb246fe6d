/*
 * Table-driven editing of the [Settings] keys. Each key is bound to a Settings member through a
 * pointer-to-member, and its kind decides how text is checked, normalized, stored and shown.
 * ApplySetting and ApplySettingAssignment check text into a Settings value. WriteSettingKeys
 * writes chosen keys to the file, DescribeSettings lists every key with secrets masked, and
 * MissingSettingKeys names the empty values the connection method needs. Every key lookup goes
 * through SameName, in table order.
 */
#include "core/SettingsEdit.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "platform/IniFile.h"
#include "protocol/ForAll.h"

namespace kv {

namespace {

// Kind drives both ApplySetting's checks and StoredText: Secret values are never trimmed and go to
// the file through EncodePswd, and Port values are held as text.
enum class Kind { Text, Folder, Port, Secret, Boolean, Method };

struct Field {
    const char* key;
    Kind kind;
    // The alternative must suit the kind, since std::get on the wrong one throws
    // std::bad_variant_access. Text, Folder, Port and Secret need a string member, Boolean a bool,
    // Method an int.
    std::variant<std::string Settings::*, bool Settings::*, int Settings::*> member;
};

// Every [Settings] key, in the order SaveSettings writes them.
const std::vector<Field>& Fields() {
    // Built once on first use. SettingKeys, DescribeSettings and the error text all follow this
    // order.
    static const std::vector<Field> fields = {
        {"MyName", Kind::Text, &Settings::MyName},
        {"MyFolder", Kind::Folder, &Settings::MyFolder},
        {"MyPort", Kind::Port, &Settings::MyPort},
        {"MyKey", Kind::Secret, &Settings::MyKey},
        {"Intranet", Kind::Boolean, &Settings::Intranet},
        {"ConnectionMethod", Kind::Method, &Settings::ConnectionMethod},
        {"MailAddr", Kind::Text, &Settings::MailAddr},
        {"PopHost", Kind::Text, &Settings::PopHost},
        {"PopPort", Kind::Port, &Settings::PopPort},
        {"PopUser", Kind::Text, &Settings::PopUser},
        {"PopPswd", Kind::Secret, &Settings::PopPswd},
        {"SmtpHost", Kind::Text, &Settings::SmtpHost},
        {"SmtpAuth", Kind::Boolean, &Settings::SmtpAuth},
        {"SmtpUser", Kind::Text, &Settings::SmtpUser},
        {"SmtpPswd", Kind::Secret, &Settings::SmtpPswd},
        {"SmtpPort", Kind::Port, &Settings::SmtpPort},
        {"WebHub", Kind::Text, &Settings::WebHub},
        {"UseCompression", Kind::Boolean, &Settings::UseCompression},
        {"AutoRun", Kind::Boolean, &Settings::AutoRun},
        {"UseSound", Kind::Boolean, &Settings::UseSound},
        {"UseTray", Kind::Boolean, &Settings::UseTray},
        {"HidePswd", Kind::Boolean, &Settings::HidePswd},
    };
    return fields;
}

const Field* FindField(std::string_view key) {
    // The first entry SameName accepts is returned, nullptr for an unknown key.
    for (const Field& f : Fields())
        if (SameName(f.key, key)) return &f;
    return nullptr;
}

bool HasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The number in text when it lies in [low, high].
std::optional<long long> NumberIn(std::string_view text, long long low, long long high) {
    auto n = ParseDecimal(text);
    // Out-of-range and unparsable text give the same empty result. NumberIn("70000", 1, 65535) is
    // empty.
    if (!n || *n < low || *n > high) return std::nullopt;
    return n;
}

// The value as it goes into the file.
std::string StoredText(const Settings& s, const Field& f) {
    // Booleans go out as "1" or "0" and ints in decimal; strings unchanged, except secrets.
    if (auto m = std::get_if<bool Settings::*>(&f.member)) return s.**m ? "1" : "0";
    if (auto m = std::get_if<int Settings::*>(&f.member)) return std::to_string(s.**m);
    const std::string& text = s.*std::get<std::string Settings::*>(f.member);
    return f.kind == Kind::Secret ? EncodePswd(text) : text;
}

}  // namespace

const std::vector<std::string>& SettingKeys() {
    // Built once from Fields, in table order.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const Field& f : Fields()) k.emplace_back(f.key);
        return k;
    }();
    return keys;
}

std::string SettingKeysText() {
    std::string text;
    // A separator goes only between keys: "MyName, MyFolder, MyPort, ...".
    for (const std::string& key : SettingKeys()) text += (text.empty() ? "" : ", ") + key;
    return text;
}

bool IsSecretSetting(std::string_view key) {
    const Field* f = FindField(key);
    return f && f->kind == Kind::Secret;
}

std::string CanonicalSettingKey(std::string_view key) {
    const Field* f = FindField(key);
    // Returns the table's spelling of the key, or "" when unknown.
    return f ? f->key : "";
}

std::string ApplySetting(Settings& s, std::string_view key, std::string_view value) {
    const Field* f = FindField(key);
    if (!f) {
        std::string error = "unknown key '";
        error.append(key).append("'; known keys: ").append(SettingKeysText());
        return error;
    }
    const std::string name = f->key;
    if (HasControlCharacter(value)) return name + ": control characters are not allowed";
    // Secrets are taken verbatim, so leading or trailing blanks stay part of them; every other
    // value is trimmed.
    const std::string text = f->kind == Kind::Secret ? std::string(value) : Trim(value);

    switch (f->kind) {
        case Kind::Text:
        case Kind::Secret:
            s.*std::get<std::string Settings::*>(f->member) = text;
            return {};
        case Kind::Folder:
            // Only paths starting with '/' pass. "/home/kv" is stored as "/home/kv/".
            if (text.empty() || text[0] != '/') return name + " must be an absolute folder path";
            s.*std::get<std::string Settings::*>(f->member) = AddSlash(text);
            return {};
        case Kind::Port: {
            // The parsed number is stored through std::to_string, so the text is normalized; 0 and
            // 65536 are refused.
            auto n = NumberIn(text, 1, 65535);
            if (!n) return name + " must be a number from 1 to 65535, not '" + text + "'";
            s.*std::get<std::string Settings::*>(f->member) = std::to_string(*n);
            return {};
        }
        case Kind::Boolean: {
            // Only 0 or 1 pass; 1 gives true.
            auto n = NumberIn(text, 0, 1);
            if (!n) return name + " must be 0 or 1, not '" + text + "'";
            s.*std::get<bool Settings::*>(f->member) = *n == 1;
            return {};
        }
        case Kind::Method: {
            auto n = NumberIn(text, 0, 2);
            if (!n) {
                return name +
                       " must be 0 (shared mailbox), 1 (web hub) or 2 (no discovery), not '" +
                       text + "'";
            }
            s.*std::get<int Settings::*>(f->member) = static_cast<int>(*n);
            return {};
        }
    }
    return name + ": unknown kind of value";
}

std::string ApplySettingAssignment(Settings& s, std::string_view assignment, std::string* key) {
    // The first '=' splits, so a value may contain '=': "MyKey=a=b" sets MyKey to "a=b".
    const auto eq = assignment.find('=');
    if (eq == std::string_view::npos) {
        std::string error = "'";
        error.append(assignment).append("' is not KEY=VALUE");
        return error;
    }
    const std::string_view name = assignment.substr(0, eq);
    // The name is trimmed here, the value only inside ApplySetting. "MyPort = 4000" sets MyPort to
    // "4000".
    std::string error = ApplySetting(s, Trim(name), assignment.substr(eq + 1));
    // The key is reported only on success, in the table's spelling.
    if (error.empty() && key) *key = CanonicalSettingKey(Trim(name));
    return error;
}

bool WriteSettingKeys(const Settings& s, const std::string& filePath,
                      const std::vector<std::string>& keys) {
    return UpdateIniFile(filePath, [&](IniFile& file) {
        for (const std::string& key : keys) {
            // Keys not in the table are skipped silently; the others are written in the caller's
            // order.
            if (const Field* f = FindField(key))
                file.WriteString(kSectionSettings, f->key, StoredText(s, *f));
        }
    });
}

std::vector<std::string> DescribeSettings(const Settings& s) {
    std::vector<std::string> lines;
    for (const Field& f : Fields()) {
        std::string value;
        if (f.kind == Kind::Secret) {
            // Secrets show only whether they are set, never their text.
            value =
                (s.*std::get<std::string Settings::*>(f.member)).empty() ? "(not set)" : "(set)";
        } else {
            value = StoredText(s, f);
        }
        lines.push_back(std::string(f.key) + "=" + value);
    }
    return lines;
}

std::vector<std::string> MissingSettingKeys(const Settings& s) {
    std::vector<std::string> missing;
    auto need = [&missing](const std::string& value, const char* key) {
        if (value.empty()) missing.emplace_back(key);
    };
    need(s.MyName, "MyName");
    need(s.MyFolder, "MyFolder");
    need(s.MyPort, "MyPort");
    // MyKey counts only when a stored key could not be unscrambled. An empty key with nothing
    // stored is not reported.
    if (s.MyKey.empty() && !s.MyKeyStored.empty()) missing.emplace_back("MyKey");
    // Method 0 needs the mail fields, PopUser and SmtpPswd not among them. Method 1 needs WebHub,
    // and method 2 adds nothing.
    if (s.ConnectionMethod == 0) {
        need(s.MailAddr, "MailAddr");
        need(s.PopHost, "PopHost");
        need(s.PopPort, "PopPort");
        need(s.PopPswd, "PopPswd");
        need(s.SmtpHost, "SmtpHost");
        need(s.SmtpUser, "SmtpUser");
        need(s.SmtpPort, "SmtpPort");
    } else if (s.ConnectionMethod == 1) {
        need(s.WebHub, "WebHub");
    }
    return missing;
}

}  // namespace kv
