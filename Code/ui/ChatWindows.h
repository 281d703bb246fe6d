// The chat windows of an installation, one per peer session: the chat events that the Qt
// desktop receives from the sessions are routed here (ChatSink). A session's window is created
// at its first chat, kept while the session object lives (later chats reuse it), and released
// when the session goes (Release, from the peer list's "deleted" notice).
#pragma once

#include <QPointer>

#include <map>
#include <memory>
#include <vector>

#include "ui/QtDesktop.h"
#include "ui/TfChat.h"

namespace kvui {

class ChatWindows final : public ChatSink {
  public:
    explicit ChatWindows(ChatContext context);
    ~ChatWindows() override;
    ChatWindows(const ChatWindows&) = delete;
    ChatWindows& operator=(const ChatWindows&) = delete;

    // The window of a session, or null.
    [[nodiscard]] TfChat* WindowOf(const kv::TPeer* peer) const;
    [[nodiscard]] std::size_t Count() const { return windows_.size(); }
    // The session object goes: its window is unbound, hidden and deleted once the current
    // event has been handled (it may be inside one of its own dialogs).
    void Release(kv::TPeer* peer);

    // ChatSink
    void ChatOpened(kv::TPeer& peer) override;
    void ChatLine(kv::TPeer& peer, const std::string& line) override;
    void ChatDraft(kv::TPeer& peer, const std::string& text) override;
    void ChatClosed(kv::TPeer& peer) override;

  private:
    ChatContext context_;
    std::map<const kv::TPeer*, std::unique_ptr<TfChat>> windows_;
    std::vector<QPointer<TfChat>> released_;  // deleted later; deleted here if still alive
};

}  // namespace kvui
