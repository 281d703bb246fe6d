/*
 * Tests conversion between backslash-separated wire paths and local relative paths, and
 * SharedFolder, which resolves wire paths under a root folder. FromWirePath gives nullopt for
 * anything that could leave the folder: parent steps, absolute or drive-letter paths, server names
 * and NUL bytes. SharedFolder::Local also resolves symbolic links and refuses any path whose
 * target lies outside the root, unless the last element is asked for as it is.
 */
#include "platform/WirePath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/TempDir.h"

namespace {

using kv::FromWirePath;
using kv::SharedFolder;

TEST(WirePath, ConvertsAndRefuses) {
    struct Case {
        std::string wire;
        std::optional<std::string> local;
    };
    // nullopt means the path is refused. "." steps and doubled separators are dropped, forward
    // slashes count as separators, and a trailing separator is kept.
    const Case cases[] = {
        {"", ""},
        {"A\\B\\", "A/B/"},
        {"A\\B\\c.txt", "A/B/c.txt"},
        {"A\\.\\B", "A/B"},
        {".\\", ""},
        {"A\\\\B", "A/B"},
        {"A/B", "A/B"},
        {"dir\\a:b?.txt", "dir/a:b?.txt"},  // Linux names Windows cannot hold pass as they are
        {"...\\x", ".../x"},
        {"..", std::nullopt},
        {"..\\x", std::nullopt},
        {"A\\..\\B", std::nullopt},
        {"A\\..", std::nullopt},
        {"A/../../B", std::nullopt},
        {"\\etc\\passwd", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\\\server\\share", std::nullopt},
        {"C:\\Windows", std::nullopt},
        {"c:x", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    // Streaming the wire text names the failing case.
    for (const Case& c : cases) EXPECT_EQ(FromWirePath(c.wire), c.local) << c.wire;
    EXPECT_EQ(kv::ToWirePath("A/B/c"), "A\\B\\c");
    EXPECT_EQ(kv::WireBaseName("A\\B\\c.txt"), "c.txt");
    // A trailing separator is ignored, so the base name is the last folder.
    EXPECT_EQ(kv::WireBaseName("A\\B\\"), "B");
    EXPECT_EQ(kv::WireBaseName("c"), "c");
}

TEST(WirePath, PlainNames) {
    EXPECT_TRUE(kv::IsPlainName("a.txt"));
    // "..." is a plain name; only "." and ".." are refused among dot-only names.
    EXPECT_TRUE(kv::IsPlainName("..."));
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0", 2)})
        EXPECT_FALSE(kv::IsPlainName(bad)) << bad;
}

// Symbolic links are followed only while they stay inside the folder.
TEST(WirePath, SymbolicLinks) {
    kvtest::TempDir tmp;
    const auto root = tmp.path() / "share";
    const auto outside = tmp.path() / "outside";
    std::filesystem::create_directories(root / "sub");
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, root / "out");
    std::filesystem::create_directory_symlink(root / "sub", root / "in");
    std::filesystem::create_symlink(outside / "missing.txt", root / "dangling");
    // A relative link inside sub climbs out of the root, showing that links are resolved from
    // where they sit.
    std::filesystem::create_symlink("../outside", root / "sub" / "up");

    SharedFolder shared(root.string());
    EXPECT_EQ(shared.Local("in\\x.txt"), shared.Root() + "in/x.txt");
    // Folders that do not exist yet still resolve, keeping their trailing slash.
    EXPECT_EQ(shared.Local("new\\deeper\\"), shared.Root() + "new/deeper/");
    EXPECT_EQ(shared.Local(""), shared.Root());
    // ".\\" resolves to the root itself.
    EXPECT_TRUE(shared.IsRoot(*shared.Local(".\\")));
    EXPECT_FALSE(shared.Local("out\\"));
    EXPECT_FALSE(shared.Local("out\\x.txt"));
    // This path is already refused by the parent-step rule, before any link is looked at.
    EXPECT_FALSE(shared.Local("in\\..\\out"));
    EXPECT_FALSE(shared.Local("sub\\up\\secret"));
    // A dangling link is refused; its target would lie outside the root.
    EXPECT_FALSE(shared.Local("dangling"));
    // The link itself, not what it points to, for deleting or renaming it.
    EXPECT_EQ(shared.Local("out", SharedFolder::LastLink::AsIs), shared.Root() + "out");
    // AsIs applies only to the last element; a link in the middle is still followed and checked.
    EXPECT_FALSE(shared.Local("out\\x", SharedFolder::LastLink::AsIs));

    EXPECT_TRUE(shared.Contains(shared.Root() + "in"));
    // Contains judges the resolved target, so a link pointing outside is not inside.
    EXPECT_FALSE(shared.Contains(shared.Root() + "out"));

    // A shared folder reached through a link of its own is fine.
    std::filesystem::create_directory_symlink(root, tmp.path() / "alias");
    // The root is resolved through its own link, so the paths beneath it are compared with the
    // real folder.
    SharedFolder alias((tmp.path() / "alias").string());
    EXPECT_TRUE(alias.Local("in\\x.txt"));
    EXPECT_FALSE(alias.Local("out\\x.txt"));

    // An empty root resolves nothing.
    EXPECT_FALSE(SharedFolder("").Local("a"));
}

}  // namespace
