/*
 * Runs the owner's tick from one posted callback and a 2 ms repeating timer; the timer stops once
 * a tick reports no work and no run is posted.
 */
#include "core/uMainDataTick.h"

namespace kv {

DataTicker::DataTicker(EventLoop& loop, std::function<bool()> tick)
    : loop_(loop), tick_(std::move(tick)) {}

DataTicker::~DataTicker() {
    alive_.Revoke();
    Stop();
}

void DataTicker::Wake() {
    if (timer_ == 0) timer_ = loop_.StartTimer(kPeriodMs, true, [this] { RunTick(); });
    if (posted_) return;
    posted_ = true;
    AliveGuard::Token alive = alive_.Watch();
    loop_.Post([this, alive] {
        if (!alive.Alive()) return;
        posted_ = false;
        RunTick();
    });
}

void DataTicker::Stop() {
    if (timer_ != 0) loop_.StopTimer(timer_);
    timer_ = 0;
}

void DataTicker::RunTick() {
    ++ticks_;
    const AliveGuard::Token alive = alive_.Watch();
    const bool more = tick_();
    // The tick may destroy the ticker through its owner; then no member can be touched.
    if (!alive.Alive()) return;
    // Work that appeared during the tick called Wake, which keeps the timer going.
    if (!more && !posted_) Stop();
}

}  // namespace kv
