// Pictures of the text view, the small dialogs and the icons for a person to look at. They
// are written only when KV_SCREENSHOT_DIR names a folder (ctest's ui.screenshots runs them on
// a virtual X display); otherwise these tests skip.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "support/RecordingDialogHost.h"
#include "ui/Icons.h"
#include "ui/KVView.h"
#include "ui/uAbout.h"
#include "ui/uAlert.h"
#include "ui/uYesNoAll.h"

namespace {

// Shared by the picture tests: SetUp skips every test unless KV_SCREENSHOT_DIR names a folder, and
// otherwise creates that folder; Shoot writes one PNG for each call.
class Screenshots : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* dir = std::getenv("KV_SCREENSHOT_DIR");
        // The !*dir check treats a variable that is set but empty the same as an unset one.
        if (!dir || !*dir) GTEST_SKIP() << "KV_SCREENSHOT_DIR is not set";
        dir_ = QString::fromLocal8Bit(dir);
        ASSERT_TRUE(QDir().mkpath(dir_));
    }

    // Shows the widget and waits up to five seconds for it to be exposed, then a further 50 ms for
    // pending paints before grabbing. It hides the widget again, so one widget can be shot several
    // times.
    void Shoot(QWidget& w, const QString& name) {
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 5000));
        QTest::qWait(50);
        const QString path = dir_ + "/" + name + ".png";
        ASSERT_TRUE(w.grab().save(path)) << path.toStdString();
        w.hide();
    }

    QString dir_;
};

