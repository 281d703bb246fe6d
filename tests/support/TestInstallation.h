// Installations for tests: each with its own temporary folder and kvnet.con, a desktop that
// records what the engine shows, and a recorder of the peer list rows. Several of them share
// one event loop and one clock, as several peers in one process.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/Desktop.h"
#include "core/Installation.h"
#include "core/uMainPeers.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "protocol/Peers.h"
#include "support/RecordingDesktop.h"
#include "support/TempDir.h"

namespace kvtest {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// The peer list view as events: "+name", "~name", "-name" (name as displayed then).
class PeerRowRecorder : public kv::PeerListObserver {
  public:
    std::vector<std::string> events;
    int deleted = 0;

    void PeerRowAdded(kv::TPeer& peer) override { events.push_back("+" + Key(peer)); }
    void PeerRowRefreshed(kv::TPeer& peer) override { events.push_back("~" + Key(peer)); }
    void PeerRowRemoved(kv::TPeer& peer) override { events.push_back("-" + Key(peer)); }
    void PeerDeleted(kv::TPeer& peer) override {
        (void)peer;
        ++deleted;
    }

    [[nodiscard]] int Count(const std::string& event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

  private:
    static std::string Key(const kv::TPeer& peer) {
        return peer.DisplayName() + "@" + peer.Address() + ":" + peer.Port();
    }
};

// One installation in a temporary folder. Its kvnet.con names it, gives it a port and adds the
// given lines to [Settings] (by default no address discovery and Intranet mode). The
// machine's addresses, as detection sees them, are 127.0.0.1 only.
class TestInstallation {
  public:
    TestInstallation(kv::EventLoop& loop, const kv::Clock& clock, const std::string& name, int port,
                     const std::string& settings = "ConnectionMethod=2\nIntranet=1\n");

    kv::Installation& operator*() { return *inst_; }
    kv::Installation* operator->() { return inst_.get(); }

    [[nodiscard]] const std::string& Name() const { return name_; }
    [[nodiscard]] int Port() const { return port_; }
    // "127.0.0.1:port", the node text other installations call.
    [[nodiscard]] std::string Adpo() const { return "127.0.0.1:" + std::to_string(port_); }

    // The program ends and starts again in the same folder: the installation is destroyed
    // (what plugs into it must go first) and a new one loads the folder's files.
    void Restart();

    // The entry whose announced name or address:port matches, or null.
    kv::TPeer* FindByName(const std::string& name);
    kv::TPeer* FindByNode(const std::string& node);

    const TempDir& Dir() const { return dir_; }
    RecordingDesktop desktop;
    PeerRowRecorder rows;

  private:
    void Create();

    TempDir dir_;
    kv::EventLoop& loop_;
    const kv::Clock& clock_;
    std::string name_;
    int port_;
    std::unique_ptr<kv::Installation> inst_;
};

}  // namespace kvtest
