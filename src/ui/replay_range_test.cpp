#include "ui/replay_range.h"

#include <gtest/gtest.h>

#include "core/dates.h"
#include "ui/edit_state.h"
#include "ui/text_field.h"

namespace {

bool shift = false;
bool shiftOnly(int k) { return k == vk::shift && shift; }

class Range : public ::testing::Test {
protected:
    FieldSystem saved;
    void SetUp() override {
        saved = fieldSystem;
        fieldSystem = FieldSystem{};
        fieldSystem.keyHeld = shiftOnly;
        shift = false;
        reset();
        // A grid of 20 x 10 px cells at (100, 50); a strip of 1000 px over 1000 s.
        rwGrid = RwGrid{true, 100, 50, 100 + 24 * 20, 50 + 7 * 10, 100, 50, 20, 10};
        rwStrip = RwStrip{0, 200, 1000, 220, 1000000000, 1000000000 + 1000000};
    }
    void TearDown() override {
        fieldSystem = saved;
        reset();
    }
    static void reset() {
        rwFrom = rwTo = 0;
        rwFromText.clear();
        rwToText.clear();
        rwFocus = 0;
        rwPeriodError.clear();
        rwWeeksBack = 0;
        rwVideoBusy = false;
        rwDrag = RwDrag{};
        rwGrid = RwGrid{};
        rwStrip = RwStrip{};
        editState = EditState{};
    }
    static float cellX(int hour) { return 100 + 20.0f * static_cast<float>(hour) + 5; }
    static float cellY(int row) { return 50 + 10.0f * static_cast<float>(row) + 5; }
};

TEST(Round20, HalfUp) {
    EXPECT_EQ(round20(9999), 0);
    EXPECT_EQ(round20(10000), 20000);
    EXPECT_EQ(round20(29999), 20000);
    EXPECT_EQ(round20(30000), 40000);
}

TEST_F(Range, AtLeastTwentySecondsInEitherOrder) {
    rwSetRange(50000, 10000);
    EXPECT_EQ(rwFrom, 10000);
    EXPECT_EQ(rwTo, 50000);
    rwSetRange(70000, 75000);
    EXPECT_EQ(rwTo, 90000);
    EXPECT_EQ(rwToText, dateTimeText(90000));
    // The field being typed in keeps the user's text.
    rwFocus = 1;
    rwFromText = L"20.10";
    rwSetRange(100000, 200000);
    EXPECT_EQ(rwFromText, L"20.10");
    EXPECT_EQ(rwToText, dateTimeText(200000));
}

TEST_F(Range, GridDragCoversWholeHoursBothWays) {
    // Row 5 is yesterday, row 4 the day before: a drag from 10:00 of the later
    // day back to 08:00 of the earlier one.
    ASSERT_TRUE(rwGridClick(cellX(10), cellY(5)));
    EXPECT_EQ(rwFrom, dayHourMs(5, 10));
    EXPECT_EQ(rwTo, dayHourMs(5, 10) + hourMs);
    EXPECT_TRUE(rwDragRange(cellX(8), cellY(4)));
    EXPECT_EQ(rwFrom, dayHourMs(4, 8));
    EXPECT_EQ(rwTo, dayHourMs(5, 11));
    // Beyond the grid the drag stays on its edge cells.
    rwDragRange(-500, 900);
    EXPECT_EQ(rwFrom, dayHourMs(5, 10));
    EXPECT_EQ(rwTo, dayHourMs(6, 1));
    EXPECT_EQ(dayHourMs(6, 0), daysAgoMs(0));
}

TEST_F(Range, ShiftClickExtendsOrStartsAnHour) {
    shift = true;
    rwGridClick(cellX(3), cellY(2));
    EXPECT_EQ(rwFrom, dayHourMs(2, 3));   // no range yet: a new hour
    EXPECT_EQ(rwDrag.mode, 1);
    rwDrag = RwDrag{};
    rwGridClick(cellX(6), cellY(2));
    EXPECT_EQ(rwFrom, dayHourMs(2, 3));
    EXPECT_EQ(rwTo, dayHourMs(2, 7));
    EXPECT_EQ(rwDrag.mode, 0);
}

TEST_F(Range, PressesOutsideTheGridCellsAndWhileAVideoRuns) {
    rwGrid.x1 += 40;   // a box wider than 24 columns
    EXPECT_FALSE(rwGridClick(100 + 24 * 20 + 5, cellY(1)));
    rwVideoBusy = true;
    EXPECT_FALSE(rwGridClick(cellX(1), cellY(1)));
}

TEST_F(Range, StripEdgesWholeRangeAndNearerEdge) {
    const std::int64_t t0 = rwStrip.t0;
    rwSetRange(t0 + 300000, t0 + 600000);   // x 300 to 600
    struct Case {
        float x;
        int mode;
    };
    const Case cases[] = {{307, 2}, {593, 3}, {308, 4}, {450, 4}};
    for (const Case& c : cases) {
        EXPECT_TRUE(rwGridClick(c.x, 210));
        EXPECT_EQ(rwDrag.mode, c.mode) << c.x;
    }
    rwSetRange(t0 + 300000, t0 + 306000);   // both edges within 7 px
    rwGridClick(303, 210);
    EXPECT_EQ(rwDrag.mode, 2);
    rwSetRange(t0 + 300000, t0 + 600000);
    rwGridClick(100.5f, 210);                // outside: the nearer edge moves there
    EXPECT_EQ(rwDrag.mode, 0);
    EXPECT_EQ(rwFrom, t0 + 100000 + 0);     // round20(t0 + 100500) with t0 on a 20-s boundary
    EXPECT_EQ(rwTo, t0 + 600000);
    EXPECT_FALSE(rwGridClick(500, 240));     // below the strip
}

TEST_F(Range, EdgeDragsSnapAndKeepTwentySeconds) {
    const std::int64_t t0 = rwStrip.t0;
    rwSetRange(t0 + 300000, t0 + 600000);
    rwGridClick(300, 210);                 // the left edge
    rwDragRange(900, 210);                 // far past the right edge
    EXPECT_EQ(rwFrom, t0 + 580000);
    EXPECT_EQ(rwTo, t0 + 600000);
    rwDragRange(310.5f, 210);             // +10.5 s: to the nearest 20-s mark
    EXPECT_EQ(rwFrom, t0 + 320000);
    rwDrag = RwDrag{};
    EXPECT_FALSE(rwDragRange(0, 0));
    rwGridClick(450, 210);                 // the whole range
    rwDragRange(400, 210);
    EXPECT_EQ(rwFrom, t0 + 280000);
    EXPECT_EQ(rwTo, t0 + 560000);
}

TEST_F(Range, DurationButtons) {
    const std::int64_t now = 1760000012345LL;
    rwDuration(5, now);
    EXPECT_EQ(rwFrom, round20(now - 300000));
    EXPECT_EQ(rwTo - rwFrom, 300000);
    const std::int64_t start = rwFrom;
    rwDuration(60, now + 999999);
    EXPECT_EQ(rwFrom, start);
    EXPECT_EQ(rwTo - rwFrom, 3600000);
}

}  // namespace
