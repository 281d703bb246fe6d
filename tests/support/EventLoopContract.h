// The behaviour every EventLoop implementation must show, written once and instantiated for
// each implementation with a factory type:
//
//   struct MyFactory { static std::unique_ptr<kv::EventLoop> Make(); };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Mine, EventLoopContract, MyFactory);
//
// Descriptors are socket pairs; every wait is bounded (WaitFor).
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WaitFor.h"
#include "platform/EventLoop.h"

namespace kvtest {

// A connected pair of non-blocking stream sockets, closed at the end.
struct SocketPair {
    int a = -1;
    int b = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            a = fds[0];
            b = fds[1];
        }
    }
    ~SocketPair() {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    void WriteB(const std::string& s) const {
        ASSERT_EQ(write(b, s.data(), s.size()), ssize_t(s.size()));
    }
    // Reads up to n bytes from a; "" when nothing is there.
    std::string ReadA(std::size_t n) const {
        std::string s(n, '\0');
        const ssize_t r = read(a, s.data(), n);
        return r > 0 ? s.substr(0, static_cast<std::size_t>(r)) : std::string();
    }
};

template <typename Factory>
class EventLoopContract : public ::testing::Test {
  protected:
    std::unique_ptr<kv::EventLoop> loop = Factory::Make();
};

TYPED_TEST_SUITE_P(EventLoopContract);

