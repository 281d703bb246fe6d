/*
 * Checks AccessRights, which reads the user sections of a kvnet.usr file into a list (last section
 * first, with a Default entry added when none exists). It answers IsRightGranted and the password
 * lookups by name and login state, edits entries (add, rename, delete, rights, passwords), and
 * SaveUsers writes the entries back in file order. Each test writes the file text into its own
 * TempDir, loads it, then checks lookups, the saved text or a reload. RecordingDesktop records the
 * delete confirmation question and returns the preset answer.
 */
#include "core/uAccess.h"

#include <gtest/gtest.h>

#include "core/Desktop.h"
#include "protocol/ForAll.h"
#include "support/RecordingDesktop.h"
#include "support/TempDir.h"

namespace {

using kv::AccessRights;
using kv::kAllRights;
using kv::TUser;

class AccessTest : public ::testing::Test {
  protected:
    // Every AccessRights object in a test points at the same file in the fixture's folder, so a
    // second object reloads what the first one saved.
    std::string Path() const { return dir.str() + "kvnet.usr"; }
    void WriteFile(const std::string& text) { dir.Write("kvnet.usr", text); }
    kvtest::TempDir dir;
};

TEST_F(AccessTest, FreshInstallationGrantsEverythingToAnyone) {
    AccessRights rights(Path());
    rights.LoadUsers();  // no file
    ASSERT_EQ(rights.Users().size(), 1u);
    EXPECT_EQ(rights.Users()[0]->name, "Default");
    EXPECT_EQ(rights.Users()[0]->rights, kAllRights);
    // Rights 0 to 8 are the nine rights that kAllRights covers. Without a file, each is granted
    // whether or not the peer logged in.
    for (int r = 0; r <= 8; ++r) {
        EXPECT_TRUE(rights.IsRightGranted("Anyone", false, r));
        EXPECT_TRUE(rights.IsRightGranted("Anyone", true, r));
    }
    // A right number outside 0 to 8 is never granted, even with all rights set.
    EXPECT_FALSE(rights.IsRightGranted("Anyone", true, 9));  // unassigned bit
    EXPECT_FALSE(rights.IsRightGranted("Anyone", true, 16));
    EXPECT_FALSE(rights.IsRightGranted("Anyone", true, -1));
    EXPECT_EQ(rights.HisPswdOf("Anyone"), "");
    EXPECT_EQ(rights.MyPswdOf("Anyone"), "");
}

// Which entry answers, by name, login and the file's content.
TEST_F(AccessTest, LookupRulesTable) {
    // Default may only chat; Desk2 (no password) may browse; Locked (password) may download.
    // Dup appears twice: the earlier section (nearer the end of the list) answers.
    WriteFile(
        "[Default]\nChat=1\n"
        "[Desk2]\nBrowse=1\n"
        "[Locked]\nHisPswd=" +
        kv::EncodePswd("secret") + "\nMyPswd=" + kv::EncodePswd("mine") +
        "\nDownload=1\n"
        "[Dup]\nUpload=1\n"
        "[Dup]\nDelete=1\n");
    // In the table, rights are bit numbers. Default grants only 1, Desk2 grants 2, Locked grants
    // 3, and the two Dup sections grant 4 and 5.
    AccessRights rights(Path());
    rights.LoadUsers();

    struct Case {
        const char* name;
        bool loggedIn;
        int right;
        bool granted;
    } cases[] = {
        {"Desk2", true, 2, true},     // own entry when logged in
        {"Desk2", true, 1, false},    // own entry replaces Default entirely
        {"desk2", true, 2, false},    // names compare case-sensitively: Default
        {"desk2", true, 1, true},     //
        {"Locked", false, 3, false},  // not logged in: Default
        {"Locked", false, 1, true},   //
        {"Locked", true, 3, true},    // after a successful login: own rights
        {"Dup", true, 4, true},       // earlier section in the file answers
        {"Dup", true, 5, false},      //
        {"Nobody", true, 1, true},    // no entry: Default
        {"Nobody", true, 0, false},   //
    };
    // Each case looks up the name with its login state, so one entry is checked under several
    // conditions.
    for (const Case& c : cases)
        EXPECT_EQ(rights.IsRightGranted(c.name, c.loggedIn, c.right), c.granted)
            << c.name << " loggedIn=" << c.loggedIn << " right=" << c.right;

    EXPECT_EQ(rights.HisPswdOf("Locked"), "secret");
    EXPECT_EQ(rights.MyPswdOf("Locked"), "mine");
    EXPECT_EQ(rights.HisPswdOf("Desk2"), "");
    // Password lookup is case-sensitive as well: "locked" falls back to Default, which has no
    // password.
    EXPECT_EQ(rights.HisPswdOf("locked"), "");

    // The list holds the sections last first, with their load positions.
    ASSERT_EQ(rights.Users().size(), 5u);
    EXPECT_EQ(rights.Users()[0]->name, "Dup");
    // Default is the first section in the file, so it ends up last, at position 4, and carries
    // index 4.
    EXPECT_EQ(rights.Users()[4]->name, "Default");
    EXPECT_EQ(rights.Users()[4]->index, 4);
}

TEST_F(AccessTest, MissingDefaultSectionIsAddedWithAllRights) {
    WriteFile("[Desk2]\nBrowse=1\n");
    AccessRights rights(Path());
    rights.LoadUsers();
    // The added Default goes to the end of the list and grants every right, even to a peer that
    // did not log in.
    ASSERT_EQ(rights.Users().size(), 2u);
    EXPECT_EQ(rights.Users()[1]->name, "Default");
    EXPECT_TRUE(rights.IsRightGranted("Other", false, 8));
}

TEST_F(AccessTest, SaveWritesScrambledPasswordsAndReloadsTheSameList) {
    AccessRights rights(Path());
    rights.LoadUsers();
    TUser& a = rights.AddUser();
    // The blanks around this password are not kept: after the reload it reads back as "his pw".
    AccessRights::SetHisPswd(a, "  his pw  ");
    AccessRights::SetMyPswd(a, "abc");
    // Only right 6 is left, so the reload can check an exact bit mask.
    AccessRights::ClearAll(a);
    AccessRights::SetRight(a, 6, true);
    ASSERT_TRUE(rights.SaveUsers());

    const std::string text = dir.Read("kvnet.usr");
    // MyPswd is written in its scrambled form, and the plain text of HisPswd appears nowhere in
    // the file.
    EXPECT_NE(text.find("MyPswd=BGDHFI"), std::string::npos) << text;
    EXPECT_EQ(text.find("his pw"), std::string::npos);
    // Sections in file order (list reversed): the added entry comes first in the file.
    EXPECT_LT(text.find("[NewUser1]"), text.find("[Default]"));
    // All nine rights keys are written.
    EXPECT_NE(text.find("NewFolder=0"), std::string::npos);

    AccessRights again(Path());
    again.LoadUsers();
    // The reload gives the same order as before the save: Default first, then NewUser1.
    ASSERT_EQ(again.Users().size(), 2u);
    EXPECT_EQ(again.Users()[0]->name, "Default");
    EXPECT_EQ(again.Users()[1]->name, "NewUser1");
    EXPECT_EQ(again.HisPswdOf("NewUser1"), "his pw");
    EXPECT_EQ(again.MyPswdOf("NewUser1"), "abc");
    EXPECT_EQ(again.Users()[1]->rights, 1u << 6);
}

// A password that cannot be unscrambled (odd length, letters no encoder writes) never opens
// the entry: the peer is asked for a password nobody knows, no challenge is answered with it,
// the stored text survives a save untouched, and setting the password again replaces it.
TEST_F(AccessTest, PasswordsThatCannotBeUnscrambledLockTheEntryAndAreKept) {
    // Odd's HisPswd has odd length and its MyPswd uses letters no encoder writes. Good's password
    // is properly scrambled, so only Odd is listed.
    WriteFile("[Odd]\nHisPswd=ABC\nMyPswd=zz\nDownload=1\n[Good]\nHisPswd=" + kv::EncodePswd("pw") +
              "\n[Default]\nDownload=1\n");
    AccessRights rights(Path());
    ASSERT_TRUE(rights.LoadUsers());
    EXPECT_EQ(rights.UnreadablePasswords(), std::vector<std::string>{"Odd"});
    EXPECT_EQ(rights.UnreadablePasswordText("Odd"),
              "The password of Odd in " + Path() +
                  " is not stored scrambled and cannot be read; it is kept as it is. Set it "
                  "again in the access rights: until then Odd cannot log in.");
    // Asking with a long generated text that differs from the stored one means no peer can supply
    // it.
    const std::string asked = rights.HisPswdOf("Odd");
    EXPECT_GE(asked.size(), 16u);
    EXPECT_NE(asked, "ABC");
    EXPECT_EQ(rights.MyPswdOf("Odd"), "");
    EXPECT_EQ(rights.FindUser("Odd")->hisPswd, "");  // the window shows nothing to reuse
    EXPECT_EQ(rights.HisPswdOf("Good"), "pw");

    // The unreadable texts are saved exactly as they were read.
    ASSERT_TRUE(rights.SaveUsers());
    const std::string saved = dir.Read("kvnet.usr");
    EXPECT_NE(saved.find("HisPswd=ABC\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("MyPswd=zz\n"), std::string::npos) << saved;

    AccessRights::SetHisPswd(*rights.FindUser("Odd"), "new");
    ASSERT_TRUE(rights.SaveUsers());
    AccessRights again(Path());
    ASSERT_TRUE(again.LoadUsers());
    EXPECT_EQ(again.HisPswdOf("Odd"), "new");
    // Only HisPswd was replaced, so the unreadable MyPswd still lists Odd.
    EXPECT_EQ(again.UnreadablePasswords(), std::vector<std::string>{"Odd"});  // MyPswd still
}

TEST_F(AccessTest, CancelReloadsAndDropsEdits) {
    AccessRights rights(Path());
    rights.LoadUsers();
    ASSERT_TRUE(rights.SaveUsers());
    // Rights changes take effect on the loaded entry at once. Reloading rereads the file saved
    // above and drops the change.
    AccessRights::SetRight(rights.DefaultUser(), 2, false);  // uncheck "Browse files"
    EXPECT_FALSE(rights.IsRightGranted("X", false, 2));      // sessions see it at once
    rights.LoadUsers();                                      // "Cancel"
    EXPECT_TRUE(rights.IsRightGranted("X", false, 2));
}

TEST_F(AccessTest, AddNumbersNewUsersAndDeleteRemovesExactlyThatEntry) {
    AccessRights rights(Path());
    rights.LoadUsers();
    // Clearing right 0 makes Default's rights differ from kAllRights, so the check below shows a
    // real copy of Default's rights.
    AccessRights::SetRight(rights.DefaultUser(), 0, false);
    TUser& first = rights.AddUser();
    TUser& second = rights.AddUser();
    EXPECT_EQ(first.name, "NewUser1");
    EXPECT_EQ(second.name, "NewUser2");
    EXPECT_EQ(first.rights, rights.DefaultUser().rights);  // a copy of Default's rights
    EXPECT_TRUE(first.hisPswd.empty());

    kvtest::RecordingDesktop desk;
    // A "no" answer keeps the entry, but the question is still asked, with the exact text and
    // title.
    desk.answer = false;
    EXPECT_FALSE(rights.DeleteUser(first, desk));
    EXPECT_EQ(rights.Users().size(), 3u);
    ASSERT_EQ(desk.asked.size(), 1u);
    EXPECT_EQ(desk.asked[0].first, "NewUser1 will be deleted! Are you sure?");
    EXPECT_EQ(desk.asked[0].second, "Warning!");

    desk.answer = true;
    EXPECT_TRUE(rights.DeleteUser(first, desk));
    ASSERT_EQ(rights.Users().size(), 2u);
    // After NewUser1 is deleted, NewUser2 moves up to position 1.
    EXPECT_EQ(rights.Users()[1]->name, "NewUser2");
    // The freed number is taken again.
    EXPECT_EQ(rights.AddUser().name, "NewUser1");
}

TEST_F(AccessTest, NoAnswerComesFromARemovedOrRenamedEntry) {
    WriteFile("[Default]\nChat=1\n[Desk2]\nHisPswd=" + kv::EncodePswd("pw") + "\nBrowse=1\n");
    AccessRights rights(Path());
    rights.LoadUsers();
    TUser* desk2 = rights.FindUser("Desk2");
    ASSERT_NE(desk2, nullptr);
    // The entry is looked up once before it is deleted. Afterwards neither the password nor the
    // rights lookup may answer from it.
    EXPECT_EQ(rights.HisPswdOf("Desk2"), "pw");  // remembered now

    kvtest::RecordingDesktop desk;
    desk.answer = true;
    ASSERT_TRUE(rights.DeleteUser(*desk2, desk));
    EXPECT_EQ(rights.FindUser("Desk2"), nullptr);
    EXPECT_EQ(rights.HisPswdOf("Desk2"), "");
    EXPECT_FALSE(rights.IsRightGranted("Desk2", true, 2));

    TUser& added = rights.AddUser();
    EXPECT_EQ(rights.FindUser(added.name), &added);
    // After a rename, only the new name finds the entry.
    ASSERT_TRUE(rights.RenameUser(added, "Desk3"));
    EXPECT_EQ(rights.FindUser("NewUser1"), nullptr);
    EXPECT_EQ(rights.FindUser("Desk3"), &added);

    // A reload forgets the remembered entry as well.
    rights.LoadUsers();
    // The delete was never saved, so reloading brings Desk2 back from the file.
    EXPECT_EQ(rights.HisPswdOf("Desk2"), "pw");
}

TEST_F(AccessTest, DefaultCannotBeRenamedAndIsRecreatedWhenDeleted) {
    WriteFile("[Default]\nChat=1\n");
    AccessRights rights(Path());
    rights.LoadUsers();
    EXPECT_FALSE(rights.RenameUser(rights.DefaultUser(), "Other"));
    EXPECT_EQ(rights.DefaultUser().name, "Default");
    // The file's Default grants only Chat, so right 0 is refused.
    EXPECT_FALSE(rights.IsRightGranted("X", false, 0));

    kvtest::RecordingDesktop desk;
    desk.answer = true;
    // Deleting Default replaces it with a fresh Default that has all rights, and the next added
    // user copies those rights.
    ASSERT_TRUE(rights.DeleteUser(rights.DefaultUser(), desk));
    ASSERT_EQ(rights.Users().size(), 1u);
    EXPECT_EQ(rights.DefaultUser().rights, kAllRights);
    EXPECT_TRUE(rights.IsRightGranted("X", false, 0));
    EXPECT_EQ(rights.AddUser().rights, kAllRights);
}

TEST_F(AccessTest, NamesTheFileCannotKeepApartAreRefused) {
    AccessRights rights(Path());
    rights.LoadUsers();
    TUser& desk2 = rights.AddUser();
    ASSERT_TRUE(rights.RenameUser(desk2, "Desk2"));
    TUser& other = rights.AddUser();
    const std::string otherName = other.name;
    // Uniqueness is checked without regard to letter case, although lookups are case-sensitive.
    // Blanks at either end, "]", control characters and empty names are refused too, each with its
    // own message.
    const struct {
        const char* name;
        const char* problem;
    } refused[] = {
        {"desk2", "The name desk2 is already used by Desk2"},
        {"DEFAULT", "The name DEFAULT is already used by Default"},
        {"", "A user name cannot be empty"},
        {" bob", "A user name cannot begin or end with a blank"},
        {"bob\t", "A user name cannot begin or end with a blank"},
        {"a]b", "A user name cannot contain \"]\""},
        {"a\nb", "A user name cannot contain control characters"},
    };
    for (const auto& c : refused) {
        std::string error;
        EXPECT_FALSE(rights.RenameUser(other, c.name, &error)) << c.name;
        EXPECT_EQ(error, c.problem);
        // A refused rename leaves the name unchanged.
        EXPECT_EQ(other.name, otherName);
    }
    std::string error;
    EXPECT_FALSE(rights.RenameUser(rights.DefaultUser(), "Other", &error));
    EXPECT_EQ(error, "The Default entry cannot be renamed");
    EXPECT_TRUE(rights.RenameUser(other, "bob smith"));
    // An entry may take its own name in another letter case.
    EXPECT_TRUE(rights.RenameUser(desk2, "DESK2"));  // its own name in another case

    // Add skips numbers whose name is taken in another letter case.
    ASSERT_TRUE(rights.RenameUser(other, "newuser1"));
    // NewUser1 now exists as "newuser1", so numbering continues at NewUser2 and then NewUser3.
    EXPECT_EQ(rights.AddUser().name, "NewUser2");
    EXPECT_EQ(rights.AddUser().name, "NewUser3");
}

TEST_F(AccessTest, EntriesDifferingOnlyInCaseSurviveSaveAndReload) {
    // The file already holds two names that differ only in case. Both must survive two rounds of
    // saving and loading, each keeping its own rights and password.
    WriteFile("[Default]\nChat=1\n[Desk2]\nAlert=1\nHisPswd=BGDHFI\n[desk2]\nBrowse=1\n");
    AccessRights rights(Path());
    rights.LoadUsers();
    ASSERT_EQ(rights.Users().size(), 3u);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(rights.SaveUsers());
        rights.LoadUsers();
        ASSERT_EQ(rights.Users().size(), 3u) << round;
        const TUser* upper = rights.FindUser("Desk2");
        const TUser* lower = rights.FindUser("desk2");
        ASSERT_TRUE(upper && lower);
        EXPECT_EQ(upper->rights, 1u << 0);
        EXPECT_EQ(upper->hisPswd, "abc");
        EXPECT_EQ(lower->rights, 1u << 2);
        EXPECT_EQ(lower->hisPswd, "");
    }
}

TEST_F(AccessTest, CheckAllAndClearAllTouchOnlyTheNineRights) {
    TUser u;
    // Bit 15 lies outside the nine rights, so CheckAll and ClearAll must leave it set.
    u.rights = 0x8000;
    AccessRights::CheckAll(u);
    EXPECT_EQ(u.rights, 0x8000 | kAllRights);
    AccessRights::ClearAll(u);
    EXPECT_EQ(u.rights, 0x8000);
}

TEST_F(AccessTest, UnwritableFileKeepsTheOldContent) {
    AccessRights rights(dir.str() + "missing-folder/kvnet.usr");
    rights.LoadUsers();
    // The folder does not exist, so saving fails. The reload then finds no file and gives only the
    // Default entry.
    EXPECT_FALSE(rights.SaveUsers());
    rights.LoadUsers();
    EXPECT_EQ(rights.Users().size(), 1u);
}

}  // namespace
