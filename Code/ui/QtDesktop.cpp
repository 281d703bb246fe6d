/*
 * Connects the engine's desktop calls to the Qt program. Log text goes to an optional log sink,
 * and every box goes through the private Box helper to the DialogHost. Sounds come from the
 * shipped Media folder. Wizard, sign-out and address calls go to optional std::function hooks, and
 * per-peer chat and browser events go to the ChatSink and FileBrowsers. Each target is
 * null-checked at call time, so the setters may be called in any order or not at all. A call with
 * no target either does nothing, returns false or the base default, or writes a log line.
 */
#include "ui/QtDesktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

#include "protocol/Peers.h"
#include "ui/FileBrowsers.h"
#include "ui/uAbout.h"

namespace kvui {

namespace {
// fromStdString reads the std::string as UTF-8.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
}  // namespace

QtDesktop::QtDesktop(DialogHost& dialogs, std::string shippedFolder)
    : dialogs_(dialogs), shipped_(std::move(shippedFolder)) {}

QtDesktop::~QtDesktop() = default;

void QtDesktop::LogEvent(const std::string& text) {
    if (log_) log_->AppendLogLine(text, false);
}

void QtDesktop::LogError(const std::string& text) {
    if (log_) log_->AppendLogLine(text, true);
}

// With yesNo the user's answer is returned; otherwise a message is shown and false is returned, so
// only SysQuestion's result carries meaning. parent_ may still be null here.
bool QtDesktop::Box(BoxIcon icon, const std::string& title, const std::string& text, bool yesNo,
                    bool systemModal) {
    if (yesNo) return dialogs_.Question(parent_, Q(title), Q(text), systemModal);
    dialogs_.Message(parent_, icon, Q(title), Q(text), systemModal);
    return false;
}

void QtDesktop::ErrorBox(const std::string& text) {
    Box(BoxIcon::Error, "Error", text, false, false);
}

void QtDesktop::InfoBox(const std::string& text) {
    Box(BoxIcon::Information, "Information", text, false, false);
}

void QtDesktop::WarningBox(const std::string& text) {
    Box(BoxIcon::Warning, "Warning", text, false, false);
}

// The Sys variants take the caller's caption and pass systemModal true, unlike the fixed-title
// ErrorBox, InfoBox and WarningBox.
void QtDesktop::SysErrorBox(const std::string& text, const std::string& caption) {
    Box(BoxIcon::Error, caption, text, false, true);
}

void QtDesktop::SysWarningBox(const std::string& text, const std::string& caption) {
    Box(BoxIcon::Warning, caption, text, false, true);
}

bool QtDesktop::SysQuestion(const std::string& text, const std::string& caption) {
    return Box(BoxIcon::Question, caption, text, true, true);
}

void QtDesktop::PlaySound(const std::string& mediaName) {
    // The two-second rule and the UseSound switch are the installation's; here only what the
    // sound device does: a sound still playing is not interrupted, a missing file gives the
    // system's default sound. Without a device QSoundEffect stays silent.
    const QString path = Q(shipped_ + "Media/" + mediaName);
    if (!QFileInfo::exists(path)) {
        QApplication::beep();
        return;
    }
    // One effect is created at the first played sound and reused for every later one.
    if (!effect_) effect_ = std::make_unique<QSoundEffect>();
    if (effect_->isPlaying()) return;
    // Only sounds actually handed to the effect are recorded; a beep for a missing file or a sound
    // skipped while another plays leaves SoundsStarted unchanged.
    started_.push_back(mediaName);
    effect_->setSource(QUrl::fromLocalFile(path));
    effect_->play();
}

void QtDesktop::OpenHelp() {
    const QString path = Q(shipped_ + "kvnet.html");
    if (!QFileInfo::exists(path)) {
        // The full looked-up path is put in the box so the user sees where the file was expected.
        ErrorBox("Cannot find the help file " + path.toStdString());
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void QtDesktop::OpenHomePage() {
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kHomePageUrl)));
}

bool QtDesktop::RunConnectionWizard() {
    // With no wizard hook the result is false, meaning not confirmed.
    return windows_.runConnectionWizard && windows_.runConnectionWizard();
}

void QtDesktop::ApplyConnectionWizard() {
    if (windows_.applyConnectionWizard) windows_.applyConnectionWizard();
}

