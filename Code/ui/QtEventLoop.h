// kv::EventLoop on Qt's event loop, so that the desktop program runs the engine and its
// windows on one loop: descriptors through QSocketNotifier, timers through QObject timers,
// posted callbacks as queued calls, Run/Quit through QEventLoop and ProcessEvents through
// QCoreApplication::processEvents. Needs a QCoreApplication (or QApplication) on this thread.
#pragma once

#include <QObject>

#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/EventLoop.h"

class QEventLoop;
class QSocketNotifier;

namespace kvui {

class QtEventLoop final : public kv::EventLoop {
  public:
    QtEventLoop();
    ~QtEventLoop() override;
    QtEventLoop(const QtEventLoop&) = delete;
    QtEventLoop& operator=(const QtEventLoop&) = delete;

    kv::WatchId WatchFd(int fd, unsigned flags, std::function<void(unsigned)> callback) override;
    void UpdateWatch(kv::WatchId id, unsigned flags) override;
    void Unwatch(kv::WatchId id) override;
    kv::TimerId StartTimer(std::int64_t ms, bool periodic, std::function<void()> callback) override;
    void StopTimer(kv::TimerId id) override;
    void Post(std::function<void()> callback) override;
    int Run() override;
    void Quit(int code = 0) override;
    void ProcessEvents(int maxWaitMs) override;

  private:
    class Receiver;  // the QObject that gets the timer events and the queued calls
    struct Watch;
    struct Timer {
        int qtId = 0;
        bool periodic = false;
        std::shared_ptr<std::function<void()>> callback;
    };

    void OnNotifier(kv::WatchId id, unsigned flag);
    void OnTimer(int qtId);
    // Runs a callback of ours, counting how deep callbacks are nested.
    template <typename F>
    void Dispatch(F&& f);
    void Reap();

    std::unique_ptr<Receiver> receiver_;
    std::unordered_map<kv::WatchId, std::unique_ptr<Watch>> watches_;
    // Notifiers of removed watches: a notifier must not be deleted while its signal may still
    // be on the stack, so they wait here until no callback of ours is running.
    std::vector<std::unique_ptr<Watch>> graveyard_;
    bool reapPosted_ = false;
    int depth_ = 0;
    kv::WatchId nextWatch_ = 1;
    std::unordered_map<kv::TimerId, Timer> timers_;
    std::unordered_map<int, kv::TimerId> byQtId_;
    kv::TimerId nextTimer_ = 1;
    std::vector<QEventLoop*> runs_;  // running Run calls, innermost last
    bool quitPending_ = false;
    int quitCode_ = 0;
};

}  // namespace kvui
