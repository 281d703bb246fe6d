// The chat window of one peer session: the conversation in a TKVView (own headers blue, the
// peer's red, text black), the bar showing what the peer is typing, and the input box (Enter
// sends). While it is open and bound to its session, a one-second timer sends the input's
// text as a typing notice whenever it changed. Save writes the conversation as text, Archive
// opens a saved one from the "Chat Archive" folder, Send File queues an upload to the peer.
//
// A top-level window of its own. Created by ChatWindows at the session's first chat and kept
// (closing only hides it) until the session goes; when the connection closes it shows the
// closed state and a later chat with the same session binds it again. Its layout keys
// (fChat...) live in [Layout] of kvnet.con, read at creation and written at destruction.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QSplitter;

namespace kv {
class FileSharing;
class TPeer;
}  // namespace kv

namespace kvui {

class DialogHost;
class TKVView;

// What a chat window needs of its installation.
struct ChatContext {
    DialogHost* dialogs = nullptr;
    std::function<std::string()> myName;  // the own peer name, as it is now
    std::string configPath;               // kvnet.con
    std::string archiveFolder;            // "<program folder>/Chat Archive/"
    kv::FileSharing* files = nullptr;     // Send File's upload queue; may be null
    // Opens a file with the desktop's handler (QDesktopServices by default).
    std::function<void(const QString&)> openFile;
};

class TfChat final : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr int kTypingPeriodMs = 1000;
    static constexpr int kTypingMargin = 30;  // the typing bar's text ends this far from the edge

    explicit TfChat(ChatContext context, QWidget* parent = nullptr);
    ~TfChat() override;

    // A chat started with the session: binds the window, sets the normal caption, enables
    // the input and Send / Send File, clears the typing bar, shows or raises the window.
    void Open(kv::TPeer& session);
    // A line or a typing notice from the peer.
    void ShowPeerLine(const std::string& line);
    void ShowPeerTyping(const std::string& text);
    // The connection closed: caption "<peer> chat:hh:mm:ss- Closed", input and Send / Send
    // File disabled, the typing bar cleared, unbound. The conversation stays.
    void CloseConversation();
    // The session object goes: the window forgets it (no more sending of any kind).
    void Unbind();

    // Adds a line through the one step both directions use: the part before the first "~^"
    // in the header style, the rest with a line end in the text style.
    void AddLine(const QString& combined, int headerStyle, int textStyle);

    bool WriteLayout();

    [[nodiscard]] kv::TPeer* Session() const { return session_; }
    [[nodiscard]] TKVView* View() const { return view_; }
    [[nodiscard]] QPlainTextEdit* Input() const { return input_; }
    [[nodiscard]] QLabel* TypingLabel() const { return typingLabel_; }
    [[nodiscard]] QFrame* TypingBar() const { return typingBar_; }
    [[nodiscard]] bool TypingTimerActive() const { return typingTimer_.isActive(); }

    QAction* actSendLine;
    QAction* actSaveChat;
    QAction* actViewArchive;
    QAction* actSendFile;
    QAction* actExit;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void ReadLayout();
    void SetInputEnabled(bool enabled);
    void FitTyping();
    void InputChanged();
    void TypingTick();
    void actSendLineExecute();
    void actSaveChatExecute();
    void actViewArchiveExecute();
    void actSendFileExecute();
    [[nodiscard]] QString ArchiveFolder() const;  // created when missing

    ChatContext context_;
    kv::TPeer* session_ = nullptr;
    QString peerName_;
    QString lastTyping_;  // the input's text as last sent as a typing notice
    QString peerTyping_;  // the peer's typing as last received
    QString sendFolder_;  // where Send File's chooser was last left
    QTimer typingTimer_;

    TKVView* view_;
    QFrame* typingBar_;
    QLabel* typingLabel_;
    QSplitter* splitter_;
    QPlainTextEdit* input_;
};

}  // namespace kvui
