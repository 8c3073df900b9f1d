#include "features/deals/deals_view.h"

#include <gtest/gtest.h>

namespace {

// The deals window's state is process-wide: fresh for each test, back as it
// was after it whatever the assertions do.
class DealsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = dealsView;
        dealsView = DealsView{};
    }
    void TearDown() override { dealsView = saved_; }

private:
    DealsView saved_;
};
using DealsDropSlot = DealsViewTest;
using DealsClickHandlers = DealsViewTest;

TEST_F(DealsClickHandlers, DealsFilterClearEmptiesFilterAndScroll) {
    dealsView.search = L"BTC";
    dealsView.scroll = 120;
    dealsFilterClear();
    EXPECT_TRUE(dealsView.search.empty());
    EXPECT_EQ(dealsView.scroll, 0);
}

TEST_F(DealsDropSlot, FirstSlotWhoseMiddleLiesRightOfX) {
    dealsView.tableLeft = 10;
    for (auto& w : dealsView.colWidth) w = 20;
    dealsView.colWidth[3] = 60;
    dealsView.colOrder[0] = 3;  // column 3 shown first, 0 in its place
    dealsView.colOrder[3] = 0;
    EXPECT_EQ(dealsDropSlot(39.9f), 0);   // first middle at 40
    EXPECT_EQ(dealsDropSlot(40.5f), 1);
    EXPECT_EQ(dealsDropSlot(80.5f), 2);   // second middle at 70+10
    EXPECT_EQ(dealsDropSlot(1000), 10);
    EXPECT_EQ(dealsDropSlot(-5), 0);
}

}  // namespace
