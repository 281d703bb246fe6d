/*
 * Builds the main window: the peer list with a banner laid over it, the event log below it in a
 * vertical splitter, menus, a toolbar and a three-part status bar, all driven by shared QActions.
 * Attach links the window to an installation, reads the saved layout and registers the peer model
 * and the window as observers; the destructor unregisters them along with the desktop hooks.
 * Controller updates arrive through ControllerViewChanged and ControllerMainTick. Peer actions
 * work only on a peer in the ready state, checked again after any chooser. Minimizing can hide the
 * window to the notification area.
 */
#include "ui/TfMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QTreeView>

#include "core/Installation.h"
#include "core/uFileSharing.h"
#include "discovery/ForAllSettings.h"
#include "platform/IniFile.h"
#include "protocol/Peers.h"
#include "ui/BannerPanel.h"
#include "ui/Icons.h"
#include "ui/KVView.h"
#include "ui/PeerListModel.h"

namespace kvui {

namespace {

// Status bar widths are in pixels; kTrayTipLength is the longest tray tip, in characters.
constexpr int kKeyPanelWidth = 20;
constexpr int kLastPanelWidth = 120;
constexpr int kTrayTipLength = 63;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// The second panel of the status bar: the key icon while traffic is encrypted.
class KeyPanel final : public QWidget {
  public:
    // The key is rendered once at 16x16, and the panel has a fixed width so the status bar does
    // not reflow when the key appears.
    explicit KeyPanel(QWidget* parent) : QWidget(parent), key_(Icons::Key().pixmap(16, 16)) {
        setObjectName("pnlKey");
        setFixedWidth(kKeyPanelWidth);
    }
    void SetKeyShown(bool shown) {
        // Repaints only on a real change.
        if (shown == shown_) return;
        shown_ = shown;
        setToolTip(shown ? "Encrypted" : QString());
        update();
    }
    [[nodiscard]] bool KeyShown() const { return shown_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        // Nothing is drawn while the key is hidden, which leaves the panel blank but in place. The
        // key is centred vertically one pixel from the left edge.
        if (!shown_) return;
        QPainter p(this);
        p.drawPixmap(1, (height() - key_.height()) / 2, key_);
    }

