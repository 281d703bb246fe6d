// SIGINT and SIGTERM delivered through the event loop: the signals are blocked and read from a
// signalfd, so no work happens inside a signal handler.
#pragma once

#include <functional>

#include "platform/EventLoop.h"

namespace kv {

class SignalWatch {
  public:
    // Blocks SIGINT and SIGTERM for the process (call before any thread starts) and watches
    // them on the loop; onSignal receives the signal number.
    SignalWatch(EventLoop& loop, std::function<void(int)> onSignal);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // False when the signalfd could not be made; the default signal actions then stay.
    bool Ok() const { return fd_ >= 0; }

  private:
    EventLoop& loop_;
    std::function<void(int)> onSignal_;
    int fd_ = -1;
    WatchId watch_ = 0;
};

}  // namespace kv
