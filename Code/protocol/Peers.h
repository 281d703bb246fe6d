// The session with one peer (TPeer) over one TCP connection: send queue and pump with its
// acknowledgement window, receive loop, command dispatch, handshake and login, chat and alerts.
//
// A session knows nothing about windows, sockets or settings files: it reaches its owner (the
// installation and its connection manager) through PeerHost, the file commands through an
// optional FileCommandHandler, and its connection through PeerConnection. Everything runs on the
// one event-loop thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <istream>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AliveGuard.h"
#include "protocol/PeersEnvelope.h"
#include "protocol/PeersInputBuffer.h"

namespace kv {

class Clock;          // platform/Clock.h
class LoginThrottle;  // protocol/PeersLogin.h
class PeerEvents;     // protocol/PeerEvents.h
class RightsLookup;   // protocol/RightsLookup.h
class TPeer;
class TSendObj;
struct TFileObj;  // a file transfer (built with the file-transfer service)

// ---- Command codes ----
namespace cmd {
inline constexpr std::uint16_t Info = 8;
inline constexpr std::uint16_t Acknowledge = 10;
inline constexpr std::uint16_t ErrorText = 12;
inline constexpr std::uint16_t Challenge = 14;
inline constexpr std::uint16_t Login = 16;
inline constexpr std::uint16_t HaveNodeList = 18;
inline constexpr std::uint16_t Alert = 100;
inline constexpr std::uint16_t DenyAlert = 102;
inline constexpr std::uint16_t WantChat = 200;
inline constexpr std::uint16_t DenyChat = 202;
inline constexpr std::uint16_t AbleChat = 204;
inline constexpr std::uint16_t ChatLine = 206;
inline constexpr std::uint16_t ChatDraft = 208;
inline constexpr std::uint16_t WantList = 300;
inline constexpr std::uint16_t DenyList = 302;
inline constexpr std::uint16_t AbleList = 304;
inline constexpr std::uint16_t GiveFolderList = 306;
inline constexpr std::uint16_t FolderList = 308;
inline constexpr std::uint16_t GiveFileList = 310;
inline constexpr std::uint16_t FileList = 312;
inline constexpr std::uint16_t GiveFileSet = 314;
inline constexpr std::uint16_t FileSet = 316;
inline constexpr std::uint16_t WantUpload = 400;
inline constexpr std::uint16_t DenyUpload = 402;
inline constexpr std::uint16_t AbleUpload = 404;
inline constexpr std::uint16_t GiveFileHead = 406;
inline constexpr std::uint16_t DenyDownload = 408;
inline constexpr std::uint16_t HaveFileHeadByHim = 410;
inline constexpr std::uint16_t HaveFileHeadByMe = 412;
inline constexpr std::uint16_t FileHeadTaken = 414;
inline constexpr std::uint16_t FileBodyByHim = 416;
inline constexpr std::uint16_t FileBodyByMe = 418;
inline constexpr std::uint16_t FileTailByHim = 420;
inline constexpr std::uint16_t FileTailByMe = 422;
inline constexpr std::uint16_t DeleteFiles = 430;
inline constexpr std::uint16_t DenyDelete = 432;
inline constexpr std::uint16_t RenameFile = 440;
inline constexpr std::uint16_t DenyRename = 442;
inline constexpr std::uint16_t MakeFolder = 450;
inline constexpr std::uint16_t DenyMakeFolder = 452;
inline constexpr std::uint16_t FolderMade = 454;
inline constexpr std::uint16_t MakeFile = 460;
inline constexpr std::uint16_t DenyMakeFile = 462;
inline constexpr std::uint16_t FileMade = 464;
inline constexpr std::uint16_t FileStopByHim = 470;
inline constexpr std::uint16_t FileStopByMe = 472;
}  // namespace cmd

// Access right numbers (the rights store's bits).
namespace right {
inline constexpr int Alert = 0;
inline constexpr int Chat = 1;
inline constexpr int Browse = 2;
inline constexpr int Download = 3;
inline constexpr int Upload = 4;
inline constexpr int Delete = 5;
inline constexpr int Rename = 6;
inline constexpr int NewFile = 7;
inline constexpr int NewFolder = 8;
}  // namespace right

// Flow control: a sender stops while more than kSendWindow bytes are unacknowledged; a receiver
// acknowledges once more than kAckAfter - 1 bytes were received and its buffer holds no partial
// packet (whole packets are acknowledged before they are decoded). Two peers of this program
// that agreed on the wide window use larger numbers (PeersExtensions.h), and acknowledge
// without waiting for the buffer to end on a packet's end.
inline constexpr std::int32_t kSendWindow = 16384;
inline constexpr std::int32_t kAckAfter = 8192;
// Bound of one send step, so one session's transfer leaves room for the others.
inline constexpr int kMaxPiecesPerStep = 64;
// Back-pressure. While more than kMaxQueuedBytes of blocks wait in a session's send queue
// (replies the peer has not read), the peer's further requests are held instead of served;
// only its acknowledgements are still taken, so the queue can drain. While the held requests
// and the bytes not yet unpacked pass kMaxHeldBytes, nothing more is read from the connection
// (the peer's writes then wait in TCP). Nothing is dropped: held requests are served in order
// once the queue is below the bound again.
inline constexpr std::size_t kMaxQueuedBytes = 1 << 20;
inline constexpr std::size_t kMaxHeldBytes = 1 << 20;
// Bytes a connection reads per data-available event (TPeer::ReceiveCapacity); two peers of
// this program that agreed on the wide window read more at once while data streams in
// (PeersExtensions.h).
inline constexpr std::size_t kReceiveCapacity = 32768;

// ---- Session states ----
enum PeerState : std::uint8_t {
    psOffline = 0,
    psCalling = 1,
    psWrongKey = 2,
    psReady = 3,
};
// "Offline", "Calling", "Wrong key", "Ready"; empty for any other value.
const char* PeerStateText(int state);
// Icon index of the state in the main window's image list: 0, 1, 21, 2; -1 for others.
int PeerStateIcon(int state);

// ---- What a session needs from its connection (the TCP layer, or a test pipe) ----
class PeerConnection {
  public:
    virtual ~PeerConnection() = default;
    // The connection is established (not connecting, not closed).
    [[nodiscard]] virtual bool IsConnected() const = 0;
    // Nothing handed to Send is still waiting to go out.
    [[nodiscard]] virtual bool AllSent() const = 0;
    // Queues all bytes for sending without blocking; false when not connected.
    virtual bool Send(std::string_view bytes) = 0;
    // Closes gracefully; the owner receives the closed event as usual.
    virtual void Close() = 0;
    // The owner stopped reading because the session wanted no input (TPeer::WantsInput):
    // reading may go on now.
    virtual void ResumeReceiving() {}
    // The peer agreed on the wide window: the connection may hold that much in flight.
    virtual void WidenReceiving() {}
};

// ---- What a session needs from its owner (the installation and its connection manager) ----
class PeerHost {
  public:
    virtual ~PeerHost() = default;

