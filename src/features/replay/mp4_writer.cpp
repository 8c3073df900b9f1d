/*
 * Turns H.264 frames in Annex B form into an MP4 with one video track, written as the frames
 * arrive. The order is begin, then addFrame for each frame, then finish. begin writes the file
 * type and an open-ended media box, addFrame appends a sample and notes its offset, size and
 * duration, and finish writes the index built by movie and patches the media size. at_ counts the
 * bytes handed out and so supplies the sample offsets. A failed write sets failed_, after which
 * put, addFrame and finish return false.
 */
#include "features/replay/mp4_writer.h"

#include <utility>

namespace {

// A box being built: its size is patched when it closes.
class Boxes {
public:
    std::vector<std::uint8_t> b;

    void u8(std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
    void u16(std::uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(std::uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v >> 32));
        u32(static_cast<std::uint32_t>(v));
    }
    // Reads exactly four characters, which is why "url " carries a trailing space.
    void tag(const char* t) {
        for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(t[i]));
    }
    void zeros(std::size_t n) { b.insert(b.end(), n, 0); }
    void bytes(const std::vector<std::uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
    std::size_t open(const char* t) {
        const std::size_t at = b.size();
        u32(0);
        tag(t);
        return at;
    }
    // A full box: version 0 and its flags.
    std::size_t openFull(const char* t, std::uint32_t flags) {
        const std::size_t at = open(t);
        u32(flags & 0xFFFFFF);
        return at;
    }
    void close(std::size_t at) {
        const auto size = static_cast<std::uint32_t>(b.size() - at);
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    void matrix() {
        // The identity transform: 1.0 is 0x00010000 in 16.16 fixed point, while the last element
        // is 2.30, where 1.0 is 0x40000000.
        const std::uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
        for (std::uint32_t v : m) u32(v);
    }
};

}  // namespace

// The units point into data and are valid only as long as it is. Bytes before the first start code
// are skipped and empty units are dropped, so each unit has a first byte to read its type from.
// Example: 00 00 00 01 67 AA 00 00 01 68 gives 67 AA and 68.
std::vector<NalUnit> splitAnnexB(const std::uint8_t* data, std::size_t size) {
    std::vector<NalUnit> out;
    std::size_t i = 0, start = 0;
    bool inUnit = false;
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (inUnit) {
                std::size_t end = i;
                while (end > start && data[end - 1] == 0) --end;   // a 4-byte code's leading zero
                if (end > start) out.push_back({data + start, end - start});
            }
            i += 3;
            start = i;
            inUnit = true;
        } else {
            ++i;
        }
    }
    // The last unit has no start code after it and runs to the end of the data, with any trailing
    // zeros kept.
    if (inUnit && size > start) out.push_back({data + start, size - start});
    return out;
}

Mp4Writer::Mp4Writer(Mp4Out out, int width, int height) : out_(std::move(out)), width_(width), height_(height) {}

// Every sequential write goes through here so that at_ matches the output position. An empty write
// succeeds without calling out_.
bool Mp4Writer::put(const std::uint8_t* data, std::size_t size) {
    if (failed_) return false;
    if (size > 0 && !out_.write(data, size)) failed_ = true;
    at_ += size;
    return !failed_;
}

bool Mp4Writer::begin() {
    Boxes f;
    const std::size_t ftyp = f.open("ftyp");
    f.tag("isom");
    f.u32(0x200);
    for (const char* t : {"isom", "iso2", "avc1", "mp41"}) f.tag(t);
    f.close(ftyp);
    // The ftyp box takes 8 + 4 + 4 + 16 = 32 bytes, so mdatAt_ is 32, the 64-bit size field lies
    // at 40 and the first sample starts at 48.
    mdatAt_ = f.b.size();
    // The media box with a 64-bit size (patched by finish).
    f.u32(1);
    f.tag("mdat");
    f.u64(0);
    return put(f.b.data(), f.b.size());
}

