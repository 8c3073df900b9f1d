#include "app/layout_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/ladder_routes.h"
#include "app/layout_tree.h"
#include "app/win_os_fake.h"
#include "core/data_folder.h"
#include "core/file_writer.h"
#include "features/replay/retro_play.h"
#include "ladder/ladder_geom.h"
#include "ladder/panel.h"
#include "settings/state_files.h"
#include "ui/text_formats.h"
#include "temp_data_dir.h"

namespace {

std::string crlf(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\r\n";
    return s;
}

// Files the program writes read back to the same bytes.
TEST(LayoutFile, RoundTripsByteForByte) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"ladder with a link and a split main window",
         crlf({"v 1",
               "panel 7 BNF:BTCUSDT 2 11 1 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 0 vf 0.16 va 1 ln 3",
               "panel 8 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 0 vf 0.16 va 1",
               "win 1 80 60 1500 940 0 P 1 0 S 0 0.500 T 0 1 7 T 0 1 8 T 0 M 1 N 1 -"})},
        {"every panel kind, named tabs, pin, maximised, a second window",
         crlf({"v 1",
               "panel 1 BYF:ETHUSDT 5 13.5 4 60 0.001 2.5 1e+06 1.23457e+06 7 fr4 0.1 0.4 0.25 0.25 ext 1.5 1 0 vf "
               "0.3 va 0 chart 240 ln 12",
               "panel 2 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 0 vf 0.16 va 1 watch 2 1",
               "panel 3 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 0 vf 0.16 va 1 scr 0 "
               "Big\x1Fmovers",
               "panel 4 OKF:BTC-USDT-SWAP 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 0 vf 0.16 "
               "va 1",
               "win 1 100 50 1300 850 1 P 3 1 T 0 1 1 S 1 0.800 T 1 2 2 3 T 0 0 T 0 0 T 1 M 0 N 3 Мои\x1Fмонеты - x",
               "win 0 1400 0 1800 600 0 P 1 0 T 0 1 4 T 0 M 1 N 1 -"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellState shell;
        EXPECT_TRUE(layoutRead(c.text));
        EXPECT_EQ(layoutText(), c.text);
    }
}

// The reader keeps what the file says: the per-coin values that binding a
// panel to a symbol applies (compression, cluster minutes, volumes, chart
// time frame) do not replace the values read.
TEST(LayoutFile, StoredCoinValuesDoNotReplaceTheValuesRead) {
    const std::string text =
        crlf({"v 1",
              "panel 1 BYF:ETHUSDT 5 13.5 4 60 0.001 2.5 1e+06 1.23457e+06 7 fr4 0.1 0.4 0.25 0.25 ext 1.5 1 0 vf "
              "0.3 va 0 chart 240 ln 12",
              "panel 2 BYF:ETHUSDT 2 11 1 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 1 vf 0.16 va 1 ln 12",
              "win 1 80 60 1500 940 0 P 1 0 S 1 0.800 T 0 1 2 T 0 1 1 T 0 M 1 N 1 -"});
    const std::map<std::string, std::int32_t> scales{{"BYF:ETHUSDT", 3}}, chartTf{{"BYF:ETHUSDT", 15}};
    const auto savedMemos = panelMemos;
    const auto savedClusters = clusterMinutes;
    PanelMemo memo;
    memo.vols = {7, 7, 7, 7, 7};
    memo.volIdx = 0;
    panelMemos["BYF:ETHUSDT"] = memo;
    clusterMinutes["BYF:ETHUSDT"] = 30;
    panelCoinTables = {&scales, &chartTf};
    {
        ShellState shell;
        EXPECT_TRUE(layoutRead(text));
        EXPECT_EQ(layoutText(), text);
        EXPECT_TRUE(panelOf(1)->mergedColumns);
        EXPECT_TRUE(panelOf(2)->showClock);
        EXPECT_FLOAT_EQ(panelOf(1)->clusterBarWidth, 1.5f);
    }
    panelCoinTables = {};
    panelMemos = savedMemos;
    clusterMinutes = savedClusters;
}

// New panels and link groups never reuse an id or a group read from the file,
// whatever order the file lists them in.
TEST(LayoutFile, NewPanelsAndLinkGroupsGoAboveEveryOneRead) {
    ShellState shell;
    ASSERT_TRUE(layoutRead(crlf({"panel 9 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ln 4",
                                 "panel 3 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ln 12",
                                 "panel 5 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "win 1 80 60 1500 940 0 P 1 0 T 0 3 9 3 5 T 0 M 1 N 1 -"})));
    EXPECT_EQ(panelCreate("")->id, 10);
    EXPECT_EQ(linkCounter, 13);
}

TEST(LayoutFile, TabNameBlanksAndTheOtherFieldsReadBack) {
    ShellState shell;
    ASSERT_TRUE(layoutRead(crlf({"panel 5 BNF:BTCUSDT 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "win 1 80 60 1500 940 1 P 2 1 T 0 1 5 T 0 0 T 1 M 1 N 2 Мои\x1Fмонеты -"})));
    ASSERT_EQ(winList.size(), 1u);
    const Win& w = *winList[0];
    EXPECT_EQ(w.tabNames, (std::vector<std::wstring>{L"Мои монеты", L""}));
    EXPECT_EQ(w.activeTab, 1);
    EXPECT_EQ(w.tabs[1], nullptr);   // the active tab's tree lives in tree
    EXPECT_EQ(w.tabs[0]->ids, (std::vector<std::int32_t>{5}));
    EXPECT_EQ(w.topmost, 1);
    EXPECT_TRUE(shell.os.made.at(w.hwnd).topmost);
    EXPECT_TRUE(shell.os.made.at(w.hwnd).maximised);
    EXPECT_EQ(w.magnet, 1);
    EXPECT_EQ(panelIdCounter, 6);
}

// What older files and hand-edited lines read as.
TEST(LayoutFile, OlderFormsAndOutOfRangeValues) {
    ShellState shell;
    ASSERT_TRUE(layoutRead(crlf({
        "panel 1 BTCUSDT 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
        "panel 2 KRS:XBT/USD 1 14 0 15 50 100 250 500 1000 fr 0.2 0.1 0.2 0.3 0.2 ln 9",
        "panel 3 - 1 17 0 15 50 100 250 500 1000",
        "panel 4 - 1 11 0 15 50 100 250 500 1000 fr4 1.5 -0.2 0.22 0.26 vf 0.9 watch 3 1",
        "panel 5 - 0 11 9 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
        "panel 6 - 1 11 0 15 50 100 250 500 1000 fr 0 0.9 0.4 0.3 0.2",
        "win 1 80 60 1500 940 0 S 0 0.250 T 0 2 1 99 T 0 1 2",
    })));
    EXPECT_EQ(panelOf(1)->key, "BNF:BTCUSDT");
    EXPECT_EQ(panelOf(2)->key, "KRS:XBT/USD");
    const float* fr = panelOf(2)->columnFractions;
    EXPECT_FLOAT_EQ(fr[0], 0.2f);
    EXPECT_FLOAT_EQ(fr[1], 0.3f);
    EXPECT_FLOAT_EQ(fr[2], 0.3f);
    EXPECT_FLOAT_EQ(fr[3], 0.2f);
    EXPECT_EQ(panelOf(2)->link, 0);      // the old form has no tagged fields
    EXPECT_FLOAT_EQ(panelOf(2)->rowHeight, 14);
    EXPECT_FLOAT_EQ(panelOf(3)->rowHeight, 11);   // neither form
    EXPECT_FLOAT_EQ(panelOf(4)->volPane, 0.6f);
    EXPECT_FLOAT_EQ(panelOf(4)->columnFractions[0], 1);
    EXPECT_FLOAT_EQ(panelOf(4)->columnFractions[1], 0);
    EXPECT_EQ(panelOf(4)->watchSort, 2);
    EXPECT_EQ(panelOf(4)->kind, watchPanel);
    EXPECT_EQ(panelOf(5)->compression, 1);   // 0 ticks per row would divide by zero
    EXPECT_EQ(panelOf(5)->volumeIndex, 4);      // an index into the five volumes
    EXPECT_FLOAT_EQ(panelOf(6)->columnFractions[1], 1);   // two old fractions joined stay a fraction

    // The window line without tabs: one tree; the undefined id 99 is dropped.
    ASSERT_EQ(winList.size(), 1u);
    const Win& w = *winList[0];
    EXPECT_EQ(w.tabs.size(), 1u);
    ASSERT_TRUE(w.tree && w.tree->isSplit);
    EXPECT_EQ(w.tree->a->ids, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(w.tree->b->ids, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(w.tree->a->parent, w.tree);
    EXPECT_EQ(panelRegistry.count(99), 0u);   // reading never adds to the map
}

TEST(LayoutFile, ReplayPanelsAreNotSaved) {
    ShellState shell;
    ASSERT_TRUE(layoutRead(crlf({"panel 1 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "panel 2 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "win 1 80 60 1500 940 0 P 1 0 T 1 2 1 2 T 0 M 0 N 1 -"})));
    panelOf(2)->retro = std::make_shared<RetroState>();
    const std::string text = layoutText();
    EXPECT_EQ(text.find("panel 2"), std::string::npos);
    EXPECT_NE(text.find("P 1 0 T 0 1 1 T 0"), std::string::npos) << text;   // active clamped to the saved list

    Win& w = *winList[0];
    w.tree->ids.clear();
    EXPECT_NE(layoutText().find("P 1 0 T 0 0 T 0"), std::string::npos);
}

// A window line of another program's making, with no main mark: the windows
// stay and so do their panels; the last window becomes the main one.
TEST(LayoutFile, WithoutMainTheLastWindowBecomesMain) {
    ShellState shell;
    EXPECT_TRUE(layoutRead(crlf({"panel 3 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "win 0 80 60 1500 940 0 P 1 0 T 0 1 3 T 0 M 0 N 1 -",
                                 "win 0 100 60 1500 940 0 P 1 0 T 0 0 T 0 M 0 N 1 -"})));
    ASSERT_EQ(winList.size(), 2u);
    EXPECT_EQ(mainWin(), winList[1]);
    EXPECT_FALSE(winList[0]->main);
    EXPECT_EQ(panelRegistry.size(), 1u);
    EXPECT_NE(layoutText().find("win 1 100 60"), std::string::npos);
    EXPECT_NE(layoutText().find("panel 3 "), std::string::npos);
}

TEST(LayoutFile, NothingToRestore) {
    ShellState shell;
    EXPECT_FALSE(layoutRead(""));
    EXPECT_FALSE(layoutRead(crlf({"v 1", "panel 3 - 1 11 0 15 50 100 250 500 1000"})));
    EXPECT_TRUE(winList.empty());
    shell.os.failCreate = true;   // a window the system refuses is not kept
    EXPECT_FALSE(layoutRead(crlf({"win 1 80 60 1500 940 0 P 1 0 T 0 0 T 0 M 0 N 1 -"})));
    EXPECT_TRUE(winList.empty());
}

int depthOf(const LayoutNode* n) {
    if (!n || !n->isSplit) return 1;
    return 1 + std::max(depthOf(n->a), depthOf(n->b));
}

// A damaged or hostile file loads what it can, within bounds.
TEST(LayoutFile, HostileFilesStayBounded) {
    ShellState shell;
    std::string deep = "win 1 0 0 900 900 0 P 1 0 ";
    for (int i = 0; i < 5000; ++i) deep += "S 0 0.5 ";
    std::string text = crlf({"panel 7 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                             "panel 2147483647 - 1 11 0 15 50 100 250 500 1000",
                             "panel -4 - 1 11 0 15 50 100 250 500 1000",
                             "panel 8 - 1 11 0 15 50 100 250 500 1000 fr4 0.2 0.2 0.2 0.2 ln 2147483647",
                             "win 1 0 0 900 900 0 P 2000000000 7 T 0 2000000000 7 7 7",
                             "win 1 0 0 900 900 0 P 1 0 T 0 1 7 T 0 M 1 N 2000000000 a",
                             "win 1 0 0 900 900 0 P 1 0 S 0 1e30 T 0 1 7 T 0 1 7 T 0 M 0 N 1 -",
                             "win 1 5 5 5 5"}) +
                       deep + "\r\n";
    for (int i = 0; i < 300; ++i) text += "win 0 0 0 900 900 0 P 1 0 T 0 0\r\n";
    EXPECT_TRUE(layoutRead(text));
    EXPECT_EQ(winList.size(), static_cast<std::size_t>(maxLayoutWins));
    EXPECT_EQ(panelRegistry.size(), 2u);   // ids beyond the bound and below 1 are dropped
    EXPECT_EQ(panelIdCounter, 9);
    EXPECT_EQ(linkCounter, 1);
    for (Win* w : winList) {
        EXPECT_FALSE(w->tabs.empty());
        EXPECT_LE(depthOf(w->tree), maxLayoutDepth + 1);
    }
    EXPECT_EQ(winList[0]->tabs.size(), 1u);   // the count said more than the line holds
    EXPECT_EQ(winList[0]->tree->ids, (std::vector<std::int32_t>{7, 7, 7}));
    EXPECT_FLOAT_EQ(winList[2]->tree->ratio, 1.0f);
    EXPECT_GE(shell.os.made.at(winList[3]->hwnd).rect.right - 5, 100);   // a window of no size gets one
    layoutText();   // writes what was read

    // Every cut of a good file reads without harm.
    const std::string good =
        crlf({"panel 7 BNF:BTCUSDT 2 11 1 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 0 vf 0.16 va 1 ln 3",
              "panel 8 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 scr 1 a\x1F b",
              "win 1 80 60 1500 940 0 P 2 1 S 0 0.500 T 0 1 7 T 0 1 8 T 0 0 T 0 M 1 N 2 x -"});
    for (std::size_t cut = 0; cut <= good.size(); ++cut) {
        ShellState::reset();
        layoutRead(std::string_view(good).substr(0, cut));
        for (Win* w : winList) {
            EXPECT_FALSE(w->tabs.empty());
            EXPECT_GE(w->activeTab, 0);
            EXPECT_LT(static_cast<std::size_t>(w->activeTab), w->tabs.size());
            EXPECT_TRUE(w->tree) << cut;
        }
    }
}

// Hostile coordinates overflowed "right - left" (undefined behaviour, caught
// by the sanitizer) and reached the window system as they stood.
TEST(LayoutFile, HostileCoordinatesAreClamped) {
    const char* lines[] = {
        "win 1 -2147483648 -2147483648 2147483647 2147483647 0",
        "win 1 2147483647 2147483647 -2147483648 -2147483648 0",
        "win 1 2147483000 0 2147483647 900 0",
        "win 1 -2147483648 0 2147483647 1 0",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        ShellState shell;
        ASSERT_TRUE(layoutRead(crlf({line})));
        ASSERT_EQ(winList.size(), 1u);
        const RectI r = shell.os.made.at(winList[0]->hwnd).rect;
        for (std::int32_t c : {r.left, r.top, r.right, r.bottom}) {
            EXPECT_LE(c, maxLayoutCoord + 1420);
            EXPECT_GE(c, -maxLayoutCoord);
        }
        EXPECT_GE(std::int64_t(r.right) - r.left, 100);
        EXPECT_GE(std::int64_t(r.bottom) - r.top, 100);
    }
}

TEST(LayoutFile, SaveReplacesTheFileAndClearsTheFlag) {
    ShellState shell;
    const std::string text = crlf({"v 1", "panel 1 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 0 "
                                          "vf 0.16 va 1",
                                   "win 1 80 60 1500 940 0 P 1 0 T 0 1 1 T 0 M 0 N 1 -"});
    ASSERT_TRUE(layoutRead(text));
    layoutDirty = true;
    ASSERT_TRUE(layoutSave());
    EXPECT_FALSE(layoutDirty);
    ASSERT_TRUE(flushFileWrites());
    EXPECT_EQ(readFile(layoutPath()), text);
    ShellState::reset();
    EXPECT_TRUE(layoutLoad());
    EXPECT_EQ(layoutText(), text);
}


// A user value is written with the digits it takes to read back the same; a
// value that the six-digit form already gives keeps that form (older files
// stay byte for byte), and floats are written as floats.
TEST(LayoutFile, NumbersReadBackAsTheSameValues) {
    ShellState shell;
    ASSERT_TRUE(layoutRead(crlf({"panel 1 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "win 1 80 60 1500 940 0 P 1 0 T 0 1 1 T 0 M 0 N 1 -"})));
    Panel& p = *panelOf(1);
    p.volumes[0] = 1234567;
    p.volumes[1] = 0.123456789;
    p.volumes[2] = 1e20;
    p.volumes[3] = 1234570;
    p.rowHeight = 13.25f;
    p.columnFractions[0] = 0.1234567f;
    const std::string text = layoutText();
    EXPECT_NE(text.find(" 1234567 0.123456789 1e+20 1.23457e+06 "), std::string::npos) << text;
    EXPECT_NE(text.find(" 13.25 "), std::string::npos) << text;
    EXPECT_NE(text.find("fr4 0.1234567 0.3 0.22 0.26 "), std::string::npos) << text;
    ShellState::reset();
    ASSERT_TRUE(layoutRead(text));
    const Panel& q = *panelOf(1);
    EXPECT_EQ(q.volumes[0], 1234567);
    EXPECT_EQ(q.volumes[1], 0.123456789);
    EXPECT_EQ(q.volumes[2], 1e20);
    EXPECT_EQ(q.volumes[3], 1234570);
    EXPECT_EQ(q.rowHeight, 13.25f);
    EXPECT_EQ(q.columnFractions[0], 0.1234567f);
    EXPECT_EQ(layoutText(), text);
}

// A column drag ends in stored fractions with automatic columns off, so the
// ladder reread from layout.txt lays its columns out where they were dragged.
TEST(LayoutFile, ColumnDragSurvivesARestart) {
    ShellState shell;
    ASSERT_TRUE(layoutRead(crlf({"panel 1 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "win 1 80 60 1500 940 0 P 1 0 T 0 1 1 T 0 M 0 N 1 -"})));
    Panel& p = *panelOf(1);
    const float widths[3] = {120, 90, 150};
    setColumnWidths(p, widths);
    LadderGeom before;
    ladderGeometry(before, 0, 0, 600, 900, p, tickUnknown);
    const std::string text = layoutText();
    ShellState::reset();
    ASSERT_TRUE(layoutRead(text));
    Panel& q = *panelOf(1);
    EXPECT_FALSE(q.autoColumns);
    EXPECT_FLOAT_EQ(q.columnFractions[0], 120.0f / 360);
    EXPECT_FLOAT_EQ(q.columnFractions[2], 150.0f / 360);
    EXPECT_FLOAT_EQ(q.columnFractions[3], 0.26f);
    LadderGeom after;
    ladderGeometry(after, 0, 0, 600, 900, q, tickUnknown);
    EXPECT_EQ(after.tapeCol, before.tapeCol);
    EXPECT_EQ(after.bookCol, before.bookCol);
    EXPECT_NEAR((after.tapeCol.right - after.tapeCol.left) / (after.bookCol.right - after.bookCol.left), 90.0 / 150,
                1e-4);
    fontsRebuild();
}

// layout.txt that cannot be replaced: the old file stays, the writer keeps
// the text for a later try, one important line for the spell; the next try
// that gets through writes the file.
TEST(LayoutFile, FailedSaveIsTriedAgainAndLoggedOnce) {
    TempDataDir dir;
    ShellState shell;
    ASSERT_TRUE(layoutRead(crlf({"panel 1 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "win 1 80 60 1500 940 0 P 1 0 T 0 1 1 T 0 M 0 N 1 -"})));
    std::filesystem::create_directories(dir.fs() / "layout.txt" / "in the way");
    layoutDirty = true;
    EXPECT_TRUE(layoutSave());
    EXPECT_FALSE(layoutDirty);   // queued: the writer owns the retry
    EXPECT_FALSE(flushFileWrites());
    layoutSave();
    EXPECT_FALSE(flushFileWrites());
    std::filesystem::remove_all(dir.fs() / "layout.txt");
    EXPECT_TRUE(flushFileWrites());   // the text kept from the failed try
    EXPECT_EQ(readFile(layoutPath()), layoutText());
    const std::string log = dir.logText();
    const std::string line = "! layout.txt: не удалось записать — повторю позже";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
}

// Panels of a closed tab or a closed window are neither written nor kept:
// the file does not grow and their markets are let go; a replay panel is its
// replay's and stays.
TEST(LayoutFile, SaveDropsPanelsNoWindowHolds) {
    TempDataDir dir;
    ShellState shell;
    ASSERT_TRUE(layoutRead(crlf({"panel 1 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "panel 2 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "panel 3 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "panel 4 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "panel 5 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26",
                                 "win 1 80 60 1500 940 0 P 2 0 T 0 1 1 T 0 1 2 T 0 M 0 N 2 - -",
                                 "win 0 100 60 900 900 0 P 1 0 T 0 1 3 T 0 M 0 N 1 -"})));
    ASSERT_EQ(winList.size(), 2u);
    EXPECT_EQ(referencedPanelIds(), (std::set<std::int32_t>{1, 2, 3}));
    panelOf(5)->retro = std::make_shared<RetroState>();
    ASSERT_TRUE(layoutSave());   // 4 was in the file but in no window
    EXPECT_EQ(panelOf(4), nullptr);
    EXPECT_NE(panelOf(5), nullptr);
    winList[0]->closeTab(1);
    winList[1]->close();
    ASSERT_EQ(panelRegistry.size(), 4u);   // closing leaves them until the save
    ASSERT_TRUE(layoutSave());
    EXPECT_EQ(panelRegistry.size(), 2u);
    EXPECT_NE(panelOf(1), nullptr);
    EXPECT_NE(panelOf(5), nullptr);
    ASSERT_TRUE(flushFileWrites());
    const std::string text = readFile(layoutPath());
    EXPECT_EQ(text, crlf({"v 1", "panel 1 - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 0 vf 0.16 va 1",
                          "win 1 80 60 1500 940 0 P 1 0 T 0 1 1 T 0 M 0 N 1 -"}));
}

// No layout restored: panels of a file whose windows all failed go, one main
// window opens at the given rectangle with one ladder without a symbol in its
// leaf, and the layout is to be saved (the saved text holds that ladder).
TEST(LayoutFile, DefaultLayoutIsOneMainWindowWithAnEmptyLadder) {
    TempDataDir dir;
    ShellState shell;
    const std::int32_t stale = panelCreate("")->id;
    ASSERT_TRUE(openDefaultLayout({80, 60, 1500, 940}));
    ASSERT_EQ(winList.size(), 1u);
    Win* w = winList[0];
    EXPECT_EQ(mainWin(), w);
    EXPECT_EQ(shell.os.made[w->hwnd].rect, (RectI{80, 60, 1500, 940}));
    EXPECT_TRUE(layoutDirty);
    ASSERT_EQ(panelRegistry.size(), 1u);
    const Panel& p = *panelRegistry.begin()->second;
    EXPECT_NE(p.id, stale);
    EXPECT_EQ(p.kind, ladderPanel);
    EXPECT_TRUE(p.key.empty());
    EXPECT_EQ(p.market, nullptr);
    ASSERT_NE(w->tree, nullptr);
    EXPECT_FALSE(w->tree->isSplit);
    EXPECT_EQ(w->tree->ids, (std::vector<std::int32_t>{p.id}));
    EXPECT_EQ(w->tree->active, 0);
    // The second later save keeps the ladder (a panel no leaf held would go).
    ASSERT_TRUE(layoutSave());
    ASSERT_TRUE(flushFileWrites());
    const std::string id = std::to_string(p.id);
    EXPECT_EQ(readFile(layoutPath()),
              "v 1\r\npanel " + id + " - 1 11 0 15 50 100 250 500 1000 fr4 0.22 0.3 0.22 0.26 ext 0 0 0 vf 0.16 va 1\r\n" +
                  "win 1 80 60 1500 940 0 P 1 0 T 0 1 " + id + " T 0 M 0 N 1 -\r\n");

    ShellState::reset();
    shell.os.failCreate = true;
    EXPECT_FALSE(openDefaultLayout({80, 60, 1500, 940}));
    EXPECT_TRUE(winList.empty());
    EXPECT_TRUE(panelRegistry.empty());
}

}  // namespace