    // Settings.
    [[nodiscard]] virtual std::string MyName() const = 0;
    [[nodiscard]] virtual std::string MyPort() const = 0;  // decimal text
    [[nodiscard]] virtual bool UseCompression() const = 0;
    // Whether MyKey is not empty (packets are then encrypted).
    [[nodiscard]] virtual bool KeySet() const = 0;
    // The one session cipher built from MyKey, shared by all sessions; absent when the key is
    // empty or could not key the cipher.
    [[nodiscard]] virtual blowfish::Context* SessionCipher() const = 0;
    // The installation's block compressor (not re-entrant; used one call at a time).
    virtual MemCmpr& Compressor() = 0;
    // The access-rights store (passwords and rights per peer name).
    virtual RightsLookup& Rights() = 0;
    // Where the session reports log lines, boxes, chat and browser replies.
    virtual PeerEvents& Events() = 0;
    [[nodiscard]] virtual const Clock& GetClock() const = 0;
    // The controller's whole-second time base.
    [[nodiscard]] virtual std::int64_t Seconds() const = 0;
    // Wall-clock time for the state time ("Since" column). Tests may override.
    [[nodiscard]] virtual std::time_t Now() const { return std::time(nullptr); }
    // Plays a wave file of the Media folder ("GetOnline.wav") when sounds are switched on.
    virtual void PlayEventSound(const std::string& mediaName) = 0;

