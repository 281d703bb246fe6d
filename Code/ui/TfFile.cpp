/*
 * Builds the two-pane file browser window and runs its local side, its selection state and its
 * sorting. The constructor fills each Pane in a fixed order: its actions, then its toolbar, folder
 * tree, file list and status label, then the menus and the buttons on the splitter, then the
 * roots, before the layout is read and the home folder is selected. The local tree is filled
 * lazily: a node's child folders are read from disk the first time it is expanded or selected. The
 * file list is then rebuilt from that node's tree children plus the plain files of its folder.
 * Because each Pane holds its own widgets and actions, SelectionChanged, HeaderClicked,
 * DoubleClicked and GoUp serve both sides and branch on the pane's remote flag. SelectionChanged
 * runs after every selection change or model reset to set the enabled actions and the status text.
 */
#include "ui/TfFile.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <initializer_list>

#include "core/uMainController.h"
#include "discovery/ForAllSettings.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "protocol/ForAll.h"
#include "protocol/Peers.h"
#include "protocol/PeersFileService.h"
#include "protocol/PeersRequests.h"
#include "ui/DialogHost.h"
#include "ui/Icons.h"
#include "ui/TfFilePane.h"

namespace kvui {

namespace {

// Whether the folder holds at least one folder whose name does not begin with ".".
bool HasSubfolder(const std::string& folder) {
    // The error_code overloads make an unopenable folder, or a failed step, end the scan with
    // false instead of throwing.
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Names starting with "." are skipped, as LoadLocalNode skips them, so the expand
        // indicator matches the children a later load will add.
        if (name.empty() || name[0] == '.') continue;
        std::error_code dirEc;
        // An entry whose type cannot be read counts as not a folder; the scan stops at the first
        // real subfolder, so a large folder is seldom read to the end.
        if (it->is_directory(dirEc)) return true;
    }
    return false;
}

// Sorts names as the browser sorts folder names.
void SortFolderNames(std::vector<FileEntry>& folders, FileTypes& types) {
    // A stable sort keeps the listing's own order among names that CompareEntries ranks equal on
    // the name column.
    std::stable_sort(folders.begin(), folders.end(), [&](const FileEntry& a, const FileEntry& b) {
        return CompareEntries(a, b, FileListModel::colName, types) < 0;
    });
}

}  // namespace

