/*
 * Turns a recording into an index of its blocks, reads single blocks back into records, and
 * rewrites whole files from that index. rtrIndex comes first: it fills an RtrReader with the path,
 * the parsed header and the offset and lengths of each block. blockBytes then opens the file anew
 * and decompresses one payload, which rtrReadBlock decodes and rtrCompact gathers into groups
 * through an RtrGroupState. rtrCutRange copies blocks as they are, still compressed. The
 * decompression context of each thread is the one piece of state that outlives a call.
 */
#include "features/replay/rtr_reader.h"

#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "core/data_folder.h"
#include "core/format.h"
#include "features/replay/rtr_group_state.h"
#include "features/replay/rtr_os.h"

std::wstring utf8Path(const std::string& path) { return toWide(path); }

std::FILE* fopenUtf8(const std::string& path, const char* mode) { return openFile(utf8Path(path), mode); }

bool rtrRemove(const std::string& path) {
    std::error_code ec;
    // A missing file gives false with ec clear, a refused delete sets ec; the error_code overload
    // throws for neither.
    return std::filesystem::remove(fsPath(utf8Path(path)), ec) && !ec;
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Little-endian, read from the last byte down: 10 27 gives 0x27 first, then 0x2710, which is
// 10000.
std::uint64_t le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool readExact(std::FILE* f, void* to, std::size_t n) { return std::fread(to, 1, n, f) == n; }

// Both write and count, or neither counts.
bool writeAll(std::FILE* f, const std::string& bytes, std::uint64_t& written) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return false;
    written += bytes.size();
    return true;
}

// One decompression context per thread, kept: a context made for every
// block costs more than a small block's decompression.
ZSTD_DCtx* blockContext() {
    struct Held {
        ZSTD_DCtx* c = ZSTD_createDCtx();
        // Runs when the thread ends. The context may be null if it could not be made; blockBytes
        // handles that.
        ~Held() { ZSTD_freeDCtx(c); }
    };
    thread_local Held held;
    return held.c;
}

bool zstdPack(const std::string& raw, int level, std::string& out) {
    // The bound is the largest size the result can have, so the output never runs out of room; the
    // string is cut to the real size afterwards.
    out.resize(ZSTD_compressBound(raw.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), level);
    if (ZSTD_isError(n)) return false;
    out.resize(n);
    return true;
}

}  // namespace

bool rtrIndex(const std::string& path, RtrReader& r) {
    // Cleared before anything can fail, so a reader used twice never keeps blocks of the earlier
    // file.
    r = RtrReader{};
    r.path = path;
    File f(fopenUtf8(path, "rb"));
    if (!f) return false;
    std::uint64_t size = 0;
    if (!rtros::seekEnd(f.get(), size) || !rtros::seekTo(f.get(), 0)) return false;
    r.fileSize = size;
    char magic[8];
    if (!readExact(f.get(), magic, 8) || std::memcmp(magic, rtrMagic.data(), 8) != 0) return false;
    std::uint64_t headLen = 0;
    std::size_t at = 8;
    // The header length is a varint, low seven bits first: 80 20 gives 0 + (32 << 7) = 4096. The
    // byte count is checked before each read, which also keeps the shift in range.
    for (std::size_t i = 0;; ++i) {
        if (i >= rtrMaxHeaderVarint) return false;
        unsigned char c;
        if (!readExact(f.get(), &c, 1)) return false;
        ++at;
        headLen |= static_cast<std::uint64_t>(c & 0x7F) << (7 * i);
        if (!(c & 0x80)) break;
    }
    // Checked before the string is made, so a damaged length cannot ask for a huge allocation.
    if (headLen > rtrMaxHeaderBytes) return false;
    std::string head(headLen, '\0');
    if (!readExact(f.get(), head.data(), head.size())) return false;
    if (!rtrParseHeader(head.data(), head.size(), r.head)) return false;
    std::uint64_t offset = at + headLen;
    unsigned char h[rtrBlockHeadBytes];
    // The subtraction cannot wrap: offset covers only bytes that were read or were checked against
    // size.
    while (size - offset >= rtrBlockHeadBytes) {
        // Leaving the loop is no failure. A file cut off while a block was being written still
        // gives its earlier blocks.
        if (!rtros::seekTo(f.get(), offset) || !readExact(f.get(), h, sizeof h) || h[0] != 'B') break;
        RtrBlock b;
        b.t0 = static_cast<std::int64_t>(le(h + 1, 8));
        b.t1 = static_cast<std::int64_t>(le(h + 9, 8));
        b.rawLen = static_cast<std::uint32_t>(le(h + 17, 4));
        b.packedLen = static_cast<std::uint32_t>(le(h + 21, 4));
        b.level = h[25];
        b.offset = offset;
        // The payload must end within the file, and the raw length is limited because blockBytes
        // allocates that much.
        if (offset + rtrBlockHeadBytes + b.packedLen > size || b.rawLen > rtrMaxRawBytes) break;
        r.blocks.push_back(b);
        offset += rtrBlockHeadBytes + b.packedLen;
    }
    return true;
}