    // Address discovery: whether the installation is signed in, and the node list a peer sent
    // (one "address:port" per entry) to replace NodeList and merge into the peer list (the
    // owner notes the time as for a list from its discovery). Only called while SignedIn().
    [[nodiscard]] virtual bool SignedIn() const = 0;
    virtual void MergeNodeList(std::vector<std::string> nodes) = 0;

    // Peer list. On every Info received, in this order: PeerIdentified (the owner adds the
    // peer's row if it has none, exactly as for an offline peer, playing "GetOnline.wav", then
    // sets the row's caption to the name and its Port cell; the owner may delete other
    // sessions with the same peer first, and of two crossed calls it may keep this session
    // without a row for a while), RemoveDuplicates (deletes every OTHER session with the same
    // address and port that the owner does not keep; never this one), RefreshPeerRow.
    // RefreshPeerRow is also called on every state change made by the session itself.
    virtual void PeerIdentified(TPeer& peer) = 0;
    virtual void RemoveDuplicates(TPeer& peer) = 0;
    virtual void RefreshPeerRow(TPeer& peer) = 0;

    // The session has new work (something was queued): the owner makes sure a data tick runs
    // while TPeer::HasWork() is true for some session.
    virtual void PeerHasWork(TPeer& peer) { (void)peer; }

    // The extensions (protocol/PeersExtensions.h feature bits) this side offers to peers of this
    // program; 0 keeps every session to the common protocol.
    [[nodiscard]] virtual std::uint32_t OfferedExtensions() const;

    // Handler of the file commands (browsing service, transfers); absent until installed. It
    // must stay alive as long as any session, which calls it from its destructor too.
    virtual class FileCommandHandler* Files() { return nullptr; }

    // The slow-down of failed logins shared by all sessions; absent: none.
    virtual LoginThrottle* Logins() { return nullptr; }
};

// ---- The file commands, served by the file-system and transfer service ----
// The session checks the rights of requests and sends the denials itself; everything else of
// codes 306-316 and 402-472, and every ErrorText (12) before its box is shown, is handed over
// here. Without a FileCommandHandler those codes are
// ignored like unknown ones. Done by the session, not here: WantUpload (400) entirely (log
// "WantUpload:", reply 404 or 402); for GiveFileHead (406) the connected and free-slot-1 test,
// the denial 408 and its log line; for HaveFileHeadByHim (410) the log line
// "HaveFileHeadByHim: " + folder + name, the denial 402 and its log line; the warning boxes of
// the denials 432, 442, 452 and 462 (which are handed over afterwards, for the browser's
// refresh).
class FileCommandHandler {
  public:
    virtual ~FileCommandHandler() = default;
    // A request that passed its rights check, or a reply or denial addressed to this side.
    virtual void HandleFileCommand(TPeer& peer, std::uint16_t code, std::string_view data) = 0;
    // The session's connection closed (ResetSession) / the session is being destroyed.
    virtual void SessionReset(TPeer& peer) { (void)peer; }
    virtual void SessionDestroyed(TPeer& peer) { (void)peer; }
};

// ---- Send queue items ----
// Called each time a piece of the item has been handed to the connection (and once for an
// empty stream). Packets leave in the order their pieces were taken.
using SendCallback = std::function<void(TPeer& peer, TSendObj& item)>;

class TSendObj {
  public:
    TSendObj() = default;
    ~TSendObj();
    TSendObj(const TSendObj&) = delete;
    TSendObj& operator=(const TSendObj&) = delete;

