// TCP connection layer: one non-blocking socket object per connection or listener, driven by
// the event loop, reporting through callbacks on the loop's thread. Nothing here blocks.
//
// Event order on one connection:
//   outgoing call: OnSessionConnected first (error 0), then OnDataAvailable and OnDataSent in
//                  arrival order, OnSessionClosed last and at most once. A call that fails gets
//                  only OnSessionConnected with the error, never OnSessionClosed.
//   accepted:      no OnSessionConnected; the rest as above.
//   listener:      OnSessionAvailable while connections wait to be accepted.
//
// Reading is level-triggered, one read per event: OnDataAvailable is raised while unread bytes
// remain, and the owner calls Receive once per event (for example with a capacity of 32768).
// An event whose owner did not read is not repeated until the owner calls Receive; the same
// holds for OnSessionAvailable and Accept. The end of the stream is reported as
// OnSessionClosed(0) only after every byte before it was delivered. (This is the "receive loop"
// mode the sessions ask for; the layer never reads by itself.)
//
// Sending never blocks: Send queues all the bytes (without limit) and returns their count;
// they are written as the connection accepts them. AllSent() is false from a Send until the
// OnDataSent event that reports the drained queue; that event always comes from the loop,
// never inside Send, and once per drain however many Sends were queued.
//
// Errors are errno values passed through unchanged (0 is success); name lookups use the codes
// of HostLookup.h. SocketErrorText gives their texts.
//
// Lifetime: the object may be destroyed at any time, also inside one of its own callbacks;
// destroying it closes the connection and nothing is delivered to it afterwards. Callbacks
// of a Close() come later from the loop and are dropped if the object is destroyed or starts
// a new connection first. The object must not outlive its loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/AliveGuard.h"
#include "platform/EventLoop.h"

namespace kv {

class HostResolver;
class PendingLookup;

enum class TcpState {
    kClosed,      // no connection (also after a failed call or after Close)
    kResolving,   // Connect is looking up the host name
    kConnecting,  // Connect is waiting for the connection to be established
    kConnected,   // connected (a call that succeeded, or an adopted connection)
    kListening,   // Listen succeeded
};

class TcpSocket {
  public:
    // Every event carries the socket it concerns and an error code (0 = success).
    using Handler = std::function<void(TcpSocket& socket, int error)>;

    explicit TcpSocket(EventLoop& loop);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Listener: a connection waits to be accepted (error is always 0).
    Handler OnSessionAvailable;
    // Outgoing call: the connect ended; error 0 means connected.
    Handler OnSessionConnected;
    // Bytes have arrived and wait for Receive.
    Handler OnDataAvailable;
    // The send queue has drained; the owner may send more. The error is always 0: a write
    // that fails ends the connection with OnSessionClosed(error).
    Handler OnDataSent;
    // The connection ended: closed by the remote side (error 0), broken (an errno value such
    // as ECONNRESET), or closed by Close (error 0). Last event of a connection.
    Handler OnSessionClosed;

    // Remote address to call (dotted IPv4 or a host name) or local address to listen on
    // ("0.0.0.0" when empty); port as decimal text. Read by Connect and Listen.
    void SetAddress(std::string address) { address_ = std::move(address); }
    const std::string& Address() const { return address_; }
    void SetPort(std::string port) { port_ = std::move(port); }
    const std::string& Port() const { return port_; }
    static constexpr const char* Protocol() { return "tcp"; }

    // Host names given to Connect are resolved with this resolver (not owned; it must outlive
    // the lookups it starts). Default: the system resolver.
    void SetResolver(HostResolver* resolver) { resolver_ = resolver; }

    TcpState State() const { return state_; }
    bool IsConnected() const { return state_ == TcpState::kConnected; }
    // True when nothing queued for sending is left (see the header comment).
    bool AllSent() const { return allSent_; }
    // The error code of the last failed operation.
    int LastError() const { return lastError_; }
    // Bytes queued and not yet handed to the system.
    std::size_t QueuedBytes() const { return queuedBytes_; }

