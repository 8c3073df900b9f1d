#include "ui/dialog_controls.h"

#include <gtest/gtest.h>

namespace {

TEST(DialogControls, DesignGridScalesWithMulDivRounding) {
    const CtlRect r = scaleCtl({16, 12, 568, 40}, 144);
    EXPECT_EQ(r.x, 24);
    EXPECT_EQ(r.y, 18);
    EXPECT_EQ(r.width, 852);
    EXPECT_EQ(r.height, 60);
    struct Case {
        int a, b, c, want;
    };
    const Case cases[] = {
        {15, 120, 96, 19}, {15, 96, 96, 15}, {-15, 120, 96, -19}, {1, 1, 2, 1}, {1, 1, 3, 0},
        {5, 7, 0, -1},     {0x7FFFFFFF, 2, 1, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(mulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

}  // namespace
