/*
 * Checks the settings-editing functions against kv::Settings. ApplySetting and
 * ApplySettingAssignment check and store one key, DescribeSettings renders one line per key with
 * secrets hidden, WriteSettingKeys rewrites only the named keys in a config file that LoadSettings
 * reads back, and MissingSettingKeys and SettingsComplete report what is still required. Most
 * tests compare rendered lines or exact file text rather than fields, so anything DescribeSettings
 * shows is covered. Each file test gets its own TempDir folder.
 */
#include "core/SettingsEdit.h"

#include <gtest/gtest.h>

#include "protocol/ForAll.h"
#include "support/TempDir.h"

namespace {

// Each line, the last one included, ends in "\n", so searching for shown + "\n" matches a whole
// line only: "MyPort=7000\n" cannot match inside "MyPort=70001". An empty vector gives an empty
// string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

TEST(SettingsEdit, ValuesAreCheckedForTheirKind) {
    struct Case {
        const char* assignment;
        bool ok;
        const char* shown;  // the line DescribeSettings gives afterwards (when ok)
    };
    // Each row is one assignment as a user would type it. The rows mark the edges of each kind:
    // ports run from 1 to 65535 with leading zeros dropped, folders must be absolute and gain a
    // trailing "/", ConnectionMethod takes 0 to 2, and flags take only 0 or 1.
    const Case cases[] = {
        {"MyName=server", true, "MyName=server"},
        {"myname= padded name ", true, "MyName=padded name"},  // key in any case, value trimmed
        {"MyFolder=/srv/share", true, "MyFolder=/srv/share/"},
        {"MyFolder=srv/share", false, ""},
        {"MyFolder=", false, ""},
        {"MyPort=7000", true, "MyPort=7000"},
        {"MyPort=065535", true, "MyPort=65535"},
        {"MyPort=1", true, "MyPort=1"},
        {"MyPort=0", false, ""},
        {"MyPort=65536", false, ""},
        {"MyPort=70x", false, ""},
        {"MyPort=", false, ""},
        {"PopPort=110", true, "PopPort=110"},
        {"SmtpPort=-25", false, ""},
        {"ConnectionMethod=2", true, "ConnectionMethod=2"},
        {"ConnectionMethod=0", true, "ConnectionMethod=0"},
        {"ConnectionMethod=3", false, ""},
        {"Intranet=1", true, "Intranet=1"},
        {"UseCompression=0", true, "UseCompression=0"},
        {"UseSound=yes", false, ""},
        {"HidePswd=2", false, ""},
        {"WebHub=http://127.0.0.1:8080/hub/kvhub.php?x=a=b", true,
         "WebHub=http://127.0.0.1:8080/hub/kvhub.php?x=a=b"},  // only the first "=" splits
        {"MyKey=top secret", true, "MyKey=(set)"},
        {"MyKey=", true, "MyKey=(not set)"},
        {"PopUser=line\nbreak", false, ""},
        {"MyPort", false, ""},  // no "="
        {"Port=7000", false, ""},
        {"=1", false, ""},
    };
    for (const Case& c : cases) {
        kv::Settings s;
        // A non-empty secret makes the snapshot show "MyKey=(set)". So a rejected row that cleared
        // MyKey would show up as a changed description.
        s.MyKey = "before";
        const std::string before = Joined(kv::DescribeSettings(s));
        std::string key;
        const std::string error = kv::ApplySettingAssignment(s, c.assignment, &key);
        EXPECT_EQ(error.empty(), c.ok) << c.assignment << ": " << error;
        if (c.ok) {
            const std::string shown = c.shown;
            // The reported key is the canonical spelling. For example, "myname= padded name " must
            // report "MyName", which is the part of shown before the first "=".
            EXPECT_EQ(key, shown.substr(0, shown.find('='))) << c.assignment;
            // The whole description is searched because these tests do not fix the order of the
            // lines.
            EXPECT_NE(Joined(kv::DescribeSettings(s)).find(shown + "\n"), std::string::npos)
                << c.assignment;
        } else {
            // A rejected assignment must leave every described value as it was, including MyKey.
            EXPECT_EQ(Joined(kv::DescribeSettings(s)), before) << c.assignment << " changed s";
        }
    }
}

TEST(SettingsEdit, UnknownKeyNamesTheKnownOnes) {
    kv::Settings s;
    // The misspelt key must be named in the error, and every valid key must be listed after it.
    const std::string error = kv::ApplySetting(s, "MyPassword", "x");
    EXPECT_NE(error.find("unknown key 'MyPassword'"), std::string::npos) << error;
    for (const std::string& key : kv::SettingKeys())
        EXPECT_NE(error.find(key), std::string::npos) << key;
}

TEST(SettingsEdit, SecretsAreStoredScrambledAndNeverShown) {
    kv::Settings s;
    // Secrets keep their surrounding blanks, unlike "myname= padded name " in the table above,
    // whose value is trimmed.
    ASSERT_EQ(kv::ApplySetting(s, "MyKey", " abc "), "");  // secrets keep their blanks
    ASSERT_EQ(kv::ApplySetting(s, "SmtpPswd", "abc"), "");
    EXPECT_EQ(s.MyKey, " abc ");
    for (const std::string& line : kv::DescribeSettings(s)) {
        EXPECT_EQ(line.find("abc"), std::string::npos) << line;
    }
    // Secret keys are recognised in any letter case.
    EXPECT_TRUE(kv::IsSecretSetting("pOPpSWD"));
    EXPECT_FALSE(kv::IsSecretSetting("PopUser"));

    kvtest::TempDir dir;
    const std::string con = dir.str() + kv::kConfigFileName;
    // Only the two named keys go into a fresh file under [Settings]. MyKey is compared with
    // EncodePswd so that this check does not depend on how the encoding looks.
    ASSERT_TRUE(kv::WriteSettingKeys(s, con, {"MyKey", "SmtpPswd"}));
    EXPECT_EQ(dir.Read(kv::kConfigFileName),
              "[Settings]\nMyKey=" + kv::EncodePswd(" abc ") + "\nSmtpPswd=BGDHFI\n");
    kv::Settings loaded;
    // Loading decodes the scrambled values back to the exact text, blanks included.
    ASSERT_TRUE(kv::LoadSettings(loaded, con, dir.str(), 3, 3));
    EXPECT_EQ(loaded.MyKey, " abc ");
    EXPECT_EQ(loaded.SmtpPswd, "abc");
}

// Only the changed keys are written: a default that was never stored (MyName is the logon
// name) stays unstored, and every other line of the file survives.
TEST(SettingsEdit, WritingKeepsEveryOtherLine) {
    // The file holds a hand-written comment, another section, a key the program does not set
    // (Experimental), a blank line and a later section. All of these must come through unchanged.
    kvtest::TempDir dir;
    dir.Write(kv::kConfigFileName,
              "; written by hand\n"
              "[Layout]\n"
              "fMainLeft=12\n"
              "[Settings]\n"
              "Experimental=on\n"
              "MyPort=6610\n"
              "\n"
              "[Last]\n"
              "LastInAdpo=1.2.3.4:5\n");
    const std::string con = dir.str() + kv::kConfigFileName;
    kv::Settings s;
    ASSERT_TRUE(kv::LoadSettings(s, con, dir.str(), 3, 3));
    std::vector<std::string> keys;
    // The rows use a lower-case key, a folder without its trailing "/", and a key the file does
    // not have yet.
    for (const char* a : {"myport=7001", "MyFolder=/srv/share", "ConnectionMethod=2"}) {
        std::string key;
        ASSERT_EQ(kv::ApplySettingAssignment(s, a, &key), "") << a;
        keys.push_back(key);
    }
    ASSERT_TRUE(kv::WriteSettingKeys(s, con, keys));
    // MyPort is replaced where it stood. The two new keys follow the last existing [Settings]
    // line, before the blank line. MyFolder is written in its checked form, with the "/" added.
    EXPECT_EQ(dir.Read(kv::kConfigFileName),
              "; written by hand\n"
              "[Layout]\n"
              "fMainLeft=12\n"
              "[Settings]\n"
              "Experimental=on\n"
              "MyPort=7001\n"
              "MyFolder=/srv/share/\n"
              "ConnectionMethod=2\n"
              "\n"
              "[Last]\n"
              "LastInAdpo=1.2.3.4:5\n");
}

// Every key written one by one reads back as a full settings save would have stored it.
TEST(SettingsEdit, WrittenKeysLoadLikeASettingsSave) {
    // Every field gets a value, so a key that WriteSettingKeys skipped or wrote differently would
    // change the loaded description.
    kv::Settings s;
    s.MyName = "ann";
    s.MyFolder = "/srv/share/";
    s.MyPort = "7000";
    s.MyKey = "key";
    s.Intranet = true;
    s.ConnectionMethod = 0;
    s.MailAddr = "box@example.org";
    s.PopHost = "127.0.0.1";
    s.PopPort = "1110";
    s.PopUser = "pu";
    s.PopPswd = "pp";
    s.SmtpHost = "127.0.0.2";
    s.SmtpAuth = true;
    s.SmtpUser = "su";
    s.SmtpPswd = "sp";
    s.SmtpPort = "2525";
    s.WebHub = "http://127.0.0.1/hub";
    s.UseCompression = false;
    s.AutoRun = true;
    s.UseSound = false;
    s.UseTray = true;
    s.HidePswd = false;

    kvtest::TempDir edited, saved;
    // The same settings are written twice, once key by key and once by a full save, each into its
    // own folder.
    ASSERT_TRUE(kv::WriteSettingKeys(s, edited.str() + "kvnet.con", kv::SettingKeys()));
    ASSERT_TRUE(kv::SaveSettings(s, saved.str() + "kvnet.con"));
    kv::Settings a, b;
    ASSERT_TRUE(kv::LoadSettings(a, edited.str() + "kvnet.con", "/x/", 3, 3));
    ASSERT_TRUE(kv::LoadSettings(b, saved.str() + "kvnet.con", "/y/", 3, 3));
    // The descriptions hide secrets, so the three secrets are checked directly below.
    EXPECT_EQ(Joined(kv::DescribeSettings(a)), Joined(kv::DescribeSettings(b)));
    EXPECT_EQ(Joined(kv::DescribeSettings(a)), Joined(kv::DescribeSettings(s)));
    EXPECT_EQ(a.MyKey, "key");
    EXPECT_EQ(a.PopPswd, "pp");
    EXPECT_EQ(a.SmtpPswd, "sp");
}

TEST(SettingsEdit, MissingKeysFollowTheCompletenessRule) {
    kv::Settings s;
    s.MyName = "ann";
    s.MyFolder = "/srv/";
    // With only a name and a folder set, the default settings report WebHub as the only missing
    // key.
    EXPECT_EQ(kv::MissingSettingKeys(s), std::vector<std::string>{"WebHub"});
    EXPECT_FALSE(kv::SettingsComplete(s));
    s.ConnectionMethod = 0;
    s.PopUser = "";
    s.SmtpPswd = "";
    // Method 0 needs the mail keys, reported in this order. PopUser and SmtpPswd are emptied here
    // but not reported.
    EXPECT_EQ(kv::MissingSettingKeys(s),
              (std::vector<std::string>{"MailAddr", "PopHost", "PopPswd", "SmtpHost", "SmtpUser"}));
    s.ConnectionMethod = 2;
    s.MyPort = "";
    // Method 2 needs only MyPort. The value "1" is enough, as the lowest valid port in the table
    // above.
    EXPECT_EQ(kv::MissingSettingKeys(s), std::vector<std::string>{"MyPort"});
    s.MyPort = "1";
    EXPECT_TRUE(kv::MissingSettingKeys(s).empty());
    EXPECT_TRUE(kv::SettingsComplete(s));
}
