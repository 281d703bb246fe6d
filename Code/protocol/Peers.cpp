// TPeer: lifetime, connection, receive loop and send pump with its acknowledgement window.
// The command handlers are in PeersCommands.cpp.
#include "protocol/Peers.h"

#include <algorithm>
#include <limits>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "protocol/ForAllCrc.h"
#include "protocol/PeerEvents.h"
#include "protocol/PeersExtensions.h"

namespace kv {

namespace {

// Counters of bytes stay within their 32-bit type however long a connection runs.
void AddSaturated(std::int32_t& counter, std::size_t amount) {
    const auto room = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - counter);
    counter = amount >= room ? std::numeric_limits<std::int32_t>::max()
                             : counter + static_cast<std::int32_t>(amount);
}

}  // namespace

const char* PeerStateText(int state) {
    switch (state) {
        case psOffline:
            return "Offline";
        case psCalling:
            return "Calling";
        case psWrongKey:
            return "Wrong key";
        case psReady:
            return "Ready";
        default:
            return "";
    }
}

int PeerStateIcon(int state) {
    switch (state) {
        case psOffline:
            return 0;
        case psCalling:
            return 1;
        case psWrongKey:
            return 21;
        case psReady:
            return 2;
        default:
            return -1;
    }
}

std::uint32_t PeerHost::OfferedExtensions() const {
    return ext::AllFeatures;
}

TSendObj::~TSendObj() = default;

TPeer::TPeer(PeerHost& host, std::string address, std::string port, PeerState state)
    : host_(host), address_(std::move(address)), port_(std::move(port)), state_(state) {
    stateTime_ = host_.Now();
}

TPeer::~TPeer() {
    alive_.Revoke();
    if (FileCommandHandler* files = host_.Files()) files->SessionDestroyed(*this);
    queue_.clear();
}

std::string TPeer::DisplayName() const {
    return name_.empty() ? "New Name" : name_;
}

void TPeer::SetState(PeerState state) {
    state_ = state;
    StampStateTime();
}

void TPeer::StampStateTime() {
    stateTime_ = host_.Now();
}

void TPeer::SetConnection(std::unique_ptr<PeerConnection> connection) {
    connection_ = std::move(connection);
}

std::unique_ptr<PeerConnection> TPeer::TakeConnection() {
    return std::move(connection_);
}

void TPeer::StartSession() {
    std::string data;
    AppendText(data, host_.MyName());
    AppendText(data, host_.MyPort());
    PostBlock(cmd::Info, std::move(data));
    OfferExtensions();
}

std::int32_t TPeer::SendWindow() const {
    return Agreed(ext::WideWindow) ? ext::kWideWindow : kSendWindow;
}

std::size_t TPeer::BatchSize() const {
    // Within the common window a batch goes out once the receiver can acknowledge it; within
    // the wide one, larger batches mean fewer writes and wake-ups per MiB.
    return Agreed(ext::WideWindow) ? ext::kWideBatch : static_cast<std::size_t>(kAckAfter);
}

std::int32_t TPeer::AckStep() const {
    return wideAcks_ ? ext::kWideAckStep : kAckAfter;
}

void TPeer::ResetSession() {
    const AliveGuard::Token alive = alive_.Watch();
    input_.Release();
    receivePending_ = false;
    streaming_ = false;
    held_.clear();
    heldBytes_ = 0;
    inputDeclined_ = false;
    unacknowledged_ = 0;
    receivedSinceAck_ = 0;
    offered_ = theirs_ = 0;
    wideAcks_ = false;
    SetState(psOffline);
    if (FileCommandHandler* files = host_.Files()) files->SessionReset(*this);
    if (!alive.Alive()) return;
    if (browserOpen_) {
        browserOpen_ = false;
        host_.Events().BrowserReleased(*this);
        if (!alive.Alive()) return;
    }
    if (chatOpen_) host_.Events().ChatClosed(*this);
}

EnvelopeContext TPeer::Envelope() const {
    EnvelopeContext ctx;
    ctx.useCompression = host_.UseCompression();
    ctx.keySet = host_.KeySet();
    ctx.cipher = host_.SessionCipher();
    ctx.compressor = &host_.Compressor();
    return ctx;
}

