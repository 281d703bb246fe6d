// The remote pane of the file browser: requests for folders and files of the peer, their
// answers, the waiting state with Stop, and the delayed refreshes.
#include <QAction>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

#include "core/uMainController.h"
#include "platform/Clock.h"
#include "protocol/Peers.h"
#include "protocol/PeersFileService.h"
#include "protocol/PeersRequests.h"
#include "ui/TfFilePane.h"

namespace kvui {

// ---- Remote browsing ----

void TfFile::Attach(kv::TPeer& peer) {
    // Pending downloads and the target are dropped as well, so a late answer for the previous peer
    // fails the checks in FolderListArrived.
    peer_ = &peer;
    setWindowTitle(Q(peer.DisplayName()) + "'s files - " + kv::kProductName);
    // Whatever was outstanding belongs to the old grant.
    if (requestStart_ != 0) LeaveWaiting();
    pendingDownloads_.clear();
    hasTarget_ = false;
    {
        // Tree signals are blocked while the old children are deleted and the root is made
        // current, so nothing reacts to the half-reset tree. The root, now marked unloaded, is
        // then requested explicitly below, so a folder list comes first.
        const QSignalBlocker block(remote_->tree);
        qDeleteAll(remoteRoot_->takeChildren());
        SetLoaded(remoteRoot_, false);
        remote_->tree->setCurrentItem(remoteRoot_);
    }
    SelectRemoteNode(remoteRoot_);
}

void TfFile::Sent(int code) {
    emit requestSent(code);
}

void TfFile::SelectRemoteNode(QTreeWidgetItem* node) {
    if (!node || !peer_) return;
    // Marks this wait as a full select. An unloaded folder is first asked for its subfolders, and
    // FolderListArrived then asks for its files; a loaded one goes straight to the file list.
    // targetPath_ is what the folder reply is matched against, and the file list is emptied at
    // once so stale rows never show during the wait.
    thenListFiles_ = true;
    remote_->model->Clear();
    targetPath_ = node->data(0, kPathRole).toString().toStdString();
    hasTarget_ = true;
    EnterWaiting();
    const std::string path = node->data(0, kPathRole).toString().toStdString();
    if (Loaded(node)) {
        kv::RequestFileList(*peer_, path);
        Sent(kv::cmd::GiveFileList);
    } else {
        kv::RequestFolderList(*peer_, path);
        Sent(kv::cmd::GiveFolderList);
    }
}

// Walks the tree from the root one backslash-terminated segment at a time, matching each segment
// to a child's text: "Docs\Old\" finds the root's child "Docs", then its child "Old". An empty
// path gives the root. A missing child, or a last segment without a trailing backslash, gives
// null.
QTreeWidgetItem* TfFile::RemoteNode(const std::string& path) const {
    QTreeWidgetItem* node = remoteRoot_;
    std::size_t start = 0;
    while (node && start < path.size()) {
        const std::size_t end = path.find('\\', start);
        if (end == std::string::npos) return nullptr;
        const QString name = Q(path.substr(start, end - start));
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i)
            if (node->child(i)->text(0) == name) next = node->child(i);
        node = next;
        start = end + 1;
    }
    return node;
}

void TfFile::ExpandRemoteNode(QTreeWidgetItem* node) {
    // Expanding only fetches subfolders, and only when none were loaded and no request is
    // outstanding. thenListFiles_ false makes the reply expand the node instead of asking for
    // files.
    if (!node || !peer_ || Loaded(node) || requestStart_ != 0) return;
    thenListFiles_ = false;
    targetPath_ = node->data(0, kPathRole).toString().toStdString();
    hasTarget_ = true;
    EnterWaiting();
    kv::RequestFolderList(*peer_, node->data(0, kPathRole).toString().toStdString());
    Sent(kv::cmd::GiveFolderList);
}

void TfFile::RemoteRefresh() {
    QTreeWidgetItem* node = CurrentNode(*remote_);
    if (!node) return;
    // Forgetting the loaded flag makes the select path fetch the subfolders again before the
    // files.
    SetLoaded(node, false);
    SelectRemoteNode(node);
}

void TfFile::FolderListArrived(const kv::FolderListing& list) {
    // Only the answer to the outstanding request: after Stop (or for another folder) it is
    // late and changes nothing.
    QTreeWidgetItem* node = hasTarget_ ? RemoteNode(targetPath_) : nullptr;
    // A reply counts only while waiting, only for the folder the last request named, and only
    // while that folder is still in the tree; anything else is reported as unhandled.
    if (requestStart_ == 0 || !node || list.folder != targetPath_) {
        emit replyHandled(kv::cmd::FolderList, false);
        return;
    }
    {
        const QSignalBlocker block(remote_->tree);
        qDeleteAll(node->takeChildren());
        std::vector<std::pair<FileEntry, bool>> folders;
        for (const auto& e : list.entries) {
            // The entry list ends at the first empty name.
            if (e.name.empty()) break;
            folders.push_back({{Q(e.name), true, 0, -1}, e.hasSubfolders});
        }
        // Folders are sorted with the file list's own name comparison, stably, so entries that
        // compare equal keep the peer's order.
        std::stable_sort(folders.begin(), folders.end(), [&](const auto& a, const auto& b) {
            return CompareEntries(a.first, b.first, FileListModel::colName, types_) < 0;
        });
        const QString base = node->data(0, kPathRole).toString();
        for (const auto& [f, sub] : folders) {
            auto* child = new QTreeWidgetItem(node, {f.name});
            child->setIcon(0, types_.TreeFolderIcon());
            // A child's path is the parent's path plus the name and a backslash: base "Docs\" and
            // "Old" give "Docs\Old\", the form RemoteNode walks.
            child->setData(0, kPathRole, base + f.name + '\\');
            child->setChildIndicatorPolicy(sub ? QTreeWidgetItem::ShowIndicator
                                               : QTreeWidgetItem::DontShowIndicator);
        }
        // The parent keeps its expand arrow only if this reply had folders, whatever its indicator
        // was before.
        node->setChildIndicatorPolicy(folders.empty() ? QTreeWidgetItem::DontShowIndicator
                                                      : QTreeWidgetItem::ShowIndicator);
        SetLoaded(node, true);
    }
    // A select keeps waiting and chains the file request; an expand ends the wait here.
    if (thenListFiles_ && peer_) {
        kv::RequestFileList(*peer_, node->data(0, kPathRole).toString().toStdString());
        Sent(kv::cmd::GiveFileList);
    } else {
        LeaveWaiting();
        // Expands with the tree's signals blocked, so this expansion by the code emits no
        // expansion signal.
        const QSignalBlocker block(remote_->tree);
        node->setExpanded(true);
    }
    emit replyHandled(kv::cmd::FolderList, true);
}

