#include "settings/settings_pages.h"

#include <gtest/gtest.h>

namespace {

// The page variables are process-wide: fresh for the test, back after it.
class SettingsPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = settingsPages;
        settingsPages = SettingsPages{};
    }
    void TearDown() override { settingsPages = saved_; }

private:
    SettingsPages saved_;
};

TEST_F(SettingsPagesTest, PageScrollByPageKey) {
    auto& s = settingsPages;
    for (int i = 0; i < 24; ++i) s.pageScroll[i] = 100.0f + i;
    struct Case {
        int page, sub;
        float want;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {3, 3, 0}, {3, 0, 103}, {3, 2, 118}, {4, 7, 121}, {4, 2, 111}, {2, 0, 102}};
    for (const auto& c : cases) {
        s.page = c.page;
        s.subPage = c.sub;
        EXPECT_FLOAT_EQ(setPageScroll(), c.want) << c.page << "/" << c.sub;
    }
}

}  // namespace
