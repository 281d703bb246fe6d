// The installation object: loading and saving its files, the session cipher, sounds, node
// lists from peers and seed nodes.
#include "core/Installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/IniFile.h"
#include "protocol/ForAll.h"
#include "support/TestInstallation.h"
#include "support/WaitFor.h"

namespace {

using kvtest::FreePort;
using kvtest::TestInstallation;

class InstallationTest : public ::testing::Test {
  protected:
    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    kv::FakeClock clock;
};

TEST_F(InstallationTest, LoadsItsFilesAndSavesAtShutdownKeepingOtherKeys) {
    const int port = FreePort();
    TestInstallation a(*loop, clock, "alice", port,
                       "ConnectionMethod=2\nMyKey=" + kv::EncodePswd("secret") +
                           "\n[System]\nWorkOnline=0\n[Layout]\nfMainLeft=77\n");
    // No kvnet.usr: the default entry allows everything.
    EXPECT_TRUE(a->Rights().IsRightGranted("anyone", false, kv::right::Alert));
    EXPECT_EQ(a->GetSettings().MyName, "alice");
    EXPECT_TRUE(a->KeySet());
    EXPECT_NE(a->SessionCipher(), nullptr);
    EXPECT_FALSE(a->Runtime().WorkOnline);
    EXPECT_EQ(a->Controller().View().workOnlineCaption, "Work Online");

    a->Controller().ToggleWorkOnline();
    a->ChangeSettings([](kv::Settings& s) { s.UseSound = false; });
    a->SaveAtShutdown();
    kv::IniFile file;
    ASSERT_TRUE(file.Load(a->ConfigPath()));
    EXPECT_TRUE(file.ReadBool("System", "WorkOnline", false));
    EXPECT_FALSE(file.ReadBool("Settings", "UseSound", true));
    EXPECT_EQ(file.ReadInteger("Layout", "fMainLeft", 0), 77);
    EXPECT_EQ(kv::DecodePswd(file.ReadString("Settings", "MyKey", "")), "secret");
}

TEST_F(InstallationTest, ASaveThatFailsIsLoggedNotLost) {
    TestInstallation a(*loop, clock, "alice", FreePort());
    // kvnet.con becomes a folder: no save can replace it (not even as root).
    const std::string path = a->ConfigPath();
    ASSERT_TRUE(std::filesystem::remove(path));
    ASSERT_TRUE(std::filesystem::create_directory(path));
    const std::string line = "Settings not saved: cannot write " + path;

    a->SaveAtShutdown();
    EXPECT_EQ(a.desktop.Count(line), 1);  // both of its writes fail: one report
    a->ApplySettings(a->GetSettings());
    EXPECT_EQ(a.desktop.Count(line), 2);
    a->WriteLastInAdpo("127.0.0.1:7000");
    EXPECT_EQ(a.desktop.Count(line), 3);
    EXPECT_EQ(a.desktop.errors, std::vector<std::string>(3, line));
}

TEST_F(InstallationTest, SessionCipherFollowsTheKey) {
    TestInstallation a(*loop, clock, "alice", FreePort(),
                       "ConnectionMethod=2\nMyKey=" + kv::EncodePswd(std::string(57, 'k')) + "\n");
    // Longer than the cipher takes: a key is set but nothing can be wrapped, and it is said.
    EXPECT_TRUE(a->KeySet());
    EXPECT_EQ(a->SessionCipher(), nullptr);
    EXPECT_TRUE(a.desktop.Logged(kv::blowfish::kKeyLengthText));

    kv::Settings s = a->GetSettings();
    s.MyKey = "short key";
    a->ApplySettings(s);
    EXPECT_NE(a->SessionCipher(), nullptr);
    s.MyKey.clear();
    a->ApplySettings(s);
    EXPECT_FALSE(a->KeySet());
    EXPECT_EQ(a->SessionCipher(), nullptr);
    kv::IniFile file;
    ASSERT_TRUE(file.Load(a->ConfigPath()));
    EXPECT_EQ(file.ReadString("Settings", "MyKey", "x"), "");
}

TEST_F(InstallationTest, AKeyThatCannotBeUnscrambledIsReportedKeptAndKeepsThePeerOffline) {
    // Typed into the file by hand: "hello" (odd length) and "hellos" (letters no encoder
    // writes) are no scrambled values. A password of the mailbox likewise.
    for (const std::string typed : {"hello", "hellos"}) {
        SCOPED_TRACE(typed);
        TestInstallation a(*loop, clock, "alice", FreePort(),
                           "ConnectionMethod=2\nMyKey=" + typed + "\nSmtpPswd=zz\n");
        EXPECT_EQ(a->GetSettings().UnreadableSecrets(),
                  (std::vector<std::string>{"MyKey", "SmtpPswd"}));
        ASSERT_EQ(a.desktop.errors.size(), 2u);
        EXPECT_NE(a.desktop.errors[0].find("MyKey"), std::string::npos);
        EXPECT_NE(a.desktop.errors[0].find("offline"), std::string::npos);
        // Never without the encryption asked for: a key counts as set, nothing can be packed,
        // and the settings are not complete, so the controller does not go online.
        EXPECT_TRUE(a->KeySet());
        EXPECT_EQ(a->SessionCipher(), nullptr);
        EXPECT_FALSE(a->SettingsComplete());
        clock.Advance(1100);
        a->Controller().Tick();
        EXPECT_FALSE(a->Peers().ListenerOpen());

        a->SaveAtShutdown();
        kv::IniFile file;
        ASSERT_TRUE(file.Load(a->ConfigPath()));
        EXPECT_EQ(file.ReadString("Settings", "MyKey", ""), typed);
        EXPECT_EQ(file.ReadString("Settings", "SmtpPswd", ""), "zz");

        // A key entered again replaces it.
        kv::Settings s = a->GetSettings();
        s.MyKey = "hello";
        a->ApplySettings(s);
        EXPECT_TRUE(a->SettingsComplete());
        ASSERT_TRUE(file.Load(a->ConfigPath()));
        EXPECT_EQ(file.ReadString("Settings", "MyKey", ""), kv::EncodePswd("hello"));
    }
}

TEST_F(InstallationTest, SettingsFilesThatAreNotRegularFilesAreRefusedAtOnce) {
    kvtest::TempDir dir;
    for (const char* name : {"kvnet.con", "kvnet.usr"}) {
        const std::string path = (dir.path() / name).string();
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);  // opening it to read would wait for ever
    }
    kvtest::RecordingDesktop desktop;
    kv::Installation inst(*loop, clock, desktop, dir.str());
    ASSERT_TRUE(inst.Load());
    EXPECT_EQ(inst.UnreadableFiles(),
              (std::vector<std::string>{dir.str() + "kvnet.con", dir.str() + "kvnet.usr"}));
    EXPECT_EQ(desktop.errors, (std::vector<std::string>{
                                  "Cannot read " + dir.str() + "kvnet.con: not a regular file",
                                  "Cannot read " + dir.str() + "kvnet.usr: not a regular file"}));
}

