// The main window: the peer list, the status bar and (later) the banner and the event log.
// It loads the settings when it is created and writes its layout, the work-online switch and
// the settings back when it is destroyed.
#pragma once

#include <QMainWindow>
#include <string>

#include "discovery/ForAllSettings.h"

class QTreeWidget;

namespace kvui {

class TfMain : public QMainWindow {
    Q_OBJECT
  public:
    // programFolder holds kvnet.con (with a trailing "/").
    explicit TfMain(const std::string& programFolder, QWidget* parent = nullptr);
    ~TfMain() override;

    QTreeWidget* PeerList() const { return lvPeers_; }
    kv::Settings& Settings() { return settings_; }
    bool WorkOnline() const { return workOnline_; }
    const std::string& ConfigPath() const { return configPath_; }

  private:
    void ReadLayout();
    void WriteLayout();

    std::string programFolder_;
    std::string configPath_;
    kv::Settings settings_;
    bool workOnline_ = true;
    QTreeWidget* lvPeers_ = nullptr;
};

}  // namespace kvui
