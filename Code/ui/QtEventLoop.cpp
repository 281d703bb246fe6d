/*
 * Runs kv::EventLoop on Qt. A private Receiver QObject owns every timer and is the context for
 * notifier connections and queued calls. Engine ids map to Watch records (a read and a write
 * notifier) and Timer records. Every engine callback runs through Dispatch, which counts nesting.
 * An Unwatch during a callback parks the Watch in graveyard_, and a queued Reap frees it once the
 * depth is back to zero. Run nests QEventLoops, and a Quit that comes before Run is remembered for
 * it.
 */
#include "ui/QtEventLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <climits>

namespace kvui {

class QtEventLoop::Receiver final : public QObject {
  public:
    explicit Receiver(QtEventLoop& loop) : loop_(loop) {}

  protected:
    // Both engine timers and ProcessEvents' wake-up timers arrive here; OnTimer tells them apart
    // by byQtId_.
    void timerEvent(QTimerEvent* event) override { loop_.OnTimer(event->timerId()); }

  private:
    QtEventLoop& loop_;
};

struct QtEventLoop::Watch {
    int fd = -1;
    unsigned flags = 0;
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
    std::shared_ptr<std::function<void(unsigned)>> callback;

    // Apply stores the flags that OnNotifier checks, so a direction that is turned off is ignored
    // even if its signal still fires.
    void Apply(unsigned f) {
        flags = f;
        read->setEnabled(f & kv::kIoRead);
        write->setEnabled(f & kv::kIoWrite);
    }
};

QtEventLoop::QtEventLoop() : receiver_(std::make_unique<Receiver>(*this)) {}

QtEventLoop::~QtEventLoop() {
    // Notifiers are turned off and timers killed while the receiver still exists, before the maps
    // free them.
    for (auto& [id, w] : watches_) w->Apply(0);
    for (auto& [id, t] : timers_) receiver_->killTimer(t.qtId);
    watches_.clear();
    graveyard_.clear();
    timers_.clear();
    receiver_.reset();  // drops the queued calls not yet run
}

template <typename F>
void QtEventLoop::Dispatch(F&& f) {
    // depth_ is above zero exactly while some engine callback is on the stack.
    ++depth_;
    f();
    --depth_;
    // Only the outermost Dispatch posts, and only one Reap at a time. Example: Unwatch inside a
    // read callback runs at depth 1, so the watch goes to the graveyard; on return the depth is 0
    // and Reap is queued.
    if (depth_ == 0 && !graveyard_.empty() && !reapPosted_) {
        // Still inside the notifier's signal: delete its kind from a queued call.
        reapPosted_ = true;
        QMetaObject::invokeMethod(
            receiver_.get(), [this] { Reap(); }, Qt::QueuedConnection);
    }
}

void QtEventLoop::Reap() {
    reapPosted_ = false;
    // The queued Reap may run inside a nested callback, for example one that calls ProcessEvents.
    // The graveyard then stays, and the next outermost Dispatch posts again.
    if (depth_ == 0) graveyard_.clear();
}

kv::WatchId QtEventLoop::WatchFd(int fd, unsigned flags, std::function<void(unsigned)> callback) {
    // A negative fd yields 0, which no real watch gets because ids start at 1.
    if (fd < 0) return 0;
    const kv::WatchId id = nextWatch_++;
    auto w = std::make_unique<Watch>();
    w->fd = fd;
    // The callback is shared so OnNotifier can hold it while the callback unwatches its own id.
    w->callback = std::make_shared<std::function<void(unsigned)>>(std::move(callback));
    // Both notifiers always exist; UpdateWatch only enables or disables them.
    w->read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    w->write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    // The receiver is the context, so these connections end with it.
    QObject::connect(w->read.get(), &QSocketNotifier::activated, receiver_.get(),
                     [this, id] { OnNotifier(id, kv::kIoRead); });
    QObject::connect(w->write.get(), &QSocketNotifier::activated, receiver_.get(),
                     [this, id] { OnNotifier(id, kv::kIoWrite); });
    // Only the read and write bits are kept.
    w->Apply(flags & (kv::kIoRead | kv::kIoWrite));
    watches_.emplace(id, std::move(w));
    return id;
}

void QtEventLoop::UpdateWatch(kv::WatchId id, unsigned flags) {
    auto it = watches_.find(id);
    if (it != watches_.end()) it->second->Apply(flags & (kv::kIoRead | kv::kIoWrite));
}

void QtEventLoop::Unwatch(kv::WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    std::unique_ptr<Watch> w = std::move(it->second);
    watches_.erase(it);
    w->Apply(0);
    // Disconnecting stops any later activation of a parked notifier from reaching OnNotifier.
    QObject::disconnect(w->read.get(), nullptr, nullptr, nullptr);
    QObject::disconnect(w->write.get(), nullptr, nullptr, nullptr);
    if (depth_ == 0)
        w.reset();  // no signal of ours is on the stack
    else
        graveyard_.push_back(std::move(w));
}

void QtEventLoop::OnNotifier(kv::WatchId id, unsigned flag) {
    auto it = watches_.find(id);
    // Stale ids and disabled directions are ignored.
    if (it == watches_.end() || !(it->second->flags & flag)) return;
    auto callback = it->second->callback;  // alive even if the watch goes inside
    Dispatch([&] { (*callback)(flag); });
}

kv::TimerId QtEventLoop::StartTimer(std::int64_t ms, bool periodic,
                                    std::function<void()> callback) {
    // Qt takes an int and a periodic 0 ms timer would fire on every pass, hence the clamps.
    // Example: 3000000000 becomes INT_MAX and −5 becomes 0.
    if (ms < 0) ms = 0;
    if (periodic && ms < 1) ms = 1;
    if (ms > INT_MAX) ms = INT_MAX;
    // Short timers (the data tick) need precision; long ones may be batched by Qt.
    const Qt::TimerType type = ms < 50 ? Qt::PreciseTimer : Qt::CoarseTimer;
    const int qtId = receiver_->startTimer(static_cast<int>(ms), type);
    // A failed startTimer gives 0, which is passed on as the engine id too.
    if (qtId == 0) return 0;
    const kv::TimerId id = nextTimer_++;
    timers_.emplace(
        id, Timer{qtId, periodic, std::make_shared<std::function<void()>>(std::move(callback))});
    byQtId_.emplace(qtId, id);
    return id;
}

void QtEventLoop::StopTimer(kv::TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    receiver_->killTimer(it->second.qtId);
    byQtId_.erase(it->second.qtId);
    timers_.erase(it);
}

void QtEventLoop::OnTimer(int qtId) {
    auto byQt = byQtId_.find(qtId);
    if (byQt == byQtId_.end()) return;  // a wake-up timer of ProcessEvents
    const kv::TimerId id = byQt->second;
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    auto callback = it->second.callback;
    // A one-shot timer is removed before its callback runs, so the callback may start timers or
    // call StopTimer on this id without harm.
    if (!it->second.periodic) StopTimer(id);
    Dispatch([&] { (*callback)(); });
}

void QtEventLoop::Post(std::function<void()> callback) {
    QMetaObject::invokeMethod(
        receiver_.get(), [this, callback = std::move(callback)] { Dispatch([&] { callback(); }); },
        Qt::QueuedConnection);
}

int QtEventLoop::Run() {
    // A Quit with no Run active makes this Run return its code at once.
    if (!quitPending_) {
        QEventLoop loop;
        runs_.push_back(&loop);
        loop.exec();
        runs_.pop_back();
    }
    quitPending_ = false;
    return quitCode_;
}

void QtEventLoop::Quit(int code) {
    quitCode_ = code;
    // Only the innermost Run is ended.
    if (runs_.empty())
        quitPending_ = true;
    else
        runs_.back()->exit(code);
}

void QtEventLoop::ProcessEvents(int maxWaitMs) {
    if (maxWaitMs == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // processEvents waits without a limit; a timer of our own ends the wait in time.
    const int wake = maxWaitMs > 0 ? receiver_->startTimer(maxWaitMs, Qt::PreciseTimer) : 0;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (wake != 0) receiver_->killTimer(wake);
}

}  // namespace kvui
