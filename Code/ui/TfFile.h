// The file browser of one peer (TfFile): the local folders and files on the left, the peer's
// shared folder ("Remote System") on the right, and between them the Download, Upload and
// Stop buttons on the splitter. Remote folders are requested from the peer's file-system
// service (protocol/PeersRequests.h) and filled in when the replies arrive; transfers become
// tasks of the installation's task list. The file operations (upload, download, delete,
// rename, new folder and new file on both sides, and dragging files between the panes or from
// the desktop's file manager onto the remote pane) are in TfFileOps.cpp.
//
// One window per peer session, made by FileBrowsers on the first browse grant and destroyed
// when the peer goes offline; closing it only hides it. Its layout keys live in [Layout] of
// kvnet.con ("fFilesLeft" ... "RemoteTreeHeight").
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/uFileList.h"

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QSplitter;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv {
class Clock;
class FileService;
class TPeer;
struct FileListing;
struct FolderListing;
struct MadeEntry;
}  // namespace kv

namespace kvui {

class DialogHost;
class FileListView;
class PaneSplitter;

// What a browser needs from the program.
struct FileBrowserContext {
    DialogHost* dialogs = nullptr;
    kv::FileService* transfers = nullptr;  // queues downloads and uploads; may be null
    std::string configPath;                 // kvnet.con
    const kv::Clock* clock = nullptr;       // the millisecond tick
    // The controller's whole-second tick (the delayed refreshes).
    std::function<std::int64_t()> seconds;
};

class TfFile final : public QMainWindow {
    Q_OBJECT
  public:
    // Design values of the layout keys.
    static constexpr int kDesignLeft = 296, kDesignTop = 119, kDesignWidth = 718,
                         kDesignHeight = 431, kDesignLocalWidth = 305, kDesignRemoteWidth = 376;

    explicit TfFile(FileBrowserContext context, QWidget* parent = nullptr);
    // Writes the layout keys.
    ~TfFile() override;
    TfFile(const TfFile&) = delete;
    TfFile& operator=(const TfFile&) = delete;

    // The peer granted browsing: binds the session, sets the caption, empties the remote tree
    // below its root and selects the root afresh (which requests its folders).
    void Attach(kv::TPeer& peer);
    // The session is going: nothing more is sent to it.
    void Detach() { peer_ = nullptr; }
    [[nodiscard]] kv::TPeer* Peer() const { return peer_; }

    // Replies of the peer (through the desktop).
    void FolderListArrived(const kv::FolderListing& list);
    void FileListArrived(const kv::FileListing& list);
    void FileSetArrived(const std::vector<std::string>& paths);
    void RemoteFolderMade(const kv::MadeEntry& made);
    void RemoteFileMade(const kv::MadeEntry& made);
    void RemoteRenameRefused();
    // Transfers started here ended: refresh the pane later (at most once per 4 to 5 s).
    void LocalRefreshRequest(bool folderCreated);
    void RemoteRefreshRequest(bool reloadFolder);

    // Selects the local folder (a full path), opening the tree down to it; false when the
    // folder is not below one of the roots.
    bool GoToLocalFolder(const QString& path);
    // L: the selected local folder (full path ending in "/"); R: the selected remote folder
    // (relative, "\" separated, ending in "\" or empty).
    [[nodiscard]] QString LocalFolder() const;
    [[nodiscard]] std::string RemoteFolder() const;
    // A remote or list request is outstanding.
    [[nodiscard]] bool Waiting() const { return requestStart_ != 0; }
    // Saves the layout keys now; false when kvnet.con could not be written.
    bool WriteLayout();

  signals:
    // A request went to the peer (its command code).
    void requestSent(int code);
    // A folder-list (308) or file-list (312) reply was applied to the remote pane, or was
    // ignored (applied false: no request outstanding, or not the folder asked for).
    void replyHandled(int code, bool applied);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Pane;
    struct Item;  // a local or remote file or folder to move

    // Construction.
    void MakeActions();
    void MakePane(Pane& p);
    void MakeMenus();
    void ReadLayout();
    void ApplyInitialViews();

    // Views and layout.
    void ToggleFolders(Pane& p);
    void ToggleFlat(Pane& p);
    void ToggleDetails(Pane& p);
    void SaveTreeSize(Pane& p, bool flush);
    void RestoreTreeSize(Pane& p);
    void PlaceButtons();

