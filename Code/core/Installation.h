// One installation of the program: its folder with kvnet.con and kvnet.usr, the settings, the
// session cipher built from MyKey, the block compressor, the access rights, the runtime values,
// the connection manager with the peer list, the own-address detection and the main
// controller. Nothing of it is global: several installations, each with its own folder, can
// run in one process on one event loop.
//
// The front ends (the desktop program, kvnetd, tests) create it with their Desktop, load it,
// start it, and close it at the end:
//     Installation inst(loop, clock, desktop, programFolder);
//     if (!inst.Load()) { /* "Damaged encryption module!" */ }
//     inst.Start();             // the 100 ms main timer
//     ...
//     inst.Close();             // ResetConnection (signs out), main timer stopped
//     inst.SaveAtShutdown();    // WorkOnline and the settings into kvnet.con
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Desktop.h"
#include "core/uAccess.h"
#include "core/uMainController.h"
#include "core/uMainPeers.h"
#include "discovery/ForAllSettings.h"
#include "discovery/RuntimeState.h"
#include "discovery/uIPConnect.h"
#include "protocol/KVBlowfish.h"
#include "protocol/MemCmpr.h"
#include "protocol/Peers.h"
#include "protocol/PeersLogin.h"

namespace kv {

class Clock;
class DiscoveryClient;
class EventLoop;

struct InstallationOptions {
    // Probe hosts and address pages of the detection; empty: the built-in lists or the
    // KVNET_PING_HOSTS / KVNET_IP_SITES overrides.
    std::vector<std::string> pingHosts;
    std::vector<std::string> ipSites;
    // The machine's own addresses as the detection sees them; unset: the interfaces' addresses
    // (or the KVNET_LOCAL_ADDRESSES override).
    std::optional<std::vector<std::string>> localAddresses;
};

class Installation final : public PeerHost,
                           public ControllerHost,
                           public IPConnectHost,
                           public ConnectionManagerHost {
  public:
    // The sounds of the program play at most once every this many seconds.
    static constexpr std::int64_t kSoundGapSeconds = 2;
    // Seed nodes that went missing from the list are merged again after this many seconds.
    static constexpr std::int64_t kSeedMergeSeconds = 30;

    // programFolder holds kvnet.con and kvnet.usr (a trailing "/" is added when missing).
    // loop, clock and desktop must outlive the installation.
    Installation(EventLoop& loop, const Clock& clock, Desktop& desktop, std::string programFolder,
                 InstallationOptions options = {});
    ~Installation() override;
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // Start-up: the settings and WorkOnline from kvnet.con, the access rights from kvnet.usr,
    // the session cipher. False when the cipher self-test fails: the front end shows
    // "Damaged encryption module!" and ends.
    [[nodiscard]] bool Load();
    // Starts the controller's 100 ms main timer.
    void Start();
    // The close request: ResetConnection (with the sign-out wait), main timer stopped.
    void Close();
    // The shut-down saves: [System] WorkOnline, then every setting, into kvnet.con. A save
    // that fails is logged as an error ("Settings not saved: cannot write PATH"), as are the
    // saves of ApplySettings and WriteLastInAdpo; false then.
    bool SaveAtShutdown();

    // ---- Settings ----
    [[nodiscard]] const Settings& GetSettings() const { return settings_; }
    // New settings (the connection settings were confirmed): the cipher is rebuilt from MyKey
    // and kvnet.con written. LastInAdpo keeps its current value. False when the file could not
    // be written (the new settings are in force all the same).
    bool ApplySettings(const Settings& settings);
    // Changes settings in memory only (the preferences dialog); they reach the file with the
    // next save. The cipher is rebuilt when MyKey changed.
    void ChangeSettings(const std::function<void(Settings&)>& change);
    [[nodiscard]] const std::string& ProgramFolder() const { return programFolder_; }
    [[nodiscard]] const std::string& ConfigPath() const { return configPath_; }
    [[nodiscard]] const std::string& UsersPath() const { return usersPath_; }

    // ---- Parts ----
    [[nodiscard]] RuntimeState& Runtime() { return runtime_; }
    [[nodiscard]] const RuntimeState& Runtime() const { return runtime_; }
    // The controller exists from Load on.
    [[nodiscard]] MainController& Controller() { return *controller_; }
    [[nodiscard]] ConnectionManager& Peers() { return *peers_; }
    [[nodiscard]] const ConnectionManager& Peers() const { return *peers_; }
    [[nodiscard]] IPConnect& Detection() { return *detection_; }
    [[nodiscard]] EventLoop& Loop() { return loop_; }

    // ---- What later parts plug in ----
    // Forgets a dead peer in the discovery of one method (the mail exchange deletes its
    // address mail). Without one, the hub method (1) sets AdpoToRemove to address:port.
    using DeadPeerHandler =
        std::function<void(const std::string& address, const std::string& port)>;
    // The discovery of a ConnectionMethod value (0 mail, 1 hub), or none (nullptr).
    void SetDiscovery(int method, DiscoveryClient* client, DeadPeerHandler forgetDeadPeer = {});
    // Nodes that are merged into the peer list once the installation is connected, whatever
    // the discovery (the addresses given to kvnetd with --peer): at the first call cycle, and
    // again whenever one of them is missing from the list (after it was dropped as dead) and
    // the last merge is kSeedMergeSeconds old.
    void SetSeedNodes(std::vector<std::string> nodes);
    // The file commands' service (browsing, transfers).
    void SetFileService(FileCommandHandler* files) { files_ = files; }
    // The per-peer tick (every 100 ms while csNotSignedIn or csReady), and the task list
    // refresh (once a second in the connected path).
    void SetPeerTick(std::function<void(TPeer&)> tick) { peerTick_ = std::move(tick); }
    void SetTaskListRefresh(std::function<void()> refresh) {
        taskListRefresh_ = std::move(refresh);
    }

    // ---- PeerHost ----
    std::string MyName() const override { return settings_.MyName; }
    std::string MyPort() const override { return settings_.MyPort; }
    bool UseCompression() const override { return settings_.UseCompression; }
    // A key that is stored but cannot be unscrambled still counts: without its cipher nothing
    // is sent and nothing is accepted, rather than talking without the encryption asked for.
    bool KeySet() const override { return settings_.KeyRequired(); }
    blowfish::Context* SessionCipher() const override { return cipher_.get(); }
    MemCmpr& Compressor() override { return compressor_; }
    AccessRights& Rights() override { return rights_; }
    PeerEvents& Events() override { return desktop_; }
    Desktop& GetDesktop() override { return desktop_; }
    const Clock& GetClock() const override { return clock_; }
    std::int64_t Seconds() const override { return runtime_.Seconds; }
    void PlayEventSound(const std::string& mediaName) override;
    bool SignedIn() const override { return runtime_.SignedIn; }
    void MergeNodeList(std::vector<std::string> nodes) override;
    void PeerIdentified(TPeer& peer) override { peers_->PeerIdentified(peer); }
    void RemoveDuplicates(TPeer& peer) override { peers_->RemoveDuplicates(peer); }
    void RefreshPeerRow(TPeer& peer) override { peers_->RefreshPeerRow(peer); }
    void PeerHasWork(TPeer& peer) override;
    FileCommandHandler* Files() override { return files_; }
    LoginThrottle* Logins() override { return &logins_; }

    // ---- ControllerHost ----
    bool SettingsComplete() const override { return kv::SettingsComplete(settings_); }
    bool Intranet() const override { return settings_.Intranet; }
    int ConnectionMethod() const override { return settings_.ConnectionMethod; }
    std::string LastInAdpo() const override { return settings_.LastInAdpo; }
    void StartListening() override { peers_->StartListening(); }
    bool ListenerOpen() const override { return peers_->ListenerOpen(); }
    void CloseListener() override { peers_->CloseListener(); }
    void DropAllPeers() override;
    void CallCycle() override;
    void PeerTick() override;
    bool AnyPeerReady() const override { return peers_->AnyReady(); }
    int PeerCount() const override { return static_cast<int>(peers_->Count()); }
    void DetectionTick() override { detection_->Tick(); }
    DiscoveryClient* Discovery(int connectionMethod) override;
    void RefreshTaskList() override;
    void LogEvent(const std::string& text) override;

    // ---- IPConnectHost ----
    std::string WebHub() const override { return settings_.WebHub; }
    int PingIndex() const override { return settings_.PingIndex; }
    void SetPingIndex(int index) override { settings_.PingIndex = index; }
    int IPSiteIndex() const override { return settings_.IPSiteIndex; }
    void SetIPSiteIndex(int index) override { settings_.IPSiteIndex = index; }
    std::vector<std::string> LocalAddresses() override;

    // ---- ConnectionManagerHost ----
    std::string MyIP() const override { return runtime_.MyIP; }
    void WriteLastInAdpo(const std::string& adpo) override;
    void ForgetDeadPeer(const std::string& address, const std::string& port) override;
    PeerHost& SessionHost() override { return *this; }

    // The settings files (kvnet.con, kvnet.usr) that Load found but could not read, or that
    // are not regular files (a FIFO, a folder): each was reported with ErrorBox, and the
    // defaults are in effect instead.
    [[nodiscard]] const std::vector<std::string>& UnreadableFiles() const {
        return unreadableFiles_;
    }

  private:
    // Logs that kvnet.con could not be written.
    void ReportNotSaved();
    void ReportUnreadable(const std::string& path, const std::string& reason);
    void RebuildCipher();
    void MergeSeeds();

    EventLoop& loop_;
    const Clock& clock_;
    Desktop& desktop_;
    std::string programFolder_;
    std::string configPath_;
    std::string usersPath_;
    std::vector<std::string> unreadableFiles_;
    LoginThrottle logins_;
    InstallationOptions options_;

    Settings settings_;
    RuntimeState runtime_;
    BlowfishKey cipher_;
    MemCmpr compressor_;
    AccessRights rights_;

    std::unique_ptr<ConnectionManager> peers_;
    std::unique_ptr<IPConnect> detection_;
    std::unique_ptr<MainController> controller_;

    struct DiscoveryMethod {
        DiscoveryClient* client = nullptr;
        DeadPeerHandler forgetDeadPeer;
    };
    std::map<int, DiscoveryMethod> discovery_;
    std::vector<std::string> seeds_;
    std::int64_t lastSeedMerge_ = 0;  // Seconds of the last seed merge; 0: merge at once
    bool seedsMerged_ = false;
    FileCommandHandler* files_ = nullptr;
    std::function<void(TPeer&)> peerTick_;
    std::function<void()> taskListRefresh_;
    std::optional<std::int64_t> lastSoundSeconds_;
};

}  // namespace kv