void TfFile::FileListArrived(const kv::FileListing& list) {
    // Unlike folder replies, a file list is matched against the tree's current node, so an answer
    // for a folder the user has moved away from is refused.
    QTreeWidgetItem* node = CurrentNode(*remote_);
    if (requestStart_ == 0 || !node ||
        list.folder != node->data(0, kPathRole).toString().toStdString()) {
        emit replyHandled(kv::cmd::FileList, false);
        return;
    }
    std::vector<FileEntry> entries;
    entries.reserve(static_cast<std::size_t>(node->childCount()) + list.entries.size());
    // The list shows the node's subfolders first, as folder rows with size 0 and time -1, then the
    // files in the peer's order up to the first empty name.
    for (int i = 0; i < node->childCount(); ++i)
        entries.push_back({node->child(i)->text(0), true, 0, -1});
    for (const auto& e : list.entries) {
        if (e.name.empty()) break;
        entries.push_back({Q(e.name), false, e.size, static_cast<std::int32_t>(e.time)});
    }
    remote_->model->SetEntries(std::move(entries));
    LeaveWaiting();
    SelectionChanged(*remote_);
    emit replyHandled(kv::cmd::FileList, true);
}

void TfFile::EnterWaiting() {
    // The start time is clamped to at least 1 so that 0 keeps meaning "no request", even with no
    // clock or a clock reading 0. Stop is not enabled here; Tick enables it once the wait reaches
    // 500 ms.
    requestStart_ = std::max<std::int64_t>(ctx_.clock ? ctx_.clock->TickMs() : 1, 1);
    setCursor(Qt::WaitCursor);
    local_->box->setEnabled(false);
    remote_->box->setEnabled(false);
    actUpload->setEnabled(false);
    actDownload->setEnabled(false);
    btnUpload_->setEnabled(false);
    btnDownload_->setEnabled(false);
}

void TfFile::LeaveWaiting() {
    requestStart_ = 0;
    btnStop_->setEnabled(false);
    unsetCursor();
    local_->box->setEnabled(true);
    remote_->box->setEnabled(true);
    // Upload and Download come back only when their pane has a selection.
    const bool up = !SelectedRows(*local_).empty();
    const bool down = !SelectedRows(*remote_).empty();
    actUpload->setEnabled(up);
    btnUpload_->setEnabled(up);
    actDownload->setEnabled(down);
    btnDownload_->setEnabled(down);
}

void TfFile::Stop() {
    // Only this side stops waiting; nothing is sent to the peer.
    if (requestStart_ != 0) LeaveWaiting();
}

void TfFile::Tick() {
    const std::int64_t now = ctx_.clock ? ctx_.clock->TickMs() : 0;
    // A request started at 10000 ms enables Stop on the first tick at 10500 ms or later.
    if (requestStart_ != 0 && now - requestStart_ >= 500 && !btnStop_->isEnabled())
        btnStop_->setEnabled(true);
    // Refresh times are in seconds, taken from ctx_.seconds or from the tick clock. A due refresh
    // runs on the first tick at least 4 seconds after it was asked for, and the remote one also
    // waits until no request is outstanding.
    const std::int64_t seconds = ctx_.seconds ? ctx_.seconds() : now / 1000;
    if (localRefreshDue_ != 0 && seconds - localRefreshDue_ >= 4) {
        localRefreshDue_ = 0;
        LocalRefresh();
    }
    if (remoteRefreshDue_ != 0 && seconds - remoteRefreshDue_ >= 4 && requestStart_ == 0) {
        remoteRefreshDue_ = 0;
        RemoteRefresh();
    }
}

void TfFile::LocalRefreshRequest(bool folderCreated) {
    if (folderCreated)
        if (QTreeWidgetItem* node = CurrentNode(*local_)) SetLoaded(node, false);
    // Only the first request sets the due time, so repeated requests within the delay give one
    // refresh 4 seconds after the first, not after the last. The clamp keeps 0 meaning "none
    // pending".
    if (localRefreshDue_ == 0)
        localRefreshDue_ = std::max<std::int64_t>(ctx_.seconds ? ctx_.seconds() : 1, 1);
}

void TfFile::RemoteRefreshRequest(bool reloadFolder) {
    if (reloadFolder)
        if (QTreeWidgetItem* node = CurrentNode(*remote_)) SetLoaded(node, false);
    if (remoteRefreshDue_ == 0)
        remoteRefreshDue_ = std::max<std::int64_t>(ctx_.seconds ? ctx_.seconds() : 1, 1);
}

}  // namespace kvui
