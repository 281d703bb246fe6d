// The connection manager: the peer list (one session per known peer), the listener and the
// accepted connections, the merge of node lists into the list, the call cycle with its
// time-outs and dead-peer removal, the routing of every connection event to its session, and
// the data tick that drives all sessions.
//
// Entries are deleted in many places: a dead peer inside its own connect event, an incoming
// connection that closes before it identified itself inside its own close event, duplicates
// while another session handles its Info inside the data tick. A deleted entry leaves the list
// at once (its row goes, its connection is closed and destroyed, so it gets no more events);
// the session object itself is destroyed later from the loop, so code of it that is still
// running finishes on a live object. Every pass over the list runs from the last entry to the
// first and tolerates entries vanishing under it.
//
// Two peers that call each other at the same moment each hold two connected sessions for the
// other: their own call and the accepted one. Both sides keep the same connection, the one
// called by the lower end (ends ordered by listening port, then name, then address: each side
// knows both ends the same way), and each keeps the other session for a moment as a spare
// without a row. A peer that follows no such rule (the Windows program keeps the session it
// identified last) closes one of the two itself: the spare's close just ends the spare, the
// kept one's close makes the spare the kept one. A spare still there kSpareSeconds later is
// given up, which closes that connection on both sides.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/uMainDataTick.h"
#include "platform/AliveGuard.h"
#include "platform/EventLoop.h"
#include "protocol/Peers.h"

namespace kv {

class Desktop;
class HostResolver;
class TcpSocket;

// The peer list view (the main window, or a log in the headless program) follows the rows.
class PeerListObserver {
  public:
    virtual ~PeerListObserver() = default;
    // A row was appended for the peer: caption DisplayName(), icon and Status by State(),
    // Address(), Port() and Since (StateTime()).
    virtual void PeerRowAdded(TPeer& peer) = 0;
    // The peer's row changed (name, port, icon, Status, Since); the peer actions are enabled
    // by the selected row's state.
    virtual void PeerRowRefreshed(TPeer& peer) = 0;
    // The peer's row is removed, just before the entry is deleted.
    virtual void PeerRowRemoved(TPeer& peer) = 0;
    // Any entry (with or without a row) is being deleted: windows linked to the session go.
    // The session object stays valid until the current event has been handled.
    virtual void PeerDeleted(TPeer& peer) { (void)peer; }
};

// What the connection manager needs from its installation.
class ConnectionManagerHost {
  public:
    virtual ~ConnectionManagerHost() = default;
    [[nodiscard]] virtual std::string MyPort() const = 0;
    [[nodiscard]] virtual bool Intranet() const = 0;
    [[nodiscard]] virtual std::string MyIP() const = 0;
    // The controller's whole-second time base.
    [[nodiscard]] virtual std::int64_t Seconds() const = 0;
    // Writes [Last] LastInAdpo into kvnet.con at once.
    virtual void WriteLastInAdpo(const std::string& adpo) = 0;
    // A peer is dead: the discovery forgets it (hub: AdpoToRemove; mail: its address mail).
    virtual void ForgetDeadPeer(const std::string& address, const std::string& port) = 0;
    // The host of the sessions this manager creates.
    virtual PeerHost& SessionHost() = 0;
    virtual Desktop& GetDesktop() = 0;
    virtual void PlayEventSound(const std::string& mediaName) = 0;
};

class ConnectionManager {
  public:
    // Seconds between two call cycles (a call has one cycle to connect).
    static constexpr std::int64_t kCallCycleSeconds = 10;
    // Consecutive failed calls after which a peer is dead.
    static constexpr std::uint32_t kDeadAfterFailures = 2;
    // Seconds a spare connection of crossed calls waits for the peer's own choice.
    static constexpr std::int64_t kSpareSeconds = 3;
    // Entries the list holds at most. A merge that finds the list full drops the oldest
    // "Offline" entries this side calls to make room, and adds nothing when there are none.
    static constexpr std::size_t kMaxPeers = 1000;
    // Accepted connections: at most kMaxIncoming at once, kMaxIncomingPerAddress of them from
    // one address; one that has not identified itself (Info) kIdentifyMs after it was
    // accepted is closed. When the process runs out of descriptors the listener pauses for
    // kAcceptPauseMs instead of being woken again at once.
    static constexpr std::size_t kMaxIncoming = 256;
    static constexpr std::size_t kMaxIncomingPerAddress = 16;
    static constexpr std::int64_t kIdentifyMs = 30000;
    static constexpr std::int64_t kAcceptPauseMs = 1000;

