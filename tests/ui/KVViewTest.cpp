/*
 * Drives the log text view through its public calls and through real Qt events. It covers saving
 * the text to disk, per-index styles and the word sizes they give, the vertical scroll bar kept
 * level with the layout's top line, repainting during a burst of appends, and marking with the
 * mouse then copying with Ctrl+C. Each test builds the view over a RecordingDialogHost, so error
 * boxes are recorded instead of shown. Each test reads the layout back through view.Layout() to
 * compare it with what the widget displays. Tests that depend on geometry resize and show the view
 * first, so a layout exists.
 */
#include "ui/KVView.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <fstream>
#include <sstream>

#include "support/RecordingDialogHost.h"
#include "support/TempDir.h"

using kvui::TKVView;

namespace {

// Binary mode keeps CR LF pairs exactly as written, so the saved line ends can be compared byte
// for byte; an empty file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// sendEvent delivers the event synchronously, so the view's state can be checked on the next line
// without running the event loop; the global position is derived from the local one so the two
// agree.
void SendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

}  // namespace

TEST(TKVView, SavesTheContentWithCrLfAndReportsFileErrors) {
    kvtest::TempDir dir;
    kvtest::RecordingDialogHost dialogs;
    TKVView view(dialogs);
    // A "\r" ends a line in appended text; the expected file shows each one saved as CR LF, and
    // the tab in the next line saved as two blanks.
    view.Append("12:00:00 - first\r", 1);
    view.Append("12:00:01 - second\ttab\r", 2);

    const std::string path = dir.str() + "log.txt";
    {
        // Longer old content proves SaveToFile replaces the file instead of writing over its
        // start; any leftover bytes would fail the comparison below.
        std::ofstream old(path);
        old << "older and longer content that must go";
    }
    ASSERT_TRUE(view.SaveToFile(QString::fromStdString(path)));
    EXPECT_EQ(ReadFile(path), "12:00:00 - first\r\n12:00:01 - second  tab\r\n");
    // Text() already holds the converted CR LF and blanks, since it must equal the saved bytes
    // exactly.
    EXPECT_EQ(view.Text().toStdString(), ReadFile(path));
    EXPECT_TRUE(dialogs.boxes.empty());

    // An empty view still saves successfully and produces an empty file, with no error box.
    view.Clear();
    ASSERT_TRUE(view.SaveToFile(QString::fromStdString(path)));
    EXPECT_EQ(ReadFile(path), "");

    view.Append("x", 0);
    // Folders that do not exist make the create step fail, and the box quotes the path exactly as
    // it was passed.
    const QString missing = QString::fromStdString(dir.str() + "no/such/folder/log.txt");
    EXPECT_FALSE(view.SaveToFile(missing));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, kvui::BoxIcon::Error);
    EXPECT_EQ(dialogs.boxes[0].text, "Cannot create " + missing);

    // A device that takes no bytes: creating works, writing fails.
    if (std::ofstream("/dev/full")) {
        // This device opens but refuses every write, so it reaches the separate write-failure
        // message; the guard skips the check where the device cannot be opened.
        EXPECT_FALSE(view.SaveToFile("/dev/full"));
        ASSERT_EQ(dialogs.boxes.size(), 2u);
        EXPECT_EQ(dialogs.boxes[1].icon, kvui::BoxIcon::Error);
        EXPECT_EQ(dialogs.boxes[1].text, "Error writing to /dev/full");
    }
}

TEST(TKVView, SetStyleTakesTenStylesAndQtColours) {
    kvtest::RecordingDialogHost dialogs;
    TKVView view(dialogs);
    // Red 255,0,0 is stored as the integer 0xFF0000 and white as 0xFFFFFF; index 10 is refused and
    // returns false.
    EXPECT_TRUE(view.SetStyle(2, "", 0, QColor(255, 0, 0), Qt::white, kvui::kBold));
    EXPECT_FALSE(view.SetStyle(10, "", 0, Qt::black, Qt::white, 0));
    const kvui::ViewStyle& s = view.Layout().Style(2);
    EXPECT_EQ(s.textColor, 0xFF0000u);
    EXPECT_EQ(s.backColor, 0xFFFFFFu);
    EXPECT_EQ(s.fontStyle, unsigned(kvui::kBold));
    EXPECT_TRUE(kvui::ViewFont(s).bold());
    // An empty family argument leaves the style on the application's default font family.
    EXPECT_EQ(kvui::ViewFont(s).family(), QApplication::font().family());
    // Words are measured in their style's font: bold is at least as wide as plain.
    view.Append("Wide", 0);
    view.Append("Wide", 2);
    const auto& w = view.Layout().Words();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_GT(w[0].width, 0);
    EXPECT_GT(w[0].height, 0);
    // Greater-or-equal rather than greater, since a font may draw bold glyphs at the same width as
    // plain ones.
    EXPECT_GE(w[1].width, w[0].width);
}

