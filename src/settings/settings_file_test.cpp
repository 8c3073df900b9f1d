#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/globals.h"
#include "settings_state.h"

namespace {

// The switched-off flags of the socket-fed account state, kept here for the
// test's life in place of the account state's own.
struct FastOffFlags {
    std::array<std::atomic<bool>, marketCount> flags{};
    FastOffFlags() {
        fastOffFlag = [this](int m) { return m >= 0 && m < marketCount ? &flags[m] : nullptr; };
    }
    ~FastOffFlags() { fastOffFlag = nullptr; }
    int count() const {
        int n = 0;
        for (const auto& f : flags) n += f.load();
        return n;
    }
};


const char* const defaultFile =
    "proxy 0 -\r\nrowh 11\r\nfont 11.5 0\r\nface Verdana\r\ntz 10000\r\nrisk 0\r\ngrid 11842740 0\r\n"
    "bright 0\r\nchfills 1\r\nvolprof 1\r\ngridch 0\r\nuilight 0\r\nuimode 0\r\nmagnetpx 80\r\n"
    "retro 0 1 1 1 2 2 50 4 2 20\r\nuicolor 2b3a55\r\ndemomig 0\r\nscrfs 12.5\r\nplqfs 14.5 9 10.5\r\n"
    "theme 0\r\nthemename -\r\nhruler 1 1 1\r\nlang 0\r\nstoprange 0 0\r\nhello 0\r\nsplit 2\r\n"
    "dust 0.75\r\nfastoff\r\nfinhide 1\r\nmarkw 2 50\r\ngpumon 1\r\nbtna 50\r\ndfs 15\r\n"
    "dcols 0 1 2 3 4 5 6 7 8 9 0 0 0 0 0 0 0 0 0 0\r\npkw 0 0\r\nsfold\r\nclstore 1 30 5\r\n"
    "hl 1 1 1 1 0 0\r\nhl2 16362240 2 0 3450963 15352629 2 0 3450963 2 4 1 1\r\nnewslead 10\r\n"
    "dragfreeze 1\r\n";

struct SettingsFileTest : ::testing::Test {
    SettingsStateGuard state;
    void SetUp() override {
        settings::values = {};
        settings::tz = settings::tzWindows;
        uiFontFace = L"Verdana";
    }
    static SettingsFile parsed(const std::string& text) {
        SettingsFile f;
        settingsParse(text, f);
        return f;
    }
};

TEST_F(SettingsFileTest, NoFileSavesTheDefaultFileByteForByte) {
    settingsLoad();
    ASSERT_TRUE(settingsSave());
    EXPECT_EQ(state.file("settings.txt"), defaultFile);
    EXPECT_EQ(settingsText(parsed("")), defaultFile);
}

TEST_F(SettingsFileTest, SavedFileReadsBackTheSameValues) {
    SettingsFile f;
    auto& v = f.values;
    v.proxyAddr = L"10.0.0.1:3128";
    v.proxyMode = 2;
    v.exvols[22] = {1234567.891, 0.1, 5, 10, 20};   // a user's amount, not six digits of it
    v.exvols[0] = {10, 20, 30, 40, 50};
    f.face = L"Segoe UI";
    f.tz = -180;
    v.uicolor = 0x00ABCD;
    v.themename = "Моя  тема";
    v.sfold = {L"Стакан и лента", L"Шрифты"};
    FastOffFlags fastOffs;
    fastOffs.flags[0] = fastOffs.flags[3] = true;
    v.secwin[1] = {10, 20, 900, 700};
    v.dcolsOrder = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    v.dcolsWidth = {31, 40, 50.5f, 60, 70, 80, 90, 100, 110, 120};
    const std::string text = settingsText(f);
    EXPECT_NE(text.find("\r\nexvols BNF 10 20 30 40 50\r\nexvols KRS 1234567.891 0.1 5 10 20\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nuicolor abcd\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nfastoff 0 3\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nsecwin 1 10 20 900 700\r\n"), std::string::npos);
    const SettingsFile back = parsed(text);
    EXPECT_EQ(settingsText(back), text);
    EXPECT_EQ(back.values.exvols.at(22)[0], 1234567.891);
    EXPECT_EQ(back.values.sfold, v.sfold);
    EXPECT_EQ(back.values.themename, "Моя  тема");
    EXPECT_EQ(back.face, L"Segoe UI");
    EXPECT_EQ(back.tz, -180);
}

TEST_F(SettingsFileTest, ValuesTakeTheirLimitsOnReading) {
    FastOffFlags fastOffs;
    struct Case {
        const char* text;
        std::function<bool(const SettingsFile&)> holds;
    } cases[] = {
        {"rowh 40", [](auto& f) { return f.values.rowh == 28; }},
        {"rowh 3", [](auto& f) { return f.values.rowh == 9; }},
        {"font 30 1", [](auto& f) { return f.values.font == 18 && f.values.fontBold; }},
        {"uimode 5", [](auto& f) { return f.values.uimode == 2 && !f.values.uilight; }},
        {"uimode -1", [](auto& f) { return f.values.uimode == 0; }},
        {"uilight 1", [](auto& f) { return f.values.uimode == 1; }},
        {"lang 2", [](auto& f) { return f.values.lang == 0; }},
        {"markw 9", [](auto& f) { return f.values.markw == 6 && f.values.markAlpha == 50; }},
        {"markw 0 5", [](auto& f) { return f.values.markw == 1 && f.values.markAlpha == 10; }},
        {"retro 1 0 1 1 45 -3 500 3 0 9999",
         [](auto& f) {
             const auto& r = f.values.retro;
             return r.on && !r.dealsOnly && r.beforeMin == 30 && r.afterMin == 0 && r.depth == 200 &&
                    r.perSecond == 4 && r.keepDays == 1 && r.maxGb == 2000;
         }},
        {"retro 1 0 1\r\nrowh 15", [](auto& f) { return !f.values.retro.on && f.values.rowh == 15; }},
        {"secwin 0 100 100 450 500", [](auto& f) { return !f.values.secwin[0].set(); }},
        {"secwin 2 0 0 900 900", [](auto& f) { return !f.values.secwin[0].set() && !f.values.secwin[1].set(); }},
        {"dcols 0 1 2 3 4 5 6 7 8 8 50 50 50 50 50 50 50 50 50 50",
         [](auto& f) { return f.values.dcolsOrder[9] == 9 && f.values.dcolsWidth[0] == 0; }},
        {"dcols 0 1 2 3 4 5 6 7 8 9 10 0 0 0 0 0 0 0 0 0",
         [](auto& f) { return f.values.dcolsWidth[0] == 30 && f.values.dcolsWidth[9] == 30; }},
        {"fastoff 0 3 99",
         [](auto&) { return fastOff(0) && fastOff(3) && !fastOff(1) && !fastOff(99) && !fastOff(25); }},
        {"face Segoe UI", [](auto& f) { return f.face == L"Segoe UI"; }},
        {"face Comic Sans", [](auto& f) { return f.face == L"Verdana"; }},
        {"themename    Two  words", [](auto& f) { return f.values.themename == "Two  words"; }},
        {"themename Old\r\nthemename -", [](auto& f) { return f.values.themename.empty(); }},
        {"exvols XXX 1 2 3 4 5\r\nrowh 12", [](auto& f) { return f.values.exvols.empty() && f.values.rowh == 12; }},
        {"hruler 0", [](auto& f) { return f.values.hruler == std::array<bool, 3>{false, false, true}; }},
        {"hruler 1 0", [](auto& f) { return f.values.hruler == std::array<bool, 3>{true, false, true}; }},
        {"clstore 1 0 -4", [](auto& f) { return f.values.clDays == 1 && f.values.clGb == 1; }},
        {"hl2 1 99 0 2 3 0 1 4 9 13 0 0",
         [](auto& f) {
             const auto& h = f.values.hl2;
             return h.width1 == 12 && h.width2 == 1 && h.size3 == 6 && h.width0 == 12 && !h.levelSound;
         }},
        {"newslead 0", [](auto& f) { return f.values.newslead == 1; }},
        {"dust 80", [](auto& f) { return f.values.dust == 50; }},
        {"uicolor 0x1a2B3c", [](auto& f) { return f.values.uicolor == 0x1A2B3C; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(c.holds(parsed(c.text)));
    }
}

TEST_F(SettingsFileTest, OneBadValueCostsItsLineOnlyAndIsLogged) {
    // A word where a number belongs used to end the reading: every later
    // setting fell back to its default and the next save made that permanent.
    state.put("settings.txt", "rowh 14\r\nfont big 1\r\nmagnetpx 120\r\nsecwin 1 0 0 x 700\r\nnewslead 30\r\n");
    settingsLoad();
    const auto& v = settings::values;
    EXPECT_EQ(v.rowh, 14);
    EXPECT_EQ(v.font, 11.5f);
    EXPECT_FALSE(v.fontBold);
    EXPECT_EQ(v.magnetpx, 120);
    EXPECT_EQ(v.newslead, 30);
    const std::string log = state.dir.logText();
    EXPECT_NE(log.find("! settings.txt: строка 2 не прочитана"), std::string::npos) << log;
    EXPECT_NE(log.find("! settings.txt: строка 4 не прочитана"), std::string::npos) << log;
}

TEST_F(SettingsFileTest, SaveReplacesTheFileWhole) {
    state.put("settings.txt", "rowh 20\r\n");
    settingsLoad();
    std::vector<std::string> steps;
    atomicWriteStepHook = [&](const char* step) { steps.emplace_back(step); };
    settingsSave();
    const bool ok = flushFileWrites();
    atomicWriteStepHook = nullptr;
    EXPECT_TRUE(ok);
    EXPECT_EQ(steps, (std::vector<std::string>{"flushed", "replaced"}));
    EXPECT_NE(state.file("settings.txt").find("\r\nrowh 20\r\n"), std::string::npos);
}

// A byte-order mark cost the first line; a UTF-16 file read as nothing and
// the next save replaced it with the defaults.
TEST_F(SettingsFileTest, ByteOrderMarksLoseNothing) {
    state.put("settings.txt", "\xEF\xBB\xBFrowh 14\r\nfont 12 1\r\n");
    settingsLoad();
    EXPECT_EQ(settings::values.rowh, 14);
    EXPECT_EQ(settings::values.font, 12.0f);

    const std::string wide("\xFF\xFEr\0o\0w\0h\0 \0" "1\0" "4\0", 16);
    state.put("settings.txt", wide);
    settings::values = {};
    settingsLoad();
    EXPECT_EQ(settings::values.rowh, 11);
    settingsSave();
    EXPECT_FALSE(flushFileWrites());
    EXPECT_EQ(state.file("settings.txt"), wide);
    EXPECT_NE(state.dir.logText().find("settings.txt: файл в кодировке UTF-16"), std::string::npos);
}

// The next save wrote the file without the lines it could not read.
TEST_F(SettingsFileTest, AFileWithSkippedLinesIsKeptAsideBeforeTheSave) {
    const std::string bad = "rowh 14\r\nfont big 1\r\n";
    const std::wstring path = state.dir.path() + L"\\settings.txt";
    state.put("settings.txt", bad);
    EXPECT_TRUE(keptAsideAs(path).empty());
    settingsLoad();
    settingsSave();
    EXPECT_TRUE(flushFileWrites());
    ASSERT_FALSE(keptAsideAs(path).empty());
    EXPECT_EQ(readFile(keptAsideAs(path)), bad);
}

}  // namespace
