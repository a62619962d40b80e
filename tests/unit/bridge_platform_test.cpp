/*
 * Checks the facts QtSystemInfo gives and how QtNetworkWatcher tells its listeners, with network
 * changes fed in by hand through reachabilityChanged(). A listener given to onOnline() runs when
 * the state turns from offline to online. The function onOnline() returns takes that listener off
 * again, and the tests call it twice, from inside the listener and after the watcher is gone.
 */
#include "platform/network_watcher.h"
#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <nv/build_settings.h>
#include <QTimeZone>

using namespace nv::platform;

// What the bridge client learns from the computer: facts for the pairing name and the locale
// headers, and the news that the network is back.

TEST(BridgePlatform, SystemFactsAreKnownOrAbsentNeverBlank) {
    const QtSystemInfo info;
    EXPECT_EQ(info.platformName(), "linux");
    EXPECT_EQ(info.appVersion(), QString::fromUtf8(nv::build::kVersion));
    for (const auto& fact : {info.systemVersion(), info.hostName(), info.timeZone(), info.uiLanguage()}) {
        if (fact) {
            EXPECT_FALSE(fact->trimmed().isEmpty());
        }
    }
    if (const auto zone = info.timeZone()) {
        EXPECT_TRUE(QTimeZone::isTimeZoneIdAvailable(zone->toUtf8())) << zone->toStdString();
    }
}

TEST(BridgePlatform, OnlineIsReportedOnceWhenTheNetworkComesBack) {
    QtNetworkWatcher watcher;
    int first = 0, second = 0;
    const auto removeFirst = watcher.onOnline([&] { ++first; });
    const auto removeSecond = watcher.onOnline([&] { ++second; });

    // Going offline first makes the next report a real change.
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

TEST(BridgePlatform, AListenerMayRemoveItselfWhileCalled) {
    QtNetworkWatcher watcher;
    int calls = 0;
    // Declared before the listener, which captures it by reference and calls it only after the
    // assignment is done.
    std::function<void()> remove;
    remove = watcher.onOnline([&] {
        ++calls;
        remove();
    });
    watcher.reachabilityChanged(false);
    watcher.reachabilityChanged(true);
    // A second round offline and back would raise the count to 2 if the listener were still
    // registered.
    watcher.reachabilityChanged(false);
    watcher.reachabilityChanged(true);
    EXPECT_EQ(calls, 1);
}

TEST(BridgePlatform, ARemovalOutlivingTheWatcherIsHarmless) {
    std::function<void()> remove;
    {
        QtNetworkWatcher watcher;
        remove = watcher.onOnline([] {});
    }
    remove();
}
