/*
 * Builds a chat window: a TKVView conversation above a one-line typing bar, and below a splitter
 * the input box, with toolbar and menu actions wired to the send, save, archive, file and exit
 * handlers. Open binds a peer session and enables input; CloseConversation and Unbind drop the
 * binding, after which nothing is sent. An input change starts the timer, and its tick sends the
 * text as a draft only when it differs from lastTyping_. Showing and hiding start and stop that
 * timer.
 */
#include "ui/TfChat.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTime>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "core/uFileSharing.h"
#include "core/uMainController.h"
#include "discovery/ForAllSettings.h"
#include "platform/IniFile.h"
#include "protocol/Peers.h"
#include "ui/DialogHost.h"
#include "ui/Icons.h"
#include "ui/KVView.h"
#include "ui/WindowLayout.h"

namespace kvui {

namespace {

// The input pane's height in the first splitter sizes.
constexpr int kDesignInputHeight = 66;
constexpr int kSplitterHeight = 10;
// The typing bar's background while the peer's draft is not empty.
const QColor kTypingColour(255, 251, 240);

// Styles of the conversation: own header, own text, peer header, peer text.
enum { styleOwnHeader = 1, styleOwnText = 2, stylePeerHeader = 3, stylePeerText = 4 };

// Time of day as hh:mm:ss, used in line headers and the closed caption.
QString Now() {
    return QTime::currentTime().toString("hh:mm:ss");
}

// For example, name "peer" gives "peer [14:03:07] ", trailing blank included.
QString Header(const QString& name) {
    return name + " [" + Now() + "] ";
}

}  // namespace

TfChat::TfChat(ChatContext context, QWidget* parent)
    : QMainWindow(parent),
      context_(std::move(context)),
      view_(new TKVView(*context_.dialogs)),
      typingBar_(new QFrame),
      typingLabel_(new QLabel),
      splitter_(new QSplitter(Qt::Vertical)),
      input_(new QPlainTextEdit) {
    setObjectName("fChat");
    // The program ends with its main window, whether or not this one is still open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowIcon(Icons::Action(ActionIcon::Chat));
    setWindowTitle(kv::kProductName);
    setMinimumSize(200, 150);

    view_->setObjectName("kvChat");
    view_->SetStyle(styleOwnHeader, QString(), 0, Qt::blue, Qt::white, 0);
    view_->SetStyle(styleOwnText, QString(), 0, Qt::black, Qt::white, 0);
    view_->SetStyle(stylePeerHeader, QString(), 0, Qt::red, Qt::white, 0);
    view_->SetStyle(stylePeerText, QString(), 0, Qt::black, Qt::white, 0);

    // The typing bar: one text line, its label at the left.
    typingBar_->setObjectName("pnlTyping");
    typingBar_->setAutoFillBackground(true);
    typingLabel_->setObjectName("lblTyping");
    // The ignored horizontal policy lets the label shrink below its text, so FitTyping decides
    // what shows instead of the layout widening the window.
    typingLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    typingLabel_->setMinimumWidth(1);
    auto* barLayout = new QHBoxLayout(typingBar_);
    barLayout->setContentsMargins(4, 1, 4, 1);
    barLayout->addWidget(typingLabel_);
    // Fixed to one text line plus 4 pixels, so a long draft never makes the bar taller.
    typingBar_->setFixedHeight(typingLabel_->fontMetrics().height() + 4);

    auto* upper = new QWidget;
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(0);
    upperLayout->addWidget(view_, 1);
    upperLayout->addWidget(typingBar_);

    input_->setObjectName("edInput");
    input_->setTabChangesFocus(true);
    input_->setMinimumHeight(kSplitterHeight);
    // Lets eventFilter catch Enter before the input sees it.
    input_->installEventFilter(this);
    splitter_->setObjectName("splInput");
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(kSplitterHeight);
    splitter_->addWidget(upper);
    splitter_->addWidget(input_);
    splitter_->setStretchFactor(0, 1);
    // Only the upper pane grows with the window; the input keeps its height.
    splitter_->setStretchFactor(1, 0);
    setCentralWidget(splitter_);

    auto make = [this](const char* name, const QString& caption, const QString& hint,
                       ActionIcon icon) {
        auto* a = new QAction(Icons::Action(icon), caption, this);
        a->setObjectName(name);
        a->setStatusTip(hint);
        // Send File has no hint, so its tooltip falls back to the caption.
        a->setToolTip(hint.isEmpty() ? caption : hint);
        return a;
    };
    actSendLine = make("actSendLine", "Send", "Send the current line", ActionIcon::SendLine);
    actSaveChat =
        make("actSaveChat", "Save", "Save the current conversation", ActionIcon::SaveChat);
    actViewArchive =
        make("actViewArchive", "Archive", "View a past conversation", ActionIcon::Archive);
    actSendFile = make("actSendFile", "Send File", "", ActionIcon::SendFile);
    actExit = make("actExit", "Exit", "Close the chat window", ActionIcon::Exit);
    connect(actSendLine, &QAction::triggered, this, [this] { actSendLineExecute(); });
    connect(actSaveChat, &QAction::triggered, this, [this] { actSaveChatExecute(); });
    connect(actViewArchive, &QAction::triggered, this, [this] { actViewArchiveExecute(); });
    connect(actSendFile, &QAction::triggered, this, [this] { actSendFileExecute(); });
    connect(actExit, &QAction::triggered, this, [this] { close(); });

    QToolBar* bar = addToolBar("Toolbar");
    bar->setObjectName("tbChat");
    bar->setMovable(false);
    bar->setIconSize(QSize(20, 20));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addActions({actSendLine, actSaveChat, actViewArchive, actSendFile, actExit});
    // The menu names two entries longer than their buttons.
    QMenu* menu = menuBar()->addMenu("Action");
    menu->setObjectName("mnAction");
    menu->addAction(actSendLine);
    auto* miSave = menu->addAction(actSaveChat->icon(), "Save Chat");
    // Both menu entries forward to the toolbar actions, so each pair runs the same handler and
    // follows its enabled state only through the action itself.
    connect(miSave, &QAction::triggered, actSaveChat, &QAction::trigger);
    auto* miArchive = menu->addAction(actViewArchive->icon(), "View Archive");
    connect(miArchive, &QAction::triggered, actViewArchive, &QAction::trigger);
    menu->addAction(actSendFile);
    menu->addAction(actExit);

    // The timer repeats, but TypingTick stops it first, so each start gives a single tick.
    typingTimer_.setInterval(kTypingPeriodMs);
    connect(&typingTimer_, &QTimer::timeout, this, [this] { TypingTick(); });
    connect(input_, &QPlainTextEdit::textChanged, this, [this] { InputChanged(); });

    // The window starts closed, with input disabled and an empty typing bar, until Open binds a
    // session.
    ReadLayout();
    SetInputEnabled(false);
    ShowPeerTyping({});
}

TfChat::~TfChat() {
    WriteLayout();
}

void TfChat::ReadLayout() {
    kv::IniFile file;
    // With no config path or an unloadable file, every value below falls back to its missing
    // default.
    const bool loaded = !context_.configPath.empty() && file.Load(context_.configPath);
    // Each key has one fallback for a non-number value and one for a missing key. With no file the
    // window lands at 292,125 and measures 681×316.
    auto value = [&](const char* key, int notNumber, int missing) {
        return loaded ? LayoutValue(file, key, notNumber, missing) : missing;
    };
    move(value("fChatLeft", 0, 292), value("fChatTop", 0, 125));
    // Never smaller than the 200×150 minimum set above.
    resize(std::max(value("fChatWidth", 400, 681), minimumWidth()),
           std::max(value("fChatHeight", 200, 316), minimumHeight()));
    // Whichever of the splitter's or the window's height is larger is used. When the window's 316
    // wins, the panes get 250 and 66 pixels.
    const int total = std::max(splitter_->height(), height());
    splitter_->setSizes({std::max(total - kDesignInputHeight, 1), kDesignInputHeight});
}

bool TfChat::WriteLayout() {
    // Without a config path nothing is written and false is returned.
    if (context_.configPath.empty()) return false;
    const QRect g = geometry();
    return kv::UpdateIniFile(context_.configPath, [&](kv::IniFile& file) {
        file.WriteInteger(kv::kSectionLayout, "fChatLeft", g.x());
        file.WriteInteger(kv::kSectionLayout, "fChatTop", g.y());
        file.WriteInteger(kv::kSectionLayout, "fChatWidth", g.width());
        file.WriteInteger(kv::kSectionLayout, "fChatHeight", g.height());
    });
}

void TfChat::Open(kv::TPeer& session) {
    session_ = &session;
    peerName_ = QString::fromStdString(session.DisplayName());
    setWindowTitle(peerName_ + " - " + kv::kProductName);
    SetInputEnabled(true);
    // A new conversation: nothing typed has been announced to the peer yet.
    lastTyping_.clear();
    ShowPeerTyping({});
    // Restored from minimised before being shown and raised, so a returning chat comes to the
    // front.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    if (input_->toPlainText() != lastTyping_) typingTimer_.start();
}

void TfChat::ShowPeerLine(const std::string& line) {
    // Header and peer text are joined by the marker AddLine splits at.
    AddLine(Header(peerName_) + "~^" + QString::fromStdString(line), stylePeerHeader,
            stylePeerText);
}

void TfChat::ShowPeerTyping(const std::string& text) {
    peerTyping_ = QString::fromStdString(text);
    QPalette pal = typingBar_->palette();
    // An empty draft restores the window's own colour; any text paints the bar in kTypingColour.
    pal.setColor(QPalette::Window,
                 peerTyping_.isEmpty() ? palette().color(QPalette::Window) : kTypingColour);
    typingBar_->setPalette(pal);
    FitTyping();
}

void TfChat::CloseConversation() {
    // The caption keeps its title when no peer was ever opened.
    if (!peerName_.isEmpty()) setWindowTitle(peerName_ + " chat:" + Now() + "- Closed");
    SetInputEnabled(false);
    // With session_ null, Enter and every send handler do nothing.
    session_ = nullptr;
    typingTimer_.stop();
    // A peer that has gone is typing nothing any more.
    ShowPeerTyping({});
}

// Unlike CloseConversation, this keeps the caption and the typing bar as they are.
void TfChat::Unbind() {
    session_ = nullptr;
    SetInputEnabled(false);
    typingTimer_.stop();
}

void TfChat::AddLine(const QString& combined, int headerStyle, int textStyle) {
    // Only the first marker splits: "a~^b~^c" gives header "a" and text "b~^c". With no marker the
    // whole string is text and no header is added.
    const qsizetype marker = combined.indexOf("~^");
    const QString header = marker < 0 ? QString() : combined.left(marker);
    const QString text = marker < 0 ? combined : combined.mid(marker + 2);
    if (!header.isEmpty()) view_->Append(header, headerStyle);
    // The "\r" ends the line in the view.
    view_->Append(text + "\r", textStyle);
}

void TfChat::SetInputEnabled(bool enabled) {
    input_->setEnabled(enabled);
    actSendLine->setEnabled(enabled);
    actSendFile->setEnabled(enabled);
    // A closed conversation's input takes the light 3-D colour; an open one the normal base.
    QPalette pal = input_->palette();
    // Set for all three colour groups, so the disabled input shows Midlight instead of the style's
    // disabled base.
    const QColor base = enabled ? palette().color(QPalette::Active, QPalette::Base)
                                : palette().color(QPalette::Active, QPalette::Midlight);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Base, base);
    input_->setPalette(pal);
}

