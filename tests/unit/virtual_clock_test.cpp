/*
 * Checks the two ways of moving the virtual clock. advance() fires every due timer at its own
 * time, including timers made on the way, while suspend() jumps ahead and lets an overdue
 * repeating timer fire just once.
 */
#include "virtual_clock.h"

#include <gtest/gtest.h>

#include <vector>

using nv::test::VirtualClock;

TEST(VirtualClock, FiresTimersInDueOrderAndRepeats) {
    VirtualClock clock;
    std::vector<std::pair<char, qint64>> fired;
    const qint64 t0 = clock.now();
    clock.after(300, [&] { fired.emplace_back('b', clock.now() - t0); });
    clock.after(100, [&] {
        fired.emplace_back('a', clock.now() - t0);
        // Due 100 ms after its maker fires, so at 200 ms, within the same advance() and ahead of
        // timers registered earlier.
        clock.after(100, [&] { fired.emplace_back('c', clock.now() - t0); }); // made while firing
    });
    const auto every = clock.every(250, [&] { fired.emplace_back('e', clock.now() - t0); });
    clock.advance(520);
    // Without this the repeating timer would fire again at 750 ms and stay pending.
    clock.cancel(every);
    clock.advance(1000);
    const std::vector<std::pair<char, qint64>> expected{
        {'a', 100}, {'c', 200}, {'e', 250}, {'b', 300}, {'e', 500}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.now() - t0, 1520);
    EXPECT_EQ(clock.pending(), 0u);
}

TEST(VirtualClock, SuspendFiresOverdueTimersOnce) {
    VirtualClock clock;
    int ticks = 0;
    clock.every(5000, [&] { ++ticks; });
    // An hour spans 720 periods of 5 seconds, yet only one tick is made up.
    clock.suspend(3600 * 1000);
    EXPECT_EQ(ticks, 1);
    clock.advance(5000);
    EXPECT_EQ(ticks, 2);
}
