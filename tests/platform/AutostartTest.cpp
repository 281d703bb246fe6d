/*
 * Tests the desktop autostart entry: where it is stored, the text it holds, reading its command
 * back, matching it against an executable, removing it, escaping the path, and failing when the
 * folder cannot be made. Each test uses ScopedEnv to point XDG_CONFIG_HOME, or HOME with
 * XDG_CONFIG_HOME unset, at a TempDir. No test touches a real user configuration.
 */
#include "platform/Autostart.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using kvtest::ScopedEnv;

TEST(Autostart, EntryStartsTheProgramWithAutoAndCanBeRemoved) {
    kvtest::TempDir dir;
    // The folder "cfg" does not exist yet, so SetAutostart must create cfg/autostart itself before
    // writing the entry.
    ScopedEnv cfg("XDG_CONFIG_HOME", dir.str() + "cfg");
    // The space in this path is what forces the quotes around it in the Exec line.
    const std::string exe = "/opt/Korvanta Net/kvnet";

    EXPECT_EQ(kv::AutostartEntryPath(), dir.str() + "cfg/autostart/korvanta-net.desktop");
    // With no entry written yet, reading gives an empty optional and the match check reports
    // false.
    EXPECT_FALSE(kv::ReadAutostartCommand());
    EXPECT_FALSE(kv::IsAutostartSet(exe));

    ASSERT_TRUE(kv::SetAutostart(exe));
    EXPECT_EQ(dir.Read("cfg/autostart/korvanta-net.desktop"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Korvanta Net\n"
              "Comment=Private file sharing with your circle\n"
              "Exec=\"/opt/Korvanta Net/kvnet\" -auto\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(kv::ReadAutostartCommand(),
              std::optional<std::string>("\"/opt/Korvanta Net/kvnet\" -auto"));
    EXPECT_TRUE(kv::IsAutostartSet(exe));
    // The match compares the stored command with the given executable, so an entry for another
    // path does not count.
    EXPECT_FALSE(kv::IsAutostartSet("/usr/bin/kvnet"));

    EXPECT_TRUE(kv::RemoveAutostart());
    EXPECT_FALSE(std::filesystem::exists(kv::AutostartEntryPath()));
    // A second removal with no file left still reports success.
    EXPECT_TRUE(kv::RemoveAutostart());  // nothing left to remove is fine
}

TEST(Autostart, FallsBackToDotConfigInHome) {
    kvtest::TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    // Passing nullopt unsets the variable, so the entry must go under HOME/.config instead.
    ScopedEnv cfg("XDG_CONFIG_HOME", std::nullopt);
    ASSERT_TRUE(kv::SetAutostart("/usr/bin/kvnet"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".config/autostart/korvanta-net.desktop"));
}

TEST(Autostart, CommandEscapesWhatTheDesktopEntryFormatNeeds) {
    // Each pair is an input path and its expected Exec value: $, ", ` and backslash get a doubled
    // backslash in front, a backslash becomes four, and % is doubled.
    const std::pair<const char*, const char*> cases[] = {
        {"/a b/kvnet", R"("/a b/kvnet" -auto)"},     {"/x$y/kvnet", R"("/x\\$y/kvnet" -auto)"},
        {"/x\"y/kvnet", R"("/x\\"y/kvnet" -auto)"},  {"/x`y/kvnet", R"("/x\\`y/kvnet" -auto)"},
        {"/x\\y/kvnet", R"("/x\\\\y/kvnet" -auto)"}, {"/100%/kvnet", R"("/100%%/kvnet" -auto)"},
    };
    for (const auto& [path, exec] : cases) EXPECT_EQ(kv::AutostartCommand(path), exec) << path;

    kvtest::TempDir dir;
    ScopedEnv cfg("XDG_CONFIG_HOME", dir.path().string());
    // A line break would split the entry into extra lines, so the command is refused and nothing
    // is written; an empty path is refused as well, leaving no entry to read.
    EXPECT_FALSE(kv::AutostartCommand("/bad\nExec=evil"));
    EXPECT_FALSE(kv::SetAutostart("/bad\nExec=evil"));
    EXPECT_FALSE(kv::SetAutostart(""));
    EXPECT_FALSE(kv::ReadAutostartCommand());
}

TEST(Autostart, UnwritableConfigFolderReportsFailure) {
    kvtest::TempDir dir;
    // A plain file named cfg blocks creating cfg/autostart, so setting fails and the check reports
    // false rather than throwing.
    dir.Write("cfg", "a file where the folder should be");
    ScopedEnv cfg("XDG_CONFIG_HOME", dir.str() + "cfg");
    EXPECT_FALSE(kv::SetAutostart("/usr/bin/kvnet"));
    EXPECT_FALSE(kv::IsAutostartSet("/usr/bin/kvnet"));
}
