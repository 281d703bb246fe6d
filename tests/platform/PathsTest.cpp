/*
 * Checks how the kv path helpers choose folders from the environment. The program folder comes
 * from KVNET_HOME first, then the executable folder while it is writable, then the XDG data
 * folder. The tests also cover the folder of shipped files, the config and temp folders, and the
 * logon user name. Each test sets or unsets variables through ScopedEnv objects held in its own
 * scope. Folders are built inside a TempDir whose str() ends in a slash.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using kvtest::ScopedEnv;

// A slash is added only to a non-empty string that does not already end in one, so "" stays "" and
// "/" stays "/".
TEST(Paths, AddSlashAppendsOnlyWhereNeeded) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ann", "/home/ann/"},
        {"/home/ann/", "/home/ann/"},
        {"/", "/"},
        {"", ""},
        {"rel", "rel/"},
        {"a", "a/"},
    };
    // Streaming the input names the failing case in the test output.
    for (const auto& [in, out] : cases) EXPECT_EQ(kv::AddSlash(in), out) << in;
}

TEST(Paths, KvnetHomeOverridesAndIsCreated) {
    kvtest::TempDir dir;
    // The override names a folder two levels below the temp folder that does not exist yet. The
    // directory check below therefore shows that ProgramFolder creates the whole chain.
    const std::string home = dir.str() + "peer-a/nested";
    ScopedEnv env("KVNET_HOME", home);
    // The result comes back with exactly one trailing slash added.
    EXPECT_EQ(kv::ProgramFolder(), home + "/");
    EXPECT_TRUE(fs::is_directory(home));
    // It wins over a writable executable folder too.
    EXPECT_EQ(kv::ProgramFolderFor(dir.str()), home + "/");
}

TEST(Paths, ProgramFolderIsTheExecutableFolderWhileWritable) {
    // nullopt unsets the variable, so the executable-folder rule is the one under test.
    ScopedEnv env("KVNET_HOME", std::nullopt);
    const std::string exe = kv::ExecutableFolder();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.back(), '/');
    // Comparing canonical forms matches the real folder with the build folder macro, whatever
    // links or trailing slash either spelling carries.
    EXPECT_EQ(fs::canonical(exe), fs::canonical(KV_BINARY_DIR));
    EXPECT_EQ(kv::ProgramFolder(), exe);  // the build folder is writable

    kvtest::TempDir dir;
    // path() has no trailing slash while str() does, so this also shows that the result gains its
    // slash.
    EXPECT_EQ(kv::ProgramFolderFor(dir.path().string()), dir.str());
}

TEST(Paths, UnusableExecutableFolderFallsBackToTheXdgDataFolder) {
    kvtest::TempDir dir;
    ScopedEnv noHome("KVNET_HOME", std::nullopt);
    // HOME points into the temp folder, so the ~/.local/share fallback lands there and not in the
    // real home.
    ScopedEnv home("HOME", dir.str() + "home");
    // A folder that does not exist counts as unusable and triggers the fallback.
    const std::string gone = dir.str() + "no-such-folder/";

    {
        ScopedEnv data("XDG_DATA_HOME", dir.str() + "data");
        // An absolute XDG_DATA_HOME gets the program's subfolder appended, and that folder is
        // created.
        EXPECT_EQ(kv::ProgramFolderFor(gone), dir.str() + "data/korvanta-net/");
        EXPECT_TRUE(fs::is_directory(dir.path() / "data/korvanta-net"));
    }
    // Unset, or not absolute (which the XDG rules say to ignore): ~/.local/share.
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>("relative/data")}) {
        ScopedEnv data("XDG_DATA_HOME", value);
        EXPECT_EQ(kv::ProgramFolderFor(gone), dir.str() + "home/.local/share/korvanta-net/");
        // An empty executable folder falls back the same way as a missing one.
        EXPECT_EQ(kv::ProgramFolderFor(""), dir.str() + "home/.local/share/korvanta-net/");
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "home/.local/share/korvanta-net"));
}

// A packaged program lives in /usr/bin: its settings never go there (root could write them
// there), and its sounds and help come from /usr/share/korvanta-net/.
TEST(Paths, SystemProgramFoldersHoldNoSettings) {
    kvtest::TempDir dir;
    ScopedEnv noHome("KVNET_HOME", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", dir.str() + "data");
    // Spellings with and without a trailing slash, /usr/local/bin and /usr/sbin all count as
    // system folders and go to the data folder.
    for (const char* bin : {"/usr/bin", "/usr/bin/", "/usr/local/bin/", "/bin/", "/usr/sbin/"}) {
        EXPECT_EQ(kv::ProgramFolderFor(bin), dir.str() + "data/korvanta-net/") << bin;
    }
    // /usr/bin and /bin both map to /usr/share, while /usr/local/bin maps to the share folder
    // under /usr/local.
    EXPECT_EQ(kv::ShippedFilesFolderFor("/usr/bin"), "/usr/share/korvanta-net/");
    EXPECT_EQ(kv::ShippedFilesFolderFor("/usr/local/bin/"), "/usr/local/share/korvanta-net/");
    EXPECT_EQ(kv::ShippedFilesFolderFor("/bin/"), "/usr/share/korvanta-net/");
    // Anywhere else (the build folder, the self-installed folder) the files are beside it.
    EXPECT_EQ(kv::ShippedFilesFolderFor(dir.str() + "opt/Korvanta Net"),
              dir.str() + "opt/Korvanta Net/");
    // A folder under /usr that is not a bin folder keeps its files beside the program.
    EXPECT_EQ(kv::ShippedFilesFolderFor("/usr/lib/korvanta-net/"), "/usr/lib/korvanta-net/");
}

TEST(Paths, ConfigTempAndUserName) {
    kvtest::TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    {
        ScopedEnv cfg("XDG_CONFIG_HOME", std::nullopt);
        // With XDG_CONFIG_HOME unset, the config folder is .config under HOME.
        EXPECT_EQ(kv::ConfigHomeFolder(), dir.str() + ".config/");
    }
    {
        ScopedEnv cfg("XDG_CONFIG_HOME", dir.str() + "cfg");
        EXPECT_EQ(kv::ConfigHomeFolder(), dir.str() + "cfg/");
    }
    {
        ScopedEnv tmp("TMPDIR", dir.path().string());
        EXPECT_EQ(kv::TempFolder(), dir.str());
    }
    {
        ScopedEnv tmp("TMPDIR", std::nullopt);
        // With TMPDIR unset, the temp folder is /tmp, with a trailing slash.
        EXPECT_EQ(kv::TempFolder(), "/tmp/");
    }

    // The passwd entry wins over $USER.
    ScopedEnv user("USER", "someone-else");
    const std::string name = kv::LogonUserName();
    // The expected name depends on whether the passwd lookup for the effective user succeeds;
    // $USER is used only when it fails.
    if (const passwd* pw = getpwuid(geteuid()))
        EXPECT_EQ(name, pw->pw_name);
    else
        EXPECT_EQ(name, "someone-else");
}
