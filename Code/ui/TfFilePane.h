// The parts of one pane of the file browser (TfFile.cpp and TfFileOps.cpp share them).
#pragma once

#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QTreeWidget>

#include "ui/TfFile.h"
#include "ui/TfFileParts.h"

namespace kvui {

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