// ---- Receive side ----

void TPeer::AppendReceived(std::string_view chunk) {
    if (chunk.empty()) return;
    input_.Append(chunk);
    AddSaturated(receivedSinceAck_, chunk.size());
    receivePending_ = true;
    host_.PeerHasWork(*this);
}

void TPeer::CommitReceived(std::size_t n) {
    streaming_ = n >= kReceiveCapacity;
    if (n == 0) return;
    input_.Commit(n);
    AddSaturated(receivedSinceAck_, n);
    receivePending_ = true;
    host_.PeerHasWork(*this);
}

std::size_t TPeer::ReceiveCapacity() const {
    // A larger read within the wide window while data streams in: fewer wake-ups and system
    // calls per MiB. A session that only exchanges short packets keeps its buffer small.
    return streaming_ && Agreed(ext::WideWindow) ? ext::kWideReceiveCapacity : kReceiveCapacity;
}

void TPeer::ChangeStateByPacket(PeerState state) {
    state_ = state;
    host_.RefreshPeerRow(*this);
}

// Per held request, besides its data: what keeping it costs.
constexpr std::size_t kHeldOverhead = 64;

bool TPeer::WantsInput() const {
    return heldBytes_ + input_.Size() < kMaxHeldBytes;
}

void TPeer::ResumeInputIfWanted() {
    if (!inputDeclined_ || !WantsInput()) return;
    inputDeclined_ = false;
    if (connection_) connection_->ResumeReceiving();
}

void TPeer::ReleaseHeld() {
    const AliveGuard::Token alive = alive_.Watch();
    while (!held_.empty() && !Throttled()) {
        Held next = std::move(held_.front());
        held_.pop_front();
        heldBytes_ -= next.data.size() + kHeldOverhead;
        Dispatch(next.code, next.data);
        if (!alive.Alive()) return;
    }
    ResumeInputIfWanted();
}

void TPeer::ProcessReceived() {
    const AliveGuard::Token alive = alive_.Watch();
    ReleaseHeld();
    if (!alive.Alive()) return;
    // When the buffer holds nothing but whole packets, taking them is certain: the
    // acknowledgement they earn goes out before they are decoded, so the sender can make its
    // next packets while this side decodes these. Within the wide window the step counts
    // received bytes whatever the buffer ends with: a read rarely ends on a packet's end while
    // the sender is ahead, and waiting for one would stop the sender at its window.
    if (receivedSinceAck_ >= AckStep() && (wideAcks_ || IsWholePackets(input_.View())))
        Acknowledge();
    // Each packet is consumed before its handler runs: a handler may run a nested loop that
    // comes here again, and that call goes on where this one stands. The result is reused, so
    // the packets of a stream cost no allocation.
    UnpackResult r;
    while (!input_.Empty()) {
        // Held requests fill their bound: the rest stays unread until the queue drains.
        if (heldBytes_ >= kMaxHeldBytes) break;
        UnpackInto(input_.View(), Envelope(), r);
        input_.Consume(r.consumed);
        if (r.status == UnpackStatus::NoPacket) break;
        if (r.status == UnpackStatus::Undecodable) {
            if (state_ != psWrongKey) ChangeStateByPacket(psWrongKey);
            if (r.expansionFailed) host_.Events().ErrorBox("Bad extraction!");
            if (!alive.Alive()) return;
            continue;
        }
        if (state_ == psWrongKey) ChangeStateByPacket(psReady);
        if (r.code != cmd::Acknowledge && (Throttled() || !held_.empty())) {
            // Served later, in order; acknowledgements go on, so the queue can drain.
            heldBytes_ += r.data.size() + kHeldOverhead;
            held_.push_back({r.code, r.data});
            continue;
        }
        Dispatch(r.code, r.data);
        if (!alive.Alive()) return;
    }
    // Bytes left unread because of held requests wait for the queue to drain, which wakes
    // the tick (SendStep); a partial packet waits for more bytes.
    receivePending_ = false;
    ResumeInputIfWanted();
    if (input_.Empty() && receivedSinceAck_ >= AckStep()) Acknowledge();
}