void TfChat::FitTyping() {
    // The text loses characters at its front while its right edge would lie beyond the
    // window's width minus the margin; a cut text starts with "...".
    const QFontMetrics fm = typingLabel_->fontMetrics();
    // The label's left edge in window coordinates, inside its own margin.
    const int left = typingLabel_->mapTo(this, QPoint(0, 0)).x() + typingLabel_->margin();
    // For example, a 681-pixel window and a label starting at 4 leave 681 - 30 - 4 = 647 pixels.
    const int room = width() - kTypingMargin - left;
    const QString& text = peerTyping_;
    auto fits = [&](qsizetype cut) { return fm.horizontalAdvance(text.mid(cut)) <= room; };
    qsizetype cut = 0;
    if (!fits(0)) {
        // The smallest cut that fits (the width only shrinks as characters go).
        qsizetype lo = 1, hi = text.size();
        while (lo < hi) {
            const qsizetype mid = lo + (hi - lo) / 2;
            if (fits(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        cut = lo;
    }
    typingLabel_->setText(cut > 0 ? "..." + text.mid(cut) : text);
}

bool TfChat::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Both the main Return key and the keypad Enter send.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter sends; it adds no line break to the input.
            if (session_) actSendLineExecute();
            // The key is consumed even without a session, so the input never takes a line break.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfChat::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The room depends on the window's width, so every resize refits the text.
    FitTyping();
}

void TfChat::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    FitTyping();
    // Reshown with text not yet announced: the draft goes out at the next tick.
    if (session_ && input_->toPlainText() != lastTyping_) typingTimer_.start();
}

void TfChat::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // A hidden window sends no drafts.
    typingTimer_.stop();
}

