// The file operations of the browser: upload and download with the overwrite question,
// local and remote delete, rename in place, new folders and files on both sides, and the
// drags between the panes (and from the desktop's file manager onto the remote pane).
#include <fcntl.h>
#include <unistd.h>

#include <QMimeData>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/Files.h"
#include "platform/RenameNoReplace.h"
#include "platform/WirePath.h"
#include "protocol/ForAll.h"
#include "protocol/Peers.h"
#include "protocol/PeersFileService.h"
#include "protocol/PeersRequests.h"
#include "protocol/PeersTransfer.h"
#include "ui/DialogHost.h"
#include "ui/TfFilePane.h"
#include "ui/uYesNoAll.h"

namespace kvui {

namespace {

// The names of the file entries of a list, for the "already exists" test (letter case
// ignored).
std::set<QString> FileNames(const FileListModel& model) {
    std::set<QString> names;
    for (const FileEntry& e : model.Entries())
        if (!e.folder) names.insert(e.name.toCaseFolded());
    return names;
}

// The folder part of a wire path with its trailing "\" ("" at the top).
std::string WireParent(const std::string& wire) {
    const std::size_t cut = wire.rfind('\\');
    return cut == std::string::npos ? std::string() : wire.substr(0, cut + 1);
}

// Deletes a folder and everything below it: the files breadth first, then the folders, each
// after everything inside it. Symbolic links are removed as links, never followed. Failures
// are counted and the rest goes on.
void DeleteTree(const std::string& top, bool& failed) {
    std::vector<std::string> folders{top};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const auto entries = kv::ListFolder(folders[i]);
        if (!entries) {
            failed = true;
            continue;
        }
        for (const kv::DirEntry& e : *entries) {
            const std::string path = folders[i] + "/" + e.name;
            if (e.isDirectory && !e.isSymlink) {
                folders.push_back(path);
            } else if (::unlink(path.c_str()) != 0) {
                failed = true;
            }
        }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (::rmdir(it->c_str()) != 0) failed = true;
}

}  // namespace

struct TfFile::Item {
    QString path;  // full local path
    QString name;
    bool folder = false;
    std::int64_t size = 0;
};

bool TfFile::MayOverwrite(const QString& name, bool offerAll, int& answer) {
    if (answer == TfYesNoAll::kYesToAll) return true;
    if (answer == TfYesNoAll::kNoToAll) return false;
    answer = ctx_.dialogs
                 ? ctx_.dialogs->AskYesNoAll(
                       this, "File " + name + " already exists!\nWould you like to replace it?",
                       "Warning!", offerAll)
                 : TfYesNoAll::kYes;
    // Closing the question counts as Yes.
    return answer != TfYesNoAll::kNo && answer != TfYesNoAll::kNoToAll;
}

// ---- Upload ----

void TfFile::Upload() {
    if (!peer_) return;
    const std::vector<int> rows = SelectedRows(*local_);
    if (rows.empty()) {
        ErrorBox("Please select a local file first!");
        return;
    }
    const QString folder = LocalFolder();
    std::vector<Item> items;
    for (int row : rows) {
        const FileEntry& e = local_->model->Entry(row);
        items.push_back({folder + e.name, e.name, e.folder, e.size});
    }
    UploadItems(items);
}

void TfFile::UploadItems(const std::vector<Item>& items) {
    if (!peer_ || !ctx_.transfers || items.empty()) return;
    const std::set<QString> remoteNames = FileNames(*remote_->model);
    const std::string remote = RemoteFolder();
    int answer = TfYesNoAll::kYes;
    const bool offerAll = items.size() > 1;
    struct Upload {
        std::string path, target;
        std::int64_t size;
    };
    std::vector<Upload> uploads;
    for (const Item& item : items) {
        if (item.folder) {
            // The folder's own files (not its subfolders) go to R + the folder's name.
            const std::string target = remote + item.name.toStdString() + "\\";
            if (const auto entries = kv::ListFolder(item.path.toStdString()))
                for (const kv::DirEntry& e : *entries)
                    if (e.isRegular)
                        uploads.push_back({item.path.toStdString() + "/" + e.name, target,
                                           static_cast<std::int64_t>(e.size)});
            continue;
        }
        if (remoteNames.count(item.name.toCaseFolded()) &&
            !MayOverwrite(item.name, offerAll, answer))
            continue;
        uploads.push_back({item.path.toStdString(), remote, item.size});
        // The session may have gone while the question was open.
        if (!peer_) return;
    }
    for (const Upload& u : uploads)
        ctx_.transfers->QueueUpload(*peer_, u.path, u.target, u.size, false);
    // The first one starts now rather than at the next tick.
    if (!uploads.empty()) ctx_.transfers->StartNextTransfer(*peer_);
}

// ---- Download ----

void TfFile::Download() {
    if (!peer_) return;
    const std::vector<int> rows = SelectedRows(*remote_);
    if (rows.empty()) {
        ErrorBox("Please select a remote file first!");
        return;
    }
    std::vector<FileEntry> entries;
    for (int row : rows) entries.push_back(remote_->model->Entry(row));
    DownloadEntries(entries);
}

void TfFile::DownloadEntries(const std::vector<FileEntry>& entries) {
    if (!peer_ || entries.empty()) return;
    const std::set<QString> localNames = FileNames(*local_->model);
    pendingDownloads_.clear();
    pendingLocalBase_ = LocalFolder();
    pendingRemoteBase_ = RemoteFolder();
    int answer = TfYesNoAll::kYes;
    const bool offerAll = entries.size() > 1;
    std::vector<std::string> folders;
    for (const FileEntry& e : entries) {
        const std::string path = pendingRemoteBase_ + e.name.toStdString();
        if (e.folder) {
            folders.push_back(path + "\\");
            continue;
        }
        if (localNames.count(e.name.toCaseFolded()) && !MayOverwrite(e.name, offerAll, answer))
            continue;
        pendingDownloads_.push_back(path);
        if (!peer_) return;
    }
    if (!folders.empty()) {
        // The files below the folders come with the file set; the downloads start then.
        EnterWaiting();
        kv::RequestFileSet(*peer_, folders);
        Sent(kv::cmd::GiveFileSet);
        return;
    }
    StartPendingDownloads();
}

void TfFile::FileSetArrived(const std::vector<std::string>& paths) {
    pendingDownloads_.insert(pendingDownloads_.end(), paths.begin(), paths.end());
    StartPendingDownloads();
    if (requestStart_ != 0) LeaveWaiting();
}

void TfFile::StartPendingDownloads() {
    std::vector<std::string> pending;
    pending.swap(pendingDownloads_);
    if (!peer_ || !ctx_.transfers || pendingLocalBase_.isEmpty()) return;
    // Each file goes to L followed by its folder below R. A path of the peer's that would
    // leave L is refused like any other path from a peer.
    const kv::SharedFolder target(pendingLocalBase_.toStdString());
    QStringList refused;
    for (const std::string& path : pending) {
        const std::string folder = WireParent(path);
        const std::string below =
            folder.size() > pendingRemoteBase_.size() &&
                    folder.compare(0, pendingRemoteBase_.size(), pendingRemoteBase_) == 0
                ? folder.substr(pendingRemoteBase_.size())
                : std::string();
        const auto local = target.Local(below);
        if (!local || kv::WireBaseName(path).empty()) {
            refused.append(Q(path));
            continue;
        }
        ctx_.transfers->QueueDownload(*peer_, path, kv::AddSlash(*local));
    }
    // The first one starts now rather than at the next tick.
    if (refused.size() < static_cast<qsizetype>(pending.size()))
        ctx_.transfers->StartNextTransfer(*peer_);
    if (!refused.isEmpty()) ErrorBox("Refused path from the peer: " + refused.join(", "));
}

// ---- Delete ----

namespace {

QString DeleteQuestion(const FileListModel& model, const std::vector<int>& rows) {
    const QString what = rows.size() == 1
                             ? model.Entry(rows.front()).name + " will be deleted!\n"
                             : QString::number(rows.size()) + " files will be deleted!\n";
    return what + "Are you sure?";
}

}  // namespace

void TfFile::LocalDelete() {
    const std::vector<int> rows = SelectedRows(*local_);
    if (rows.empty()) return;
    if (!ctx_.dialogs ||
        !ctx_.dialogs->Question(this, "Warning!", DeleteQuestion(*local_->model, rows), false))
        return;
    const std::string folder = LocalFolder().toStdString();
    bool failed = false;
    for (int row : rows) {
        const FileEntry& e = local_->model->Entry(row);
        const std::string path = folder + e.name.toStdString();
        if (e.folder)
            DeleteTree(path, failed);
        else if (::unlink(path.c_str()) != 0)
            failed = true;
    }
    if (failed) ErrorBox("There was an error during the delete operation!");
    LocalRefresh();
}

void TfFile::RemoteDelete() {
    const std::vector<int> rows = SelectedRows(*remote_);
    if (!peer_ || rows.empty()) return;
    if (!ctx_.dialogs ||
        !ctx_.dialogs->Question(this, "Warning!", DeleteQuestion(*remote_->model, rows), false))
        return;
    if (!peer_) return;
    const std::string folder = RemoteFolder();
    std::vector<std::string> paths;
    for (int row : rows) {
        const FileEntry& e = remote_->model->Entry(row);
        paths.push_back(folder + e.name.toStdString() + (e.folder ? "\\" : ""));
    }
    kv::RequestDelete(*peer_, paths);
    Sent(kv::cmd::DeleteFiles);
    RemoteRefresh();
}

// ---- Rename ----

namespace {

// The tree child of a folder entry that was renamed takes the new name (and is read again
// when it is next selected).
void RenameChild(QTreeWidgetItem* node, const QString& oldName, const QString& newName,
                 QChar separator) {
    if (!node) return;
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* c = node->child(i);
        if (c->text(0) != oldName) continue;
        c->setText(0, newName);
        c->setData(0, kPathRole, node->data(0, kPathRole).toString() + newName + separator);
        qDeleteAll(c->takeChildren());
        c->setData(0, kLoadedRole, false);
        return;
    }
}

bool PlainName(const QString& name) {
    return kv::IsPlainName(name.toStdString()) && !name.contains('\\');
}

}  // namespace

