/*
 * Pins the factors of the listed faces and shows that a different case or an unlisted face gets
 * the default.
 */
#include "ui/font_width.h"

#include <gtest/gtest.h>

namespace {

TEST(FontWidthFactor, ExactFaceNames) {
    EXPECT_FLOAT_EQ(fontWidthFactor(L"Verdana"), 0.64f);
    EXPECT_FLOAT_EQ(fontWidthFactor(L"Consolas"), 0.55f);
    EXPECT_FLOAT_EQ(fontWidthFactor(L"verdana"), 0.56f);
    EXPECT_FLOAT_EQ(fontWidthFactor(L"Segoe UI"), 0.56f);
    EXPECT_FLOAT_EQ(fontWidthFactor(), 0.64f);  // the interface starts with Verdana
}

}  // namespace
