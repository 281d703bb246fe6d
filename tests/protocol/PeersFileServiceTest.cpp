/*
 * Tests the file service by calling ServeFileRequest directly on a shared folder built in a
 * temporary directory, next to an "outside" folder that no request may reach. Each test lays out
 * files with the fixture helpers, sends a request code with packed text data, then checks reply
 * codes, parsed listings, error texts and the disk afterwards. Together they pin down what
 * listings include, how delete, rename and creation behave, and how long list replies are padded
 * and rejoined from 4096-byte pieces.
 */
#include "protocol/PeersFileService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "platform/Files.h"
#include "platform/WirePath.h"
#include "protocol/Peers.h"
#include "protocol/PeersEnvelope.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using kv::ServiceReply;

// A fixed clock passed with every request, so times in replies can be compared with
// PackDosDateTime(kNow).
constexpr std::time_t kNow = 1700000000;

// Each test gets a fresh temporary directory holding "share", the served root, and "outside" with
// two files that requests must leave untouched.
class FileServiceTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so tmp_ exists before shared_ takes its path.
    FileServiceTest() : shared_((tmp_.path() / "share").string()) {
        fs::create_directories(tmp_.path() / "share");
        fs::create_directories(tmp_.path() / "outside" / "deep");
        tmp_.Write("outside/secret.txt", "secret");
        tmp_.Write("outside/deep/more.txt", "more");
    }

    // Returns every reply the request produced; several requests succeed with no reply at all,
    // giving an empty vector.
    std::vector<ServiceReply> Serve(std::uint16_t code, std::string data) {
        return kv::ServeFileRequest(shared_, code, data, kNow);
    }
    // Delete, rename and file-set requests take a packed list of texts rather than a single text.
    std::vector<ServiceReply> ServeTexts(std::uint16_t code,
                                         const std::vector<std::string>& texts) {
        return Serve(code, kv::TextsData(texts));
    }
    void Write(const std::string& rel, const std::string& content = "x") {
        tmp_.Write("share/" + rel, content);
    }
    void Mkdir(const std::string& rel) { fs::create_directories(tmp_.path() / "share" / rel); }
    // Root() is joined without a separator, so it ends in one; rel uses '/' because it is a local
    // path, not a wire path.
    bool Exists(const std::string& rel) { return kv::PathExists(shared_.Root() + rel); }

    // Everything below the outside folder, with contents, to show it was not touched.
    std::map<std::string, std::string> OutsideSnapshot() {
        std::map<std::string, std::string> snap;
        for (const auto& e : fs::recursive_directory_iterator(tmp_.path() / "outside"))
            snap[e.path().string()] =
                e.is_regular_file() ? tmp_.Read(fs::relative(e.path(), tmp_.path()).string()) : "/";
        return snap;
    }

    kvtest::TempDir tmp_;
    kv::SharedFolder shared_;
};

// Returns the first ErrorText reply's text, or empty when there is none, so a success never equals
// an error message.
std::string ErrorTextOf(const std::vector<ServiceReply>& replies) {
    for (const auto& r : replies)
        if (r.code == kv::cmd::ErrorText) return kv::FieldReader(r.data).Text();
    return {};
}

TEST_F(FileServiceTest, FolderListFlagsAndHiddenEntries) {
    Mkdir("A/B/D");
    Mkdir("A/C");
    Mkdir("A/.hidden");
    Write("A/file.txt");
    // "escape" leads outside and must not be listed; "link" points back inside and must be.
    fs::create_directory_symlink(tmp_.path() / "outside", tmp_.path() / "share" / "A" / "escape");
    fs::create_directory_symlink(tmp_.path() / "share" / "A" / "B",
                                 tmp_.path() / "share" / "A" / "link");

    // Wire paths use backslashes, and a trailing one names a folder.
    auto replies = Serve(kv::cmd::GiveFolderList, kv::TextData("A\\"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, kv::cmd::FolderList);
    const kv::FolderListing list = kv::ParseFolderList(replies[0].data);
    EXPECT_EQ(list.folder, "A\\");
    std::map<std::string, bool> got;
    for (const auto& e : list.entries) got[e.name] = e.hasSubfolders;
    // B and link have subfolders through D; C is empty; .hidden, file.txt and escape are left out.
    EXPECT_EQ(got, (std::map<std::string, bool>{{"B", true}, {"C", false}, {"link", true}}));

    // The folder "as requested", without its trailing separator too; a missing folder lists
    // nothing.
    EXPECT_EQ(kv::ParseFolderList(Serve(kv::cmd::GiveFolderList, kv::TextData("A"))[0].data)
                  .entries.size(),
              3u);
    replies = Serve(kv::cmd::GiveFolderList, kv::TextData("Nope\\"));
    ASSERT_EQ(replies.size(), 1u);
    // A missing folder still gets a FolderList, carrying only the folder text and no entries.
    EXPECT_EQ(replies[0].data, kv::TextData("Nope\\"));
}

TEST_F(FileServiceTest, FileListRegularFilesOnly) {
    Write("data.bin", std::string(1234, 'z'));
    Write(".profile", "p");
    Mkdir("folder");
    // A FIFO is neither a regular file nor a folder, so the file list must skip it.
    ASSERT_EQ(mkfifo((shared_.Root() + "pipe").c_str(), 0600), 0);
    fs::create_symlink(tmp_.path() / "outside" / "secret.txt", tmp_.path() / "share" / "secret");
    // Fixing the time lets the packed DOS time be compared exactly.
    ASSERT_TRUE(kv::SetFileModTime(shared_.Root() + "data.bin", kNow));

    const auto replies = Serve(kv::cmd::GiveFileList, kv::TextData(""));
    ASSERT_EQ(replies.size(), 1u);
    const kv::FileListing list = kv::ParseFileList(replies[0].data);
    EXPECT_EQ(list.folder, "");
    // Only .profile and data.bin remain: the folder, the FIFO and the link leading outside are
    // dropped, while hidden files are listed.
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].name, ".profile");
    EXPECT_EQ(list.entries[1].name, "data.bin");
    EXPECT_EQ(list.entries[1].size, 1234);
    EXPECT_EQ(list.entries[1].time, kv::PackDosDateTime(kNow));
}

