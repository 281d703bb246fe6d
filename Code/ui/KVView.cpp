/*
 * Draws the layout's words in a scroll area, keeps the vertical scroll bar in step with the
 * layout's top line, and turns mouse drags and the copy key into word selections. Each change to
 * content, size or scroll position goes to the layout first and then to Refresh, which copies
 * range, page and position into the bar and asks for a repaint; paintEvent only reads the layout.
 * updatingBar_ marks the bar updates Refresh makes itself, so the bar's own signals and
 * scrollContentsBy do not act on them again. Appends that come within kAppendPaintGapMs of the
 * last paint are held on the single-shot appendPaint_ timer, which calls Refresh when the gap has
 * passed.
 */
#include "ui/KVView.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>

#include "ui/DialogHost.h"

namespace kvui {

namespace {

// Styles keep colours as 0xRRGGBB without alpha, so the alpha byte is set to opaque here: 0x336699
// becomes the QRgb 0xFF336699.
QColor ToColor(std::uint32_t rgb) {
    return QColor::fromRgb(QRgb(0xFF000000u | rgb));
}

// Drops the alpha byte again, giving the 0xRRGGBB form that ViewStyle stores.
std::uint32_t FromColor(const QColor& color) {
    return color.rgb() & 0xFFFFFFu;
}

}  // namespace

QFont ViewFont(const ViewStyle& style) {
    QFont font = QApplication::font();
    if (!style.fontName.empty()) font.setFamily(QString::fromStdString(style.fontName));
    if (style.size > 0) font.setPointSize(style.size);
    // Each FontStyle bit is tested on its own: a fontStyle of 5 (kBold | kUnderline) gives a bold,
    // underlined font.
    font.setBold(style.fontStyle & kBold);
    font.setItalic(style.fontStyle & kItalic);
    font.setUnderline(style.fontStyle & kUnderline);
    font.setStrikeOut(style.fontStyle & kStrikeOut);
    return font;
}

WordSize QtTextMeasure::Measure(const std::string& text, const ViewStyle& style) {
    // Only the metrics of the last style used are kept, so a run of words in one style reuses
    // them, and a change of style builds new metrics once.
    if (!lastStyle_ || !(*lastStyle_ == style)) {
        lastStyle_ = style;
        lastMetrics_.emplace(ViewFont(style));
    }
    return WordSize{lastMetrics_->horizontalAdvance(QString::fromStdString(text)),
                    lastMetrics_->height()};
}

// measure_ is declared before layout_, so it is built first and the layout's reference to it is
// valid; the layout is also destroyed before the measure.
TKVView::TKVView(DialogHost& dialogs, QWidget* parent)
    : QAbstractScrollArea(parent),
      dialogs_(dialogs),
      measure_(std::make_unique<QtTextMeasure>()),
      layout_(std::make_unique<KVViewLayout>(*measure_)),
      appendPaint_(new QTimer(this)) {
    appendPaint_->setSingleShot(true);
    connect(appendPaint_, &QTimer::timeout, this, [this] { Refresh(); });
    // Read once here from style 0 and used to fill the whole viewport before any word is drawn.
    background_ = ToColor(layout_->Style(0).backColor);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TKVView::OnScrollAction);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TKVView::OnScrollValue);
    // The layout needs its text area before the first Refresh, because ScrollPage and
    // ScrollMaximum come from the lines it shows.
    layout_->SetClientSize(viewport()->width(), viewport()->height());
    Refresh();
}

TKVView::~TKVView() = default;

bool TKVView::SetStyle(int number, const ViewStyle& style) {
    if (!layout_->SetStyle(number, style)) return false;
    viewport()->update();
    return true;
}

bool TKVView::SetStyle(int number, const QString& fontName, int size, const QColor& textColor,
                       const QColor& backColor, unsigned fontStyle) {
    return SetStyle(number, ViewStyle{fontName.toStdString(), size, FromColor(textColor),
                                      FromColor(backColor), fontStyle});
}