TYPED_TEST_P(EventLoopContract, PostedCallbacksRunLaterInPostingOrder) {
    kv::EventLoop& loop = *this->loop;
    std::vector<int> order;
    loop.Post([&] {
        order.push_back(1);
        loop.Post([&] { order.push_back(4); });  // posted from a callback: runs after 2 and 3
    });
    loop.Post([&] { order.push_back(2); });
    loop.Post([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty());  // never inside Post
    ASSERT_TRUE(WaitFor(loop, [&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TYPED_TEST_P(EventLoopContract, PostFromAnotherThreadRunsOnTheLoopThread) {
    kv::EventLoop& loop = *this->loop;
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop.Post([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    // Long waits: the post must wake the loop rather than a timer.
    for (int i = 0; i < 10 && !ran; ++i) loop.ProcessEvents(3000);
    poster.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TYPED_TEST_P(EventLoopContract, TimersFireOnceOrPeriodicallyAndStopInsideTheirCallback) {
    kv::EventLoop& loop = *this->loop;
    int once = 0;
    int periodic = 0;
    loop.StartTimer(5, false, [&] { ++once; });
    kv::TimerId id = 0;
    id = loop.StartTimer(5, true, [&] {
        if (++periodic == 3) loop.StopTimer(id);
    });
    ASSERT_TRUE(WaitFor(loop, [&] { return periodic == 3 && once == 1; }));
    RunFor(loop, 60);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(periodic, 3);
    loop.StopTimer(id);  // already stopped: harmless
    loop.StopTimer(987654);
}

TYPED_TEST_P(EventLoopContract, TimerStoppedByAnotherDueTimerNeverFires) {
    kv::EventLoop& loop = *this->loop;
    int fired = 0;
    kv::TimerId first = 0, second = 0;
    first = loop.StartTimer(1, false, [&] {
        ++fired;
        loop.StopTimer(second);
    });
    second = loop.StartTimer(1, false, [&] {
        ++fired;
        loop.StopTimer(first);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // both are due in one round
    ASSERT_TRUE(WaitFor(loop, [&] { return fired > 0; }));
    RunFor(loop, 30);
    EXPECT_EQ(fired, 1);
}

TYPED_TEST_P(EventLoopContract, ReadWatchIsLevelTriggeredAndCanBePaused) {
    kv::EventLoop& loop = *this->loop;
    SocketPair p;
    std::string got;
    int calls = 0;
    const kv::WatchId id = loop.WatchFd(p.a, kv::kIoRead, [&](unsigned flags) {
        ++calls;
        EXPECT_TRUE(flags & kv::kIoRead);
        got += p.ReadA(1);  // one byte per event: the rest must be reported again
    });
    ASSERT_NE(id, 0u);
    p.WriteB("abc");
    ASSERT_TRUE(WaitFor(loop, [&] { return got == "abc"; }));
    RunFor(loop, 30);
    EXPECT_EQ(calls, 3);

    loop.UpdateWatch(id, 0);
    p.WriteB("d");
    RunFor(loop, 30);
    EXPECT_EQ(got, "abc");  // paused
    loop.UpdateWatch(id, kv::kIoRead);
    ASSERT_TRUE(WaitFor(loop, [&] { return got == "abcd"; }));
    loop.Unwatch(id);
}

TYPED_TEST_P(EventLoopContract, WriteWatchReportsWritable) {
    kv::EventLoop& loop = *this->loop;
    SocketPair p;
    unsigned seen = 0;
    kv::WatchId id = 0;
    id = loop.WatchFd(p.a, kv::kIoWrite, [&](unsigned flags) {
        seen |= flags;
        loop.Unwatch(id);
    });
    ASSERT_TRUE(WaitFor(loop, [&] { return seen != 0; }));
    EXPECT_TRUE(seen & kv::kIoWrite);
    EXPECT_FALSE(seen & kv::kIoRead);
}

TYPED_TEST_P(EventLoopContract, HangUpIsReported) {
    kv::EventLoop& loop = *this->loop;
    SocketPair p;
    bool hup = false;
    kv::WatchId id = 0;
    id = loop.WatchFd(p.a, kv::kIoRead, [&](unsigned) {
        if (p.ReadA(16).empty()) {  // end of stream
            hup = true;
            loop.Unwatch(id);
        }
    });
    close(p.b);
    p.b = -1;
    EXPECT_TRUE(WaitFor(loop, [&] { return hup; }));
}

TYPED_TEST_P(EventLoopContract, WatchRemovedDuringARoundGetsNothingMore) {
    kv::EventLoop& loop = *this->loop;
    SocketPair p1, p2;
    int calls = 0;
    kv::WatchId w1 = 0, w2 = 0;
    auto callback = [&](unsigned) {
        ++calls;
        loop.Unwatch(w1);  // its own watch and the other one, which is ready as well
        loop.Unwatch(w2);
    };
    w1 = loop.WatchFd(p1.a, kv::kIoRead, callback);
    w2 = loop.WatchFd(p2.a, kv::kIoRead, callback);
    p1.WriteB("x");
    p2.WriteB("y");
    ASSERT_TRUE(WaitFor(loop, [&] { return calls > 0; }));
    RunFor(loop, 30);
    EXPECT_EQ(calls, 1);
}

TYPED_TEST_P(EventLoopContract, CallbacksAddWatchesAndTimers) {
    kv::EventLoop& loop = *this->loop;
    SocketPair p;
    std::string got;
    bool timerFired = false;
    kv::WatchId inner = 0;
    loop.Post([&] {
        inner = loop.WatchFd(p.a, kv::kIoRead, [&](unsigned) {
            got += p.ReadA(16);
            loop.StartTimer(1, false, [&] { timerFired = true; });
            loop.Unwatch(inner);
        });
        p.WriteB("hello");
    });
    ASSERT_TRUE(WaitFor(loop, [&] { return timerFired; }));
    EXPECT_EQ(got, "hello");
}

TYPED_TEST_P(EventLoopContract, NestedProcessEventsDispatchesEverythingElse) {
    kv::EventLoop& loop = *this->loop;
    SocketPair p;
    bool posted = false, timer = false, otherFd = false, outerDone = false;
    int outerCalls = 0;
    kv::WatchId outer = 0, other = 0;
    outer = loop.WatchFd(p.a, kv::kIoRead, [&](unsigned) {
        ++outerCalls;
        p.ReadA(16);
        loop.Unwatch(outer);
        loop.Post([&] { posted = true; });
        loop.StartTimer(1, false, [&] { timer = true; });
        p.WriteB("z");  // wakes the other watch, on the far side of the same pair
        // A blocking call's nested loop: runs until its condition, bounded.
        WaitFor(loop, [&] { return posted && timer && otherFd; });
        outerDone = true;
    });
    SocketPair q;
    other = loop.WatchFd(q.a, kv::kIoRead, [&](unsigned) {
        q.ReadA(16);
        otherFd = true;
        loop.Unwatch(other);
    });
    p.WriteB("start");
    q.WriteB("q");
    ASSERT_TRUE(WaitFor(loop, [&] { return outerDone; }));
    EXPECT_TRUE(posted);
    EXPECT_TRUE(timer);
    EXPECT_TRUE(otherFd);
    EXPECT_EQ(outerCalls, 1);
}

TYPED_TEST_P(EventLoopContract, QuitInsideANestedLoopEndsRunAfterTheCallback) {
    kv::EventLoop& loop = *this->loop;
    bool callbackFinished = false;
    loop.Post([&] {
        loop.Post([&] { loop.Quit(7); });
        WaitFor(
            loop, [] { return false; }, 50);  // the nested loop in which Quit happens
        callbackFinished = true;
    });
    // A safety net so that a broken Quit fails the test instead of hanging it.
    const kv::TimerId guard = loop.StartTimer(20000, false, [&] { loop.Quit(-1); });
    EXPECT_EQ(loop.Run(), 7);
    EXPECT_TRUE(callbackFinished);
    loop.StopTimer(guard);
}

TYPED_TEST_P(EventLoopContract, QuitEndsTheInnermostRunAndAQuitBeforeRunIsKept) {
    kv::EventLoop& loop = *this->loop;
    loop.Quit(3);
    EXPECT_EQ(loop.Run(), 3);  // returns at once

    int inner = -100;
    loop.Post([&] {
        loop.Post([&] { loop.Quit(1); });
        inner = loop.Run();  // a nested Run, as a modal dialog's
        loop.Post([&] { loop.Quit(2); });
    });
    const kv::TimerId guard = loop.StartTimer(20000, false, [&] { loop.Quit(-1); });
    EXPECT_EQ(loop.Run(), 2);
    EXPECT_EQ(inner, 1);
    loop.StopTimer(guard);
}

TYPED_TEST_P(EventLoopContract, IdleProcessEventsReturnsAfterItsWait) {
    kv::EventLoop& loop = *this->loop;
    // Nothing to do: both calls must come back on their own.
    loop.ProcessEvents(0);
    loop.ProcessEvents(20);
    SUCCEED();
}

REGISTER_TYPED_TEST_SUITE_P(
    EventLoopContract, PostedCallbacksRunLaterInPostingOrder,
    PostFromAnotherThreadRunsOnTheLoopThread,
    TimersFireOnceOrPeriodicallyAndStopInsideTheirCallback, TimerStoppedByAnotherDueTimerNeverFires,
    ReadWatchIsLevelTriggeredAndCanBePaused, WriteWatchReportsWritable, HangUpIsReported,
    WatchRemovedDuringARoundGetsNothingMore, CallbacksAddWatchesAndTimers,
    NestedProcessEventsDispatchesEverythingElse, QuitInsideANestedLoopEndsRunAfterTheCallback,
    QuitEndsTheInnermostRunAndAQuitBeforeRunIsKept, IdleProcessEventsReturnsAfterItsWait);

}  // namespace kvtest
