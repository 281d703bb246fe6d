// Runs an event loop until a condition holds, within a deadline: the way tests wait.
#pragma once

#include <chrono>
#include <functional>

#include "platform/EventLoop.h"

namespace kvtest {

// Processes events until pred() is true or ms milliseconds have passed (or a very large
// number of rounds has run); returns pred()'s final value. Never sleeps longer than a round.
inline bool WaitFor(kv::EventLoop& loop, const std::function<bool()>& pred, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (long round = 0; round < 50'000'000; ++round) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
        loop.ProcessEvents(10);
    }
    return pred();
}

// Processes events for about ms milliseconds (to show that something does NOT happen).
inline void RunFor(kv::EventLoop& loop, int ms) {
    WaitFor(
        loop, [] { return false; }, ms);
}

}  // namespace kvtest