  private:
    QPixmap key_;
    bool shown_ = false;
};

// Widgets built without a parent here are reparented by the layout, splitter and status bar that
// take them below; the model has the window as its parent.
TfMain::TfMain(QtDesktop& desktop, QWidget* parent)
    : QMainWindow(parent),
      desktop_(desktop),
      model_(new PeerListModel(this)),
      lvPeers_(new QTreeView),
      banner_(new BannerPanel),
      log_(new TKVView(desktop.Dialogs())),
      splitter_(new QSplitter(Qt::Vertical)),
      statusText_(new QLabel),
      keyPanel_(new KeyPanel(nullptr)) {
    setObjectName("fMain");
    setWindowTitle(kv::kProductName);
    setWindowIcon(Icons::App());
    setMinimumSize(200, 100);
    // A first placement at 100,100 with the design size, which ReadLayout replaces with the stored
    // values once Attach runs.
    move(100, 100);
    resize(kDesignWidth, kDesignHeight);

    // The log's styles: 1 grey for events, 2 red for errors, 3 black, in the desktop's font.
    log_->setObjectName("kvLog");
    log_->SetStyle(1, QString(), 0, QColor(128, 128, 128), Qt::white, 0);
    log_->SetStyle(2, QString(), 0, QColor(255, 0, 0), Qt::white, 0);
    log_->SetStyle(3, QString(), 0, Qt::black, Qt::white, 0);
    lvPeers_->setObjectName("lvPeers");
    lvPeers_->setModel(model_);
    lvPeers_->setRootIsDecorated(false);
    lvPeers_->setItemsExpandable(false);
    lvPeers_->setUniformRowHeights(true);
    lvPeers_->setSelectionMode(QAbstractItemView::SingleSelection);
    lvPeers_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvPeers_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPeers_->header()->setStretchLastSection(false);
    lvPeers_->header()->setSectionsMovable(false);
    // The selection stays visible when the list loses the focus.
    QPalette pal = lvPeers_->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    lvPeers_->setPalette(pal);

    // The banner panel lies over the peer list in the same cell.
    auto* peerArea = new QWidget;
    auto* grid = new QGridLayout(peerArea);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(lvPeers_, 0, 0);
    grid->addWidget(banner_, 0, 0);
    // Raised so the banner, added second to the same cell, paints over the list whenever it is
    // visible.
    banner_->raise();

    splitter_->setObjectName("splLog");
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(peerArea);
    splitter_->addWidget(log_);
    // The peer area takes all extra height on a resize; the log keeps its size unless the splitter
    // is dragged.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    setCentralWidget(splitter_);

    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();

    // The list and the log use the same action objects as their context menus, so enabled states
    // and captions always match the menus.
    lvPeers_->setContextMenuPolicy(Qt::ActionsContextMenu);
    lvPeers_->addActions({actBrowse, actChat, actSendFile, actAlert});
    log_->setContextMenuPolicy(Qt::ActionsContextMenu);
    log_->addActions({actViewLog, actSaveLog, actClearLog});

    connect(lvPeers_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdatePeerActions(); });
    connect(model_, &PeerListModel::peerRefreshed, this, [this](int) { UpdatePeerActions(); });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { UpdatePeerActions(); });
    // Dragging the splitter records the log's new height, but only while the log is shown, and
    // repaints the status bar.
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        if (viewLog_) logHeight_ = log_->height();
        statusBar()->update();
    });

    // Makes this window the desktop's log sink and the parent of its boxes; the destructor clears
    // both. The first toggles go through the same setters as the user's actions, so captions and
    // checks agree from the start.
    desktop_.SetLogSink(this);
    desktop_.SetParentWindow(this);
    SetPeerDetails(true);
    SetLogShown(true);
    banner_->SetText("Initial State");
    UpdatePeerActions();
}

// Clears every registration that handed this window or its model to the desktop, controller or
// peers, so none of them calls in after destruction.
TfMain::~TfMain() {
    desktop_.SetLogSink(nullptr);
    desktop_.SetParentWindow(nullptr);
    if (inst_) {
        inst_->Controller().SetObserver(nullptr);
        inst_->Peers().SetObserver(nullptr);
    }
}