    std::uint32_t code = 0;                // command code of every packet made from this item
    std::int64_t time = 0;                 // tick (ms) when the last piece was read (streams)
    bool kind = false;                     // false = block, true = stream
    std::string data;                      // the block's data
    std::unique_ptr<std::istream> stream;  // the file being sent (streams)
    std::int64_t streamSize = 0;           // size of the stream
    std::int64_t progress = 0;             // bytes taken so far
    std::int32_t error = 0;                // 0, or the transfer error that ends the item
    std::uint32_t checksum = 0xFFFFFFFFu;  // running CRC-32 register of the bytes read
    std::uint64_t transfer = 0;            // serial of the transfer of this stream; 0: none
    SendCallback callback;                 // optional

    [[nodiscard]] std::int64_t Size() const {
        return kind ? (stream ? streamSize : 0) : static_cast<std::int64_t>(data.size());
    }
    // Identity that survives the item (pointers may be reused after removal).
    [[nodiscard]] std::uint64_t Serial() const { return serial_; }

  private:
    friend class TPeer;
    std::uint64_t serial_ = 0;
};

// ---- The session ----
class TPeer {
  public:
    // A session for a known address (state psOffline) or for an accepted connection (psReady,
    // empty port). The owner sets the connection before StartSession.
    TPeer(PeerHost& host, std::string address, std::string port, PeerState state);
    ~TPeer();
    TPeer(const TPeer&) = delete;
    TPeer& operator=(const TPeer&) = delete;

    // Lets objects that outlive a reference to the session (transfers) notice that it is gone.
    [[nodiscard]] AliveGuard::Token Watch() const { return alive_.Watch(); }

    // Identity.
    [[nodiscard]] const std::string& Name() const { return name_; }
    // The announced name, or "New Name" while none is known.
    [[nodiscard]] std::string DisplayName() const;
    [[nodiscard]] const std::string& Address() const { return address_; }
    [[nodiscard]] const std::string& Port() const { return port_; }
    void SetAddress(std::string address) { address_ = std::move(address); }
    void SetPort(std::string port) { port_ = std::move(port); }

    // State and the time of its last change.
    [[nodiscard]] PeerState State() const { return state_; }
    // Ready and on a live connection: packets can go out now.
    [[nodiscard]] bool IsReady() const {
        return state_ == psReady && connection_ && connection_->IsConnected();
    }
    // Sets the state and the state time (also when unchanged: a call, connect, failure or
    // disconnect always stamps the time). Does not refresh the row: the caller does.
    void SetState(PeerState state);
    [[nodiscard]] std::time_t StateTime() const { return stateTime_; }
    void StampStateTime();

    [[nodiscard]] bool IsLoggedIn() const { return loggedIn_; }
    [[nodiscard]] const std::string& ChallengeText() const { return challenge_; }

    // Owner's bookkeeping (connection manager).
    std::uint32_t callFailures = 0;  // consecutive failed calls
    std::int32_t queuedTasks = 0;    // transfers queued for this peer, not started
    // Serial numbers of the transfers in the two slots (0: free); the transfer service keeps
    // them and resolves them through its task list.
    std::uint64_t ownTransfer = 0;   // slot 0: the transfer this side started
    std::uint64_t peerTransfer = 0;  // slot 1: the transfer the peer started

    // Connection. The session owns it; replacing it destroys the old one.
    void SetConnection(std::unique_ptr<PeerConnection> connection);
    [[nodiscard]] PeerConnection* Connection() const { return connection_.get(); }
    std::unique_ptr<PeerConnection> TakeConnection();

    // The connection is up (accepted, or a call succeeded): queues Info. The owner does the
    // rest of its own bookkeeping (state, failures, sound, log) before calling this.
    void StartSession();
    // The connection closed: the chat window goes to its closed state, the file browser is
    // released, the receive buffer and both counters are cleared, the state becomes psOffline
    // with the state time now. The row refresh is the owner's.
    void ResetSession();

