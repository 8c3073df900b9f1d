/*
 * Runs the recording store against real files and checks indexing, housekeeping, summaries and
 * deletion. A test builds day folders and files through the Store fixture, starts a scan, a pass
 * or a delete, then looks at the disk, the index and the counters. The in-use sets, counters,
 * journal and index are shared by the whole process, so the fixture empties the sets afterwards
 * and some tests compare with a value taken beforehand. Questions to the user go through retroAsk,
 * which the fixture answers itself.
 */
#include "features/replay/retro_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/mono_clock.h"
#include "features/replay/rtr_test_kit.h"
#include "temp_data_dir.h"

namespace {

using namespace rtrkit;
namespace fs = std::filesystem;

// A whole hour, 10:00:00 UTC in milliseconds, so offsets read as clock time: ten + 3600000 is
// 11:00:00.
constexpr std::int64_t ten = 1700042400000;

// GoogleTest builds a new one for each test, so `asked` starts empty and `answer` starts as yes.
struct Store : ::testing::Test {
    TempDataDir tmp;
    std::vector<std::wstring> asked;
    bool answer = true;

    void SetUp() override {
        // Takes the place of the question box: notes the text and returns `answer`, which a test
        // sets before the call that asks.
        retroAsk = [this](void*, const std::wstring& text) {
            asked.push_back(text);
            return answer;
        };
    }
    void TearDown() override {
        // The lambda points into this fixture, which is destroyed right after, so it must not stay
        // installed.
        retroAsk = nullptr;
        RtrFileUse& u = rtrFileUse();
        std::lock_guard lock(u.mu);
        u.writing.clear();
        u.compressing.clear();
        u.replaying.clear();
    }
    std::wstring day(const wchar_t* name) {
        const std::wstring d = retroDir() + L"\\" + name;
        makeDir(d);
        return d;
    }
    // The content is filler of the wanted size, enough for tests on names, sizes and write times;
    // tests that read blocks use writeBlocks. The path is returned in UTF-8, the form the in-use
    // sets hold.
    std::string file(const wchar_t* dayName, const wchar_t* name, std::size_t bytes = 10) {
        const std::string p = toUtf8(day(dayName) + L"\\" + name);
        spit(p, std::string(bytes, 'x'));
        return p;
    }
    // Housekeeping goes by the last write time and not by the day in the folder name. The file
    // clock may count from another epoch than the system clock, hence the conversion.
    static void age(const std::string& p, std::int64_t ms) {
        const auto sys = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
        fs::last_write_time(fsPath(utf8Path(p)), std::chrono::file_clock::from_sys(sys));
    }
    static bool has(const std::string& p) { return fs::exists(fsPath(utf8Path(p))); }
    // The member pointer picks the set, so one helper can mark a file as being written or
    // replayed.
    template <class Set>
    static void use(Set RtrFileUse::*set, const std::string& p) {
        RtrFileUse& u = rtrFileUse();
        std::lock_guard lock(u.mu);
        (u.*set).insert(p);
    }
};

// Files of one day, market and symbol join into one record, whatever follows the hour. The first
// three give 100 + 20 + 3 = 123 bytes and the hours 9 to 10; the next four names are left out,
// while "xx" still makes a record, with hour 0.
TEST_F(Store, HourFilesVariantsAndServerCopyFormOneRecording) {
    file(L"2024-10-16", L"BNF_BTCUSDT_09.rtr", 100);
    file(L"2024-10-16", L"BNF_BTCUSDT_10-2.rtr", 20);
    file(L"2024-10-16", L"BNF_BTCUSDT_10-srv.rtr", 3);
    file(L"2024-10-16", L"BTCUSDT.rtr");         // the symbol alone
    file(L"2024-10-16", L"BNF_10.rtr");          // market and hour, no symbol
    file(L"2024-10-16", L"BNF_BTCUSDT_11.txt");  // not a recording
    file(L"2024-10-16", L".BNF_BTCUSDT_12.rtr"); // hidden
    file(L"2024-10-16", L"BNF_ETH_USDT_xx.rtr"); // a symbol with "_", hour not a number
    file(L"2024-10-15", L"BNF_BTCUSDT_22.rtr");
    const std::vector<RetroRec> index = retroIndexScan();
    ASSERT_EQ(index.size(), 3u);
    // The newest day comes first, and within it BTCUSDT before ETH_USDT.
    const RetroRec& r = index[0];
    EXPECT_EQ(r.day, L"2024-10-16");
    EXPECT_EQ(r.market, L"BNF");
    EXPECT_EQ(r.symbol, L"BTCUSDT");
    EXPECT_EQ(r.firstHour, 9);
    EXPECT_EQ(r.lastHour, 10);
    EXPECT_EQ(r.size, 123);
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_TRUE(std::is_sorted(r.files.begin(), r.files.end()));
    EXPECT_NE(r.files[0].find(L"BNF_BTCUSDT_09.rtr"), std::wstring::npos);
    EXPECT_EQ(index[1].symbol, L"ETH_USDT");
    EXPECT_EQ(index[1].firstHour, 0);
    EXPECT_EQ(index[2].day, L"2024-10-15");
    EXPECT_EQ(retroRecKey(r), L"2024-10-16|BNF_BTCUSDT");
}

// The default age limit lies between 47 and 49 hours: `old` goes and `young` stays. The 50-hour
// file stays only because it is in the writing set, which leaves 100 + 100 = 200 bytes.
TEST_F(Store, AgeAndDiskLimitDeletePassOverFilesInUse) {
    const std::int64_t now = nowMs();
    const std::string old = file(L"2024-10-01", L"BNF_A_01.rtr", 100);
    const std::string oldInUse = file(L"2024-10-01", L"BNF_B_01.rtr", 100);
    const std::string young = file(L"2024-10-02", L"BNF_C_01.rtr", 100);
    age(old, now - 49 * 3600000LL);
    age(oldInUse, now - 50 * 3600000LL);
    age(young, now - 47 * 3600000LL);
    use(&RtrFileUse::writing, oldInUse);
    RetroHouse h;
    RetroLimits l;
    l.compaction = false;
    retroHousekeepPass(h, l, now);
    EXPECT_FALSE(has(old));
    EXPECT_TRUE(has(oldInUse));
    EXPECT_TRUE(has(young));
    EXPECT_EQ(retroCounters().totalBytes.load(), 200);

    // Five files of 400 bytes under a limit of 1000: the oldest go (the one
    // in use is passed over) until the total is within it.
    std::vector<std::string> f;
    for (int i = 0; i < 5; ++i) {
        f.push_back(file(L"2024-10-03", (L"BNF_D_0" + std::to_wstring(i) + L".rtr").c_str(), 400));
        // Ages run from 10 hours for f[0] down to 6 for f[4], all within the age limit, so only
        // the size limit can remove them. The 2000 bytes fall to 1600 with f[0], 1200 with f[2]
        // and 800 with f[3], where deletion stops.
        age(f.back(), now - 3600000LL * (10 - i));
    }
    fs::remove(fsPath(utf8Path(young)));
    {
        RtrFileUse& u = rtrFileUse();
        std::lock_guard lock(u.mu);
        // Replaces the whole set, so oldInUse is no longer held either.
        u.writing = {f[1]};
    }
    fs::remove(fsPath(utf8Path(oldInUse)));
    l.limitBytes = 1000;
    retroHousekeepPass(h, l, now);
    EXPECT_FALSE(has(f[0]));
    EXPECT_TRUE(has(f[1]));
    EXPECT_FALSE(has(f[2]));
    EXPECT_FALSE(has(f[3]));
    EXPECT_TRUE(has(f[4]));
    EXPECT_EQ(retroCounters().totalBytes.load(), 800);
    // The day folders left empty go.
    EXPECT_FALSE(fs::exists(fsPath(retroDir() + L"\\2024-10-01")));
    EXPECT_FALSE(fs::exists(fsPath(retroDir() + L"\\2024-10-02")));
    EXPECT_TRUE(fs::exists(fsPath(retroDir() + L"\\2024-10-03")));
}

TEST_F(Store, TemporaryFilesGoInTheFirstPassOnly) {
    const std::string left = file(L"2024-10-04", L"BNF_A_01.rtr.tmp", 5000);
    file(L"2024-10-04", L"BNF_A_01.rtr", 10);
    RetroHouse h;
    RetroLimits l;
    l.compaction = false;
    retroHousekeepPass(h, l, nowMs());
    EXPECT_FALSE(has(left));
    EXPECT_EQ(retroCounters().totalBytes.load(), 10);
    const std::string later = file(L"2024-10-04", L"BNF_A_02.rtr.tmp", 5000);
    retroHousekeepPass(h, l, nowMs());
    EXPECT_TRUE(has(later));
    EXPECT_EQ(retroCounters().totalBytes.load(), 10);   // never counted
}

// Compaction must change the form and keep the content: 65 blocks become 3 groups, while the text
// read back stays equal.
TEST_F(Store, IdleFileCompactsIntoGroupsAndCountsTheSavedBytes) {
    const std::int64_t now = nowMs();
    const std::string idle = toUtf8(day(L"2024-10-05") + L"\\BNF_BTCUSDT_10.rtr");
    const std::string busy = toUtf8(day(L"2024-10-05") + L"\\BNF_BTCUSDT_11.rtr");
    writeBlocks(idle, ten, 65);
    writeBlocks(busy, ten, 3);
    // Exactly 300000 ms without a write is already enough; the other file is one second short.
    age(idle, now - 300000);
    age(busy, now - 299000);   // written less than 5 min ago
    const std::string plainText = fileText(idle);
    const std::uint64_t before = fs::file_size(fsPath(utf8Path(idle)));
    // The counter runs on through the whole process, so its growth is compared and not its value.
    const std::int64_t saved = retroCounters().savedBytes.load();
    RetroHouse h;
    RetroLimits l;
    // Over 270 years, which keeps the age limit out of this test.
    l.keepDays = 100000;
    // The result tells whether the pass took up a file for compaction.
    EXPECT_TRUE(retroHousekeepPass(h, l, now));
    RtrReader r;
    ASSERT_TRUE(rtrIndex(idle, r));
    ASSERT_EQ(r.blocks.size(), 3u);
    EXPECT_TRUE(r.blocks[0].group());
    EXPECT_EQ(fileText(idle), plainText);
    const std::uint64_t after = fs::file_size(fsPath(utf8Path(idle)));
    EXPECT_EQ(retroCounters().savedBytes.load() - saved, static_cast<std::int64_t>(before - after));
    EXPECT_FALSE(has(idle + ".tmp"));
    // Settled: the next pass compacts nothing (the other file is too fresh).
    EXPECT_FALSE(retroHousekeepPass(h, l, now));
    RtrReader b;
    ASSERT_TRUE(rtrIndex(busy, b));
    EXPECT_FALSE(b.blocks[0].group());
}

// A replay may open the file after its compaction has begun. The original bytes must then stay,
// the .tmp must go, and the path must leave the compressing set, or the file would count as in use
// from then on.
TEST_F(Store, FileOpenedForReplayDuringItsCompactionKeepsItsContent) {
    const std::int64_t now = nowMs();
    const std::string p = toUtf8(day(L"2024-10-06") + L"\\BNF_BTCUSDT_10.rtr");
    writeBlocks(p, ten, 40);
    age(p, now - 600000);
    const std::string bytes = slurp(p);
    RetroHouse h;
    // Called in the middle of a compaction; marking the path here plays the part of a replay that
    // opens at that moment.
    h.compacting = [](const std::wstring& path) { use(&RtrFileUse::replaying, toUtf8(path)); };
    RetroLimits l;
    l.keepDays = 100000;
    EXPECT_TRUE(retroHousekeepPass(h, l, now));
    EXPECT_EQ(slurp(p), bytes);
    EXPECT_FALSE(has(p + ".tmp"));
    RtrFileUse& u = rtrFileUse();
    std::lock_guard lock(u.mu);
    EXPECT_TRUE(u.compressing.empty());
}

// A file in the writing or replay set is left for a later pass, the next
// file is taken.
TEST_F(Store, CompactionPassesOverFilesInUse) {
    const std::int64_t now = nowMs();
    const std::string a = toUtf8(day(L"2024-10-07") + L"\\BNF_A_10.rtr");
    const std::string b = toUtf8(day(L"2024-10-07") + L"\\BNF_B_10.rtr");
    writeBlocks(a, ten, 2);
    writeBlocks(b, ten, 2);
    // `a` has been idle longer but is held, so it must not keep `b` from its turn. Two blocks are
    // enough to make a group.
    age(a, now - 700000);
    age(b, now - 600000);
    use(&RtrFileUse::writing, a);
    RetroHouse h;
    RetroLimits l;
    l.keepDays = 100000;
    EXPECT_TRUE(retroHousekeepPass(h, l, now));
    RtrReader ra, rb;
    ASSERT_TRUE(rtrIndex(a, ra));
    ASSERT_TRUE(rtrIndex(b, rb));
    EXPECT_FALSE(ra.blocks[0].group());
    EXPECT_TRUE(rb.blocks[0].group());
}

TEST_F(Store, ScanSoonStartsAtMostOneScanInFiveSeconds) {
    file(L"2024-10-08", L"BNF_BTCUSDT_09.rtr");
    retroIndex().clear();
    // Zero stands for no scan so far, which lets the first call start one at once.
    retroLastScanMs().store(0);
    retroScanSoon();
    const std::int64_t first = retroLastScanMs().load();
    ASSERT_NE(first, 0);
    // Every paint asks; the scan that runs (or has run) is the only one. A
    // finished one is taken over by the next call.
    for (int i = 0; i < 200; ++i) {
        retroScanSoon();
        EXPECT_EQ(retroLastScanMs().load(), first);
    }
    // The index fills only when a call takes over the finished scan, so a wait without calls would
    // not end.
    while (retroIndex().empty()) {
        retroScanSoon();
        std::this_thread::yield();
    }
    EXPECT_EQ(retroIndex()[0].symbol, L"BTCUSDT");
    EXPECT_EQ(retroLastScanMs().load(), first);
    while (retroScanRunning()) std::this_thread::yield();   // the thread's last step
    // One millisecond past the five seconds, set by hand so that the test need not wait.
    const std::int64_t stale = uptimeMs() - 5001;
    retroLastScanMs().store(stale);
    retroScanSoon();
    EXPECT_NE(retroLastScanMs().load(), stale);   // a new scan, its time noted
    // Goes on until no scan is at work and no result is left to take, so that none reaches into
    // the next test.
    while (retroScanRunning() || retroScanWaiting()) {
        retroScanSoon();
        std::this_thread::yield();
    }
}

// The deals of a recording from its position records.
TEST_F(Store, SummaryGivesTheDealsOfThePositionRecords) {
    const std::string p = toUtf8(day(L"2024-10-09") + L"\\BNF_BTCUSDT_10.rtr");
    {
        auto w = writerTo(p);
        Side bids, asks;
        bookAround(bids, asks, 3, 0);
        // A position record carries what the writer's fields hold at that moment, so they are set
        // first. NAN marks an entry price that is not known.
        const auto pos = [&](std::int64_t t, double q, double e) {
            w->posQty = q;
            w->posEntry = e;
            w->position(t);
        };
        // Puts a fill together by hand: the event header, the side byte (1 for a buy), the price,
        // then a 1. The order has to match what the summary reads back.
        const auto fill = [&](std::int64_t t, bool buy, double price) {
            w->event(t, rtrFill);
            w->buf += buy ? '\x01' : '\x00';
            putF64(w->buf, price);
            putF64(w->buf, 1);
        };
        w->sample(ten, bids, asks);   // opens with a flat position
        fill(ten + 100, true, 100);
        pos(ten + 100, 1, 100);
        pos(ten + 200, 3, 101);
        fill(ten + 300, false, 105);
        // Quantity 0 ends the first deal. This record has no price, so the exit of 105 comes from
        // the sell fill, and the entry stays at 100 although the position later showed 101.
        pos(ten + 300, 0, NAN);
        w->closeBlock();
        w->sample(ten + 20000, bids, asks);
        // Opens a short without a price, so the entry has to come from a sell fill. Nothing closes
        // this deal: its exit price is NaN and its exit time is that of the last event, ten +
        // 20300.
        pos(ten + 20100, -2, NAN);
        fill(ten + 20200, true, 90);   // the wrong side for a short's entry
        fill(ten + 20300, false, 99);
        w->closeBlock();
        w->closeFile();
    }
    const std::vector<RetroRec> index = retroIndexScan();
    ASSERT_EQ(index.size(), 1u);
    // A worker thread makes the summary: this call asks for it, and retroInfoGet returns false
    // until it is there.
    retroInfoWant(index[0]);
    RetroInfo info;
    while (!retroInfoGet(index[0], info)) std::this_thread::yield();
    // The flag follows the summary, set once the worker let go of its lock.
    while (!retroInfoChanged().exchange(false)) std::this_thread::yield();
    EXPECT_EQ(info.base, "BTC");
    EXPECT_EQ(info.first, ten);
    ASSERT_EQ(info.deals.size(), 2u);
    const RetroDeal& a = info.deals[0];
    EXPECT_EQ(a.entryMs, ten + 100);
    EXPECT_EQ(a.exitMs, ten + 300);
    EXPECT_TRUE(a.isLong);
    EXPECT_EQ(a.largest, 3);
    EXPECT_EQ(a.entry, 100);
    EXPECT_EQ(a.exit, 105);
    const RetroDeal& b = info.deals[1];
    EXPECT_FALSE(b.isLong);
    EXPECT_EQ(b.entryMs, ten + 20100);
    EXPECT_EQ(b.entry, 99);   // the first sell fill after the opening
    EXPECT_TRUE(std::isnan(b.exit));
    EXPECT_EQ(b.exitMs, info.last);
    EXPECT_EQ(info.last, ten + 20300);
}

// First a no, which must change nothing, then a yes, which removes the free file, keeps the held
// one and says so in the journal.
TEST_F(Store, DeleteAsksAndLeavesFilesInUse) {
    const std::string a = file(L"2024-10-16", L"BNF_BTCUSDT_09.rtr");
    const std::string b = file(L"2024-10-16", L"BNF_BTCUSDT_10.rtr");
    use(&RtrFileUse::writing, b);
    const std::vector<RetroRec> index = retroIndexScan();
    ASSERT_EQ(index.size(), 1u);
    answer = false;
    retroDelete(nullptr, index[0]);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], L"Удалить запись BTCUSDT (BNF) за 16.10?");
    EXPECT_TRUE(has(a));
    answer = true;
    // Taken before the delete, so that the last journal entry read below is known to be a new one.
    const std::uint32_t before = appJournal.changes.load();
    retroDelete(nullptr, index[0]);
    EXPECT_FALSE(has(a));
    EXPECT_TRUE(has(b));
    ASSERT_GT(appJournal.changes.load(), before);
    {
        std::lock_guard lock(appJournal.mu);
        EXPECT_EQ(appJournal.entries.back().text,
                  "Ретроспектива: часть записи пишется или открыта сейчас — она осталась");
        EXPECT_EQ(appJournal.entries.back().error, 1);
    }
    ASSERT_EQ(retroIndex().size(), 1u);   // refreshed: what stayed
    EXPECT_EQ(retroIndex()[0].files.size(), 1u);
}