void TPeer::Acknowledge() {
    receivedSinceAck_ = 0;
    // Straight to the connection when it has nothing waiting: an acknowledgement needs no
    // place in the queue (it is never held back by the window, and its order does not matter).
    if (IsReady() && connection_->AllSent()) {
        PackResult packed = Pack(EmptyText(), cmd::Acknowledge, Envelope());
        if (packed.status == PackStatus::Ok) {
            AddSaturated(unacknowledged_, packed.packet.size());
            connection_->Send(packed.packet);
            return;
        }
    }
    PostBlock(cmd::Acknowledge, EmptyText());
}

// ---- Send side ----

void TPeer::PostBlock(std::uint16_t code, std::string data, SendCallback callback) {
    auto item = std::make_unique<TSendObj>();
    item->serial_ = nextSerial_++;
    item->code = code;
    item->kind = false;
    item->data = std::move(data);
    item->callback = std::move(callback);
    queuedBytes_ += item->data.size();
    queue_.push_back(std::move(item));
    host_.PeerHasWork(*this);
}

TSendObj& TPeer::PostStream(std::unique_ptr<std::istream> stream, std::int64_t size,
                            std::uint16_t code, std::uint64_t transfer, SendCallback callback) {
    auto item = std::make_unique<TSendObj>();
    item->serial_ = nextSerial_++;
    item->code = code;
    item->kind = true;
    item->stream = std::move(stream);
    item->streamSize = std::max<std::int64_t>(size, 0);
    item->checksum = kCrc32Start;
    item->transfer = transfer;
    item->callback = std::move(callback);
    TSendObj& ref = *item;
    queue_.push_back(std::move(item));
    host_.PeerHasWork(*this);
    return ref;
}

TSendObj* TPeer::FindItem(std::uint64_t serial) const {
    for (const auto& item : queue_)
        if (item->serial_ == serial) return item.get();
    return nullptr;
}

void TPeer::EraseItem(std::uint64_t serial) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if ((*it)->serial_ == serial) {
            // Unlink first: the item's release hook may look at the queue.
            std::unique_ptr<TSendObj> doomed = std::move(*it);
            if (!doomed->kind)
                queuedBytes_ -=
                    std::min(queuedBytes_, static_cast<std::size_t>(std::max<std::int64_t>(
                                               doomed->Size() - doomed->progress, 0)));
            queue_.erase(it);
            return;
        }
    }
}

void TPeer::RemoveItem(const TSendObj* item) {
    if (!item) return;
    EraseItem(item->serial_);
}

void TPeer::ClearSendQueue() {
    while (!queue_.empty()) EraseItem(queue_.front()->serial_);
}

TSendObj* TPeer::PickItem() const {
    // When the window is full only an acknowledgement may go: otherwise two peers sending to
    // each other at once would each wait for the other's acknowledgement for ever.
    if (unacknowledged_ > SendWindow()) {
        for (const auto& item : queue_)
            if (!item->kind && item->code == cmd::Acknowledge) return item.get();
        return nullptr;
    }
    // Blocks overtake streams.
    for (const auto& item : queue_)
        if (!item->kind) return item.get();
    return queue_.empty() ? nullptr : queue_.front().get();
}

bool TPeer::HasWork() const {
    if (receivePending_) return true;
    if (!held_.empty() && !Throttled()) return true;
    if (!IsReady()) return false;
    if (!connection_->AllSent()) return false;
    return PickItem() != nullptr;
}

bool TPeer::RunCallback(std::uint64_t serial) {
    const AliveGuard::Token alive = alive_.Watch();
    TSendObj* item = FindItem(serial);
    if (!item || !item->callback) return true;
    SendCallback callback = item->callback;  // the item may go away inside
    callback(*this, *item);
    return alive.Alive();
}

