/*
 * Turns the engine's desktop and peer-list callbacks into timestamped lines on the output stream
 * given at construction. Each event goes through LogEvent or LogError to Write, which ends the
 * line and flushes it. The peer list is logged as changes only: shown_ keeps, per peer object, the
 * last line logged for it, and a refresh whose description equals that line prints nothing.
 * Removing or deleting a peer drops its entry.
 */
#include "HeadlessDesktop.h"

#include <ctime>

#include "protocol/Peers.h"

namespace kvnetd {

std::string TimedLine(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // "%H:%M:%S" gives 8 characters plus the terminator, well within 16.
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    return std::string(stamp) + " - " + text;
}

void HeadlessDesktop::Write(const std::string& line) {
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    // Flushing after every line makes each event appear at once, also when the output is a pipe or
    // a file.
    std::fflush(out_);
}

void HeadlessDesktop::LogEvent(const std::string& text) {
    Write(TimedLine(text));
}

void HeadlessDesktop::LogError(const std::string& text) {
    Write(TimedLine("Error: " + text));
}

bool HeadlessDesktop::EditConnectionSettings() {
    // No dialog here: say what the dialog would ask for. The state stays "not configured"
    // until the file is edited and the program restarted.
    LogEvent(
        "Your connection settings are not set up, please click on the menu item "
        "\"Settings|Connection\"!");
    // Always returns false. The advice lines, when a callback is set, follow the fixed message as
    // one log line each.
    if (advice_)
        for (const std::string& line : advice_()) LogEvent(line);
    return false;
}

void HeadlessDesktop::ShowSignOut(bool visible) {
    // Logs only when the state turns from hidden to visible, so repeated calls with true print the
    // message once.
    if (visible && !signOutShown_) LogEvent("Signing out... Please wait!");
    signOutShown_ = visible;
}

void HeadlessDesktop::ChatOpened(kv::TPeer& peer) {
    LogEvent("Chat with " + peer.DisplayName() + " opened");
}

void HeadlessDesktop::ChatLine(kv::TPeer& peer, const std::string& line) {
    LogEvent("Chat from " + peer.DisplayName() + ": " + line);
}

void HeadlessDesktop::ChatClosed(kv::TPeer& peer) {
    LogEvent("Chat with " + peer.DisplayName() + " closed");
}

void HeadlessDesktop::BrowsingAccepted(kv::TPeer& peer) {
    LogEvent(peer.DisplayName() + " allows browsing its files");
}

std::string HeadlessDesktop::Describe(const kv::TPeer& peer) {
    return "Peer " + peer.DisplayName() + " (" + peer.Address() + ":" + peer.Port() +
           "): " + kv::PeerStateText(peer.State());
}

void HeadlessDesktop::PeerRowAdded(kv::TPeer& peer) {
    PeerRowRefreshed(peer);
}

void HeadlessDesktop::PeerRowRefreshed(kv::TPeer& peer) {
    std::string line = Describe(peer);
    // operator[] creates an empty string for a peer seen for the first time; Describe never
    // returns an empty string, so the first description is always logged.
    std::string& shown = shown_[&peer];
    if (shown == line) return;  // only the Since time changed
    shown = line;
    LogEvent(line);
}

void HeadlessDesktop::PeerRowRemoved(kv::TPeer& peer) {
    LogEvent("Peer " + peer.DisplayName() + " (" + peer.Address() + ":" + peer.Port() +
             ") removed from the list");
    shown_.erase(&peer);
}

void HeadlessDesktop::PeerDeleted(kv::TPeer& peer) {
    // Drops the peer's entry without logging, so shown_ keeps no key for a peer object that no
    // longer exists.
    shown_.erase(&peer);
}

}  // namespace kvnetd
