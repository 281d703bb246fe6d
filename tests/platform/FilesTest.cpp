/*
 * Tests the file layer: folder listings with DOS-style attribute flags, single-entry stats with
 * 64-bit sizes, packing and unpacking DOS date-time values in local time, setting modification
 * times, in-place and atomic writes, whole-file reads and folder creation. Every test works inside
 * its own TempDir. The time tests pin TZ through ScopedEnv, so the expected packed values do not
 * depend on the machine's zone.
 */
#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Linear search by exact name; the pointer refers into entries and is only valid while that vector
// lives, or is nullptr when no entry has that name.
const kv::DirEntry* Find(const std::vector<kv::DirEntry>& entries, const std::string& name) {
    for (const auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace

TEST(Files, ListFolderGivesAttributesSizesAndLinkFlags) {
    kvtest::TempDir dir;
    dir.Write("plain.txt", "12345");
    dir.Write(".hidden", "x");
    dir.Write("sub/inner", "");
    fs::create_directory(dir.path() / ".cache");
    auto ro = dir.Write("readonly.txt", "abc");
    fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read);
    fs::create_symlink(dir.path() / "plain.txt", dir.path() / "link-to-file");
    fs::create_symlink(dir.path() / "sub", dir.path() / "link-to-dir");
    fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");

    // Names come back sorted byte-wise, so dot names come first, and "." and ".." are not listed.
    auto entries = kv::ListFolder(dir.str());
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{".cache", ".hidden", "dangling", "link-to-dir",
                                        "link-to-file", "plain.txt", "readonly.txt", "sub"}));

    // kAny skips the attribute check; it is used only for the dangling link.
    constexpr unsigned kAny = ~0u;
    struct Case {
        const char* name;
        unsigned attributes;
        std::uint64_t size;
        bool dir, link, regular;
    };
    // A leading dot adds kFaHidden, a missing owner write bit adds kFaReadOnly, and regular files
    // carry kFaArchive; links report their target's kind and size while isSymlink stays true, and
    // a dangling link is neither a folder nor a regular file, with size 0.
    const Case cases[] = {
        {"plain.txt", kv::kFaArchive, 5, false, false, true},
        {".hidden", kv::kFaArchive | kv::kFaHidden, 1, false, false, true},
        {"sub", kv::kFaDirectory, 0, true, false, false},
        {".cache", kv::kFaDirectory | kv::kFaHidden, 0, true, false, false},
        {"readonly.txt", kv::kFaArchive | kv::kFaReadOnly, 3, false, false, true},
        {"link-to-file", kv::kFaArchive, 5, false, true, true},
        {"link-to-dir", kv::kFaDirectory, 0, true, true, false},
        {"dangling", kAny, 0, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* e = Find(*entries, c.name);
        ASSERT_NE(e, nullptr);
        if (c.attributes != kAny) {
            EXPECT_EQ(e->attributes, c.attributes);
        }
        EXPECT_EQ(e->size, c.size);
        EXPECT_EQ(e->isDirectory, c.dir);
        EXPECT_EQ(e->isSymlink, c.link);
        EXPECT_EQ(e->isRegular, c.regular);
    }
    // A missing folder gives an empty optional, not an empty list.
    EXPECT_FALSE(kv::ListFolder(dir.str() + "no-such-folder"));
}

TEST(Files, SizesAreSixtyFourBit) {
    kvtest::TempDir dir;
    const auto path = dir.path() / "big.bin";
    dir.Write("big.bin", "");
    // 5 << 30 is 5368709120, above the 32-bit limit of 4294967295, so a 32-bit size field would
    // truncate it.
    const std::uint64_t fiveGiB = 5ull << 30;
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(fiveGiB)), 0);  // sparse, costs no space
    auto e = kv::StatEntry(path.string());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->size, fiveGiB);
    EXPECT_EQ(e->name, "big.bin");
    // The entry's name is only the last path component, and a missing path gives an empty
    // optional.
    EXPECT_FALSE(kv::StatEntry(dir.str() + "absent"));
}

