// kvnetd's desktop: every event, box and chat line becomes a log line on standard output,
// "hh:mm:ss - text", flushed at once; questions get their default answer and the address
// chooser takes the first candidate.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "core/Desktop.h"
#include "core/uMainPeers.h"

namespace kvnetd {

// "hh:mm:ss - text" with the local time of now.
std::string TimedLine(const std::string& text);

class HeadlessDesktop final : public kv::Desktop, public kv::PeerListObserver {
  public:
    explicit HeadlessDesktop(std::FILE* out) : out_(out) {}

    // What the connection settings dialog would ask for: called when the settings are
    // incomplete, returns the lines that say which keys to set.
    void SetSettingsAdvice(std::function<std::vector<std::string>()> advice) {
        advice_ = std::move(advice);
    }
    // A second stop request skips the sign-out wait.
    void SkipSignOut() { skipSignOut_ = true; }

    void LogEvent(const std::string& text) override;
    void LogError(const std::string& text) override;
    bool EditConnectionSettings() override;
    void ShowSignOut(bool visible) override;
    bool SignOutVisible() const override { return signOutShown_; }
    bool SignOutSkipped() const override { return skipSignOut_; }
    void ChatOpened(kv::TPeer& peer) override;
    void ChatLine(kv::TPeer& peer, const std::string& line) override;
    void ChatClosed(kv::TPeer& peer) override;
    void BrowsingAccepted(kv::TPeer& peer) override;

    // The peer list as log lines: a peer's name, address, port and status whenever one of
    // them changes.
    void PeerRowAdded(kv::TPeer& peer) override;
    void PeerRowRefreshed(kv::TPeer& peer) override;
    void PeerRowRemoved(kv::TPeer& peer) override;
    void PeerDeleted(kv::TPeer& peer) override;

  private:
    void Write(const std::string& line);
    static std::string Describe(const kv::TPeer& peer);

    std::FILE* out_;
    std::function<std::vector<std::string>()> advice_;
    bool signOutShown_ = false;
    bool skipSignOut_ = false;
    std::map<const kv::TPeer*, std::string> shown_;  // last line logged per listed peer
};

}  // namespace kvnetd
