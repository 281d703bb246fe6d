#include "core/uMainDataTick.h"

#include <gtest/gtest.h>

#include "support/WaitFor.h"

namespace {

TEST(DataTicker, TicksOnlyWhileWorkIsLeft) {
    auto loop = kv::MakeEventLoop();
    int work = 0;  // ticks of work left
    int ticks = 0;
    kv::DataTicker ticker(*loop, [&] {
        ++ticks;
        if (work > 0) --work;
        return work > 0;
    });
    kvtest::RunFor(*loop, 30);
    EXPECT_EQ(ticks, 0);  // idle: never woken
    EXPECT_FALSE(ticker.Running());

    work = 5;
    ticker.Wake();
    ticker.Wake();  // a second wake before the tick ran adds nothing
    EXPECT_TRUE(ticker.Running());
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] { return work == 0 && !ticker.Running(); }));
    EXPECT_EQ(ticks, 5);
    kvtest::RunFor(*loop, 30);
    EXPECT_EQ(ticks, 5);  // stopped with the work
}

TEST(DataTicker, WorkQueuedDuringATickKeepsItGoing) {
    auto loop = kv::MakeEventLoop();
    int ticks = 0;
    std::unique_ptr<kv::DataTicker> ticker;
    ticker = std::make_unique<kv::DataTicker>(*loop, [&] {
        // The first tick queues work (as a reply posted by a handler), reported as none left.
        if (++ticks == 1) ticker->Wake();
        return false;
    });
    ticker->Wake();
    // The queued work gets its tick although the first reported none left.
    ASSERT_TRUE(kvtest::WaitFor(*loop, [&] { return ticks >= 2 && !ticker->Running(); }));
    // Destroyed with a tick posted: the posted tick does nothing.
    const int before = ticks;
    ticker->Wake();
    ticker.reset();
    kvtest::RunFor(*loop, 20);
    EXPECT_EQ(ticks, before);
}

}  // namespace
