#include "features/replay/rtr_recorder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "core/dates.h"
#include "core/format.h"
#include "core/market.h"
#include "features/replay/rtr_os.h"
#include "features/replay/rtr_test_kit.h"
#include "ladder/ladder_buttons.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/pos_guards.h"
#include "marketdata/feed_starter.h"
#include "recording_acc.h"
#include "settings/settings_values.h"
#include "temp_data_dir.h"

namespace {

using namespace rtrkit;

// Local time of today's hour:minute:second (the zone the tests run in).
std::int64_t localAt(int h, int m, int s) {
    std::tm t{};
    localFields(1700000000, t);
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t)) * 1000;
}

std::string hourName(const std::string& key, std::int64_t ms, const char* tail = ".rtr") {
    std::tm t{};
    localFields(ms / 1000, t);
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d\\BNF_%s_%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  key.substr(4).c_str(), t.tm_hour);
    return toUtf8(retroDir()) + "\\" + b + tail;
}

bool exists(const std::string& utf8) { return std::filesystem::exists(fsPath(utf8Path(utf8))); }

struct Recorder : ::testing::Test {
    TempDataDir tmp;
    RecordingAcc acc;
    const std::string key = "BNF:BTCUSDT";
    Panel* panel = nullptr;
    Market* m = nullptr;
    int shift = 0;

    void SetUp() override {
        setAccounts({nullptr, &acc, nullptr});
        settings::values = settings::Values{};
        settings::values.retro.on = true;
        panel = panelCreate(key);
        m = panel->market.get();
        std::lock_guard lock(m->mu);
        m->info.market = 0;
        m->info.symbol = "BTCUSDT";
        m->info.base = "BTC";
        m->info.quote = "USDT";
        m->info.tick = 0.1;
        m->info.step = 0.001;
        m->state = 1;
    }
    void TearDown() override {
        recorderTable().clear();
        panelRegistry.clear();
        marketSlots.clear();
        fillMarks.clear();
        recordedKeys.clear();
        rtrWriteHook = nullptr;
        {
            RtrFileUse& u = rtrFileUse();
            std::lock_guard lock(u.mu);
            u.writing.clear();
            u.compressing.clear();
        }
        settings::values = settings::Values{};
        setAccounts({});
    }
    // The book moves a tick on every call.
    void moveBook() {
        std::lock_guard lock(m->mu);
        m->bids.clear();
        m->asks.clear();
        for (int i = 0; i < 5; ++i) {
            m->bids[100.0 - 0.1 * (i + shift % 3)] = 1 + i;
            m->asks[100.1 + 0.1 * (i + shift % 3)] = 2 + i;
        }
        ++shift;
        m->version++;
    }
    // Steps every stepMs from `from` to `to` (both included), the book moving
    // on each; `at` runs before the step of its time.
    void run(std::int64_t from, std::int64_t to, std::int64_t stepMs = 500,
             const std::function<void(std::int64_t)>& at = {}) {
        for (std::int64_t t = from; t <= to; t += stepMs) {
            if (t % 1000 == 0 || t == from) retroUpkeep(t);
            if (at) at(t);
            moveBook();
            retroRecordStepAt(key, *m, {}, t);
        }
    }
    RtrWriter& writer() { return *recorderTable().at(key).writer; }
};

// With nothing of the user's own no file is made; a fill at 10:05:00 writes
// the held blocks from 10:03:00 on and then every block up to 10:07:00.
TEST_F(Recorder, KeepAroundWritesTwoMinutesEitherSideOfAFill) {
    const std::int64_t fillAt = localAt(10, 5, 0);
    run(localAt(10, 0, 0), localAt(10, 4, 59));
    const std::string file = hourName(key, localAt(10, 0, 0));
    EXPECT_FALSE(exists(file));
    fillMarks[key].push_back({fillAt, 100.05, 50, true, true});
    run(fillAt, localAt(10, 10, 0));
    RtrReader r;
    ASSERT_TRUE(rtrIndex(file, r));
    ASSERT_FALSE(r.blocks.empty());
    EXPECT_EQ(r.blocks.front().t0, localAt(10, 3, 0));
    EXPECT_EQ(r.blocks.back().t0, localAt(10, 7, 0));
    for (std::size_t i = 1; i < r.blocks.size(); ++i) EXPECT_EQ(r.blocks[i].t0, r.blocks[i - 1].t0 + 20000);
    const std::string text = fileText(file);
    EXPECT_NE(text.find(std::to_string(fillAt) + " 4 100.05"), std::string::npos) << text;
    EXPECT_EQ(writer().queue.size(), 7u);   // the two minutes before the newest block are held again
}

