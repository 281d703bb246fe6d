/*
 * Exercises RegistryStore, which keeps registry-style keys and their named string values in an ini
 * file placed by default under the XDG config folder. Values are written, read and deleted through
 * one store object, and the same file is read through a second object. Malformed keys or names,
 * and paths that cannot be written, make writes return false and reads return "".
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {
// The key path uses the backslash-separated form, with a leading backslash, that every key in
// these tests uses.
const std::string kUninstall =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvanta Net";
}

TEST(Registry, ValuesAreWrittenReadAndDeleted) {
    kvtest::TempDir dir;
    kvtest::ScopedEnv cfg("XDG_CONFIG_HOME", dir.str() + "cfg");
    auto reg = kv::RegistryStore::Default();
    // The default file is registry.ini in the program's subfolder under XDG_CONFIG_HOME.
    EXPECT_EQ(reg.Path(), dir.str() + "cfg/korvanta-net/registry.ini");

    // Reading before any file exists gives "" rather than failing.
    EXPECT_EQ(reg.ReadString(kUninstall, "DisplayName"), "");  // no store yet
    ASSERT_TRUE(reg.WriteString(kUninstall, "DisplayName", "Korvanta Net"));
    ASSERT_TRUE(reg.WriteString(kUninstall, "UninstallString", "/opt/kv/kvnet -uninstall"));
    ASSERT_TRUE(reg.WriteString("\\Other", "Keep", "me"));
    EXPECT_EQ(reg.ReadString(kUninstall, "DisplayName"), "Korvanta Net");
    EXPECT_EQ(reg.ReadString(kUninstall, "UninstallString"), "/opt/kv/kvnet -uninstall");
    EXPECT_EQ(reg.ReadString(kUninstall, "Missing"), "");
    EXPECT_EQ(reg.ReadString("\\Missing", "DisplayName"), "");

    // A second store object on the same file sees the same values.
    EXPECT_EQ(kv::RegistryStore(reg.Path()).ReadString("\\Other", "Keep"), "me");

    // Deleting one value leaves the other values of the same key in place.
    EXPECT_TRUE(reg.DeleteValue(kUninstall, "DisplayName"));
    EXPECT_EQ(reg.ReadString(kUninstall, "DisplayName"), "");
    EXPECT_EQ(reg.ReadString(kUninstall, "UninstallString"), "/opt/kv/kvnet -uninstall");
    // Deleting a value that is already gone still reports success.
    EXPECT_TRUE(reg.DeleteValue(kUninstall, "DisplayName"));  // already gone

    // DeleteKey drops every value of that key and leaves other keys alone.
    EXPECT_TRUE(reg.DeleteKey(kUninstall));
    EXPECT_EQ(reg.ReadString(kUninstall, "UninstallString"), "");
    EXPECT_EQ(reg.ReadString("\\Other", "Keep"), "me");
}

TEST(Registry, BadNamesAndUnwritableStoresFailQuietly) {
    kvtest::TempDir dir;
    kv::RegistryStore reg(dir.str() + "store.ini");
    // Each pair breaks one rule: an empty key or name, a bracket in the key, an equals sign in the
    // name, a line break in either, or spaces around the name.
    const std::pair<std::string, std::string> bad[] = {
        {"", "Name"},          {"\\Key", ""},     {"\\K]ey", "Name"},
        {"\\Key", "Na=me"},    {"\\Key", "a\nb"}, {"\\Key\n[Other]", "Name"},
        {"\\Key", " padded "},
    };
    for (const auto& [key, name] : bad) {
        EXPECT_FALSE(reg.WriteString(key, name, "v")) << key << "/" << name;
        EXPECT_EQ(reg.ReadString(key, name), "");
    }
    // A value holding a line break cannot add keys of its own.
    ASSERT_TRUE(reg.WriteString("\\Key", "Name", "one\nInjected=1"));
    // The line break is stored as a space, so the value stays on one line of the file.
    EXPECT_EQ(reg.ReadString("\\Key", "Name"), "one Injected=1");
    EXPECT_EQ(reg.ReadString("\\Key", "Injected"), "");

    dir.Write("file", "x");
    // A regular file stands where a folder is needed, so the store file cannot be created there.
    kv::RegistryStore blocked(dir.str() + "file/store.ini");
    EXPECT_FALSE(blocked.WriteString("\\Key", "Name", "v"));
    EXPECT_EQ(blocked.ReadString("\\Key", "Name"), "");
}