void TKVView::Append(const std::string& text, int style) {
    layout_->Append(text, style);
    // Marked as an append, so a burst of appends redraws at most once per kAppendPaintGapMs.
    Refresh(true);
}

void TKVView::Clear() {
    layout_->Clear();
    Refresh();
}

bool TKVView::SaveToFile(const QString& fileName) {
    // QFile::encodeName gives the name in the file system's 8-bit encoding; "wb" writes the CR LF
    // line ends of layout_->Text() unchanged and truncates an existing file.
    std::FILE* file = std::fopen(QFile::encodeName(fileName).constData(), "wb");
    if (!file) {
        dialogs_.Error(this, "Cannot create " + fileName);
        return false;
    }
    const std::string text = layout_->Text();
    // Empty content skips fwrite and leaves an empty file.
    bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fflush and fclose run before the && test, so the file is always closed; any failed step
    // makes ok false and gives one error box.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) dialogs_.Error(this, "Error writing to " + fileName);
    return ok;
}

QString TKVView::Text() const {
    return QString::fromStdString(layout_->Text());
}

QString TKVView::SelectedText() const {
    // Join ends each line with "\r\n"; removing the CR leaves plain "\n" line ends.
    return QString::fromStdString(layout_->SelectedText()).remove('\r');
}

void TKVView::CopySelection() const {
    if (layout_->HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

void TKVView::Refresh(bool appended) {
    // Every line of a burst would otherwise draw the whole view and its bar again: while a
    // repaint is held back, the bar waits for it too.
    if (appended && appendPaint_->isActive()) return;
    QScrollBar* bar = verticalScrollBar();
    updatingBar_ = true;
    // The bar's value is the top line; the last page starts where the thumb reaches the end.
    const int page = layout_->ScrollPage();
    bar->setRange(0, std::max(0, layout_->ScrollMaximum() - page + 1));
    bar->setPageStep(page);
    bar->setSingleStep(1);
    bar->setValue(layout_->ScrollPosition());
    updatingBar_ = false;
    // Before the first paint the gap counts as passed, so the first append is drawn at once.
    const qint64 since = lastPaint_.isValid() ? lastPaint_.elapsed() : kAppendPaintGapMs;
    if (!appended || since >= kAppendPaintGapMs) {
        appendPaint_->stop();
        viewport()->update();
        return;
    }
    // For example 15 ms after the last paint the timer waits 25 ms; its Refresh() is not an
    // append, so it sets the bar and repaints.
    appendPaint_->start(static_cast<int>(kAppendPaintGapMs - since));
}

// The bar reports the action before it changes its value; the layout turns each action into a step
// in whole lines.
void TKVView::OnScrollAction(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            layout_->LineUp();
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            layout_->LineDown();
            break;
        case QAbstractSlider::SliderPageStepSub:
            layout_->PageUp();
            break;
        case QAbstractSlider::SliderPageStepAdd:
            layout_->PageDown();
            break;
        case QAbstractSlider::SliderToMinimum:
            layout_->TrackTo(0);
            break;
        case QAbstractSlider::SliderToMaximum:
            // TrackTo clamps to the last line, and PageDown's AlignTail then moves the top up
            // until the last lines fill the area.
            layout_->TrackTo(int(layout_->Lines().size()));
            layout_->PageDown();
            break;
        case QAbstractSlider::SliderMove:
            layout_->TrackTo(verticalScrollBar()->sliderPosition());
            break;
        default:
            // Any other action leaves the view unchanged.
            return;
    }
    // Refresh sets the bar with updatingBar_ raised, so OnScrollValue ignores the value it writes.
    Refresh();
    // The bar applies its slider position after this signal: make it the new top line.
    verticalScrollBar()->setSliderPosition(layout_->ScrollPosition());
}

void TKVView::OnScrollValue(int value) {
    // Acts only on bar values that Refresh did not set and that differ from the current top line.
    if (updatingBar_ || value == layout_->ScrollPosition()) return;
    layout_->TrackTo(value);
    Refresh();
}

// Overridden so the base class does not shift viewport pixels: the view is always drawn again from
// the layout.
void TKVView::scrollContentsBy(int, int) {
    // Refresh decides itself when the view is drawn.
    if (!updatingBar_) viewport()->update();
}

void TKVView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The layout wraps all lines again for the new width and keeps the former top word on view.
    layout_->SetClientSize(viewport()->width(), viewport()->height());
    Refresh();
}

