// Millisecond tick source. The real clock reads CLOCK_MONOTONIC; tests drive a fake one so
// rules that act every so many seconds can be checked without waiting.
#pragma once

#include <cstdint>

namespace kv {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::int64_t TickMs() const = 0;
    std::int64_t Seconds() const { return TickMs() / 1000; }
};

// CLOCK_MONOTONIC in milliseconds.
class SystemClock final : public Clock {
  public:
    std::int64_t TickMs() const override;
};

// A clock that only moves when told to.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::int64_t startMs = 1'000'000) : now_(startMs) {}
    std::int64_t TickMs() const override { return now_; }
    void Advance(std::int64_t ms) { now_ += ms; }
    void Set(std::int64_t ms) { now_ = ms; }

  private:
    std::int64_t now_;
};

}  // namespace kv
