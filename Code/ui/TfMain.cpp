#include "ui/TfMain.h"

#include <QHeaderView>
#include <QStatusBar>
#include <QTreeWidget>

namespace kvui {

TfMain::TfMain(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle("Korvanta Net");
    lvPeers_ = new QTreeWidget(this);
    lvPeers_->setObjectName("lvPeers");
    lvPeers_->setRootIsDecorated(false);
    lvPeers_->setHeaderLabels({"Peer Name", "Status", "IP Address", "Port", "Since"});
    setCentralWidget(lvPeers_);
    statusBar()->showMessage("");
    resize(640, 420);
}

}  // namespace kvui