bool TfFile::RenameLocal(int row, const QString& newName) {
    const FileEntry e = local_->model->Entry(row);
    const QString folder = LocalFolder();
    if (!PlainName(newName) ||
        !kv::RenameNoReplace((folder + e.name).toStdString(), (folder + newName).toStdString())) {
        ErrorBox("Cannot rename file " + e.name);
        return false;
    }
    if (e.folder) RenameChild(CurrentNode(*local_), e.name, newName, '/');
    // The local list stays sorted: once the edit is over.
    QTimer::singleShot(0, this,
                       [this] { local_->model->Sort(local_->sortColumn, local_->descending); });
    return true;
}

bool TfFile::RenameRemote(int row, const QString& newName) {
    if (!peer_ || !PlainName(newName)) return false;
    const FileEntry e = remote_->model->Entry(row);
    const std::string folder = RemoteFolder();
    kv::RequestRename(*peer_, folder + e.name.toStdString(), folder + newName.toStdString());
    Sent(kv::cmd::RenameFile);
    if (e.folder) RenameChild(CurrentNode(*remote_), e.name, newName, '\\');
    return true;
}

// ---- New folder and new file ----

void TfFile::AddAndEdit(Pane& p, FileEntry entry) {
    const QString name = entry.name;
    const bool folder = entry.folder;
    int row = p.model->Add(std::move(entry));
    if (!p.remote) {
        p.model->Sort(p.sortColumn, p.descending);
        for (int i = 0; i < p.model->Count(); ++i)
            if (p.model->Entry(i).name == name && p.model->Entry(i).folder == folder) row = i;
    }
    const QModelIndex index = p.model->index(row, 0);
    // The focus first: a list that takes the focus may move its current entry.
    p.list->setFocus();
    p.list->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    p.list->scrollTo(index);
    p.list->edit(index);
    SelectionChanged(p);
}

