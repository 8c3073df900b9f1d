#include "app/hot_keys.h"

#include <gtest/gtest.h>

#include "settings/hot_keys_page.h"

namespace {
int countActions(const std::vector<std::int32_t>& rows) {
    int n = 0;
    for (int r : rows) n += r >= 0;
    return n;
}

// The filter reads the process-wide bindings and page state: put both back
// even when an assertion ends a test early.
class HotKeyFilter : public ::testing::Test {
protected:
    void SetUp() override {
        hotKeysLoad();
        hotKeysPage() = HotKeysPage{};
    }
    void TearDown() override {
        hotKeysLoad();
        hotKeysPage() = HotKeysPage{};
    }
};
}  // namespace

TEST_F(HotKeyFilter, EmptySearchListsSectionTitlesAndOpenSection) {
    hotKeysLoad();
    auto& page = hotKeysPage();
    page = HotKeysPage{};
    page.expandedSection = 2;
    const auto rows = hotKeyFilter();
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows[0], -1);
    EXPECT_EQ(rows[1], -2);
    EXPECT_EQ(rows[2], 20);
    EXPECT_EQ(rows[16], 48);
    EXPECT_EQ(rows[17], -3);
    EXPECT_EQ(countActions(rows), 15);
}

TEST_F(HotKeyFilter, SearchByKeyFindsCtrlBindingsInEverySection) {
    hotKeysLoad();
    hotKeys[25] = {81, 1};   // Ctrl + Q in section 3
    auto& page = hotKeysPage();
    page = HotKeysPage{};
    page.search = L"CTRL";   // matched in any case
    page.expandedSection = 2;
    const auto rows = hotKeyFilter();
    // Section 1: Ctrl+C (16), LeftCtrl (58); section 2 has none and vanishes;
    // section 3: Ctrl+Q (25). The names of 18 mention "Ctrl+Z" (no blanks).
    EXPECT_EQ(rows, (std::vector<std::int32_t>{-1, 16, 58, 18, -3, 25}));
    hotKeysLoad();
}

TEST_F(HotKeyFilter, SearchByNameIsCaseBlindInCyrillic) {
    hotKeysLoad();
    auto& page = hotKeysPage();
    page = HotKeysPage{};
    page.search = L"ВКЛАДКА";
    EXPECT_EQ(hotKeyFilter(), (std::vector<std::int32_t>{-1, 14, 15}));
    // The live text wins while the field is being edited.
    page.editingSearch = true;
    page.editText = L"сжат";
    EXPECT_EQ(hotKeyFilter(), (std::vector<std::int32_t>{-2, 41, 42, 44, 48}));
    page = HotKeysPage{};
}

TEST(HotKeyLayout, EveryActionOnceExceptTheHiddenOnes) {
    int seen[actionCount] = {};
    int sections = 0;
    for (int e : hotKeyLayout) {
        if (e < 0) ++sections;
        else ++seen[e];
    }
    EXPECT_EQ(sections, 3);
    for (int a = 0; a < actionCount; ++a) {
        const bool hidden = a == 11 || a == 13 || a == 19 || a == 24 || a == 54 || a == 57 || a == 63;
        EXPECT_EQ(seen[a], hidden ? 0 : 1) << "action " << a;
    }
}
