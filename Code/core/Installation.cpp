/*
 * Keeps one installation's settings, cipher, rights and runtime values, and acts as the host that
 * sessions, controller, detection and connection manager call back through. The constructor builds
 * the connection manager and the detection. Load reads kvnet.con and kvnet.usr, creates the
 * controller and builds the cipher. Start and Close drive the controller, and SaveAtShutdown
 * writes kvnet.con. Discovery clients and their dead-peer handlers are registered per
 * ConnectionMethod. Each call cycle first merges any seed nodes that went missing.
 */
#include "core/Installation.h"

#include "core/Desktop.h"
#include "discovery/DiscoveryClient.h"
#include "discovery/uHubRun.h"
#include "discovery/uMainNodes.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/LocalHost.h"
#include "platform/Paths.h"

namespace kv {

namespace {

constexpr const char* kUsersFileName = "kvnet.usr";

}  // namespace

Installation::Installation(EventLoop& loop, const Clock& clock, Desktop& desktop,
                           std::string programFolder, InstallationOptions options)
    : loop_(loop),
      clock_(clock),
      desktop_(desktop),
      programFolder_(AddSlash(std::move(programFolder))),
      configPath_(programFolder_ + kConfigFileName),
      usersPath_(programFolder_ + kUsersFileName),
      options_(std::move(options)),
      rights_(usersPath_) {
    // The environment lists are used only when the caller passed no list of its own.
    if (options_.pingHosts.empty()) options_.pingHosts = PingHostsFromEnvironment();
    if (options_.ipSites.empty()) options_.ipSites = IPSitesFromEnvironment();
    // Built in the body, after every member is initialized, because both receive this object and
    // runtime_.
    peers_ = std::make_unique<ConnectionManager>(*this, loop_);
    detection_ = std::make_unique<IPConnect>(*this, desktop_, loop_, runtime_, options_.pingHosts,
                                             options_.ipSites);
}

Installation::~Installation() {
    // The parts call back into this object while they go: they go while it is whole.
    controller_.reset();
    detection_.reset();
    peers_.reset();
}

bool Installation::Load() {
    std::string error;
    // An unreadable kvnet.con does not stop start-up. It is reported, recorded in
    // unreadableFiles_, and Load goes on with whatever LoadSettings left in settings_.
    if (!LoadSettings(settings_, configPath_, programFolder_, options_.pingHosts.size(),
                      options_.ipSites.size(), &error))
        ReportUnreadable(configPath_, error);
    // Each secret that failed to unscramble gets its own box. Only MyKey adds the offline note,
    // matching KeySet, which counts a stored key that cannot be read.
    for (const std::string& key : settings_.UnreadableSecrets())
        desktop_.ErrorBox("The value of " + key + " in " + configPath_ +
                          " is not stored scrambled and cannot be read; it is kept as it is. "
                          "Enter it again in the connection settings (kvnetd --set " +
                          key + ")" +
                          (key == "MyKey" ? ": until then the peer stays offline." : "."));
    // WorkOnline is read from the file separately because it is not part of Settings.
    IniFile file;
    file.Load(configPath_);
    runtime_.WorkOnline = ReadWorkOnline(file);
    // The controller starts with the stored switch in effect, as the user's toggle sets it.
    controller_ = std::make_unique<MainController>(*this, desktop_, loop_, clock_, runtime_);
    // The reused error string is cleared so that a failing LoadUsers cannot report the config
    // file's reason.
    error.clear();
    if (!rights_.LoadUsers(&error)) ReportUnreadable(usersPath_, error);
    for (const std::string& name : rights_.UnreadablePasswords())
        desktop_.ErrorBox(rights_.UnreadablePasswordText(name));
    // The controller already exists when the self-test fails, so Controller() stays valid. The
    // cipher is then never built.
    if (!blowfish::SelfTest()) return false;
    RebuildCipher();
    return true;
}

void Installation::Start() {
    if (controller_) controller_->Start();
}

void Installation::Close() {
    if (controller_) controller_->Shutdown();
}

bool Installation::SaveAtShutdown() {
    // The settings save is evaluated before "&& saved", so it runs even when the WorkOnline write
    // failed. A single report covers either failure.
    bool saved = UpdateIniFile(
        configPath_, [this](IniFile& file) { WriteWorkOnline(file, runtime_.WorkOnline); });
    saved = SaveSettings(settings_, configPath_) && saved;
    if (!saved) ReportNotSaved();
    return saved;
}

void Installation::ReportUnreadable(const std::string& path, const std::string& reason) {
    // Recorded for UnreadableFiles before the box is shown.
    unreadableFiles_.push_back(path);
    desktop_.ErrorBox("Cannot read " + path + ": " + reason);
}

void Installation::ReportNotSaved() {
    desktop_.LogError("Settings not saved: cannot write " + configPath_);
}

bool Installation::ApplySettings(const Settings& settings) {
    // LastInAdpo is updated by WriteLastInAdpo as connections come in. The incoming settings may
    // carry an older copy, so the current value is put back.
    const std::string lastInAdpo = settings_.LastInAdpo;
    settings_ = settings;
    settings_.LastInAdpo = lastInAdpo;
    // Rebuilt before the save, so a failed write still leaves the new key in force.
    RebuildCipher();
    if (SaveSettings(settings_, configPath_)) return true;
    ReportNotSaved();
    return false;
}

void Installation::ChangeSettings(const std::function<void(Settings&)>& change) {
    // Compared with a copy: only a changed MyKey rebuilds the cipher. A change of UseSound, for
    // example, keeps the current context.
    const std::string key = settings_.MyKey;
    change(settings_);
    if (settings_.MyKey != key) RebuildCipher();
}

void Installation::RebuildCipher() {
    cipher_.reset();  // the old context is released first
    // With an empty MyKey no cipher exists and SessionCipher returns nullptr.
    if (settings_.MyKey.empty()) return;
    try {
        cipher_ = BlowfishKey(settings_.MyKey);
    } catch (const BlowfishError& e) {
        // Sessions then cannot wrap packets; they report it when they try.
        desktop_.LogError(e.what());
    }
}

// ---- Sessions ----

void Installation::PlayEventSound(const std::string& mediaName) {
    if (!settings_.UseSound) return;
    const std::int64_t now = clock_.Seconds();
    // Before the first sound there is no timestamp, so it plays. With sounds asked at 10, 11 and
    // 12 s, the one at 11 is dropped (1 < 2) and the one at 12 plays. Dropped sounds do not move
    // the timestamp.
    if (lastSoundSeconds_ && now - *lastSoundSeconds_ < kSoundGapSeconds) return;
    lastSoundSeconds_ = now;
    desktop_.PlaySound(mediaName);
}

void Installation::MergeNodeList(std::vector<std::string> nodes) {
    // A peer's list is untrusted like a hub's answer: the same line checks and caps.
    std::size_t ignored = 0;
    // The checked list replaces NodeList rather than adding to it. ignored counts the lines
    // CheckNodes refused.
    runtime_.NodeList = CheckNodes(nodes, &ignored);
    if (ignored > 0)
        desktop_.LogEvent("Peer node list: " + std::to_string(ignored) + " line(s) ignored");
    // The merge counts as a scan: LastScanTime takes the current runtime seconds.
    runtime_.LastScanTime = runtime_.Seconds;
    peers_->UpdatePeerList(runtime_.NodeList);
}

void Installation::PeerHasWork(TPeer& peer) {
    (void)peer;
    // Only the connection manager is woken; which peer has work is not passed on.
    peers_->Wake();
}

// ---- Controller ----

void Installation::DropAllPeers() {
    peers_->DeleteAllPeers();
    // Clearing the flag makes the next MergeSeeds skip the 30 s wait and log filtered seeds once
    // more.
    seedsMerged_ = false;  // the seeds come back as soon as the installation is connected
}

void Installation::SetSeedNodes(std::vector<std::string> nodes) {
    seeds_ = std::move(nodes);
    seedsMerged_ = false;
}

void Installation::MergeSeeds() {
    if (seeds_.empty()) return;
    // After a merge, the check repeats only every kSeedMergeSeconds. If a merge ran at 100, calls
    // at 110 and 129 return early and the one at 130 checks again.
    if (seedsMerged_ && runtime_.Seconds - lastSeedMerge_ < kSeedMergeSeconds) return;
    // Merge only when a seed that the merge would add is missing, so that a complete list
    // does not log a merge every time.
    const std::string ownAdpo = runtime_.OwnAdpo(settings_.MyPort);
    bool missing = false;
    for (const std::string& node : seeds_) {
        // The own address is never counted as missing, so the peer is not listed to call itself.
        if (node == ownAdpo) continue;
        if (!IsOfNetworkKind(ParseNode(node).address, settings_.Intranet)) {
            // The merge leaves such a node out, as it does for a discovered one: say why once.
            if (!seedsMerged_)
                desktop_.LogEvent(
                    "Not calling " + node + ": Intranet=" +
                    (settings_.Intranet ? "1 calls only private" : "0 calls only public") +
                    " addresses");
            continue;
        }
        if (!peers_->IsListed(node)) missing = true;
    }
    seedsMerged_ = true;
    lastSeedMerge_ = runtime_.Seconds;
    // The whole seed list is handed over, own address and filtered nodes included. The filtering
    // above only decides whether a merge is needed.
    if (missing) peers_->UpdatePeerList(seeds_);
}

void Installation::CallCycle() {
    // Seeds go into the list before the connection manager's call cycle runs over it.
    MergeSeeds();
    peers_->CallCycle();
}

void Installation::PeerTick() {
    // With no tick plugged in, nothing happens.
    if (peerTick_) peers_->ForEachLastFirst(peerTick_);
}

DiscoveryClient* Installation::Discovery(int connectionMethod) {
    auto it = discovery_.find(connectionMethod);
    // Unknown methods give nullptr, as does a method registered with a null client.
    return it == discovery_.end() ? nullptr : it->second.client;
}

void Installation::SetDiscovery(int method, DiscoveryClient* client,
                                DeadPeerHandler forgetDeadPeer) {
    // This replaces any earlier entry for the method. An empty handler leaves ForgetDeadPeer on
    // its AdpoToRemove fallback.
    discovery_[method] = DiscoveryMethod{client, std::move(forgetDeadPeer)};
}

void Installation::RefreshTaskList() {
    if (taskListRefresh_) taskListRefresh_();
}

void Installation::LogEvent(const std::string& text) {
    desktop_.LogEvent(text);
}

// ---- Detection ----

std::vector<std::string> Installation::LocalAddresses() {
    // A set option replaces the interfaces' addresses even when its list is empty.
    if (options_.localAddresses) return *options_.localAddresses;
    return kv::LocalAddresses();
}

// ---- Connection manager ----

void Installation::WriteLastInAdpo(const std::string& adpo) {
    // The value in memory changes even when the file write fails.
    settings_.LastInAdpo = adpo;
    if (!WriteValue(configPath_, kSectionLast, "LastInAdpo", adpo)) ReportNotSaved();
}

void Installation::ForgetDeadPeer(const std::string& address, const std::string& port) {
    // The handler is chosen by the current ConnectionMethod, not by which client reported the
    // peer.
    const int method = settings_.ConnectionMethod;
    auto it = discovery_.find(method);
    if (it != discovery_.end() && it->second.forgetDeadPeer) {
        it->second.forgetDeadPeer(address, port);
        return;
    }
    // The hub client sends a pending removal at its next tick.
    if (method == 1) runtime_.AdpoToRemove = address + ":" + port;
}

}  // namespace kv
