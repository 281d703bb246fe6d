// An INI text file held in memory with every line it had, so that a writer which changes a few
// keys writes back everything else untouched: unknown sections, unknown keys, comments, blank
// lines and their order all survive.
//
// Reading: "[name]" lines start sections; "key=value" lines give values, the key trimmed of
// blanks, the value being everything after the first "=" exactly. Lines may end in LF or CR LF.
// Key lines before the first section belong to a nameless section. Section and key names
// compare without regard to ASCII case; of duplicates the first one answers.
//
// Writing: a changed key keeps its place; a new key goes after the last non-blank line of its
// section; a new section goes at the end of the file. Lines are written with LF. The file is
// replaced atomically (a temporary file renamed into place).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class IniFile {
  public:
    IniFile() = default;

    static IniFile FromText(std::string_view text);
    std::string ToText() const;

    // Reads the file. A missing file gives an empty one and counts as success; false means
    // the file exists but could not be read, or is not a regular file (the object is then
    // empty; error, when given, receives the reason).
    bool Load(const std::string& path, std::string* error = nullptr);
    // Writes the whole file atomically; false when that fails (the old file stays).
    [[nodiscard]] bool Save(const std::string& path) const;

    // The stored text of a key with blanks around it removed, or nothing when absent.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    bool HasKey(std::string_view section, std::string_view key) const;
    bool HasSection(std::string_view section) const;

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // Decimal text (blanks around it allowed); an absent key or a text that is not a number
    // in the int range gives def.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    // Read as an integer, non-zero meaning true; absent or not a number gives def.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    // CR and LF in a value would break the file apart; each becomes a blank.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, long long value);
    // Written as "1" or "0".
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // Removes the first key of that name; false when there was none.
    bool DeleteKey(std::string_view section, std::string_view key);
    // Removes every section of that name with its lines; false when there was none.
    bool EraseSection(std::string_view section);

  private:
    struct Line {
        std::string text;  // the line as read, without its line end
        std::string key;   // trimmed key name; empty for non-key lines
        bool isKey = false;
    };
    struct Section {
        std::string name;
        bool hasHeader = true;  // false only for the nameless section before the first header
        std::string header;     // the header line as read
        std::vector<Line> lines;
    };

    static bool Matches(const Section& s, std::string_view section);
    Line* FindKey(std::string_view section, std::string_view key);
    const Line* FindKey(std::string_view section, std::string_view key) const;

    std::vector<Section> sections_;
};

// Parses a decimal integer with optional sign and surrounding blanks; nothing otherwise.
// Section and key names are found without regard to the letter case of A..Z.
bool SameName(std::string_view a, std::string_view b);

std::optional<long long> ParseDecimal(std::string_view text);

// The writer rule in one call: reads the file fresh, lets change() set its keys, writes the
// whole file back. Does nothing and returns false when the file exists but cannot be read, or
// when writing fails.
[[nodiscard]] bool UpdateIniFile(const std::string& path,
                                 const std::function<void(IniFile&)>& change);

}  // namespace kv
