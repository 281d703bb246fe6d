// The peer list as a table model: one row per listed peer of the connection manager, in order
// of addition, with the columns "Peer Name", "Status", "IP Address", "Port" and "Since". It
// follows the manager as its PeerListObserver: a row added is inserted, a refreshed row
// changes, a removed row goes.
#pragma once

#include <QAbstractTableModel>

#include <vector>

#include "core/uMainPeers.h"

namespace kvui {

class PeerListModel final : public QAbstractTableModel, public kv::PeerListObserver {
    Q_OBJECT
  public:
    enum Column { colName, colStatus, colAddress, colPort, colSince, colCount };

    explicit PeerListModel(QObject* parent = nullptr);

    // The plain list (peer details off) shows a tip with address, port and time per row; the
    // report view shows none.
    void SetTips(bool tips) { tips_ = tips; }

    // The peer of a row, or null.
    [[nodiscard]] kv::TPeer* PeerAt(int row) const;
    [[nodiscard]] int RowOf(const kv::TPeer* peer) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // kv::PeerListObserver
    void PeerRowAdded(kv::TPeer& peer) override;
    void PeerRowRefreshed(kv::TPeer& peer) override;
    void PeerRowRemoved(kv::TPeer& peer) override;
    void PeerDeleted(kv::TPeer& peer) override;

  signals:
    // A row's peer changed (its state may have): the peer actions are re-evaluated.
    void peerRefreshed(int row);
    // A session is being deleted: windows that belong to it go.
    void peerDeleted(kv::TPeer* peer);

  private:
    std::vector<kv::TPeer*> rows_;
    bool tips_ = false;
};

// "hh:mm:ss" of a time in local time.
QString TimeText(std::time_t time);

}  // namespace kvui