void TfMain::CreateActions() {
    // Each action gets its object name and status hint, plus a tooltip that falls back to the
    // caption when the hint is empty.
    auto make = [this](const char* name, const QString& caption, const QString& hint) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        a->setStatusTip(hint);
        a->setToolTip(hint.isEmpty() ? caption : hint);
        return a;
    };
    actWorkOnline = make("actWorkOnline", "Work Offline", "Get disconnected from the other peers");
    actWorkOnline->setCheckable(true);
    // Starts checked, meaning online; ControllerViewChanged keeps its check and texts in step with
    // the controller afterwards.
    actWorkOnline->setChecked(true);
    actWorkOnline->setIcon(Icons::Action(ActionIcon::WorkOnline));
    actBrowse = make("actBrowse", "Browse Files", "Browse the remote file system");
    actBrowse->setIcon(Icons::Action(ActionIcon::BrowseFiles));
    actChat = make("actChat", "Chat", "Start a chat session");
    actChat->setIcon(Icons::Action(ActionIcon::Chat));
    actSendFile = make("actSendFile", "Send File", "Send a single file");
    actSendFile->setIcon(Icons::Action(ActionIcon::SendFile));
    actAlert = make("actAlert", "Send  Message", "Send an alert message");
    actAlert->setIcon(Icons::Action(ActionIcon::Alert));
    actViewTask = make("actViewTask", "Tasks", "View the running tasks");
    actViewTask->setIcon(Icons::Action(ActionIcon::Tasks));
    actViewPeerDetails = make("actViewPeerDetails", "Hide Peer Details", "Hide Peer Details");
    actViewPeerDetails->setCheckable(true);
    actViewPeerDetails->setIcon(Icons::Action(ActionIcon::PeerDetails));
    actMyAddr = make("actMyAddr", "My IP Address", "");
    actViewLog = make("actViewLog", "Hide Log", "Hide Log");
    actViewLog->setCheckable(true);
    actViewLog->setShortcut(QKeySequence("Ctrl+L"));
    actViewLog->setIcon(Icons::Action(ActionIcon::ViewLog));
    actSaveLog = make("actSaveLog", "Save Log", "");
    actSaveLog->setIcon(Icons::Action(ActionIcon::SaveLog));
    actClearLog = make("actClearLog", "Clear Log", "");
    actClearLog->setIcon(Icons::Action(ActionIcon::ClearLog));
    actConnectionSettings = make("actConnectionSettings", "Connection", "Specify the net settings");
    actConnectionSettings->setIcon(Icons::Action(ActionIcon::Connection));
    actPreferences = make("actPreferences", "Preferences", "");
    actPreferences->setIcon(Icons::Action(ActionIcon::Preferences));
    actAccessRights = make("actAccessRights", "Access Rights", "");
    actAccessRights->setIcon(Icons::Action(ActionIcon::AccessRights));
    actExit = make("miExit", "Exit", "");
    actExit->setIcon(Icons::Action(ActionIcon::Exit));
    actHelpTopics = make("miHelpTopics", "Help Topics...", "");
    actHelpTopics->setIcon(Icons::Action(ActionIcon::Help));
    actHelpTopics->setShortcut(QKeySequence(Qt::Key_F1));
    actHomePage = make("miHomePage", "Korvanta Net Home Page", "");
    actAbout = make("miAbout", "About Korvanta Net...", "");
    actAbout->setIcon(Icons::Action(ActionIcon::About));

    // Windows of later parts: enabled once they are plugged in.
    actViewTask->setEnabled(false);
    actPreferences->setEnabled(false);
    actAccessRights->setEnabled(false);

    connect(actWorkOnline, &QAction::triggered, this, [this] { actWorkOnlineExecute(); });
    connect(actBrowse, &QAction::triggered, this, [this] { actBrowseExecute(); });
    connect(actChat, &QAction::triggered, this, [this] { actChatExecute(); });
    connect(actSendFile, &QAction::triggered, this, [this] { actSendFileExecute(); });
    connect(actAlert, &QAction::triggered, this, [this] { actAlertExecute(); });
    // Each optional callback may be empty, and the handler then does nothing; the setters below
    // also keep the action disabled in that case.
    connect(actViewTask, &QAction::triggered, this, [this] {
        if (tasks_) tasks_();
    });
    connect(actViewPeerDetails, &QAction::triggered, this,
            [this] { SetPeerDetails(!peerDetails_); });
    connect(actMyAddr, &QAction::triggered, this, [this] { actMyAddrExecute(); });
    connect(actViewLog, &QAction::triggered, this, [this] { SetLogShown(!viewLog_); });
    connect(actSaveLog, &QAction::triggered, this, [this] { actSaveLogExecute(); });
    connect(actClearLog, &QAction::triggered, this, [this] { log_->Clear(); });
    connect(actConnectionSettings, &QAction::triggered, this, [this] {
        if (inst_) inst_->Controller().EditConnectionSettings();
    });
    connect(actPreferences, &QAction::triggered, this, [this] {
        if (preferences_) preferences_();
    });
    connect(actAccessRights, &QAction::triggered, this, [this] {
        if (accessRights_) accessRights_();
    });
    connect(actExit, &QAction::triggered, this, [this] { close(); });
    connect(actHelpTopics, &QAction::triggered, this, [this] { desktop_.OpenHelp(); });
    connect(actHomePage, &QAction::triggered, this, [this] { desktop_.OpenHomePage(); });
    connect(actAbout, &QAction::triggered, this, [this] {
        if (about_) about_();
    });
}

void TfMain::SetPreferences(std::function<void()> preferences) {
    preferences_ = std::move(preferences);
    // An empty callback disables the action again.
    actPreferences->setEnabled(static_cast<bool>(preferences_));
}

void TfMain::SetAccessRights(std::function<void()> access) {
    accessRights_ = std::move(access);
    actAccessRights->setEnabled(static_cast<bool>(accessRights_));
}

