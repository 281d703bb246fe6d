#include "core/uMainDataTick.h"

namespace kv {

DataTicker::DataTicker(EventLoop& loop, std::function<bool()> tick)
    : loop_(loop), tick_(std::move(tick)) {}

DataTicker::~DataTicker() {
    *alive_ = false;
    Stop();
}

void DataTicker::Wake() {
    if (timer_ == 0) timer_ = loop_.StartTimer(kPeriodMs, true, [this] { RunTick(); });
    if (posted_) return;
    posted_ = true;
    std::weak_ptr<bool> alive = alive_;
    loop_.Post([this, alive] {
        if (alive.expired()) return;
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
    const std::weak_ptr<bool> alive = alive_;
    const bool more = tick_();
    if (alive.expired()) return;
    // Work that appeared during the tick called Wake, which keeps the timer going.
    if (!more && !posted_) Stop();
}

}  // namespace kv