// The trade runs from 10:01 to 11:01, so with its margins from 9:59 to 11:03, across two files but
// with a single question. The first file lies wholly inside that stretch and is removed.
TEST_F(Store, DeleteTradeCutsItsStretchAndAWholeFileGoes) {
    const std::string whole = toUtf8(day(L"2024-10-10") + L"\\BNF_BTCUSDT_10.rtr");
    const std::string part = toUtf8(day(L"2024-10-10") + L"\\BNF_BTCUSDT_11.rtr");
    writeBlocks(whole, ten, 6);              // 10:00:00 ... 10:02:00
    writeBlocks(part, ten + 3600000, 30);    // 11:00:00 ... 11:10:00
    const std::vector<RetroRec> index = retroIndexScan();
    ASSERT_EQ(index.size(), 1u);
    RetroDeal d;
    d.entryMs = ten + 60000;
    d.exitMs = ten + 3600000 + 60000;        // with 2 min either side: to 11:03:00
    retroDeleteTrade(nullptr, index[0], d);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], L"Удалить эту сделку из записи BTCUSDT? (её отрезок ± 2 мин)");
    EXPECT_FALSE(has(whole));
    EXPECT_FALSE(has(whole + ".tmp"));
    RtrReader r;
    ASSERT_TRUE(rtrIndex(part, r));
    ASSERT_FALSE(r.blocks.empty());
    // Blocks are 20 seconds apart. Those from 0 to 180 s go, which is 10 with the one at 11:03:00
    // itself, so the first one left starts at 11:03:20.
    EXPECT_GT(r.blocks.front().t0, ten + 3600000 + 180000);
    EXPECT_EQ(r.blocks.size(), 30u - 10u);
    EXPECT_FALSE(has(part + ".tmp"));
}

// One question covers all days. `b` goes and `c` stays although they share a folder, and the
// refreshed index holds the one record left.
TEST_F(Store, DeleteAllLeavesFilesInUse) {
    const std::string a = file(L"2024-10-11", L"BNF_A_09.rtr");
    const std::string b = file(L"2024-10-12", L"BNF_B_10.rtr");
    const std::string c = file(L"2024-10-12", L"BNF_C_10.rtr");
    use(&RtrFileUse::replaying, c);
    retroDeleteAll(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], L"Удалить все записи ретроспективы? (кроме тех, что пишутся или открыты сейчас)");
    EXPECT_FALSE(has(a));
    EXPECT_FALSE(has(b));
    EXPECT_TRUE(has(c));
    ASSERT_EQ(retroIndex().size(), 1u);
}

}  // namespace
