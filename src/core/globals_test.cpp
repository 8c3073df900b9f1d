#include "core/globals.h"

#include <gtest/gtest.h>

namespace {

TEST(Globals, StartValues) {
    touchGlobals();
    EXPECT_EQ(uiFontFace, L"Verdana");
    EXPECT_EQ(chartDraw.selected, -1);
    EXPECT_EQ(chartDraw.colour, 0x2962FF);
    EXPECT_EQ(chartDraw.width, 2.0f);
    EXPECT_EQ(scrStoreCfg.windowMin, 15);
    EXPECT_FALSE(scrStoreCfg.marketFilter(23));
    EXPECT_FALSE(scrStoreCfg.marketFilter(24));
    EXPECT_TRUE(scrStoreCfg.marketFilter(25));
    EXPECT_EQ(connSearch.filter, L"All");
    EXPECT_EQ(algoRunMarker, std::string(1, '\x01'));
    EXPECT_EQ(retroSearchMarker, std::wstring(1, wchar_t(1)));
    EXPECT_EQ(tgState.reportMinute, 1260);
    EXPECT_EQ(tgState.hbMinutes, 5);
    EXPECT_EQ(tgState.route, -2);
    EXPECT_EQ(editColour, -1);
}

}  // namespace