TfFile::TfFile(FileBrowserContext context, QWidget* parent)
    : QMainWindow(parent), ctx_(std::move(context)) {
    setObjectName("fFiles");
    // Closing this window does not count toward quitting the application when its last window
    // closes.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowIcon(types_.FolderIcon());
    setWindowTitle(QString("'s files - ") + kv::kProductName);
    // Both panes must exist before MakeActions, which stores each action pointer into them.
    local_ = std::make_unique<Pane>();
    remote_ = std::make_unique<Pane>();
    local_->keyPrefix = "Local";
    remote_->remote = true;
    remote_->keyPrefix = "Remote";

    // MakePane puts the pane's stored actions on its toolbar, so MakeActions must come first;
    // MakeMenus comes after because it sets each pane's menu and popup.
    MakeActions();
    split_ = new PaneSplitter(this);
    split_->setObjectName("splMain");
    split_->setChildrenCollapsible(false);
    MakePane(*local_);
    MakePane(*remote_);
    split_->addWidget(local_->box);
    split_->addWidget(remote_->box);
    local_->box->setMinimumWidth(50);
    remote_->box->setMinimumWidth(50);
    // Only the remote pane (index 1) stretches, so when the window is resized the local pane keeps
    // its width.
    split_->setStretchFactor(1, 1);
    setCentralWidget(split_);
    MakeMenus();

    // The three buttons on the splitter between the panes.
    QWidget* handle = split_->handle(1);
    // Handle 1 is the only visible handle, the one between the two panes; each button is its
    // child, sized 4 px smaller than the handle's width so it fits inside it.
    auto button = [&](const char* name, ActionIcon icon, const char* hint) {
        auto* b = new QToolButton(handle);
        b->setObjectName(name);
        b->setAutoRaise(true);
        b->setIcon(Icons::Action(icon));
        b->setIconSize(QSize(20, 20));
        b->setFixedSize(PaneSplitter::kHandleWidth - 4, PaneSplitter::kHandleWidth - 4);
        b->setToolTip(hint);
        b->setStatusTip(hint);
        // The buttons start disabled; SelectionChanged enables Download or Upload once rows are
        // selected in the matching pane.
        b->setEnabled(false);
        return b;
    };
    btnDownload_ = button("btnDownload", ActionIcon::Download, "Get a file from the peer");
    btnUpload_ = button("btnUpload", ActionIcon::Upload, "Send a file to the peer");
    btnStop_ = button("btnStop", ActionIcon::Stop, "Stop the current transaction");
    connect(btnDownload_, &QToolButton::clicked, this, [this] { Download(); });
    connect(btnUpload_, &QToolButton::clicked, this, [this] { Upload(); });
    connect(btnStop_, &QToolButton::clicked, this, [this] { Stop(); });
    // Moving the splitter moves the handle, so the buttons are placed again.
    connect(split_, &QSplitter::splitterMoved, this, [this] { PlaceButtons(); });
    // Events of the handle and of the local list also reach this window's eventFilter.
    handle->installEventFilter(this);
    local_->list->installEventFilter(this);

    timer_ = new QTimer(this);
    // The 100 ms timer drives Tick; it is only configured here, not started.
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });

    // The local roots: "/" and the home folder, which is selected.
    local_->tree->clear();
    // Two roots are added, "/" first and the home folder second; GoToLocalFolder relies on this
    // order to prefer the home root.
    AddLocalRoot("/", types_.DriveIcon());
    QTreeWidgetItem* home = AddLocalRoot(QDir::homePath(), types_.HomeIcon());
    // The remote root's path is the empty string, the form RemoteFolder returns for the top of the
    // peer's share; it shows an expander before any folders are known.
    remoteRoot_ = new QTreeWidgetItem(remote_->tree, {"Remote System"});
    remoteRoot_->setIcon(0, types_.NetworkIcon());
    remoteRoot_->setData(0, kPathRole, QString());
    remoteRoot_->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);

    // ReadLayout and ApplyInitialViews run while creating_ is still true; it is cleared only after
    // both.
    ReadLayout();
    ApplyInitialViews();
    creating_ = false;
    // Making home current fires currentItemChanged, so SelectLocalNode loads home and fills the
    // local list; the two SelectionChanged calls then set both panes' first enabled states and
    // status texts.
    local_->tree->setCurrentItem(home);
    SelectionChanged(*local_);
    SelectionChanged(*remote_);
}

TfFile::~TfFile() {
    // The result of WriteLayout is ignored here; the window's cursor is cleared only when a
    // request is still marked outstanding.
    WriteLayout();
    if (requestStart_ != 0) unsetCursor();
}

// ---- Construction ----

