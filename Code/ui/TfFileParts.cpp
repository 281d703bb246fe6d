/*
 * Builds the file browser's small widgets. PaneIcon paints the fallback pane-toggle icons at 16,
 * 24 and 32 pixels. PaneSplitter only widens its handle. FileListView sets up a multi-select row
 * view whose drag and drop accepts one configured format. Enter, move and drop all pass through
 * Takes, so they agree on what is accepted. An accepted drop is always turned into a copy and
 * handed on through the dropped signal with its mime data, so the transfer itself is left to the
 * signal's receiver.
 */
#include "ui/TfFileParts.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace kvui {

QIcon PaneIcon(bool layout, const QPalette& palette) {
    QIcon icon;
    for (int size : {16, 24, 32}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // One unit is a sixteenth of the side, so every shape sits on a 16-unit grid and scales
        // with the pixmap: at 24 pixels u is 1.5, and the 13-unit frame is 19.5 pixels wide.
        const qreal u = size / 16.0;
        const QColor ink = palette.color(QPalette::WindowText);
        const QColor fill = palette.color(QPalette::Highlight);
        p.setPen(QPen(ink, u));
        if (layout) {
            // A window with its upper part (the tree) filled.
            const QRectF frame(1.5 * u, 2.5 * u, 13 * u, 11 * u);
            // The band is filled before the outline and divider are drawn, so both stay on top of
            // the highlight; 4.5 units is the height of the tree part.
            p.fillRect(QRectF(frame.left(), frame.top(), frame.width(), 4.5 * u), fill);
            p.drawRect(frame);
            p.drawLine(QPointF(frame.left(), frame.top() + 4.5 * u),
                       QPointF(frame.right(), frame.top() + 4.5 * u));
        } else {
            // Three folders on the branches of a tree.
            p.drawLine(QPointF(3.5 * u, 4 * u), QPointF(3.5 * u, 12.5 * u));
            for (qreal y : {7.5, 12.5}) p.drawLine(QPointF(3.5 * u, y * u), QPointF(7 * u, y * u));
            for (QPointF at :
                 {QPointF(1 * u, 1 * u), QPointF(7 * u, 5.5 * u), QPointF(7 * u, 10.5 * u)}) {
                const QRectF box(at.x(), at.y(), 7.5 * u, 4.5 * u);
                // Folder faces use a fixed colour rather than a palette role, so they look the
                // same under every theme; only their outline follows WindowText.
                p.fillRect(box, QColor(0xE8, 0xB8, 0x4A));
                p.drawRect(box);
            }
        }
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

PaneSplitter::PaneSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(kHandleWidth);
}

// Whole rows are selected with Shift/Ctrl extension, and names are edited only through the edit
// key. No drop position is shown, because a drop goes to the list as a whole rather than to a row.
FileListView::FileListView(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    header()->setStretchLastSection(false);
}

// In list mode columns 1 to 3 are hidden and the name column stretches to the full width. In
// report mode the name column becomes user-resizable, and a width of zero or less is replaced by
// 150 pixels.
void FileListView::SetReport(bool report) {
    setHeaderHidden(!report);
    for (int c = 1; c < 4; ++c) setColumnHidden(c, !report);
    header()->setSectionResizeMode(0, report ? QHeaderView::Interactive : QHeaderView::Stretch);
    if (report && columnWidth(0) <= 0) setColumnWidth(0, 150);
}

// A drop is taken only when a format was set with SetAccepted and the data carries it; an empty
// format refuses everything. A URI-list drop that also carries kRemoteMime is refused, so remote
// entries offered as URIs never land on the list that takes local files.
bool FileListView::Takes(const QMimeData* data) const {
    // Entries dragged inside one list are not dropped on it.
    return data && !accepted_.isEmpty() && data->hasFormat(accepted_) &&
           !(accepted_ == "text/uri-list" && data->hasFormat(kRemoteMime));
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) {
    // Drags started from this same view are refused, and the action is forced to copy so the
    // source keeps what it dragged.
    if (Takes(event->mimeData()) && event->source() != this) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FileListView::dragMoveEvent(QDragMoveEvent* event) {
    if (Takes(event->mimeData()) && event->source() != this) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FileListView::dropEvent(QDropEvent* event) {
    // Repeats the enter and move checks at drop time, so dropped fires only for data this list
    // takes and never for its own drag.
    if (!Takes(event->mimeData()) || event->source() == this) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit dropped(*event->mimeData());
}

}  // namespace kvui
