/*
 * Checks the replay window's placement as a plain table of rectangles, then opens real recordings
 * through the public entry points. The fixture swaps in a temporary data folder, a fake shell and
 * a desk with a fixed cursor and monitor, so window sizes can be computed by hand. Each opening
 * test writes small recording files with record, calls an opener, and reads the outcome from
 * winList, the panel's replay state and the journal.
 */
#include "app/retro_open.h"

#include <gtest/gtest.h>

#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "app/desk_os.h"
#include "app/win_os_fake.h"
#include "core/data_folder.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/symbols.h"
#include "features/replay/retro_play.h"
#include "features/replay/retro_store.h"
#include "features/replay/rtr_test_kit.h"
#include "ladder/panel.h"
#include "settings/state_files.h"
#include "temp_data_dir.h"

namespace {

using namespace rtrkit;

// Answers the desk questions from plain fields: a 1920 x 1040 work area at 96 DPI with the cursor
// at 960, 500. Moving and showing windows do nothing, so a test sees just the rectangle the window
// was created with.
class ScriptedDesk : public DeskOs {
public:
    PointI at{960, 500};
    RectI work{0, 0, 1920, 1040};
    float dpi = 96;
    PointI cursor() override { return at; }
    RectI monitorAt(PointI) override { return work; }
    RectI workAreaAt(PointI) override { return work; }
    bool isZoomed(void*) override { return false; }
    RectI windowRect(void*) override { return {}; }
    void moveTo(void*, std::int32_t, std::int32_t) override {}
    void showNormal(void*) override {}
    float systemDpi() override { return dpi; }
};

// First row by hand: the width is 460 + 16 = 476, so the left edge is 960 - 238 = 722. The height
// is 1040 * 4 / 5 = 832, and the top wanted, 500 - 60 = 440, is pulled up to 1040 - 832 = 208.
TEST(RetroWinRect, AtTheCursorInsideTheWorkArea) {
    const RectI fullHd{0, 0, 1920, 1040};
    const RectI second{1920, 0, 3840, 1040};
    const RectI narrow{0, 0, 400, 700};
    const struct {
        const char* name;
        PointI cursor;
        RectI work;
        std::int32_t ladder;
        float dpi;
        RectI want;
    } cases[] = {
        {"centred on the cursor, kept above the bottom", {960, 500}, fullHd, 160, 96, {722, 208, 1198, 1040}},
        {"a wider ladder column", {960, 100}, fullHd, 600, 96, {652, 40, 1268, 872}},
        {"at 150 % the width scales", {960, 100}, fullHd, 160, 144, {607, 40, 1313, 872}},
        {"at the far right: flush with the right edge", {1915, 500}, fullHd, 160, 96, {1444, 208, 1920, 1040}},
        {"at the far left", {3, 10}, fullHd, 160, 96, {0, 0, 476, 832}},
        {"on the second monitor's right edge", {3839, 900}, second, 160, 96, {3364, 208, 3840, 1040}},
        {"a narrow monitor: from its left edge", {390, 300}, narrow, 160, 96, {0, 140, 476, 700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(retroWinRect(c.cursor, c.work, c.ladder, c.dpi), c.want);
    }
}

// Local times of 2023-11-15 and the day before.
std::int64_t localMs(int day, int hour, int minute) {
    std::tm t{};
    // Years count from 1900 and months from 0, so 123 and 10 mean November 2023.
    t.tm_year = 123;
    t.tm_mon = 10;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // A negative value lets mktime work out daylight saving, so the tests hold in whatever time
    // zone they run.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t)) * 1000;
}

// Surroundings shared by the opening tests. The members are built in order and destroyed in
// reverse, so the data folder is there before the shell state and outlives it.
struct RetroOpen : ::testing::Test {
    TempDataDir tmp;
    ShellState shell;
    ScriptedDesk desk;
    // comboOptions is global; its width is noted before a test changes it and put back in
    // TearDown.
    std::int32_t widthBefore = comboOptions.widthPx;

    void SetUp() override {
        setDeskOs(&desk);
        // Entries of earlier tests would otherwise show up in journal(), which the tests compare
        // as a whole list.
        std::lock_guard lock(appJournal.mu);
        appJournal.entries.clear();
    }
    void TearDown() override {
        setDeskOs(nullptr);
        comboOptions.widthPx = widthBefore;
        ShellState::reset();
    }
    // Minutes of a recorded market from a local time into its hour file of
    // the day folder it belongs to.
    static void record(const wchar_t* day, int hour, std::int64_t from, int minutes) {
        makeDir(retroDir() + L"\\" + day);
        wchar_t name[40];
        // The hour is written with two digits: hour 0 gives BNF_BTCUSDT_00.rtr.
        std::swprintf(name, 40, L"\\BNF_BTCUSDT_%02d.rtr", hour);
        auto w = writerTo(toUtf8(retroDir() + L"\\" + day + name));
        Side bids, asks;
        bookAround(bids, asks, 3, 0);
        // One sample and one trade every 20 seconds, each pair in a block of its own. Twenty
        // minutes from 10:00 make 60 blocks, the last one starting at 10:19:40.
        for (std::int64_t t = from; t < from + minutes * 60000LL; t += 20000) {
            w->sample(t, bids, asks);
            w->trade(t + 100, 100, 1, true, t + 99);
            w->closeBlock();
        }
        // Closed before returning, so the tests index and load a finished file.
        w->closeFile();
    }
    static std::vector<std::string> journal() {
        std::lock_guard lock(appJournal.mu);
        std::vector<std::string> out;
        // Errors get a "! " in front, so one string comparison checks both the text and the error
        // mark.
        for (const JournalEntry& e : appJournal.entries) out.push_back((e.error ? "! " : "") + e.text);
        return out;
    }
    // Null unless the window holds exactly one panel, which makes the callers' ASSERT check that
    // count too.
    static Panel* replayPanel(const Win& w) { return w.tree && w.tree->ids.size() == 1 ? panelOf(w.tree->ids[0]) : nullptr; }
};

TEST_F(RetroOpen, ARecordingOpensInATopmostWindowOfItsOwn) {
    const std::int64_t from = localMs(15, 10, 0);
    record(L"2023-11-15", 10, from, 20);
    retroIndexRefresh();
    ASSERT_EQ(retroIndex().size(), 1u);
    // 500 is above the minimum of 460, so the window must come out 500 + 16 = 516 wide at 96 DPI.
    comboOptions.widthPx = 500;
    ASSERT_TRUE(retroOpen(retroIndex()[0], -1, false));
    ASSERT_EQ(winList.size(), 1u);
    Win& w = *winList.back();
    const FakeWinOs::Made& made = shell.os.made.at(w.hwnd);
    EXPECT_EQ(made.rect.right - made.rect.left, 516);
    EXPECT_EQ(made.rect.bottom - made.rect.top, 832);
    EXPECT_TRUE(made.topmost);
    EXPECT_TRUE(w.topmost);
    EXPECT_TRUE(w.notSaved);
    EXPECT_EQ(w.kind, 0);
    EXPECT_FALSE(w.main);
    EXPECT_EQ(w.tabNames, std::vector<std::wstring>{L"⏪ BTC 15.11"});
    Panel* p = replayPanel(w);
    ASSERT_TRUE(p && p->retro && p->market);
    EXPECT_EQ(p->key, "BNF:BTCUSDT#R" + std::to_string(p->id));
    {
        // The book and the other market fields are read under the market's lock; state is atomic
        // and is read after the lock is gone.
        std::lock_guard lock(p->market->mu);
        EXPECT_EQ(p->market->info.replay, p->id);
        EXPECT_TRUE(p->market->status.empty());
        EXPECT_DOUBLE_EQ(p->market->dayOpen, 100.5);
        EXPECT_FALSE(p->market->bids.empty());
    }
    EXPECT_EQ(p->market->state.load(), 1);
    EXPECT_TRUE(p->retro->playing);
    EXPECT_EQ(p->retro->nowMs, from);   // without positions: its beginning
    EXPECT_TRUE(journal().empty());

    // The record button: the newest recording of the coin, 5 minutes before its end.
    ASSERT_TRUE(retroOpenNewest("BNF", "BTCUSDT"));
    Panel* q = replayPanel(*winList.back());
    ASSERT_TRUE(q && q->retro);
    EXPECT_NE(q->id, p->id);
    EXPECT_EQ(q->retro->nowMs, q->retro->endMs - 300000);
    EXPECT_FALSE(retroOpenNewest("BNF", "ETHUSDT"));
}

TEST_F(RetroOpen, ADealIsLookedUpUnderItsOwnDay) {
    SymbolInfo listed;
    listed.market = 0;
    listed.symbol = "BTCUSDT";
    listed.base = "BTC";
    listed.quote = "USDT";
    std::vector<SymbolInfo> before;
    {
        // The catalogue is shared by the whole test program, so the rows of market 0 are kept here
        // and put back after the last lookup.
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lock(c.mu);
        for (const SymbolInfo& r : c.rows)
            if (r.market == 0) before.push_back(r);
    }
    replaceMarketRows(0, {listed});
    // The day before's recording runs up to 23:59: a deal at 00:01 of the
    // next day is not in it.
    record(L"2023-11-14", 23, localMs(14, 23, 30), 29);
    retroOpenDeal("BNF:BTCUSDT", localMs(15, 0, 1));
    EXPECT_TRUE(winList.empty());
    EXPECT_EQ(journal(), std::vector<std::string>{"! Ретроспектива: записи BTC/USDT за этот день нет — её можно скачать: "
                                                  "«Ретроспектива» → «На сервере»"});
    // Its own day's recording opens 2 minutes before the deal.
    record(L"2023-11-15", 0, localMs(15, 0, 0), 20);
    retroOpenDeal("BNF:BTCUSDT", localMs(15, 0, 5));
    // Put back before the first ASSERT below, since a failing ASSERT leaves the test at once and
    // would skip it.
    replaceMarketRows(0, before);
    ASSERT_EQ(winList.size(), 1u);
    Panel* p = replayPanel(*winList.back());
    ASSERT_TRUE(p && p->retro);
    // Opened for 00:05, so the replay starts at 00:03.
    EXPECT_EQ(p->retro->nowMs, localMs(15, 0, 3));
    EXPECT_EQ(winList.back()->tabNames, std::vector<std::wstring>{L"⏪ BTC 15.11"});
}

TEST_F(RetroOpen, FailuresAreOneJournalErrorAndNoWindow) {
    makeDir(retroDir() + L"\\2023-11-15");
    // A file with a header and no blocks: the index lists it, but loading finds nothing to play.
    // It causes the first of the three errors expected below.
    ASSERT_TRUE(spit(toUtf8(retroDir() + L"\\2023-11-15\\BNF_ETHUSDT_10.rtr"), rtrHeader(sampleHead())));
    retroOpenSegment("BNF:ETHUSDT", localMs(15, 10, 30));
    // The next day has no recording, so this one fails in the index lookup.
    retroOpenSegment("BNF:ETHUSDT", localMs(16, 10, 30));
    // A key without a symbol fails before the index is searched.
    retroOpenDeal("BNF:", localMs(15, 10, 30));
    EXPECT_TRUE(winList.empty());
    EXPECT_EQ(journal(),
              (std::vector<std::string>{
                  "! Ретроспектива: в записи ничего нет",
                  "! Ретроспектива: этого отрезка нет на компьютере — вкладка «На сервере»: «Скачать и смотреть»",
                  "! Ретроспектива: рынок сделки не найден"}));
}

TEST_F(RetroOpen, ASegmentOpensAtItsTime) {
    record(L"2023-11-15", 10, localMs(15, 10, 0), 20);
    // 10:07 lies inside the recording, so the replay starts exactly there and not at a block
    // picked by positions.
    retroOpenSegment("BNF:BTCUSDT", localMs(15, 10, 7));
    ASSERT_EQ(winList.size(), 1u);
    Panel* p = replayPanel(*winList.back());
    ASSERT_TRUE(p && p->retro);
    EXPECT_EQ(p->retro->nowMs, localMs(15, 10, 7));
    // A time after the recording's end starts at its end.
    retroOpenSegment("BNF:BTCUSDT", localMs(15, 11, 0) - 1);
    Panel* q = replayPanel(*winList.back());
    ASSERT_TRUE(q && q->retro);
    EXPECT_EQ(q->retro->nowMs, q->retro->endMs);
}

}  // namespace