void TfFile::MakeActions() {
    // Each action is owned by the window, and its hint serves as both tooltip and status tip; the
    // icon may be left empty.
    auto make = [this](QAction*& a, const char* name, const char* caption, const char* hint,
                       const QIcon& icon = QIcon()) {
        a = new QAction(caption, this);
        a->setObjectName(name);
        a->setToolTip(hint);
        a->setStatusTip(hint);
        a->setIcon(icon);
    };
    // The program's drawings where it has them, else the desktop theme's or the style's.
    auto art = [](ActionIcon which) { return Icons::Action(which); };
    // theme takes the desktop theme's icon and falls back to the style's standard pixmap; drawn
    // uses a theme icon when one exists, else the pane icon drawn from the palette, where the
    // layout flag chooses which drawing.
    auto theme = [this](const char* name, QStyle::StandardPixmap fallback) {
        return QIcon::fromTheme(name, style()->standardIcon(fallback));
    };
    auto drawn = [this](const char* name, bool layout) {
        return QIcon::hasThemeIcon(name) ? QIcon::fromTheme(name) : PaneIcon(layout, palette());
    };
    make(actUpload, "actUpload", "Upload", "Send a file to the peer", art(ActionIcon::Upload));
    make(actDownload, "actDownload", "Download", "Get a file from the peer",
         art(ActionIcon::Download));
    make(actLclUp, "actLclUp", "Up", "Go one level up",
         theme("go-up", QStyle::SP_FileDialogToParent));
    make(actRmtUp, "actRmtUp", "Up", "Go one level up",
         theme("go-up", QStyle::SP_FileDialogToParent));
    make(actLclOpen, "actLclOpen", "Open", "Open the selected local file",
         theme("document-open", QStyle::SP_DialogOpenButton));
    make(actLclDelete, "actLclDelete", "Delete", "Delete the selected local file",
         art(ActionIcon::Delete));
    make(actRmtDelete, "actRmtDelete", "Delete", "Delete the selected remote files",
         art(ActionIcon::Delete));
    make(actLclRename, "actLclRename", "Rename", "Rename the selected local file",
         art(ActionIcon::Rename));
    make(actRmtRename, "actRmtRename", "Rename", "Rename the selected remote file",
         art(ActionIcon::Rename));
    make(actLclNewFolder, "actLclNewFolder", "New Folder", "Create a new local folder",
         art(ActionIcon::NewFolder));
    make(actRmtNewFolder, "actRmtNewFolder", "New Folder", "Create a new remote folder",
         art(ActionIcon::NewFolder));
    make(actLclNewFile, "actLclNewFile", "New File", "Create a new local file",
         art(ActionIcon::NewFile));
    make(actRmtNewFile, "actRmtNewFile", "New File", "Create a new remote file",
         art(ActionIcon::NewFile));
    make(actLclFolders, "actLclFolders", "Show Folders", "Show/Hide the local folders",
         drawn("view-list-tree", false));
    make(actRmtFolders, "actRmtFolders", "Folders", "Show/Hide the remote folders",
         drawn("view-list-tree", false));
    make(actLclFlat, "actLclFlat", "Horizontal Layout", "Change the local panel layout",
         drawn("view-split-top-bottom", true));
    make(actRmtFlat, "actRmtFlat", "Horizontal Layout", "Change the remote panel layout",
         drawn("view-split-top-bottom", true));
    make(actLclDetails, "actLclDetails", "Show Details", "Show/Hide the local file details ",
         art(ActionIcon::PeerDetails));
    make(actRmtDetails, "actRmtDetails", "Show Details", "Show/Hide the remote file details",
         art(ActionIcon::PeerDetails));
    make(actLclRefresh, "actLclRefresh", "Refresh", "Refresh the local file list",
         art(ActionIcon::Refresh));
    make(actRmtRefresh, "actRmtRefresh", "Refresh", "Refresh the remote file list",
         art(ActionIcon::Refresh));
    make(actRmtSelectAll, "actRmtSelectAll", "Select All", "");
    make(actDelKey, "actDelKey", "Delete", "");
    make(actClose, "actClose", "Close", "Close the window");
    // The six view actions are checkable, so their checked state can show whether each part of the
    // view is on.
    for (QAction* t :
         {actLclFolders, actRmtFolders, actLclFlat, actRmtFlat, actLclDetails, actRmtDetails})
        t->setCheckable(true);
    actRmtSelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    actDelKey->setShortcut(QKeySequence(Qt::Key_Delete));
    // Select All and Delete live only on the window, not in any menu; WindowShortcut lets their
    // keys work from any widget of this window, and their handlers choose the pane by focus.
    for (QAction* a : {actRmtSelectAll, actDelKey}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }

    // Only the local pane gets an Open action; remote_->open is never assigned here, and the pane
    // code tests p.open before using it.
    local_->up = actLclUp;
    local_->open = actLclOpen;
    local_->del = actLclDelete;
    local_->rename = actLclRename;
    local_->newFolder = actLclNewFolder;
    local_->newFile = actLclNewFile;
    local_->folders = actLclFolders;
    local_->flat = actLclFlat;
    local_->details = actLclDetails;
    local_->refresh = actLclRefresh;
    local_->transfer = actUpload;
    remote_->up = actRmtUp;
    remote_->del = actRmtDelete;
    remote_->rename = actRmtRename;
    remote_->newFolder = actRmtNewFolder;
    remote_->newFile = actRmtNewFile;
    remote_->folders = actRmtFolders;
    remote_->flat = actRmtFlat;
    remote_->details = actRmtDetails;
    remote_->refresh = actRmtRefresh;
    remote_->transfer = actDownload;

    connect(actUpload, &QAction::triggered, this, [this] { Upload(); });
    connect(actDownload, &QAction::triggered, this, [this] { Download(); });
    connect(actLclUp, &QAction::triggered, this, [this] { GoUp(*local_); });
    connect(actRmtUp, &QAction::triggered, this, [this] { GoUp(*remote_); });
    connect(actLclOpen, &QAction::triggered, this, [this] { OpenLocal(); });
    connect(actLclDelete, &QAction::triggered, this, [this] { LocalDelete(); });
    connect(actRmtDelete, &QAction::triggered, this, [this] { RemoteDelete(); });
    // Makes the top-most selected row current and opens the editor on its name cell; the model's
    // renamer hook commits the new name.
    auto renameIn = [this](Pane& p) {
        const std::vector<int> rows = SelectedRows(p);
        if (rows.empty()) return;
        p.list->setCurrentIndex(p.model->index(rows.front(), 0));
        p.list->edit(p.model->index(rows.front(), 0));
    };
    connect(actLclRename, &QAction::triggered, this, [this, renameIn] { renameIn(*local_); });
    connect(actRmtRename, &QAction::triggered, this, [this, renameIn] { renameIn(*remote_); });
    connect(actLclNewFolder, &QAction::triggered, this, [this] { LocalNewFolder(); });
    connect(actLclNewFile, &QAction::triggered, this, [this] { LocalNewFile(); });
    connect(actRmtNewFolder, &QAction::triggered, this, [this] { RemoteNew(true); });
    connect(actRmtNewFile, &QAction::triggered, this, [this] { RemoteNew(false); });
    connect(actLclFolders, &QAction::triggered, this, [this] { ToggleFolders(*local_); });
    connect(actRmtFolders, &QAction::triggered, this, [this] { ToggleFolders(*remote_); });
    connect(actLclFlat, &QAction::triggered, this, [this] { ToggleFlat(*local_); });
    connect(actRmtFlat, &QAction::triggered, this, [this] { ToggleFlat(*remote_); });
    connect(actLclDetails, &QAction::triggered, this, [this] { ToggleDetails(*local_); });
    connect(actRmtDetails, &QAction::triggered, this, [this] { ToggleDetails(*remote_); });
    connect(actLclRefresh, &QAction::triggered, this, [this] { LocalRefresh(); });
    connect(actRmtRefresh, &QAction::triggered, this, [this] { RemoteRefresh(); });
    connect(actRmtSelectAll, &QAction::triggered, this, [this] { SelectAll(); });
    connect(actDelKey, &QAction::triggered, this, [this] { DelKey(); });
    connect(actClose, &QAction::triggered, this, [this] { close(); });
}

