#include "features/replay/retro_play.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounts/retro_acc.h"
#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "features/replay/retro_store.h"
#include "features/replay/rtr_test_kit.h"
#include "features/replay/rtr_writer.h"
#include "journal_lines.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "temp_data_dir.h"

namespace {

using namespace rtrkit;

constexpr std::int64_t ten = 1700042400000;
constexpr std::int64_t minute = 60000;

// Once a second: a book sample (a quantity that changes each second) and a
// trade at 100 + the second's last digit / 10, its exchange time a
// millisecond before it is recorded; blocks close at their age as the
// recorder closes them.
void secondsOf(RtrWriter& w, std::int64_t from, std::int64_t to) {
    for (std::int64_t t = from; t < to; t += 1000) {
        if (w.open && t - w.t0 >= w.blockMs) w.closeBlock();
        const int s = static_cast<int>((t - ten) / 1000);
        Side bids, asks;
        for (int i = 0; i < 5; ++i) {
            bids.push_back({100.0 - 0.1 * i, 1.0 + (s + i) % 5});
            asks.push_back({100.1 + 0.1 * i, 2.0 + (s + i) % 3});
        }
        w.sample(t, bids, asks);
        w.trade(t + 500, 100 + 0.1 * (s % 10), 0.5, s % 2 == 0, t + 499);
    }
    if (w.open) w.closeBlock();
}

// The recorder's own-state pass: a fill, then the position.
void ownFill(RtrWriter& w, std::int64_t t, bool buy, double price, double qty) {
    w.ensureBlock(t);
    w.event(t, rtrFill);
    w.buf += static_cast<char>(buy ? 1 : 0);
    putF64(w.buf, price);
    putF64(w.buf, qty);
}
void ownPosition(RtrWriter& w, std::int64_t t, double qty, double entry) {
    w.ensureBlock(t);
    w.posQty = qty;
    w.posEntry = entry;
    w.posExtra = entry;
    w.position(t);
}

struct Replay : ::testing::Test {
    TempDataDir tmp;
    std::int64_t sleepBefore = retroReleaseSleepMs;
    std::vector<std::int32_t> panels;