void TfChat::InputChanged() {
    // The timer runs only while there may be something to announce.
    if (session_ && isVisible() && !typingTimer_.isActive()) typingTimer_.start();
}

void TfChat::TypingTick() {
    // Stopped first, so one tick sends at most one draft and the next change restarts the timer.
    typingTimer_.stop();
    if (!session_ || !isVisible()) return;
    const QString text = input_->toPlainText();
    // Unchanged text is not sent again.
    if (text == lastTyping_) return;
    lastTyping_ = text;
    session_->SendChatDraft(text.toStdString());
}

void TfChat::actSendLineExecute() {
    if (!session_) return;
    const QString text = input_->toPlainText();
    session_->SendChatLine(text.toStdString());
    // Without a myName callback the header carries an empty name.
    const QString me = QString::fromStdString(context_.myName ? context_.myName() : std::string());
    AddLine(Header(me) + "~^" + text, styleOwnHeader, styleOwnText);
    // Clearing fires textChanged, so once a draft has been sent the next tick announces the empty
    // input.
    input_->clear();
}

void TfChat::actSaveChatExecute() {
    // The window may be destroyed while the modal chooser runs; self is then null and the handler
    // returns without touching members.
    const QPointer<TfChat> self(this);
    const QString name = context_.dialogs->SaveFileNameIn(
        this, "Save to file", "Text files (*.txt);;All files (*)", "txt", ArchiveFolder());
    if (!self || name.isEmpty()) return;
    view_->SaveToFile(name);
}

