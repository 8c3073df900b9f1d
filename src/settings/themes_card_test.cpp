#include "settings/themes_card.h"

#include <gtest/gtest.h>

namespace {

// The card's state is process-wide: back as it was after the test.
class ThemesCardClickHandlers : public ::testing::Test {
protected:
    void SetUp() override { saved_ = themesCard; }
    void TearDown() override { themesCard = saved_; }

private:
    ThemesCard saved_;
};

TEST_F(ThemesCardClickHandlers, ThemeNameCancelEndsNaming) {
    themesCard.naming = true;
    themesCard.newName = L"Моя";
    themeNameCancel();
    EXPECT_FALSE(themesCard.naming);
    EXPECT_TRUE(themesCard.newName.empty());
}

}  // namespace