TEST_F(FileServiceTest, FileSetOfATree) {
    Write("T/a.txt");
    Write("T/S/b.txt");
    Write("T/S/U/c.txt");
    Write("T/.h/hidden.txt");
    Mkdir("T/Empty");
    // "loop" points back at T; the expected set has each file once, so the walk does not run
    // through it again.
    fs::create_directory_symlink(tmp_.path() / "share" / "T",
                                 tmp_.path() / "share" / "T" / "S" / "loop");

    auto replies = ServeTexts(kv::cmd::GiveFileSet, {"T\\"});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, kv::cmd::FileSet);
    // Files of a folder come before those of its subfolders; the hidden .h folder and the empty
    // folder add nothing.
    EXPECT_EQ(kv::ParseFileSet(replies[0].data),
              (std::vector<std::string>{"T\\a.txt", "T\\S\\b.txt", "T\\S\\U\\c.txt"}));

    // An empty tree: no reply at all.
    Mkdir("E/F/G");
    // A tree holding only folders gives no reply, not an empty FileSet.
    EXPECT_TRUE(ServeTexts(kv::cmd::GiveFileSet, {"E\\"}).empty());
}

TEST_F(FileServiceTest, DeleteFolderTreeAndFiles) {
    Write("A/x.txt");
    Write("A/B/y.txt");
    Write("A/B/D/z.txt");
    Write("A/C/w.txt");
    Write("keep.txt");
    Write("gone.txt");
    // Deleting A must remove this link without deleting through it, as the check on secret.txt
    // shows.
    fs::create_directory_symlink(tmp_.path() / "outside", tmp_.path() / "share" / "A" / "out");

    // A folder tree and a single file in one request; success gives no reply.
    EXPECT_TRUE(ServeTexts(kv::cmd::DeleteFiles, {"A\\", "gone.txt"}).empty());
    EXPECT_FALSE(Exists("A"));
    EXPECT_FALSE(Exists("gone.txt"));
    EXPECT_TRUE(Exists("keep.txt"));
    EXPECT_TRUE(kv::PathExists((tmp_.path() / "outside" / "secret.txt").string()));

    // A hidden subfolder is not entered, so its parent stays: reported as an error.
    Write("H/.git/config");
    Write("H/file");
    // The hidden .git folder is not entered, so H is not empty and cannot be removed, though
    // H/file is still deleted.
    EXPECT_EQ(ErrorTextOf(ServeTexts(kv::cmd::DeleteFiles, {"H\\"})), "Error deleting file");
    EXPECT_FALSE(Exists("H/file"));
    EXPECT_EQ(ErrorTextOf(ServeTexts(kv::cmd::DeleteFiles, {"missing.txt"})),
              "Error deleting file");
}