void TPeer::SendStep() {
    // A callback or a box of this step may run a nested loop that calls the pump again: the
    // outer step goes on afterwards, so the packets keep the order in which they were made.
    if (pumping_) return;
    if (!IsReady()) return;
    if (!connection_->AllSent()) return;  // the connection takes no more for now
    const AliveGuard::Token alive = alive_.Watch();
    PeerConnection* const connection = connection_.get();
    pumping_ = true;

    // Packets are collected and handed to the connection together, so a fast transfer needs
    // one write per batch rather than one per packet. A batch goes out as soon as it is large
    // enough for the receiver to acknowledge, so that both sides keep working at once.
    batch_.clear();
    auto flush = [&]() {
        if (batch_.empty()) return true;
        const bool taken = connection_.get() == connection && connection->Send(batch_);
        batch_.clear();
        return taken && connection->AllSent();
    };

    for (int pieces = 0; pieces < kMaxPiecesPerStep; ++pieces) {
        if (state_ != psReady || connection_.get() != connection || !connection->IsConnected())
            break;
        TSendObj* item = PickItem();
        if (!item) break;  // nothing to send, or the window is full
        const std::uint64_t serial = item->serial_;

        if (item->progress >= item->Size()) {
            // An empty file has no body pieces: let its transfer go on to the tail.
            if (item->kind && item->Size() == 0 && !RunCallback(serial)) return;
            EraseItem(serial);
            continue;
        }

        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(kMaxPieceSize, item->Size() - item->progress));
        // The piece goes into the batch right behind room for its header, and its packet is
        // made around it there: a file's bytes are copied once, from the stream.
        const std::size_t before = batch_.size();
        batch_.resize(before + kHeaderSize);
        if (!item->kind) {
            batch_.append(item->data, static_cast<std::size_t>(item->progress), want);
            queuedBytes_ -= std::min(queuedBytes_, want);
        } else {
            batch_.resize(before + kHeaderSize + want);
            char* piece = batch_.data() + before + kHeaderSize;
            item->stream->read(piece, static_cast<std::streamsize>(want));
            if (static_cast<std::size_t>(item->stream->gcount()) != want) {
                batch_.resize(before);
                item->error = -4;
                if (!RunCallback(serial)) return;
                EraseItem(serial);
                continue;
            }
            item->checksum = Crc32Update(item->checksum, piece, want);
            item->time = host_.GetClock().TickMs();
        }
        item->progress += static_cast<std::int64_t>(want);

        const PackStatus packed =
            PackPlaced(batch_, before, static_cast<std::uint16_t>(item->code), Envelope());
        if (packed == PackStatus::Ok) {
            cipherWarned_ = false;
            AddSaturated(unacknowledged_, batch_.size() - before);
            // The piece is handed over: its item learns it, and ends with its last piece.
            item->error = 0;
            if (!RunCallback(serial)) return;
            if (TSendObj* done = FindItem(serial);
                done && (done->error != 0 || done->progress >= done->Size()))
                EraseItem(serial);
        } else if (packed == PackStatus::BadCompression) {
            // The piece is dropped; the item goes on as if it had been sent.
            host_.Events().ErrorBox("Bad compression!");
            if (!alive.Alive()) return;
        } else if (packed == PackStatus::NoCipher && !cipherWarned_) {
            cipherWarned_ = true;
            host_.Events().LogError("BF: Need a handle");
            if (!alive.Alive()) return;
        }
        if (batch_.size() >= BatchSize() && !flush()) break;
    }
    flush();
    pumping_ = false;
    // The queue may have drained below its bound: held requests are served at the next tick.
    if (!held_.empty() && !Throttled()) host_.PeerHasWork(*this);
}

void TPeer::DataSent() {
    SendStep();
}

// ---- User actions ----

void TPeer::SendAlert(std::string_view message) {
    const std::string_view text = TrimView(message);
    if (text.empty()) return;
    PostBlock(cmd::Alert, TextData(text));
}

void TPeer::RequestChat() {
    PostBlock(cmd::WantChat, EmptyText());
}

void TPeer::SendChatLine(std::string_view line) {
    PostBlock(cmd::ChatLine, TextData(line));
}

void TPeer::SendChatDraft(std::string_view text) {
    PostBlock(cmd::ChatDraft, TextData(text));
}

void TPeer::RequestBrowse() {
    PostBlock(cmd::WantList, EmptyText());
}

}  // namespace kv
