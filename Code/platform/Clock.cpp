/*
 * Reads the monotonic clock in whole milliseconds, dropping sub-millisecond nanoseconds.
 */
#include "platform/Clock.h"

#include <ctime>

namespace kv {

std::int64_t SystemClock::TickMs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace kv
