// State of the recording compactor that writeGroupBlock works on: plain
// blocks gathered for one grouped block, and the writer of that block. Owned
// by the compactor; used on its thread only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct RtrGroupState {
    uint32_t pendingCount = 0;      // plain blocks in `pending`
    std::string pending;            // their bytes, back to back
    int32_t level = 19;             // zstd level
    uint8_t allWritten = 1;         // cleared when any group could not be written
    uint64_t head1 = 0;             // first header value of the group
    uint64_t head2 = 0;             // second header value of the group
    std::FILE* out = nullptr;       // opened "wb" by the compactor
    uint64_t bytesWritten = 0;      // running count of bytes written to `out`
};

// Writes the pending plain blocks as one zstd-compressed grouped block:
// "B", head1, head2 (8 bytes each), raw length, packed length (4 bytes each,
// little-endian), level | 0x80 (255 for level >= 128), data. On a failed
// compression or write the pending blocks stay and allWritten is cleared.
void writeGroupBlock(RtrGroupState& st);
