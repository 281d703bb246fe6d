// The main window: the toolbar, the peer list with the banner panel laid over it, the event
// log below a splitter, and the status bar. It observes the installation's controller (banner,
// status bar, caption, work-online button) and its peer list (through PeerListModel), offers
// the actions on the selected peer, writes the event log, and can hide in the notification
// area. Its layout keys live in [Layout] of the installation's kvnet.con.
//
// Created before the installation is loaded (so that the log exists from the start), then
// attached to it:
//     TfMain w(desktop);
//     inst.Load();
//     w.Attach(inst, &files);   // layout, peer details, log and work-online applied
#pragma once

#include <QMainWindow>

#include <functional>
#include <optional>
#include <string>

#include "core/uMainController.h"
#include "ui/QtDesktop.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QSystemTrayIcon;
class QTreeView;

namespace kv {
class FileSharing;
class Installation;
class TPeer;
}  // namespace kv

namespace kvui {

class BannerPanel;
class KeyPanel;
class PeerListModel;
class TKVView;

class TfMain final : public QMainWindow, public kv::ControllerObserver, public EventLogSink {
    Q_OBJECT
  public:
    // Design size and minimum size of the window; design height of the log.
    static constexpr int kDesignWidth = 574;
    static constexpr int kDesignHeight = 389;
    static constexpr int kDesignLogHeight = 80;

    explicit TfMain(QtDesktop& desktop, QWidget* parent = nullptr);
    ~TfMain() override;

    // Connects the window to a loaded installation: the layout keys, PeerDetails and ViewLog
    // are applied and the window follows the controller and the peer list. files (may be
    // null) takes the files sent with "Send File".
    void Attach(kv::Installation& inst, kv::FileSharing* files);
    // Runs when the window is asked to close, once (the installation's close path).
    void SetCloseHandler(std::function<void()> handler) { onClose_ = std::move(handler); }
    // Opens the windows that other parts provide (all optional).
    void SetAlertComposer(std::function<std::optional<std::string>()> compose) {
        composeAlert_ = std::move(compose);
    }
    void SetAboutBox(std::function<void()> about) { about_ = std::move(about); }
    void SetPreferences(std::function<void()> preferences);
    void SetAccessRights(std::function<void()> access);
    void SetTaskWindow(std::function<void()> tasks);

    // Writes the [Layout] keys into kvnet.con; false when the file could not be written.
    bool WriteLayout();

    // The selected peer when it is "Ready": with no row selected and exactly one row, that row
    // is selected first; with more rows "Please select a peer first!". Null otherwise.
    kv::TPeer* SelectedReadyPeer();

    [[nodiscard]] PeerListModel& Model() const { return *model_; }
    [[nodiscard]] QTreeView* PeerList() const { return lvPeers_; }
    [[nodiscard]] BannerPanel* Banner() const { return banner_; }
    [[nodiscard]] bool LogShown() const { return viewLog_; }
    [[nodiscard]] bool PeerDetails() const { return peerDetails_; }
    [[nodiscard]] bool TrayShown() const { return trayShown_; }
    // The text of the log, as "Save Log" writes it.
    [[nodiscard]] QString LogText() const;

    // kv::ControllerObserver
    void ControllerViewChanged(const kv::ControllerView& view) override;
    void ControllerMainTick() override;
    // EventLogSink: written only while the log is shown.
    void AppendLogLine(const std::string& text, bool error) override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void ReadLayout();
    void UpdatePeerActions();
    void SetPeerDetails(bool on);
    void SetLogShown(bool shown);
    void FitLog();
    void ElideStatus();
    void MinimizeToTray();
    void RestoreFromTray();
    void UpdateTrayTip();

    void actWorkOnlineExecute();
    void actBrowseExecute();
    void actChatExecute();
    void actSendFileExecute();
    void actAlertExecute();
    void actMyAddrExecute();
    void actSaveLogExecute();

    QtDesktop& desktop_;
    kv::Installation* inst_ = nullptr;
    kv::FileSharing* files_ = nullptr;
    std::function<void()> onClose_;
    std::function<std::optional<std::string>()> composeAlert_;
    std::function<void()> about_;
    std::function<void()> preferences_;
    std::function<void()> accessRights_;
    std::function<void()> tasks_;
    bool closing_ = false;

    PeerListModel* model_;
    QTreeView* lvPeers_;
    BannerPanel* banner_;
    TKVView* log_;
    QSplitter* splitter_;
    QLabel* statusText_;
    QString statusFull_;  // the controller's status text; the panel may show it shortened
    KeyPanel* keyPanel_;
    QSystemTrayIcon* tray_ = nullptr;

    bool peerDetails_ = true;
    bool viewLog_ = true;
    bool trayShown_ = false;
    int logHeight_ = kDesignLogHeight;           // the log's height, also while it is hidden
    int colWidths_[5] = {200, 60, 100, 60, 80};  // the report view's columns, also while hidden

  public:
    // The actions, by their component names.
    QAction* actWorkOnline;
    QAction* actBrowse;
    QAction* actChat;
    QAction* actSendFile;
    QAction* actAlert;
    QAction* actViewTask;
    QAction* actViewPeerDetails;
    QAction* actMyAddr;
    QAction* actViewLog;
    QAction* actSaveLog;
    QAction* actClearLog;
    QAction* actConnectionSettings;
    QAction* actPreferences;
    QAction* actAccessRights;
    QAction* actExit;
    QAction* actHelpTopics;
    QAction* actHomePage;
    QAction* actAbout;
};

}  // namespace kvui
