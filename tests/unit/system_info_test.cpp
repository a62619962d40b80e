#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <nv/build_settings.h>
#include <QTimeZone>

using namespace nv::platform;

// What the bridge client learns from the computer: facts for the pairing name and the locale headers.

TEST(SystemInfo, SystemFactsAreKnownOrAbsentNeverBlank) {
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
