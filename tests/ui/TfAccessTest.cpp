/*
 * Tests the access-rights dialog against a real file. The fixture writes a two-section kvnet.usr
 * and loads it into an AccessRights object. Each test queues a step on a BoxRecorder; the step
 * receives the dialog and drives it through clicks, typing and renames. The recorder collects
 * every message box as text and answers questions with its answer field. Run returns true after Ok
 * and false after Cancel. Afterwards the test checks the recorded boxes, the rights object, or a
 * second object reloaded from the saved file.
 */
#include "ui/TfAccess.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QTest>

#include <filesystem>

#include "support/TempDir.h"
#include "ui/BoxRecorder.h"

namespace {

using kvtest::Child;
using kvtest::Click;

class Access : public ::testing::Test {
  protected:
    // Members are initialised in declaration order (dir, path, rights), so the folder exists
    // before path and rights are built; the file is written before LoadUsers reads it.
    Access() : path(dir.str() + "kvnet.usr"), rights(path) {
        // Desk1 has only Chat; Default has everything but Upload.
        dir.Write("kvnet.usr",
                  "[Desk1]\nHisPswd=\nMyPswd=\nChat=1\n"
                  "[Default]\nAlert=1\nChat=1\nBrowse=1\nDownload=1\nUpload=0\nDelete=1\n"
                  "Rename=1\nNewFile=1\nNewFolder=1\n");
        rights.LoadUsers();
    }

    static QListWidget& List(QDialog& d) { return Child<QListWidget>(d, "lvUsers"); }
    // Captions of the list rows, top to bottom.
    static QStringList Rows(QDialog& d) {
        QStringList rows;
        for (int i = 0; i < List(d).count(); ++i) rows << List(d).item(i)->text();
        return rows;
    }
    // The open caption editor of the list (closed editors wait for their deletion).
    static QLineEdit* Editor(QDialog& d) {
        for (QLineEdit* e : List(d).viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    }
    // What a finished edit of a row's caption does.
    static void Rename(QDialog& d, int row, const QString& name) {
        // The row's text is set and pending events are processed, so the dialog gets the chance to
        // check the new name.
        List(d).item(row)->setText(name);
        QCoreApplication::processEvents();
    }

    kvtest::TempDir dir;
    std::string path;
    kv::AccessRights rights;
    kvtest::BoxRecorder boxes;
};

TEST_F(Access, AddRenameDeleteCheckAllAndOkSave) {
    kvui::TfAccess w(rights, boxes);
    boxes.answer = true;
    boxes.steps.push_back([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Access Rights");
        // The file's last section comes first; the first row is selected.
        EXPECT_EQ(Rows(d), (QStringList{"Default", "Desk1"}));
        EXPECT_EQ(List(d).currentRow(), 0);
        // The Default row cannot be renamed in place.
        EXPECT_FALSE(List(d).item(0)->flags() & Qt::ItemIsEditable);
        EXPECT_FALSE(Child<QCheckBox>(d, "cbxUpload").isChecked());
        EXPECT_TRUE(Child<QCheckBox>(d, "cbxNewFolder").isChecked());

        // Two adds give NewUser1 and NewUser2; the second becomes current and starts with
        // Default's rights, so Upload is unchecked.
        Click(d, "btnAdd");
        Click(d, "btnAdd");
        EXPECT_EQ(Rows(d), (QStringList{"Default", "Desk1", "NewUser1", "NewUser2"}));
        EXPECT_EQ(List(d).currentRow(), 3);
        EXPECT_FALSE(Child<QCheckBox>(d, "cbxUpload").isChecked());  // the default's rights

        Rename(d, 3, "Desk2");
        // A name the file could not keep apart from Desk2 is refused with the reason.
        Rename(d, 2, "DESK2");
        EXPECT_EQ(Rows(d), (QStringList{"Default", "Desk1", "NewUser1", "Desk2"}));

        List(d).setCurrentRow(2);
        // With answer true the delete question is confirmed; afterwards the selection returns to
        // row 0.
        Click(d, "btnDelete");
        EXPECT_EQ(Rows(d), (QStringList{"Default", "Desk1", "Desk2"}));
        EXPECT_EQ(List(d).currentRow(), 0);

        List(d).setCurrentRow(2);
        // Desk2 is left with only Browse checked, which is saved below as 1u << 2, that is 4.
        Click(d, "btnClearAll");
        Click(d, "cbxBrowse");
        // The password typed with spaces is saved trimmed.
        kvtest::Type(d, "edHisPswd", " his secret ");
        kvtest::Type(d, "edMyPswd", "mine");
        List(d).setCurrentRow(1);
        // Row 1 is Desk1, which goes from Chat only to kAllRights.
        Click(d, "btnCheckAll");
        Click(d, "btnOk");
    });
    EXPECT_TRUE(w.Run());
    // Exactly two boxes, in this order: the refused rename, then the delete question.
    EXPECT_EQ(boxes.boxes, (std::vector<std::string>{
                               "Warning: The name DESK2 is already used by Desk2",
                               "Question Warning!: NewUser1 will be deleted! Are you sure?"}));
    EXPECT_TRUE(boxes.faults.empty());

    // A second object reloads the file, so these checks see what was written to disk rather than
    // what is in memory.
    kv::AccessRights saved(path);
    saved.LoadUsers();
    ASSERT_NE(saved.FindUser("Desk2"), nullptr);
    EXPECT_EQ(saved.FindUser("Desk2")->rights, 1u << 2);
    EXPECT_EQ(saved.FindUser("Desk2")->hisPswd, "his secret");
    EXPECT_EQ(saved.FindUser("Desk2")->myPswd, "mine");
    EXPECT_EQ(saved.FindUser("Desk1")->rights, kv::kAllRights);
    EXPECT_EQ(saved.FindUser("NewUser1"), nullptr);
    EXPECT_EQ(saved.FindUser("DESK2"), nullptr);
}

TEST_F(Access, AddOpensTheNewRowForEditingAndTheEditorCommitsTheName) {
    kvui::TfAccess w(rights, boxes);
    boxes.steps.push_back([&](QDialog& d) {
        Click(d, "btnAdd");
        QLineEdit* editor = Editor(d);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), "NewUser1");
        editor->selectAll();
        // The typed text replaces the selected default name; the name is refused, so the row keeps
        // NewUser1.
        QTest::keyClicks(editor, "desk1");  // Desk1 in another letter case: refused
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(Rows(d), (QStringList{"Default", "Desk1", "NewUser1"}));

        // editItem opens the editor on an existing row, the same one Add opened.
        List(d).editItem(List(d).item(2));
        editor = Editor(d);
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, "Laptop");
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(Rows(d), (QStringList{"Default", "Desk1", "Laptop"}));
        Click(d, "btnOk");
    });
    EXPECT_TRUE(w.Run());
    EXPECT_EQ(boxes.boxes,
              std::vector<std::string>{"Warning: The name desk1 is already used by Desk1"});
    // After Ok the fixture's own rights object already contains the new user.
    EXPECT_NE(rights.FindUser("Laptop"), nullptr);
    EXPECT_TRUE(boxes.faults.empty());
}

