/*
 * Checks the layout and behaviour of three small dialogs and of the icon set. The yes/no/all
 * dialog is measured for label size, the margins around it and the centred button row, and each
 * answer path is checked for its result code. The alert dialog trims its message, keeps the typed
 * text between showings and reports nothing on cancel or blank text. The about dialog's labels and
 * its injectable link opener are checked, and every icon is rendered at 16 and 48 pixels and must
 * be mostly opaque.
 */
#include <gtest/gtest.h>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "ui/Icons.h"
#include "ui/uAbout.h"
#include "ui/uAlert.h"
#include "ui/uYesNoAll.h"

using kvui::TfAlert;
using kvui::TfYesNoAll;

namespace {

// First pixel column to the right of the widget, in parent coordinates; for example x 12 and width
// 77 give 89.
int RightOf(const QWidget* w) {
    return w->x() + w->width();
}
int BottomOf(const QWidget* w) {
    return w->y() + w->height();
}

// Uses EXPECT rather than ASSERT, so a missing child records a failure that names it and the test
// still goes on.
QPushButton* Button(QWidget& dialog, const char* name) {
    auto* b = dialog.findChild<QPushButton*>(name);
    EXPECT_NE(b, nullptr) << name;
    return b;
}

}  // namespace

// The cases cover both settings of the all-buttons, a question that wraps over several lines, and
// an 80-character word that cannot wrap.
TEST(TfYesNoAll, CentresTheButtonRowBelowTheQuestion) {
    struct Case {
        bool offerAll;
        QString question;
        bool wraps;
    } cases[] = {
        {true, "File \"a.txt\" already exists. Overwrite it?", false},
        {false, "File \"a.txt\" already exists. Overwrite it?", false},
        {true, QString("The file \"%1\" already exists in the folder. ").repeated(6), true},
        {false, QString("Overwrite? ") + QString(80, 'x'), false},  // one long unbreakable word
    };
    // A fresh dialog is built for each case, so no layout carries over from the case before.
    for (const auto& c : cases) {
        TfYesNoAll dialog(c.question, "Warning!", c.offerAll);
        SCOPED_TRACE(c.question.toStdString() + (c.offerAll ? " (all)" : ""));
        EXPECT_EQ(dialog.windowTitle(), "Warning!");
        auto* label = dialog.findChild<QLabel*>("lblMessage");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.question);
        QPushButton* yes = Button(dialog, "btnYes");
        QPushButton* no = Button(dialog, "btnNo");
        QPushButton* yesAll = Button(dialog, "btnYesToAll");
        QPushButton* noAll = Button(dialog, "btnNoToAll");
        EXPECT_EQ(yesAll->isVisibleTo(&dialog), c.offerAll);
        EXPECT_EQ(noAll->isVisibleTo(&dialog), c.offerAll);
        EXPECT_TRUE(yes->isVisibleTo(&dialog) && no->isVisibleTo(&dialog));

        // The whole label fits; the dialog is 20 pixels wider than its right edge.
        EXPECT_GE(label->width(), 450);
        // The label is at least as tall as its text needs at its current width, so no wrapped line
        // is cut off.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_EQ(dialog.width(), RightOf(label) + 20);
        // Buttons in one row, in order, at least at their design size, centred.
        QPushButton* last = c.offerAll ? noAll : no;
        // The expected left-to-right order is Yes, No, then Yes to All and No to All when those
        // are offered.
        std::vector<QPushButton*> row = {yes, no};
        if (c.offerAll) row.insert(row.end(), {yesAll, noAll});
        for (std::size_t i = 0; i < row.size(); ++i) {
            EXPECT_GE(row[i]->width(), 77);
            EXPECT_GE(row[i]->height(), 25);
            EXPECT_EQ(row[i]->y(), yes->y());
            if (i) {
                // Neighbours are 5 pixels apart; for example Yes at x 100 and width 77 puts No at
                // x 182.
                EXPECT_EQ(row[i]->x(), RightOf(row[i - 1]) + 5);
            }
        }
        // Centring means the left margin equals the right margin, with 1 pixel allowed when the
        // leftover width is odd.
        EXPECT_LE(std::abs(yes->x() - (dialog.width() - RightOf(last))), 1);
        // Below the question: at the design place, or 10 pixels under a tall question.
        const int gap = yes->y() - BottomOf(label);
        EXPECT_GE(gap, 6);
        // A wrapped question pushes the row below its usual place with exactly 10 pixels of gap;
        // short questions keep the row at y 72, where the gap only has to be at least 6.
        if (c.wraps) {
            EXPECT_EQ(gap, 10);
            EXPECT_GT(yes->y(), 72);
        } else {
            EXPECT_EQ(yes->y(), 72);
        }
        // A 12-pixel margin sits below the button row.
        EXPECT_EQ(dialog.height(), BottomOf(yes) + 12);
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());  // fixed borders
    }
}