void TfFile::MakePane(Pane& p) {
    // side gives the object-name suffix, e.g. "tbLcl" or "splRmt".
    const QString side = p.remote ? "Rmt" : "Lcl";
    p.box = new QWidget(split_);
    p.box->setObjectName(p.remote ? "pnRemote" : "pnLocal");
    auto* lay = new QVBoxLayout(p.box);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    p.bar = new QToolBar(p.box);
    p.bar->setObjectName("tb" + side);
    p.bar->setIconSize(QSize(18, 18));
    p.bar->addAction(p.up);
    p.bar->addSeparator();
    if (p.open) p.bar->addAction(p.open);
    p.bar->addActions({p.del, p.rename});
    p.bar->addSeparator();
    p.bar->addActions({p.newFolder, p.newFile});
    p.bar->addSeparator();
    p.bar->addActions({p.folders, p.flat, p.details});
    p.bar->addSeparator();
    p.bar->addAction(p.refresh);
    lay->addWidget(p.bar);

    p.split = new QSplitter(Qt::Vertical, p.box);
    p.split->setObjectName("spl" + side);
    p.split->setHandleWidth(4);
    p.split->setChildrenCollapsible(false);
    p.tree = new QTreeWidget(p.split);
    p.tree->setObjectName(p.remote ? "tvRemote" : "tvLocal");
    p.tree->setHeaderHidden(true);
    p.tree->setColumnCount(1);
    p.tree->setMinimumSize(20, 20);
    // Both pane models share types_, the window's file-type table for icons and ordering.
    p.model = new FileListModel(types_, this);
    p.list = new FileListView(p.split);
    p.list->setObjectName(p.remote ? "lvRemote" : "lvLocal");
    p.list->setModel(p.model);
    p.list->setMinimumSize(20, 20);
    // The design widths (150, 60, 60, 100) were made for a small 8-point font: with the
    // desktop's font each column is at least as wide as its usual texts.
    const QFontMetrics fm = p.list->fontMetrics();
    const int pad = 16;
    p.list->setColumnWidth(FileListModel::colName, 150);
    p.list->setColumnWidth(FileListModel::colSize,
                           std::max(60, fm.horizontalAdvance("999,999,999") + pad));
    p.list->setColumnWidth(FileListModel::colType,
                           std::max(60, fm.horizontalAdvance("File Folder") + pad));
    // The Modified column's sample is the display text of one packed DOS date-time.
    p.list->setColumnWidth(
        FileListModel::colModified,
        std::max(100, fm.horizontalAdvance(ModifiedText(
                          static_cast<std::int32_t>(kv::PackDosDateTime(1767225599)))) +
                          pad));
    p.list->header()->setSortIndicatorShown(true);
    p.list->header()->setSortIndicator(0, Qt::AscendingOrder);
    p.list->header()->setSectionsClickable(true);
    // The remote list accepts URI lists, such as files dragged from the desktop's file manager,
    // and the local list accepts only the remote pane's own drag format.
    p.list->SetAccepted(p.remote ? "text/uri-list" : FileListView::kRemoteMime);
    p.split->addWidget(p.tree);
    p.split->addWidget(p.list);
    p.split->setStretchFactor(1, 1);
    lay->addWidget(p.split, 1);

    p.status = new QLabel("0 objects", p.box);
    p.status->setObjectName(p.remote ? "stRemote" : "stLocal");
    p.status->setFrameShape(QFrame::StyledPanel);
    p.status->setFrameShadow(QFrame::Sunken);
    p.status->setContentsMargins(4, 1, 4, 1);
    lay->addWidget(p.status);

    // The captured pointer stays valid because each Pane is owned by the window's unique_ptr for
    // the window's whole life.
    Pane* pane = &p;
    connect(p.list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, pane] { SelectionChanged(*pane); });
    // A model reset clears the selection, so the status count and enabled actions must be
    // recomputed then too.
    connect(p.model, &QAbstractItemModel::modelReset, this,
            [this, pane] { SelectionChanged(*pane); });
    connect(p.list->header(), &QHeaderView::sectionClicked, this,
            [this, pane](int column) { HeaderClicked(*pane, column); });
    connect(p.list, &QTreeView::doubleClicked, this,
            [this, pane](const QModelIndex& index) { DoubleClicked(*pane, index); });
    connect(p.list, &FileListView::dropped, this, [this, pane](const QMimeData& data) {
        if (pane->remote)
            DropOnRemote(data);
        else
            DropOnLocal(data);
    });
    // The model calls renamer after an in-place edit and dragData when a drag starts; both route
    // to this side's handlers.
    if (p.remote) {
        p.model->renamer = [this](int row, const QString& name) { return RenameRemote(row, name); };
        p.model->dragData = [this](const std::vector<int>& rows) { return RemoteDragData(rows); };
        connect(p.tree, &QTreeWidget::currentItemChanged, this,
                [this](QTreeWidgetItem* node) { SelectRemoteNode(node); });
        connect(p.tree, &QTreeWidget::itemExpanded, this,
                [this](QTreeWidgetItem* node) { ExpandRemoteNode(node); });
    } else {
        p.model->renamer = [this](int row, const QString& name) { return RenameLocal(row, name); };
        p.model->dragData = [this](const std::vector<int>& rows) { return LocalDragData(rows); };
        connect(p.tree, &QTreeWidget::currentItemChanged, this,
                [this](QTreeWidgetItem* node) { SelectLocalNode(node); });
        // Expanding a local node reads it from disk only once; later expansions reuse the loaded
        // children.
        connect(p.tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
            if (!Loaded(node)) LoadLocalNode(node);
        });
    }
    // Only the list has a context menu: the pane's popup, shown at the click point mapped to
    // screen coordinates.
    p.tree->setContextMenuPolicy(Qt::NoContextMenu);
    p.list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(p.list, &QWidget::customContextMenuRequested, this, [pane](const QPoint& at) {
        pane->popup->popup(pane->list->viewport()->mapToGlobal(at));
    });
}

