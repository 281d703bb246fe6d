/*
 * Maps each session pointer to the chat window it owns. Chat events look up the window through
 * WindowOf, and only ChatOpened creates one. Release hands a window to Qt's deferred deletion but
 * tracks it with a QPointer, so the destructor deletes any window that deleteLater has not yet
 * reached.
 */
#include "ui/ChatWindows.h"

namespace kvui {

ChatWindows::ChatWindows(ChatContext context) : context_(std::move(context)) {}

ChatWindows::~ChatWindows() {
    // A QPointer turns null once Qt has deleted its window, and deleting null does nothing.
    for (QPointer<TfChat>& w : released_) delete w.data();
}

TfChat* ChatWindows::WindowOf(const kv::TPeer* peer) const {
    const auto it = windows_.find(peer);
    return it == windows_.end() ? nullptr : it->second.get();
}

void ChatWindows::Release(kv::TPeer* peer) {
    const auto it = windows_.find(peer);
    if (it == windows_.end()) return;
    // Ownership is released before the erase, so erasing does not destroy the window; deleteLater
    // does that.
    TfChat* w = it->second.release();
    windows_.erase(it);
    w->Unbind();
    w->hide();
    // Drop the deleted ones before keeping another.
    std::erase_if(released_, [](const QPointer<TfChat>& p) { return p.isNull(); });
    released_.emplace_back(w);
    w->deleteLater();
}

void ChatWindows::ChatOpened(kv::TPeer& peer) {
    // operator[] inserts an empty slot for a new session; a session that already has a window gets
    // the same window opened again.
    std::unique_ptr<TfChat>& w = windows_[&peer];
    if (!w) w = std::make_unique<TfChat>(context_);
    w->Open(peer);
}

void ChatWindows::ChatLine(kv::TPeer& peer, const std::string& line) {
    // A hidden window still takes the line; it is not shown again by it.
    if (TfChat* w = WindowOf(&peer)) w->ShowPeerLine(line);
}

void ChatWindows::ChatDraft(kv::TPeer& peer, const std::string& text) {
    // Events for a session without a window are dropped.
    if (TfChat* w = WindowOf(&peer)) w->ShowPeerTyping(text);
}

void ChatWindows::ChatClosed(kv::TPeer& peer) {
    if (TfChat* w = WindowOf(&peer)) w->CloseConversation();
}

}  // namespace kvui
