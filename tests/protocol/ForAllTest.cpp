/*
 * Tests the general helpers in protocol/ForAll. Temp, folder and file names are chosen against
 * what a folder already holds. A breadth-first file listing and a tree deletion both stay out of
 * links that lead away. The rest covers number and noun formatting, URL encoding and parameter
 * appending, tagged-field extraction, trimming, and password scrambling that writes two letters
 * per byte, with a strict decoder for stored values.
 */
#include "protocol/ForAll.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "support/TempDir.h"

namespace fs = std::filesystem;

TEST(ForAll, TempFileNameTakesTheFirstFreeCounter) {
    kvtest::TempDir dir;
    // The fake clock supplies the number after the counter digit, so the names can be predicted.
    kv::FakeClock clock(123456);
    const std::string first = kv::TempFileName(dir.str(), clock);
    // The name is "tfn", a counter starting at 1, the clock value and ".tmp", using the first
    // counter whose file does not exist.
    EXPECT_EQ(first, dir.str() + "tfn1123456.tmp");
    dir.Write("tfn1123456.tmp", "");
    dir.Write("tfn2123456.tmp", "");
    // A folder given without a trailing slash yields the same full path, so a slash is added.
    EXPECT_EQ(kv::TempFileName(dir.path().string(), clock), dir.str() + "tfn3123456.tmp");
    clock.Advance(1);
    // A new clock value gives names no file holds, so the counter is back at 1.
    EXPECT_EQ(kv::TempFileName(dir.str(), clock), dir.str() + "tfn1123457.tmp");
}

TEST(ForAll, NewFolderAndFileNamesSkipEveryTakenName) {
    struct Case {
        std::vector<std::string> present;  // a trailing "/" makes a folder
        std::string folderName, fileName;
    };
    // Each case lists what the folder holds, then the folder and file names expected. After the
    // bare name the lowest free number from 1 is taken, as NewFolder1 in the third case shows.
    const Case cases[] = {
        {{}, "NewFolder", "NewFile.txt"},
        {{"NewFolder/", "NewFolder1/"}, "NewFolder2", "NewFile.txt"},
        {{"NewFolder/", "NewFolder2/"}, "NewFolder1", "NewFile.txt"},
        {{"NewFile.txt", "NewFile1.txt", "NewFile2.txt"}, "NewFolder", "NewFile3.txt"},
        // A file called NewFolder blocks a folder of that name, and the other way round.
        {{"NewFolder", "NewFile.txt/"}, "NewFolder1", "NewFile1.txt"},
        {{"newfolder/"}, "NewFolder", "NewFile.txt"},  // names differ in case here
    };
    for (const auto& c : cases) {
        kvtest::TempDir dir;
        for (const auto& p : c.present) {
            // Entries with a trailing slash become folders; the rest become empty files.
            if (p.back() == '/')
                fs::create_directory(dir.path() / p.substr(0, p.size() - 1));
            else
                dir.Write(p, "");
        }
        EXPECT_EQ(kv::NewFolderName(dir.str()), c.folderName);
        EXPECT_EQ(kv::NewFileName(dir.path().string()), c.fileName);
    }
}

TEST(ForAll, ListFilesIsBreadthFirstAndStaysInsideTheTree) {
    kvtest::TempDir outside;
    outside.Write("secret.txt", "do not list");
    kvtest::TempDir dir;
    dir.Write("b.txt", "bb");
    dir.Write(".hidden", "h");
    dir.Write("a/deep/c.txt", "ccc");
    dir.Write("a/a1.txt", "1");
    dir.Write("z/z1.txt", "zz");
    dir.Write(".git/config", "skipped folder");
    fs::create_directory_symlink(outside.path(), dir.path() / "out-link");
    fs::create_directory_symlink(dir.path(), dir.path() / "a/loop");
    fs::create_symlink(dir.path() / "b.txt", dir.path() / "z/b-link");

    // The list starts non-empty to show that ListFiles appends rather than replaces.
    std::vector<kv::ListedFile> list{{"already there", 7}};
    kv::ListFiles(dir.path().string(), true, list);
    const std::string r = dir.str();
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& f : list) got.emplace_back(f.path, f.size);
    // The order is top-level files first (.hidden, b.txt), then files one level down, then two.
    // The .git folder and the links leading outside or back to the root are absent. The file link
    // is listed with its target's size.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"already there", 7},
                       {r + ".hidden", 1},
                       {r + "b.txt", 2},
                       {r + "a/a1.txt", 1},
                       {r + "z/b-link", 2},
                       {r + "z/z1.txt", 2},
                       {r + "a/deep/c.txt", 3},
                   }));

    list.clear();
    // Without recursion only the two top-level files appear, in the same order.
    kv::ListFiles(r, false, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].path, r + "b.txt");

    list.clear();
    // A missing root adds nothing and raises no error.
    kv::ListFiles(r + "missing", true, list);
    EXPECT_TRUE(list.empty());
}

