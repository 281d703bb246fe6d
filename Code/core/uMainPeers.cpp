#include "core/uMainPeers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/Desktop.h"
#include "discovery/uMainNodes.h"
#include "net/HostLookup.h"
#include "net/TcpSocket.h"
#include "platform/Clock.h"
#include "protocol/PeersTcp.h"

namespace kv {

namespace {

// The address of "127.1.0.0" with the own port is never called.
constexpr const char* kNeverCalledAddress = "127.1.0.0";

// Peer addresses come from node texts and are dotted or empty: a call never looks up a name.
// An address that is not dotted fails the call like an unknown host, without a lookup.
class NoNameResolver final : public HostResolver {
  public:
    explicit NoNameResolver(EventLoop& loop) : loop_(loop) {}

    std::unique_ptr<PendingLookup> Lookup(const std::string& host, LookupDone done) override {
        (void)host;
        auto pending = std::make_unique<Pending>();
        AliveGuard::Token alive = pending->alive.Watch();
        loop_.Post([alive, done = std::move(done)] {
            if (alive.Alive()) done(kErrHostNotFound, {});
        });
        return pending;
    }

  private:
    struct Pending final : PendingLookup {
        AliveGuard alive;
    };
    EventLoop& loop_;
};

// The session's connection is up.
bool Connected(const TPeer& peer) {
    return peer.State() == psReady || peer.State() == psWrongKey;
}

bool SamePeer(const TPeer& a, const TPeer& b) {
    return a.Address() == b.Address() && a.Port() == b.Port();
}

// A listening port as a number; -1 when the text is not one.
std::int64_t PortNumber(const std::string& text) {
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, number);
    return ec == std::errc() && ptr == end ? number : -1;
}

}  // namespace

ConnectionManager::ConnectionManager(ConnectionManagerHost& host, EventLoop& loop)
    : host_(host),
      loop_(loop),
      resolver_(std::make_unique<NoNameResolver>(loop)),
      ticker_(loop, [this] { return DataTick(); }) {}

ConnectionManager::~ConnectionManager() {
    alive_.Revoke();
    ticker_.Stop();
    CloseListener();
    // Sessions first (they hold sockets using the resolver), then the resolver.
    entries_.clear();
    deleted_.clear();
}

void ConnectionManager::Log(const std::string& text) {
    host_.GetDesktop().LogEvent(text);
}

// ---- Listener ----

void ConnectionManager::StartListening() {
    if (ListenerOpen()) return;
    const std::string port = host_.MyPort();
    Log("Start listening on port " + port);
    listenerPort_ = port;
    listener_ = std::make_unique<TcpSocket>(loop_);
    listener_->SetAddress("0.0.0.0");
    listener_->SetPort(port);
    listener_->OnSessionAvailable = [this](TcpSocket&, int) { OnSessionAvailable(); };
    // The port stays set on failure: no new attempt until the listener is closed.
    if (!listener_->Listen()) {
        host_.GetDesktop().ErrorBox("Cannot start the server socket");
        return;
    }
    silentCheck_ = loop_.StartTimer(1000, true, [this] { CloseSilentIncoming(); });
}

void ConnectionManager::CloseListener() {
    if (acceptPause_) loop_.StopTimer(acceptPause_);
    if (silentCheck_) loop_.StopTimer(silentCheck_);
    acceptPause_ = silentCheck_ = 0;
    listener_.reset();
    listenerPort_.clear();
}

int ConnectionManager::ListeningPort() const {
    return listener_ && listener_->State() == TcpState::kListening ? listener_->LocalPort() : 0;
}

void ConnectionManager::OnSessionAvailable() {
    if (!listener_) return;
    const int fd = listener_->Accept();
    if (fd < 0) {
        const int error = listener_->LastError();
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return;
        // Out of descriptors (or memory): the waiting connection stays in the backlog, so the
        // listener would be woken again at once. It rests a moment instead.
        ++acceptFailures_;
        if (acceptPause_) return;
        Log(std::string("Cannot accept a connection (") + std::strerror(error) +
            "), not accepting for a moment");
        listener_->PauseReading(true);
        acceptPause_ = loop_.StartTimer(kAcceptPauseMs, false, [this] {
            acceptPause_ = 0;
            if (listener_) listener_->PauseReading(false);
        });
        return;
    }
    auto socket = std::make_unique<TcpSocket>(loop_);
    if (!socket->Adopt(fd)) return;
    const std::string address = socket->PeerAddress();
    if (IncomingCount() >= kMaxIncoming || IncomingCount(&address) >= kMaxIncomingPerAddress) {
        // Refused by closing it at once; logged at most once a second.
        ++incomingRefused_;
        const std::int64_t now = host_.SessionHost().GetClock().TickMs();
        if (lastRefusalLogMs_ < 0 || now - lastRefusalLogMs_ >= 1000) {
            lastRefusalLogMs_ = now;
            Log("Refused a connection from " + address + ": too many connections");
        }
        return;
    }
    AcceptIncoming(std::move(socket));
}