    // Local tree and list.
    QTreeWidgetItem* AddLocalRoot(const QString& path, const QIcon& icon);
    void LoadLocalNode(QTreeWidgetItem* node);
    void SelectLocalNode(QTreeWidgetItem* node);
    void FillLocalList();
    void LocalRefresh();

    // Remote tree and list.
    void SelectRemoteNode(QTreeWidgetItem* node);
    // The remote node of a relative path ("" the root, "A\B\"), or null.
    [[nodiscard]] QTreeWidgetItem* RemoteNode(const std::string& path) const;
    void ExpandRemoteNode(QTreeWidgetItem* node);
    void RemoteRefresh();
    void EnterWaiting();
    void LeaveWaiting();
    void Stop();
    void Tick();

    // Selection, status, sorting, double-click.
    void SelectionChanged(Pane& p);
    void HeaderClicked(Pane& p, int column);
    void DoubleClicked(Pane& p, const QModelIndex& index);
    void OpenLocal();
    void SelectAll();
    void DelKey();
    void GoUp(Pane& p);
    [[nodiscard]] std::vector<int> SelectedRows(const Pane& p) const;
    [[nodiscard]] QTreeWidgetItem* CurrentNode(const Pane& p) const;

    // Operations (TfFileOps.cpp).
    void Upload();
    void UploadItems(const std::vector<Item>& items);
    void Download();
    void DownloadEntries(const std::vector<FileEntry>& entries);
    void StartPendingDownloads();
    void LocalDelete();
    void RemoteDelete();
    bool RenameLocal(int row, const QString& newName);
    bool RenameRemote(int row, const QString& newName);
    void LocalNewFolder();
    void LocalNewFile();
    void RemoteNew(bool folder);
    void AddAndEdit(Pane& p, FileEntry entry);
    void DropOnRemote(const QMimeData& data);
    void DropOnLocal(const QMimeData& data);
    QMimeData* LocalDragData(const std::vector<int>& rows);
    QMimeData* RemoteDragData(const std::vector<int>& rows);
    // The overwrite question; updates the answer so far; true when the file is to be moved.
    bool MayOverwrite(const QString& name, bool offerAll, int& answer);
    void ErrorBox(const QString& text);
    void Sent(int code);

    FileBrowserContext ctx_;
    kv::TPeer* peer_ = nullptr;
    FileTypes types_;
    std::unique_ptr<Pane> local_, remote_;
    PaneSplitter* split_ = nullptr;
    QToolButton* btnDownload_ = nullptr;
    QToolButton* btnUpload_ = nullptr;
    QToolButton* btnStop_ = nullptr;
    QTimer* timer_ = nullptr;
    QTreeWidgetItem* remoteRoot_ = nullptr;

    // Remote request state.
    std::int64_t requestStart_ = 0;  // ms tick of the outstanding request; 0 = none
    // The remote folder whose folder list was asked for (found again by its path when the
    // answer comes: the tree may have changed meanwhile). Empty string: the root.
    std::string targetPath_;
    bool hasTarget_ = false;
    bool thenListFiles_ = false;
    std::int64_t localRefreshDue_ = 0;
    std::int64_t remoteRefreshDue_ = 0;
    bool creating_ = true;  // the views are being applied at creation

    // Download in progress: the paths waiting for their tasks and where they go.
    std::vector<std::string> pendingDownloads_;
    std::string pendingRemoteBase_;
    QString pendingLocalBase_;

    int remotePanelWidth_ = kDesignRemoteWidth;

  public:
    // Actions, named as the components they are.
    QAction *actUpload, *actDownload, *actLclUp, *actRmtUp, *actLclOpen, *actLclDelete,
        *actRmtDelete, *actLclRename, *actRmtRename, *actLclNewFolder, *actRmtNewFolder,
        *actLclNewFile, *actRmtNewFile, *actLclFolders, *actRmtFolders, *actLclFlat, *actRmtFlat,
        *actLclDetails, *actRmtDetails, *actLclRefresh, *actRmtRefresh, *actRmtSelectAll,
        *actDelKey, *actClose;
};

}  // namespace kvui
