#include "app/settings_scope.h"

#include <gtest/gtest.h>

#include "ui/win.h"
#include "settings/settings_pages.h"

namespace {

// The settings pages' state and the open windows are process-wide: the test
// starts from fresh pages and puts both back whatever its assertions do.
class SetScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedPages_ = settingsPages;
        savedWindows_ = winList;
        settingsPages = SettingsPages{};
    }
    void TearDown() override {
        settingsPages = savedPages_;
        winList = savedWindows_;
    }

private:
    SettingsPages savedPages_;
    std::vector<Win*> savedWindows_;
};

TEST_F(SetScopeTest, SwapsOwnPageStateInAndBack) {
    auto& s = settingsPages;
    s.page = 5;
    s.itemsA = {{1}};
    s.scroll = 10;
    Win w;
    w.kind = 9;
    w.page = 2;
    w.ownClicks = {{7}, {8}};
    w.scroll = 33;
    winList = {&w};
    {
        SetScope scope(&w);
        EXPECT_EQ(s.page, 2);
        EXPECT_EQ(s.itemsA.size(), 2u);
        EXPECT_EQ(s.scroll, 33);
        s.scroll = 44;   // the page scrolls while this window draws
    }
    EXPECT_EQ(s.page, 5);
    EXPECT_EQ(s.itemsA.size(), 1u);
    EXPECT_EQ(s.scroll, 10);
    EXPECT_EQ(w.scroll, 44);

    Win plain;
    plain.kind = 0;
    {
        SetScope scope(&plain);   // not a settings window: nothing happens
        EXPECT_EQ(s.scroll, 10);
    }
    // A window closed while its scope was open keeps the global state as it is.
    {
        SetScope scope(&w);
        winList.clear();
    }
    EXPECT_EQ(s.scroll, 44);
}

}  // namespace