    // Receive side. AppendReceived takes one chunk from the connection; ProcessReceived is the
    // receive loop of the data tick (unpacks and dispatches every complete packet).
    void AppendReceived(std::string_view chunk);
    // The same without a copy: a connection reads up to n bytes straight into ReceiveRoom(n)
    // (valid until the next call on the session) and reports the count read to
    // CommitReceived. ReceiveCapacity is the n one read should ask for.
    [[nodiscard]] char* ReceiveRoom(std::size_t n) { return input_.Room(n); }
    void CommitReceived(std::size_t n);
    [[nodiscard]] std::size_t ReceiveCapacity() const;
    void ProcessReceived();
    // Runs the handler of one received command (called by ProcessReceived for every command
    // unpacked; codes without a handler are ignored).
    void Dispatch(std::uint16_t code, std::string_view data);

    // Send side.
    void PostBlock(std::uint16_t code, std::string data, SendCallback callback = {});
    // Queues a stream item (file body) of the given size; its checksum starts at all ones.
    TSendObj& PostStream(std::unique_ptr<std::istream> stream, std::int64_t size,
                         std::uint16_t code, std::uint64_t transfer, SendCallback callback);
    // One step of the send pump: while the connection takes everything at once and the window
    // allows, takes pieces (blocks before streams), packs them and hands them over in batches
    // of about BatchSize() bytes; at most kMaxPiecesPerStep pieces per step.
    void SendStep();
    // The connection reports that everything handed to it has gone out: runs the pump again.
    void DataSent();
    // Removes an item (e.g. a cancelled transfer's stream) from the queue and destroys it.
    // Safe from inside the item's own callback.
    void RemoveItem(const TSendObj* item);
    // The same for the item with this serial number; nothing when it is gone already.
    void RemoveItemBySerial(std::uint64_t serial) { EraseItem(serial); }
    // Empties the send queue (before a new call).
    void ClearSendQueue();
    [[nodiscard]] const std::list<std::unique_ptr<TSendObj>>& SendQueue() const { return queue_; }

    // Whether a data tick would do something for this session: received bytes not processed
    // yet, or an item the pump could send now.
    [[nodiscard]] bool HasWork() const;

    // Extensions both sides offered on this connection (protocol/PeersExtensions.h bits).
    [[nodiscard]] std::uint32_t Agreed() const { return offered_ & theirs_; }
    [[nodiscard]] bool Agreed(std::uint32_t feature) const { return (Agreed() & feature) != 0; }
    // The window this side sends in, and the step after which it acknowledges.
    [[nodiscard]] std::int32_t SendWindow() const;
    [[nodiscard]] std::int32_t AckStep() const;
    // The size at which the pump hands a batch of packets to the connection.
    [[nodiscard]] std::size_t BatchSize() const;
    // Back-pressure (see kMaxQueuedBytes). Bytes of blocks still to send; whether requests
    // are held now; the held requests and their bytes; whether the owner should read more
    // from the connection. An owner that skips a read because of WantsInput calls
    // InputDeclined, and the session calls ResumeReceiving on its connection once it wants
    // input again.
    [[nodiscard]] std::size_t QueuedBytes() const { return queuedBytes_; }
    [[nodiscard]] bool Throttled() const { return queuedBytes_ > kMaxQueuedBytes; }
    [[nodiscard]] std::size_t HeldCount() const { return held_.size(); }
    [[nodiscard]] std::size_t HeldBytes() const { return heldBytes_; }
    [[nodiscard]] bool WantsInput() const;
    void InputDeclined() { inputDeclined_ = true; }

    // Flow-control counters and the receive buffer (for the owner's diagnostics and tests).
    [[nodiscard]] std::int32_t Unacknowledged() const { return unacknowledged_; }
    [[nodiscard]] std::int32_t ReceivedSinceAck() const { return receivedSinceAck_; }
    [[nodiscard]] std::string_view ReceiveBuffer() const { return input_.View(); }

