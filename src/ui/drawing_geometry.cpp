/*
 * Projects a point onto a segment, holding the foot between its ends, and maps three price and
 * time pairs linearly to view coordinates.
 */
#include "ui/drawing_geometry.h"

#include <algorithm>
#include <cmath>

float segDist(float qx, float qy, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    float t = 0;
    // With a equal to b the division would be 0/0, so t stays 0 and the distance is to a. The
    // clamp keeps the foot on the segment: t = 1.3 becomes 1, the end b.
    if (len2 > 0) t = std::clamp(((qx - ax) * dx + (qy - ay) * dy) / len2, 0.0f, 1.0f);
    const float px = qx - (ax + t * dx), py = qy - (ay + t * dy);
    return std::sqrt(px * px + py * py);
}

void drawingPoints(const DrawingAnchors& d, const DrawingView& v, float outX[3], float outY[3]) {
    for (int i = 0; i < 3; ++i) {
        outY[i] = static_cast<float>(v.top - 3 - v.rowHeight * 0.5 -
                                     ((static_cast<double>(v.topLevel) - d.price[i]) / static_cast<double>(v.levelStep)) *
                                         v.rowHeight);
        outX[i] = static_cast<float>(((v.leftTime - d.time[i]) / (v.leftTime - v.rightTime)) * (v.rightX - v.leftX) +
                                     v.leftX);
    }
}