// Every block opens with the full book, the position and the orders; blocks
// last 20 s.
TEST_F(Recorder, BlocksOfTwentySecondsOpenWithBookPositionAndOrders) {
    settings::values.retro.dealsOnly = false;
    acc.posQty = 0.5;
    acc.posEntry = 99.5;
    UOrder o;
    o.buy = true;
    o.price = 99;
    o.qty = 0.2;
    o.pending = true;
    UOrder stop;
    stop.price = 98;
    stop.qty = 0.5;
    stop.stop = true;
    stop.pending = true;
    acc.resting = {o, stop};
    run(localAt(11, 0, 0), localAt(11, 1, 0));
    RtrReader r;
    ASSERT_TRUE(rtrIndex(hourName(key, localAt(11, 0, 0)), r));
    ASSERT_EQ(r.blocks.size(), 3u);
    for (std::size_t i = 0; i < r.blocks.size(); ++i) {
        EXPECT_EQ(r.blocks[i].t0, localAt(11, 0, 0) + 20000 * std::int64_t(i));
        EXPECT_LT(r.blocks[i].t1 - r.blocks[i].t0, 20000);
        EXPECT_EQ(r.blocks[i].level, 3);
        std::vector<RtrRec> recs;
        ASSERT_TRUE(rtrReadBlock(r, i, recs));
        ASSERT_GE(recs.size(), 3u);
        if (i == 0) {
            // The first block opened before the first own-state pass: the
            // position and orders follow the empty ones of its head.
            EXPECT_EQ(recs[1].posQty, 0);
            ASSERT_GE(recs.size(), 5u);
            recs.erase(recs.begin() + 1, recs.begin() + 3);
        }
        EXPECT_EQ(recs[0].tag, 1);
        EXPECT_EQ(recs[0].bids.size(), 5u);
        EXPECT_EQ(recs[1].tag, 7);
        EXPECT_EQ(recs[1].posQty, 0.5);
        EXPECT_EQ(recs[1].posEntry, 99.5);
        EXPECT_EQ(recs[2].tag, 6);
        ASSERT_EQ(recs[2].orders.size(), 2u);
        EXPECT_EQ(recs[2].orders[0], (RtrOrder{true, false, true, 99, 0.2}));
        EXPECT_EQ(recs[2].orders[1], (RtrOrder{false, true, false, 98, 0.5}));   // no pending bit on a stop
    }
    EXPECT_EQ(r.head.symbol, "BTCUSDT");
    EXPECT_DOUBLE_EQ(r.head.priceUnit, 0.01);
    EXPECT_DOUBLE_EQ(r.head.qtyUnit, 0.00001);
}

TEST_F(Recorder, RecordSwitchRecordsInFullWithRecordingOff) {
    settings::values.retro.on = false;
    run(localAt(12, 0, 0), localAt(12, 0, 30));
    EXPECT_TRUE(recorderTable().empty());
    recordedKeys.insert(key);
    recordedKeys.insert("BNF:ETHUSDT");   // no ladder shows it: the upkeep drops it
    run(localAt(12, 0, 31), localAt(12, 1, 10));
    EXPECT_EQ(recordedKeys, std::set<std::string>{key});
    EXPECT_FALSE(writer().keepAround);
    RtrReader r;
    ASSERT_TRUE(rtrIndex(hourName(key, localAt(12, 0, 31)), r));
    EXPECT_GE(r.blocks.size(), 1u);
    // The ladder goes: the switch and the recorder with it.
    panelRegistry.clear();
    retroUpkeep(localAt(12, 1, 11));
    EXPECT_TRUE(recordedKeys.empty());
    EXPECT_TRUE(recorderTable().empty());
}