void TfChat::actViewArchiveExecute() {
    const QPointer<TfChat> self(this);
    const QString name = context_.dialogs->OpenFileNameIn(
        this, "Choose a file", "All files (*);;Text files (*.txt)", ArchiveFolder());
    if (!self || name.isEmpty()) return;
    // A supplied openFile handler takes precedence over the desktop's default handler.
    if (context_.openFile)
        context_.openFile(name);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(name));
}

void TfChat::actSendFileExecute() {
    if (!session_ || !context_.files) return;
    const QPointer<TfChat> self(this);
    const QString path = context_.dialogs->OpenFileNameIn(
        this, "Choose a file", "All files (*);;Text files (*.txt)", sendFolder_);
    // The session may have closed or gone while the chooser was open.
    if (!self || path.isEmpty() || !session_) return;
    // Remembered, so the next chooser opens in the same folder.
    sendFolder_ = QFileInfo(path).absolutePath();
    // The file is queued for this session and the next transfer started at once.
    context_.files->Service().QueueUpload(*session_, path.toStdString(), "", -1, false);
    context_.files->Service().StartNextTransfer(*session_);
}

QString TfChat::ArchiveFolder() const {
    const QString folder = QString::fromStdString(context_.archiveFolder);
    // Created on every call; an empty setting passes an empty folder to the chooser unchanged.
    if (!folder.isEmpty()) QDir().mkpath(folder);
    return folder;
}

}  // namespace kvui
