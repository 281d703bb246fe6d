// An event loop for tests that moves a FakeClock instead of waiting: ProcessEvents(ms) runs
// the posted callbacks, then advances the clock by ms, firing each timer at its due time.
// File descriptors are not watched (tests that need sockets use the real loop).
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>

#include "platform/Clock.h"
#include "platform/EventLoop.h"

namespace kvtest {

class ManualLoop final : public kv::EventLoop {
  public:
    explicit ManualLoop(kv::FakeClock& clock) : clock_(clock) {}

    kv::WatchId WatchFd(int, unsigned, std::function<void(unsigned)>) override { return ++ids_; }
    void UpdateWatch(kv::WatchId, unsigned) override {}
    void Unwatch(kv::WatchId) override {}

    kv::TimerId StartTimer(std::int64_t ms, bool periodic, std::function<void()> cb) override {
        const kv::TimerId id = ++ids_;
        ms = std::max<std::int64_t>(ms, 1);
        timers_[id] = Timer{clock_.TickMs() + ms, ms, periodic, std::move(cb)};
        return id;
    }
    void StopTimer(kv::TimerId id) override { timers_.erase(id); }
    void Post(std::function<void()> cb) override { posted_.push_back(std::move(cb)); }

    int Run() override {
        quit_ = false;
        for (int i = 0; i < 1'000'000 && !quit_; ++i) ProcessEvents(100);
        return code_;
    }
    void Quit(int code) override {
        quit_ = true;
        code_ = code;
    }

    void ProcessEvents(int maxWaitMs) override {
        ++rounds_;
        while (!posted_.empty()) {
            auto cb = std::move(posted_.front());
            posted_.pop_front();
            cb();
        }
        const std::int64_t end = clock_.TickMs() + std::max(0, maxWaitMs);
        for (;;) {
            // The earliest timer due by the end of this round.
            kv::TimerId next = 0;
            std::int64_t due = end + 1;
            for (const auto& [id, t] : timers_) {
                if (t.due < due) {
                    due = t.due;
                    next = id;
                }
            }
            if (next == 0) break;
            if (due > clock_.TickMs()) clock_.Set(due);
            Timer& t = timers_[next];
            std::function<void()> cb = t.callback;  // the callback may stop its own timer
            if (t.periodic)
                t.due += t.period;
            else
                timers_.erase(next);
            cb();
        }
        if (clock_.TickMs() < end) clock_.Set(end);
    }

    int Rounds() const { return rounds_; }
    std::size_t TimerCount() const { return timers_.size(); }

  private:
    struct Timer {
        std::int64_t due;
        std::int64_t period;
        bool periodic;
        std::function<void()> callback;
    };
    kv::FakeClock& clock_;
    std::map<kv::TimerId, Timer> timers_;
    std::deque<std::function<void()>> posted_;
    kv::TimerId ids_ = 0;
    bool quit_ = false;
    int code_ = 0;
    int rounds_ = 0;
};

}  // namespace kvtest