TEST(ForAll, DeleteFolderTreeRemovesEverythingButNeverFollowsLinks) {
    kvtest::TempDir outside;
    outside.Write("keep.txt", "precious");
    outside.Write("inner/keep2.txt", "precious");

    kvtest::TempDir dir;
    const fs::path root = dir.path() / "tree";
    dir.Write("tree/a.txt", "a");
    dir.Write("tree/.hidden/x", "x");
    dir.Write("tree/sub/deeper/y", "y");
    fs::create_directory(root / "empty");
    fs::create_directory_symlink(outside.path(), root / "sub/link-to-outside");
    fs::create_symlink(outside.path() / "keep.txt", root / "file-link");
    // Even a read-only file must be removed.
    fs::permissions(root / "a.txt", fs::perms::owner_read);

    // A root given with a trailing slash is accepted.
    kv::DeleteFolderTree(root.string() + "/");
    // symlink_status checks the path itself, so even a leftover link at the root would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    // The outside files survive although links inside the tree pointed at them.
    EXPECT_EQ(outside.Read("keep.txt"), "precious");
    EXPECT_EQ(outside.Read("inner/keep2.txt"), "precious");

    // A root that is itself a link: only the link goes.
    fs::create_directory_symlink(outside.path(), dir.path() / "root-link");
    kv::DeleteFolderTree((dir.path() / "root-link").string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "root-link")));
    EXPECT_EQ(outside.Read("inner/keep2.txt"), "precious");

    // Missing folders and plain files are left alone without complaint.
    kv::DeleteFolderTree((dir.path() / "missing").string());
    dir.Write("plain", "p");
    // A plain file given as the root is not deleted.
    kv::DeleteFolderTree((dir.path() / "plain").string());
    EXPECT_EQ(dir.Read("plain"), "p");
}