// "-2" while the hour's file is being compacted; "-b" when another writer
// holds it.
TEST_F(Recorder, AlternativeNamesWhenTheHourFileIsBusy) {
    settings::values.retro.dealsOnly = false;
    const std::string plain = hourName(key, localAt(13, 0, 0));
    {
        RtrFileUse& u = rtrFileUse();
        std::lock_guard lock(u.mu);
        u.compressing.insert(plain);
    }
    run(localAt(13, 0, 0), localAt(13, 0, 21));
    EXPECT_FALSE(exists(plain));
    EXPECT_TRUE(exists(hourName(key, localAt(13, 0, 0), "-2.rtr")));
    {
        RtrFileUse& u = rtrFileUse();
        std::lock_guard lock(u.mu);
        EXPECT_TRUE(u.writing.count(hourName(key, localAt(13, 0, 0), "-2.rtr")));
        u.compressing.clear();
    }

    const std::string hour14 = hourName(key, localAt(14, 0, 0));
    std::FILE* other = rtros::openAppendShared(utf8Path(hour14));
    ASSERT_NE(other, nullptr);
    run(localAt(14, 0, 0), localAt(14, 0, 21));
    std::fclose(other);
    EXPECT_EQ(std::filesystem::file_size(fsPath(utf8Path(hour14))), 0u);
    EXPECT_EQ(writer().curPath, hourName(key, localAt(14, 0, 0), "-b.rtr"));
    RtrReader r;
    ASSERT_TRUE(rtrIndex(writer().curPath, r));
    EXPECT_EQ(r.blocks.size(), 1u);
}

TEST_F(Recorder, FillsFromBeforeTheRecorderAreNotWritten) {
    settings::values.retro.dealsOnly = false;
    const std::int64_t start = localAt(15, 0, 0);
    fillMarks[key].push_back({start - 1000, 100, 50, true, true});
    run(start, start + 21000, 500, [&](std::int64_t t) {
        if (t == start + 5000) fillMarks[key].push_back({t, 101, 101, false, true});
    });
    const std::string text = fileText(hourName(key, start));
    EXPECT_EQ(text.find(" 4 100 "), std::string::npos) << text;
    // The later one is: quantity = dollars / (price x the quote's rate).
    EXPECT_NE(text.find(std::to_string(start + 5000) + " 4 101 1 0"), std::string::npos) << text;
}

TEST_F(Recorder, SameBookTwiceWritesNothingAndOneSideWritesOneSide) {
    settings::values.retro.dealsOnly = false;
    const std::int64_t t = localAt(16, 0, 0);
    retroUpkeep(t);
    moveBook();
    retroRecordStepAt(key, *m, {}, t);
    RtrWriter& w = writer();
    const std::size_t afterSnapshot = w.buf.size();
    m->version++;   // a new version, the same levels
    retroRecordStepAt(key, *m, {}, t + 300);
    EXPECT_EQ(w.buf.size(), afterSnapshot);
    {
        std::lock_guard lock(m->mu);
        m->asks.begin()->second = 9;
        m->version++;
    }
    retroRecordStepAt(key, *m, {}, t + 600);
    w.closeBlock();
    RtrReader r;
    ASSERT_TRUE(rtrIndex(hourName(key, t), r));
    std::vector<RtrRec> recs;
    ASSERT_TRUE(rtrReadBlock(r, 0, recs));
    std::vector<RtrRec> changes;
    for (const RtrRec& x : recs)
        if (x.tag == 2) changes.push_back(x);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].bids.empty());
    ASSERT_EQ(changes[0].asks.size(), 1u);
    EXPECT_EQ(changes[0].asks[0].qty, 9);
}

// A position below half a step, or below the exchange's minimum on spot,
// is written as 0 and keeps nothing alive; a real one does.
TEST_F(Recorder, NegligiblePositionsAreZeroAndKeepNothingAlive) {
    struct Case {
        const char* name;
        Exch market;
        double qty;
        bool alive;
    };
    const Case cases[] = {
        {"below half a step", 0, 0.0004, false},
        {"spot worth less than the minimum", 1, 0.002, false},
        {"half a step", 0, 0.0005, true},
    };
    std::int64_t hour = 17;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(m->mu);
            m->info.market = c.market;
        }
        acc.posQty = c.qty;
        acc.posEntry = 100;
        const std::int64_t t = localAt(static_cast<int>(hour++), 0, 0);
        run(t, t + 30000);
        ASSERT_TRUE(recorderTable().count(key));
        EXPECT_EQ(writer().posQty, c.alive ? c.qty : 0.0);
        EXPECT_EQ(writer().keepUntil >= t, c.alive);
        recorderTable().clear();
    }
}

