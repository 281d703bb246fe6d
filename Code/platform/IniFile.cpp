/*
 * Keeps an INI file as a list of sections, each holding its raw lines, so reading, changing and
 * writing back touch only the lines involved. FromText splits text into sections and lines and
 * records each key line's trimmed key, and ToText joins them again with LF. Lookups go through
 * Matches and FindKey, which pick the first matching section and key. Writers edit the line list
 * in place, and Load, Save and UpdateIniFile move the whole text to and from disk.
 */
#include "platform/IniFile.h"

#include <charconv>
#include <climits>
#include <utility>

#include "platform/Files.h"
#include "platform/Text.h"

namespace kv {

// Only A..Z are folded, so any other byte, including those of UTF-8 letters, must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// An empty name selects only the nameless section, never one read from a "[]" header.
bool IniFile::Matches(const Section& s, std::string_view section) {
    return section.empty() ? !s.hasHeader : s.hasHeader && SameName(s.name, section);
}

namespace {

std::string OneLine(std::string_view value) {
    std::string v(value);
    for (char& c : v)
        if (c == '\r' || c == '\n') c = ' ';
    return v;
}

}  // namespace

// The "+" is dropped by hand before from_chars, which accepts only "-". Any text left after the
// digits rejects the value: " 42 " gives 42, while "42abc", "" and a number beyond long long give
// nothing.
std::optional<long long> ParseDecimal(std::string_view text) {
    text = TrimView(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

IniFile IniFile::FromText(std::string_view text) {
    IniFile f;
    std::size_t pos = 0;
    // A final line without LF is still read, and a trailing LF adds no empty line.
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view raw =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        std::string_view t = TrimView(raw);
        // A trimmed line that starts with "[" and holds any "]" is a header, even with text after
        // the "]". Its name is what lies between "[" and the first "]", trimmed.
        if (!t.empty() && t.front() == '[' && t.find(']') != std::string_view::npos) {
            Section s;
            s.name = std::string(TrimView(t.substr(1, t.find(']') - 1)));
            s.header = std::string(raw);
            f.sections_.push_back(std::move(s));
            continue;
        }
        Line line;
        line.text = std::string(raw);
        // Comment lines keep their text but never become keys, even when they contain "="; a line
        // like "=x" has an empty key and stays plain text too.
        const bool comment = !t.empty() && (t.front() == ';' || t.front() == '#');
        auto eq = raw.find('=');
        if (!comment && eq != std::string_view::npos) {
            line.key = std::string(TrimView(raw.substr(0, eq)));
            line.isKey = !line.key.empty();
        }
        // The nameless section is created only when a line comes before any header, so a file that
        // starts with a header has none.
        if (f.sections_.empty()) {
            Section nameless;
            nameless.hasHeader = false;
            f.sections_.push_back(std::move(nameless));
        }
        f.sections_.back().lines.push_back(std::move(line));
    }
    return f;
}

std::string IniFile::ToText() const {
    std::string out;
    for (const auto& s : sections_) {
        if (s.hasHeader) out += s.header + "\n";
        for (const auto& l : s.lines) out += l.text + "\n";
    }
    return out;
}

bool IniFile::Load(const std::string& path, std::string* error) {
    // Cleared first so a failed read leaves the object empty, not half-filled.
    sections_.clear();
    if (!PathExists(path)) return true;
    auto text = ReadWholeFile(path, error);
    if (!text) return false;
    *this = FromText(*text);
    return true;
}

bool IniFile::Save(const std::string& path) const {
    return WriteFileAtomic(path, ToText());
}

const IniFile::Line* IniFile::FindKey(std::string_view section, std::string_view key) const {
    for (const auto& s : sections_) {
        if (!Matches(s, section)) continue;
        for (const auto& l : s.lines)
            if (l.isKey && SameName(l.key, key)) return &l;
    }
    return nullptr;
}

IniFile::Line* IniFile::FindKey(std::string_view section, std::string_view key) {
    return const_cast<Line*>(std::as_const(*this).FindKey(section, key));
}

std::optional<std::string> IniFile::Value(std::string_view section, std::string_view key) const {
    const Line* l = FindKey(section, key);
    if (!l) return std::nullopt;
    // Blanks around a value are not part of it: "MyPort = 47312" reads as "47312".
    return std::string(TrimView(std::string_view(l->text).substr(l->text.find('=') + 1)));
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const {
    return FindKey(section, key) != nullptr;
}

bool IniFile::HasSection(std::string_view section) const {
    for (const auto& s : sections_)
        if (s.hasHeader && SameName(s.name, section)) return true;
    return false;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    auto v = Value(section, key);
    return v ? *v : std::string(def);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    auto v = Value(section, key);
    if (!v) return def;
    auto n = ParseDecimal(*v);
    // A number outside int, like "3000000000", gives def rather than a cut value.
    if (!n || *n < INT_MIN || *n > INT_MAX) return def;
    return static_cast<int>(*n);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // Any non-zero number is true, "2" included; "yes" is not a number and gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    if (Line* l = FindKey(section, key)) {
        // Only the stored key spelling survives; blanks around "=" are lost, so "Port = 1" becomes
        // "Port=2".
        l->text = l->key + "=" + OneLine(value);
        return;
    }
    Line line;
    line.key = OneLine(key);
    line.text = line.key + "=" + OneLine(value);
    line.isKey = true;

    for (auto& s : sections_) {
        if (!Matches(s, section)) continue;
        // After the last non-blank line, so blank lines that separate sections stay last.
        std::size_t at = s.lines.size();
        while (at > 0 && TrimView(s.lines[at - 1].text).empty()) --at;
        s.lines.insert(s.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
        return;
    }

    Section s;
    // A missing nameless section is created at the front, where FromText puts lines that precede
    // the first header.
    if (section.empty()) {
        s.hasHeader = false;
        s.lines.push_back(std::move(line));
        sections_.insert(sections_.begin(), std::move(s));
        return;
    }
    // A blank line between the previous last section and the new one.
    if (!sections_.empty()) {
        auto& last = sections_.back();
        const bool endsBlank = !last.lines.empty() && TrimView(last.lines.back().text).empty();
        if (!endsBlank && (last.hasHeader || !last.lines.empty())) last.lines.push_back(Line{});
    }
    s.name = OneLine(section);
    s.header = "[" + s.name + "]";
    s.lines.push_back(std::move(line));
    sections_.push_back(std::move(s));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, long long value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    for (auto& s : sections_) {
        if (!Matches(s, section)) continue;
        for (auto it = s.lines.begin(); it != s.lines.end(); ++it) {
            if (it->isKey && SameName(it->key, key)) {
                // Only the first match in file order goes; a later duplicate then answers lookups.
                s.lines.erase(it);
                return true;
            }
        }
    }
    return false;
}

bool IniFile::EraseSection(std::string_view section) {
    bool any = false;
    for (auto it = sections_.begin(); it != sections_.end();) {
        if (it->hasHeader && SameName(it->name, section)) {
            it = sections_.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

bool UpdateIniFile(const std::string& path, const std::function<void(IniFile&)>& change) {
    IniFile f;
    // A file that exists but cannot be read stops here before change() runs, so nothing is
    // overwritten. A missing file gives change() an empty object, and Save creates the file.
    if (!f.Load(path)) return false;
    change(f);
    return f.Save(path);
}

}  // namespace kv
