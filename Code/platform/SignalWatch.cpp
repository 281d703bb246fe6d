/*
 * Turns SIGINT and SIGTERM into callbacks on the event loop, reading them from a signalfd watched
 * for input.
 */
#include "platform/SignalWatch.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kv {

SignalWatch::SignalWatch(EventLoop& loop, std::function<void(int)> onSignal)
    : loop_(loop), onSignal_(std::move(onSignal)) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) return;
    sigprocmask(SIG_BLOCK, &set, nullptr);
    watch_ = loop_.WatchFd(fd_, kIoRead, [this](unsigned) {
        signalfd_siginfo info{};
        // The descriptor is non-blocking, so each wake-up drains every queued signal and stops
        // when read has nothing left.
        while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            onSignal_(static_cast<int>(info.ssi_signo));
    });
}

SignalWatch::~SignalWatch() {
    if (fd_ < 0) return;
    loop_.Unwatch(watch_);
    close(fd_);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Unblocking after the descriptor is closed lets later signals take their default action
    // again.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace kv
