// The zstd command-line tool must read what writeGroupBlock packs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/data_folder.h"
#include "features/replay/rtr_group_state.h"
#include "temp_data_dir.h"

namespace {

// Packs 2000 text lines, cuts the block head off and lets the separate zstd program unpack the
// rest.
TEST(WriteGroupBlockHost, ZstdToolDecodesTheFrame) {
    TempDataDir tmp;
    RtrGroupState st;
    for (int i = 0; i < 2000; ++i) st.pending += "t " + std::to_string(i * 37) + " 101.5 0.25\n";
    const std::string plain = st.pending;
    st.pendingCount = 2000;
    st.level = 19;
    st.out = openFile(tmp.path() + L"\\g.rtr", "wb");
    ASSERT_NE(st.out, nullptr);
    writeGroupBlock(st);
    // Closing comes before reading back, so the whole block is in the file.
    std::fclose(st.out);
    const std::string block = readFile(tmp.path() + L"\\g.rtr");
    ASSERT_GT(block.size(), 26u);
    const auto frame = tmp.fs() / "frame.zst";
    const auto back = tmp.fs() / "frame.out";
    // The tool knows only the bare frame, hence the 26 bytes skipped. The temporary stream closes
    // at the end of this statement, before the command opens the file.
    std::ofstream(frame, std::ios::binary).write(block.data() + 26, std::streamsize(block.size() - 26));
    const std::string cmd = "zstd -q -d -f '" + frame.string() + "' -o '" + back.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(readFile(tmp.path() + L"\\frame.out"), plain);
}

}  // namespace