    ConnectionManager(ConnectionManagerHost& host, EventLoop& loop);
    ~ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    void SetObserver(PeerListObserver* observer) { observer_ = observer; }

    // ---- Listener ----
    // Opens the listener on MyPort when it has no port: logs "Start listening on port " +
    // MyPort; on failure shows "Cannot start the server socket" and keeps the port, so no new
    // attempt is made until CloseListener.
    void StartListening();
    // The listener counts as open while its port is set.
    [[nodiscard]] bool ListenerOpen() const { return !listenerPort_.empty(); }
    // Closes the listener and forgets its port.
    void CloseListener();
    // The port the listener is bound to (0 when not listening).
    [[nodiscard]] int ListeningPort() const;

    // ---- The list ----
    // Merges node texts ("address:port") into the list: logs "Update peer list, nodes " + n,
    // skips the own adpo, nodes not of the configured network kind and nodes already listed,
    // and adds an offline entry for every other node while the list has room (kMaxPeers).
    void UpdatePeerList(const std::vector<std::string>& nodes);
    // Appends an "Offline" entry with a row for the node and logs "Add offline peer " + node.
    TPeer& AddOfflinePeer(const std::string& node);
    // Takes an accepted connection: a "Ready" entry without a row, Info sent, LastInAdpo
    // written when the remote address is of the configured network kind.
    TPeer& AcceptIncoming(std::unique_ptr<TcpSocket> socket);
    // Every second: gives up the spare connections older than kSpareSeconds. Every
    // kCallCycleSeconds: CallPeer on every entry, last first.
    void CallCycle();
    // Calls an "Offline" peer, or times out a call that is still pending.
    void CallPeer(TPeer& peer);
    // Deletes every other entry with the peer's address and port, except the spare of
    // crossed calls; a spare itself deletes nothing.
    void RemoveDuplicates(TPeer& peer);
    // The peer has identified itself (Info). Crossed calls (see the header comment) keep the
    // call of the lower end and make the other session the spare; otherwise this session is
    // kept. Every other entry with the same address and port is deleted and the spare loses
    // its row before the kept session gets its row (if it has none; "GetOnline.wav"), so the
    // peer's row is never removed after its replacement was shown.
    void PeerIdentified(TPeer& peer);
    // Tells the observer that the peer's row changed, when it has one.
    void RefreshPeerRow(TPeer& peer);
    // Deletes one entry (see the header comment), or every entry: the spares, then the
    // others, each last first.
    void DeletePeer(TPeer& peer);
    void DeleteAllPeers();

    // ---- Data tick ----
    // A session has new work: the data tick runs until no session has work left.
    void Wake() { ticker_.Wake(); }
    // One data tick: every session, last first, runs its receive loop, then one send step.
    // Returns true when some session still has work.
    bool DataTick();
    [[nodiscard]] const DataTicker& Ticker() const { return ticker_; }

    // Closes the accepted connections that have not identified themselves within kIdentifyMs
    // (run every second while the listener is open).
    void CloseSilentIncoming();
    // The listener is paused because descriptors ran out; accepts that failed so far;
    // connections refused by the caps.
    [[nodiscard]] bool AcceptPaused() const { return acceptPause_ != 0; }
    [[nodiscard]] std::uint64_t AcceptFailures() const { return acceptFailures_; }
    [[nodiscard]] std::uint64_t IncomingRefused() const { return incomingRefused_; }
    // Connected accepted sessions, in all and from one address.
    [[nodiscard]] std::size_t IncomingCount(const std::string* address = nullptr) const;