    void SetUp() override {
        retroReleaseSleepMs = 1;
        clearJournal();
    }
    void TearDown() override {
        for (std::int32_t id : panels) panelRegistry.erase(id);
        retroReleaseSleepMs = sleepBefore;
        RtrFileUse& u = rtrFileUse();
        std::lock_guard lock(u.mu);
        u.compressing.clear();
    }
    std::string at(const std::string& name) const { return toUtf8(tmp.path()) + "\\" + name; }
    static RetroRec recOf(const std::vector<std::string>& files) {
        RetroRec r;
        r.day = L"2023-11-15";
        r.market = L"BNF";
        r.symbol = L"BTCUSDT";
        for (const std::string& f : files) r.files.push_back(toWide(f));
        return r;
    }
    // A replay panel as the replay actions set one up.
    Panel& open(const RetroRec& rec) {
        SymbolInfo s;
        std::shared_ptr<RetroState> st = retroLoad(rec, s);
        EXPECT_TRUE(st);
        Panel* p = panelCreate("");
        panels.push_back(p->id);
        s.replay = p->id;
        p->market = std::make_shared<Market>(s);
        p->retro = st;
        p->key = retroKey(s);
        return *p;
    }
    // Ten minutes of market from 10:00 in one file.
    std::string tenMinutes(const char* name = "BNF_BTCUSDT_10.rtr") {
        const std::string f = at(name);
        auto w = writerTo(f);
        secondsOf(*w, ten, ten + 10 * minute);
        w->closeFile();
        return f;
    }
    static std::size_t marks(const std::string& path) {
        RtrFileUse& u = rtrFileUse();
        std::lock_guard lock(u.mu);
        return u.replaying.count(path);
    }
    // Waits for the loader-release threads (whose sleep is 1 ms here) to
    // bring a file's marks down to n.
    static bool marksBecome(const std::string& path, std::size_t n) {
        for (int i = 0; i < 5000; ++i) {
            if (marks(path) == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    static double newestTradePrice(Market& m) {
        std::lock_guard lock(m.mu);
        return m.tape.empty() ? 0 : m.tape.back().price;
    }
};

TEST_F(Replay, LoadFillsTheInstrumentAndPlaysTheRecordedBook) {
    const RetroRec rec = recOf({tenMinutes()});
    Panel& p = open(rec);
    RetroState& st = *p.retro;
    EXPECT_EQ(st.startMs, ten);
    EXPECT_EQ(st.endMs, ten + 10 * minute - 500);   // the last trade
    EXPECT_EQ(st.blocks.size(), 30u);
    EXPECT_TRUE(st.playing);
    EXPECT_EQ(st.speedIndex, 2);
    {
        std::lock_guard lock(p.market->mu);
        EXPECT_EQ(p.market->info.symbol, "BTCUSDT");
        EXPECT_EQ(p.market->info.base, "BTC");
        EXPECT_EQ(p.market->info.quote, "USDT");
        EXPECT_DOUBLE_EQ(p.market->info.tick, 0.1);   // the header's, the catalogue has none
    }
    EXPECT_DOUBLE_EQ(retroDayOpen(st, ten), 100.5);

    retroSeekAt(p, ten + 95'000, ten, 1000);   // second 95: the sample, before its trade
    EXPECT_EQ(st.nowMs, ten + 95'000);
    {
        std::lock_guard lock(p.market->mu);
        ASSERT_EQ(p.market->bids.size(), 5u);
        EXPECT_DOUBLE_EQ(p.market->bids.begin()->first, 100.0);
        EXPECT_DOUBLE_EQ(p.market->bids.begin()->second, 1.0 + 95 % 5);
        EXPECT_DOUBLE_EQ(p.market->asks.begin()->second, 2.0 + 95 % 3);
        ASSERT_FALSE(p.market->tape.empty());
        EXPECT_EQ(p.market->tape.back().timeMs, ten + 94'499);   // the trade of second 94
        EXPECT_EQ(p.market->tape.back().recvMs, ten - 500);      // its time on the replay's clock
    }
    // Speed index 6: 100 ms of real time move the replay 1600 ms on.
    st.speedIndex = 6;
    retroPlayStep(1100);
    EXPECT_EQ(st.nowMs, ten + 96'600);
    EXPECT_DOUBLE_EQ(newestTradePrice(*p.market), 100 + 0.1 * (96 % 10));
    std::lock_guard lock(p.market->mu);
    EXPECT_DOUBLE_EQ(p.market->bids.begin()->second, 1.0 + 96 % 5);
}

// A listed instrument is the catalogue's; one that is no longer listed takes
// its steps from the recording, not the catalogue's defaults.
TEST_F(Replay, TheInstrumentIsTheCataloguesOrTheRecordings) {
    const RetroRec rec = recOf({tenMinutes()});
    SymbolInfo s;
    ASSERT_TRUE(retroLoad(rec, s));
    EXPECT_DOUBLE_EQ(s.tick, 0.1);
    EXPECT_DOUBLE_EQ(s.step, 0.1);
    EXPECT_EQ(s.base, "BTC");
    EXPECT_EQ(s.market, 0);

    std::vector<SymbolInfo> before;
    {
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lock(c.mu);
        for (const SymbolInfo& r : c.rows)
            if (r.market == 0) before.push_back(r);
    }
    SymbolInfo listed;
    listed.market = 0;
    listed.symbol = "BTCUSDT";
    listed.base = "BTC";
    listed.quote = "USDT";
    listed.tick = 0.5;
    listed.step = 0.002;
    replaceMarketRows(0, {listed});
    ASSERT_TRUE(retroLoad(rec, s));
    replaceMarketRows(0, before);
    EXPECT_DOUBLE_EQ(s.tick, 0.5);
    EXPECT_DOUBLE_EQ(s.step, 0.002);
}

TEST_F(Replay, TheTapeKeepsTheNewest3000TradesInSequence) {
    const std::string f = at("busy.rtr");
    auto w = writerTo(f);
    Side bids, asks;
    bookAround(bids, asks, 3, 0);
    w->sample(ten, bids, asks);
    for (int i = 0; i < 4000; ++i) w->trade(ten + 1 + i * 4, 100 + (i % 7) * 0.1, 1, true, ten + i * 4);
    w->closeBlock();
    secondsOf(*w, ten + 20'000, ten + 40'000);
    w->closeFile();
    Panel& p = open(recOf({f}));
    retroSeekAt(p, ten, ten, 0);
    p.retroPlayTo(ten + 19'999);
    std::lock_guard lock(p.market->mu);
    const std::vector<Trade>& tape = p.market->tape;
    ASSERT_EQ(tape.size(), 3000u);
    EXPECT_EQ(tape.back().timeMs, ten + 3999 * 4);
    for (std::size_t i = 1; i < tape.size(); ++i) ASSERT_GT(tape[i].seq, tape[i - 1].seq);
    EXPECT_EQ(p.market->tradeSeq, tape.back().seq);
}

TEST_F(Replay, AHoleIsSkippedWhilePlayingAndKeptWhilePaused) {
    const std::string f = at("hole.rtr");
    auto w = writerTo(f);
    secondsOf(*w, ten, ten + minute);
    const std::int64_t after = ten + minute + 30 * minute;
    secondsOf(*w, after, after + minute);
    w->closeFile();
    Panel& p = open(recOf({f}));
    RetroState& st = *p.retro;
    const std::int64_t lastBefore = ten + minute - 500;   // the last record before the hole

    retroSeekAt(p, ten + 50'000, ten, 0);
    p.retroPlayTo(lastBefore - 1);   // not yet past the block before the hole
    EXPECT_EQ(st.nowMs, lastBefore - 1);
    p.retroPlayTo(lastBefore + 100);
    EXPECT_EQ(st.nowMs, after);      // jumped to the first block after it
    EXPECT_DOUBLE_EQ(newestTradePrice(*p.market), 100 + 0.1 * (59 % 10));
    {
        std::lock_guard lock(p.market->mu);
        EXPECT_DOUBLE_EQ(p.market->bids.begin()->second, 1.0 + (after - ten) / 1000 % 5);   // the new snapshot
    }

    // Paused: a seek into the hole shows the end of the block before it, and
    // the time stays where it was put, also as it is advanced.
    st.playing = false;
    retroSeekAt(p, ten + 10 * minute, ten, 0);
    EXPECT_EQ(st.nowMs, ten + 10 * minute);
    EXPECT_DOUBLE_EQ(newestTradePrice(*p.market), 100 + 0.1 * (59 % 10));
    {
        std::lock_guard lock(p.market->mu);
        EXPECT_DOUBLE_EQ(p.market->bids.begin()->second, 1.0 + 59 % 5);
    }
    p.retroPlayTo(ten + 11 * minute);
    EXPECT_EQ(st.nowMs, ten + 11 * minute);
    EXPECT_FALSE(st.playing);
}

TEST_F(Replay, TheEndStopsPlayingAndSeeksStayInsideTheRecording) {
    Panel& p = open(recOf({tenMinutes()}));
    RetroState& st = *p.retro;
    retroSeekAt(p, ten - 3'600'000, ten, 0);
    EXPECT_EQ(st.nowMs, st.startMs);
    retroSeekAt(p, ten + 3'600'000, ten, 0);
    EXPECT_EQ(st.nowMs, st.endMs);
    retroSeekAt(p, ten + 9 * minute, ten, 0);
    ASSERT_TRUE(st.playing);
    p.retroPlayTo(ten + 30 * minute);
    EXPECT_FALSE(st.playing);
    EXPECT_EQ(st.nowMs, st.endMs);
    // Paused, the tick moves nothing.
    retroSeekAt(p, ten + minute, ten, 5000);
    retroPlayStep(9000);
    EXPECT_EQ(st.nowMs, ten + minute);
    EXPECT_EQ(st.lastTickMs, 9000);
}

TEST_F(Replay, OwnFillsPositionsAndOrdersReachTheReplayAccount) {
    const std::string f = at("own.rtr");
    auto w = writerTo(f);
    secondsOf(*w, ten, ten + 30'000);
    ownFill(*w, ten + 30'000, true, 100, 1);
    ownPosition(*w, ten + 30'000, 1, 100);
    secondsOf(*w, ten + 30'001, ten + 60'000);
    ownFill(*w, ten + 60'000, true, 99, 1);
    ownPosition(*w, ten + 60'000, 2, 99.5);
    w->orderList = {{false, false, true, 101, 2}};
    w->orders(ten + 60'000);
    secondsOf(*w, ten + 60'001, ten + 90'000);
    ownFill(*w, ten + 90'000, false, 101, 2);
    ownPosition(*w, ten + 90'000, 0, NAN);
    secondsOf(*w, ten + 90'001, ten + 120'000);
    ownFill(*w, ten + 120'000, false, 102, 0.5);
    ownPosition(*w, ten + 120'000, -0.5, 102);
    secondsOf(*w, ten + 120'001, ten + 150'000);
    w->closeFile();
    Panel& p = open(recOf({f}));
    RetroState& st = *p.retro;
    ASSERT_EQ(st.stretches.size(), 2u);
    EXPECT_EQ(st.stretches[0].fromMs, ten + 30'000);
    EXPECT_EQ(st.stretches[0].toMs, ten + 90'000);
    EXPECT_EQ(st.stretches[1].fromMs, ten + 120'000);
    EXPECT_EQ(st.stretches[1].toMs, st.endMs);

    SymbolInfo s;
    {
        std::lock_guard lock(p.market->mu);
        s = p.market->info;
    }
    // Two fills since the position was flat, found in earlier blocks too.
    retroSeekAt(p, ten + 75'000, ten, 0);
    ASSERT_EQ(st.fills.size(), 2u);
    EXPECT_DOUBLE_EQ(retroAcc.position(s).qty, 2);
    EXPECT_DOUBLE_EQ(retroAcc.position(s).entry, 99.5);
    ASSERT_EQ(retroAcc.orders(s).size(), 1u);
    EXPECT_DOUBLE_EQ(retroAcc.orders(s)[0].price, 101);
    EXPECT_TRUE(retroAcc.orders(s)[0].pending);
    ASSERT_EQ(retroAccEntries[p.id].fills.size(), 2u);
    // The position record of 0 empties the fills shown.
    p.retroPlayTo(ten + 95'000);
    EXPECT_TRUE(st.fills.empty());
    EXPECT_TRUE(retroAccEntries[p.id].fills.empty());
    EXPECT_DOUBLE_EQ(retroAcc.position(s).qty, 0);
    p.retroPlayTo(ten + 125'000);
    ASSERT_EQ(retroAccEntries[p.id].fills.size(), 1u);
    EXPECT_FALSE(retroAccEntries[p.id].fills[0].buy);
    EXPECT_DOUBLE_EQ(retroAcc.position(s).qty, -0.5);
    // The entry goes with the panel.
    const std::int32_t id = p.id;
    panelRegistry.erase(id);
    EXPECT_FALSE(retroAccEntries.count(id));
}

TEST_F(Replay, ASeekDecodesOnlyItsLookBack) {
    // Four hours, a trade at the start of every 20 s block (a book sample
    // each 20 s keeps the file small).
    const std::string f = at("long.rtr");
    auto w = writerTo(f);
    Side bids, asks;
    bookAround(bids, asks, 2, 0);
    for (std::int64_t t = ten; t < ten + 4 * 3'600'000; t += 20'000) {
        w->sample(t, bids, asks);
        w->trade(t + 1, 100, 1, true, t);
        w->closeBlock();
    }
    w->closeFile();
    Panel& p = open(recOf({f}));
    const std::int64_t to = ten + 4 * 3'600'000 - 10'000;
    const struct {
        std::int32_t barMinutes;
        std::int64_t lookMs;
    } cases[] = {{1, 1'800'000}, {0, 1'800'000}, {5, 2'400'000}, {15, 7'200'000}, {60, 10'800'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.barMinutes);
        p.clusterMinutes = c.barMinutes;
        retroSeekAt(p, to, ten, 0);
        std::lock_guard lock(p.market->mu);
        ASSERT_FALSE(p.market->tape.empty());
        // The first block taken is the earliest whose end lies in the
        // look-back: its trade is at most one block before it.
        const std::int64_t first = p.market->tape.front().timeMs;
        EXPECT_GE(first, to - c.lookMs - 20'000);
        EXPECT_LE(first, to - c.lookMs + 20'000);
        EXPECT_FALSE(p.clusters.empty());
        EXPECT_GE(p.clusters.begin()->first, (to - c.lookMs) / minute * minute - minute);
        EXPECT_EQ(p.clsLastTrade, to - 10'000);
        EXPECT_EQ(p.clsLastSeq, p.market->tape.back().seq);
    }
}

TEST_F(Replay, AFileBeingCompactedRefusesTheLoadAndMarksNothing) {
    const std::string a = tenMinutes("BNF_BTCUSDT_10.rtr");
    const std::string b = tenMinutes("BNF_BTCUSDT_11.rtr");
    {
        RtrFileUse& u = rtrFileUse();
        std::lock_guard lock(u.mu);
        u.compressing.insert(b);
    }
    SymbolInfo s;
    EXPECT_EQ(retroLoad(recOf({a, b}), s), nullptr);
    EXPECT_EQ(journalLines(JournalFlag::error),
              std::vector<std::string>{"Ретроспектива: файл сейчас сжимается — откройте через пару секунд|1|"});
    EXPECT_EQ(marks(a), 0u);
    EXPECT_EQ(marks(b), 0u);
    EXPECT_FALSE(recUsed(a));
}

// Two replays of one recording (or a replay and a video of it): each lets go
// of its own marks only, so housekeeping never takes a file from under the
// other; a refused load takes out only the marks it made.
TEST_F(Replay, ReplaysOfOneRecordingHoldTheirFilesEach) {
    const std::string a = tenMinutes("BNF_BTCUSDT_10.rtr");
    const std::string b = tenMinutes("BNF_BTCUSDT_11.rtr");
    SymbolInfo s;
    std::shared_ptr<RetroState> first = retroLoad(recOf({a, b}), s);
    std::shared_ptr<RetroState> second = retroLoad(recOf({a, b}), s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(marks(a), 2u);
    first.reset();
    ASSERT_TRUE(marksBecome(a, 1));
    ASSERT_TRUE(marksBecome(b, 1));
    EXPECT_TRUE(recUsed(a));

    {
        RtrFileUse& u = rtrFileUse();
        std::lock_guard lock(u.mu);
        u.compressing.insert(b);
    }
    EXPECT_EQ(retroLoad(recOf({a, b}), s), nullptr);
    EXPECT_EQ(marks(a), 1u);   // the second replay's mark stays
    EXPECT_EQ(marks(b), 1u);

    second.reset();
    EXPECT_TRUE(marksBecome(a, 0));
    EXPECT_TRUE(marksBecome(b, 0));
}

TEST_F(Replay, UnusableFilesAreLeftOut) {
    const std::string good = tenMinutes();
    const std::string junk = at("BNF_BTCUSDT_11.rtr"), empty = at("BNF_BTCUSDT_12.rtr");
    ASSERT_TRUE(spit(junk, "VTRT0001\x05garbage and more"));
    ASSERT_TRUE(spit(empty, rtrHeader(sampleHead())));
    SymbolInfo s;
    EXPECT_EQ(retroLoad(recOf({junk, empty}), s), nullptr);
    std::shared_ptr<RetroState> st = retroLoad(recOf({junk, good, empty}), s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->readers.size(), 1u);
    EXPECT_EQ(st->files.size(), 3u);   // marked all the same
    EXPECT_EQ(s.symbol, "BTCUSDT");
}

TEST_F(Replay, BlocksOfSeveralFilesPlayInTimeOrder) {
    // The later hour's file first in the list: the blocks still run by time.
    const std::string eleven = at("BNF_BTCUSDT_11.rtr");
    {
        auto w = writerTo(eleven);
        secondsOf(*w, ten + 3'600'000, ten + 3'600'000 + minute);
        w->closeFile();
    }
    Panel& p = open(recOf({eleven, tenMinutes()}));
    const RetroState& st = *p.retro;
    ASSERT_EQ(st.blocks.size(), 33u);
    for (std::size_t i = 1; i < st.blocks.size(); ++i) ASSERT_LE(st.blocks[i - 1].t0, st.blocks[i].t0);
    EXPECT_EQ(st.blocks.front().reader, 1);
    EXPECT_EQ(st.startMs, ten);
    EXPECT_EQ(st.endMs, ten + 3'600'000 + minute - 500);
    std::vector<RtrRec> recs;
    EXPECT_FALSE(rtrIndexLoad(st, 33, recs));
    EXPECT_FALSE(rtrIndexLoad(st, -1, recs));
    EXPECT_TRUE(rtrIndexLoad(st, 32, recs));
    EXPECT_FALSE(recs.empty());
}

TEST(RetroBook, AppliesRecordsToTheBookAndPosition) {
    RetroBook b;
    RtrRec snap;
    snap.tag = rtrBook;
    snap.bids = {{100, 1}, {100, 9}, {99, 2}};   // the first of one price stays
    snap.asks = {{101, 3}};
    b.apply(snap);
    EXPECT_EQ(b.bids.size(), 2u);
    EXPECT_DOUBLE_EQ(b.bids.begin()->second, 1);
    RtrRec diff;
    diff.tag = rtrChanges;
    diff.bids = {{99, 0}, {98.5, 4}};
    diff.asks = {{101, -1}, {102, 5}};
    b.apply(diff);
    EXPECT_EQ(b.bids, (std::map<double, double, std::greater<double>>{{100, 1}, {98.5, 4}}));
    EXPECT_EQ(b.asks, (std::map<double, double>{{102, 5}}));
    RtrRec pos;
    pos.tag = rtrPosition;
    pos.posQty = 2;
    pos.posEntry = 100;
    pos.posExtra = 100.2;
    b.apply(pos);
    EXPECT_DOUBLE_EQ(b.posExtra, 100.2);
    pos.tag = rtrPosShort;
    b.apply(pos);
    EXPECT_TRUE(std::isnan(b.posExtra));
    RtrRec trade;
    trade.tag = rtrTrade;
    trade.price = 1;
    b.apply(trade);   // trades and other tags leave everything
    trade.tag = 9;
    b.apply(trade);
    EXPECT_EQ(b.bids.size(), 2u);
    EXPECT_DOUBLE_EQ(b.posQty, 2);
}

TEST(RetroStart, WhereAReplayOpens) {
    RetroState st;
    st.startMs = ten;
    st.endMs = ten + 3'600'000;
    RetroState held = st;
    held.stretches = {{ten + 600'000, ten + 900'000}, {ten + 1'800'000, ten + 2'000'000}};
    RetroState early = st;
    early.stretches = {{ten + 60'000, ten + 90'000}};
    const struct {
        const char* name;
        const RetroState* st;
        std::int64_t ms;
        bool fromLast;
        std::int64_t want;
    } cases[] = {
        {"from last, no positions: 5 min before the end", &st, -1, true, ten + 3'300'000},
        {"no positions: the beginning", &st, -1, false, ten},
        {"from last: 2 min before the last stretch", &held, -1, true, ten + 1'680'000},
        {"2 min before the first stretch", &held, -1, false, ten + 480'000},
        {"a stretch near the start: the beginning", &early, -1, false, ten},
        {"a time after the end: the end", &st, ten + 9'000'000, false, ten + 3'600'000},
        {"a time before the beginning: the beginning", &st, ten - 5, false, ten},
        {"a time inside", &held, ten + 5, true, ten + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(retroStartMs(*c.st, c.ms, c.fromLast), c.want);
    }
}

}  // namespace
