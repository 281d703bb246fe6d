/*
 * Tests the kvnet.con settings file. LoadSettings fills a Settings from INI text using per-key
 * parsing rules and defaults, and SaveSettings writes its own keys back while keeping every other
 * line. Installation gives each test its own temporary folder and config path. Load passes the
 * lengths of the ping and IP-site lists, so stored indexes can be checked against them.
 * SettingsComplete decides, by connection method, whether the required fields are filled, and the
 * single-key and layout helpers read or write one value at a time.
 */
#include "discovery/ForAllSettings.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "protocol/ForAll.h"
#include "support/TempDir.h"

namespace {

// An installation folder with its kvnet.con.
struct Installation {
    kvtest::TempDir dir;
    // The initialiser uses dir, which works because dir is declared first. The path is built by
    // plain concatenation, so it relies on dir.str() ending with a separator.
    std::string con = dir.str() + kv::kConfigFileName;

    // Both list lengths default to 3. A failed load is reported through EXPECT_TRUE, but the
    // settings are still returned so later checks can run.
    kv::Settings Load(std::size_t pingHosts = 3, std::size_t ipSites = 3) {
        kv::Settings s;
        EXPECT_TRUE(kv::LoadSettings(s, con, dir.str(), pingHosts, ipSites));
        return s;
    }
};

}  // namespace

TEST(Settings, MissingFileGivesDefaultsThatAreNotComplete) {
    Installation inst;
    kv::Settings s = inst.Load();
    // With no file, the name falls back to the logon user name and the folder to one under the
    // installation folder. The default method 1 needs a WebHub, which is empty, so the settings
    // are not complete.
    EXPECT_EQ(s.MyName, kv::LogonUserName());
    EXPECT_FALSE(s.MyName.empty());
    EXPECT_EQ(s.MyFolder, inst.dir.str() + "My Shared Folder/");
    EXPECT_EQ(s.MyPort, "6610");
    EXPECT_EQ(s.MyKey, "");
    EXPECT_EQ(s.ConnectionMethod, 1);
    EXPECT_EQ(s.WebHub, "");
    EXPECT_EQ(s.PopPort, "110");
    EXPECT_EQ(s.SmtpPort, "25");
    EXPECT_FALSE(s.Intranet);
    EXPECT_FALSE(s.SmtpAuth);
    EXPECT_TRUE(s.UseCompression);
    EXPECT_FALSE(s.AutoRun);
    EXPECT_TRUE(s.UseSound);
    EXPECT_FALSE(s.UseTray);
    EXPECT_TRUE(s.HidePswd);
    EXPECT_FALSE(kv::SettingsComplete(s));
    EXPECT_FALSE(std::filesystem::exists(inst.con));  // loading never creates the file
}

TEST(Settings, StoredValuesAreReadWithTheirRules) {
    Installation inst;
    // CRLF line ends are accepted. The key and password values are stored encoded, and the checks
    // below give what each one loads as.
    inst.dir.Write("kvnet.con",
                   "[Settings]\r\n"
                   "MyName=\r\n"                  // empty: the user name
                   "MyFolder = /srv/share/ \r\n"  // blanks around values are dropped
                   "MyPort= 7000\t\r\n"
                   "MyKey=BGDHFI\r\n"
                   "PopPswd=BGD\r\n"  // odd length: empty
                   "SmtpPswd=BGDHFI\r\n"
                   "Intranet=5\r\n"          // non-zero is true
                   "UseCompression=yes\r\n"  // not a number: default (true)
                   "UseSound=0\r\n"
                   "ConnectionMethod=abc\r\n"  // not a number: default (1)
                   "WebHub=http://hub/x.php?a=b\r\n"
                   "[Last]\r\n"
                   "LastInAdpo=10.0.0.1:6610\r\n");
    kv::Settings s = inst.Load();
    EXPECT_EQ(s.MyName, kv::LogonUserName());
    EXPECT_EQ(s.MyFolder, "/srv/share/");
    EXPECT_EQ(s.MyPort, "7000");
    EXPECT_EQ(s.MyKey, "abc");
    EXPECT_EQ(s.PopPswd, "");
    EXPECT_EQ(s.SmtpPswd, "abc");
    EXPECT_TRUE(s.Intranet);
    EXPECT_TRUE(s.UseCompression);
    EXPECT_FALSE(s.UseSound);
    EXPECT_EQ(s.ConnectionMethod, 1);
    EXPECT_EQ(s.WebHub, "http://hub/x.php?a=b");
    EXPECT_EQ(s.LastInAdpo, "10.0.0.1:6610");
    // Complete because name, folder and port are set and method 1 has its WebHub.
    EXPECT_TRUE(kv::SettingsComplete(s));
}