bool Mp4Writer::addFrame(const std::uint8_t* annexB, std::size_t size) {
    if (failed_) return false;
    std::vector<std::uint8_t> sample;
    bool key = false;
    for (const NalUnit& n : splitAnnexB(annexB, size)) {
        // The low five bits of the first byte are the NAL type: 7 is an SPS, 8 a PPS, 5 a slice of
        // a key frame. The first SPS and PPS are kept for the track description and all of them
        // are left out of the samples.
        const int type = n.data[0] & 0x1F;
        if (type == 7 || type == 8) {
            std::vector<std::uint8_t>& set = type == 7 ? sps_ : pps_;
            if (set.empty()) set.assign(n.data, n.data + n.size);
            continue;
        }
        if (type == 9) continue;   // access unit delimiters are not kept
        if (type == 5) key = true;
        // MP4 samples carry a big-endian length before each unit in place of the start code; the
        // four bytes here must agree with the length size declared in avcC.
        const auto len = static_cast<std::uint32_t>(n.size);
        for (int i = 0; i < 4; ++i) sample.push_back(static_cast<std::uint8_t>(len >> (24 - 8 * i)));
        sample.insert(sample.end(), n.data, n.data + n.size);
    }
    if (sample.empty()) {
        // A call without picture data lengthens the previous frame by frameTicks, so later frames
        // keep their time. Before the first frame there is nothing to lengthen and that time is
        // not recorded.
        if (!ticks_.empty()) ticks_.back() += frameTicks;
        return true;
    }
    // Must come before put, which moves at_ past the sample. If the write fails, this list is one
    // entry longer than sizes_, but failed_ then keeps finish from using it.
    offsets_.push_back(at_);
    if (!put(sample.data(), sample.size())) return false;
    sizes_.push_back(static_cast<std::uint32_t>(sample.size()));
    ticks_.push_back(frameTicks);
    // Sample numbers count from 1, so the size after the push above is this sample's number.
    if (key) keys_.push_back(static_cast<std::uint32_t>(sizes_.size()));
    return true;
}