TEST(TfYesNoAll, AnswerCodes) {
    struct Case {
        const char* button;
        int code;
    } cases[] = {{"btnYes", 6}, {"btnNo", 7}, {"btnNoToAll", 9}, {"btnYesToAll", 10}};
    const char* captions[] = {"&Yes", "&No", "N&o to All", "Yes to &All"};
    for (const auto& c : cases) {
        TfYesNoAll dialog("Overwrite?", "Warning!", true);
        // The pointer difference &c - cases is the index of the current case, so captions must
        // stay in the same order as cases.
        EXPECT_EQ(Button(dialog, c.button)->text(), captions[&c - cases]);
        // open() shows the dialog without blocking, so the click below can be delivered and the
        // test can continue.
        dialog.open();
        QTest::mouseClick(Button(dialog, c.button), Qt::LeftButton);
        // Each of the four buttons closes the dialog by itself and sets its own code: 6, 7, 9 or
        // 10.
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), c.code) << c.button;
    }
    {
        TfYesNoAll dialog("Overwrite?", "Warning!", false);
        dialog.open();
        // Focus starts on No, yet Return below still answers Yes.
        EXPECT_EQ(dialog.focusWidget(), Button(dialog, "btnNo"));
        QTest::keyClick(&dialog, Qt::Key_Return);  // the default button, whatever has focus
        EXPECT_EQ(dialog.result(), TfYesNoAll::kYes);
    }
    {
        TfYesNoAll dialog("Overwrite?", "Warning!", false);
        dialog.open();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), TfYesNoAll::kNo);
    }
    {
        TfYesNoAll dialog("Overwrite?", "Warning!", true);
        dialog.open();
        // Closing through the frame gives a code of its own, distinct from both Yes and No.
        EXPECT_TRUE(dialog.close());  // the frame's close button
        EXPECT_EQ(dialog.result(), TfYesNoAll::kClosed);
    }
}

TEST(TfAlert, TrimsTheMessage) {
    struct Case {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"  hello there \n", "hello there"},
        {"\n\t line one\nline two\r\n ", "line one\nline two"},
        {" \n \t\n", ""},
        {"", ""},
        {"Grüße", "Grüße"},
    };
    // Leading and trailing spaces, tabs and line breaks are removed, an inner line break stays,
    // whitespace-only input becomes empty, and UTF-8 letters pass through unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(TfAlert::Trimmed(QString::fromUtf8(c.text)), c.trimmed) << c.text;
}

TEST(TfAlert, SendAnswersTheTrimmedTextAndTheNextShowingSelectsIt) {
    TfAlert dialog;
    EXPECT_EQ(dialog.windowTitle(), "Send Alert Message");
    EXPECT_GE(dialog.width(), 483);
    EXPECT_GE(dialog.height(), 167);
    QPlainTextEdit* box = dialog.TextBox();
    ASSERT_EQ(box, dialog.findChild<QPlainTextEdit*>("edMessage"));

    // Prepare is called before each showing that tests the text selection.
    dialog.Prepare();
    dialog.open();
    QTest::keyClicks(box, "  Call me, please!  ");
    QTest::mouseClick(Button(dialog, "btnSend"), Qt::LeftButton);
    // The box still holds the spaces; only the reported message is trimmed.
    EXPECT_EQ(dialog.Message(), "Call me, please!");

    // The box keeps the message; the next showing selects all of it.
    dialog.Prepare();
    dialog.open();
    EXPECT_EQ(dialog.focusWidget(), box);
    EXPECT_EQ(box->textCursor().selectedText(), "  Call me, please!  ");
    QTest::keyClicks(box, "New");  // typing replaces it
    EXPECT_EQ(box->toPlainText(), "New");
    QTest::mouseClick(Button(dialog, "btnCancel"), Qt::LeftButton);
    // Cancel reports no message even though the box holds text.
    EXPECT_EQ(dialog.Message(), std::nullopt);

    dialog.Prepare();
    dialog.open();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.Message(), std::nullopt);

    // Here the dialog is reopened without Prepare; blank text is still accepted, but there is
    // nothing to report.
    box->setPlainText(" \n\n  ");
    dialog.open();
    QTest::mouseClick(Button(dialog, "btnSend"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Message(), std::nullopt);  // nothing to send
}