int QtDesktop::ChooseAddress(const std::vector<std::string>& candidates) {
    if (windows_.chooseAddress) return windows_.chooseAddress(candidates);
    // With no chooser hook the choice falls to the kv::Desktop default.
    return kv::Desktop::ChooseAddress(candidates);
}

void QtDesktop::ShowSignOut(bool visible) {
    if (windows_.showSignOut) windows_.showSignOut(visible);
}

bool QtDesktop::SignOutVisible() const {
    return windows_.signOutVisible && windows_.signOutVisible();
}

bool QtDesktop::SignOutSkipped() const {
    // A local SkipSignOut call wins whatever the window hook reports.
    return skipSignOut_ || (windows_.signOutSkipped && windows_.signOutSkipped());
}

void QtDesktop::ChatOpened(kv::TPeer& peer) {
    // Without a ChatSink the open is kept as an event log line naming the peer.
    if (chats_)
        chats_->ChatOpened(peer);
    else
        LogEvent("Chat with " + peer.DisplayName() + " opened");
}

void QtDesktop::ChatLine(kv::TPeer& peer, const std::string& line) {
    if (chats_)
        chats_->ChatLine(peer, line);
    else
        LogEvent(peer.DisplayName() + ": " + line);
}

void QtDesktop::ChatDraft(kv::TPeer& peer, const std::string& text) {
    // Drafts with no ChatSink are dropped, not logged.
    if (chats_) chats_->ChatDraft(peer, text);
}

void QtDesktop::ChatClosed(kv::TPeer& peer) {
    if (chats_)
        chats_->ChatClosed(peer);
    else
        LogEvent("Chat with " + peer.DisplayName() + " closed");
}

void QtDesktop::BrowsingAccepted(kv::TPeer& peer) {
    // Without FileBrowsers the grant is only logged.
    if (browsers_)
        browsers_->BrowsingAccepted(peer);
    else
        LogEvent(peer.DisplayName() + " allows browsing its files");
}

// The browser events of a peer go to that peer's window, when it has one.

void QtDesktop::BrowserReleased(kv::TPeer& peer) {
    // Release is passed on whether or not the peer has a window; FileBrowsers decides what that
    // means.
    if (browsers_) browsers_->Release(peer);
}

void QtDesktop::FolderListArrived(kv::TPeer& peer, const kv::FolderListing& list) {
    // Of gives the peer's window; when there are no browsers or Of yields null the listing is
    // dropped. The following browser events follow the same rule.
    if (TfFile* w = browsers_ ? browsers_->Of(peer) : nullptr) w->FolderListArrived(list);
}

void QtDesktop::FileListArrived(kv::TPeer& peer, const kv::FileListing& list) {
    if (TfFile* w = browsers_ ? browsers_->Of(peer) : nullptr) w->FileListArrived(list);
}

void QtDesktop::FileSetArrived(kv::TPeer& peer, const std::vector<std::string>& paths) {
    if (TfFile* w = browsers_ ? browsers_->Of(peer) : nullptr) w->FileSetArrived(paths);
}

void QtDesktop::RemoteFolderMade(kv::TPeer& peer, const kv::MadeEntry& made) {
    if (TfFile* w = browsers_ ? browsers_->Of(peer) : nullptr) w->RemoteFolderMade(made);
}

void QtDesktop::RemoteFileMade(kv::TPeer& peer, const kv::MadeEntry& made) {
    if (TfFile* w = browsers_ ? browsers_->Of(peer) : nullptr) w->RemoteFileMade(made);
}

void QtDesktop::RemoteRenameRefused(kv::TPeer& peer) {
    if (TfFile* w = browsers_ ? browsers_->Of(peer) : nullptr) w->RemoteRenameRefused();
}

void QtDesktop::LocalRefreshRequest(kv::TPeer& peer, bool folderCreated) {
    if (TfFile* w = browsers_ ? browsers_->Of(peer) : nullptr)
        w->LocalRefreshRequest(folderCreated);
}

void QtDesktop::RemoteRefreshRequest(kv::TPeer& peer, bool reloadFolder) {
    if (TfFile* w = browsers_ ? browsers_->Of(peer) : nullptr)
        w->RemoteRefreshRequest(reloadFolder);
}

}  // namespace kvui
