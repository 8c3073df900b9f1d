/*
 * Runs writeGroupBlock on real files and checks both the bytes on disk and the state it leaves
 * behind. A good write must produce the exact head and a frame that unpacks to the input, and must
 * reset the pending fields; a failed one must leave them as they were. The failure is provoked
 * with a stream opened for reading only.
 */
#include "features/replay/rtr_group_state.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "temp_data_dir.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Builds the number from its last byte down, as the lowest byte comes first: 88 13 reads as
// 0x1388, 5000.
uint64_t le(const std::string& s, std::size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

TEST(WriteGroupBlock, LayoutAndLevelByte) {
    struct Case {
        int level;
        unsigned char levelByte;
    };
    // The level shares its byte with the group bit: 3 gives 0x83 and 19 gives 0x93. 127 is the
    // last level that fits; higher ones are all stored as 0xFF.
    const Case cases[] = {{3, 0x83}, {19, 0x93}, {127, 0xFF}, {128, 0xFF}, {200, 0xFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        TempDataDir tmp;
        RtrGroupState st;
        for (int i = 0; i < 50; ++i) st.pending += "block " + std::to_string(i) + std::string(40, char(i));
        const std::string plain = st.pending;
        st.pendingCount = 50;
        // Levels above zstd's range are clamped by zstd itself.
        st.level = c.level;
        // Every byte differs, so a wrong byte order or swapped fields would show.
        st.head1 = 0x0102030405060708ull;
        st.head2 = 0xF0E0D0C0B0A09080ull;
        st.bytesWritten = 1000;
        st.out = openFile(tmp.path() + L"\\out.rtr", "wb");
        ASSERT_NE(st.out, nullptr);
        writeGroupBlock(st);
        std::fclose(st.out);
        const std::string f = slurp(tmp.fs() / "out.rtr");
        ASSERT_GE(f.size(), 26u);
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(le(f, 1, 8), st.head1);
        EXPECT_EQ(le(f, 9, 8), st.head2);
        EXPECT_EQ(le(f, 17, 4), plain.size());
        EXPECT_EQ(le(f, 21, 4), f.size() - 26);
        EXPECT_EQ(static_cast<unsigned char>(f[25]), c.levelByte);
        std::string back(plain.size(), '\0');
        EXPECT_EQ(ZSTD_decompress(back.data(), back.size(), f.data() + 26, f.size() - 26), plain.size());
        EXPECT_EQ(back, plain);
        EXPECT_EQ(st.bytesWritten, 1000 + f.size());
        EXPECT_EQ(st.pendingCount, 0u);
        EXPECT_TRUE(st.pending.empty());
        EXPECT_EQ(st.allWritten, 1);
    }
}

TEST(WriteGroupBlock, NothingPendingWritesNothing) {
    TempDataDir tmp;
    // pendingCount is 0, so the call returns before it compresses or writes.
    RtrGroupState st;
    st.out = openFile(tmp.path() + L"\\out.rtr", "wb");
    writeGroupBlock(st);
    std::fclose(st.out);
    EXPECT_EQ(fs::file_size(tmp.fs() / "out.rtr"), 0u);
    EXPECT_EQ(st.bytesWritten, 0u);
}

TEST(WriteGroupBlock, FailedWriteKeepsThePendingBlocksAndSaysSo) {
    TempDataDir tmp;
    ASSERT_TRUE(writeFileAtomic(tmp.path() + L"\\ro.rtr", "R"));
    RtrGroupState st;
    st.pending = std::string(5000, 'q');
    st.pendingCount = 7;
    st.level = 3;
    st.bytesWritten = 11;
    st.out = openFile(tmp.path() + L"\\ro.rtr", "rb");   // a stream that cannot write
    ASSERT_NE(st.out, nullptr);
    writeGroupBlock(st);
    std::fclose(st.out);
    // Closes the log before its folder is read below, so the message can be found there.
    dayLog().close();
    EXPECT_EQ(st.pendingCount, 7u);
    EXPECT_EQ(st.pending, std::string(5000, 'q'));
    EXPECT_EQ(st.bytesWritten, 11u);
    EXPECT_EQ(st.allWritten, 0);
    EXPECT_EQ(readFile(tmp.path() + L"\\ro.rtr"), "R");
    std::string log;
    for (const auto& e : fs::directory_iterator(tmp.fs() / "logs")) log += slurp(e.path());
    EXPECT_NE(log.find(" ! Сжатие записи: не удалось записать блок"), std::string::npos) << log;

    // With no output stream at all the same holds.
    st.out = nullptr;
    // The null stream is caught before fwrite and clearerr, which both need a real one.
    writeGroupBlock(st);
    EXPECT_EQ(st.pendingCount, 7u);
}

}  // namespace
