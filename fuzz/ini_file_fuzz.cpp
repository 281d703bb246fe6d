// The INI reader on arbitrary file text (what a damaged or hand-edited kvnet.con or kvnet.usr
// holds). Besides not crashing: writing the text back and reading it again keeps every line
// (see below for CRs at line ends); a value written is read back (line breaks made blanks) and
// survives the next write and read; the other keys keep their values.
#include <optional>
#include <string>

#include "FuzzChunks.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace {

// The text with every run of CRs before an LF removed.
std::string WithoutCrBeforeLf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            std::size_t j = i;
            while (j < text.size() && text[j] == '\r') ++j;
            if (j < text.size() && text[j] == '\n') {
                i = j - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// A key's value as the settings reader takes it: trailing CRs do not count.
std::optional<std::string> Plain(std::optional<std::string> value) {
    while (value && !value->empty() && value->back() == '\r') value->pop_back();
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kvfuzz::Check;
    const std::string_view text = kvfuzz::AsText(data, size);
    // Written lines end in LF alone, so a line that ends in CRs loses one of them at every
    // save and read ("\r\n" is a line end again). Apart from that, writing changes nothing.
    kv::IniFile ini = kv::IniFile::FromText(text);
    const std::string written = ini.ToText();
    Check(WithoutCrBeforeLf(kv::IniFile::FromText(written).ToText()) == WithoutCrBeforeLf(written),
          "write, read, write keeps the lines");
    // The keys the settings reader asks for.
    const auto before = Plain(ini.Value("Settings", "MyName"));
    (void)ini.ReadInteger("Settings", "MyPort", 6610);
    (void)ini.ReadBool("Settings", "UseCompression", true);
    (void)ini.ReadString("Last", "LastInAdpo", "");
    (void)ini.HasSection("Default");

    // A value taken from the input (line breaks in it become blanks when written, and blanks
    // around a value are not part of it when it is read).
    const std::string_view value = text.substr(0, std::min<std::size_t>(text.size(), 40));
    std::string fromInput(value);
    for (char& c : fromInput)
        if (c == '\r' || c == '\n') c = ' ';
    const std::string expected(kv::TrimView(fromInput));
    ini.WriteString("Settings", "MyKey", value);
    Check(ini.Value("Settings", "MyKey") == expected, "a written value reads back");
    Check(Plain(ini.Value("Settings", "MyName")) == before, "another key keeps its value");
    ini.WriteString("Fuzz New", "Key", "v");
    const kv::IniFile reread = kv::IniFile::FromText(ini.ToText());
    Check(reread.Value("Settings", "MyKey") == expected, "a written value survives the file");
    Check(Plain(reread.Value("Settings", "MyName")) == before, "another key survives the file");
    Check(reread.Value("Fuzz New", "Key") == "v", "a new section survives the file");

    ini.DeleteKey("Settings", "MyKey");
    ini.EraseSection("Fuzz New");
    Check(!ini.HasSection("Fuzz New"), "an erased section is gone");
    (void)kv::ParseDecimal(value);
    return 0;
}