TEST_F(InstallationTest, SoundsPlayAtMostOnceEveryTwoSecondsAndOnlyWhenOn) {
    TestInstallation a(*loop, clock, "alice", FreePort());
    a->PlayEventSound("GetOnline.wav");
    clock.Advance(1999);
    a->PlayEventSound("GetOffline.wav");  // dropped, not queued
    clock.Advance(1);
    a->PlayEventSound("Done.wav");
    EXPECT_EQ(a.desktop.sounds, (std::vector<std::string>{"GetOnline.wav", "Done.wav"}));
    a->ChangeSettings([](kv::Settings& s) { s.UseSound = false; });
    clock.Advance(5000);
    a->PlayEventSound("Done.wav");
    EXPECT_EQ(a.desktop.sounds.size(), 2u);
}

TEST_F(InstallationTest, NodeListOfAPeerReplacesTheNodeListAndIsMerged) {
    TestInstallation a(*loop, clock, "alice", FreePort());
    a->Runtime().Seconds = 4321;
    a->Runtime().NodeList = {"10.9.9.9:1"};
    a->MergeNodeList({"10.0.0.1:6610", "10.0.0.2:6610"});
    EXPECT_EQ(a->Runtime().NodeList, (std::vector<std::string>{"10.0.0.1:6610", "10.0.0.2:6610"}));
    EXPECT_EQ(a->Runtime().LastScanTime, 4321);
    EXPECT_EQ(a->Peers().Count(), 2u);
}