TEST(Files, DosDateTimePacksLocalTimeAndClampsOutOfRange) {
    kvtest::ScopedEnv tz("TZ", "UTC0");
    struct Case {
        std::time_t t;
        std::uint32_t packed;
    };
    // Times before 1980 or after 2107-12-31 23:59:58 clamp to the first or last value; the seconds
    // field counts two-second steps, so 31 s is stored as 15.
    const Case cases[] = {
        {315532800, 0x00210000},     // 1980-01-01 00:00:00, the first value
        {315532799, 0x00210000},     // one second earlier clamps
        {-86400 * 365, 0x00210000},  // before the epoch
        {1709214331, 0x585D6DAF},    // 2024-02-29 13:45:31 (seconds halve down)
        {4354819198, 0xFF9FBF7D},    // 2107-12-31 23:59:58, the last value
        {4354819200, 0xFF9FBF7D},    // 2108 clamps to the last value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(kv::PackDosDateTime(c.t), c.packed);
    }

    // Local time, not UTC: 03:00 UTC on 1 Jan 1980 is still 1979 five hours west.
    kvtest::ScopedEnv west("TZ", "EST5");
    // In EST5, 03:00 UTC falls at 22:00 on 31 Dec 1979, so it clamps to the first value.
    EXPECT_EQ(kv::PackDosDateTime(315543600), 0x00210000u);
    // Against the UTC0 result only the hour bits differ, because the local date is still 29
    // February.
    EXPECT_EQ(kv::PackDosDateTime(1709214331), 0x585D45AFu);  // 08:45:31 local
}

TEST(Files, DosDateTimeUnpacksToLocalTimeAndRejectsImpossibleValues) {
    kvtest::ScopedEnv tz("TZ", "UTC0");
    // The odd second is lost: 0x585D6DAF unpacks to 1709214330, one second before the time that
    // was packed.
    EXPECT_EQ(kv::UnpackDosDateTime(0x585D6DAF), std::optional<std::time_t>(1709214330));
    EXPECT_EQ(kv::UnpackDosDateTime(0x00210000), std::optional<std::time_t>(315532800));
    // These round trips hold because every time listed has an even second count.
    for (std::time_t t : {315532800L, 1709214330L, 1000000000L, 4354819198L})
        EXPECT_EQ(kv::UnpackDosDateTime(kv::PackDosDateTime(t)), std::optional<std::time_t>(t));

    const std::uint32_t bad[] = {
        0x00000000,  // month 0, day 0
        0x01A10000,  // month 13
        0x585E0000,  // 30 February 2024
        0x025D0000,  // 29 February 1981
        0x0021C000,  // hour 24
        0x00210780,  // minute 60
        0x0021001E,  // seconds field 30 = 60 s
    };
    // 29 February is accepted in the leap year 1980, while the same day in 1981 is in the rejected
    // list.
    EXPECT_TRUE(kv::UnpackDosDateTime(0x005D0000));  // 29 Feb 1980, a leap day
    for (auto p : bad) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(kv::UnpackDosDateTime(p));
    }

    kvtest::ScopedEnv west("TZ", "EST5");
    // Fields are read as local time, so the EST5 value for 08:45:30 maps back to the same instant
    // that UTC0 gave for 13:45:30.
    EXPECT_EQ(kv::UnpackDosDateTime(0x585D45AF), std::optional<std::time_t>(1709214330));
}

TEST(Files, SetFileModTimeShowsInTheEntry) {
    kvtest::ScopedEnv tz("TZ", "UTC0");
    kvtest::TempDir dir;
    auto p = dir.Write("f.txt", "x").string();
    // StatEntry then shows both the new mtime and a dosTime derived from it; a missing file makes
    // SetFileModTime fail.
    ASSERT_TRUE(kv::SetFileModTime(p, 1709214330));
    auto e = kv::StatEntry(p);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->mtime, 1709214330);
    EXPECT_EQ(e->dosTime, 0x585D6DAFu);
    EXPECT_FALSE(kv::SetFileModTime(dir.str() + "absent", 0));
}

