// Geometry of chart drawings: where their anchors fall in a chart view and
// how far a point is from one of their segments. Stateless; any thread.
#pragma once
#include <cstdint>

// Distance of point q to the segment ab.
float segDist(float qx, float qy, float ax, float ay, float bx, float by);

// The three anchors of a chart drawing and the chart view they are drawn in.
struct DrawingAnchors {
    double price[3] = {0, 0, 0};
    double time[3] = {0, 0, 0};
};
struct DrawingView {
    float top = 0;
    float leftX = 0, rightX = 0;
    float rowHeight = 1;
    double leftTime = 0, rightTime = 0;
    int64_t topLevel = 0;     // price level of the top row
    int64_t levelStep = 1;
};
void drawingPoints(const DrawingAnchors& d, const DrawingView& v, float outX[3], float outY[3]);
