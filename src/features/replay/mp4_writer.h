// An MP4 file of one H.264 video track at 30 frames per second: the frames
// go into one media box as they come (its 64-bit size patched at the end),
// the movie box with the sample tables follows them. Owned by the encoder
// thread of a video; one writer per file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where the bytes go: appended in order, and one patch of bytes already
// written at an offset.
struct Mp4Out {
    std::function<bool(const std::uint8_t* data, std::size_t size)> write;
    std::function<bool(std::uint64_t offset, const std::uint8_t* data, std::size_t size)> patch;
};

class Mp4Writer {
public:
    static constexpr std::uint32_t timescale = 30000, frameTicks = 1000;

    Mp4Writer(Mp4Out out, int width, int height);
    // The file type and the media box's head; false when the output failed.
    bool begin();
    // One encoded frame in Annex B form (start codes before each NAL unit).
    // The first parameter sets are kept for the track's description and
    // left out of the samples; a frame holding an IDR slice is a key frame.
    // An empty frame (the encoder skipped it) lengthens the previous one.
    bool addFrame(const std::uint8_t* annexB, std::size_t size);
    // The movie box and the media box's size; false when nothing was
    // written, no parameter sets came or the output failed.
    bool finish();

    std::size_t frames() const { return sizes_.size(); }

private:
    Mp4Out out_;
    int width_, height_;
    std::uint64_t at_ = 0, mdatAt_ = 0;
    std::vector<std::uint8_t> sps_, pps_;
    std::vector<std::uint32_t> sizes_, ticks_;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint32_t> keys_;   // 1-based sample numbers
    bool failed_ = false;

    bool put(const std::uint8_t* data, std::size_t size);
    std::vector<std::uint8_t> movie() const;
};

// The NAL units of an Annex B stream (3- or 4-byte start codes), without
// their start codes.
struct NalUnit {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
std::vector<NalUnit> splitAnnexB(const std::uint8_t* data, std::size_t size);
