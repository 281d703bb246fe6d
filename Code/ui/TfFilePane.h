// The parts of one pane of the file browser (TfFile.cpp and TfFileOps.cpp share them).
#pragma once

#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QTreeWidget>

#include "ui/TfFile.h"
#include "ui/TfFileParts.h"

namespace kvui {

// Data of the tree nodes, shared by the browser's files.
inline constexpr int kPathRole = Qt::UserRole;        // local full path / remote relative path
inline constexpr int kLoadedRole = Qt::UserRole + 1;  // the node's subfolders have been read
inline constexpr int kTimeRole = Qt::UserRole + 2;    // local nodes: the folder's DOS date-time

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
inline bool Loaded(const QTreeWidgetItem* node) {
    return node->data(0, kLoadedRole).toBool();
}
inline void SetLoaded(QTreeWidgetItem* node, bool loaded) {
    node->setData(0, kLoadedRole, loaded);
}

// One pane: toolbar, the tree and the list in their splitter, the status line.
struct TfFile::Pane {
    bool remote = false;
    QString keyPrefix;  // "Local" / "Remote"
    QWidget* box = nullptr;
    QToolBar* bar = nullptr;
    QSplitter* split = nullptr;
    QTreeWidget* tree = nullptr;
    FileListView* list = nullptr;
    FileListModel* model = nullptr;
    QLabel* status = nullptr;
    QMenu* menu = nullptr;
    QMenu* popup = nullptr;
    QAction *up = nullptr, *open = nullptr, *del = nullptr, *rename = nullptr, *newFolder = nullptr,
            *newFile = nullptr, *folders = nullptr, *flat = nullptr, *details = nullptr,
            *refresh = nullptr, *transfer = nullptr;
    bool showFolders = false, flatOn = false, detailsOn = false;
    int sortColumn = 0;
    bool descending = false;
    bool treeSizePending = false;  // restore the tree size once the pane has its size
};

}  // namespace kvui
