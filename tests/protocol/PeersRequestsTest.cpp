// The browser's request calls against a real peer: every request reaches the peer's service
// and its answer comes back through the typed desktop hooks.
#include "protocol/PeersRequests.h"

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "protocol/PeersEnvelope.h"
#include "support/FilePeers.h"
#include "support/TempDir.h"

namespace {

using kvtest::files::FilePair;

TEST(PeersRequests, RequestDataLayout) {
    // The shared folder itself is a packed empty text: four zero bytes.
    EXPECT_EQ(kv::FolderRequestData(""), std::string(4, '\0'));
    EXPECT_EQ(kv::RenameRequestData("a", "bc"), std::string("\1\0\0\0a\2\0\0\0bc", 11));
    EXPECT_EQ(kv::PathsRequestData({"A\\", "b"}), kv::TextsData({"A\\", "b"}));
}

TEST(PeersRequests, EachRequestGetsItsTypedAnswer) {
    kvtest::TempDir tmp;
    FilePair pair(tmp.str());
    ASSERT_TRUE(pair.Connect());
    tmp.Write("b/Docs/Sub/deep.txt", "deep");
    tmp.Write("b/Docs/top.txt", "12345");
    tmp.Write("b/gone.txt", "x");
    tmp.Write("b/old.txt", "x");
    pair.a->OpenBrowser();
    kv::TPeer& peer = *pair.a->peer;
    auto& seen = pair.a->desktop;

    kv::RequestFolderList(peer, "");
    kv::RequestFileList(peer, "Docs\\");
    kv::RequestFileSet(peer, {"Docs\\"});
    kv::RequestNewFolder(peer, "Docs\\");
    kv::RequestNewFile(peer, "");
    ASSERT_TRUE(pair.WaitFor([&] { return seen.made.size() == 2; }));

    ASSERT_EQ(seen.folderLists.size(), 1u);
    ASSERT_EQ(seen.folderLists[0].entries.size(), 1u);
    EXPECT_EQ(seen.folderLists[0].entries[0].name, "Docs");
    EXPECT_TRUE(seen.folderLists[0].entries[0].hasSubfolders);
    ASSERT_EQ(seen.fileLists.size(), 1u);
    EXPECT_EQ(seen.fileLists[0].folder, "Docs\\");
    ASSERT_EQ(seen.fileLists[0].entries.size(), 1u);
    EXPECT_EQ(seen.fileLists[0].entries[0].size, 5);
    ASSERT_EQ(seen.fileSets.size(), 1u);
    EXPECT_EQ(seen.fileSets[0], (std::vector<std::string>{"Docs\\top.txt", "Docs\\Sub\\deep.txt"}));
    EXPECT_EQ(seen.made, (std::vector<std::string>{"folder NewFolder", "file NewFile.txt"}));
    EXPECT_TRUE(kv::IsDirectory(pair.b->folder + "Docs/NewFolder"));

    // Delete and rename have no answer on success; a following list shows their effect.
    kv::RequestDelete(peer, {"gone.txt"});
    kv::RequestRename(peer, "old.txt", "new.txt");
    kv::RequestFileList(peer, "");
    ASSERT_TRUE(pair.WaitFor([&] { return seen.fileLists.size() == 2; }));
    std::vector<std::string> names;
    for (const auto& e : seen.fileLists[1].entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"NewFile.txt", "new.txt"}));

    // A refused rename comes back as its own hook.
    pair.b->Deny(kv::right::Rename);
    kv::RequestRename(peer, "new.txt", "newer.txt");
    ASSERT_TRUE(pair.WaitFor([&] { return seen.renameRefused == 1; }));
    EXPECT_TRUE(kv::PathExists(pair.b->folder + "new.txt"));
}

}  // namespace
