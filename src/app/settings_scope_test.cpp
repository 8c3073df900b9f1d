#include "app/settings_scope.h"

#include <gtest/gtest.h>

#include "settings/settings_pages.h"
#include "ui/widgets.h"
#include "ui/win.h"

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

// The main settings window's page is the global one: a page its click
// chose (a navigation item, a search result) stays chosen after the click.
TEST_F(SetScopeTest, TheMainWindowKeepsThePageItsClickChose) {
    auto& s = settingsPages;
    s.page = 0;
    Win main;
    main.kind = 1;
    main.page = -1;
    Win own;
    own.kind = 1;
    own.page = 6;
    winList = {&main, &own};
    {
        SetScope scope(&main);
        s.page = 2;
    }
    EXPECT_EQ(s.page, 2);
    // Drawn inside the own-page window's scope, the main window still shows
    // and keeps its own page; the outer window gets its page back.
    {
        SetScope outer(&own);
        EXPECT_EQ(s.page, 6);
        {
            SetScope inner(&main);
            EXPECT_EQ(s.page, 2);
            s.page = 7;
        }
        EXPECT_EQ(s.page, 6);
    }
    EXPECT_EQ(s.page, 7);
}

TEST_F(SetScopeTest, EachWindowRunsOnlyItsOwnRegions) {
    std::vector<int> ran;
    Win a, b;
    a.kind = b.kind = 1;
    b.page = 6;
    winList = {&a, &b};
    auto paint = [&](Win& w, int mark, float max) {
        SetScope scope(&w);
        widgetClicks = {{{0, 0, 10, 10}, [&ran, mark] { ran.push_back(mark); }}};
        fieldClicks = {{{0, 0, 10, 10}, [&ran, mark] { ran.push_back(mark + 1); }}};
        navClicks = {{{0, 0, 10, 10}, [&ran, mark] { ran.push_back(mark + 2); }}};
        settingsPages.scrollMax = max;
    };
    paint(a, 10, 100);
    paint(b, 20, 0);
    EXPECT_TRUE(widgetClicks.empty());
    {
        SetScope scope(&a);
        EXPECT_EQ(settingsPages.scrollMax, 100);
        clickWidget(5, 5);
        clickTopmost(fieldClicks, 5, 5);
        clickTopmost(navClicks, 5, 5);
    }
    {
        SetScope scope(&b);
        EXPECT_EQ(settingsPages.scrollMax, 0);
        clickWidget(5, 5);
    }
    EXPECT_EQ(ran, (std::vector<int>{10, 11, 12, 20}));
    {
        SetScope scope(&b);
        winList = {&a};   // closed by its own click
    }
    EXPECT_FALSE(clickWidget(5, 5));
    EXPECT_FALSE(clickTopmost(navClicks, 5, 5));
}

}  // namespace