void TKVView::paintEvent(QPaintEvent*) {
    // Restarted first, so Refresh measures the append gap from this paint.
    lastPaint_.restart();
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), background_);
    const KVViewLayout& layout = *layout_;
    const auto& lines = layout.Lines();
    const auto& words = layout.Words();
    if (lines.empty()) return;
    const QPalette& palette = this->palette();
    // Font, pen and word background are changed only when the style or the selected state differs
    // from the word before; -1 makes the first word set them.
    int currentStyle = -1;
    bool currentSelected = false;
    QColor back;
    int ascent = 0;
    int y = layout.OriginY();
    for (std::size_t i = layout.TopLine(); i < lines.size(); ++i) {
        const ViewLine& line = lines[i];
        int x = layout.OriginX();
        for (std::size_t w = line.first; w < line.first + line.count; ++w) {
            const ViewWord& word = words[w];
            // Line-break words have no size and are not drawn.
            if (word.IsBreak()) continue;
            const bool selected = layout.IsSelected(w);
            if (word.style != currentStyle || selected != currentSelected) {
                const ViewStyle& style = layout.Style(word.style);
                if (word.style != currentStyle) {
                    painter.setFont(ViewFont(style));
                    ascent = painter.fontMetrics().ascent();
                }
                painter.setPen(selected ? palette.color(QPalette::HighlightedText)
                                        : ToColor(style.textColor));
                back = selected ? palette.color(QPalette::Highlight) : ToColor(style.backColor);
                currentStyle = word.style;
                currentSelected = selected;
            }
            // Only the word's own height is filled; the rest of a taller line keeps the viewport
            // background filled above.
            painter.fillRect(x, y, word.width, word.height, back);
            // drawText takes the baseline, so the font's ascent puts the top of the text at y.
            painter.drawText(x, y + ascent, QString::fromStdString(word.text));
            x += word.width;
        }
        y += line.height;
        // Stops after the line whose bottom passes the text area; that line may be drawn cut off,
        // as UpdateShown counts it.
        if (y > layout.TextArea().bottom) break;
    }
}

void TKVView::mousePressEvent(QMouseEvent* event) {
    // Kept so a move that has not left the press point starts no selection.
    pressPos_ = event->position().toPoint();
    if (layout_->HasSelection()) {
        layout_->ClearSelection();
        viewport()->update();
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void TKVView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // A plain click therefore leaves nothing marked, since the press cleared any earlier
    // selection.
    if (!(event->buttons() & Qt::LeftButton) || pos == pressPos_) return;
    // Over a gap or below the last line the selection keeps its end; SelectTo anchors a new
    // selection at the first word the drag reaches.
    if (auto word = layout_->WordAt(pos.x(), pos.y())) {
        layout_->SelectTo(*word);
        viewport()->update();
    }
}

void TKVView::mouseReleaseEvent(QMouseEvent* event) {
    // Marked words go to the primary selection, as text marked anywhere on the desktop does.
    QClipboard* clipboard = QGuiApplication::clipboard();
    // supportsSelection is false where the platform has no primary selection, and then nothing is
    // put there.
    if (event->button() == Qt::LeftButton && layout_->HasSelection() &&
        clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void TKVView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    // The base class handles the scrolling keys by triggering bar actions, which come back through
    // OnScrollAction.
    QAbstractScrollArea::keyPressEvent(event);
}

}  // namespace kvui
