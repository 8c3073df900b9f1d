// Reading recording files: the head, the header and an index of the blocks
// without decompressing them, then single blocks on demand; and the two
// rewriters built on it, compaction into group blocks and cutting a time
// range out. A reader is a plain value owned by one thread at a time; files
// are opened per call, so several threads may read one file (the recorder's
// append handle shares reading). Nothing here logs or throws: results say.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "features/replay/rtr_format.h"

// Every file of the recordings is named in UTF-8 internally.
std::wstring utf8Path(const std::string& path);
std::FILE* fopenUtf8(const std::string& path, const char* mode);
// Deletes a file; false when it was not there or could not go (held open).
bool rtrRemove(const std::string& path);

struct RtrReader {
    std::string path;
    RtrHead head;
    std::vector<RtrBlock> blocks;   // in file order
    std::uint64_t fileSize = 0;     // when indexed

    // The decompressed raw bytes of one indexed block.
    bool blockBytes(std::size_t n, std::string& out) const;
};

// Resets the reader, checks the head, reads the header and indexes the
// blocks. True when head and header are valid, even with no blocks; the index
// ends at the first incomplete or implausible block head.
bool rtrIndex(const std::string& path, RtrReader& r);
// Reads block n and decodes its records (sub-block by sub-block for a group
// block), appending them; records decoded before a failure stay.
bool rtrReadBlock(const RtrReader& r, std::size_t n, std::vector<RtrRec>& out);

// A group is written before its raw bytes would pass this: readers stop at
// a raw length above rtrMaxRawBytes.
constexpr std::size_t rtrGroupMaxBytes = std::size_t(32) << 20;
// Rewrites src into dst with its plain blocks packed into group blocks of
// groupSize at `level`; blocks that already are groups are recompressed
// alone. False (dst removed) on any failure or when src has no blocks; then
// nothing is written.
bool rtrCompact(const std::string& src, const std::string& dst, int level, std::uint64_t& srcSize,
                std::uint64_t& written, int groupSize);
// Copies src into dst without the blocks that overlap [fromMs, toMs]. On
// failure dst is left for the caller to remove.
bool rtrCutRange(const std::string& src, const std::string& dst, std::int64_t fromMs, std::int64_t toMs,
                 int& kept);
