#include "ui/KVViewLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kvui::KVViewLayout;
using kvui::ViewStyle;

namespace {

// Every byte 10 pixels wide; a word is as tall as its style's size plus 6.
class FixedMeasure final : public kvui::TextMeasure {
  public:
    kvui::WordSize Measure(const std::string& text, const ViewStyle& style) override {
        ++calls;
        return {int(text.size()) * 10, style.size + 6};
    }
    int calls = 0;
};

std::vector<std::string> WordTexts(const KVViewLayout& layout) {
    std::vector<std::string> out;
    for (const auto& w : layout.Words()) out.push_back(w.text);
    return out;
}

// The words of each line, joined.
std::vector<std::string> LineTexts(const KVViewLayout& layout) {
    std::vector<std::string> out;
    for (const auto& line : layout.Lines()) {
        std::string s;
        for (std::size_t i = line.first; i < line.first + line.count; ++i)
            s += layout.Words()[i].text;
        out.push_back(s);
    }
    return out;
}

// "L0\rL1\r...": n lines of one word each (15 pixels tall with the default style).
std::string NumberedLines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (i ? "\r" : "") + std::string("L") + std::to_string(i);
    return text;
}

// A client whose text area holds exactly `lines` lines of 15 pixels (area height - 2).
constexpr int ClientHeightFor(int lines) {
    return 6 + 2 + 15 * lines;
}

}  // namespace

TEST(KVViewLayout, SplitsTextIntoWords) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"a  b", {"a", "  ", "b"}},
        {"x\ty", {"x", "  ", "y"}},
        {"word\r", {"word", "\r"}},
        {"\n", {}},
        {"a\nb\x01"
         "c",
         {"abc"}},  // dropped control characters do not split a word
        {" \t x", {"    ", "x"}},
        {"a \r\r b", {"a", " ", "\r", "\r", " ", "b"}},
        {"line one\r\nline two", {"line", " ", "one", "\r", "line", " ", "two"}},
        {"Grüße, Ωmega", {"Grüße,", " ", "Ωmega"}},
    };
    for (const auto& c : cases) {
        FixedMeasure measure;
        KVViewLayout layout(measure);
        layout.SetClientSize(1000, 200);
        layout.Append(c.text, 0);
        EXPECT_EQ(WordTexts(layout), c.words) << c.text;
    }
}

TEST(KVViewLayout, WordsKeepTheirStyleAndSizeAndLineBreaksHaveNone) {
    FixedMeasure measure;
    KVViewLayout layout(measure);
    layout.SetClientSize(1000, 200);
    ViewStyle big;
    big.size = 20;
    ViewStyle tiny;
    tiny.size = 1;
    EXPECT_TRUE(layout.SetStyle(3, big));
    EXPECT_TRUE(layout.SetStyle(9, tiny));
    EXPECT_FALSE(layout.SetStyle(10, big));
    EXPECT_FALSE(layout.SetStyle(-1, big));
    EXPECT_EQ(layout.Style(0), ViewStyle{});

    layout.Append("ab", 0);
    layout.Append("cd\r", 3);  // a second append continues the same line
    layout.Append("e", 9);
    layout.Append("f", 42);  // an unknown style number counts as 0
    ASSERT_EQ(WordTexts(layout), (std::vector<std::string>{"ab", "cd", "\r", "e", "f"}));
    const auto& w = layout.Words();
    EXPECT_EQ(w[1].style, 3);
    EXPECT_EQ(w[1].width, 20);
    EXPECT_EQ(w[1].height, 26);
    EXPECT_EQ(w[2].width, 0);
    EXPECT_EQ(w[2].height, 0);
    EXPECT_EQ(w[4].style, 0);
    EXPECT_EQ(measure.calls, 4);  // line breaks are not measured

    ASSERT_EQ(layout.Lines().size(), 2u);
    EXPECT_EQ(layout.Lines()[0].height, 26);  // the tallest word
    EXPECT_EQ(layout.Lines()[0].width, 40);
    EXPECT_EQ(layout.Lines()[1].height, 15);
    layout.Clear();
    layout.Append("x", 9);
    EXPECT_EQ(layout.Lines()[0].height, KVViewLayout::kMinLineHeight);  // 7 is raised to 8
}