bool RtrReader::blockBytes(std::size_t n, std::string& out) const {
    out.clear();
    if (n >= blocks.size()) return false;
    const RtrBlock& b = blocks[n];
    File f(fopenUtf8(path, "rb"));
    if (!f || !rtros::seekTo(f.get(), b.offset + rtrBlockHeadBytes)) return false;
    // The index held the payload within the file's size: no allocation
    // beyond the file's bytes.
    std::string packed(b.packedLen, '\0');
    if (!readExact(f.get(), packed.data(), packed.size())) return false;
    // The handle is not needed for decompressing, so it is closed before the slower part.
    f.reset();
    out.resize(b.rawLen);
    ZSTD_DCtx* c = blockContext();
    const std::size_t got = c ? ZSTD_decompressDCtx(c, out.data(), out.size(), packed.data(), packed.size())
                              : ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size());
    // A frame that decompresses cleanly but to another length than its head states is refused too,
    // and out is left empty.
    if (ZSTD_isError(got) || got != b.rawLen) {
        out.clear();
        return false;
    }
    return true;
}

bool rtrReadBlock(const RtrReader& r, std::size_t n, std::vector<RtrRec>& out) {
    std::string raw;
    if (!r.blockBytes(n, raw)) return false;
    const RtrBlock& b = r.blocks[n];
    // A plain block is one run of records, timed from the block's own t0.
    if (!b.group()) return rtrDecodeBlock(raw.data(), raw.size(), b.t0, r.head.priceUnit, r.head.qtyUnit, out);
    // A group: varint length, zigzag offset from the group's t0, the sub-block.
    std::size_t at = 0;
    // Reads at most ten bytes (shifts 0 to 63) and moves `at` past them; false when the bytes run
    // out or the tenth still asks for more.
    const auto varint = [&](std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= raw.size()) return false;
            const auto c = static_cast<unsigned char>(raw[at++]);
            v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
            if (!(c & 0x80)) return true;
        }
        return false;
    };
    while (at < raw.size()) {
        std::uint64_t len, d;
        // Compared with what is left instead of adding to `at`, so a huge length cannot overflow
        // the sum.
        if (!varint(len) || !varint(d) || len > raw.size() - at) return false;
        // Added as unsigned, since a damaged offset could overflow a signed sum, which is
        // undefined.
        const std::int64_t t0 =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(b.t0) + static_cast<std::uint64_t>(unzigzag(d)));
        if (!rtrDecodeBlock(raw.data() + at, len, t0, r.head.priceUnit, r.head.qtyUnit, out)) return false;
        at += len;
    }
    return true;
}