namespace {

// The new folder as a child of the tree node (so that it can be opened like the others).
void AddChildFolder(QTreeWidgetItem* node, const QString& name, const QIcon& icon, QChar separator,
                    int time) {
    if (!node) return;
    auto* child = new QTreeWidgetItem(node, {name});
    child->setIcon(0, icon);
    child->setData(0, kPathRole, node->data(0, kPathRole).toString() + name + separator);
    child->setData(0, kTimeRole, time);
    child->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

}  // namespace

void TfFile::LocalNewFolder() {
    const QString folder = LocalFolder();
    if (folder.isEmpty()) return;
    const QString name = Q(kv::NewFolderName(folder.toStdString()));
    if (!kv::MakeFolders((folder + name).toStdString())) {
        ErrorBox("Cannot create " + folder + name);
        return;
    }
    const auto time = static_cast<std::int32_t>(kv::PackDosDateTime(std::time(nullptr)));
    AddChildFolder(CurrentNode(*local_), name, types_.TreeFolderIcon(), '/', time);
    AddAndEdit(*local_, {name, true, 0, time});
}

void TfFile::LocalNewFile() {
    const QString folder = LocalFolder();
    if (folder.isEmpty()) return;
    const QString name = Q(kv::NewFileName(folder.toStdString()));
    const std::string path = (folder + name).toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        ErrorBox("Cannot create " + folder + name);
        return;
    }
    ::close(fd);
    AddAndEdit(*local_, {name, false, 0,
                         static_cast<std::int32_t>(kv::PackDosDateTime(std::time(nullptr)))});
}

