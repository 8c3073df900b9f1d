#include "features/fin/fin_view.h"

#include <gtest/gtest.h>

namespace {

// The PnL window's state is process-wide: fresh for each test, back as it
// was after it.
class FinClickHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = finView;
        finView = FinView{};
    }
    void TearDown() override { finView = saved_; }

private:
    FinView saved_;
};

TEST_F(FinClickHandlers, FinTabAndDayResetTheEditedField) {
    finView.scroll = 50;
    finView.editField = 2;
    finView.editText = L"12";
    finTabSelect(3);
    EXPECT_EQ(finView.tab, 3);
    EXPECT_EQ(finView.scroll, 0);
    EXPECT_EQ(finView.editField, -1);
    EXPECT_TRUE(finView.editText.empty());
    finView.editField = 1;
    finDaySelect("2025-03-07");
    EXPECT_EQ(finView.dayKey, "2025-03-07");
    EXPECT_EQ(finView.editField, -1);
    finView.editText = L"x";
    finDayClose();
    EXPECT_TRUE(finView.dayKey.empty());
    EXPECT_TRUE(finView.editText.empty());
}

}  // namespace