    // Windows linked to this session (the desktop tells the session).
    [[nodiscard]] bool HasChatWindow() const { return chatOpen_; }
    void SetChatWindow(bool open) { chatOpen_ = open; }
    [[nodiscard]] bool HasFileBrowser() const { return browserOpen_; }
    void SetFileBrowser(bool open) { browserOpen_ = open; }

    // User actions (peer actions of the main window and the chat window).
    void SendAlert(std::string_view message);  // trimmed; nothing for an empty message
    void RequestChat();                        // WantChat
    void SendChatLine(std::string_view line);
    void SendChatDraft(std::string_view text);
    void RequestBrowse();  // WantList

    [[nodiscard]] PeerHost& Host() const { return host_; }

  private:
    [[nodiscard]] EnvelopeContext Envelope() const;
    [[nodiscard]] bool Granted(int rightIndex) const;
    void ChangeStateByPacket(PeerState state);
    // Resets the received count and sends an acknowledgement (queued when it cannot go now).
    void Acknowledge();
    void Warn(const std::string& text);
    void Log(const std::string& text);
    void OpenChat();
    void HandleFileCommand(std::uint16_t code, std::string_view data);
    TSendObj* FindItem(std::uint64_t serial) const;
    TSendObj* PickItem() const;
    void EraseItem(std::uint64_t serial);
    // Runs the callback of an item if it has one; false when the session was destroyed inside.
    bool RunCallback(std::uint64_t serial);

    // Serves held requests while the queue allows, and resumes reading when input is wanted.
    void ReleaseHeld();
    void ResumeInputIfWanted();

    void OnInfo(FieldReader& r);
    void OnChallenge(FieldReader& r);
    void OnLogin(FieldReader& r);
    void OnHaveNodeList(FieldReader& r);
    void OnAlert(FieldReader& r);
    void OnWantChat();
    void OnAbleChat();
    // Extensions (PeersExtensions.cpp).
    void OfferExtensions();
    void OnExtensionOffer(std::string_view data);
    void OnExtensionAgree(std::string_view data);

    PeerHost& host_;
    std::string name_;
    std::string address_;
    std::string port_;
    InputBuffer input_;            // received bytes not unpacked yet
    bool receivePending_ = false;  // bytes arrived since the receive loop last ran dry
    bool streaming_ = false;       // the last read filled kReceiveCapacity or more
    std::string challenge_;
    std::unique_ptr<PeerConnection> connection_;
    PeerState state_ = psOffline;
    std::time_t stateTime_ = 0;
    bool loggedIn_ = false;
    bool chatOpen_ = false;
    bool browserOpen_ = false;
    bool cipherWarned_ = false;  // "no usable key" logged since the last packet went out
    bool pumping_ = false;       // a send step is running (a nested loop may call it again)
    std::string batch_;          // packets of the running send step (kept for its capacity)
    std::uint64_t nextSerial_ = 1;
    std::list<std::unique_ptr<TSendObj>> queue_;
    std::int32_t unacknowledged_ = 0;
    std::int32_t receivedSinceAck_ = 0;
    // Extensions of this connection: offered by this side, offered by the peer, and whether
    // the peer's agreement (after which its window is wide) has arrived.
    std::uint32_t offered_ = 0;
    std::uint32_t theirs_ = 0;
    bool wideAcks_ = false;
    std::size_t queuedBytes_ = 0;  // unsent bytes of the queued blocks
    struct Held {
        std::uint16_t code;
        std::string data;
    };
    std::list<Held> held_;  // requests received while throttled, in order
    std::size_t heldBytes_ = 0;
    bool inputDeclined_ = false;
    // Shared with handlers that may run nested event loops (modal boxes): lets the session
    // notice that it was destroyed meanwhile.
    AliveGuard alive_;
};

}  // namespace kv