TEST(Settings, ListIndexesOutsideTheListsLoadAsZero) {
    struct Case {
        const char* stored;
        std::size_t count;
        int loaded;
    };
    // Worked: "2" of 3 stays 2. "3" of 3 is one past the last index and loads as 0, as do "-1" and
    // "x". With empty lists, any stored value loads as 0.
    const Case cases[] = {{"2", 3, 2}, {"7", 3, 0}, {"3", 3, 0}, {"-1", 3, 0},
                          {"x", 3, 0}, {"0", 0, 0}, {"1", 0, 0}};
    for (const auto& c : cases) {
        Installation inst;
        inst.dir.Write("kvnet.con", std::string("[Last]\nPingIndex=") + c.stored +
                                        "\nIPSiteIndex=" + c.stored + "\n");
        kv::Settings s = inst.Load(c.count, c.count);
        EXPECT_EQ(s.PingIndex, c.loaded) << c.stored << " of " << c.count;
        EXPECT_EQ(s.IPSiteIndex, c.loaded) << c.stored << " of " << c.count;
    }
    // The two lists are clamped each against its own length.
    Installation inst;
    inst.dir.Write("kvnet.con", "[Last]\nPingIndex=4\nIPSiteIndex=4\n");
    // The ping list has 5 entries, so 4 stays 4; the IP-site list has 2, so its 4 loads as 0.
    kv::Settings s = inst.Load(5, 2);
    EXPECT_EQ(s.PingIndex, 4);
    EXPECT_EQ(s.IPSiteIndex, 0);
}

TEST(Settings, SaveWritesItsKeysAndKeepsEveryOtherLine) {
    Installation inst;
    inst.dir.Write("kvnet.con",
                   "[Layout]\n"
                   "fMainLeft=12\n"
                   "LocalFlat=1\n"
                   "\n"
                   "[Settings]\n"
                   "Experimental=on\n"
                   "MyPort=1\n"
                   "\n"
                   "[Last]\n"
                   "LastInAdpo=1.2.3.4:5\n"
                   "\n"
                   "[Extra]\n"
                   "k=v\n");
    // Saving keeps existing [Settings] keys in place with the values from s, so MyPort=1 stays
    // where it was, and appends the remaining keys in a fixed order before the section's blank
    // line. [Last] gets only the two indexes added, and [Layout] and [Extra] are untouched.
    kv::Settings s = inst.Load();
    s.MyName = "ann";
    s.MyFolder = "/srv/share/";
    s.MyKey = "abc";
    s.PopPswd = "pw";
    s.ConnectionMethod = 0;
    s.PingIndex = 2;
    s.LastInAdpo = "9.9.9.9:9";  // never written by a settings save
    ASSERT_TRUE(kv::SaveSettings(s, inst.con));

    EXPECT_EQ(inst.dir.Read("kvnet.con"),
              "[Layout]\n"
              "fMainLeft=12\n"
              "LocalFlat=1\n"
              "\n"
              "[Settings]\n"
              "Experimental=on\n"
              "MyPort=1\n"
              "MyName=ann\n"
              "MyFolder=/srv/share/\n"
              "MyKey=BGDHFI\n"
              "Intranet=0\n"
              "ConnectionMethod=0\n"
              "MailAddr=\n"
              "PopHost=\n"
              "PopPort=110\n"
              "PopUser=\n"
              "PopPswd=AHII\n"
              "SmtpHost=\n"
              "SmtpAuth=0\n"
              "SmtpUser=\n"
              "SmtpPswd=\n"
              "SmtpPort=25\n"
              "WebHub=\n"
              "UseCompression=1\n"
              "AutoRun=0\n"
              "UseSound=1\n"
              "UseTray=0\n"
              "HidePswd=1\n"
              "\n"
              "[Last]\n"
              "LastInAdpo=1.2.3.4:5\n"
              "PingIndex=2\n"
              "IPSiteIndex=0\n"
              "\n"
              "[Extra]\n"
              "k=v\n");
    // DecodePswd turns the stored PopPswd back into the value that was set; empty passwords are
    // written empty.
    EXPECT_EQ(kv::DecodePswd("AHII"), "pw");
}

