/*
 * Checks the reader and both rewriters against real files in a temporary folder. Most tests write
 * a file of known blocks, run one operation and index the result again, then compare block heads,
 * records or counts with the source. Others build bytes by hand to reach cases the block writer
 * does not give: bad headers, oversized groups, a sub-block length that lies, and plain noise.
 * Each test has its own folder, so none depends on another's files.
 */
#include "features/replay/rtr_reader.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <random>

#include "core/format.h"
#include "features/replay/rtr_test_kit.h"
#include "temp_data_dir.h"

namespace {

using namespace rtrkit;

constexpr std::int64_t ten = 1700042400000;   // a round hour's 10:00 of some zone; only differences matter

// Owns the temporary folder of one test and names files in it as UTF-8, the form the reader
// functions take.
struct Dir {
    TempDataDir tmp;
    std::string at(const char* name) const { return toUtf8(tmp.path()) + "\\" + name; }
};

TEST(RtrIndex, HeaderOnlyFileIndexesEmptyAndDoesNotCompact) {
    Dir d;
    ASSERT_TRUE(spit(d.at("h.rtr"), rtrHeader(sampleHead())));
    RtrReader r;
    ASSERT_TRUE(rtrIndex(d.at("h.rtr"), r));
    EXPECT_TRUE(r.blocks.empty());
    EXPECT_EQ(r.head.symbol, "BTCUSDT");
    EXPECT_EQ(r.head.dayOpen, 100.5);
    std::uint64_t before = 0, after = 0;
    EXPECT_FALSE(rtrCompact(d.at("h.rtr"), d.at("h.tmp"), 19, before, after, 30));
    // The refusal has to come before dst is opened, or an empty h.tmp would be left behind.
    EXPECT_FALSE(std::filesystem::exists(fsPath(utf8Path(d.at("h.tmp")))));
}

TEST(RtrIndex, BadHeadsFail) {
    Dir d;
    RtrHead zero = sampleHead();
    zero.priceUnit = 0;
    const std::string good = rtrHeader(sampleHead());
    std::string longVarint = "VTRT0001";
    // Six bytes with the continuation bit and a seventh that ends the varint: well formed as a
    // number, but too long for a header length.
    longVarint += std::string("\x80\x80\x80\x80\x80\x80\x01", 7);
    std::string tooLong = "VTRT0001";
    // The 4097 bytes really follow, so a short read cannot be the reason this case fails.
    putVarint(tooLong, 4097);
    tooLong += std::string(4097, 'x');
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"price unit 0", rtrHeader(zero)},
        {"magic", "VTRT0002" + good.substr(8)},
        {"header varint of 7 bytes", longVarint},
        {"header above 4096", tooLong},
        {"header shorter than stated", good.substr(0, good.size() - 3)},
        {"zero length", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(spit(d.at("b.rtr"), c.bytes));
        // The file is rewritten for each case under the same name, and the reader is new each
        // time.
        RtrReader r;
        EXPECT_FALSE(rtrIndex(d.at("b.rtr"), r));
    }
    RtrReader r;
    // A path that does not exist fails in the same way as a bad file.
    EXPECT_FALSE(rtrIndex(d.at("none.rtr"), r));
}

TEST(RtrIndex, FileCutInsideTheLastBlockIndexesEveryEarlierOne) {
    Dir d;
    writeBlocks(d.at("f.rtr"), ten, 3);
    const std::string whole = slurp(d.at("f.rtr"));
    RtrReader r;
    ASSERT_TRUE(rtrIndex(d.at("f.rtr"), r));
    ASSERT_EQ(r.blocks.size(), 3u);
    const std::uint64_t lastAt = r.blocks[2].offset;
    const std::string firstTwo = fileText(d.at("f.rtr")).substr(0, 0);
    // The cuts run from no byte of the third block at all to all but its last byte. Each must
    // still index as two blocks, whether the cut falls in the block head or in the payload.
    for (std::uint64_t cut = lastAt; cut < whole.size(); ++cut) {
        ASSERT_TRUE(spit(d.at("c.rtr"), whole.substr(0, cut)));
        RtrReader c;
        ASSERT_TRUE(rtrIndex(d.at("c.rtr"), c)) << cut;
        ASSERT_EQ(c.blocks.size(), 2u) << cut;
        std::vector<RtrRec> recs;
        // Block 1 is the last one kept, so reading it shows that the cut did not reach into it.
        EXPECT_TRUE(rtrReadBlock(c, 1, recs)) << cut;
    }
}