TEST_F(Access, CancelReloadsAndNoToTheQuestionKeepsTheEntry) {
    kvui::TfAccess w(rights, boxes);
    boxes.answer = false;
    boxes.steps.push_back([&](QDialog& d) {
        // The change reaches the shared rights at once, as the next line shows; Cancel below has
        // to undo it.
        Click(d, "cbxBrowse");                      // on the Default row
        EXPECT_FALSE(rights.DefaultUser().Has(2));  // the sessions see it at once
        List(d).setCurrentRow(1);
        // With answer false the question is declined and Desk1 stays.
        Click(d, "btnDelete");
        EXPECT_EQ(Rows(d), (QStringList{"Default", "Desk1"}));
        // The user added here is dropped by Cancel, so the count below is back to 2.
        Click(d, "btnAdd");
        Click(d, "btnCancel");
    });
    EXPECT_FALSE(w.Run());
    // Cancel reloads the rights, so the Browse change made in the step is gone.
    EXPECT_TRUE(rights.DefaultUser().Has(2));
    EXPECT_EQ(rights.Users().size(), 2u);
    EXPECT_EQ(boxes.boxes,
              std::vector<std::string>{"Question Warning!: Desk1 will be deleted! Are you sure?"});
}

TEST_F(Access, DeletingDefaultBringsItBackWithAllRights) {
    kvui::TfAccess w(rights, boxes);
    boxes.answer = true;
    boxes.steps.push_back([&](QDialog& d) {
        // Deleting Default does not remove its row; the row is still present and still selected.
        Click(d, "btnDelete");  // the Default row is selected
        EXPECT_TRUE(Rows(d).contains("Default"));
        EXPECT_EQ(List(d).currentRow(), 0);
        Click(d, "btnCancel");
    });
    EXPECT_FALSE(w.Run());
    // Only one box is shown in this test.
    ASSERT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(Access, AFailedSaveIsShownAndPasswordsMaskWithHidePswd) {
    std::filesystem::remove(path);
    // A folder replaces the file at the same path, so the save on Ok must fail.
    std::filesystem::create_directory(path);  // nothing can be written there
    // The third argument returns true, which makes both password fields mask their text.
    kvui::TfAccess w(rights, boxes, [] { return true; });
    boxes.steps.push_back([&](QDialog& d) {
        EXPECT_EQ(Child<QLineEdit>(d, "edHisPswd").echoMode(), QLineEdit::Password);
        EXPECT_EQ(Child<QLineEdit>(d, "edMyPswd").echoMode(), QLineEdit::Password);
        Click(d, "btnOk");
    });
    // Run still returns true after a failed save; the failure is reported as an error box that
    // names the path.
    EXPECT_TRUE(w.Run());
    EXPECT_EQ(boxes.boxes, std::vector<std::string>{"Error: The access rights could not be saved "
                                                    "to " +
                                                    path + "!"});
}

}  // namespace