std::size_t ConnectionManager::IncomingCount(const std::string* address) const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [address](const std::unique_ptr<Entry>& e) {
            return e->incoming && !e->deleted && e->peer->Connection() &&
                   e->peer->Connection()->IsConnected() &&
                   (!address || e->peer->Address() == *address);
        }));
}

void ConnectionManager::CloseSilentIncoming() {
    const std::int64_t now = host_.SessionHost().GetClock().TickMs();
    ForEachEntryLastFirst([this, now](Entry& e) {
        if (!e.incoming || e.deleted || e.hasRow || !e.peer->Name().empty()) return;
        if (now - e.acceptedAtMs < kIdentifyMs) return;
        Log("Closed the connection from " + e.peer->Address() + ": it did not identify itself");
        DeletePeer(*e.peer);
    });
}

TPeer& ConnectionManager::AcceptIncoming(std::unique_ptr<TcpSocket> socket) {
    auto entry = std::make_unique<Entry>();
    entry->peer = std::make_unique<TPeer>(host_.SessionHost(), socket->PeerAddress(), "", psReady);
    entry->incoming = true;
    entry->acceptedAtMs = host_.SessionHost().GetClock().TickMs();
    TPeer& peer = *entry->peer;
    Attach(*socket, peer);
    peer.SetConnection(std::make_unique<TcpPeerConnection>(std::move(socket)));
    entries_.push_back(std::move(entry));
    peer.StartSession();
    const std::string address = peer.Address();
    if (IsOfNetworkKind(address, host_.Intranet()))
        host_.WriteLastInAdpo(host_.MyIP() + ":" + host_.MyPort());
    Log("Incoming connection from " + address);
    return peer;
}

// ---- The list ----

ConnectionManager::Entry* ConnectionManager::Find(const TPeer* peer) const {
    for (const auto& e : entries_)
        if (e->peer.get() == peer) return e.get();
    return nullptr;
}

bool ConnectionManager::HasRow(const TPeer& peer) const {
    const Entry* e = Find(&peer);
    return e && e->hasRow;
}

bool ConnectionManager::IsSpare(const TPeer& peer) const {
    const Entry* e = Find(&peer);
    return e && e->IsSpare();
}

std::vector<TPeer*> ConnectionManager::Peers() const {
    std::vector<TPeer*> peers;
    peers.reserve(entries_.size());
    for (const auto& e : entries_) peers.push_back(e->peer.get());
    return peers;
}

bool ConnectionManager::AnyReady() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const auto& e) { return e->peer->State() == psReady; });
}

bool ConnectionManager::IsListed(const std::string& node) const {
    // The exact text, or the same parts with blanks around them: a node list whose lines
    // carry blanks would otherwise add the same peer again at every merge.
    const NodeParts parts = ParseNode(node);
    for (const auto& e : entries_) {
        const TPeer& p = *e->peer;
        if (p.Address() + ":" + p.Port() == node) return true;
        if (p.Address() == parts.address && p.Port() == parts.port) return true;
    }
    return false;
}

void ConnectionManager::ForEachEntryLastFirst(const std::function<void(Entry&)>& fn) {
    ++passDepth_;
    for (std::size_t i = entries_.size(); i-- > 0;) {
        // Entries deleted meanwhile shorten the list: go on from its new end.
        if (i >= entries_.size()) {
            i = entries_.size();
            continue;
        }
        fn(*entries_[i]);
    }
    if (--passDepth_ == 0 && !deleted_.empty()) ScheduleBurial();
}

void ConnectionManager::ForEachLastFirst(const std::function<void(TPeer&)>& fn) {
    ForEachEntryLastFirst([&fn](Entry& e) { fn(*e.peer); });
}