TEST_F(Recorder, TradeWithoutLocalTimeTakesTheStepsTime) {
    settings::values.retro.dealsOnly = false;
    const std::int64_t t = localAt(20, 0, 0);
    retroUpkeep(t);
    Trade a;
    a.price = 100.2;
    a.qty = 0.5;
    a.buy = true;
    a.timeMs = t - 40;   // the exchange's time, before the step
    a.recvMs = 0;
    retroRecordStepAt(key, *m, {a}, t + 123);
    writer().closeBlock();
    const std::string text = fileText(hourName(key, t));
    EXPECT_NE(text.find(std::to_string(t + 123) + " 3 100.2 0.5 1 " + std::to_string(t - 40)), std::string::npos)
        << text;
}

TEST_F(Recorder, SettingsReachTheRecorderEverySecond) {
    struct Case {
        int perSecond;
        int periodMs;
    };
    const Case cases[] = {{4, 250}, {2, 500}, {1, 1000}, {0, 1000}, {3, 333}};
    for (const Case& c : cases) {
        settings::values.retro.perSecond = c.perSecond;
        settings::values.retro.beforeMin = 3;
        settings::values.retro.afterMin = 5;
        settings::values.retro.depth = 20;
        settings::values.retro.ownOrders = false;
        retroUpkeep(localAt(21, 0, 0));
        EXPECT_EQ(writer().samplePeriodMs, c.periodMs) << c.perSecond;
        EXPECT_EQ(writer().keepBeforeMs, 180000);
        EXPECT_EQ(writer().keepAfterMs, 300000);
        EXPECT_EQ(writer().depth, 20);
        EXPECT_FALSE(writer().ownState);
    }
    // A market without a tick gets no recorder; a disconnected one keeps its own.
    m->state = 0;
    retroUpkeep(localAt(21, 0, 1));
    EXPECT_EQ(recorderTable().size(), 1u);
    recorderTable().clear();
    retroUpkeep(localAt(21, 0, 2));
    EXPECT_TRUE(recorderTable().empty());
    m->state = 1;
    {
        std::lock_guard lock(m->mu);
        m->info.tick = 0;
    }
    retroUpkeep(localAt(21, 0, 3));
    EXPECT_TRUE(recorderTable().empty());
}

// A full disk: the short write is cut back off the file, the blocks after
// it stay readable and only what reached the file is counted.
TEST_F(Recorder, ShortWriteIsCutBackAndLaterBlocksRead) {
    settings::values.retro.dealsOnly = false;
    const std::int64_t t = localAt(22, 0, 0);
    int calls = 0;
    rtrWriteHook = [&calls](const void* data, std::size_t size, std::FILE* f) -> std::size_t {
        // The second block's write stops half-way, as on a full disk.
        if (++calls == 3) return std::fwrite(data, 1, size / 2, f);
        return std::fwrite(data, 1, size, f);
    };
    run(t, t + 70000);
    const std::string file = hourName(key, t);
    RtrReader r;
    ASSERT_TRUE(rtrIndex(file, r));
    ASSERT_EQ(r.blocks.size(), 2u);   // 4 closed, the second lost
    EXPECT_EQ(r.blocks[0].t0, t);
    EXPECT_EQ(r.blocks[1].t0, t + 40000);
    for (std::size_t i = 0; i < r.blocks.size(); ++i) {
        std::vector<RtrRec> recs;
        EXPECT_TRUE(rtrReadBlock(r, i, recs));
    }
    EXPECT_EQ(writer().bytesWritten, std::filesystem::file_size(fsPath(utf8Path(file))));
}

// At exit the open block of a recorder that writes to disk reaches the file;
// one of a recorder around own trading with nothing of its own does not.
TEST_F(Recorder, ExitWritesTheOpenBlockOfRecordersWritingNow) {
    for (bool keepAround : {false, true}) {
        SCOPED_TRACE(keepAround);
        settings::values.retro.dealsOnly = keepAround;
        const std::int64_t t = localAt(keepAround ? 23 : 9, 0, 0);
        run(t, t + 10000);
        EXPECT_FALSE(exists(hourName(key, t)));
        retroRecordersExit();
        RtrReader r;
        if (keepAround) {
            EXPECT_FALSE(rtrIndex(hourName(key, t), r));
        } else {
            ASSERT_TRUE(rtrIndex(hourName(key, t), r));
            ASSERT_EQ(r.blocks.size(), 1u);
            EXPECT_EQ(r.blocks[0].t1, t + 10000);
        }
        recorderTable().clear();
    }
}

}  // namespace
