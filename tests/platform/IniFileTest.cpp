#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "support/TempDir.h"

TEST(IniFile, WritersKeepEverythingTheyDoNotTouch) {
    // Written by hand on another system: CR LF ends, a key before any section, comments,
    // an unknown section, blank lines, odd spacing.
    const std::string before =
        "orphan=1\r\n"
        "; a comment\r\n"
        "[Settings]\r\n"
        "MyName=ann\r\n"
        "Unknown=keep me\r\n"
        "MyPort=6610\r\n"
        "\r\n"
        "[Plugins]\r\n"
        "x = y = z\r\n"
        "not a key line\r\n"
        "\r\n"
        "[Layout]\r\n"
        "fMainLeft=10";  // no final line end
    auto ini = kv::IniFile::FromText(before);
    ini.WriteString("Settings", "MyPort", "7000");       // in place
    ini.WriteString("settings", "WebHub", "http://h/");  // new key: end of its section
    ini.WriteInteger("Layout", "fMainTop", -5);
    ini.WriteBool("System", "WorkOnline", false);  // new section: end of file

    EXPECT_EQ(ini.ToText(),
              "orphan=1\n"
              "; a comment\n"
              "[Settings]\n"
              "MyName=ann\n"
              "Unknown=keep me\n"
              "MyPort=7000\n"
              "WebHub=http://h/\n"
              "\n"
              "[Plugins]\n"
              "x = y = z\n"
              "not a key line\n"
              "\n"
              "[Layout]\n"
              "fMainLeft=10\n"
              "fMainTop=-5\n"
              "\n"
              "[System]\n"
              "WorkOnline=0\n");

    // Reading: keys and sections ignore case, values are everything after the first "=",
    // without the blanks around it.
    EXPECT_EQ(ini.Value("PLUGINS", "X"), std::optional<std::string>("y = z"));
    EXPECT_EQ(ini.Value("", "orphan"), std::optional<std::string>("1"));
    EXPECT_FALSE(ini.Value("Plugins", "not a key line"));
    EXPECT_FALSE(ini.Value("Settings", "; a comment"));
    EXPECT_TRUE(ini.HasSection("layout"));
    EXPECT_FALSE(ini.HasSection("Nope"));
}

TEST(IniFile, ValuesAndNumbers) {
    auto ini = kv::IniFile::FromText(
        "[S]\nempty=\nspaced=  a b  \ndup=first\ndup=second\neq=a=b\n"
        "n1=12\nn2= 7 \nn3=-3\nn4=+4\nn5=abc\nn6=12abc\nn7=\nn8=99999999999\nn9=0x10\n");
    EXPECT_EQ(ini.Value("S", "empty"), std::optional<std::string>(""));
    // Blanks around a value are dropped, blanks inside kept.
    EXPECT_EQ(ini.ReadString("S", "spaced", "d"), "a b");
    EXPECT_EQ(kv::IniFile::FromText("[S]\nk = \t v \r\n").Value("S", "k"),
              std::optional<std::string>("v"));
    EXPECT_EQ(ini.ReadString("S", "dup", "d"), "first");
    EXPECT_EQ(ini.ReadString("S", "eq", "d"), "a=b");
    EXPECT_EQ(ini.ReadString("S", "absent", "d"), "d");
    EXPECT_EQ(ini.ReadString("Absent", "eq", "d"), "d");

    const std::pair<const char*, int> ints[] = {{"n1", 12}, {"n2", 7},     {"n3", -3}, {"n4", 4},
                                                {"n5", 99}, {"n6", 99},    {"n7", 99}, {"n8", 99},
                                                {"n9", 99}, {"absent", 99}};
    for (const auto& [key, want] : ints) EXPECT_EQ(ini.ReadInteger("S", key, 99), want) << key;

    EXPECT_TRUE(ini.ReadBool("S", "n3", false));   // non-zero
    EXPECT_FALSE(ini.ReadBool("S", "n7", false));  // not a number: default
    EXPECT_TRUE(ini.ReadBool("S", "n5", true));
    EXPECT_FALSE(kv::IniFile::FromText("[S]\nb=0\n").ReadBool("S", "b", true));

    ini.WriteString("S", "dup", "changed");
    EXPECT_EQ(ini.ReadString("S", "dup", "d"), "changed");
    EXPECT_TRUE(ini.DeleteKey("S", "dup"));
    EXPECT_EQ(ini.ReadString("S", "dup", "d"), "second");
}

TEST(IniFile, LineBreaksInValuesCannotForgeKeys) {
    kv::IniFile ini;
    ini.WriteString("Settings", "MyName", "eve\r\n[Settings]\nMyKey=stolen");
    EXPECT_EQ(ini.ToText(), "[Settings]\nMyName=eve  [Settings] MyKey=stolen\n");
    EXPECT_FALSE(kv::IniFile::FromText(ini.ToText()).HasKey("Settings", "MyKey"));
}

TEST(IniFile, LoadSaveAndUpdate) {
    kvtest::TempDir dir;
    const std::string path = dir.str() + "kvnet.con";

    kv::IniFile ini;
    EXPECT_TRUE(ini.Load(path));  // missing: empty, fine
    EXPECT_EQ(ini.ToText(), "");

    dir.Write("kvnet.con", "[A]\nk=1\n");
    ASSERT_TRUE(kv::UpdateIniFile(path, [](kv::IniFile& f) { f.WriteInteger("A", "k", 2); }));
    ASSERT_TRUE(kv::UpdateIniFile(path, [](kv::IniFile& f) { f.WriteString("B", "j", "x"); }));
    EXPECT_EQ(dir.Read("kvnet.con"), "[A]\nk=2\n\n[B]\nj=x\n");

    // A path that exists but cannot be read as a file: nothing is written over it.
    std::filesystem::create_directory(dir.path() / "folder.con");
    EXPECT_FALSE(ini.Load(dir.str() + "folder.con"));
    bool called = false;
    EXPECT_FALSE(kv::UpdateIniFile(dir.str() + "folder.con", [&](kv::IniFile&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder.con"));

    // A folder that cannot take the file.
    EXPECT_FALSE(kv::UpdateIniFile(dir.str() + "kvnet.con/x",
                                   [](kv::IniFile& f) { f.WriteString("A", "k", "v"); }));

    auto erase = kv::IniFile::FromText("[A]\nk=1\n[B]\nj=2\n[a]\nm=3\n");
    EXPECT_TRUE(erase.EraseSection("A"));
    EXPECT_EQ(erase.ToText(), "[B]\nj=2\n");
    EXPECT_FALSE(erase.EraseSection("A"));
}