namespace {

// Adds groups of actions to a menu, a separator between groups.
void AddGroups(QMenu* menu, std::initializer_list<std::initializer_list<QAction*>> groups) {
    // e.g. groups {{a, b}, {c}} give a, b, separator, c: a separator goes before every group
    // except the first.
    bool first = true;
    for (const auto& group : groups) {
        if (!first) menu->addSeparator();
        first = false;
        for (QAction* action : group) menu->addAction(action);
    }
}

}  // namespace

void TfFile::MakeMenus() {
    QMenu* lcl = menuBar()->addMenu("&Local");
    lcl->setObjectName("mnLocal");
    AddGroups(lcl, {{actUpload, actLclUp},
                    {actLclDelete, actLclRename, actLclOpen},
                    {actLclNewFolder, actLclNewFile},
                    {actLclFolders, actLclFlat, actLclDetails},
                    {actLclRefresh}});
    local_->menu = lcl;

    QMenu* rmt = menuBar()->addMenu("&Remote");
    rmt->setObjectName("mnRemote");
    AddGroups(rmt, {{actDownload, actRmtUp},
                    {actRmtDelete, actRmtRename},
                    {actRmtNewFolder, actRmtNewFile},
                    {actRmtFolders, actRmtFlat, actRmtDetails},
                    {actRmtRefresh}});
    remote_->menu = rmt;

    menuBar()->addAction(actClose);

    // The context menus: the pane's menu, the local one with Open after Up.
    QMenu* pl = new QMenu(this);
    pl->setObjectName("pmLocal");
    AddGroups(pl, {{actUpload, actLclUp, actLclOpen},
                   {actLclDelete, actLclRename},
                   {actLclNewFolder, actLclNewFile},
                   {actLclFolders, actLclFlat, actLclDetails},
                   {actLclRefresh}});
    local_->popup = pl;
    QMenu* pr = new QMenu(this);
    pr->setObjectName("pmRemote");
    // The remote popup copies the Remote menu's action list, separators included, so both show the
    // same actions with the same enabled state.
    pr->addActions(rmt->actions());
    remote_->popup = pr;
}