TEST(Settings, SaveThenLoadGivesTheSameValuesPerInstallation) {
    Installation a, b;
    kv::Settings sa = a.Load();
    sa.MyName = "ann";
    // The key contains a byte above ASCII, an '=' and a trailing blank, yet it must load back
    // exactly, although loading trims blanks around values.
    sa.MyKey = "k\xE9y with = and spaces ";
    sa.PopPswd = "p";
    sa.SmtpPswd = "s";
    sa.UseTray = true;
    sa.HidePswd = false;
    sa.ConnectionMethod = 7;
    sa.PingIndex = 1;
    sa.IPSiteIndex = 2;
    // Each installation has its own file, so saving b must not alter what a loads.
    kv::Settings sb = b.Load();
    sb.MyName = "bob";
    ASSERT_TRUE(kv::SaveSettings(sa, a.con));
    ASSERT_TRUE(kv::SaveSettings(sb, b.con));

    kv::Settings ra = a.Load();
    kv::Settings rb = b.Load();
    EXPECT_EQ(ra.MyName, "ann");
    EXPECT_EQ(ra.MyKey, sa.MyKey);
    EXPECT_EQ(ra.PopPswd, "p");
    EXPECT_EQ(ra.SmtpPswd, "s");
    EXPECT_TRUE(ra.UseTray);
    EXPECT_FALSE(ra.HidePswd);
    EXPECT_EQ(ra.ConnectionMethod, 7);
    EXPECT_EQ(ra.PingIndex, 1);
    EXPECT_EQ(ra.IPSiteIndex, 2);
    EXPECT_TRUE(kv::SettingsComplete(ra));  // an unknown method counts as complete
    EXPECT_EQ(rb.MyName, "bob");
    EXPECT_EQ(rb.MyKey, "");
}

TEST(Settings, UnreadableOrUnwritableFileChangesNothing) {
    Installation inst;
    // The file's place is taken by a folder: loading keeps the defaults, saving does nothing.
    std::filesystem::create_directory(inst.con);
    kv::Settings s;
    s.MyPort = "1";
    EXPECT_FALSE(kv::LoadSettings(s, inst.con, inst.dir.str(), 3, 3));
    EXPECT_EQ(s.MyPort, "6610");
    EXPECT_FALSE(kv::SaveSettings(s, inst.con));
    EXPECT_TRUE(std::filesystem::is_directory(inst.con));

    // A folder that cannot hold the file.
    inst.dir.Write("blocker", "");
    EXPECT_FALSE(kv::SaveSettings(s, inst.dir.str() + "blocker/kvnet.con"));
    EXPECT_FALSE(kv::WriteValue(inst.dir.str() + "blocker/kvnet.con", "Last", "LastInAdpo", "x"));
    EXPECT_FALSE(kv::WriteLayoutInteger(inst.dir.str() + "blocker/kvnet.con", "LocalFlat", 1));
}

