// A written day file's block is a plain zstd frame: the zstd command decodes
// its payload into the raw minutes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/data_folder.h"
#include "core/format.h"
#include "features/clusters/cls_store.h"
#include "temp_data_dir.h"

namespace fs = std::filesystem;

namespace {

std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
void put(std::string& s, T v) {
    // Copies the value as it lies in memory, so the argument's type fixes the width: 2.0f adds
    // four bytes, 101.0 eight.
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST(ClsZstd, TheCommandDecodesAWrittenBlock) {
    if (std::system("zstd --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd command";
    TempDataDir dir;
    clsStore().setFolder(toUtf8(dir.path() + L"\\clusters"));
    makeDir(dir.path() + L"\\clusters");
    const std::uint32_t minute = 28333333;
    ClsMinutes m;
    m[minute][100.5] = {1.5f, 2};
    m[minute][101] = {0, 3};
    // Indexing alone creates a minute without prices, which must still be written as its number
    // and a zero count. The two are minutes 1333 and 1334 of day 19675, so one file holds both.
    m[minute + 1];
    ASSERT_EQ(clsAppendDay("BNF:BTCUSDT", m).size(), 2u);
    const fs::path file = fsPath(clsDayPath(clsStore().folder(), clsDayName(minute / 1440), "BNF:BTCUSDT"));
    const std::string bytes = bytesOf(file);
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(8, 4), std::string("\x28\xB5\x2F\xFD", 4));
    std::uint32_t c = 0, r = 0;
    std::memcpy(&c, bytes.data(), 4);
    std::memcpy(&r, bytes.data() + 4, 4);
    // The first four bytes hold the frame's length, the next four the raw length; equality here
    // means nothing follows this one block.
    ASSERT_EQ(bytes.size(), 8u + c);
    const fs::path payload = dir.fs() / "payload.zst", out = dir.fs() / "payload.raw";
    // The temporary stream closes at the end of the statement, so the payload is fully written
    // before the command opens it.
    std::ofstream(payload, std::ios::binary) << bytes.substr(8);
    const std::string cmd = "zstd -d -q -f -o '" + out.string() + "' '" + payload.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The first minute takes 8 bytes plus 16 for each of its two prices, the empty one 8: 48 in
    // total.
    std::string expected;
    put(expected, minute);
    put(expected, std::uint32_t(2));
    put(expected, 100.5);
    put(expected, 1.5f);
    put(expected, 2.0f);
    put(expected, 101.0);
    put(expected, 0.0f);
    put(expected, 3.0f);
    put(expected, minute + 1);
    put(expected, std::uint32_t(0));
    EXPECT_EQ(bytesOf(out), expected);
    EXPECT_EQ(r, expected.size());
    clsStore().setFolder("");
}

}  // namespace
