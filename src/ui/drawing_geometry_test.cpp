/*
 * Checks the point-to-segment distance against 3-4-5 triangles, and the anchor mapping against a
 * view whose scales give round coordinates.
 */
#include "ui/drawing_geometry.h"

#include <gtest/gtest.h>

namespace {

TEST(SegDist, MeasuresToTheNearestPointOfTheSegment) {
    struct Case {
        const char* name;
        float q[2], a[2], b[2];
        float want;
    };
    const Case cases[] = {
        {"beyond B", {13, 4}, {0, 0}, {10, 0}, 5},
        {"before A", {-3, -4}, {0, 0}, {10, 0}, 5},
        {"above the middle", {5, 2}, {0, 0}, {10, 0}, 2},
        {"A equals B", {3, 4}, {0, 0}, {0, 0}, 5},
        {"on the segment", {2, 2}, {0, 0}, {4, 4}, 0},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output, since the cases share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(segDist(c.q[0], c.q[1], c.a[0], c.a[1], c.b[0], c.b[1]), c.want, 1e-5);
    }
}

TEST(DrawingPoints, PricesToRowsAndTimesAcrossTheView) {
    DrawingAnchors d;
    d.price[0] = 1000; d.time[0] = 0;      // top level, left edge
    d.price[1] = 990;  d.time[1] = 500;    // middle
    d.price[2] = 1002; d.time[2] = 1000;   // right edge
    DrawingView v;
    v.top = 100;
    v.rowHeight = 10;
    v.leftX = 20;
    v.rightX = 220;
    v.leftTime = 0;
    v.rightTime = 1000;
    v.topLevel = 1000;
    v.levelStep = 1;
    float x[3], y[3];
    drawingPoints(d, v, x, y);
    // The top level gives 100 - 3 - 10 * 0.5 = 92. Price 1002 is -2 steps from it, so 92 + 20 =
    // 112.
    EXPECT_FLOAT_EQ(y[0], 92);
    EXPECT_FLOAT_EQ(y[1], -8);     // ten levels below the top level: ten rows up the formula
    EXPECT_FLOAT_EQ(y[2], 112);
    EXPECT_FLOAT_EQ(x[0], 20);
    // (0 - 500) / (0 - 1000) = 0.5 of the 200 wide view, plus its left edge 20.
    EXPECT_FLOAT_EQ(x[1], 120);
    EXPECT_FLOAT_EQ(x[2], 220);
}

}  // namespace
