/*
 * Shows the event log in a read-only plain-text view whose lines are coloured blocks appended at
 * the end, and writes the same text to a file on request; save failures go to the desktop's error
 * box.
 */
#include "ui/EventLogView.h"

#include <QFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "ui/QtDesktop.h"

namespace kvui {

EventLogView::EventLogView(QtDesktop& desktop, QWidget* parent)
    : QPlainTextEdit(parent), desktop_(desktop) {
    setObjectName("kvLog");
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setFocusPolicy(Qt::ClickFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
}

void EventLogView::AppendLine(const QString& line, bool error) {
    QTextCharFormat format;
    format.setForeground(error ? QColor(255, 0, 0) : QColor(128, 128, 128));
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // A new block is inserted only after the first line, so the log never starts with an empty
    // line.
    if (!document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(line, format);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QString EventLogView::SavedText() const {
    QString text;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        // An empty document still has one empty block; stopping here keeps its saved text empty
        // rather than a lone CR LF. Lines "a" and "b" give "a\r\nb\r\n".
        if (document()->isEmpty()) break;
        text += b.text() + "\r\n";
    }
    return text;
}

bool EventLogView::SaveToFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        desktop_.ErrorBox("Cannot create " + fileName.toStdString());
        return false;
    }
    const QByteArray bytes = SavedText().toLocal8Bit();
    // A short write and a failed flush both count as a write error.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        desktop_.ErrorBox("Error writing to " + fileName.toStdString());
        return false;
    }
    return true;
}

}  // namespace kvui
