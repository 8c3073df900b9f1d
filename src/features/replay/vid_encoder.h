// The H.264 encoders of a replay video: Windows' own through Media
// Foundation's sink writer where it has one, else openh264 with the project's
// MP4 writer. Made, used and released on the video's encoder thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct VidEncodeParams {
    std::wstring path;   // the MP4 file, replaced
    int width = 0, height = 0;
    int bitrate = 0;     // bits per second
};

class VidEncoder {
public:
    virtual ~VidEncoder() = default;
    // Starts the file; false with the failing result code.
    virtual bool open(const VidEncodeParams& params, long& code) = 0;
    // Frame n (from 0) of width x height 32-bit pixels, blue, green, red,
    // alpha, rows top-down; false with the failing result code.
    virtual bool frame(const std::uint8_t* bgra, std::int64_t n, long& code) = 0;
    // Completes the file; false when it is not a whole video.
    virtual bool finish() = 0;
};

// openh264 writing through Mp4Writer (any build).
std::unique_ptr<VidEncoder> vidOpenh264();
// Windows' own H.264 encoder when Media Foundation lists one; null when it
// lists none (and on the host).
std::unique_ptr<VidEncoder> vidSystemEncoder();
// Which encoder the build's videos use first: "Media Foundation" where the
// system lists an H.264 encoder, else "openh264".
const char* vidEncoderName();

// BT.601 limited-range I420 of a BGRA frame (even sizes: the last odd row or
// column shares the chroma of the one before): planes y (width x height),
// u and v ((width + 1) / 2 x (height + 1) / 2).
void bgraToI420(const std::uint8_t* bgra, int width, int height, std::vector<std::uint8_t>& y,
                std::vector<std::uint8_t>& u, std::vector<std::uint8_t>& v);

// The average bitrate of a video: width x height x 30 x 0.12 bits per second,
// at most the cap when above 0, else at most 12 000 000.
int vidBitrate(int width, int height, int cap);