    // ---- Queries ----
    // The entries in list order.
    [[nodiscard]] std::vector<TPeer*> Peers() const;
    [[nodiscard]] std::size_t Count() const { return entries_.size(); }
    [[nodiscard]] bool AnyReady() const;
    [[nodiscard]] bool HasRow(const TPeer& peer) const;
    // The session is the spare of crossed calls.
    [[nodiscard]] bool IsSpare(const TPeer& peer) const;
    // True when some entry's address + ":" + port equals the node (blanks around the parts
    // of the node are ignored).
    [[nodiscard]] bool IsListed(const std::string& node) const;
    // Runs fn on every entry, last first, tolerating deletions made by fn.
    void ForEachLastFirst(const std::function<void(TPeer&)>& fn);

  private:
    struct Entry {
        std::unique_ptr<TPeer> peer;
        bool incoming = false;  // an accepted connection (else a peer this side calls)
        bool hasRow = false;
        bool deleted = false;
        // Seconds when the entry became the spare of crossed calls; -1 when it is none.
        std::int64_t spareSince = -1;
        std::int64_t acceptedAtMs = 0;  // clock tick when the connection was accepted
        [[nodiscard]] bool IsSpare() const { return spareSince >= 0; }
    };

    // The other connected session with the same peer, called by the other side, when the
    // entry is connected itself; or null.
    Entry* CrossedTwin(const Entry& entry) const;
    // The spare of the same peer that is still connected, or null.
    Entry* ConnectedSpareOf(const Entry& entry) const;
    // Whether this end sorts before the peer's end: by listening port, then name, then
    // address. Empty when the two cannot be told apart.
    std::optional<bool> OwnEndIsLower(const TPeer& peer) const;
    // Deletes every entry with the peer's address and port except keep and spare.
    void DeleteOthers(const TPeer& peer, const Entry* keep, const Entry* spare);
    // The spare becomes the kept session: the others of its peer go, it gets the row.
    void PromoteSpare(Entry& spare);
    // Gives up the spares older than kSpareSeconds.
    void ExpireSpares();
    void RemoveRow(Entry& entry);
    // Deletes the oldest "Offline" entry that this side calls; false when there is none.
    bool DropOldestOffline();

    Entry* Find(const TPeer* peer) const;
    // Runs fn on every entry, last first; entries deleted meanwhile stay alive until the
    // outermost pass has ended.
    void ForEachEntryLastFirst(const std::function<void(Entry&)>& fn);
    // Tags a session's socket with the session and routes its events here.
    void Attach(TcpSocket& socket, TPeer& peer);
    // Connection events of a session's socket.
    // Socket events of a session's connection; peer is the session the socket was attached to
    // (it may be gone by then: each handler looks it up first).
    void OnConnected(TPeer* peer, int error);
    void OnClosed(TPeer* peer);
    void OnDataAvailable(TcpSocket& socket, TPeer* peer, int error);
    void OnDataSent(TPeer* peer);
    void OnSessionAvailable();
    // Counts a failed call; at the second in a row the peer is dead and deleted (true).
    bool CountFailure(Entry& entry);
    void AddRow(Entry& entry);
    void Log(const std::string& text);
    // Destroys the sessions of deleted entries (posted to the loop).
    void ScheduleBurial();

    ConnectionManagerHost& host_;
    EventLoop& loop_;
    PeerListObserver* observer_ = nullptr;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<std::unique_ptr<Entry>> deleted_;
    bool burialPosted_ = false;
    int passDepth_ = 0;  // passes over the list in progress (nested event loops nest them)
    std::unique_ptr<HostResolver> resolver_;
    std::unique_ptr<TcpSocket> listener_;
    std::string listenerPort_;
    TimerId acceptPause_ = 0;  // the timer that resumes a paused listener
    TimerId silentCheck_ = 0;  // the once-a-second check of silent accepted connections
    std::uint64_t acceptFailures_ = 0;
    std::uint64_t incomingRefused_ = 0;
    std::int64_t lastRefusalLogMs_ = -1;
    std::int64_t lastCallCycle_ = 0;
    DataTicker ticker_;
    AliveGuard alive_;
};

}  // namespace kv
