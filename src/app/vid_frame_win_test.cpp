// The replay video's frame on Windows: what is drawn through the window
// record comes back as top-down BGRA rows of the frame's pixel size, scaled.
#include "app/vid_frame.h"

#include <gtest/gtest.h>

#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

TEST(VidFrameWin, DrawnPixelsComeBackTopDownAndScaled) {
    registerThemeSlots();
    ASSERT_TRUE(startRender());   // the frame opens COM for itself
    makeFixedFormats();
    const int width = 120, height = 80;
    std::unique_ptr<VidFrame> f = vidFrameMake(width, height, 2);
    ASSERT_NE(f, nullptr);
    std::vector<std::uint8_t> px;
    for (int round = 0; round < 2; ++round) {   // the surface serves every frame
        ASSERT_TRUE(f->begin());
        Win& w = f->win();
        w.fill({0, 0, 60, 40}, ThemeColor{0x000000, -1}, 1);
        // 10 DIPs at the top, red (0xRRGGBB), are 20 pixel rows at scale 2.
        w.fill({0, 0, 60, 10}, ThemeColor{round == 0 ? 0xFF0000 : 0x0000FF, -1}, 1);
        ASSERT_TRUE(f->endAndRead(px));
        ASSERT_EQ(px.size(), static_cast<std::size_t>(width) * height * 4);
        auto at = [&](int x, int y) { return &px[(static_cast<std::size_t>(y) * width + x) * 4]; };
        const std::uint8_t* top = at(width - 1, 19);
        const std::uint8_t* below = at(0, 21);
        if (round == 0) {
            EXPECT_EQ(top[2], 255);   // red
            EXPECT_EQ(top[0], 0);
        } else {
            EXPECT_EQ(top[0], 255);   // blue
            EXPECT_EQ(top[2], 0);
        }
        EXPECT_EQ(top[3], 255);
        EXPECT_EQ(below[0] + below[1] + below[2], 0);
    }
}
