// The data tick's scheduler. The tick itself (every session, last first: receive loop, then
// one step of the send pump) belongs to its owner; this class decides when it runs.
//
// An idle program must not wake up hundreds of times a second, so the tick runs only while
// some session has work: Wake() (called when bytes arrive or something is queued) runs a tick
// at once from the loop and keeps a short periodic timer going; the owner's tick reports
// whether work is left, and the timer stops as soon as none is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/AliveGuard.h"
#include "platform/EventLoop.h"

namespace kv {

class DataTicker {
  public:
    // The period of the tick while work is left.
    static constexpr std::int64_t kPeriodMs = 2;

    // tick runs one data tick and returns true while some session still has work.
    DataTicker(EventLoop& loop, std::function<bool()> tick);
    ~DataTicker();
    DataTicker(const DataTicker&) = delete;
    DataTicker& operator=(const DataTicker&) = delete;

    // Some session has new work: a tick runs soon, and ticks go on while work is left.
    void Wake();
    // Stops ticking (shut-down); a later Wake starts again.
    void Stop();

    // True while the periodic timer runs (for tests and diagnostics).
    [[nodiscard]] bool Running() const { return timer_ != 0; }
    // Ticks run so far.
    [[nodiscard]] std::uint64_t TickCount() const { return ticks_; }

  private:
    void RunTick();

    EventLoop& loop_;
    std::function<bool()> tick_;
    TimerId timer_ = 0;
    bool posted_ = false;
    std::uint64_t ticks_ = 0;
    // Posted callbacks check it: the ticker may be gone before they run.
    AliveGuard alive_;
};

}  // namespace kv
