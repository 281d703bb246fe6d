// The single-threaded event loop every part of the program runs on: file-descriptor
// readiness, one-shot and periodic timers, posted callbacks, and nested processing for
// blocking calls (the blocking HTTP GET, the sign-out wait, modal dialogs).
//
// Two implementations exist: an epoll loop for the headless programs and the tests
// (MakeEventLoop), and one on Qt's loop in Code/ui (QtEventLoop) for the desktop program.
//
// Rules common to both:
// - Every method except Post must be called on the loop's thread; every callback runs there.
// - Callbacks may add and remove watches and timers (their own included), Post, Quit and call
//   ProcessEvents (nested loops). A callback removed while it runs stays alive until it returns;
//   a watch or timer removed during a round gets nothing more, even if it was already ready.
// - Readiness can be stale when a nested loop consumed it first: consumers use non-blocking
//   operations and tolerate "nothing there".
// - An idle loop sleeps: nothing wakes it but its descriptors, its timers and Post.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kv {

enum IoFlags : unsigned {
    kIoRead = 1u,   // readable (or a listener has a connection waiting)
    kIoWrite = 2u,  // writable (or a non-blocking connect has finished)
    kIoError = 4u,  // error or hang-up; reported without asking while the watch is not paused.
                    // The Qt loop reports these as readable/writable instead.
};

using WatchId = std::uint64_t;  // 0 is never a valid id
using TimerId = std::uint64_t;  // 0 is never a valid id

class EventLoop {
  public:
    virtual ~EventLoop() = default;

    // Watches fd for the given kIoRead/kIoWrite flags; the callback receives the flags that
    // are ready. Level-triggered: it is called again while the condition holds. One watch per
    // descriptor; remove the watch before closing the descriptor. Returns 0 on failure.
    virtual WatchId WatchFd(int fd, unsigned flags, std::function<void(unsigned)> callback) = 0;
    // Changes the flags a watch asks for. 0 pauses it without removing it: nothing at all,
    // not even an error or hang-up, is delivered while paused.
    virtual void UpdateWatch(WatchId id, unsigned flags) = 0;
    // Removes a watch; safe inside its own callback, and nothing is delivered afterwards.
    virtual void Unwatch(WatchId id) = 0;

    // Starts a timer that fires after ms milliseconds, once or every ms milliseconds
    // (a periodic timer that falls behind skips the missed ticks instead of bursting).
    virtual TimerId StartTimer(std::int64_t ms, bool periodic, std::function<void()> callback) = 0;
    // Stops a timer; safe inside its own callback and for ids that already fired.
    virtual void StopTimer(TimerId id) = 0;

    // Runs the callback later, from the loop, after the current event has been handled.
    // Callbacks run in the order they were posted. The one method that may be called from
    // any thread (a resolver thread hands its result back this way).
    virtual void Post(std::function<void()> callback) = 0;

    // Runs until Quit is called; returns the code given to Quit. Quit ends the innermost
    // running Run (also when called from a nested ProcessEvents below it); a Quit while no Run
    // is active makes the next Run return at once.
    virtual int Run() = 0;
    virtual void Quit(int code = 0) = 0;

    // Handles what is pending now, waiting at most maxWaitMs for something to arrive
    // (0: do not wait; negative: wait as long as it takes). Used by nested loops; returns
    // after one round.
    virtual void ProcessEvents(int maxWaitMs) = 0;
};

// The epoll implementation for headless programs and tests.
std::unique_ptr<EventLoop> MakeEventLoop();

}  // namespace kv