// ---- Local tree and list ----

QTreeWidgetItem* TfFile::AddLocalRoot(const QString& path, const QIcon& icon) {
    auto* node = new QTreeWidgetItem(local_->tree, {path});
    node->setIcon(0, icon);
    // Folder paths always end in "/", so a child's path is its parent's path plus the name and
    // "/": "/home/u" becomes "/home/u/" and its child "docs" becomes "/home/u/docs/"; "/" stays
    // "/".
    node->setData(0, kPathRole, path.endsWith('/') ? path : path + '/');
    const auto entry = kv::StatEntry(path.toStdString());
    // -1 marks a root whose time could not be read.
    node->setData(0, kTimeRole, entry ? static_cast<int>(entry->dosTime) : -1);
    // A root always shows an expander until it is loaded.
    node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return node;
}

void TfFile::LoadLocalNode(QTreeWidgetItem* node) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // With the tree's signals blocked, moving the current item and deleting the children cannot
    // re-enter SelectLocalNode.
    const QSignalBlocker block(local_->tree);
    // True when the current item lies anywhere below this node; it is then moved up to the node so
    // the current item is not deleted with the old children.
    const bool wasCurrentBelow = [&] {
        for (QTreeWidgetItem* i = local_->tree->currentItem(); i; i = i->parent())
            if (i->parent() == node) return true;
        return false;
    }();
    if (wasCurrentBelow) local_->tree->setCurrentItem(node);
    // The whole old subtree is deleted, so any expanded state below this node is lost.
    qDeleteAll(node->takeChildren());
    const std::string folder = node->data(0, kPathRole).toString().toStdString();
    std::vector<FileEntry> folders;
    std::vector<std::uint32_t> times;
    // A folder that cannot be listed yields no children, so the node then shows no expander.
    if (const auto entries = kv::ListFolder(folder)) {
        for (const kv::DirEntry& e : *entries) {
            if (!e.isDirectory || e.name.empty() || e.name[0] == '.') continue;
            folders.push_back({Q(e.name), true, 0, static_cast<std::int32_t>(e.dosTime)});
        }
    }
    SortFolderNames(folders, types_);
    for (const FileEntry& f : folders) {
        auto* child = new QTreeWidgetItem(node, {f.name});
        child->setIcon(0, types_.TreeFolderIcon());
        const QString path = node->data(0, kPathRole).toString() + f.name + '/';
        child->setData(0, kPathRole, path);
        child->setData(0, kTimeRole, f.time);
        // Each child folder is scanned once more here, just to decide whether it gets an expander.
        child->setChildIndicatorPolicy(HasSubfolder(path.toStdString())
                                           ? QTreeWidgetItem::ShowIndicator
                                           : QTreeWidgetItem::DontShowIndicator);
    }
    node->setChildIndicatorPolicy(folders.empty() ? QTreeWidgetItem::DontShowIndicator
                                                  : QTreeWidgetItem::ShowIndicator);
    // Once marked loaded, the node is not read again on expand or select; LocalRefresh and
    // GoToLocalFolder reload it on purpose.
    SetLoaded(node, true);
    QApplication::restoreOverrideCursor();
}

