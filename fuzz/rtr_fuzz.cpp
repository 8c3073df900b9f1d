// Recording files come from the disk and from the home server: any bytes
// must index and read as false or fewer records, never crash, and never
// make the reader hold more than the file's own bytes (plus the stated raw
// length of one block, itself capped).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/format.h"
#include "features/replay/rtr_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = toUtf8(dataDir()) + "\\fuzz.rtr";
    std::FILE* f = fopenUtf8(path, "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    RtrReader r;
    if (!rtrIndex(path, r)) return 0;
    if (r.fileSize != size) std::abort();
    for (std::size_t i = 0; i < r.blocks.size(); ++i) {
        const RtrBlock& b = r.blocks[i];
        if (b.offset + rtrBlockHeadBytes + b.packedLen > size || b.rawLen > rtrMaxRawBytes) std::abort();
        std::vector<RtrRec> recs;
        rtrReadBlock(r, i, recs);
        std::size_t held = 0;
        for (const RtrRec& x : recs) held += x.bids.size() + x.asks.size() + x.orders.size();
        // Every level and order takes two bytes of the raw block at least.
        if (held > b.rawLen) std::abort();
    }
    return 0;
}