// A left-button drag with no release: the press, a one-pixel move that starts marking, then the
// move to the end point.
void Drag(QWidget* target, QPoint from, QPoint to) {
    QMouseEvent press(QEvent::MouseButtonPress, from, target->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    for (QPoint p : {from + QPoint(1, 0), to}) {
        QMouseEvent move(QEvent::MouseMove, p, target->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }
}

}  // namespace

TEST_F(Screenshots, TextView) {
    kvtest::RecordingDialogHost dialogs;
    kvui::TKVView view(dialogs);
    view.resize(560, 300);
    // Styles as the log and the chat use them, and the rest to show each attribute.
    view.SetStyle(1, "", 0, QColor(128, 128, 128), Qt::white, 0);
    view.SetStyle(2, "", 0, Qt::red, Qt::white, 0);
    view.SetStyle(3, "", 0, Qt::black, Qt::white, 0);
    view.SetStyle(4, "", 0, QColor(0, 0, 160), Qt::white, kvui::kBold);
    view.SetStyle(5, "", 0, QColor(0, 120, 0), Qt::white, kvui::kItalic);
    view.SetStyle(6, "", 0, Qt::black, Qt::white, kvui::kUnderline);
    view.SetStyle(7, "", 0, Qt::black, Qt::white, kvui::kStrikeOut);
    view.SetStyle(8, "Serif", 14, QColor(120, 60, 0), QColor(255, 245, 200), kvui::kBold);
    view.SetStyle(9, "", 0, Qt::white, QColor(40, 60, 90), kvui::kBold | kvui::kItalic);
    // Text without a trailing "\r" continues the same line, so styles 3 to 7 share one line, and
    // styles 8 and 9 share another.
    view.Append("Style 0: Courier New 9, the default of every style.\r", 0);
    view.Append("08:15:02 - Style 1: an ordinary log line in grey.\r", 1);
    view.Append("08:15:03 - Style 2: an error line in red.\r", 2);
    view.Append("Style 3 black, ", 3);
    view.Append("style 4 bold blue, ", 4);
    view.Append("style 5 italic green, ", 5);
    view.Append("style 6 underlined, ", 6);
    view.Append("style 7 struck out.\r", 7);
    view.Append("Style 8: large serif on cream,", 8);
    view.Append(" style 9: white on dark.\r", 9);
    // This line is long enough to wrap at the 560-pixel width, and its tab becomes two blanks.
    view.Append(
        "A long line wraps at word boundaries: the quick brown fox jumps over the lazy "
        "dog while\tthe tab became two blanks.\r",
        3);
    for (int i = 0; i < 3; ++i)
        view.Append("08:16:0" + std::to_string(i) + " - Peer bob (192.0.2.7:6610): Ready\r", 1);
    view.Append("Marked words show in the highlight colours.", 3);
    // The first shot also lays the text out at its final size; the marking below uses layout
    // coordinates, so it must come after.
    Shoot(view, "kvview-styles");  // lay out at the final size before marking words

    view.show();
    const auto& layout = view.Layout();
    // Summing the heights of the lines from the top line up to the last line gives the y of the
    // last line's top, measured from OriginY.
    const std::size_t lastLine = layout.Lines().size() - 1;
    int y = layout.OriginY();
    for (std::size_t i = layout.TopLine(); i < lastLine; ++i) y += layout.Lines()[i].height;
    // The drag runs 4 pixels below that top, from 3 to 90 pixels right of the origin, so it marks
    // the first words of the last line.
    Drag(view.viewport(), QPoint(layout.OriginX() + 3, y + 4),
         QPoint(layout.OriginX() + 90, y + 4));
    Shoot(view, "kvview-selection");

    // Scrolled up: the scroll bar's thumb is off the end.
    view.resize(360, 140);
    // After the narrower size rewraps the text, one page up leaves the view away from its end.
    view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    Shoot(view, "kvview-narrow-scrolled");
}

TEST_F(Screenshots, YesNoAll) {
    // The same question is built with the third argument true and then false, saved as the all and
    // two pictures.
    kvui::TfYesNoAll all("File \"Holiday 2024.zip\" already exists. Overwrite it?", "Warning!",
                         true);
    Shoot(all, "yesnoall-all");
    kvui::TfYesNoAll two("File \"Holiday 2024.zip\" already exists. Overwrite it?", "Warning!",
                         false);
    Shoot(two, "yesnoall-two");
    // The sentence is repeated three times to picture the window with a long text.
    kvui::TfYesNoAll tall(
        QString("The file \"Photos/2024/Summer/IMG_0042.jpg\" already exists in the local "
                "folder and is newer than the one on the peer. ")
                .repeated(3) +
            "Overwrite it?",
        "Warning!", true);
    Shoot(tall, "yesnoall-long");
}

TEST_F(Screenshots, AlertAndAbout) {
    kvui::TfAlert alert;
    alert.TextBox()->setPlainText(
        "The backup of the photo folder is done, you can switch off "
        "the machine now.");
    // The text is set through TextBox before Prepare, and Prepare runs before Shoot shows the
    // window.
    alert.Prepare();
    Shoot(alert, "alert");
    kvui::TfAbout about;
    Shoot(about, "about");
}

TEST_F(Screenshots, Icons) {
    QWidget sheet;
    sheet.setAutoFillBackground(true);
    auto* grid = new QGridLayout(&sheet);
    std::vector<std::pair<QString, QIcon>> icons = {{"app", kvui::Icons::App()},
                                                    {"key", kvui::Icons::Key()}};
    const char* states[] = {"Offline", "Calling", "Wrong key", "Ready"};
    // The four peer-state icons are indexed 0 to 3 and labelled in that order.
    for (int s = 0; s < 4; ++s) icons.emplace_back(states[s], kvui::Icons::PeerState(s));
    // Labels are looked up by ActionIcon value, so their order must follow the enum up to Archive,
    // with one label for each value.
    const char* actions[] = {"Work Online", "Browse",   "Chat",      "Send File", "Alert",
                             "Tasks",       "Details",  "View Log",  "Save Log",  "Clear Log",
                             "Connection",  "Prefs",    "Rights",    "Help",      "About",
                             "Exit",        "Upload",   "Download",  "Delete",    "Rename",
                             "New Folder",  "New File", "Refresh",   "Stop",      "Cancel All",
                             "Clear Tasks", "Send",     "Save Chat", "Archive"};
    for (int a = 0; a <= int(kvui::ActionIcon::Archive); ++a)
        icons.emplace_back(actions[a], kvui::Icons::BundledAction(kvui::ActionIcon(a)));
    int row = 0, col = 0;
    for (auto& [name, icon] : icons) {
        auto* cell = new QWidget(&sheet);
        auto* cellGrid = new QGridLayout(cell);
        int c = 0;
        // Each icon is drawn at 16, 24 and 48 pixels, plus a disabled 24-pixel copy in the fourth
        // column.
        for (int size : {16, 24, 48}) {
            auto* img = new QLabel(cell);
            img->setPixmap(icon.pixmap(size));
            cellGrid->addWidget(img, 0, c++, Qt::AlignBottom);
        }
        auto* off = new QLabel(cell);
        off->setPixmap(icon.pixmap(24, QIcon::Disabled));
        cellGrid->addWidget(off, 0, c++, Qt::AlignBottom);
        // After the loop c is 4, so the name spans all four picture columns.
        cellGrid->addWidget(new QLabel(name, cell), 1, 0, 1, c);
        grid->addWidget(cell, row, col);
        // Five cells per row: with all 29 action labels in use, the 35 icons fill exactly seven
        // rows.
        if (++col == 5) {
            col = 0;
            ++row;
        }
    }
    Shoot(sheet, "icons");
}