void TfMain::SetTaskWindow(std::function<void()> tasks) {
    tasks_ = std::move(tasks);
    actViewTask->setEnabled(static_cast<bool>(tasks_));
}

void TfMain::CreateMenus() {
    QMenu* peer = menuBar()->addMenu("Peer");
    peer->setObjectName("mnPeer");
    peer->addAction(actWorkOnline);
    peer->addSeparator();
    peer->addActions({actBrowse, actChat, actSendFile, actAlert});
    peer->addSeparator();
    peer->addAction(actExit);
    QMenu* view = menuBar()->addMenu("View");
    view->setObjectName("mnView");
    view->addActions({actViewTask, actViewPeerDetails});
    view->addSeparator();
    view->addAction(actMyAddr);
    QMenu* settings = menuBar()->addMenu("&Settings");
    settings->setObjectName("mnSettings");
    settings->addActions({actConnectionSettings, actPreferences, actAccessRights});
    QMenu* log = menuBar()->addMenu("Log");
    log->setObjectName("mnLog");
    log->addActions({actViewLog, actSaveLog, actClearLog});
    QMenu* help = menuBar()->addMenu("Help");
    help->setObjectName("mnHelp");
    help->addAction(actHelpTopics);
    help->addSeparator();
    help->addAction(actHomePage);
    help->addSeparator();
    help->addAction(actAbout);
}

void TfMain::CreateToolBar() {
    QToolBar* bar = addToolBar("Toolbar");
    bar->setObjectName("tbMain");
    bar->setMovable(false);
    bar->setIconSize(QSize(20, 20));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    bar->addAction(actWorkOnline);
    bar->addSeparator();
    bar->addActions({actBrowse, actChat, actSendFile, actAlert});
    bar->addSeparator();
    bar->addActions({actViewTask, actViewPeerDetails, actViewLog});
    bar->addSeparator();
    bar->addAction(actConnectionSettings);
}

// Three panels: the status text stretches to fill, and the key panel and a fixed-width last label
// stay permanent on the right.
void TfMain::CreateStatusBar() {
    statusText_->setObjectName("sbStatusText");
    statusText_->setMinimumWidth(1);
    statusBar()->setObjectName("sbMain");
    statusBar()->addWidget(statusText_, 1);
    statusBar()->addPermanentWidget(keyPanel_);
    auto* last = new QLabel;
    last->setObjectName("sbLast");
    last->setFixedWidth(kLastPanelWidth);
    statusBar()->addPermanentWidget(last);
}

void TfMain::Attach(kv::Installation& inst, kv::FileSharing* files) {
    inst_ = &inst;
    files_ = files;
    // The layout is read before the observers are set, and the current controller view is applied
    // at once rather than on its next change.
    ReadLayout();
    inst.Peers().SetObserver(model_);
    inst.Controller().SetObserver(this);
    ControllerViewChanged(inst.Controller().View());
}

void TfMain::ReadLayout() {
    kv::IniFile file;
    file.Load(inst_->ConfigPath());
    // These defaults stand for keys absent from the file. A stored size smaller than the minimum
    // is raised to it.
    int left = 100, top = 100, width = kDesignWidth, height = kDesignHeight;
    kv::ReadLayoutIfPresent(file, "fMainLeft", left);
    kv::ReadLayoutIfPresent(file, "fMainTop", top);
    kv::ReadLayoutIfPresent(file, "fMainWidth", width);
    kv::ReadLayoutIfPresent(file, "fMainHeight", height);
    move(left, top);
    resize(std::max(width, minimumWidth()), std::max(height, minimumHeight()));
    kv::ReadLayoutIfPresent(file, "LogBoxHeight", logHeight_);
    // Stored column widths go into colWidths_ as well as the view, so SetPeerDetails can restore
    // them after a plain-list phase.
    for (int i = 0; i < PeerListModel::colCount; ++i) {
        kv::ReadLayoutIfPresent(file, "fMainColWdt" + std::to_string(i), colWidths_[i]);
        lvPeers_->setColumnWidth(i, colWidths_[i]);
    }
    bool details = true, log = true;
    kv::ReadLayoutIfPresent(file, "PeerDetails", details);
    kv::ReadLayoutIfPresent(file, "ViewLog", log);
    // The stored values take effect through the same operations as the user's toggles.
    SetPeerDetails(details);
    SetLogShown(log);
    FitLog();
}

