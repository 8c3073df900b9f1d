/*
 * Walks an MP4 held in a string and flattens its boxes into a list of slash-separated paths, from
 * which mp4Track looks up the tables of a video track. The walk recurses through the container
 * boxes and fails as soon as the sizes do not add up. The numbers are big-endian and are read
 * through mp4U32, which gives 0 past the end of the data. The field offsets used are those of
 * version 0 boxes.
 */
#include "features/replay/mp4_box_reader.h"

namespace {

// stsd is absent because its children do not start right at its body; walk handles it separately.
bool isParent(const std::string& type) {
    for (const char* t : {"moov", "trak", "mdia", "minf", "dinf", "stbl"})
        if (type == t) return true;
    return false;
}

bool walk(const std::string& f, std::uint64_t from, std::uint64_t end, const std::string& prefix,
          std::vector<Mp4Box>& out) {
    std::uint64_t at = from;
    while (at + 8 <= end) {
        // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes the
        // header 16 bytes long.
        std::uint64_t size = mp4U32(f, at), head = 8;
        const std::string type = f.substr(static_cast<std::size_t>(at + 4), 4);
        if (size == 1) {
            if (at + 16 > end) return false;
            size = mp4U64(f, at + 8);
            head = 16;
        }
        // A size below its own header, 0 included, is refused; with 0 the loop would stay at the
        // same place.
        if (size < head || at + size > end) return false;
        Mp4Box b{prefix + type, at, size, at + head};
        out.push_back(b);
        if (isParent(type) && !walk(f, at + head, at + size, b.path + "/", out)) return false;
        if (type == "stsd") {
            // one entry count, then sample entries: avc1 (78 bytes) and its boxes
            const std::uint64_t entry = b.body + 8;
            if (entry + 8 > at + size) return false;
            const std::uint64_t esize = mp4U32(f, entry);
            Mp4Box e{b.path + "/" + f.substr(static_cast<std::size_t>(entry + 4), 4), entry, esize, entry + 8};
            if (esize < 86 || entry + esize > at + size) return false;
            out.push_back(e);
            if (!walk(f, entry + 86, entry + esize, e.path + "/", out)) return false;
        }
        at += size;
    }
    // Leftovers of 1 to 7 bytes cannot hold a header and make the result false.
    return at == end;
}

}  // namespace

std::uint32_t mp4U32(const std::string& f, std::uint64_t at) {
    if (at + 4 > f.size()) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(f[static_cast<std::size_t>(at) + i]);
    return v;
}

std::uint64_t mp4U64(const std::string& f, std::uint64_t at) {
    return static_cast<std::uint64_t>(mp4U32(f, at)) << 32 | mp4U32(f, at + 4);
}

bool mp4Boxes(const std::string& file, std::vector<Mp4Box>& out) {
    out.clear();
    return walk(file, 0, file.size(), "", out);
}

// Returns the first match, so with several tracks the first one wins. The pointer goes into boxes
// and lasts as long as that vector is unchanged.
const Mp4Box* mp4Find(const std::vector<Mp4Box>& boxes, const std::string& path) {
    for (const Mp4Box& b : boxes)
        if (b.path == path) return &b;
    return nullptr;
}

// Appends to the vectors of t without clearing them, so pass a fresh Mp4Track. On false, t is
// untouched.
bool mp4Track(const std::string& f, Mp4Track& t) {
    std::vector<Mp4Box> boxes;
    if (!mp4Boxes(f, boxes)) return false;
    const std::string stbl = "moov/trak/mdia/minf/stbl/";
    const Mp4Box* mdhd = mp4Find(boxes, "moov/trak/mdia/mdhd");
    const Mp4Box* tkhd = mp4Find(boxes, "moov/trak/tkhd");
    const Mp4Box* avcC = mp4Find(boxes, stbl + "stsd/avc1/avcC");
    const Mp4Box* stts = mp4Find(boxes, stbl + "stts");
    const Mp4Box* stss = mp4Find(boxes, stbl + "stss");
    const Mp4Box* stsz = mp4Find(boxes, stbl + "stsz");
    const Mp4Box* co64 = mp4Find(boxes, stbl + "co64");
    if (!mdhd || !tkhd || !avcC || !stts || !stss || !stsz || !co64) return false;
    t.timescale = mp4U32(f, mdhd->body + 12);
    t.duration = mp4U32(f, mdhd->body + 16);
    // Width and height are 16.16 fixed point; the shift keeps the whole pixels.
    t.width = mp4U32(f, tkhd->body + 76) >> 16;
    t.height = mp4U32(f, tkhd->body + 80) >> 16;
    // Unrolls the (count, duration) runs into one entry per sample: (2, 5), (1, 10) becomes 5, 5,
    // 10.
    for (std::uint32_t i = 0, n = mp4U32(f, stts->body + 4); i < n; ++i)
        for (std::uint32_t k = 0, c = mp4U32(f, stts->body + 8 + 8 * i); k < c; ++k)
            t.ticks.push_back(mp4U32(f, stts->body + 12 + 8 * i));
    for (std::uint32_t i = 0, n = mp4U32(f, stss->body + 4); i < n; ++i) t.keys.push_back(mp4U32(f, stss->body + 8 + 4 * i));
    for (std::uint32_t i = 0, n = mp4U32(f, stsz->body + 8); i < n; ++i) t.sizes.push_back(mp4U32(f, stsz->body + 12 + 4 * i));
    for (std::uint32_t i = 0, n = mp4U32(f, co64->body + 4); i < n; ++i) t.offsets.push_back(mp4U64(f, co64->body + 8 + 8 * i));
    // avcC: version, profile, compatibility, level, length size, SPS count
    std::uint64_t at = avcC->body + 8;
    // The 16-bit length sits just before at, so the four bytes ending there are read and the upper
    // half masked off. For the PPS a count byte comes first, hence at - 1 for the length and at +
    // 3 for its data.
    const std::uint32_t spsLen = mp4U32(f, at - 4) & 0xFFFF;
    t.sps = f.substr(static_cast<std::size_t>(at), spsLen);
    at += spsLen;
    const std::uint32_t ppsLen = mp4U32(f, at - 1) & 0xFFFF;
    t.pps = f.substr(static_cast<std::size_t>(at + 3), ppsLen);
    return true;
}