TEST_F(InstallationTest, NodeListsOfPeersAreCheckedAndThePeerListIsCapped) {
    TestInstallation a(*loop, clock, "alice", FreePort());
    a->MergeNodeList({"10.0.0.1:6610", "10.0.0.1:99999", "10.0.0.2: 66 10", "hello world",
                      "1.2.3:5", "  10.0.0.3:7000\t", "10.0.0.4:0", "", "10.0.0.256:1"});
    EXPECT_EQ(a->Runtime().NodeList, (std::vector<std::string>{"10.0.0.1:6610", "10.0.0.3:7000"}));
    EXPECT_TRUE(a.desktop.Logged("Peer node list: 6 line(s) ignored"));
    EXPECT_EQ(a->Peers().Count(), 2u);

    // One list adds at most 1000 nodes.
    auto nodes = [](int from, int count) {
        std::vector<std::string> list;
        for (int i = from; i < from + count; ++i)
            list.push_back("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
                           ":6610");
        return list;
    };
    a->MergeNodeList(nodes(0, 1500));
    EXPECT_EQ(a->Runtime().NodeList.size(), 1000u);
    EXPECT_EQ(a->Peers().Count(), kv::ConnectionManager::kMaxPeers);
    // The full list makes room by dropping its oldest offline entries.
    a->MergeNodeList(nodes(1000, 5));
    EXPECT_EQ(a->Peers().Count(), kv::ConnectionManager::kMaxPeers);
    EXPECT_FALSE(a->Peers().IsListed("10.0.0.1:6610"));
    EXPECT_FALSE(a->Peers().IsListed("10.0.0.3:7000"));
    EXPECT_FALSE(a->Peers().IsListed(nodes(0, 1)[0]));
    EXPECT_TRUE(a->Peers().IsListed(nodes(1004, 1)[0]));
    EXPECT_TRUE(a.desktop.Logged("Peer list full, drop 10.0.0.1:6610"));
}

TEST_F(InstallationTest, SeedNodesComeBackAfterTheyWereDroppedAsDead) {
    TestInstallation a(*loop, clock, "alice", FreePort());
    const std::string seed = "127.0.0.1:" + std::to_string(FreePort());  // nobody listens
    a->SetSeedNodes({seed});
    std::int64_t second = 100;
    auto cycle = [&](std::int64_t at) {
        second = at;
        a->Runtime().Seconds = second;
        a->CallCycle();
    };
    cycle(100);  // merged and called
    ASSERT_EQ(a->Peers().Count(), 1u);
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] { return a->Peers().Peers()[0]->callFailures == 1; }));
    cycle(110);
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] { return a->Peers().Count() == 0; }));
    cycle(120);  // not yet: the last merge was at 100
    EXPECT_EQ(a->Peers().Count(), 0u);
    cycle(130);
    EXPECT_EQ(a->Peers().Count(), 1u);
    EXPECT_EQ(a.desktop.Count("Add offline peer " + seed), 2);
    // A seed still listed is not merged again.
    cycle(161);
    EXPECT_EQ(a.desktop.Count("Update peer list, nodes 1"), 2);
    a->Peers().DeleteAllPeers();
    // A seed of the other network kind is left out like a discovered node, and it is said.
    a->SetSeedNodes({"80.1.2.3:6610"});
    cycle(200);
    cycle(240);
    EXPECT_EQ(a->Peers().Count(), 0u);
    EXPECT_EQ(a.desktop.Count("Not calling 80.1.2.3:6610: Intranet=1 calls only private addresses"),
              1);
    a->Peers().DeleteAllPeers();
    kvtest::RunFor(*loop, 50);
}

}  // namespace