bool TfMain::WriteLayout() {
    // Without an installation there is no configuration path, so nothing is written and that
    // counts as success; otherwise the result is UpdateIniFile's.
    if (!inst_) return true;
    // The live log height is taken only while the log is shown; a hidden log keeps the height
    // recorded when it was hidden.
    if (viewLog_) logHeight_ = log_->height();
    const QRect g = geometry();
    return kv::UpdateIniFile(inst_->ConfigPath(), [&](kv::IniFile& file) {
        auto put = [&file](const std::string& key, int value) {
            file.WriteInteger(kv::kSectionLayout, key, value);
        };
        put("fMainLeft", g.x());
        put("fMainTop", g.y());
        put("fMainWidth", g.width());
        put("fMainHeight", g.height());
        put("LogBoxHeight", logHeight_);
        for (int i = 0; i < PeerListModel::colCount; ++i)
            put("fMainColWdt" + std::to_string(i),
                peerDetails_ ? lvPeers_->columnWidth(i) : colWidths_[i]);
        file.WriteBool(kv::kSectionLayout, "PeerDetails", peerDetails_);
        file.WriteBool(kv::kSectionLayout, "ViewLog", viewLog_);
    });
}

void TfMain::FitLog() {
    // A log taller than the window minus 50 starts at half the window's height.
    if (logHeight_ > height() - 50) logHeight_ = height() / 2;
    if (!viewLog_) return;
    // A 600-pixel window with a stored log of 580 (more than 550) gets 300, and the splitter gives
    // the log 300 and the list the rest, at least 1. Before the splitter has a height, the
    // window's height stands in.
    const int total = splitter_->height() > 0 ? splitter_->height() : height();
    splitter_->setSizes({std::max(total - logHeight_, 1), logHeight_});
}

void TfMain::SetPeerDetails(bool on) {
    // The plain list hides the columns; their widths come back with the report view.
    if (!on && peerDetails_)
        for (int i = 0; i < PeerListModel::colCount; ++i) colWidths_[i] = lvPeers_->columnWidth(i);
    peerDetails_ = on;
    // Report view: the header and all five columns; plain list: the names with icons and a
    // tip per row.
    lvPeers_->setHeaderHidden(!on);
    lvPeers_->header()->setSectionResizeMode(0,
                                             on ? QHeaderView::Interactive : QHeaderView::Stretch);
    for (int i = 1; i < PeerListModel::colCount; ++i) lvPeers_->setColumnHidden(i, !on);
    // Restores the widths saved when the columns were hidden, or those read from the layout.
    if (on)
        for (int i = 0; i < PeerListModel::colCount; ++i)
            lvPeers_->setColumnWidth(i, colWidths_[i]);
    // In the plain list the model supplies a tip for each row, because the detail columns are
    // hidden.
    model_->SetTips(!on);
    const QString text = on ? "Hide Peer Details" : "Show Peer Details";
    actViewPeerDetails->setText(text);
    actViewPeerDetails->setStatusTip(text);
    actViewPeerDetails->setToolTip(text);
    actViewPeerDetails->setChecked(on);
}

void TfMain::SetLogShown(bool shown) {
    // The height is remembered only when a log that is actually visible is hidden, so hiding it
    // before the window is shown keeps the stored height.
    if (!shown && viewLog_ && log_->isVisible()) logHeight_ = log_->height();
    viewLog_ = shown;
    log_->setVisible(shown);
    if (shown) FitLog();
    const QString text = shown ? "Hide Log" : "Show Log";
    actViewLog->setText(text);
    actViewLog->setStatusTip(text);
    actViewLog->setToolTip(text);
    actViewLog->setChecked(shown);
}

QString TfMain::LogText() const {
    return log_->Text();
}