// Builds the whole index in memory from the lists collected by addFrame. The movie and the track
// use the same timescale, so a single duration serves mvhd, tkhd and mdhd.
std::vector<std::uint8_t> Mp4Writer::movie() const {
    std::uint64_t duration = 0;
    for (std::uint32_t t : ticks_) duration += t;
    // openFull writes version 0 boxes, whose duration fields are 32 bits wide.
    const auto dur32 = static_cast<std::uint32_t>(duration);
    const auto count = static_cast<std::uint32_t>(sizes_.size());
    Boxes m;
    const std::size_t moov = m.open("moov");
    const std::size_t mvhd = m.openFull("mvhd", 0);
    m.u32(0);
    m.u32(0);
    m.u32(timescale);
    m.u32(dur32);
    m.u32(0x00010000);   // rate 1.0
    m.u16(0x0100);       // volume 1.0
    m.zeros(10);
    m.matrix();
    m.zeros(24);
    m.u32(2);            // next track id
    m.close(mvhd);

    const std::size_t trak = m.open("trak");
    const std::size_t tkhd = m.openFull("tkhd", 3);   // enabled, in the movie
    m.u32(0);
    m.u32(0);
    m.u32(1);            // track id
    m.u32(0);
    m.u32(dur32);
    m.zeros(8);
    m.u16(0);            // layer
    m.u16(0);            // alternate group
    m.u16(0);            // volume
    m.u16(0);
    m.matrix();
    // The track header wants 16.16 fixed point, whereas the sample entry below takes plain 16-bit
    // pixels.
    m.u32(static_cast<std::uint32_t>(width_) << 16);
    m.u32(static_cast<std::uint32_t>(height_) << 16);
    m.close(tkhd);

    const std::size_t mdia = m.open("mdia");
    const std::size_t mdhd = m.openFull("mdhd", 0);
    m.u32(0);
    m.u32(0);
    m.u32(timescale);
    m.u32(dur32);
    m.u16(0x55C4);       // "und"
    m.u16(0);
    m.close(mdhd);
    const std::size_t hdlr = m.openFull("hdlr", 0);
    m.u32(0);
    m.tag("vide");
    m.zeros(12);
    for (char c : std::string("VideoHandler")) m.u8(static_cast<std::uint8_t>(c));
    m.u8(0);
    m.close(hdlr);

    const std::size_t minf = m.open("minf");
    const std::size_t vmhd = m.openFull("vmhd", 1);
    m.zeros(8);
    m.close(vmhd);
    const std::size_t dinf = m.open("dinf");
    const std::size_t dref = m.openFull("dref", 0);
    m.u32(1);
    const std::size_t url = m.openFull("url ", 1);   // the data is in this file
    m.close(url);
    m.close(dref);
    m.close(dinf);

    const std::size_t stbl = m.open("stbl");
    const std::size_t stsd = m.openFull("stsd", 0);
    m.u32(1);
    const std::size_t avc1 = m.open("avc1");
    // From here to the depth and the 0xFFFF the fixed fields add up to 78 bytes; walk in the box
    // reader relies on that to find avcC.
    m.zeros(6);
    m.u16(1);            // data reference index
    m.zeros(16);
    m.u16(static_cast<std::uint32_t>(width_));
    m.u16(static_cast<std::uint32_t>(height_));
    m.u32(0x00480000);   // 72 dpi
    m.u32(0x00480000);
    m.u32(0);
    m.u16(1);            // frames per sample
    m.zeros(32);         // compressor name
    m.u16(0x0018);       // depth
    m.u16(0xFFFF);
    const std::size_t avcC = m.open("avcC");
    m.u8(1);
    // Bytes 1 to 3 of an SPS are profile, compatibility and level, after the NAL header in byte 0.
    // The constants stand in when the SPS is too short to have them.
    m.u8(sps_.size() > 1 ? sps_[1] : 66);
    m.u8(sps_.size() > 2 ? sps_[2] : 0);
    m.u8(sps_.size() > 3 ? sps_[3] : 30);
    m.u8(0xFF);          // 4-byte NAL lengths
    m.u8(0xE1);          // one SPS
    m.u16(static_cast<std::uint32_t>(sps_.size()));
    m.bytes(sps_);
    m.u8(1);             // one PPS
    m.u16(static_cast<std::uint32_t>(pps_.size()));
    m.bytes(pps_);
    m.close(avcC);
    m.close(avc1);
    m.close(stsd);

    // Sample durations, run-length coded.
    const std::size_t stts = m.openFull("stts", 0);
    // Each pair is (number of samples, duration). Durations T, T, 2T give the runs (2, T) and (1,
    // 2T).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (std::uint32_t t : ticks_) {
        if (!runs.empty() && runs.back().second == t)
            ++runs.back().first;
        else
            runs.push_back({1, t});
    }
    m.u32(static_cast<std::uint32_t>(runs.size()));
    for (const auto& [n, t] : runs) {
        m.u32(n);
        m.u32(t);
    }
    m.close(stts);
    const std::size_t stss = m.openFull("stss", 0);
    m.u32(static_cast<std::uint32_t>(keys_.size()));
    for (std::uint32_t k : keys_) m.u32(k);
    m.close(stss);
    // One sample per chunk.
    const std::size_t stsc = m.openFull("stsc", 0);
    // One entry: from chunk 1 on, one sample per chunk, description 1. This is why co64 below has
    // as many offsets as there are samples.
    m.u32(1);
    m.u32(1);
    m.u32(1);
    m.u32(1);
    m.close(stsc);
    const std::size_t stsz = m.openFull("stsz", 0);
    // A common size of 0 says that the samples differ and a table of sizes follows.
    m.u32(0);
    m.u32(count);
    for (std::uint32_t s : sizes_) m.u32(s);
    m.close(stsz);
    const std::size_t co64 = m.openFull("co64", 0);
    m.u32(count);
    for (std::uint64_t o : offsets_) m.u64(o);
    m.close(co64);
    m.close(stbl);
    m.close(minf);
    m.close(mdia);
    m.close(trak);
    m.close(moov);
    // b is a member of the local m, so without the move it would be copied.
    return std::move(m.b);
}

// Refuses a file with no sample or without both parameter sets, as the track description could not
// be filled. In that case the media size stays 0 and the index is not written.
bool Mp4Writer::finish() {
    if (failed_ || sizes_.empty() || sps_.empty() || pps_.empty()) return false;
    // Taken before the index is written, because put moves at_. It includes the 16 header bytes of
    // the media box: one 100-byte sample gives 148 - 32 = 116.
    const std::uint64_t mdatSize = at_ - mdatAt_;
    const std::vector<std::uint8_t> moov = movie();
    if (!put(moov.data(), moov.size())) return false;
    std::uint8_t size[8];
    for (int i = 0; i < 8; ++i) size[i] = static_cast<std::uint8_t>(mdatSize >> (56 - 8 * i));
    // The index follows the media, so the sample offsets already recorded stay right whatever its
    // length. The patch overwrites the eight zero bytes left by begin.
    if (!out_.patch(mdatAt_ + 8, size, 8)) failed_ = true;
    return !failed_;
}
