#include "settings/deals_head.h"

#include <gtest/gtest.h>

#include "settings_state.h"

namespace {

struct DealsHeadTest : ::testing::Test {
    SettingsStateGuard state;
    void SetUp() override {
        settings::values = {};
        dealsSort = DealsSort{};
        for (int i = 0; i <= settings::dealColumns; ++i) dealsHead.edges[i] = 100.f * i;
    }
    void TearDown() override {
        dealsHead = DealsHead{};
        dealsSort = DealsSort{};
    }
    bool press(int32_t column, float from, float to) {
        dealsHead.mode = 2;
        dealsHead.column = column;
        dealsHead.pressX = from;
        return dealsHeadDrop(to);
    }
};

TEST_F(DealsHeadTest, ClicksCycleThroughDirections) {
    struct Step { bool desc; int32_t column; };
    for (int32_t column : {1, 7}) {
        SCOPED_TRACE(column);
        const bool first = column == 7;
        dealsSort = DealsSort{};
        dealsScroll = 40;
        ASSERT_TRUE(press(column, 150, 150));
        EXPECT_EQ(dealsSort.column, column);
        EXPECT_EQ(dealsSort.descending, first);
        EXPECT_EQ(dealsScroll, 0);
        press(column, 150, 156);   // 6 px is still a click
        EXPECT_EQ(dealsSort.column, column);
        EXPECT_EQ(dealsSort.descending, !first);
        press(column, 150, 144);
        EXPECT_EQ(dealsSort.column, -1);
    }
    EXPECT_FALSE(dealsHeadDrop(10));   // no gesture
}

TEST_F(DealsHeadTest, DragsMoveTheColumn) {
    using Order = std::array<int32_t, settings::dealColumns>;
    ASSERT_TRUE(press(0, 50, 57));   // 7 px: a drag
    EXPECT_EQ(settings::values.dcolsOrder, (Order{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(dealsSort.column, -1);
    press(0, 50, 990);
    EXPECT_EQ(settings::values.dcolsOrder, (Order{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
    press(0, 950, 120);   // before the midpoint of position 2
    EXPECT_EQ(settings::values.dcolsOrder, (Order{1, 0, 2, 3, 4, 5, 6, 7, 8, 9}));
    press(9, 950, 10);
    EXPECT_EQ(settings::values.dcolsOrder, (Order{9, 1, 0, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_NE(state.file("settings.txt").find("dcols 9 1 0 2"), std::string::npos);
}

TEST_F(DealsHeadTest, EndOfAWidthDragSaves) {
    settings::values.dcolsWidth[3] = 77;
    dealsHead.mode = 1;
    EXPECT_TRUE(dealsHeadDrop(5));
    EXPECT_EQ(dealsHead.mode, 0);
    EXPECT_NE(state.file("settings.txt").find("77"), std::string::npos);
}

}  // namespace
