/*
 * Keeps the content as one vector of words and one vector of lines, each line a run of consecutive
 * word indexes; the lines cover all words in order, which lets a word's line be found by binary
 * search over line starts. Append splits text into runs, StoreWord measures each run and Wrap adds
 * it to the last line or starts a new one; the top line then moves to the end. SetClientSize wraps
 * everything again. Every scroll step ends in UpdateShown, because lastShown_ and overflow_ give
 * ScrollPage and ScrollMaximum. The selection holds word indexes only, so rewrapping leaves it in
 * place.
 */
#include "ui/KVViewLayout.h"

#include <algorithm>

namespace kvui {

namespace {

// The kind of the run being collected; None means the run is empty.
enum class Kind { None, Printable, Blank };

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

}  // namespace

KVViewLayout::KVViewLayout(TextMeasure& measure) : measure_(measure) {}

bool KVViewLayout::SetStyle(int number, const ViewStyle& style) {
    if (number < 0 || number >= kStyleCount) return false;
    styles_[number] = style;
    return true;
}

const ViewStyle& KVViewLayout::Style(int number) const {
    // An out-of-range number reads style 0 instead of failing.
    return styles_[number >= 0 && number < kStyleCount ? number : 0];
}

void KVViewLayout::StoreWord(std::string text, int style) {
    // Flushing an empty run, as at the start or right after a CR, stores nothing.
    if (text.empty()) return;
    // The store grows by a fixed step of words: a long log keeps little unused room, and an
    // empty view holds none.
    if (words_.size() == words_.capacity()) words_.reserve(words_.capacity() + kWordGrowth);
    ViewWord word;
    word.text = std::move(text);
    // A break keeps width and height 0, so it adds nothing to the size of the line it starts.
    if (!word.IsBreak()) {
        word.style = style;
        const WordSize size = measure_.Measure(word.text, styles_[style]);
        word.width = size.width;
        word.height = size.height;
    }
    words_.push_back(std::move(word));
    Wrap(words_.size() - 1);
}

void KVViewLayout::Append(const std::string& text, int style) {
    if (style < 0 || style >= kStyleCount) style = 0;
    std::string current;
    Kind kind = Kind::None;
    auto flush = [&] {
        StoreWord(std::move(current), style);
        current.clear();
        kind = Kind::None;
    };
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // A CR ends the current run and is stored as its own break word, which Wrap puts first on
        // a new line.
        if (c == '\r') {
            flush();
            StoreWord("\r", style);
            continue;
        }
        Kind next;
        const char* add;
        std::size_t addLength = 1;
        // A tab joins the blanks around it: " \t" gives one blank word of three spaces.
        if (c == '\t') {
            next = Kind::Blank;
            add = "  ";
            addLength = 2;
        } else if (c == ' ') {
            next = Kind::Blank;
            add = " ";
        } else if (IsControl(c)) {
            continue;  // LF and the other control characters are dropped
        } else {
            next = Kind::Printable;
            // Bytes 0x80 and above are not control bytes, so every byte of a UTF-8 character stays
            // inside one printable word.
            add = &ch;
        }
        // A change of kind ends the run: "ab  cd" gives the words "ab", "  " and "cd".
        if (kind != Kind::None && kind != next) flush();
        current.append(add, addLength);
        kind = next;
    }
    flush();
    // The top jumps to the last line, and AlignTail then moves it up as far as the tail still
    // fits.
    if (!lines_.empty()) topLine_ = lines_.size() - 1;
    AlignTail();
    UpdateShown();
}

void KVViewLayout::Clear() {
    words_.clear();
    lines_.clear();
    selActive_ = false;
    topLine_ = 0;
    UpdateShown();
}

void KVViewLayout::Wrap(std::size_t index) {
    const ViewWord& word = words_[index];
    // A new line starts empty with the minimum height, so the first word always fits on it.
    auto begin = [&] { lines_.push_back(ViewLine{index, 0, 0, kMinLineHeight}); };
    if (lines_.empty()) {
        begin();
    } else if (word.IsBreak()) {
        begin();
    } else {
        const ViewLine& last = lines_.back();
        // A word goes to a new line only if the current line already has width; a word wider than
        // the area stays alone on a line. With an area 100 wide, a line of 60 and a word of 50, a
        // new line starts.
        if (last.width > 0 && last.width + word.width > area_.Width()) begin();
    }
    ViewLine& line = lines_.back();
    ++line.count;
    line.width += word.width;
    line.height = std::max(line.height, word.height);
}

void KVViewLayout::Rewrap() {
    lines_.clear();
    for (std::size_t i = 0; i < words_.size(); ++i) Wrap(i);
}

void KVViewLayout::AlignTail() {
    if (lines_.empty()) {
        topLine_ = 0;
        return;
    }
    int tail = 0;
    for (std::size_t i = topLine_; i < lines_.size(); ++i) tail += lines_[i].height;
    // Lines are drawn from OriginY, 2 pixels below the area top, hence the + 2. With an area 100
    // high and lines of 20, the tail grows to 80 and stops, since 100 + 2 exceeds 100: four lines
    // are shown.
    while (topLine_ > 0 && tail + lines_[topLine_ - 1].height + 2 <= area_.Height()) {
        tail += lines_[topLine_ - 1].height;
        --topLine_;
    }
}