// 65 blocks: groups of 30, 30 and 5 at level 19, the same records back; a
// second compaction recompresses each group alone and keeps its level byte.
TEST(RtrCompact, SixtyFiveBlocksGroupAndReadTheSame) {
    Dir d;
    writeBlocks(d.at("p.rtr"), ten, 65);
    const std::string plainText = fileText(d.at("p.rtr"));
    ASSERT_NE(plainText.find(" 3 "), std::string::npos);
    std::uint64_t before = 0, after = 0;
    ASSERT_TRUE(rtrCompact(d.at("p.rtr"), d.at("g.rtr"), 19, before, after, 30));
    // Both reported sizes must be those of the files on disk, header included.
    EXPECT_EQ(before, slurp(d.at("p.rtr")).size());
    EXPECT_EQ(after, slurp(d.at("g.rtr")).size());
    EXPECT_LT(after, before);
    RtrReader g;
    ASSERT_TRUE(rtrIndex(d.at("g.rtr"), g));
    ASSERT_EQ(g.blocks.size(), 3u);
    RtrReader p;
    ASSERT_TRUE(rtrIndex(d.at("p.rtr"), p));
    // First and last plain block of each group: 30 blocks make 0 to 29 and 30 to 59, and the
    // remaining five are 60 to 64. A group must take its t0 from the first and its t1 from the
    // last.
    const std::size_t firsts[] = {0, 30, 60}, lasts[] = {29, 59, 64};
    for (int i = 0; i < 3; ++i) {
        // The group bit 0x80 plus level 19, which is 0x13.
        EXPECT_EQ(g.blocks[i].level, 0x93);
        EXPECT_EQ(g.blocks[i].t0, p.blocks[firsts[i]].t0);
        EXPECT_EQ(g.blocks[i].t1, p.blocks[lasts[i]].t1);
    }
    EXPECT_EQ(fileText(d.at("g.rtr")), plainText);
    EXPECT_EQ(g.head.symbol, "BTCUSDT");
    EXPECT_EQ(g.head.dayOpen, 100.5);

    // Level 5 is used for compressing here, yet the heads must not show it.
    ASSERT_TRUE(rtrCompact(d.at("g.rtr"), d.at("g2.rtr"), 5, before, after, 30));
    RtrReader g2;
    ASSERT_TRUE(rtrIndex(d.at("g2.rtr"), g2));
    ASSERT_EQ(g2.blocks.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g2.blocks[i].level, 0x93);   // the old level byte stays
        EXPECT_EQ(g2.blocks[i].rawLen, g.blocks[i].rawLen);
    }
    EXPECT_EQ(fileText(d.at("g2.rtr")), plainText);
}

