/*
 * Checks that SystemClock ticks never go backwards and that FakeClock seconds truncate: 5999 gives
 * 5.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

TEST(Clock, SystemClockIsMonotonicAndFakeClockMovesOnlyWhenTold) {
    kv::SystemClock real;
    auto a = real.TickMs();
    EXPECT_GE(real.TickMs(), a);

    kv::FakeClock fake(5'999);
    EXPECT_EQ(fake.Seconds(), 5);
    fake.Advance(1);
    EXPECT_EQ(fake.Seconds(), 6);
}