// A note rewritten in place: created, grown, shrunk and emptied; anything but a regular file
// refused (a FIFO must not hang the caller). The file keeps its identity (no rename).
TEST(Files, RewriteFileInPlaceKeepsTheFileAndHoldsOnlyTheNewContent) {
    kvtest::TempDir dir;
    const std::string note = dir.str() + "kvnet.part";
    ASSERT_TRUE(kv::RewriteFileInPlace(note, "/a/one\n/a/two\n"));
    // The inode recorded here proves later that each rewrite went into the same file.
    struct stat before {};
    ASSERT_EQ(::stat(note.c_str(), &before), 0);
    // The texts grow, shrink, empty and grow again, so bytes left over from a longer earlier write
    // would show in the read.
    for (const std::string text : {"/a/one\n/a/two\n/a/three\n", "/b\n", "", "/c/four\n"}) {
        ASSERT_TRUE(kv::RewriteFileInPlace(note, text));
        EXPECT_EQ(dir.Read("kvnet.part"), text);
    }
    struct stat after {};
    ASSERT_EQ(::stat(note.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    fs::create_directory(dir.path() / "a-folder");
    EXPECT_FALSE(kv::RewriteFileInPlace(dir.str() + "a-folder", "x"));
    ASSERT_EQ(::mkfifo((dir.str() + "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(kv::RewriteFileInPlace(dir.str() + "fifo", "x"));
    // The parent folder is not created, so a missing one fails.
    EXPECT_FALSE(kv::RewriteFileInPlace(dir.str() + "missing/kvnet.part", "x"));
}

TEST(Files, WriteFileAtomicReplacesWholeAndLeavesNoTemporaryFiles) {
    kvtest::TempDir dir;
    const std::string target = dir.str() + "kvnet.con";

    ASSERT_TRUE(kv::WriteFileAtomic(target, "first"));
    EXPECT_EQ(dir.Read("kvnet.con"), "first");
    // A newly created file gets owner read and write only (0600).
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Adding group read before the second write checks that a replacement keeps the existing mode
    // instead of resetting it to 0600.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(kv::WriteFileAtomic(target, "second, longer"));
    EXPECT_EQ(dir.Read("kvnet.con"), "second, longer");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Through a symbolic link: the link stays a link and its target changes.
    fs::create_symlink(target, dir.path() / "alias.con");
    // Writing through alias.con changes kvnet.con's content while alias.con itself remains a link.
    ASSERT_TRUE(kv::WriteFileAtomic(dir.str() + "alias.con", "third"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "alias.con"));
    EXPECT_EQ(dir.Read("kvnet.con"), "third");

    // Failures: a folder in the way, a missing parent folder, a parent that is a file.
    fs::create_directory(dir.path() / "a-folder");
    EXPECT_FALSE(kv::WriteFileAtomic(dir.str() + "a-folder", "x"));
    EXPECT_FALSE(kv::WriteFileAtomic(dir.str() + "missing/kvnet.con", "x"));
    EXPECT_FALSE(kv::WriteFileAtomic(target + "/below-a-file", "x"));
    // None of the three failed writes changed the earlier content.
    EXPECT_EQ(dir.Read("kvnet.con"), "third");

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    // Only the three expected names remain, so neither successful nor failed writes leave
    // temporary files behind.
    EXPECT_EQ(left, (std::vector<std::string>{"a-folder", "alias.con", "kvnet.con"}));
}

TEST(Files, ReadWholeFileAndMakeFolders) {
    kvtest::TempDir dir;
    // The length 6 keeps the embedded NUL; with the CR LF it checks that the read is byte-exact,
    // with no text translation.
    std::string bytes("a\0b\r\nc", 6);
    dir.Write("bin", bytes);
    EXPECT_EQ(kv::ReadWholeFile(dir.str() + "bin"), std::optional<std::string>(bytes));
    EXPECT_FALSE(kv::ReadWholeFile(dir.str() + "absent"));
    // A folder path reads as a failure, not as empty content.
    EXPECT_FALSE(kv::ReadWholeFile(dir.str()));  // a folder

    EXPECT_TRUE(kv::MakeFolders(dir.str() + "x/y/z"));
    EXPECT_TRUE(kv::IsDirectory(dir.str() + "x/y/z"));
    // Creation fails where a path part is a regular file, and bin stays a file.
    EXPECT_FALSE(kv::MakeFolders(dir.str() + "bin/sub"));
    EXPECT_TRUE(kv::PathExists(dir.str() + "bin"));
    EXPECT_FALSE(kv::IsDirectory(dir.str() + "bin"));
}