TEST_F(FileServiceTest, RenameNeverReplaces) {
    Write("a.txt", "A");
    Write("b.txt", "B");
    Mkdir("dir");
    Mkdir("other");
    // An existing target is refused and keeps its content, as the next line checks.
    EXPECT_EQ(ErrorTextOf(ServeTexts(kv::cmd::RenameFile, {"a.txt", "b.txt"})),
              "Error renaming file a.txt");
    EXPECT_EQ(tmp_.Read("share/b.txt"), "B");
    EXPECT_EQ(ErrorTextOf(ServeTexts(kv::cmd::RenameFile, {"dir", "other"})),
              "Error renaming file dir");
    // The error names only the source's last component: "dir\missing" gives "missing".
    EXPECT_EQ(ErrorTextOf(ServeTexts(kv::cmd::RenameFile, {"dir\\missing", "x"})),
              "Error renaming file missing");

    // A rename can also move a file into a subfolder.
    EXPECT_TRUE(ServeTexts(kv::cmd::RenameFile, {"a.txt", "dir\\c.txt"}).empty());
    EXPECT_EQ(tmp_.Read("share/dir/c.txt"), "A");
    EXPECT_TRUE(ServeTexts(kv::cmd::RenameFile, {"dir", "moved"}).empty());
    EXPECT_TRUE(Exists("moved/c.txt"));
}

TEST_F(FileServiceTest, NewFoldersAndFiles) {
    Mkdir("P");
    // The first name is taken on the first call, so the second gets the number 1.
    for (const char* expected : {"NewFolder", "NewFolder1"}) {
        const auto replies = Serve(kv::cmd::MakeFolder, kv::TextData("P\\"));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].code, kv::cmd::FolderMade);
        const kv::MadeEntry made = kv::ParseMade(replies[0].data);
        EXPECT_EQ(made.name, expected);
        EXPECT_EQ(made.time, kv::PackDosDateTime(kNow));
        EXPECT_TRUE(kv::IsDirectory(shared_.Root() + "P/" + expected));
    }
    // For files the number goes before the extension: NewFile1.txt.
    for (const char* expected : {"NewFile.txt", "NewFile1.txt"}) {
        const auto replies = Serve(kv::cmd::MakeFile, kv::TextData("P\\"));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].code, kv::cmd::FileMade);
        EXPECT_EQ(kv::ParseMade(replies[0].data).name, expected);
        EXPECT_EQ(tmp_.Read(std::string("share/P/") + expected), "");
    }
    // New folders create missing parents; a new file in a missing folder cannot be created.
    EXPECT_EQ(kv::ParseMade(Serve(kv::cmd::MakeFolder, kv::TextData("Q\\R\\"))[0].data).name,
              "NewFolder");
    // The error repeats the folder in wire form with backslashes.
    EXPECT_EQ(ErrorTextOf(Serve(kv::cmd::MakeFile, kv::TextData("Z\\"))),
              "Cannot create Z\\NewFile.txt");
}

// Every way out of the shared folder, for every request: refused, nothing outside touched.
TEST_F(FileServiceTest, PathEscapesAreRefused) {
    fs::create_directory_symlink(tmp_.path() / "outside", tmp_.path() / "share" / "out");
    fs::create_symlink(tmp_.path() / "outside" / "nothing", tmp_.path() / "share" / "dangling");
    Write("inside.txt", "in");
    const std::string outsideAbs = (tmp_.path() / "outside").string();
    // Covers parent components, absolute paths in both separator forms, a drive letter, links
    // leading out, a dangling link, and an embedded NUL, which needs the explicit length 7 because
    // a literal would end at the NUL.
    const std::vector<std::string> escapes = {
        "..\\outside\\",
        "..\\outside\\secret.txt",
        "A\\..\\..\\outside\\",
        "\\" + outsideAbs.substr(1) + "\\",
        outsideAbs + "/",
        "C:\\outside\\",
        "out\\",
        "out\\deep\\",
        "out\\secret.txt",
        "dangling\\",
        std::string("ok\0..\\", 7),
    };
    const auto before = OutsideSnapshot();
    for (const std::string& path : escapes) {
        SCOPED_TRACE(path);
        const std::string refused = kv::PathRefusedText(path);
        // Each listing and creating request must answer with exactly one ErrorText reply.
        for (std::uint16_t code : {kv::cmd::GiveFolderList, kv::cmd::GiveFileList,
                                   kv::cmd::GiveFileSet, kv::cmd::MakeFolder, kv::cmd::MakeFile}) {
            const auto replies = Serve(code, kv::TextData(path));
            ASSERT_EQ(replies.size(), 1u) << code;
            EXPECT_EQ(replies[0].code, kv::cmd::ErrorText) << code;
        }
        EXPECT_EQ(ErrorTextOf(ServeTexts(kv::cmd::DeleteFiles, {path + "secret.txt"})),
                  "Error deleting file");
        // Only the prefix is compared, because the component named in the error differs from path
        // to path.
        EXPECT_EQ(ErrorTextOf(ServeTexts(kv::cmd::RenameFile, {path + "secret.txt", "stolen.txt"}))
                      .rfind("Error renaming file", 0),
                  0u);
        // An escaping target is refused too, and the error names the source file.
        EXPECT_EQ(
            ErrorTextOf(ServeTexts(kv::cmd::RenameFile, {"inside.txt", path + "planted.txt"})),
            "Error renaming file inside.txt");
    }
    // The shared folder itself cannot be deleted or renamed away.
    EXPECT_EQ(ErrorTextOf(ServeTexts(kv::cmd::DeleteFiles, {".\\"})), "Error deleting file");
    // "." and ".\" both name the shared root.
    EXPECT_EQ(ErrorTextOf(ServeTexts(kv::cmd::RenameFile, {".", "x"})), "Error renaming file .");
    EXPECT_EQ(OutsideSnapshot(), before);
    EXPECT_EQ(tmp_.Read("share/inside.txt"), "in");
    // The link "out" survives, since its deletion failed along with every other escaping request.
    EXPECT_TRUE(kv::PathExists(shared_.Root() + "out"));
}

