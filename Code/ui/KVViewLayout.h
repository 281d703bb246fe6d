// The words and lines of the text view without any widget: splitting appended text into
// words, wrapping them into lines for the width of the text area, the top line and the
// scroll requests, the part of the lines a paint reaches, the word under a point and the
// plain text of the content. Words are measured through TextMeasure, so this part is tested
// with fixed metrics; the widget (TKVView) measures with Qt's font metrics and draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvui {

// Font style set of a text style.
enum FontStyle : unsigned { kBold = 1, kItalic = 2, kUnderline = 4, kStrikeOut = 8 };

struct ViewStyle {
    std::string fontName = "Courier New";  // empty: the application's default font
    int size = 9;                          // points
    std::uint32_t textColor = 0x000000;    // 0xRRGGBB
    std::uint32_t backColor = 0xFFFFFF;
    unsigned fontStyle = 0;  // FontStyle bits
    bool operator==(const ViewStyle&) const = default;
};

struct WordSize {
    int width = 0;
    int height = 0;
};

// Measures a word's text in a style's font.
class TextMeasure {
  public:
    virtual ~TextMeasure() = default;
    virtual WordSize Measure(const std::string& text, const ViewStyle& style) = 0;
};

struct ViewWord {
    std::string text;  // a run of printable non-blanks, a run of blanks, or "\r"
    int style = 0;     // not used for line breaks
    int width = 0;
    int height = 0;
    bool IsBreak() const { return text == "\r"; }
};

struct ViewLine {
    std::size_t first = 0;  // index of the first word
    std::size_t count = 0;
    int width = 0;
    int height = 0;  // at least kMinLineHeight
};

// A rectangle in the coordinates of the widget's drawing surface.
struct ViewRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

class KVViewLayout {
  public:
    static constexpr int kStyleCount = 10;
    static constexpr int kMinLineHeight = 8;
    static constexpr std::size_t kWordGrowth = 10000;

    explicit KVViewLayout(TextMeasure& measure);
    KVViewLayout(const KVViewLayout&) = delete;
    KVViewLayout& operator=(const KVViewLayout&) = delete;

    // False (and nothing changed) for a number outside 0 to 9.
    bool SetStyle(int number, const ViewStyle& style);
    const ViewStyle& Style(int number) const;

    // Splits the text into words of the given style (a number outside 0 to 9 counts as 0),
    // wraps them and puts the end of the text at the bottom of the view.
    void Append(const std::string& text, int style);
    void Clear();
    // The drawing surface's size: the text area is 2 pixels in from the left and the top and
    // 4 pixels in from the right and the bottom. All lines are wrapped again and the line
    // that held the former top word stays at the top.
    void SetClientSize(int width, int height);

    // Scroll requests of the vertical scroll bar.
    void LineUp();
    void LineDown();
    void PageUp();
    void PageDown();
    void TrackTo(int line);
    // Scroll bar values: the range is 0 to Maximum(), the page size and the position.
    int ScrollMaximum() const;
    int ScrollPage() const { return int(lastShown_ - topLine_) + 1; }
    int ScrollPosition() const { return int(topLine_); }

    // Where the first word of the top line is drawn.
    int OriginX() const { return area_.left + 2; }
    int OriginY() const { return area_.top + 2; }
    const ViewRect& TextArea() const { return area_; }

    const std::vector<ViewWord>& Words() const { return words_; }
    const std::vector<ViewLine>& Lines() const { return lines_; }
    std::size_t TopLine() const { return topLine_; }
    // The last line a paint reaches from the top line (drawn, perhaps cut at the bottom).
    std::size_t LastShownLine() const { return lastShown_; }
    // Lines above the top line or lines that do not fit below.
    bool Overflow() const { return overflow_; }

    // The word under a point of the drawing surface, if any.
    std::optional<std::size_t> WordAt(int x, int y) const;

    // Selection by word indexes, both ends included.
    void Select(std::size_t anchor, std::size_t end);
    // Extends the selection to a word; starts it there when none is active.
    void SelectTo(std::size_t word);
    void ClearSelection() { selActive_ = false; }
    bool HasSelection() const { return selActive_; }
    bool IsSelected(std::size_t word) const;
    std::string SelectedText() const;

    // All words in order, each line break followed by a line feed (lines end with CR LF).
    std::string Text() const;

  private:
    void StoreWord(std::string text, int style);
    void Wrap(std::size_t word);
    void Rewrap();
    // The top line goes up while the lines from the one above it to the end still fit.
    void AlignTail();
    // Walks from the top line down as a paint does: last shown line and overflow flag.
    void UpdateShown();
    std::size_t LineOfWord(std::size_t word) const;
    std::string Join(std::size_t from, std::size_t to) const;

    TextMeasure& measure_;
    ViewStyle styles_[kStyleCount];
    std::vector<ViewWord> words_;
    std::vector<ViewLine> lines_;
    ViewRect area_;
    std::size_t topLine_ = 0;
    std::size_t lastShown_ = 0;
    bool overflow_ = false;
    bool selActive_ = false;
    std::size_t selAnchor_ = 0;
    std::size_t selEnd_ = 0;
};

}  // namespace kvui
