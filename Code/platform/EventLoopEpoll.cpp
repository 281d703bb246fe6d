// The epoll event loop: descriptors through epoll, timers from an ordered set whose earliest
// deadline bounds the wait, posted callbacks through a queue and an eventfd that wakes the
// wait when a callback is posted from another thread (the loop's own thread checks the queue
// before it waits, so its posts need no wake-up).
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"

namespace kv {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr WatchId kWakeId = 0;  // epoll data of the eventfd; never a watch id
constexpr int kMaxEvents = 64;

std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::uint32_t ToEpoll(unsigned flags) {
    std::uint32_t events = 0;
    if (flags & kIoRead) events |= EPOLLIN;
    if (flags & kIoWrite) events |= EPOLLOUT;
    return events;
}

unsigned FromEpoll(std::uint32_t events) {
    unsigned flags = 0;
    if (events & (EPOLLIN | EPOLLPRI | EPOLLRDHUP)) flags |= kIoRead;
    if (events & EPOLLOUT) flags |= kIoWrite;
    if (events & (EPOLLERR | EPOLLHUP)) flags |= kIoError;
    return flags;
}

unsigned FromPoll(short revents) {
    unsigned flags = 0;
    if (revents & (POLLIN | POLLPRI | POLLRDHUP)) flags |= kIoRead;
    if (revents & POLLOUT) flags |= kIoWrite;
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) flags |= kIoError;
    return flags;
}

class EpollLoop final : public EventLoop {
  public:
    EpollLoop(int epfd, int wakefd) : epfd_(epfd), wakefd_(wakefd) {}
    ~EpollLoop() override {
        // Callbacks are destroyed with the maps; they must not call back into the loop.
        watches_.clear();
        timers_.clear();
        posted_.clear();
        close(wakefd_);
        close(epfd_);
    }

    WatchId WatchFd(int fd, unsigned flags, std::function<void(unsigned)> callback) override {
        const WatchId id = nextWatch_++;
        Watch w;
        w.fd = fd;
        w.callback = std::make_shared<std::function<void(unsigned)>>(std::move(callback));
        if (!Apply(id, w, flags & (kIoRead | kIoWrite))) return 0;
        watches_.emplace(id, std::move(w));
        return id;
    }

    void UpdateWatch(WatchId id, unsigned flags) override {
        auto it = watches_.find(id);
        if (it != watches_.end()) Apply(id, it->second, flags & (kIoRead | kIoWrite));
    }

    void Unwatch(WatchId id) override {
        auto it = watches_.find(id);
        if (it == watches_.end()) return;
        if (it->second.flags != 0) epoll_ctl(epfd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
        watches_.erase(it);  // a running callback is kept alive by its caller's copy
    }

    TimerId StartTimer(std::int64_t ms, bool periodic, std::function<void()> callback) override {
        if (ms < 0) ms = 0;
        if (periodic && ms < 1) ms = 1;  // a zero period would starve everything else
        const TimerId id = nextTimer_++;
        Timer t;
        t.deadline = NowNs() + ms * kNsPerMs;
        t.period = periodic ? ms * kNsPerMs : 0;
        t.callback = std::make_shared<std::function<void()>>(std::move(callback));
        queue_.emplace(t.deadline, id);
        timers_.emplace(id, std::move(t));
        return id;
    }

    void StopTimer(TimerId id) override {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        queue_.erase({it->second.deadline, id});
        timers_.erase(it);
    }

    void Post(std::function<void()> callback) override {
        std::lock_guard<std::mutex> lock(postMutex_);
        posted_.emplace_back(postSeq_++, std::move(callback));
        if (!wakePending_ && std::this_thread::get_id() != loopThread_) {
            wakePending_ = true;
            const std::uint64_t one = 1;
            // The counter cannot overflow (it is read before it reaches two); a failure here
            // leaves the item queued for the next round.
            [[maybe_unused]] ssize_t n = write(wakefd_, &one, sizeof one);
        }
    }

    int Run() override {
        while (!quitPending_) ProcessEvents(-1);
        quitPending_ = false;
        return quitCode_;
    }

    void Quit(int code) override {
        quitPending_ = true;
        quitCode_ = code;
    }

    void ProcessEvents(int maxWaitMs) override {
        int timeout = maxWaitMs < 0 ? -1 : maxWaitMs;
        {
            std::lock_guard<std::mutex> lock(postMutex_);
            loopThread_ = std::this_thread::get_id();
            if (!posted_.empty()) timeout = 0;
        }
        if (timeout != 0 && !queue_.empty()) {
            const std::int64_t left = queue_.begin()->first - NowNs();
            // Round up so the wait never ends just before the deadline and spins.
            const std::int64_t ms = left <= 0 ? 0 : (left + kNsPerMs - 1) / kNsPerMs;
            if (timeout < 0 || ms < timeout)
                timeout = static_cast<int>(std::min<std::int64_t>(ms, 1 << 30));
        }

        epoll_event events[kMaxEvents];
        int n = epoll_wait(epfd_, events, kMaxEvents, timeout);
        if (n < 0) n = 0;  // EINTR: just a shorter round
        const std::uint64_t round = ++rounds_;

        for (int i = 0; i < n; ++i) {
            const WatchId id = events[i].data.u64;
            if (id == kWakeId) {
                std::lock_guard<std::mutex> lock(postMutex_);
                std::uint64_t count;
                [[maybe_unused]] ssize_t r = read(wakefd_, &count, sizeof count);
                wakePending_ = false;
                continue;
            }
            auto it = watches_.find(id);
            if (it == watches_.end()) continue;  // removed earlier in this round
            Watch& w = it->second;
            unsigned ready = FromEpoll(events[i].events);
            if (rounds_ != round) {
                // A nested round ran since this batch was fetched and may have consumed the
                // readiness: ask again.
                pollfd p{w.fd, static_cast<short>(ToEpoll(w.flags)), 0};
                ready = poll(&p, 1, 0) == 1 ? FromPoll(p.revents) : 0;
            }
            if (w.flags == 0) continue;  // paused
            ready &= w.flags | kIoError;
            if (ready == 0) continue;
            auto callback = w.callback;  // keeps it alive if the watch is removed inside
            (*callback)(ready);
        }

        FireTimers();
        // What this round's events and timers posted runs in this round too (a received
        // packet is handled without another pass through epoll_wait); what posted callbacks
        // post waits for the next round, so a callback that posts itself cannot starve the
        // descriptors.
        std::uint64_t postLimit;
        {
            std::lock_guard<std::mutex> lock(postMutex_);
            postLimit = postSeq_;
        }
        RunPosted(postLimit);
    }

    bool Init() {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeId;
        return epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev) == 0;
    }