TEST(KVViewLayout, WrapsWordsToTheTextAreaWidth) {
    FixedMeasure measure;
    KVViewLayout layout(measure);
    layout.SetClientSize(106, 200);  // text area 100 wide
    ASSERT_EQ(layout.TextArea().Width(), 100);
    // aaaa + blank + bbbb + blank is exactly 100: cccc starts the next line.
    layout.Append("aaaa bbbb cccc", 0);
    EXPECT_EQ(LineTexts(layout), (std::vector<std::string>{"aaaa bbbb ", "cccc"}));
    // A word wider than the area stays alone on its line; a break always starts a line and
    // the words after it join that line.
    layout.Append(" " + std::string(15, 'w') + " z\rnext", 0);
    EXPECT_EQ(LineTexts(layout), (std::vector<std::string>{"aaaa bbbb ", "cccc ",
                                                           std::string(15, 'w'), " z", "\rnext"}));
    EXPECT_EQ(layout.Lines()[4].first, 9u);
    EXPECT_EQ(layout.Lines()[4].width, 40);
}

TEST(KVViewLayout, AppendPutsTheEndOfTheTextAtTheBottom) {
    FixedMeasure measure;
    KVViewLayout layout(measure);
    layout.SetClientSize(300, ClientHeightFor(3));

    layout.Append(NumberedLines(2), 0);  // short text: shown from the top
    EXPECT_EQ(layout.TopLine(), 0u);
    EXPECT_EQ(layout.LastShownLine(), 1u);
    EXPECT_FALSE(layout.Overflow());
    EXPECT_EQ(layout.ScrollMaximum(), 0);

    layout.Clear();
    layout.Append(NumberedLines(10), 0);
    EXPECT_EQ(layout.TopLine(), 7u);
    EXPECT_EQ(layout.LastShownLine(), 9u);
    EXPECT_TRUE(layout.Overflow());
    EXPECT_EQ(layout.ScrollMaximum(), 9);
    EXPECT_EQ(layout.ScrollPage(), 3);
    EXPECT_EQ(layout.ScrollPosition(), 7);

    // Scrolled up, a new append still goes back to the end.
    layout.TrackTo(0);
    layout.Append("\rmore", 0);
    EXPECT_EQ(layout.TopLine(), 8u);
    EXPECT_EQ(layout.LastShownLine(), 10u);
}

TEST(KVViewLayout, ScrollRequestsMoveTheTopLine) {
    FixedMeasure measure;
    KVViewLayout layout(measure);
    layout.SetClientSize(300, ClientHeightFor(3));
    layout.Append(NumberedLines(10), 0);  // top 7, last shown 9

    layout.LineDown();  // the last line is shown already
    EXPECT_EQ(layout.TopLine(), 7u);
    layout.LineUp();
    EXPECT_EQ(layout.TopLine(), 6u);
    EXPECT_EQ(layout.LastShownLine(), 9u);  // reached, though cut at the bottom
    layout.PageUp();                        // by last shown - top
    EXPECT_EQ(layout.TopLine(), 3u);
    layout.PageUp();
    EXPECT_EQ(layout.TopLine(), 0u);
    layout.LineUp();
    EXPECT_EQ(layout.TopLine(), 0u);
    EXPECT_TRUE(layout.Overflow());  // lines below do not fit
    layout.PageDown();               // the last shown line becomes the top
    EXPECT_EQ(layout.TopLine(), 3u);
    layout.TrackTo(6);
    layout.PageDown();  // from 8 the tail fits: back up to the end view
    EXPECT_EQ(layout.TopLine(), 7u);
    layout.TrackTo(100);
    EXPECT_EQ(layout.TopLine(), 9u);
    EXPECT_EQ(layout.ScrollPage(), 1);
    layout.TrackTo(-5);
    EXPECT_EQ(layout.TopLine(), 0u);
}

