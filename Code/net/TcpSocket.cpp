/*
 * Drives each TcpSocket through the closed, resolving, connecting, connected and listening states
 * on one non-blocking IPv4 descriptor watched by the event loop. OnIo dispatches readiness by
 * state. Listeners raise the accept event, connecting sockets read SO_ERROR, and connected sockets
 * peek for data or the end of the stream and flush the send queue. Outgoing bytes are written
 * straight away when nothing waits; otherwise they are kept as chunks and written with sendmsg as
 * the connection accepts them. Every callback goes through Deliver, and every posted task checks
 * the alive token and the connection serial, so work for a destroyed object or an earlier
 * connection is dropped. A graceful close that still has bytes queued hands the descriptor and
 * those bytes to a Lingerer, which owns itself through its loop callbacks and finishes the writes
 * for up to kLingerMs.
 */
#include "net/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "net/HostLookup.h"

namespace kv {
namespace {

// Packets are whole writes and acknowledgements are tiny: Nagle's algorithm would hold an
// acknowledgement back behind unacknowledged data and stall the sender's window.
void NoDelay(int fd) {
    const int on = 1;
    // The return value is ignored: a socket that refuses the option still works, only with Nagle's
    // algorithm on.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

namespace {

// At most this many queued chunks go into one sendmsg; Flush and Lingerer::OnIo loop, so a longer
// queue is written over several calls.
constexpr int kMaxIov = 64;
// A closed connection whose peer does not take the last bytes is dropped after this long.
constexpr std::int64_t kLingerMs = 60'000;

// Port text to number: decimal digits only (surrounding blanks allowed), 0 to 65535.
bool ParsePort(const std::string& text, int& port) {
    // Blanks are trimmed only at the ends; a blank between digits fails the digit check, so " 8 0"
    // is refused while " 80 " gives 80.
    std::size_t b = text.find_first_not_of(" \t");
    std::size_t e = text.find_last_not_of(" \t");
    // An empty or all-blank text has no first non-blank and is refused before e is used.
    if (b == std::string::npos) return false;
    long value = 0;
    for (std::size_t i = b; i <= e; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        // Checked after every digit, so "70000" fails at its fifth digit and value can never
        // overflow however long the text is.
        if (value > 65535) return false;
    }
    port = static_cast<int>(value);
    return true;
}

// Builds an IPv4 socket address from an address and a port in host byte order, converting both to
// network order.
sockaddr_in MakeAddress(std::uint32_t ip, int port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(ip);
    sin.sin_port = htons(static_cast<std::uint16_t>(port));
    return sin;
}

// Writes queued chunks with one sendmsg; returns the count written or -1 (errno set).
template <typename Queue>
ssize_t WriteSome(int fd, const Queue& queue) {
    iovec iov[kMaxIov];
    int n = 0;
    // Each chunk contributes only its unwritten tail, from offset to the end; the queue itself is
    // changed later by Consume, once the written count is known.
    for (auto it = queue.begin(); it != queue.end() && n < kMaxIov; ++it, ++n) {
        iov[n].iov_base = const_cast<char*>(it->bytes.data() + it->offset);
        iov[n].iov_len = it->bytes.size() - it->offset;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(n);
    ssize_t w;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal;
        // MSG_DONTWAIT keeps the call from blocking.
        w = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (w < 0 && errno == EINTR);
    return w;
}

// Drops count written bytes from the front of the queue. Example: chunks of 10 bytes at offset 4
// and 5 bytes at offset 0 with a count of 8 pop the first (6 left) and leave the second at offset
// 2.
template <typename Queue>
void Consume(Queue& queue, std::size_t count) {
    while (count > 0 && !queue.empty()) {
        auto& front = queue.front();
        const std::size_t left = front.bytes.size() - front.offset;
        if (count < left) {
            front.offset += count;
            return;
        }
        count -= left;
        queue.pop_front();
    }
}

// Reads and drops what has arrived, so that closing does not answer unread data with a reset.
// Returns false at the end of the stream or on an error.
bool DiscardInput(int fd) {
    char buffer[16384];
    // At most 64 reads of 16384 bytes, so one call drops up to 1 MiB and returns true even if more
    // is still waiting.
    for (int i = 0; i < 64; ++i) {
        const ssize_t r = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (r > 0) continue;
        // r is 0 at the end of the stream and negative on an error; only would-block or an
        // interruption counts as still open.
        return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
}

void ShutdownAndClose(int fd) {
    // Sends the end of the stream first, so the peer sees a normal close while its unread data is
    // being drained.
    shutdown(fd, SHUT_WR);
    DiscardInput(fd);
    close(fd);
}

// Finishes a closed connection in the background: writes the bytes still queued, then shuts
// down and closes. Owned by its own loop callbacks, so it lives until it unregisters them (or
// the loop is destroyed, which closes the descriptor too).
class Lingerer : public std::enable_shared_from_this<Lingerer> {
  public:
    // Both lambdas capture self, so the Lingerer lives as long as its watch or its timer holds one
    // of them.
    template <typename Queue>
    static void Start(EventLoop& loop, int fd, Queue&& queue) {
        // Built with new because the constructor is private.
        auto self = std::shared_ptr<Lingerer>(new Lingerer(loop, fd));
        // The chunks are moved out of the caller's queue with their offsets, so partly written
        // chunks resume where they stopped.
        for (auto& chunk : queue) self->queue_.push_back(std::move(chunk));
        self->watch_ = loop.WatchFd(fd, kIoRead | kIoWrite, [self](unsigned) { self->OnIo(); });
        if (self->watch_ == 0) return;  // self closes the descriptor when it goes
        // When kLingerMs passes, the timer gives up and closes without the graceful shutdown,
        // whatever is still queued.
        self->timer_ = loop.StartTimer(kLingerMs, false, [self] { self->Finish(false); });
    }
    ~Lingerer() {
        if (fd_ >= 0) close(fd_);
    }

    // A queued string and how many of its bytes were already written; ReleaseFd converts
    // TcpSocket's chunks into these.
    struct Chunk {
        std::string bytes;
        std::size_t offset = 0;
    };

  private:
    Lingerer(EventLoop& loop, int fd) : loop_(loop), fd_(fd) {}

    void OnIo() {
        if (fd_ < 0) return;
        // Input is drained on each wake so unread bytes cannot turn the final close into a reset;
        // DiscardInput returns false at the end of the stream or on an error.
        if (!peerDone_ && !DiscardInput(fd_)) {
            peerDone_ = true;  // stop asking for input; the writes tell whether it still reads
            loop_.UpdateWatch(watch_, kIoWrite);
        }
        // Writes until the system stops taking bytes; would-block waits for the next write event,
        // and any other error closes at once.
        while (!queue_.empty()) {
            const ssize_t w = WriteSome(fd_, queue_);
            if (w < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                Finish(false);
                return;
            }
            Consume(queue_, static_cast<std::size_t>(w));
        }
        // Only a fully drained queue ends with the shutdown and the input drain.
        Finish(true);
    }

    void Finish(bool graceful) {
        if (fd_ < 0) return;
        // Unwatch and StopTimer destroy the lambdas that capture self; without this reference the
        // object could be freed in the middle of Finish.
        auto keep = shared_from_this();  // the callbacks below hold the last references
        loop_.Unwatch(watch_);
        loop_.StopTimer(timer_);
        if (graceful)
            ShutdownAndClose(fd_);
        else
            close(fd_);
        // With fd_ at -1, later wakes and a second Finish (the timer after the I/O, or the
        // reverse) do nothing.
        fd_ = -1;
    }

    EventLoop& loop_;
    int fd_;
    WatchId watch_ = 0;
    TimerId timer_ = 0;
    // Set once the peer's input ends or fails; from then on only write readiness is watched.
    bool peerDone_ = false;
    std::deque<Chunk> queue_;
};

}  // namespace

TcpSocket::TcpSocket(EventLoop& loop) : loop_(loop) {}

// The alive token is revoked first so posted work still in the loop sees a dead object; then any
// pending lookup is dropped and the connection closed gracefully, possibly handing queued bytes to
// a Lingerer.
TcpSocket::~TcpSocket() {
    alive_.Revoke();
    lookup_.reset();
    ReleaseFd(true);
}

bool TcpSocket::Deliver(const Handler& handler, int error) {
    // The token is taken before the call, so that Alive() afterwards tells whether the handler
    // destroyed the object.
    AliveGuard::Token alive = alive_.Watch();
    if (handler) {
        Handler copy = handler;  // the object, and handler with it, may die inside
        copy(*this, error);
    }
    return alive.Alive();
}

// Derives the wanted flags from state_ and readPaused_ and calls UpdateWatch only when they differ
// from interest_; states not listed want none.
void TcpSocket::SetInterest() {
    if (watch_ == 0) return;
    unsigned flags = 0;
    switch (state_) {
        case TcpState::kListening:
            flags = readPaused_ ? 0u : unsigned{kIoRead};
            break;
        case TcpState::kConnecting:
            flags = kIoWrite;
            break;
        case TcpState::kConnected:
            flags =
                (readPaused_ ? 0u : unsigned{kIoRead}) | (queue_.empty() ? 0u : unsigned{kIoWrite});
            break;
        default:
            break;
    }
    if (flags != interest_) {
        loop_.UpdateWatch(watch_, flags);
        interest_ = flags;
    }
}

// Registers the descriptor with the loop; readiness goes to OnIo until ReleaseFd unwatches it.
bool TcpSocket::Watch(unsigned flags) {
    interest_ = flags;
    watch_ = loop_.WatchFd(fd_, flags, [this](unsigned ready) { OnIo(ready); });
    if (watch_ != 0) return true;
    // The loop cannot watch the descriptor: give it back, keeping the reason.
    const int error = errno != 0 ? errno : ENOMEM;
    ReleaseFd(false);
    lastError_ = error;
    return false;
}

// Ends the current connection and resets every per-connection field except lastError_ and serial_;
// only a connected socket closes gracefully.
void TcpSocket::ReleaseFd(bool graceful) {
    if (watch_ != 0) loop_.Unwatch(watch_);
    watch_ = 0;
    interest_ = 0;
    if (fd_ >= 0) {
        if (graceful && state_ == TcpState::kConnected) {
            // Flush writes what the system takes now. If bytes remain after a successful flush,
            // the Lingerer takes them and the descriptor; if Flush fails, the socket is shut down
            // and closed and the queue dropped.
            if (!queue_.empty() && Flush() && !queue_.empty()) {
                std::deque<Lingerer::Chunk> rest;
                for (auto& c : queue_) rest.push_back({std::move(c.bytes), c.offset});
                // The Lingerer now owns fd_, which is set to -1 below without being closed.
                Lingerer::Start(loop_, fd_, rest);
            } else {
                ShutdownAndClose(fd_);
            }
        } else {
            close(fd_);
        }
    }
    fd_ = -1;
    queue_.clear();
    queuedBytes_ = 0;
    state_ = TcpState::kClosed;
    readPaused_ = false;
    allSent_ = true;
    pendingError_ = 0;
}

bool TcpSocket::Listen() {
    if (state_ != TcpState::kClosed) {
        lastError_ = EISCONN;
        return false;
    }
    // A new serial makes work posted for any earlier connection on this object ignore itself.
    ++serial_;
    lastError_ = 0;
    const auto ip = ParseDottedIPv4(address_.empty() ? std::string("0.0.0.0") : address_);
    int port = 0;
    if (!ip || !ParsePort(port_, port)) {
        lastError_ = EINVAL;
        return false;
    }
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        lastError_ = errno;
        return false;
    }
    // Lets a restarted program bind its port while old connections are in TIME_WAIT; on
    // Linux this never lets two listeners share a port.
    const int on = 1;
    // The return value is not checked; binding proceeds either way.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in sin = MakeAddress(*ip, port);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0 ||
        listen(fd_, SOMAXCONN) != 0) {
        lastError_ = errno;
        close(fd_);
        fd_ = -1;
        return false;
    }
    state_ = TcpState::kListening;
    // If the loop cannot watch, Watch releases the descriptor and returns false with LastError
    // set.
    return Watch(kIoRead);
}

int TcpSocket::Accept() {
    if (state_ != TcpState::kListening) {
        lastError_ = EINVAL;
        return -1;
    }
    // Marks the accept event as answered, so HandleAccept does not pause the listener, and resumes
    // a listener paused earlier.
    readSinceEvent_ = true;
    if (readPaused_) {
        readPaused_ = false;
        SetInterest();
    }
    int fd;
    do {
        // Accepted descriptors are non-blocking and close-on-exec from the start; with none
        // waiting the result is -1 with LastError EAGAIN.
        fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) lastError_ = errno;
    return fd;
}

void TcpSocket::PauseReading(bool paused) {
    if (readPaused_ == paused) return;
    readPaused_ = paused;
    // Interest is recomputed only where reading is watched; in other states the flag is stored for
    // a later SetInterest.
    if (state_ == TcpState::kListening || state_ == TcpState::kConnected) SetInterest();
}

bool TcpSocket::Adopt(int fd) {
    // A negative descriptor is not closed; every later failure closes fd, since ownership passed
    // with the call.
    if (fd < 0) {
        lastError_ = EBADF;
        return false;
    }
    if (state_ != TcpState::kClosed) {
        close(fd);
        lastError_ = EISCONN;
        return false;
    }
    ++serial_;
    lastError_ = 0;
    const int fl = fcntl(fd, F_GETFL);
    // Keeps the descriptor's other status flags and adds O_NONBLOCK.
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
        lastError_ = errno;
        close(fd);
        return false;
    }
    fd_ = fd;
    NoDelay(fd_);
    state_ = TcpState::kConnected;
    allSent_ = true;
    return Watch(kIoRead);
}

bool TcpSocket::Connect() {
    if (state_ != TcpState::kClosed) {
        lastError_ = EISCONN;
        return false;
    }
    ++serial_;
    lastError_ = 0;
    int port = 0;
    // Port 0 cannot be called, though Listen accepts it. This failure, like the later ones,
    // arrives as OnSessionConnected from the loop, so Connect still returns true.
    if (!ParsePort(port_, port) || port == 0) {
        FailConnect(EINVAL);
        return true;
    }
    // A dotted address connects without a lookup.
    if (ParseDottedIPv4(address_)) {
        StartConnect(address_);
        return true;
    }
    HostResolver* resolver = resolver_;
    if (!resolver) {
        // The system resolver is made on first need and reused by later connects.
        if (!ownResolver_) ownResolver_ = std::make_unique<SystemResolver>(loop_);
        resolver = ownResolver_.get();
    }
    state_ = TcpState::kResolving;
    const std::uint64_t serial = serial_;
    lookup_ = resolver->Lookup(address_, [this, alive = alive_.Watch(), serial](
                                             int error, std::vector<std::string> addresses) {
        // The answer is dropped when the object died, a newer connection started, or Close left
        // the resolving state.
        if (!alive.Alive() || serial != serial_ || state_ != TcpState::kResolving) return;
        state_ = TcpState::kClosed;
        if (error != 0 || addresses.empty())
            FailConnect(error != 0 ? error : kErrNoData);
        else
            StartConnect(addresses.front());
    });
    return true;
}

void TcpSocket::StartConnect(const std::string& address) {
    // Parsed again because a resolver's answer arrives as text.
    const auto ip = ParseDottedIPv4(address);
    int port = 0;
    if (!ip || !ParsePort(port_, port)) {
        FailConnect(EINVAL);
        return;
    }
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        FailConnect(errno);
        return;
    }
    NoDelay(fd_);
    const sockaddr_in sin = MakeAddress(*ip, port);
    int rc;
    do {
        rc = connect(fd_, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
    } while (rc != 0 && errno == EINTR);
    // EINPROGRESS is the normal result of a non-blocking connect; the outcome arrives as write
    // readiness.
    if (rc != 0 && errno != EINPROGRESS) {
        const int error = errno;
        close(fd_);
        fd_ = -1;
        FailConnect(error);
        return;
    }
    // Even a connect that finished at once is reported from the loop, when writable.
    state_ = TcpState::kConnecting;
    // Watch already released the descriptor and set lastError_, which FailConnect reports.
    if (!Watch(kIoWrite)) FailConnect(lastError_);
}

// Posts the failure instead of calling the handler, so neither Connect nor the lookup callback
// calls into the owner directly; a newer serial drops it.
void TcpSocket::FailConnect(int error) {
    state_ = TcpState::kClosed;
    lastError_ = error;
    const std::uint64_t serial = serial_;
    loop_.Post([this, alive = alive_.Watch(), serial, error] {
        if (!alive.Alive() || serial != serial_) return;
        Deliver(OnSessionConnected, error);
    });
}

void TcpSocket::OnIo(unsigned flags) {
    switch (state_) {
        case TcpState::kListening:
            HandleAccept();
            return;
        case TcpState::kConnecting:
            HandleConnecting(flags);
            return;
        case TcpState::kConnected: {
            const AliveGuard::Token alive = alive_.Watch();
            const std::uint64_t serial = serial_;
            // kIoError enters the read path (unless paused) and the write path, so a broken
            // connection shows up through the peek or a failing write.
            if ((flags & (kIoRead | kIoError)) && !readPaused_) {
                HandleReadable();
                // The handler may have closed, reconnected or destroyed the socket; the write part
                // runs only on the same live connection.
                if (!alive.Alive() || serial != serial_ || state_ != TcpState::kConnected) return;
            }
            if ((flags & (kIoWrite | kIoError)) && !queue_.empty()) HandleWritable();
            return;
        }
        default:
            return;
    }
}

void TcpSocket::HandleAccept() {
    // Reset before the event; an Accept inside the handler sets it again.
    readSinceEvent_ = false;
    const std::uint64_t serial = serial_;
    if (!Deliver(OnSessionAvailable, 0)) return;
    if (serial == serial_ && state_ == TcpState::kListening && !readSinceEvent_) {
        readPaused_ = true;  // not taken: wait for Accept instead of repeating the event
        SetInterest();
    }
}

void TcpSocket::HandleConnecting(unsigned flags) {
    int error = 0;
    socklen_t len = sizeof error;
    // SO_ERROR holds the result of the non-blocking connect; if getsockopt itself fails, its errno
    // is the result.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) {
        // A failed call is released without grace and gets only OnSessionConnected, never
        // OnSessionClosed.
        ReleaseFd(false);
        lastError_ = error;
        Deliver(OnSessionConnected, error);
        return;
    }
    if (!(flags & kIoWrite)) return;  // not finished yet
    state_ = TcpState::kConnected;
    SetInterest();
    Deliver(OnSessionConnected, 0);
}

void TcpSocket::HandleReadable() {
    char probe;
    ssize_t r;
    do {
        // Peeking one byte tells data from the end of the stream without taking anything the owner
        // should read.
        r = recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    if (r > 0) {
        readSinceEvent_ = false;
        const std::uint64_t serial = serial_;
        if (!Deliver(OnDataAvailable, 0)) return;
        if (serial == serial_ && state_ == TcpState::kConnected && !readSinceEvent_) {
            readPaused_ = true;  // not read: wait for Receive instead of repeating the event
            SetInterest();
        }
        return;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // stale readiness
    // r of 0 is the end of the stream, reported with pendingError_ (0 unless Receive saw an
    // error); a failing peek reports its own errno.
    Broken(r == 0 ? pendingError_ : errno);
}

void TcpSocket::HandleWritable() {
    if (!Flush()) {
        Broken(lastError_);
        return;
    }
    if (!queue_.empty()) return;
    // With the queue empty, SetInterest drops write interest before the event, so a Send in the
    // handler can raise it again.
    SetInterest();
    allSent_ = true;
    Deliver(OnDataSent, 0);
}

bool TcpSocket::Flush() {
    while (!queue_.empty()) {
        const ssize_t w = WriteSome(fd_, queue_);
        if (w < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            lastError_ = errno;
            return false;
        }
        // Counts down by what the system took, so QueuedBytes() stays equal to the unwritten tails
        // in the queue.
        queuedBytes_ -= static_cast<std::size_t>(w);
        Consume(queue_, static_cast<std::size_t>(w));
    }
    return true;
}

void TcpSocket::Broken(int error) {
    // A zero error keeps the last recorded error in LastError.
    if (error != 0) lastError_ = error;
    ReleaseFd(false);
    Deliver(OnSessionClosed, error);
}

std::int64_t TcpSocket::Send(std::string_view bytes) {
    // The direct write is tried only on a connected socket with nothing queued, so new bytes never
    // overtake queued ones; QueueSend returns -1 or 0 for the other cases.
    if (state_ != TcpState::kConnected || bytes.empty() || !queue_.empty())
        return QueueSend(std::string(bytes));
    // Nothing is waiting: write straight from the caller's bytes and queue only what the
    // system does not take now.
    ssize_t w;
    do {
        w = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (w < 0 && errno == EINTR);
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return QueueSend(std::string(bytes));  // reports the failure from the loop
    const auto taken = static_cast<std::size_t>(w > 0 ? w : 0);
    if (taken < bytes.size()) {
        // Example: 100 bytes with 60 taken queues the last 40, and QueueSend tries them once more
        // at once; the full count is returned either way.
        QueueSend(std::string(bytes.substr(taken)));
        return static_cast<std::int64_t>(bytes.size());
    }
    // Everything went out at once, but AllSent() stays false until the posted OnDataSent.
    allSent_ = false;
    ReportDrained();
    return static_cast<std::int64_t>(bytes.size());
}

std::int64_t TcpSocket::Send(std::string&& bytes) {
    return QueueSend(std::move(bytes));
}

std::int64_t TcpSocket::QueueSend(std::string&& bytes) {
    if (state_ != TcpState::kConnected) {
        lastError_ = ENOTCONN;
        return -1;
    }
    const auto count = static_cast<std::int64_t>(bytes.size());
    // An empty send changes nothing and raises no event.
    if (count == 0) return 0;
    allSent_ = false;
    const bool wasEmpty = queue_.empty();
    queuedBytes_ += bytes.size();
    queue_.push_back({std::move(bytes), 0});
    if (!wasEmpty) return count;  // already waiting for writability
    if (!Flush()) {
        // Reported from the loop, never inside Send.
        pendingError_ = lastError_;
        queue_.clear();
        queuedBytes_ = 0;
        const std::uint64_t serial = serial_;
        loop_.Post([this, alive = alive_.Watch(), serial] {
            if (!alive.Alive() || serial != serial_ || state_ != TcpState::kConnected) return;
            Broken(pendingError_);
        });
        return count;
    }
    if (!queue_.empty()) {
        // Bytes are left: write interest lets HandleWritable finish them and report the drain.
        SetInterest();
    } else {
        ReportDrained();
    }
    return count;
}

void TcpSocket::ReportDrained() {
    // One post covers every drain before it runs, so several Sends in one turn give a single
    // OnDataSent.
    if (dataSentPosted_) return;
    dataSentPosted_ = true;
    const std::uint64_t serial = serial_;
    loop_.Post([this, alive = alive_.Watch(), serial] {
        if (!alive.Alive() || serial != serial_) return;
        dataSentPosted_ = false;
        // Still queued: the writable event reports the drain.
        if (state_ != TcpState::kConnected || !queue_.empty() || allSent_) return;
        allSent_ = true;
        Deliver(OnDataSent, 0);
    });
}

std::int64_t TcpSocket::Receive(char* buffer, std::size_t capacity) {
    if (state_ != TcpState::kConnected) {
        lastError_ = ENOTCONN;
        return -1;
    }
    // Marks the data event as answered and resumes reading paused by HandleReadable, even when
    // capacity is 0.
    readSinceEvent_ = true;
    if (readPaused_) {
        readPaused_ = false;
        SetInterest();
    }
    if (capacity == 0) return 0;
    ssize_t r;
    do {
        r = recv(fd_, buffer, capacity, MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    if (r >= 0) return r;  // 0 at the end of the stream: OnSessionClosed follows from the loop
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    lastError_ = errno;
    pendingError_ = errno;  // the stream ends after an error; report it with the close
    return -1;
}

std::int64_t TcpSocket::Receive(std::string& out, std::size_t capacity) {
    const std::size_t old = out.size();
    // Grows out by capacity, reads into the new tail and trims it back. Example: 10 bytes,
    // capacity 32768 and 500 read leave 510; a result of 0 or -1 restores 10.
    out.resize(old + capacity);
    const std::int64_t r = Receive(out.data() + old, capacity);
    out.resize(old + static_cast<std::size_t>(r > 0 ? r : 0));
    return r;
}

void TcpSocket::Close() {
    // A pending lookup is dropped even when the state is already closed.
    lookup_.reset();
    if (state_ == TcpState::kClosed) return;
    const bool wasConnected = state_ == TcpState::kConnected;
    ReleaseFd(true);
    // A listener or a call still resolving or connecting ends without an event.
    if (!wasConnected) return;
    const std::uint64_t serial = serial_;
    // Posted so OnSessionClosed never runs inside Close; a later Connect, Listen or Adopt raises
    // serial_ and drops it.
    loop_.Post([this, alive = alive_.Watch(), serial] {
        if (!alive.Alive() || serial != serial_) return;
        Deliver(OnSessionClosed, 0);
    });
}

std::string TcpSocket::PeerAddress() const {
    if (state_ != TcpState::kConnected) return {};
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    // Any failure of getpeername or inet_ntop gives the empty text.
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return {};
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text)) return {};
    return text;
}

int TcpSocket::PeerPort() const {
    if (state_ != TcpState::kConnected) return 0;
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return 0;
    return ntohs(sin.sin_port);
}

bool TcpSocket::RaiseReceiveBuffer(int bytes) {
    if (state_ != TcpState::kConnected || bytes <= 0) return false;
    long allowed = 0;
    // The system-wide limit is read from /proc; when the file cannot be read or parsed, allowed
    // stays 0 and nothing is set.
    if (std::FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
        if (std::fscanf(f, "%ld", &allowed) != 1) allowed = 0;
        std::fclose(f);
    }
    if (allowed < bytes) return false;
    // The system reports (and keeps) twice the size asked for, the rest being its overhead.
    int current = 0;
    socklen_t len = sizeof current;
    // Example: a reported 131072 means 65536 usable, so a request for 65536 or less changes
    // nothing, while 100000 is set.
    if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &current, &len) == 0 && current / 2 >= bytes)
        return false;
    return setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

int TcpSocket::LocalPort() const {
    // Works for a listener and a connection alike; after Listen on port "0" it shows the port the
    // system picked.
    if (fd_ < 0) return 0;
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return 0;
    return ntohs(sin.sin_port);
}

// Zero and the lookup codes get fixed texts; every other value is passed to strerror as an errno.
std::string SocketErrorText(int error) {
    switch (error) {
        case 0:
            return "No error";
        case kErrHostNotFound:
            return "Host not found";
        case kErrTryAgain:
            return "Host not found, try again";
        case kErrNoRecovery:
            return "Name lookup failed";
        case kErrNoData:
            return "No address for this name";
        default:
            return std::strerror(error);
    }
}

}  // namespace kv