void TfFile::SelectLocalNode(QTreeWidgetItem* node) {
    if (!node) return;
    if (!Loaded(node)) LoadLocalNode(node);
    FillLocalList();
}

// Folders come from the current node's tree children, keeping their tree names and times; only
// plain files come from a fresh listing. With no current node the list is emptied.
void TfFile::FillLocalList() {
    QTreeWidgetItem* node = CurrentNode(*local_);
    std::vector<FileEntry> entries;
    if (node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* c = node->child(i);
            entries.push_back({c->text(0), true, 0, c->data(0, kTimeRole).toInt()});
        }
        if (const auto list = kv::ListFolder(node->data(0, kPathRole).toString().toStdString())) {
            for (const kv::DirEntry& e : *list) {
                if (e.isDirectory) continue;
                entries.push_back({Q(e.name), false, static_cast<std::int64_t>(e.size),
                                   static_cast<std::int32_t>(e.dosTime)});
            }
        }
    }
    local_->model->SetEntries(std::move(entries));
    // The local list stays sorted by its sort column.
    local_->model->Sort(local_->sortColumn, local_->descending);
    // The rows are new, so the status and actions are updated for them.
    SelectionChanged(*local_);
}

void TfFile::LocalRefresh() {
    QTreeWidgetItem* node = CurrentNode(*local_);
    if (!node) return;
    // Reloading replaces the node's children, so the node is expanded again if it was open before.
    const bool open = node->isExpanded();
    LoadLocalNode(node);
    if (open) node->setExpanded(true);
    FillLocalList();
}

bool TfFile::GoToLocalFolder(const QString& path) {
    // e.g. "/home/u/docs" becomes "/home/u/docs/", so prefix tests below match only whole folder
    // names: "/home/u2/" does not start with "/home/u/".
    QString want = QDir::cleanPath(path);
    if (!want.endsWith('/')) want += '/';
    // The deepest root that holds the folder: the home folder before "/".
    QTreeWidgetItem* node = nullptr;
    // The roots are tried from last to first, so "/home/u/docs/" is found under the home root
    // before "/".
    for (int i = local_->tree->topLevelItemCount() - 1; i >= 0 && !node; --i) {
        QTreeWidgetItem* root = local_->tree->topLevelItem(i);
        if (want.startsWith(root->data(0, kPathRole).toString())) node = root;
    }
    if (!node) return false;
    // Each step descends into the one child whose path prefixes the wanted path, loading nodes as
    // needed.
    while (node->data(0, kPathRole).toString() != want) {
        if (!Loaded(node)) LoadLocalNode(node);
        QTreeWidgetItem* next = nullptr;
        for (int pass = 0; pass < 2 && !next; ++pass) {
            // A folder made since the node was read: read it again once.
            if (pass == 1) LoadLocalNode(node);
            for (int i = 0; i < node->childCount() && !next; ++i)
                if (want.startsWith(node->child(i)->data(0, kPathRole).toString()))
                    next = node->child(i);
        }
        // When no child matches, false is returned; the folders opened so far stay expanded.
        if (!next) return false;
        node->setExpanded(true);
        node = next;
    }
    local_->tree->setCurrentItem(node);
    // When the node was already current, no change signal fires; in that case an empty list is
    // filled here.
    if (local_->tree->currentItem() == node && !local_->model->Count()) FillLocalList();
    return true;
}

QString TfFile::LocalFolder() const {
    QTreeWidgetItem* node = CurrentNode(*local_);
    return node ? node->data(0, kPathRole).toString() : QString();
}

