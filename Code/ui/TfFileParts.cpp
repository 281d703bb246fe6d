#include "ui/TfFileParts.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>

namespace kvui {

PaneSplitter::PaneSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(kHandleWidth);
}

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

void FileListView::SetReport(bool report) {
    setHeaderHidden(!report);
    for (int c = 1; c < 4; ++c) setColumnHidden(c, !report);
    header()->setSectionResizeMode(0, report ? QHeaderView::Interactive : QHeaderView::Stretch);
    if (report && columnWidth(0) <= 0) setColumnWidth(0, 150);
}

bool FileListView::Takes(const QMimeData* data) const {
    // Entries dragged inside one list are not dropped on it.
    return data && !accepted_.isEmpty() && data->hasFormat(accepted_) &&
           !(accepted_ == "text/uri-list" && data->hasFormat(kRemoteMime));
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) {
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
    if (!Takes(event->mimeData()) || event->source() == this) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit dropped(*event->mimeData());
}

}  // namespace kvui