void KVViewLayout::UpdateShown() {
    // Lines above the top already mean overflow; the loop adds lines that do not fit below.
    overflow_ = topLine_ > 0;
    lastShown_ = topLine_;
    int y = OriginY();
    for (std::size_t i = topLine_; i < lines_.size(); ++i) {
        lastShown_ = i;
        y += lines_[i].height;
        // The line crossing the bottom still counts as shown, though it is cut.
        if (y > area_.bottom) {
            overflow_ = true;
            break;
        }
    }
}

void KVViewLayout::SetClientSize(int width, int height) {
    // Both the right and the bottom lie 4 pixels in from the surface size.
    area_ = ViewRect{2, 2, width - 4, height - 4};
    std::optional<std::size_t> topWord;
    // Line indexes change when rewrapped, so the first word of the top line is kept instead.
    if (topLine_ < lines_.size()) topWord = lines_[topLine_].first;
    Rewrap();
    topLine_ = topWord ? LineOfWord(*topWord) : 0;
    int tail = 0;
    for (std::size_t i = topLine_; i < lines_.size(); ++i) tail += lines_[i].height;
    // When the lines from the top to the end fit, as when a wider view needs fewer lines, the view
    // is aligned to the end so no empty space is left below.
    if (topLine_ >= lines_.size() || tail + 2 <= area_.Height()) {
        topLine_ = lines_.empty() ? 0 : lines_.size() - 1;
        AlignTail();
    }
    UpdateShown();
}

std::size_t KVViewLayout::LineOfWord(std::size_t word) const {
    // The last line whose first word is at or before the word.
    auto it = std::upper_bound(lines_.begin(), lines_.end(), word,
                               [](std::size_t w, const ViewLine& line) { return w < line.first; });
    // The first line starts at word 0, so the search always finds a line when words exist.
    return it == lines_.begin() ? 0 : std::size_t(it - lines_.begin()) - 1;
}

void KVViewLayout::LineUp() {
    if (topLine_ > 0) --topLine_;
    UpdateShown();
}

void KVViewLayout::LineDown() {
    // Moves only while some line lies past the last one shown.
    if (!lines_.empty() && lastShown_ + 1 < lines_.size()) ++topLine_;
    UpdateShown();
}

void KVViewLayout::PageUp() {
    // Top 50 with last shown 69 gives a page of 19 and a new top of 31, so the old top line stays
    // on view at the bottom.
    const std::size_t page = lastShown_ - topLine_;
    topLine_ = topLine_ > page ? topLine_ - page : 0;
    UpdateShown();
}

void KVViewLayout::PageDown() {
    if (lines_.empty()) return;
    // A line taller than the whole area is its own page: step past it.
    topLine_ = std::min(std::max(lastShown_, topLine_ + 1), lines_.size() - 1);
    AlignTail();
    UpdateShown();
}

void KVViewLayout::TrackTo(int line) {
    if (lines_.empty()) return;
    // Any value is clamped to an existing line.
    topLine_ = std::size_t(std::clamp(line, 0, int(lines_.size()) - 1));
    UpdateShown();
}

int KVViewLayout::ScrollMaximum() const {
    // Without overflow the maximum is 0, so the bar has no room to move.
    return overflow_ && !lines_.empty() ? int(lines_.size()) - 1 : 0;
}

std::optional<std::size_t> KVViewLayout::WordAt(int x, int y) const {
    int bottom = OriginY();
    for (std::size_t i = topLine_; i < lines_.size(); ++i) {
        bottom += lines_[i].height;
        // Lines whose bottom is at or above the point are skipped; a point above the first line
        // counts as on it.
        if (bottom <= y) continue;
        const ViewLine& line = lines_[i];
        int right = OriginX();
        for (std::size_t w = line.first; w < line.first + line.count; ++w) {
            if (words_[w].IsBreak()) continue;
            right += words_[w].width;
            // A point left of OriginX still finds the line's first word; right of the line's last
            // word it finds none.
            if (right > x) return w;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void KVViewLayout::Select(std::size_t anchor, std::size_t end) {
    if (words_.empty()) return;
    selActive_ = true;
    // Ends past the last word are clamped to it.
    selAnchor_ = std::min(anchor, words_.size() - 1);
    selEnd_ = std::min(end, words_.size() - 1);
}

void KVViewLayout::SelectTo(std::size_t word) {
    if (word >= words_.size()) return;
    if (!selActive_) selAnchor_ = word;
    selActive_ = true;
    selEnd_ = word;
}

bool KVViewLayout::IsSelected(std::size_t word) const {
    return selActive_ && word >= std::min(selAnchor_, selEnd_) &&
           word <= std::max(selAnchor_, selEnd_);
}

std::string KVViewLayout::Join(std::size_t from, std::size_t to) const {
    std::string text;
    for (std::size_t i = from; i < to && i < words_.size(); ++i) {
        text += words_[i].text;
        // The break "\r" is followed by "\n", so lines end with CR LF.
        if (words_[i].IsBreak()) text += '\n';
    }
    return text;
}

std::string KVViewLayout::SelectedText() const {
    if (!selActive_) return {};
    // Both ends are included, hence the + 1 on the larger index.
    return Join(std::min(selAnchor_, selEnd_), std::max(selAnchor_, selEnd_) + 1);
}

std::string KVViewLayout::Text() const {
    return Join(0, words_.size());
}

}  // namespace kvui