TEST(KVViewLayout, ResizeKeepsTheTopWordAtTheTop) {
    FixedMeasure measure;
    KVViewLayout layout(measure);
    layout.SetClientSize(206, ClientHeightFor(3));  // area 200 wide
    std::string text;
    for (int i = 0; i < 100; ++i) text += "w" + std::to_string(i % 10) + " ";
    layout.Append(text, 0);
    layout.TrackTo(3);
    ASSERT_GT(layout.Lines()[layout.TopLine()].first, 0u);

    for (int width : {96, 66, 306, 146}) {
        const std::size_t topWord = layout.Lines()[layout.TopLine()].first;
        layout.SetClientSize(width, ClientHeightFor(3));
        const auto& line = layout.Lines()[layout.TopLine()];
        EXPECT_LE(line.first, topWord) << width;
        EXPECT_LT(topWord, line.first + line.count) << width;
    }
    // Wide enough for everything: the view aligns to the end, which is the whole text.
    layout.SetClientSize(5000, ClientHeightFor(3));
    EXPECT_EQ(layout.Lines().size(), 1u);
    EXPECT_EQ(layout.TopLine(), 0u);
    EXPECT_FALSE(layout.Overflow());
    // Taller than the rest of the text below the top: aligned to the end as well.
    layout.SetClientSize(206, ClientHeightFor(3));
    layout.TrackTo(int(layout.Lines().size()) - 1);
    layout.SetClientSize(206, ClientHeightFor(3) + 1);
    EXPECT_EQ(layout.TopLine(), layout.Lines().size() - 3);
}

TEST(KVViewLayout, WordUnderAPointAndSelection) {
    FixedMeasure measure;
    KVViewLayout layout(measure);
    layout.SetClientSize(306, ClientHeightFor(5));
    layout.Append("one two\rthree", 0);  // words: one, " ", two, \r, three
    const int x0 = layout.OriginX(), y0 = layout.OriginY();
    EXPECT_EQ(layout.WordAt(x0, y0), 0u);
    EXPECT_EQ(layout.WordAt(x0 + 29, y0 + 14), 0u);
    EXPECT_EQ(layout.WordAt(x0 + 30, y0), 1u);
    EXPECT_EQ(layout.WordAt(x0 + 45, y0), 2u);
    EXPECT_EQ(layout.WordAt(x0 + 75, y0), std::nullopt);  // past the end of the line
    EXPECT_EQ(layout.WordAt(x0 + 1, y0 + 15), 4u);        // the break is skipped
    EXPECT_EQ(layout.WordAt(x0, y0 + 40), std::nullopt);  // below the text

    EXPECT_FALSE(layout.HasSelection());
    layout.SelectTo(4);  // the first word marked is the anchor
    layout.SelectTo(2);
    EXPECT_TRUE(layout.IsSelected(2));
    EXPECT_TRUE(layout.IsSelected(4));
    EXPECT_FALSE(layout.IsSelected(1));
    EXPECT_EQ(layout.SelectedText(), "two\r\nthree");
    layout.SelectTo(0);
    EXPECT_EQ(layout.SelectedText(), "one two\r\nthree");
    layout.Clear();
    EXPECT_FALSE(layout.HasSelection());
    EXPECT_EQ(layout.SelectedText(), "");
}

TEST(KVViewLayout, TextEndsEveryLineWithCrLf) {
    FixedMeasure measure;
    KVViewLayout layout(measure);
    layout.SetClientSize(300, 100);
    layout.Append("12:00:01 - started\r\n", 1);
    layout.Append("tab\there\r", 2);
    EXPECT_EQ(layout.Text(), "12:00:01 - started\r\ntab  here\r\n");
    layout.Clear();
    EXPECT_EQ(layout.Text(), "");
    EXPECT_TRUE(layout.Lines().empty());
    EXPECT_EQ(layout.TopLine(), 0u);
}