TEST(Settings, CompletenessRule) {
    kv::Settings mail;
    mail.MyName = "ann";
    mail.MyFolder = "/srv/";
    mail.ConnectionMethod = 0;
    mail.PopHost = "pop";
    mail.MailAddr = "circle@example.org";
    mail.PopPswd = "pw";
    mail.SmtpHost = "smtp";
    mail.SmtpUser = "u";
    EXPECT_TRUE(kv::SettingsComplete(mail));  // PopUser and SmtpPswd are not needed

    using Field = std::string kv::Settings::*;
    // Emptying any one of these alone makes the mail settings incomplete.
    const Field required[] = {&kv::Settings::MyName,   &kv::Settings::MyFolder,
                              &kv::Settings::MyPort,   &kv::Settings::PopHost,
                              &kv::Settings::PopPort,  &kv::Settings::MailAddr,
                              &kv::Settings::PopPswd,  &kv::Settings::SmtpHost,
                              &kv::Settings::SmtpUser, &kv::Settings::SmtpPort};
    for (Field f : required) {
        kv::Settings s = mail;
        s.*f = "";
        EXPECT_FALSE(kv::SettingsComplete(s));
    }

    kv::Settings hub = mail;
    hub.ConnectionMethod = 1;
    EXPECT_FALSE(kv::SettingsComplete(hub));  // the mail values do not help the hub
    hub.WebHub = "http://hub/";
    // With method 1, PopHost is no longer required, so emptying it keeps the settings complete
    // once WebHub is set.
    hub.PopHost = "";
    EXPECT_TRUE(kv::SettingsComplete(hub));
}

TEST(Settings, SingleKeyWritesAndLayoutHelpers) {
    Installation inst;
    // A missing file, like a missing key, reads as 0.
    EXPECT_EQ(kv::ReadLayoutInteger(inst.con, "LocalFlat"), 0);  // no file
    ASSERT_TRUE(kv::WriteLayoutInteger(inst.con, "LocalFlat", 1));
    ASSERT_TRUE(kv::WriteValue(inst.con, "Last", "LastInAdpo", "1.2.3.4:6610"));
    ASSERT_TRUE(kv::WriteLayoutInteger(inst.con, "LocalFlat", 0));
    ASSERT_TRUE(kv::WriteLayoutInteger(inst.con, "fMainLeft", -20));
    // The first layout write creates [Layout] ahead of the later [Last]. Rewriting LocalFlat
    // updates it in place, new keys are appended, and sections are separated by a blank line.
    EXPECT_EQ(inst.dir.Read("kvnet.con"),
              "[Layout]\nLocalFlat=0\nfMainLeft=-20\n\n[Last]\nLastInAdpo=1.2.3.4:6610\n");
    EXPECT_EQ(kv::ReadLayoutInteger(inst.con, "fMainLeft"), -20);
    EXPECT_EQ(kv::ReadLayoutInteger(inst.con, "Absent"), 0);
    EXPECT_EQ(inst.Load().LastInAdpo, "1.2.3.4:6610");

    // FromText parses the text directly, so these helpers are checked without any file.
    auto ini = kv::IniFile::FromText(
        "[Layout]\nfMainTop=40\nfMainWidth=wide\nViewLog=0\nPeerDetails=\n[System]\nWorkOnline="
        "0\n");
    int top = 1, width = 500, height = 300;
    bool viewLog = true, details = true;
    kv::ReadLayoutIfPresent(ini, "fMainTop", top);
    kv::ReadLayoutIfPresent(ini, "fMainWidth", width);    // not a number: design value stays
    kv::ReadLayoutIfPresent(ini, "fMainHeight", height);  // absent: design value stays
    kv::ReadLayoutIfPresent(ini, "ViewLog", viewLog);
    // An empty value leaves the bool unchanged, while "0" sets it to false.
    kv::ReadLayoutIfPresent(ini, "PeerDetails", details);
    EXPECT_EQ(top, 40);
    EXPECT_EQ(width, 500);
    EXPECT_EQ(height, 300);
    EXPECT_FALSE(viewLog);
    EXPECT_TRUE(details);

    EXPECT_FALSE(kv::ReadWorkOnline(ini));
    // An IniFile with no WorkOnline key reads as online; WriteWorkOnline then changes the value
    // held in ini.
    EXPECT_TRUE(kv::ReadWorkOnline(kv::IniFile()));  // absent: online
    kv::WriteWorkOnline(ini, true);
    EXPECT_TRUE(kv::ReadWorkOnline(ini));
}