TEST(ForAll, Formatting) {
    // Both ends of int64 are covered, including INT64_MIN, whose negation overflows int64.
    const std::pair<std::int64_t, const char*> thousands[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {2886389, "2,886,389"},
        {5368709120, "5,368,709,120"},
        {INT64_MAX, "9,223,372,036,854,775,807"},
        {-1234, "-1,234"},
        {INT64_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const auto& [n, text] : thousands) EXPECT_EQ(kv::GroupThousands(n), text) << n;

    // Only a count of exactly 1 keeps the noun singular; 0 and -1 take the plural s.
    EXPECT_EQ(kv::CountedNoun(0, "file"), "0 files");
    EXPECT_EQ(kv::CountedNoun(1, "file"), "1 file");
    EXPECT_EQ(kv::CountedNoun(2, "folder"), "2 folders");
    EXPECT_EQ(kv::CountedNoun(-1, "file"), "-1 files");
}

TEST(ForAll, UrlEncodingAndParameters) {
    // Only letters, digits, '-' and '_' pass through. Every other byte, including '.', '~', '*',
    // NUL and high bytes, becomes '%' and two uppercase hex digits.
    const std::pair<std::string, const char*> encoded[] = {
        {"azAZ09-_", "azAZ09-_"},
        {" ", "%20"},
        {"\xE9", "%E9"},
        {".~*", "%2E%7E%2A"},
        {"a&b=c/d", "a%26b%3Dc%2Fd"},
        {std::string("\0\xFF", 2), "%00%FF"},
        {"", ""},
    };
    for (const auto& [in, out] : encoded) EXPECT_EQ(kv::UrlEncode(in), out) << in;

    // The base is trimmed of surrounding whitespace. "?" is added when there is no query, and "&"
    // when a query does not already end in "?" or "&".
    const std::pair<const char*, const char*> urls[] = {
        {"http://h/hub.php", "http://h/hub.php?act=scan"},
        {"http://h/hub.php?", "http://h/hub.php?act=scan"},
        {"http://h/hub.php?x=1", "http://h/hub.php?x=1&act=scan"},
        {"http://h/hub.php?x=1&", "http://h/hub.php?x=1&act=scan"},
        {"  http://h/hub.php \r\n", "http://h/hub.php?act=scan"},
        {"", "?act=scan"},
    };
    for (const auto& [base, url] : urls) EXPECT_EQ(kv::UrlWithParam(base, "act=scan"), url) << base;
}

TEST(ForAll, TaggedFieldNeedsBothTags) {
    // These are the opening and closing tag prefixes; each case appends the field name to them.
    const std::string o = "482915marovelski/", c = "kelmaris7731/";
    // The field is the text from the first opening tag for the name to the next closing tag after
    // it. An empty field, a missing tag, or a closing tag that only appears before the opening one
    // all give "".
    const std::pair<std::string, const char*> cases[] = {
        {"junk" + o + "adpo" + "1.2.3.4:6610" + c + "adpo" + "tail", "1.2.3.4:6610"},
        {o + "adpo" + c + "adpo", ""},
        {o + "adpo" + "no closing tag", ""},
        {"no opening tag" + c + "adpo", ""},
        {c + "adpo" + "x" + o + "adpo" + "y", ""},  // the closing tag must come after
        {o + "adpo" + "first" + c + "adpo" + o + "adpo" + "second" + c + "adpo", "first"},
        {o + "name" + "n" + c + "name" + o + "adpo" + "a" + c + "adpo", "a"},
        {o + "adpox" + c + "adpo", "x"},  // tags are found as plain text
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(kv::TaggedField("adpo", text), field) << text;
}

TEST(ForAll, TrimAndBlank) {
    EXPECT_EQ(kv::Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(kv::Trim(""), "");
    // A 0x01 byte counts as blank; a lone 0xA0 byte does not.
    for (const char* blank : {"", " ", "\t\r\n ", "\x01"}) EXPECT_TRUE(kv::IsBlank(blank)) << blank;
    for (const char* text : {"a", "  a  ", "\xA0"}) EXPECT_FALSE(kv::IsBlank(text)) << text;
}

TEST(ForAll, PasswordScrambling) {
    // Each byte becomes two letters, so three bytes give six.
    EXPECT_EQ(kv::EncodePswd("abc"), "BGDHFI");
    EXPECT_EQ(kv::DecodePswd("BGDHFI"), "abc");
    EXPECT_EQ(kv::EncodePswd(""), "");
    EXPECT_EQ(kv::DecodePswd(""), "");
    // Input of odd length decodes to "".
    EXPECT_EQ(kv::DecodePswd("BGD"), "");  // odd length

    // Every byte, long enough for the counter to wrap twice; only "A" to "Y" appear.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string coded = kv::EncodePswd(all);
    // 256 bytes give 512 letters.
    ASSERT_EQ(coded.size(), 512u);
    for (char ch : coded) {
        EXPECT_GE(ch, 'A');
        EXPECT_LE(ch, 'Y');
    }
    EXPECT_EQ(kv::DecodePswd(coded), all);
    // The counter starts over after 9: the 11th byte encodes like the 1st.
    EXPECT_EQ(kv::EncodePswd("aaaaaaaaaaa").substr(20), "BG");

    // Text no encoder wrote still decodes to some bytes without trouble.
    EXPECT_EQ(kv::DecodePswd(std::string("\0\xFF", 2)).size(), 1u);

    // A stored value must be what the encoder writes: every encoding is taken, hand-typed
    // text is told apart instead of read as some other key.
    EXPECT_EQ(kv::DecodeStoredPswd(coded), all);
    // An empty stored value decodes to "", not to nullopt.
    EXPECT_EQ(kv::DecodeStoredPswd(""), "");
    for (const char* typed : {"hello", "hellos", "BGD", "AAAA", "AQ", "bgdhfi"})
        EXPECT_FALSE(kv::DecodeStoredPswd(typed).has_value()) << typed;
}