TEST(TKVView, ScrollBarFollowsTheTopLine) {
    kvtest::RecordingDialogHost dialogs;
    TKVView view(dialogs);
    // 120 pixels of height cannot hold 40 lines, so the layout overflows and the bar has a range.
    view.resize(300, 120);
    view.show();
    for (int i = 0; i < 40; ++i) view.Append("line " + std::to_string(i) + "\r", 0);
    const auto& layout = view.Layout();
    QScrollBar* bar = view.verticalScrollBar();
    ASSERT_TRUE(layout.Overflow());
    EXPECT_EQ(bar->value(), int(layout.TopLine()));
    EXPECT_EQ(bar->maximum(), bar->value());  // at the end
    // The bar works in whole lines, not pixels: its value is the top line index and its page step
    // is the layout's page of lines.
    EXPECT_EQ(bar->pageStep(), layout.ScrollPage());

    const std::size_t end = layout.TopLine();
    // One single step up moves the top line by exactly one.
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(layout.TopLine(), end - 1);
    EXPECT_EQ(bar->value(), int(end - 1));
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_LT(layout.TopLine(), end - 1);
    EXPECT_EQ(bar->value(), int(layout.TopLine()));
    // setValue acts like dragging the thumb and sets the top line directly.
    bar->setValue(3);  // dragging the thumb
    EXPECT_EQ(layout.TopLine(), 3u);
    // The mouse wheel moves the top line too, and the bar follows.
    QWheelEvent wheel(QPointF(50, 50), view.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // A negative vertical delta of 120, one wheel notch toward the user, scrolls down, so the top
    // line moves past 3.
    QApplication::sendEvent(view.viewport(), &wheel);
    EXPECT_GT(layout.TopLine(), 3u);
    EXPECT_EQ(bar->value(), int(layout.TopLine()));
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(layout.TopLine(), end);

    // Narrower: more lines, the top word stays on the top line.
    bar->setValue(10);
    // Remember the first word of the top line before the width change rewraps everything.
    const std::size_t topWord = layout.Lines()[layout.TopLine()].first;
    // At 80 pixels the lines wrap into more lines; the top line must be the one that contains the
    // remembered word, checked as first <= topWord < first + count.
    view.resize(80, 120);
    const auto& line = layout.Lines()[layout.TopLine()];
    EXPECT_LE(line.first, topWord);
    EXPECT_LT(topWord, line.first + line.count);
    EXPECT_EQ(bar->value(), int(layout.TopLine()));
}

// Lines appended one event-loop pass after another (the log while many files arrive) do not
// each draw the view again, and the last of them is drawn once the burst is over.
TEST(TKVView, ABurstOfAppendsIsDrawnAtMostOncePerGapAndTheLastLineIsDrawn) {
    // Counts Paint events that reach the viewport; returning false lets each one through, so
    // painting still happens.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    kvtest::RecordingDialogHost dialogs;
    TKVView view(dialogs);
    view.resize(300, 120);
    view.show();
    view.viewport()->installEventFilter(&counter);
    // Paints from the first show are flushed before the count is reset, so only the appends are
    // counted.
    QApplication::processEvents();
    counter.paints = 0;
    constexpr int kLines = 60;
    int beforeLast = 0;
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < kLines; ++i) {
        // The count just before the last append; any paint after it must include the last line.
        if (i == kLines - 1) beforeLast = counter.paints;
        view.Append("line " + std::to_string(i) + "\r", 0);
        QApplication::processEvents();
    }
    const qint64 ms = burst.elapsed();
    // Allows two paints plus one per gap of elapsed time: a burst lasting three gaps may cause at
    // most five paints.
    EXPECT_LE(counter.paints, 2 + ms / TKVView::kAppendPaintGapMs) << ms << " ms";
    QElapsedTimer wait;
    wait.start();
    while (counter.paints == beforeLast && wait.elapsed() < 2000) QTest::qWait(5);
    EXPECT_GT(counter.paints, beforeLast);
    // The bar has caught up with the last line.
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_EQ(bar->value(), int(view.Layout().TopLine()));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(TKVView, MouseMarksWordsAndCtrlCCopiesThem) {
    kvtest::RecordingDialogHost dialogs;
    TKVView view(dialogs);
    view.resize(400, 200);
    view.show();
    // Blanks count as words of their own, so words 0 to 4 are alpha, blank, beta, blank, gamma;
    // the "\r" puts delta on a second line.
    view.Append("alpha beta gamma\rdelta", 0);
    const auto& layout = view.Layout();
    const auto& words = layout.Words();
    QWidget* vp = view.viewport();
    // Adds the widths of the words before it, starting from OriginX; this holds only for words on
    // the first line, which is true for indexes up to 4.
    auto centreOf = [&](std::size_t index) {
        int x = layout.OriginX();
        for (std::size_t i = 0; i < index; ++i) x += words[i].width;  // all on the first line
        return QPoint(x + words[index].width / 2, layout.OriginY() + words[index].height / 2);
    };
    const QPoint beta = centreOf(2);
    const QPoint gamma = centreOf(4);

    SendMouse(vp, QEvent::MouseButtonPress, beta, Qt::LeftButton, Qt::LeftButton);
    // A move to the press point itself marks nothing; marking starts only once the pointer has
    // moved.
    SendMouse(vp, QEvent::MouseMove, beta, Qt::NoButton, Qt::LeftButton);  // not moved yet
    EXPECT_FALSE(layout.HasSelection());
    SendMouse(vp, QEvent::MouseMove, beta + QPoint(1, 0), Qt::NoButton, Qt::LeftButton);
    SendMouse(vp, QEvent::MouseMove, gamma, Qt::NoButton, Qt::LeftButton);
    SendMouse(vp, QEvent::MouseButtonRelease, gamma, Qt::LeftButton, Qt::NoButton);
    // The mark runs from beta through gamma and includes the blank word between them.
    EXPECT_EQ(view.SelectedText(), "beta gamma");

    // Clearing first proves that Ctrl+C wrote the clipboard, rather than an earlier copy.
    QApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "beta gamma");

    // Moving without the button marks nothing; a new press drops the mark.
    SendMouse(vp, QEvent::MouseButtonPress, gamma, Qt::LeftButton, Qt::LeftButton);
    // The new press drops the old mark at once, before any move.
    EXPECT_FALSE(layout.HasSelection());
    // With no button held the move is not a drag, so no mark is made.
    SendMouse(vp, QEvent::MouseMove, beta, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(layout.HasSelection());
    EXPECT_EQ(view.SelectedText(), "");
}