// A group of large blocks stops short of 32 MiB of raw bytes: a group above
// the readers' 64 MiB limit would read as the end of the file.
TEST(RtrCompact, GroupEndsBeforeThirtyTwoMebibytes) {
    Dir d;
    std::string file = rtrHeader(sampleHead());
    std::string raw;
    // One start value, then the same five-byte record repeated up to 13 MiB; such data packs very
    // small, which keeps the file short although its raw lengths are large.
    putZigzag(raw, 100);
    while (raw.size() < (std::size_t(13) << 20)) raw += std::string("\x03\x00\x02\x01\x00", 5);
    std::string packed(ZSTD_compressBound(raw.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 1));
    // Level byte 3 has no group bit, so compaction takes these as plain blocks. They start 20 s
    // apart.
    for (int i = 0; i < 5; ++i)
        file += rtrBlockHead(ten + 20000 * i, ten + 20000 * i + 1, static_cast<std::uint32_t>(raw.size()),
                             static_cast<std::uint32_t>(packed.size()), 3) +
                packed;
    ASSERT_TRUE(spit(d.at("big.rtr"), file));
    std::uint64_t before = 0, after = 0;
    // The group size of 30 is never reached with five blocks, so only the byte limit can end a
    // group.
    ASSERT_TRUE(rtrCompact(d.at("big.rtr"), d.at("bigg.rtr"), 1, before, after, 30));
    RtrReader g;
    ASSERT_TRUE(rtrIndex(d.at("bigg.rtr"), g));
    ASSERT_EQ(g.blocks.size(), 3u);   // 2 + 2 + 1 blocks of 13 MiB
    for (const RtrBlock& b : g.blocks) EXPECT_LE(b.rawLen, rtrGroupMaxBytes);
    // Each group holds whole sub-blocks of the raw block: 2, 2 and 1.
    const std::size_t subs[] = {2, 2, 1};
    for (std::size_t i = 0; i < g.blocks.size(); ++i) {
        std::string bytes;
        ASSERT_TRUE(g.blockBytes(i, bytes));
        std::size_t at = 0, n = 0;
        // Walks the group by hand instead of through rtrReadBlock, so that the layout itself is
        // checked: length, offset, sub-block, and so on to the last byte.
        while (at < bytes.size()) {
            std::uint64_t len = 0;
            for (int shift = 0;; shift += 7) {
                const auto c = static_cast<unsigned char>(bytes[at++]);
                len |= std::uint64_t(c & 0x7F) << shift;
                if (!(c & 0x80)) break;
            }
            // Steps over the offset varint without decoding it: the loop ends after the first byte
            // whose high bit is clear.
            while (static_cast<unsigned char>(bytes[at++]) & 0x80) {
            }
            EXPECT_EQ(len, raw.size());
            at += len;
            ++n;
        }
        EXPECT_EQ(at, bytes.size());
        EXPECT_EQ(n, subs[i]);
    }
}

TEST(RtrCutRange, KeepsBlocksEndingBeforeOrStartingAfter) {
    Dir d;
    writeBlocks(d.at("s.rtr"), ten, 30);   // 10:00:00 ... 10:09:40
    int kept = 0;
    // Blocks start every 20 s, so 10:05:00 is block 15 and 10:07:00 is block 21. The latter starts
    // exactly at the end of the range and still goes, which makes 15 to 21 seven blocks.
    const std::int64_t from = ten + 5 * 60000, to = ten + 7 * 60000;
    ASSERT_TRUE(rtrCutRange(d.at("s.rtr"), d.at("t.rtr"), from, to, kept));
    RtrReader s, t;
    ASSERT_TRUE(rtrIndex(d.at("s.rtr"), s));
    ASSERT_TRUE(rtrIndex(d.at("t.rtr"), t));
    std::vector<std::int64_t> want;
    for (const RtrBlock& b : s.blocks)
        if (b.t1 < from || b.t0 > to) want.push_back(b.t0);
    std::vector<std::int64_t> got;
    for (const RtrBlock& b : t.blocks) got.push_back(b.t0);
    // Comparing start times in order shows both which blocks stayed and that their order did not
    // change.
    EXPECT_EQ(got, want);
    EXPECT_EQ(kept, static_cast<int>(want.size()));
    EXPECT_EQ(want.size(), 30u - 7u);   // 10:05:00 ... 10:07:00 start the seven blocks that go
    for (std::size_t i = 0; i < t.blocks.size(); ++i) {
        std::vector<RtrRec> recs;
        EXPECT_TRUE(rtrReadBlock(t, i, recs));
    }
}