void TfMain::AppendLogLine(const std::string& text, bool error) {
    if (!viewLog_) return;  // a hidden log records nothing
    // A line reads like "14:05:09 - text" followed by a carriage return, with the local time;
    // errors take style 2 and everything else style 1.
    log_->Append(QTime::currentTime().toString("hh:mm:ss").toStdString() + " - " + text + "\r",
                 error ? 2 : 1);
}

void TfMain::ControllerViewChanged(const kv::ControllerView& view) {
    banner_->SetText(Q(view.bannerText));
    banner_->setVisible(view.panelShown);
    actViewPeerDetails->setEnabled(view.peerDetailsEnabled);
    statusFull_ = Q(view.statusText);
    ElideStatus();
    // An empty caption leaves the title alone, and a changed caption also refreshes the tray tip,
    // which mirrors the title.
    if (!view.caption.empty() && windowTitle() != Q(view.caption)) {
        setWindowTitle(Q(view.caption));
        UpdateTrayTip();
    }
    actWorkOnline->setChecked(view.workOnline);
    actWorkOnline->setText(Q(view.workOnlineCaption));
    actWorkOnline->setStatusTip(Q(view.workOnlineHint));
    actWorkOnline->setToolTip(Q(view.workOnlineHint));
    // The key shows whenever the settings hold a non-empty key.
    if (inst_) keyPanel_->SetKeyShown(!inst_->GetSettings().MyKey.empty());
}

void TfMain::ControllerMainTick() {
    // The banner advances on each controller tick, but only while it is visible.
    if (banner_->isVisible()) banner_->Step();
}

void TfMain::UpdatePeerActions() {
    const QModelIndexList rows = lvPeers_->selectionModel()->selectedRows();
    const kv::TPeer* peer = rows.isEmpty() ? nullptr : model_->PeerAt(rows.front().row());
    // The four peer actions are enabled only for a selected peer in the ready state; no selection,
    // or any other state, disables all four.
    const bool ready = peer && peer->State() == kv::psReady;
    for (QAction* a : {actBrowse, actChat, actSendFile, actAlert}) a->setEnabled(ready);
}

kv::TPeer* TfMain::SelectedReadyPeer() {
    // With no peers listed there is nothing to return. With no selection and exactly one peer
    // listed, that peer is selected automatically; with several, an error box asks for a choice. A
    // selected peer that is not ready yields null without a message.
    if (model_->rowCount() == 0) return nullptr;
    QModelIndexList rows = lvPeers_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        if (model_->rowCount() != 1) {
            desktop_.ErrorBox("Please select a peer first!");
            return nullptr;
        }
        lvPeers_->setCurrentIndex(model_->index(0, 0));
        lvPeers_->selectionModel()->select(
            model_->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        rows = lvPeers_->selectionModel()->selectedRows();
        if (rows.isEmpty()) return nullptr;
    }
    kv::TPeer* peer = model_->PeerAt(rows.front().row());
    return peer && peer->State() == kv::psReady ? peer : nullptr;
}

void TfMain::actWorkOnlineExecute() {
    if (inst_) inst_->Controller().ToggleWorkOnline();
}

void TfMain::actBrowseExecute() {
    if (kv::TPeer* peer = SelectedReadyPeer()) peer->RequestBrowse();
}

void TfMain::actChatExecute() {
    if (kv::TPeer* peer = SelectedReadyPeer()) peer->RequestChat();
}

void TfMain::actSendFileExecute() {
    kv::TPeer* peer = SelectedReadyPeer();
    if (!peer || !files_) return;
    const QString path = desktop_.Dialogs().OpenFileName(this, "Choose a file", "All Files (*)");
    if (path.isEmpty()) return;
    // The session may have gone while the chooser was open.
    peer = SelectedReadyPeer();
    if (!peer) return;
    // The file is queued under its full local path with its current size, then the peer's next
    // transfer is started.
    files_->Service().QueueUpload(*peer, path.toStdString(), "", QFileInfo(path).size(), false);
    files_->Service().StartNextTransfer(*peer);
}