TEST(TfAbout, ShowsVersionDateAndOpensTheHomePage) {
    kvui::TfAbout dialog;
    EXPECT_EQ(dialog.windowTitle(), "About Korvanta Net");
    EXPECT_GE(dialog.width(), 378);
    EXPECT_GE(dialog.height(), 224);
    auto text = [&](const char* name) {
        auto* label = dialog.findChild<QLabel*>(name);
        EXPECT_NE(label, nullptr) << name;
        return label ? label->text() : QString();
    };
    EXPECT_EQ(text("lblTitle"), "Korvanta Net - Private file sharing");
    EXPECT_EQ(text("lblVersion"), "Version:");
    EXPECT_EQ(text("lblVersionNumber"), "2.0");
    EXPECT_EQ(text("lblDate"), "Release date: ");
    EXPECT_EQ(text("lblDateValue"), "10/15/2003");
    EXPECT_TRUE(text("lblHomePage").contains(">https://korvanta.net/<"));
    EXPECT_FALSE(dialog.findChild<QLabel*>("imgIcon")->pixmap().isNull());

    std::vector<QUrl> opened;
    // The opener is replaced with a lambda that records each URL it is given.
    dialog.SetLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    // Emits the label's signal directly with kHomePageUrl, as a click on the link would.
    emit dialog.findChild<QLabel*>("lblHomePage")->linkActivated(kvui::kHomePageUrl);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://korvanta.net/"));

    dialog.open();
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(Icons, EveryIconIsDrawnAtSmallAndLargeSizes) {
    // Every icon is collected under a name so that a failure says which one it was.
    std::vector<std::pair<std::string, QIcon>> icons = {{"app", kvui::Icons::App()},
                                                        {"key", kvui::Icons::Key()}};
    for (int state = 0; state < 4; ++state)
        icons.emplace_back("state " + std::to_string(state), kvui::Icons::PeerState(state));
    for (int row = 0; row < 5; ++row)
        icons.emplace_back("task row " + std::to_string(row), kvui::Icons::TaskRow(row));
    // Walks every ActionIcon value from 0 up to Archive, taking the enum values as contiguous from
    // 0.
    for (int a = 0; a <= int(kvui::ActionIcon::Archive); ++a) {
        icons.emplace_back("action " + std::to_string(a),
                           kvui::Icons::BundledAction(kvui::ActionIcon(a)));
        // The non-bundled Action lookup must also yield an icon for each value.
        EXPECT_FALSE(kvui::Icons::Action(kvui::ActionIcon(a)).isNull());
    }
    for (auto& [name, icon] : icons) {
        ASSERT_FALSE(icon.isNull()) << name;
        for (int size : {16, 48}) {
            const QImage image = icon.pixmap(size, size).toImage();
            // The icon must fill the requested size rather than render smaller.
            ASSERT_EQ(image.width(), size) << name;
            int opaque = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) opaque += qAlpha(image.pixel(x, y)) > 128;
            // More than an eighth of the pixels must have alpha above 128: more than 32 of 256 at
            // 16 pixels, more than 288 of 2304 at 48.
            EXPECT_GT(opaque, size * size / 8) << name << " at " << size;
        }
    }
    // The peer states look different from each other.
    const QImage offline = kvui::Icons::PeerState(0).pixmap(16).toImage();
    EXPECT_NE(offline, kvui::Icons::PeerState(3).pixmap(16).toImage());
    // State 7, outside the 0 to 3 used above, draws the same image as state 0.
    EXPECT_EQ(offline, kvui::Icons::PeerState(7).pixmap(16).toImage());
}