bool rtrCompact(const std::string& src, const std::string& dst, int level, std::uint64_t& srcSize,
                std::uint64_t& written, int groupSize) {
    RtrReader r;
    // Tested before dst is opened, so a source without blocks creates no file.
    if (!rtrIndex(src, r) || r.blocks.empty()) return false;
    RtrGroupState st;
    st.level = level;
    st.out = fopenUtf8(dst, "wb");
    if (!st.out) return false;
    bool ok = writeAll(st.out, rtrHeader(r.head), st.bytesWritten);
    // Succeeds only when the group was written and nothing is left pending; the loop can then
    // start a new group.
    const auto flush = [&st] {
        writeGroupBlock(st);
        return st.allWritten && st.pendingCount == 0;
    };
    std::string raw, packed;
    for (std::size_t i = 0; ok && i < r.blocks.size(); ++i) {
        const RtrBlock& b = r.blocks[i];
        if (!r.blockBytes(i, raw)) {
            ok = false;
            break;
        }
        // The prefix that rtrReadBlock expects before each sub-block. The offset counts from the
        // first block of the group: a block starting 20 s after it stores 20000, the first one 0.
        std::string sub;
        putVarint(sub, raw.size());
        putZigzag(sub, static_cast<std::int64_t>(static_cast<std::uint64_t>(b.t0) -
                                                 static_cast<std::uint64_t>(st.pendingCount ? st.head1 : b.t0)));
        // The group is closed before this block would take it past the limit. With blocks of 13
        // MiB two make 26, a third would make 39 and passes 32, so it opens the next group and its
        // prefix is made again with offset 0. A block above the limit by itself is still accepted
        // into an empty group.
        if (!b.group() && st.pendingCount > 0 && st.pending.size() + sub.size() + raw.size() > rtrGroupMaxBytes) {
            ok = flush();
            if (!ok) break;
            sub.clear();
            putVarint(sub, raw.size());
            putZigzag(sub, 0);
        }
        if (b.group() || sub.size() + raw.size() > rtrMaxRawBytes) {
            // A group block (or a plain block too large to wrap) is
            // recompressed alone under its own head fields.
            ok = flush() && zstdPack(raw, level, packed) &&
                 writeAll(st.out,
                          rtrBlockHead(b.t0, b.t1, static_cast<std::uint32_t>(raw.size()),
                                       static_cast<std::uint32_t>(packed.size()), b.level) +
                              packed,
                          st.bytesWritten);
            continue;
        }
        // The group's head spans from the first block's t0 to the last block's t1.
        if (st.pendingCount == 0) st.head1 = static_cast<std::uint64_t>(b.t0);
        st.head2 = static_cast<std::uint64_t>(b.t1);
        st.pending += sub;
        st.pending += raw;
        ++st.pendingCount;
        if (static_cast<int>(st.pendingCount) >= groupSize) ok = flush();
    }
    if (ok) ok = flush();
    // The calls stand before `&& ok` so that they run even after a failure; the file must be
    // closed before rtrRemove, as Windows may refuse to delete an open one.
    ok = std::fflush(st.out) == 0 && ok;
    ok = std::fclose(st.out) == 0 && ok;
    if (!ok) {
        rtrRemove(dst);
        return false;
    }
    srcSize = r.fileSize;
    written = st.bytesWritten;
    return true;
}

bool rtrCutRange(const std::string& src, const std::string& dst, std::int64_t fromMs, std::int64_t toMs,
                 int& kept) {
    kept = 0;
    RtrReader r;
    if (!rtrIndex(src, r)) return false;
    File in(fopenUtf8(src, "rb"));
    File out(fopenUtf8(dst, "wb"));
    if (!in || !out) return false;
    std::uint64_t written = 0;
    if (!writeAll(out.get(), rtrHeader(r.head), written)) return false;
    std::string block;
    for (const RtrBlock& b : r.blocks) {
        // Both ends are inclusive: a block whose t1 equals fromMs, or whose t0 equals toMs, is
        // dropped.
        if (!(b.t1 < fromMs || b.t0 > toMs)) continue;
        // Head and payload are copied as one piece, so the block keeps its level byte and needs no
        // recompression.
        block.resize(rtrBlockHeadBytes + b.packedLen);
        if (!rtros::seekTo(in.get(), b.offset) || !readExact(in.get(), block.data(), block.size())) return false;
        if (!writeAll(out.get(), block, written)) return false;
        ++kept;
    }
    const bool flushed = std::fflush(out.get()) == 0;
    // Released and closed by hand because the last bytes may fail to be written at close, and the
    // deleter would lose that result.
    return std::fclose(out.release()) == 0 && flushed;
}
