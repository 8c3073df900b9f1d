#include "features/clusters/cls_housekeeping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/data_folder.h"
#include "features/clusters/cls_store.h"
#include "temp_data_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t dayMs = 86400000;
// 2023-11-14 12:00 UTC.
constexpr std::int64_t now0 = 1699963200000;

class ClsSweep : public ::testing::Test {
protected:
    TempDataDir dir;
    fs::path root;
    void SetUp() override {
        root = dir.fs() / "clusters";
        fs::create_directories(root);
    }
    void day(const std::string& name, std::size_t bytes) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "BNF_A.cls", std::ios::binary) << std::string(bytes, 'x');
    }
    // A day folder with one file of that size (sparse: the size counts
    // without the bytes on the disk).
    void sized(const char* name, std::uintmax_t bytes) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "BNF_A.cls").close();
        fs::resize_file(root / name / "BNF_A.cls", bytes);
    }
    std::set<std::string> left() {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(root)) out.insert(e.path().filename().string());
        return out;
    }
    void pass(std::int32_t days, std::int32_t gb) { clsSweepPass(dir.path() + L"\\clusters", now0, days, gb); }
};

TEST_F(ClsSweep, KeptDaysCountFromToday) {
    day("2023-10-15", 10);   // exactly 30 days back: kept
    day("2023-10-14", 10);
    day("2023-11-14", 7);
    day(".hidden", 10);
    fs::create_directories(root / "2023-11-01" / "sub");   // sub-folders do not count
    std::ofstream(root / "2023-11-01" / "sub" / "f", std::ios::binary) << std::string(100, 'x');
    pass(30, 5);
    EXPECT_EQ(left(), (std::set<std::string>{"2023-10-15", "2023-11-14", ".hidden", "2023-11-01"}));
    ClsFigures& f = clsFigures();
    EXPECT_EQ(f.totalBytes.load(), 17);
    EXPECT_EQ(f.todayBytes.load(), 7);
    EXPECT_EQ(f.oldestKeptMs.load(), now0 - 12 * 3600000 - 30 * dayMs);
}

// Over the limit the oldest go one by one until the rest fits; today's never.
TEST_F(ClsSweep, TheSizeLimitRemovesTheOldestFirst) {
    const std::uintmax_t gib = std::uintmax_t(1) << 30;
    sized("2023-11-10", gib / 2);
    sized("2023-11-11", gib / 2);
    sized("2023-11-12", gib / 2);
    sized("2023-11-14", gib / 4);
    day("zzz", 0);   // a name that is no date sorts after the dates
    pass(30, 1);
    EXPECT_EQ(left(), (std::set<std::string>{"2023-11-12", "2023-11-14", "zzz"}));
    EXPECT_EQ(clsFigures().totalBytes.load(), static_cast<std::int64_t>(gib / 2 + gib / 4));
    // Today alone above the limit stays; everything else goes.
    sized("2023-11-14", 2 * gib);
    pass(30, 1);
    EXPECT_EQ(left(), (std::set<std::string>{"2023-11-14"}));
    EXPECT_EQ(clsFigures().todayBytes.load(), static_cast<std::int64_t>(2 * gib));
}

// A folder that could not be removed still counts: the next younger one
// goes too while the total is above the limit, and the figure is true.
TEST_F(ClsSweep, WhatCouldNotBeRemovedStillCounts) {
    const std::uintmax_t gib = std::uintmax_t(1) << 30;
    sized("2023-11-09", gib / 2);   // its file cannot be removed
    sized("2023-11-10", gib / 2);
    sized("2023-11-14", gib / 4);
    const auto stuck = [](const fs::path& f) { return f.parent_path().filename() != "2023-11-09" && fs::remove(f); };
    clsSweepPass(dir.path() + L"\\clusters", now0, 30, 1, stuck);
    EXPECT_EQ(left(), (std::set<std::string>{"2023-11-09", "2023-11-14"}));
    EXPECT_EQ(clsFigures().totalBytes.load(), static_cast<std::int64_t>(gib / 2 + gib / 4));
    EXPECT_EQ(clsFigures().oldestKeptMs.load(), now0 - 12 * 3600000 - 5 * dayMs);
}

TEST_F(ClsSweep, AMissingFolderGivesZeros) {
    clsSweepPass(dir.path() + L"\\nothing", now0, 30, 5);
    EXPECT_EQ(clsFigures().totalBytes.load(), 0);
    EXPECT_EQ(clsFigures().todayBytes.load(), 0);
    EXPECT_EQ(clsFigures().oldestKeptMs.load(), 0);
}

}  // namespace