  private:
    struct Watch {
        int fd = -1;
        unsigned flags = 0;  // 0: not in the epoll set (paused)
        std::shared_ptr<std::function<void(unsigned)>> callback;
    };
    struct Timer {
        std::int64_t deadline = 0;  // ns, CLOCK_MONOTONIC
        std::int64_t period = 0;    // ns; 0 for a one-shot timer
        std::shared_ptr<std::function<void()>> callback;
    };

    bool Apply(WatchId id, Watch& w, unsigned flags) {
        if (flags == w.flags) return true;
        epoll_event ev{};
        ev.events = ToEpoll(flags);
        ev.data.u64 = id;
        int rc;
        if (flags == 0)
            rc = epoll_ctl(epfd_, EPOLL_CTL_DEL, w.fd, nullptr);
        else
            rc = epoll_ctl(epfd_, w.flags == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, w.fd, &ev);
        if (rc != 0) return false;
        w.flags = flags;
        return true;
    }

    void FireTimers() {
        if (queue_.empty()) return;
        const std::int64_t now = NowNs();
        std::vector<TimerId> due;
        for (const auto& [deadline, id] : queue_) {
            if (deadline > now) break;
            due.push_back(id);
        }
        for (TimerId id : due) {
            auto it = timers_.find(id);
            if (it == timers_.end()) continue;  // stopped by an earlier callback
            Timer& t = it->second;
            if (t.deadline > now) continue;  // already fired by a nested round
            auto callback = t.callback;
            queue_.erase({t.deadline, id});
            if (t.period > 0) {
                t.deadline += t.period;
                if (t.deadline <= now) t.deadline = now + t.period;  // skip missed ticks
                queue_.emplace(t.deadline, id);
            } else {
                timers_.erase(it);
            }
            (*callback)();
        }
    }

    void RunPosted(std::uint64_t limit) {
        for (;;) {
            std::function<void()> callback;
            {
                std::lock_guard<std::mutex> lock(postMutex_);
                if (posted_.empty() || posted_.front().first >= limit) return;
                callback = std::move(posted_.front().second);
                posted_.pop_front();
            }
            callback();
        }
    }

    const int epfd_;
    const int wakefd_;
    std::unordered_map<WatchId, Watch> watches_;
    WatchId nextWatch_ = 1;
    std::unordered_map<TimerId, Timer> timers_;
    std::set<std::pair<std::int64_t, TimerId>> queue_;  // (deadline, id), earliest first
    TimerId nextTimer_ = 1;
    std::uint64_t rounds_ = 0;
    bool quitPending_ = false;
    int quitCode_ = 0;

    std::mutex postMutex_;
    std::deque<std::pair<std::uint64_t, std::function<void()>>> posted_;  // guarded
    std::uint64_t postSeq_ = 0;                                           // guarded
    bool wakePending_ = false;    // guarded; true while the eventfd counter is not zero
    std::thread::id loopThread_;  // guarded; the thread that runs the loop
};

}  // namespace

std::unique_ptr<EventLoop> MakeEventLoop() {
    const int epfd = epoll_create1(EPOLL_CLOEXEC);
    const int wakefd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epfd >= 0 && wakefd >= 0) {
        auto loop = std::make_unique<EpollLoop>(epfd, wakefd);
        if (loop->Init()) return loop;
    }
    // Without an epoll instance nothing of the program can run; this happens only when the
    // process is out of descriptors or memory at start.
    std::perror("kvnet: cannot create the event loop");
    std::abort();
}

}  // namespace kv
