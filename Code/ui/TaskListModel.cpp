/*
 * Shows a kv::TaskList as a Qt table. The model registers as the list's observer and mirrors its
 * row count in rows_. That count changes only in RowAdded and RowRemoved, which keeps Qt's begin
 * and end calls paired. data reads each row from the task list as it stands.
 */
#include "ui/TaskListModel.h"

#include "protocol/PeersTransfer.h"
#include "ui/Icons.h"

namespace kvui {

TaskListModel::TaskListModel(kv::TaskList& tasks, QObject* parent)
    : QAbstractTableModel(parent), tasks_(tasks), rows_(static_cast<int>(tasks.Count())) {
    tasks_.SetObserver(this);
}

TaskListModel::~TaskListModel() {
    // Unregistering stops the list from calling into a destroyed model.
    tasks_.SetObserver(nullptr);
}

int TaskListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TaskListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : colCount;
}

QVariant TaskListModel::data(const QModelIndex& index, int role) const {
    // Both bounds are checked because the list may hold more or fewer rows than rows_ before its
    // change is reported.
    if (!index.isValid() || index.row() >= rows_ ||
        static_cast<std::size_t>(index.row()) >= tasks_.Count())
        return {};
    const kv::TaskRow& row = tasks_.Row(static_cast<std::size_t>(index.row()));
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case colFile:
                return QString::fromStdString(row.file);
            case colSize:
                return QString::fromStdString(row.size);
            case colAction:
                return QString::fromStdString(row.action);
            case colPeer:
                return QString::fromStdString(row.peer);
            case colStatus:
                return QString::fromStdString(row.status);
        }
        return {};
    }
    if (role == Qt::DecorationRole && index.column() == colFile) return Icons::TaskRow(row.icon);
    if (role == ProgressRole && index.column() == colStatus) {
        // A bar while the data moves; a transfer past its announced size shows no percentage,
        // so no bar either.
        const kv::TFileObj& t = *row.task;
        if (t.status != kv::tsRunning) return {};
        // An unknown or zero size shows a full bar; otherwise, for example, 300 of 1200 gives
        // 0.25.
        if (t.size <= 0) return 1.0;
        if (t.done > t.size) return {};
        return static_cast<double>(t.done) / static_cast<double>(t.size);
    }
    return {};
}

QVariant TaskListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The captions follow the column enum order.
    static const char* const captions[colCount] = {"File", "Size", "Action", "Peer", "Status"};
    if (section < 0 || section >= colCount) return {};
    return QString(captions[section]);
}

void TaskListModel::RowAdded(std::size_t index) {
    const int row = static_cast<int>(index);
    // The count rises between begin and end so views see a consistent model.
    beginInsertRows({}, row, row);
    ++rows_;
    endInsertRows();
}

void TaskListModel::ShowTaskList() {
    emit showRequested();
}

void TaskListModel::RowRedrawn(std::size_t index) {
    const int row = static_cast<int>(index);
    // Rows the model has not counted are ignored.
    if (row >= rows_) return;
    emit dataChanged(this->index(row, 0), this->index(row, colCount - 1));
}

void TaskListModel::RowRemoved(std::size_t index) {
    const int row = static_cast<int>(index);
    // An index beyond rows_ is ignored, so no unmatched removal reaches Qt.
    if (row >= rows_) return;
    beginRemoveRows({}, row, row);
    --rows_;
    endRemoveRows();
}

void TaskListModel::PanelsChanged() {
    emit panelsChanged();
}

}  // namespace kvui
