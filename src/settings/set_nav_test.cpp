#include "settings/set_nav.h"

#include <gtest/gtest.h>

#include "settings/set_field.h"
#include "settings/settings_pages.h"

namespace {

struct SetNavTest : ::testing::Test {
    SettingsPages saved = settingsPages;
    void TearDown() override {
        settingsPages = saved;
        setField = SetField{};
        settingsSearch.clear();
    }
};

TEST_F(SetNavTest, SectionOfTheCurrentPage) {
    struct Case { int32_t page, sub; int want; };
    const Case cases[] = {
        {4, 0, 0}, {4, 1, 5}, {4, 7, 6}, {3, 3, 3}, {3, 9, 0}, {1, 5, 2}, {7, 0, 4}, {2, 3, 0}, {5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.sub));
        settingsPages.page = c.page;
        settingsPages.subPage = c.sub;
        EXPECT_EQ(setNavCurrent(), c.want);
    }
    EXPECT_EQ(&setNavSection(-1), &setNavSection(0));
    EXPECT_EQ(&setNavSection(7), &setNavSection(0));
    EXPECT_TRUE(setNavSection(1).empty());
    EXPECT_EQ(setNavSection(3)[2].label, L"Шрифты");
}

TEST_F(SetNavTest, ContentRectLeavesRoomForTabsWithoutASearch) {
    settingsPages.page = 3;
    settingsPages.subPage = 1;
    ContentRect r = setContentRect(1000, 700, false);
    EXPECT_EQ(r.left, 200);
    EXPECT_EQ(r.top, 90);
    EXPECT_EQ(r.right, 988);
    EXPECT_EQ(r.bottom, 688);
    setField.id = fieldId::navSearch;   // a search being typed counts
    setField.text = L"шр";
    EXPECT_EQ(setContentRect(1000, 700, false).top, 12);
    setField = SetField{};
    settingsSearch = L"x";
    EXPECT_EQ(setContentRect(1000, 700, false).top, 12);
    settingsSearch.clear();
    settingsPages.page = 1;   // a section of one entry has no tabs
    EXPECT_EQ(setContentRect(1000, 700, false).top, 12);
    r = setContentRect(500, 400, true);
    EXPECT_EQ(r.left, 16);
    EXPECT_EQ(r.top, 12);
}

TEST_F(SetNavTest, GoingToAnEntryCommitsAndKeepsTheSubPage) {
    settingsPages.page = 3;
    settingsPages.subPage = 2;
    setField.id = fieldId::navSearch;
    setField.text = L"abc";
    setNavGo({L"Подключения", 0, 0});
    EXPECT_EQ(settingsSearch, L"abc");
    EXPECT_EQ(setField.id, 0);
    EXPECT_EQ(settingsPages.page, 0);
    EXPECT_EQ(settingsPages.subPage, 2);
    setNavGo({L"Обновление", 4, 3});
    EXPECT_EQ(settingsPages.subPage, 3);
    EXPECT_EQ(settingsPages.page, 4);
}

TEST_F(SetNavTest, EveryPageKeepsItsScrollWhenLeftAndShownAgain) {
    settingsPages.page = 7;
    settingsPages.pageScroll[7] = 120;
    settingsPages.scroll = 0;
    setNavGo({L"Шрифты", 3, 4});
    settingsPages.pageScroll[setPageKey()] = 60;
    setNavGo({L"Сигналы и звуки", 7, 0});
    EXPECT_EQ(setPageScroll(), 120);
    setNavGo({L"Шрифты", 3, 4});
    EXPECT_EQ(setPageScroll(), 60);
}

}  // namespace

TEST(SetNav, NavSearchClearCancelsOnlyTheSearchField) {
    settingsSearch = L"цвет";
    setField = SetField{fieldId::navSearch, -1, L"цве", 0};
    navSearchClear();
    EXPECT_TRUE(settingsSearch.empty());
    EXPECT_EQ(setField.id, 0);
    EXPECT_TRUE(setField.text.empty());

    settingsSearch = L"цвет";
    setField = SetField{fieldId::reportTime, -1, L"21:00", 0};
    navSearchClear();
    EXPECT_TRUE(settingsSearch.empty());
    EXPECT_EQ(setField.id, fieldId::reportTime);   // another page's edit goes on
    EXPECT_EQ(setField.text, L"21:00");
    setField = SetField{};
}