void TfMain::actAlertExecute() {
    kv::TPeer* peer = SelectedReadyPeer();
    if (!peer || !composeAlert_) return;
    const std::optional<std::string> text = composeAlert_();
    if (!text) return;
    // Checked again after composing, because the peer's session may have ended while the text was
    // being written.
    peer = SelectedReadyPeer();
    if (peer) peer->SendAlert(*text);  // trimmed; nothing is sent for an empty text
}

void TfMain::actMyAddrExecute() {
    if (!inst_) return;
    const kv::RuntimeState& rt = inst_->Runtime();
    // Being offline is reported before a missing address; only when both are present are the
    // address and the configured port shown.
    if (!rt.Online) {
        desktop_.ErrorBox("You are not connected to Internet!");
    } else if (rt.MyIP.empty()) {
        desktop_.ErrorBox("Your IP address is not available!");
    } else {
        desktop_.InfoBox("Your IP address is: " + rt.MyIP +
                         "\n\nYour connection port is: " + inst_->GetSettings().MyPort + "\n");
    }
}

void TfMain::actSaveLogExecute() {
    const QString name = desktop_.Dialogs().SaveFileName(
        this, "Save the Event Log", "Text files (*.txt);;All files (*)", "txt");
    if (!name.isEmpty()) log_->SaveToFile(name);
}

void TfMain::closeEvent(QCloseEvent* event) {
    // The close is always allowed; the installation's close path runs once (a second request
    // during the sign-out wait is not a second close).
    if (!closing_) {
        closing_ = true;
        if (onClose_) onClose_();
    }
    // The quit is queued, so it runs only after this close event has been accepted and control is
    // back in the event loop.
    if (trayShown_) {
        // Closed while hidden in the notification area (a signal): no window closes last, so
        // the program ends here.
        tray_->hide();
        trayShown_ = false;
        QApplication::setQuitOnLastWindowClosed(true);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    event->accept();
}

void TfMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Every minimize, whether by the user or the system, goes through MinimizeToTray, which
    // decides by itself whether the tray is used.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) MinimizeToTray();
}

void TfMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The status text is elided again for the new width.
    ElideStatus();
    statusBar()->update();
}

void TfMain::ElideStatus() {
    // The first panel takes the width the other two leave; a text too long for it ends in
    // "..." and shows whole in the tip.
    const int width = std::max(statusText_->width(), 1);
    const QString shown = statusText_->fontMetrics().elidedText(statusFull_, Qt::ElideRight, width);
    statusText_->setText(shown);
    // The tip is cleared when the whole text fits, so it appears only for shortened text.
    statusText_->setToolTip(shown == statusFull_ ? QString() : statusFull_);
}

void TfMain::MinimizeToTray() {
    // Without a notification area minimizing behaves as with UseTray off.
    if (!inst_ || !inst_->GetSettings().UseTray || trayShown_ ||
        !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // The tray icon is created on first use and then kept. Activation is queued, so the restore
    // runs after the tray's own event handling is done.
    if (!tray_) {
        tray_ = new QSystemTrayIcon(windowIcon(), this);
        tray_->setObjectName("tiMain");
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Other activation reasons are ignored.
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                        QMetaObject::invokeMethod(
                            this, [this] { RestoreFromTray(); }, Qt::QueuedConnection);
                });
    }
    // A box closed while the window is hidden must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    hide();
    trayShown_ = true;
    UpdateTrayTip();
    tray_->show();
}

void TfMain::RestoreFromTray() {
    if (!inst_ || !inst_->GetSettings().UseTray) return;
    // Restoring undoes MinimizeToTray: the window is shown normally and activated, the icon is
    // hidden, and quitting on the last closed window is switched back on.
    showNormal();
    raise();
    activateWindow();
    if (tray_) tray_->hide();
    trayShown_ = false;
    QApplication::setQuitOnLastWindowClosed(true);
}

void TfMain::UpdateTrayTip() {
    // The tip is the window title cut to kTrayTipLength characters, and it is set only while the
    // window sits in the tray.
    if (tray_ && trayShown_) tray_->setToolTip(windowTitle().left(kTrayTipLength));
}

}  // namespace kvui
