// The single-threaded event loop every part of the program runs on: file-descriptor
// readiness, one-shot and periodic timers, posted callbacks, and nested processing for
// blocking calls (the blocking HTTP GET, the sign-out wait, modal dialogs).
//
// Two implementations exist: a poll/epoll loop for the headless programs and the tests
// (MakeEventLoop), and one on Qt's loop in Code/ui for the desktop program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kv {

enum IoFlags : unsigned {
    kIoRead = 1u,   // readable (or a listener has a connection waiting)
    kIoWrite = 2u,  // writable (or a non-blocking connect has finished)
    kIoError = 4u,  // error or hang-up; always reported, never needs asking for
};

using WatchId = std::uint64_t;  // 0 is never a valid id
using TimerId = std::uint64_t;  // 0 is never a valid id

class EventLoop {
  public:
    virtual ~EventLoop() = default;

    // Watches fd for the given kIoRead/kIoWrite flags; the callback receives the flags that
    // are ready. Level-triggered: it is called again while the condition holds.
    virtual WatchId WatchFd(int fd, unsigned flags, std::function<void(unsigned)> callback) = 0;
    // Changes the flags a watch asks for (0 pauses it without removing it).
    virtual void UpdateWatch(WatchId id, unsigned flags) = 0;
    // Removes a watch; safe inside its own callback, and nothing is delivered afterwards.
    virtual void Unwatch(WatchId id) = 0;

    // Starts a timer that fires after ms milliseconds, once or every ms milliseconds.
    virtual TimerId StartTimer(std::int64_t ms, bool periodic, std::function<void()> callback) = 0;
    // Stops a timer; safe inside its own callback and for ids that already fired.
    virtual void StopTimer(TimerId id) = 0;

    // Runs the callback later, from the loop, after the current event has been handled.
    virtual void Post(std::function<void()> callback) = 0;

    // Runs until Quit is called; returns the code given to Quit.
    virtual int Run() = 0;
    virtual void Quit(int code = 0) = 0;

    // Handles what is pending now, waiting at most maxWaitMs for something to arrive
    // (0: do not wait). Used by nested loops; returns after one round.
    virtual void ProcessEvents(int maxWaitMs) = 0;
};

// The poll/epoll implementation for headless programs and tests.
std::unique_ptr<EventLoop> MakeEventLoop();

}  // namespace kv
