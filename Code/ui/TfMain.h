// The main window: the peer list, the status bar and (later) the banner and the event log.
#pragma once

#include <QMainWindow>

class QTreeWidget;

namespace kvui {

class TfMain : public QMainWindow {
    Q_OBJECT
  public:
    explicit TfMain(QWidget* parent = nullptr);

    QTreeWidget* PeerList() const { return lvPeers_; }

  private:
    QTreeWidget* lvPeers_ = nullptr;
};

}  // namespace kvui
