// TKVView: the read-only view of growing, styled, word-wrapped text used by the event log and
// the chat windows. Text is only appended, each piece in one of ten styles; the view wraps
// words to its width, scrolls to the end on every append, keeps its top word when resized,
// lets the user mark words with the mouse (Ctrl+C copies them) and writes its whole content
// to a text file with CR LF line ends. The words and lines live in KVViewLayout; this class
// measures, draws and handles the scroll bar and the mouse. Text appended in a burst (the
// event log while many files are transferred) is drawn, with its scroll bar, at most every
// kAppendPaintGapMs; the layout follows every append at once.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "ui/KVViewLayout.h"

class QTimer;

namespace kvui {

class DialogHost;

// The font of a style: an empty name is the application's font, a size of 0 or less its
// point size.
QFont ViewFont(const ViewStyle& style);

// Measures words with Qt's font metrics (advance width, line height of the font).
class QtTextMeasure final : public TextMeasure {
  public:
    WordSize Measure(const std::string& text, const ViewStyle& style) override;

  private:
    std::optional<ViewStyle> lastStyle_;
    std::optional<QFontMetrics> lastMetrics_;
};

class TKVView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr int kAppendPaintGapMs = 40;

    // dialogs shows the error boxes of SaveToFile.
    explicit TKVView(DialogHost& dialogs, QWidget* parent = nullptr);
    ~TKVView() override;

    // Style 0 to 9; false (nothing changed) for another number. Affects words appended later
    // and the colours and fonts of all words drawn from now on.
    bool SetStyle(int number, const ViewStyle& style);
    bool SetStyle(int number, const QString& fontName, int size, const QColor& textColor,
                  const QColor& backColor, unsigned fontStyle);

    // Appends text (UTF-8 for std::string) in a style: a CR ("\r") ends a line, a tab
    // becomes two blanks, LF and other control characters are dropped. Scrolls to the end.
    void Append(const std::string& text, int style);
    void Append(const QString& text, int style) { Append(text.toStdString(), style); }
    void Append(const char* text, int style) { Append(std::string(text), style); }
    void Clear();

    // Writes the whole content (lines end with CR LF), replacing the file. On failure shows
    // "Cannot create <name>" or "Error writing to <name>" and answers false.
    bool SaveToFile(const QString& fileName);

    // The whole content, as SaveToFile writes it.
    QString Text() const;
    // The marked words (line ends as "\n"); empty when nothing is marked.
    QString SelectedText() const;
    // Puts the marked words on the clipboard.
    void CopySelection() const;

    const KVViewLayout& Layout() const { return *layout_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    void OnScrollAction(int action);
    void OnScrollValue(int value);
    // Range, page and position of the scroll bar from the layout; repaints. After an append,
    // both wait until the gap since the last paint has passed.
    void Refresh(bool appended = false);

    DialogHost& dialogs_;
    std::unique_ptr<QtTextMeasure> measure_;
    std::unique_ptr<KVViewLayout> layout_;
    QColor background_;
    QPoint pressPos_;
    bool updatingBar_ = false;
    QElapsedTimer lastPaint_;
    QTimer* appendPaint_;  // single shot: the repaint held back after an append
};

}  // namespace kvui