// Replies under 4096 bytes stay as they are; longer ones get 4 zero bytes, plus 4 more if that
// lands on a multiple: 8188+4 is 8192, so 8188 becomes 8196. A full last piece would otherwise
// read as more to come.
TEST(ListReplyFraming, LengthNeverAMultipleOfThePiece) {
    struct Case {
        std::size_t in, out;
    };
    for (const Case c : {Case{0, 0}, Case{4095, 4095}, Case{4096, 4100}, Case{4097, 4101},
                         Case{8188, 8196}, Case{12000, 12004}}) {
        std::string reply(c.in, 'x');
        kv::FinishListReply(reply);
        EXPECT_EQ(reply.size(), c.out) << c.in;
        EXPECT_EQ(reply.substr(c.in), std::string(c.out - c.in, '\0'));
    }
}

TEST(ListReplyFraming, JoinerJoinsFullPieces) {
    kv::ListReplyJoiner j;
    // A full 4096-byte piece is held as the start of a longer reply; the shorter "cc" ends it.
    EXPECT_TRUE(j.Feed(kv::cmd::FileList, std::string(4096, 'a')).empty());
    EXPECT_TRUE(j.Feed(kv::cmd::FileList, std::string(4096, 'b')).empty());
    auto done = j.Feed(kv::cmd::FileList, "cc");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].data, std::string(4096, 'a') + std::string(4096, 'b') + "cc");

    // A reply of another kind completes the pending one as it is.
    EXPECT_TRUE(j.Feed(kv::cmd::FolderList, std::string(4096, 'f')).empty());
    // The FileSet code flushes the held FolderList as it is, and "s" is short, so both complete at
    // once.
    done = j.Feed(kv::cmd::FileSet, "s");
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].code, kv::cmd::FolderList);
    EXPECT_EQ(done[0].data.size(), 4096u);
    EXPECT_EQ(done[1].code, kv::cmd::FileSet);
}

// A folder of 5,000 files lists whole through pieces of 4096 bytes, and the first piece alone
// still parses as a proper start of the list.
TEST_F(FileServiceTest, FiveThousandFilesListWhole) {
    Mkdir("big");
    std::set<std::string> names;
    for (int i = 0; i < 5000; ++i) {
        const std::string name = "file_with_a_longish_name_" + std::to_string(i) + ".dat";
        Write("big/" + name, "");
        names.insert(name);
    }
    const auto replies = Serve(kv::cmd::GiveFileList, kv::TextData("big\\"));
    ASSERT_EQ(replies.size(), 1u);
    const std::string& data = replies[0].data;
    // More than ten pieces, and a length that is not a multiple, so the last piece is short and
    // ends the reply.
    ASSERT_GT(data.size(), 4096u * 10);
    EXPECT_NE(data.size() % 4096, 0u);

    kv::ListReplyJoiner joiner;
    std::vector<kv::ListReplyJoiner::Complete> done;
    for (std::size_t at = 0; at < data.size(); at += 4096)
        for (auto& c : joiner.Feed(kv::cmd::FileList, std::string_view(data).substr(at, 4096)))
            done.push_back(std::move(c));
    ASSERT_EQ(done.size(), 1u);
    const kv::FileListing list = kv::ParseFileList(done[0].data);
    std::set<std::string> got;
    for (const auto& e : list.entries) got.insert(e.name);
    EXPECT_EQ(got, names);

    // Parsing the first piece alone still yields the folder and its leading entries.
    const kv::FileListing first = kv::ParseFileList(std::string_view(data).substr(0, 4096));
    EXPECT_EQ(first.folder, "big\\");
    EXPECT_GT(first.entries.size(), 50u);
    EXPECT_TRUE(names.count(first.entries.front().name));
}

}  // namespace
