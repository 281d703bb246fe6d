// The desktop program's side of kv::Desktop: event log lines go to the main window's log, boxes
// through the DialogHost, sounds through Qt Multimedia, and the dialogs the engine opens (the
// connection wizard, the sign-out window, the address chooser) to their windows.
//
// Per-peer events (chat, file browser) reach the peer's chat and browser windows: the chat
// events go to the ChatSink (the chat windows); without one they are written to the event log
// with the peer's name, as is a granted browse until the file browser exists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "core/Desktop.h"
#include "ui/DialogHost.h"

class QSoundEffect;
class QWidget;

namespace kvui {

class FileBrowsers;

// Where the event log lines go (the main window's log view).
class EventLogSink {
  public:
    virtual ~EventLogSink() = default;
    // One line without its time; error lines are shown in red.
    virtual void AppendLogLine(const std::string& text, bool error) = 0;
};

// Where the chat events of the sessions go (the chat windows, one per session).
class ChatSink {
  public:
    virtual ~ChatSink() = default;
    virtual void ChatOpened(kv::TPeer& peer) = 0;
    virtual void ChatLine(kv::TPeer& peer, const std::string& line) = 0;
    virtual void ChatDraft(kv::TPeer& peer, const std::string& text) = 0;
    virtual void ChatClosed(kv::TPeer& peer) = 0;
};

// The windows that the engine opens through the desktop. Each is optional: a missing one
// takes the headless default (no wizard: not confirmed; no sign-out window: none shown; no
// chooser: the first address).
struct DesktopWindows {
    std::function<bool()> runConnectionWizard;
    std::function<void()> applyConnectionWizard;
    std::function<void(bool)> showSignOut;
    std::function<bool()> signOutVisible;
    std::function<bool()> signOutSkipped;
    std::function<int(const std::vector<std::string>&)> chooseAddress;
};

class QtDesktop final : public kv::Desktop {
  public:
    // shippedFolder holds the files that come with the program: Media/*.wav and kvnet.html
    // (the executable's folder, with a trailing "/").
    QtDesktop(DialogHost& dialogs, std::string shippedFolder);
    ~QtDesktop() override;
    QtDesktop(const QtDesktop&) = delete;
    QtDesktop& operator=(const QtDesktop&) = delete;

    void SetLogSink(EventLogSink* sink) { log_ = sink; }
    // The owner of the (not system-modal) boxes.
    void SetParentWindow(QWidget* parent) { parent_ = parent; }
    void SetWindows(DesktopWindows windows) { windows_ = std::move(windows); }
    void SetChatSink(ChatSink* chats) { chats_ = chats; }
    // The file browser windows that the browser events of each peer go to (null: the grant
    // is only logged).
    void SetBrowsers(FileBrowsers* browsers) { browsers_ = browsers; }
    // A second request to end the program does not wait for the sign-out.
    void SkipSignOut() { skipSignOut_ = true; }
    [[nodiscard]] DialogHost& Dialogs() { return dialogs_; }
    [[nodiscard]] const std::string& ShippedFolder() const { return shipped_; }

    // Help: kvnet.html of the program opened with the desktop's handler; a missing file is
    // reported in an error box. The home page in the web browser.
    void OpenHelp();
    void OpenHomePage();

    // The sounds handed to the sound device (by media name), in order: what the user heard.
    [[nodiscard]] const std::vector<std::string>& SoundsStarted() const { return started_; }

    // ---- kv::Desktop ----
    void LogEvent(const std::string& text) override;
    void LogError(const std::string& text) override;
    void ErrorBox(const std::string& text) override;
    void InfoBox(const std::string& text) override;
    void WarningBox(const std::string& text) override;
    void SysErrorBox(const std::string& text, const std::string& caption) override;
    void SysWarningBox(const std::string& text, const std::string& caption) override;
    bool SysQuestion(const std::string& text, const std::string& caption) override;
    void PlaySound(const std::string& mediaName) override;
    bool RunConnectionWizard() override;
    void ApplyConnectionWizard() override;
    int ChooseAddress(const std::vector<std::string>& candidates) override;
    void ShowSignOut(bool visible) override;
    bool SignOutVisible() const override;
    bool SignOutSkipped() const override;
    void ChatOpened(kv::TPeer& peer) override;
    void ChatLine(kv::TPeer& peer, const std::string& line) override;
    void ChatDraft(kv::TPeer& peer, const std::string& text) override;
    void ChatClosed(kv::TPeer& peer) override;
    void BrowsingAccepted(kv::TPeer& peer) override;
    void BrowserReleased(kv::TPeer& peer) override;
    void FolderListArrived(kv::TPeer& peer, const kv::FolderListing& list) override;
    void FileListArrived(kv::TPeer& peer, const kv::FileListing& list) override;
    void FileSetArrived(kv::TPeer& peer, const std::vector<std::string>& paths) override;
    void RemoteFolderMade(kv::TPeer& peer, const kv::MadeEntry& made) override;
    void RemoteFileMade(kv::TPeer& peer, const kv::MadeEntry& made) override;
    void RemoteRenameRefused(kv::TPeer& peer) override;
    void LocalRefreshRequest(kv::TPeer& peer, bool folderCreated) override;
    void RemoteRefreshRequest(kv::TPeer& peer, bool reloadFolder) override;

  private:
    bool Box(BoxIcon icon, const std::string& title, const std::string& text, bool yesNo,
             bool systemModal);

    DialogHost& dialogs_;
    std::string shipped_;
    EventLogSink* log_ = nullptr;
    QWidget* parent_ = nullptr;
    DesktopWindows windows_;
    ChatSink* chats_ = nullptr;
    FileBrowsers* browsers_ = nullptr;
    std::unique_ptr<QSoundEffect> effect_;  // made at the first sound
    std::vector<std::string> started_;
    bool skipSignOut_ = false;
};

}  // namespace kvui
