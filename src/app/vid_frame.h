// The off-screen frame of a replay video: a window record whose canvas draws
// into a bitmap of the video's size, scaled, and reads the pixels back. The
// platform's (vid_frame_win.cpp: WIC and Direct2D); the host has none.
// UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/win.h"

class VidFrame {
public:
    virtual ~VidFrame() = default;
    virtual Win& win() = 0;
    // Begins a frame with the transform to the scale.
    virtual bool begin() = 0;
    // Ends it and copies the bitmap: width x height 32-bit pixels, blue,
    // green, red, alpha, rows top-down. False: the frame is not drawn.
    virtual bool endAndRead(std::vector<std::uint8_t>& bgra) = 0;
};

// The platform's surface of width x height pixels; null when it failed.
std::unique_ptr<VidFrame> vidFrameMake(int width, int height, float scale);
