// SIGINT and SIGTERM delivered through the event loop: the signals are blocked and read from a
// signalfd, so no work happens inside a signal handler.
#pragma once

#include <functional>

#include "platform/EventLoop.h"

namespace kvnetd {

class SignalWatch {
  public:
    // Blocks SIGINT and SIGTERM for the process (call before any thread starts) and watches
    // them on the loop; onSignal receives the signal number.
    SignalWatch(kv::EventLoop& loop, std::function<void(int)> onSignal);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // False when the signalfd could not be made; the default signal actions then stay.
    bool ok() const { return fd_ >= 0; }

  private:
    kv::EventLoop& loop_;
    std::function<void(int)> onSignal_;
    int fd_ = -1;
    kv::WatchId watch_ = 0;
};

}  // namespace kvnetd