void TfFile::RemoteNew(bool folder) {
    if (!peer_) return;
    const std::string where = RemoteFolder();
    if (folder) {
        kv::RequestNewFolder(*peer_, where);
        Sent(kv::cmd::MakeFolder);
    } else {
        kv::RequestNewFile(*peer_, where);
        Sent(kv::cmd::MakeFile);
    }
}

void TfFile::RemoteFolderMade(const kv::MadeEntry& made) {
    if (made.name.empty()) return;
    const auto time = static_cast<std::int32_t>(made.time);
    AddChildFolder(CurrentNode(*remote_), Q(made.name), types_.TreeFolderIcon(), '\\', time);
    AddAndEdit(*remote_, {Q(made.name), true, 0, time});
}

void TfFile::RemoteFileMade(const kv::MadeEntry& made) {
    if (made.name.empty()) return;
    AddAndEdit(*remote_, {Q(made.name), false, 0, static_cast<std::int32_t>(made.time)});
}

void TfFile::RemoteRenameRefused() {
    // The session has shown its warning; the list shows the old name again.
    RemoteRefresh();
}

// ---- Dragging between the panes ----

QMimeData* TfFile::LocalDragData(const std::vector<int>& rows) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    const QString folder = LocalFolder();
    for (int row : rows) urls.append(QUrl::fromLocalFile(folder + local_->model->Entry(row).name));
    data->setUrls(urls);
    return data;
}

QMimeData* TfFile::RemoteDragData(const std::vector<int>& rows) {
    // One line per entry: "D" for a folder or "F" for a file, then the name.
    QString lines;
    for (int row : rows) {
        const FileEntry& e = remote_->model->Entry(row);
        lines += (e.folder ? "D" : "F") + e.name + '\n';
    }
    auto* data = new QMimeData;
    data->setData(FileListView::kRemoteMime, lines.toUtf8());
    return data;
}

void TfFile::DropOnRemote(const QMimeData& data) {
    if (!peer_ || requestStart_ != 0) return;
    std::vector<Item> items;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        QString path = url.toLocalFile();
        while (path.size() > 1 && path.endsWith('/')) path.chop(1);
        const auto entry = kv::StatEntry(path.toStdString());
        if (!entry || (!entry->isDirectory && !entry->isRegular)) continue;
        items.push_back({path, path.section('/', -1), entry->isDirectory,
                         static_cast<std::int64_t>(entry->size)});
    }
    UploadItems(items);
}

void TfFile::DropOnLocal(const QMimeData& data) {
    if (!peer_ || requestStart_ != 0) return;
    std::vector<FileEntry> entries;
    for (const QString& line :
         QString::fromUtf8(data.data(FileListView::kRemoteMime)).split('\n')) {
        if (line.size() < 2) continue;
        const bool folder = line[0] == 'D';
        const QString name = line.mid(1);
        for (const FileEntry& e : remote_->model->Entries())
            if (e.name == name && e.folder == folder) entries.push_back(e);
    }
    DownloadEntries(entries);
}

}  // namespace kvui