    // Starts listening on Address() and Port() (port "0" picks a free one, see LocalPort).
    // Fails (false, LastError set) when the object is in use, the address is not dotted or
    // the port cannot be bound.
    bool Listen();
    // Listener: takes one waiting connection and returns its descriptor, or -1 (LastError set,
    // EAGAIN when none waits). Give the descriptor to Adopt of a fresh socket object.
    int Accept();
    // Stops (true) or resumes (false) watching for incoming data or connections; a listener
    // that cannot accept for want of descriptors pauses instead of being woken again at once.
    void PauseReading(bool paused);
    // Takes ownership of an accepted descriptor: the object is connected at once (no
    // OnSessionConnected). False (descriptor closed, LastError set) when the object is in use.
    bool Adopt(int fd);
    // Starts calling Address():Port(). Every failure of the call itself (bad address or port,
    // name not found, refused, unreachable) comes as OnSessionConnected with the error.
    // Returns false (LastError EISCONN) only when the object is not closed.
    bool Connect();

    // Queues bytes for sending and returns their count; -1 with LastError ENOTCONN when the
    // socket is not connected. An empty send queues nothing and raises no event.
    std::int64_t Send(std::string_view bytes);
    std::int64_t Send(std::string&& bytes);  // takes the string's buffer instead of copying
    std::int64_t Send(const char* text) { return Send(std::string_view(text)); }

    // Copies up to capacity bytes that have arrived into buffer and returns the count; 0 when
    // nothing is there, -1 on failure (LastError set; ENOTCONN when not connected).
    std::int64_t Receive(char* buffer, std::size_t capacity);
    // The same, appending to out.
    std::int64_t Receive(std::string& out, std::size_t capacity);

    // Closes gracefully: bytes still queued are written first (in the background), then the
    // connection is shut down and closed. A connected socket gets OnSessionClosed(0) later from
    // the loop; a listener or an unfinished call gets no event. Nothing when already closed.
    void Close();

    // The remote address of a connected socket as dotted text ("" when not connected).
    std::string PeerAddress() const;
    // The remote port of a connected socket (0 when not connected).
    int PeerPort() const;
    // The local port the socket is bound to (listener or connection; 0 when none).
    int LocalPort() const;
    // Gives a connected socket a system receive buffer of at least this many bytes, when the
    // system allows that much (net.core.rmem_max). A size once set turns the system's own
    // sizing off for the connection, so a smaller grant is never asked for: then nothing
    // changes. False when nothing was set.
    bool RaiseReceiveBuffer(int bytes);

  private:
    struct Chunk {
        std::string bytes;
        std::size_t offset = 0;
    };

    void StartConnect(const std::string& address);
    void FailConnect(int error);
    void OnIo(unsigned flags);
    void HandleConnecting(unsigned flags);
    void HandleReadable();
    void HandleWritable();
    void HandleAccept();
    bool Flush();  // writes what the system takes; false (LastError set) on a write error
    bool Watch(unsigned flags);  // false (LastError set, descriptor released) when it cannot
    void SetInterest();          // asks the loop for what the state needs now
    void Broken(int error);
    void ReleaseFd(bool graceful);
    std::int64_t QueueSend(std::string&& bytes);
    void ReportDrained();  // posts the data-sent event for a queue that drained inside Send
    // Invokes a handler on a copy (the object may be destroyed inside); false when it was.
    bool Deliver(const Handler& handler, int error);

    EventLoop& loop_;
    HostResolver* resolver_ = nullptr;
    std::unique_ptr<HostResolver> ownResolver_;
    std::unique_ptr<PendingLookup> lookup_;
    std::string address_;
    std::string port_;
    TcpState state_ = TcpState::kClosed;
    int fd_ = -1;
    WatchId watch_ = 0;
    unsigned interest_ = 0;  // flags the watch asks for now
    int lastError_ = 0;
    int pendingError_ = 0;  // a failure seen by Send or Receive, reported with the close
    bool allSent_ = true;
    bool readPaused_ = false;  // the owner skipped a read: wait for Receive/Accept
    bool readSinceEvent_ = false;
    bool dataSentPosted_ = false;
    std::deque<Chunk> queue_;
    std::size_t queuedBytes_ = 0;
    // Cleared when the object dies; callbacks and posted work check it.
    AliveGuard alive_;
    // Counts connections on this object so work posted for an earlier one is dropped.
    std::uint64_t serial_ = 0;
};

// The text for an error code of this layer: strerror for errno values, fixed texts for the
// lookup codes of HostLookup.h.
std::string SocketErrorText(int error);

}  // namespace kv