void ConnectionManager::UpdatePeerList(const std::vector<std::string>& nodeList) {
    // A copy: the list handed in may be the shared node list, which a nested event loop
    // inside an observer could replace while this runs.
    const std::vector<std::string> nodes = nodeList;
    Log("Update peer list, nodes " + std::to_string(nodes.size()));
    const std::string ownAdpo = host_.MyIP() + ":" + host_.MyPort();
    const bool intranet = host_.Intranet();
    for (const std::string& node : nodes) {
        if (node == ownAdpo) continue;
        if (!IsOfNetworkKind(ParseNode(node).address, intranet)) continue;
        if (IsListed(node)) continue;
        if (entries_.size() >= kMaxPeers && !DropOldestOffline()) {
            Log("Peer list full, " + node + " not added");
            continue;
        }
        AddOfflinePeer(node);
    }
}

bool ConnectionManager::DropOldestOffline() {
    for (const auto& e : entries_) {
        if (e->incoming || e->IsSpare() || e->peer->State() != psOffline) continue;
        Log("Peer list full, drop " + e->peer->Address() + ":" + e->peer->Port());
        DeletePeer(*e->peer);
        return true;
    }
    return false;
}

TPeer& ConnectionManager::AddOfflinePeer(const std::string& node) {
    NodeParts parts = ParseNode(node);
    auto entry = std::make_unique<Entry>();
    entry->peer = std::make_unique<TPeer>(host_.SessionHost(), std::move(parts.address),
                                          std::move(parts.port), psOffline);
    Entry& e = *entry;
    entries_.push_back(std::move(entry));
    AddRow(e);
    RefreshPeerRow(*e.peer);
    lastCallCycle_ = 0;  // the next second calls it
    Log("Add offline peer " + node);
    return *e.peer;
}

void ConnectionManager::AddRow(Entry& entry) {
    entry.hasRow = true;
    if (observer_) observer_->PeerRowAdded(*entry.peer);
}

void ConnectionManager::RemoveRow(Entry& entry) {
    if (!entry.hasRow) return;
    entry.hasRow = false;
    if (observer_) observer_->PeerRowRemoved(*entry.peer);
}

ConnectionManager::Entry* ConnectionManager::CrossedTwin(const Entry& entry) const {
    if (!Connected(*entry.peer)) return nullptr;
    for (const auto& other : entries_)
        if (other.get() != &entry && other->incoming != entry.incoming &&
            SamePeer(*other->peer, *entry.peer) && Connected(*other->peer))
            return other.get();
    return nullptr;
}

ConnectionManager::Entry* ConnectionManager::ConnectedSpareOf(const Entry& entry) const {
    for (const auto& other : entries_)
        if (other.get() != &entry && other->IsSpare() && SamePeer(*other->peer, *entry.peer) &&
            Connected(*other->peer))
            return other.get();
    return nullptr;
}

std::optional<bool> ConnectionManager::OwnEndIsLower(const TPeer& peer) const {
    // Both ends announce their port and name (Info), so both sides compare the same values.
    // The address comes last: this side's own address is the one the peer sees only when
    // nothing translates it on the way.
    const std::int64_t ownPort = PortNumber(host_.MyPort());
    const std::int64_t theirPort = PortNumber(peer.Port());
    if (ownPort != theirPort) return ownPort < theirPort;
    const std::string ownName = host_.SessionHost().MyName();
    if (ownName != peer.Name()) return ownName < peer.Name();
    const std::string myIP = host_.MyIP();
    if (myIP.empty()) return std::nullopt;
    const std::uint32_t ownAddress = AddrToInt(myIP);
    const std::uint32_t theirAddress = AddrToInt(peer.Address());
    if (ownAddress == theirAddress) return std::nullopt;
    return ownAddress < theirAddress;
}

void ConnectionManager::DeleteOthers(const TPeer& peer, const Entry* keep, const Entry* spare) {
    const std::string address = peer.Address();
    const std::string port = peer.Port();
    ForEachEntryLastFirst([&](Entry& other) {
        if (&other != keep && &other != spare && other.peer->Address() == address &&
            other.peer->Port() == port)
            DeletePeer(*other.peer);
    });
}

