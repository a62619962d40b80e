/*
 * Drives a watcher by hand through reachabilityChanged and checks when the listeners registered
 * with onOnline run, and that the function onOnline returns can be called twice, from inside its
 * own listener, or after the watcher is gone.
 */
#include "net/network_watcher.h"

#include <gtest/gtest.h>

#include <functional>

using namespace nv::net;

// The news that the network is back, which wakes the sync loop.

TEST(NetworkWatcher, OnlineIsReportedOnceWhenTheNetworkComesBack) {
    QtNetworkWatcher watcher;
    int first = 0, second = 0;
    const auto removeFirst = watcher.onOnline([&] { ++first; });
    const auto removeSecond = watcher.onOnline([&] { ++second; });

    // Going offline first makes the next true a change, which is what listeners are told of.
    watcher.reachabilityChanged(false);
    watcher.reachabilityChanged(true);
    watcher.reachabilityChanged(true); // still online: nothing new
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    removeFirst();
    removeFirst(); // twice is harmless
    watcher.reachabilityChanged(false);
    watcher.reachabilityChanged(true);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    removeSecond();
}

TEST(NetworkWatcher, AListenerMayRemoveItselfWhileCalled) {
    QtNetworkWatcher watcher;
    int calls = 0;
    // Declared before it is assigned, so that the listener can capture it by reference and call it
    // later.
    std::function<void()> remove;
    remove = watcher.onOnline([&] {
        ++calls;
        remove();
    });
    watcher.reachabilityChanged(false);
    watcher.reachabilityChanged(true);
    // Without the removal, this second round would bring calls to 2.
    watcher.reachabilityChanged(false);
    watcher.reachabilityChanged(true);
    EXPECT_EQ(calls, 1);
}

TEST(NetworkWatcher, ARemovalOutlivingTheWatcherIsHarmless) {
    std::function<void()> remove;
    {
        QtNetworkWatcher watcher;
        remove = watcher.onOnline([] {});
    }
    remove();
}
