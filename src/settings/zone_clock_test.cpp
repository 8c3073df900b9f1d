#include "settings/zone_clock.h"

#include <gtest/gtest.h>

#include "core/dates.h"
#include "core/format.h"
#include "settings/settings_values.h"

namespace {

// The zone setting is process-wide: back to the Windows zone after each test.
struct ZoneClock : ::testing::Test {
    void TearDown() override { settings::tz = settings::tzWindows; }
};

TEST_F(ZoneClock, NowTextFollowsTheZoneSetting) {
    EXPECT_EQ(settings::tzWindows, tzLocalZone);
    settings::tz = 180;
    const int64_t a = nowMs();
    const std::wstring s = nowText();
    const int64_t b = nowMs();
    EXPECT_TRUE(s == zoneClockText(a, 180) || s == zoneClockText(b, 180)) << toUtf8(s);
}

}  // namespace