void ConnectionManager::PeerIdentified(TPeer& peer) {
    Entry* e = Find(&peer);
    if (!e) return;
    Entry* keep = e;
    Entry* spare = nullptr;
    if (Entry* twin = CrossedTwin(*e)) {
        // Crossed calls: the connection called by the lower end stays, on both sides. When the
        // ends cannot be told apart, the session identified last stays (as without the rule).
        if (const std::optional<bool> ownLower = OwnEndIsLower(peer)) {
            Entry* ownCall = e->incoming ? twin : e;
            Entry* peerCall = e->incoming ? e : twin;
            keep = *ownLower ? ownCall : peerCall;
            spare = keep == e ? twin : e;
        }
    }
    // The other sessions with the peer go and the spare gives up its row before the kept
    // session shows its own: the peer's row is never removed after its replacement came.
    DeleteOthers(peer, keep, spare);
    keep->spareSince = -1;
    if (spare && !spare->IsSpare()) {
        spare->spareSince = host_.Seconds();
        Log("Crossed calls with " + peer.Address() + ":" + peer.Port() + ", keeping the call " +
            (keep->incoming ? "made by the peer" : "made from here"));
    }
    if (spare) RemoveRow(*spare);
    if (keep->hasRow) return;
    AddRow(*keep);
    host_.PlayEventSound("GetOnline.wav");
}

void ConnectionManager::RefreshPeerRow(TPeer& peer) {
    const Entry* e = Find(&peer);
    if (e && e->hasRow && observer_) observer_->PeerRowRefreshed(peer);
}

void ConnectionManager::RemoveDuplicates(TPeer& peer) {
    // A session deleted already or kept as a spare removes nothing; the spare of a kept
    // session stays until the peer has made its choice.
    const Entry* e = Find(&peer);
    if (!e || e->IsSpare()) return;
    DeleteOthers(peer, e, ConnectedSpareOf(*e));
}

void ConnectionManager::PromoteSpare(Entry& spare) {
    spare.spareSince = -1;
    DeleteOthers(*spare.peer, &spare, nullptr);
    if (!spare.hasRow) AddRow(spare);
    RefreshPeerRow(*spare.peer);
}

void ConnectionManager::ExpireSpares() {
    const std::int64_t now = host_.Seconds();
    ForEachEntryLastFirst([this, now](Entry& e) {
        if (!e.IsSpare() || (now >= e.spareSince && now - e.spareSince < kSpareSeconds)) return;
        bool keptConnected = false;
        for (const auto& other : entries_)
            if (other.get() != &e && !other->IsSpare() && SamePeer(*other->peer, *e.peer) &&
                Connected(*other->peer))
                keptConnected = true;
        if (keptConnected)
            DeletePeer(*e.peer);  // closes this connection on both sides
        else
            PromoteSpare(e);
    });
}

void ConnectionManager::DeletePeer(TPeer& peer) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&peer](const auto& e) { return e->peer.get() == &peer; });
    if (it == entries_.end()) return;
    std::unique_ptr<Entry> entry = std::move(*it);
    entries_.erase(it);
    entry->deleted = true;
    // The connection goes now (no event reaches the entry any more); the session later.
    peer.TakeConnection().reset();
    deleted_.push_back(std::move(entry));
    ScheduleBurial();
    if (observer_) {
        if (deleted_.back()->hasRow) observer_->PeerRowRemoved(peer);
        if (observer_) observer_->PeerDeleted(peer);
    }
}

void ConnectionManager::DeleteAllPeers() {
    // Spares first: a peer that sees its kept connection close while the spare is still up
    // would take the spare over for the moment it takes to close too.
    ForEachEntryLastFirst([this](Entry& e) {
        if (e.IsSpare()) DeletePeer(*e.peer);
    });
    ForEachEntryLastFirst([this](Entry& e) { DeletePeer(*e.peer); });
}

void ConnectionManager::ScheduleBurial() {
    if (burialPosted_) return;
    burialPosted_ = true;
    AliveGuard::Token alive = alive_.Watch();
    loop_.Post([this, alive] {
        if (!alive.Alive()) return;
        burialPosted_ = false;
        // A pass still running (a nested event loop inside it) may hold deleted entries; the
        // pass schedules the burial again when it ends.
        if (passDepth_ > 0) return;
        // Sessions destroyed here may run code that deletes more entries: take the list first.
        auto doomed = std::move(deleted_);
        deleted_.clear();
        doomed.clear();
    });
}

// ---- Calls ----

void ConnectionManager::CallCycle() {
    ExpireSpares();
    const std::int64_t now = host_.Seconds();
    if (now - lastCallCycle_ < kCallCycleSeconds) return;
    lastCallCycle_ = now;
    ForEachEntryLastFirst([this](Entry& e) { CallPeer(*e.peer); });
}