std::string TfFile::RemoteFolder() const {
    QTreeWidgetItem* node = CurrentNode(*remote_);
    return node ? node->data(0, kPathRole).toString().toStdString() : std::string();
}

// ---- Selection, status, sorting ----

std::vector<int> TfFile::SelectedRows(const Pane& p) const {
    std::vector<int> rows;
    for (const QModelIndex& i : p.list->selectionModel()->selectedRows()) rows.push_back(i.row());
    // Sorted ascending, so front() is the top-most selected row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QTreeWidgetItem* TfFile::CurrentNode(const Pane& p) const {
    return p.tree->currentItem();
}

// The status shows the selected count, or the model's count when nothing is selected; Up is
// enabled only when the current node has a parent, that is, when it is not a root.
void TfFile::SelectionChanged(Pane& p) {
    const auto selected =
        static_cast<std::int64_t>(p.list->selectionModel()->selectedRows().size());
    const bool any = selected > 0;
    // While a request is outstanding the transfer action and button keep their state.
    if (requestStart_ == 0) {
        p.transfer->setEnabled(any);
        (p.remote ? btnDownload_ : btnUpload_)->setEnabled(any);
    }
    p.del->setEnabled(any);
    p.rename->setEnabled(any);
    if (p.open) p.open->setEnabled(any);
    p.status->setText(any ? Q(kv::CountedNoun(selected, "object")) + " selected"
                          : Q(kv::CountedNoun(p.model->Count(), "object")));
    QTreeWidgetItem* node = CurrentNode(p);
    p.up->setEnabled(node && node->parent());
}

void TfFile::HeaderClicked(Pane& p, int column) {
    // Clicking the sorted column reverses the direction, while a new column keeps the current one:
    // sorted by name ascending, a click on Name gives descending, and a click on Size then sorts
    // by size still descending.
    if (column == p.sortColumn) p.descending = !p.descending;
    p.sortColumn = column;
    p.model->Sort(column, p.descending);
    p.list->header()->setSortIndicator(column,
                                       p.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TfFile::DoubleClicked(Pane& p, const QModelIndex& index) {
    // Acts only when exactly one row is selected.
    if (!index.isValid() || SelectedRows(p).size() != 1) return;
    const FileEntry& e = p.model->Entry(index.row());
    if (e.folder) {
        QTreeWidgetItem* node = CurrentNode(p);
        for (int i = 0; node && i < node->childCount(); ++i) {
            // A folder is entered by selecting the current node's child of the same name, which
            // loads and lists it through the tree's signal. A remote file's double-click does
            // nothing.
            if (node->child(i)->text(0) == e.name) {
                node->setExpanded(true);
                p.tree->setCurrentItem(node->child(i));
                return;
            }
        }
    } else if (!p.remote) {
        OpenLocal();
    }
}

void TfFile::OpenLocal() {
    const std::vector<int> rows = SelectedRows(*local_);
    if (rows.empty()) return;
    // LocalFolder ends in "/", so appending the name gives the full path; the file opens with the
    // desktop's default handler.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(LocalFolder() + local_->model->Entry(rows.front()).name));
}

void TfFile::GoUp(Pane& p) {
    QTreeWidgetItem* node = CurrentNode(p);
    if (node && node->parent()) p.tree->setCurrentItem(node->parent());
}

void TfFile::SelectAll() {
    QWidget* focus = focusWidget();
    for (Pane* p : {local_.get(), remote_.get()}) {
        // The pane whose list or tree holds the focus has its list fully selected; when the focus
        // is in neither pane, nothing happens.
        if (focus && (focus == p->list || focus == p->tree || p->list->isAncestorOf(focus) ||
                      p->tree->isAncestorOf(focus))) {
            p->list->selectAll();
            SelectionChanged(*p);
            return;
        }
    }
}

void TfFile::DelKey() {
    QWidget* focus = focusWidget();
    // Only a focused list reacts to the Delete key; a focused tree does not.
    if (focus && (focus == local_->list || local_->list->isAncestorOf(focus)))
        LocalDelete();
    else if (focus && (focus == remote_->list || remote_->list->isAncestorOf(focus)))
        RemoteDelete();
}

void TfFile::ErrorBox(const QString& text) {
    // Without a dialog host the error is dropped silently.
    if (ctx_.dialogs) ctx_.dialogs->Message(this, BoxIcon::Error, "Error!", text, false);
}

}  // namespace kvui
