// Reads the box tree of an MP4 file back: the checks of the video tests (the
// host's and the Windows build's) and nothing else. Any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Mp4Box {
    std::string path;          // "moov/trak/mdia/mdhd"
    std::uint64_t at = 0;      // the box's first byte
    std::uint64_t size = 0;    // the whole box
    std::uint64_t body = 0;    // its first byte after the size and type
};

// Every box, parents before children; false when a size runs past its parent.
bool mp4Boxes(const std::string& file, std::vector<Mp4Box>& out);
const Mp4Box* mp4Find(const std::vector<Mp4Box>& boxes, const std::string& path);
std::uint32_t mp4U32(const std::string& file, std::uint64_t at);
std::uint64_t mp4U64(const std::string& file, std::uint64_t at);

// What a video's sample tables say: its samples' sizes and offsets, the key
// frames, the durations and the parameter sets of the track description.
struct Mp4Track {
    std::uint32_t timescale = 0, duration = 0, width = 0, height = 0;
    std::vector<std::uint32_t> sizes, keys, ticks;
    std::vector<std::uint64_t> offsets;
    std::string sps, pps;
};
bool mp4Track(const std::string& file, Mp4Track& out);
