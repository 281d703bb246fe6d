/*
 * Shows the connection manager's peers as a flat table whose rows are pointers to the peers, in
 * the order the observer callbacks added them. Cell text is read from the peer on each data call,
 * so a refresh only needs dataChanged for the row. The callbacks wrap each change of rows_ in
 * begin and end calls so attached views stay in step, and they ignore a peer that is already
 * listed or not listed. PeerDeleted removes the row before it emits peerDeleted.
 */
#include "ui/PeerListModel.h"

#include <QDateTime>

#include <algorithm>

#include "protocol/Peers.h"
#include "ui/Icons.h"

namespace kvui {

QString TimeText(std::time_t time) {
    // Seconds since the epoch, shown in local time.
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(time)).toString("hh:mm:ss");
}

PeerListModel::PeerListModel(QObject* parent) : QAbstractTableModel(parent) {}

kv::TPeer* PeerListModel::PeerAt(int row) const {
    // Out-of-range rows, as from an invalid index, give null, and data then returns an empty
    // value.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return rows_[static_cast<std::size_t>(row)];
}

int PeerListModel::RowOf(const kv::TPeer* peer) const {
    // A linear search; -1 when the peer has no row.
    const auto it = std::find(rows_.begin(), rows_.end(), peer);
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

int PeerListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent has no rows or columns.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PeerListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : colCount;
}

QVariant PeerListModel::data(const QModelIndex& index, int role) const {
    const kv::TPeer* peer = PeerAt(index.row());
    if (!peer) return {};
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case colName:
                return QString::fromStdString(peer->DisplayName());
            case colStatus:
                return QString(kv::PeerStateText(peer->State()));
            case colAddress:
                return QString::fromStdString(peer->Address());
            case colPort:
                return QString::fromStdString(peer->Port());
            case colSince:
                return TimeText(peer->StateTime());
            default:
                return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == colName)
        return Icons::PeerState(peer->State());
    // The tip is the same on every column of the row.
    if (role == Qt::ToolTipRole && tips_) {
        return "IP Address:" + QString::fromStdString(peer->Address()) +
               "  Port:" + QString::fromStdString(peer->Port()) +
               "  Since:" + TimeText(peer->StateTime());
    }
    return {};
}

QVariant PeerListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kTitles[colCount] = {"Peer Name", "Status", "IP Address", "Port",
                                                  "Since"};
    if (section < 0 || section >= colCount) return {};
    return QString(kTitles[section]);
}

void PeerListModel::PeerRowAdded(kv::TPeer& peer) {
    // A peer already listed is not added twice.
    if (RowOf(&peer) >= 0) return;
    const int row = static_cast<int>(rows_.size());
    beginInsertRows({}, row, row);
    rows_.push_back(&peer);
    endInsertRows();
}

void PeerListModel::PeerRowRefreshed(kv::TPeer& peer) {
    const int row = RowOf(&peer);
    if (row < 0) return;
    // All columns of the row change, since any of them may come from the changed peer.
    emit dataChanged(index(row, 0), index(row, colCount - 1));
    emit peerRefreshed(row);
}

void PeerListModel::PeerRowRemoved(kv::TPeer& peer) {
    const int row = RowOf(&peer);
    if (row < 0) return;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void PeerListModel::PeerDeleted(kv::TPeer& peer) {
    PeerRowRemoved(peer);  // an entry deleted with its row still shown loses it now
    // The row is gone before the signal, so a receiver gets -1 from RowOf for this peer.
    emit peerDeleted(&peer);
}

}  // namespace kvui