TEST(RtrReadBlock, CorruptGroupFailsAloneAndDamagedSubBlocksStopTheWalk) {
    Dir d;
    writeBlocks(d.at("p.rtr"), ten, 65);
    std::uint64_t before = 0, after = 0;
    ASSERT_TRUE(rtrCompact(d.at("p.rtr"), d.at("g.rtr"), 19, before, after, 30));
    RtrReader g;
    // Indexed before the damage and used after it: the change alters no length, so the offsets
    // still hold, and rtrReadBlock opens the file anew.
    ASSERT_TRUE(rtrIndex(d.at("g.rtr"), g));
    std::string bytes = slurp(d.at("g.rtr"));
    bytes[g.blocks[1].offset + rtrBlockHeadBytes + 1] ^= 0x5A;   // inside the frame's magic
    ASSERT_TRUE(spit(d.at("g.rtr"), bytes));
    std::vector<RtrRec> recs;
    // The groups on either side must still read, as each is compressed on its own.
    EXPECT_TRUE(rtrReadBlock(g, 0, recs));
    EXPECT_FALSE(rtrReadBlock(g, 1, recs));
    EXPECT_TRUE(rtrReadBlock(g, 2, recs));
    EXPECT_FALSE(rtrReadBlock(g, 3, recs));   // out of range

    // A group whose sub-block length runs past its bytes: the records of the
    // sub-blocks before it stay.
    std::string sub;
    putZigzag(sub, 10);
    sub += std::string("\x03\x00\x02\x01\x00", 5);
    std::string raw;
    putVarint(raw, sub.size());
    putZigzag(raw, 0);
    raw += sub;
    // States 1000 bytes where only one short sub-block follows, so the length check has to stop
    // the walk here.
    putVarint(raw, 1000);
    putZigzag(raw, 5);
    raw += sub;
    std::string packed(ZSTD_compressBound(raw.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3));
    ASSERT_TRUE(spit(d.at("x.rtr"), rtrHeader(sampleHead()) +
                                        rtrBlockHead(ten, ten, static_cast<std::uint32_t>(raw.size()),
                                                     static_cast<std::uint32_t>(packed.size()), 0x83) +
                                        packed));
    RtrReader x;
    ASSERT_TRUE(rtrIndex(d.at("x.rtr"), x));
    // rtrReadBlock appends, so the records of the earlier groups would spoil the count below.
    recs.clear();
    EXPECT_FALSE(rtrReadBlock(x, 0, recs));
    EXPECT_EQ(recs.size(), 1u);
}

// Random and damaged files: false or fewer records, never a crash.
TEST(RtrIndex, RandomAndDamagedFilesNeverCrash) {
    Dir d;
    writeBlocks(d.at("f.rtr"), ten, 4);
    const std::string whole = slurp(d.at("f.rtr"));
    // A fixed seed gives the same files on each run, so a failing round can be repeated.
    std::mt19937 rng(7);
    // Even rounds write up to 399 random bytes, odd rounds change up to four bytes of a good file
    // beyond its first 40, which leaves the magic whole.
    for (int round = 0; round < 200; ++round) {
        std::string bytes = round % 2 ? whole : std::string(rng() % 400, '\0');
        if (round % 2 == 0)
            for (char& c : bytes) c = static_cast<char>(rng());
        else
            for (int k = 0; k < 4; ++k) bytes[40 + rng() % (bytes.size() - 40)] = static_cast<char>(rng());
        // Every second noise file gets a valid magic, or none would come as far as the header
        // length.
        if (round % 4 == 2) bytes = "VTRT0001" + bytes;
        ASSERT_TRUE(spit(d.at("r.rtr"), bytes));
        RtrReader r;
        if (!rtrIndex(d.at("r.rtr"), r)) continue;
        for (std::size_t i = 0; i < r.blocks.size(); ++i) {
            std::vector<RtrRec> recs;
            // The result is not checked: damaged blocks may read or fail, and the test only asks
            // that the calls return.
            rtrReadBlock(r, i, recs);
        }
    }
}

}  // namespace