void ConnectionManager::CallPeer(TPeer& peer) {
    Entry* e = Find(&peer);
    if (!e) return;
    const PeerState state = peer.State();
    if (state == psWrongKey || state == psReady) return;
    if (peer.Address() == kNeverCalledAddress && peer.Port() == host_.MyPort()) return;
    if (peer.Port().empty()) return;

    peer.StampStateTime();
    if (state == psCalling) {
        // The call of the previous cycle is still pending.
        if (PeerConnection* connection = peer.Connection()) {
            Log("Timeout Call " + peer.Address());
            connection->Close();
        }
        peer.SetState(psOffline);
        if (CountFailure(*e)) return;
    } else if (state == psOffline) {
        peer.SetState(psCalling);
        peer.ClearSendQueue();
        peer.SetConnection(nullptr);
        auto socket = std::make_unique<TcpSocket>(loop_);
        Attach(*socket, peer);
        socket->SetPort(peer.Port());
        socket->SetAddress(peer.Address());
        TcpSocket& calling = *socket;
        peer.SetConnection(std::make_unique<TcpPeerConnection>(std::move(socket)));
        calling.Connect();
        Log("Make a call to " + peer.Address() + "  " + peer.Port());
    }
    RefreshPeerRow(peer);
}

bool ConnectionManager::CountFailure(Entry& entry) {
    TPeer& peer = *entry.peer;
    ++peer.callFailures;
    if (peer.callFailures < kDeadAfterFailures) return false;
    Log("Dead peer, remove it from the list");
    host_.ForgetDeadPeer(peer.Address(), peer.Port());
    DeletePeer(peer);
    return true;
}

// ---- Connection events ----

void ConnectionManager::Attach(TcpSocket& socket, TPeer& peer) {
    TPeer* p = &peer;
    socket.SetResolver(resolver_.get());
    socket.OnSessionConnected = [this, p](TcpSocket&, int error) { OnConnected(p, error); };
    socket.OnSessionClosed = [this, p](TcpSocket&, int) { OnClosed(p); };
    socket.OnDataAvailable = [this, p](TcpSocket& s, int error) { OnDataAvailable(s, p, error); };
    socket.OnDataSent = [this, p](TcpSocket&, int) { OnDataSent(p); };
}

void ConnectionManager::OnConnected(TPeer* session, int error) {
    Entry* e = Find(session);
    if (!e) return;
    TPeer& peer = *e->peer;
    if (error != 0) {
        Log("Can't connect to " + peer.Address() + ", error #" + std::to_string(error));
        peer.SetState(psOffline);
        if (CountFailure(*e)) return;
    } else {
        peer.SetState(psReady);
        peer.callFailures = 0;
        host_.PlayEventSound("GetOnline.wav");
        Log("Connected to " + peer.Address());
        peer.StartSession();
    }
    RefreshPeerRow(peer);
}

void ConnectionManager::OnClosed(TPeer* peer) {
    if (!Find(peer)) return;
    Log("Disconnected from " + peer->Address());
    peer->ResetSession();
    // The session's windows were told; the entry may have gone meanwhile.
    Entry* e = Find(peer);
    if (!e) return;
    if (e->IsSpare() || !e->hasRow) {
        // A spare the peer did not keep, or an incoming connection that never identified
        // itself.
        DeletePeer(*peer);
        return;
    }
    if (Entry* spare = ConnectedSpareOf(*e)) {
        // The peer kept the other connection of crossed calls: so does this side.
        Log("Crossed calls with " + peer->Address() + ":" + peer->Port() +
            ", the peer kept the other call");
        PromoteSpare(*spare);
        return;
    }
    RefreshPeerRow(*peer);
    host_.PlayEventSound("GetOffline.wav");
}

void ConnectionManager::OnDataAvailable(TcpSocket& socket, TPeer* peer, int error) {
    Entry* e = Find(peer);
    if (!e) return;
    if (error != 0) {
        Log("Data available error");
        return;
    }
    if (!e->peer->WantsInput()) {
        // Not read: the socket waits until the session resumes it.
        e->peer->InputDeclined();
        return;
    }
    // Straight into the session's receive buffer.
    const std::size_t capacity = e->peer->ReceiveCapacity();
    const std::int64_t n = socket.Receive(e->peer->ReceiveRoom(capacity), capacity);
    if (n > 0) e->peer->CommitReceived(static_cast<std::size_t>(n));
}

void ConnectionManager::OnDataSent(TPeer* peer) {
    Entry* e = Find(peer);
    if (!e) return;
    e->peer->DataSent();
}

// ---- Data tick ----

bool ConnectionManager::DataTick() {
    ForEachEntryLastFirst([](Entry& e) {
        TPeer& peer = *e.peer;
        peer.ProcessReceived();
        if (!e.deleted) peer.SendStep();
    });
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const auto& e) { return e->peer->HasWork(); });
}

}  // namespace kv
