/*
 * Drives the screener step with hand-moved clocks, a store of its own and feeds that only record
 * what they are told. A test adjusts the template made in SetUp, adds trades, calls step() and
 * reads the panel, the ladder, the journal, the tones and the history. Tests about signals begin
 * with an empty step, because a new panel ignores the events already in the store. Panels,
 * templates, history and step state are global, so the fixture resets them around each test.
 */
#include "features/screener/scr_step.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/file_writer.h"
#include "core/journal.h"
#include "features/screener/scr_history.h"
#include "features/screener/scr_template.h"
#include "ladder/panel.h"
#include "temp_data_dir.h"

namespace {

constexpr std::int64_t wall0 = 1700000000000;
// Far from the wall clock's value, so a deadline set on one clock and compared with the other
// would show up in the tests.
constexpr std::uint64_t tick0 = 5000000;

// start() makes the market run at once, so a later step must not start it again; `started` keeps
// the order and would show a repeat.
struct FakeFeeds final : ScrFeeds {
    std::map<Exch, bool> wanted;
    std::set<Exch> runningNow;
    std::vector<Exch> started;
    void want(Exch m, bool on) override { wanted[m] = on; }
    bool running(Exch m) override { return runningNow.count(m) != 0; }
    bool start(Exch m) override {
        started.push_back(m);
        runningNow.insert(m);
        return true;
    }
};

SymbolInfo coin(Exch m, const char* base) {
    SymbolInfo s;
    s.market = m;
    s.symbol = std::string(base) + "USDT";
    s.base = base;
    s.quote = "USDT";
    return s;
}

class ScrStep : public ::testing::Test {
protected:
    TempDataDir dir;
    ScanStore store;
    FakeFeeds feeds;
    Journal journal;
    std::vector<int> tones;
    std::vector<Exch> listsAsked;
    // Market 24 is connected too but has no list, which tells the two starting conditions apart.
    std::set<Exch> loaded{0};
    std::uint64_t tick = tick0;
    std::int64_t wall = wall0;
    Panel* screener = nullptr;
    Panel* ladder = nullptr;

    void SetUp() override {
        // Clears `ran` and the ticker scan's time, so the first step of each test runs and scans
        // both ways.
        scrStepState() = ScrStepState{};
        scrHistory.clear();
        ScrTemplate t;
        t.name = "Шаблон 1";
        t.thresholdPct = 1;
        t.windowMin = 1;
        t.markets = {0, 24};
        t.notify = true;
        t.highlightSec = 60;
        t.frameWidth = 4;
        t.gradient = true;
        scrTemplates = {t};
        screener = panelCreate("");
        screener->kind = screenerPanel;
        screener->scrName = "Шаблон 1";
        ladder = panelCreate("");
        ladder->key = "BNF:AUSDT";   // a ladder of the coin (no market needed for its frame)
    }
    void TearDown() override {
        panelRegistry.clear();
        scrTemplates.clear();
        scrHistory.clear();
        scrStepState() = ScrStepState{};
        // Waits for queued writes while `dir` still exists: members are destroyed after TearDown.
        flushFileWrites();
    }
    // Built anew for each step to carry the current clocks; its lambdas point into the fixture.
    ScrStepEnv env() {
        ScrStepEnv e;
        e.tickMs = tick;
        e.wallMs = wall;
        e.connectionOn = [](Exch m) { return m == 0 || m == 24; };
        e.listLoaded = [this](Exch m) { return loaded.count(m) != 0; };
        e.ensureList = [this](Exch m) { listsAsked.push_back(m); };
        e.playTone = [this](int tone) { tones.push_back(tone); };
        e.journal = &journal;
        e.store = &store;
        e.feeds = &feeds;
        return e;
    }
    // One step `ms` after the last one.
    void step(std::int64_t ms = 200) {
        // Both clocks move together. The default of 200 ms is above the 150 ms throttle, so a
        // plain step() is never skipped.
        tick += static_cast<std::uint64_t>(ms);
        wall += ms;
        screenerTick(env());
    }
    void trade(const SymbolInfo& c, double price, std::int64_t atOffsetMs = 0) {
        // The offset counts from the present wall time: -60000 places the reference price exactly
        // one window of 1 minute back. Add the older trade first.
        store.scanAddTrade(c, wall + atOffsetMs, price, 10, 1, 1);
    }
    std::vector<std::string> journalTexts() {
        std::lock_guard lock(journal.mu);
        std::vector<std::string> v;
        for (const JournalEntry& e : journal.entries) v.push_back(e.text);
        return v;
    }
};

TEST_F(ScrStep, ANewSignalIsAnnouncedOnce) {
    step();   // the panel starts at the store's last event
    const SymbolInfo a = coin(0, "A");
    // 100 a minute ago and 102 now make +2 %, above the threshold of 1 %.
    trade(a, 100, -60000);
    trade(a, 102);
    step();
    ASSERT_EQ(screener->signals.count("BNF:AUSDT"), 1u);
    EXPECT_EQ(journalTexts(), (std::vector<std::string>{"Скринер Шаблон 1: A/USDT +2.00%"}));
    EXPECT_EQ(tones, (std::vector<int>{0}));
    ASSERT_EQ(scrHistory.size(), 1u);
    EXPECT_EQ(scrHistory[0].key, "BNF:AUSDT");
    EXPECT_EQ(scrHistory[0].templateName, "Шаблон 1");
    EXPECT_EQ(scrHistory[0].price, 102);
    EXPECT_EQ(scrHistory[0].timeMs, wall);
    EXPECT_EQ(ladder->scrMark, 1);
    EXPECT_EQ(ladder->scrMarkUntil, static_cast<std::int64_t>(tick) + 60000);
    EXPECT_EQ(ladder->scrMarkWidth, 4);
    EXPECT_TRUE(ladder->scrMarkGlow);
    // Confirmed again: no second announcement or tone, the frame is held on.
    trade(a, 102.5);
    step();
    EXPECT_EQ(journalTexts().size(), 1u);
    EXPECT_EQ(tones.size(), 1u);
    EXPECT_EQ(scrHistory.size(), 1u);
    EXPECT_EQ(ladder->scrMarkUntil, static_cast<std::int64_t>(tick) + 60000);
}

TEST_F(ScrStep, StepsComeAtMostEvery150Ms) {
    step();
    trade(coin(0, "A"), 100, -60000);
    trade(coin(0, "A"), 102);
    // 100 ms after the last step is too early, and the skipped step must not move the throttle: 50
    // ms more make the 150 that let the next one run.
    step(100);
    EXPECT_TRUE(screener->signals.empty());
    step(50);
    EXPECT_EQ(screener->signals.size(), 1u);
}

// The threshold of 3 % raises the signal and the 5 % limit decides the tone: -4 % is listed
// silently, -6 % sounds.
TEST_F(ScrStep, SoundFromPctDecidesTheTone) {
    scrTemplates[0].soundFromPct = 5;
    scrTemplates[0].thresholdPct = 3;
    step();
    trade(coin(0, "A"), 100, -60000);
    trade(coin(0, "A"), 96);   // -4 %
    step();
    EXPECT_EQ(screener->signals.size(), 1u);
    EXPECT_TRUE(tones.empty());
    EXPECT_EQ(ladder->scrMark, 2);   // the ladder shows A, which fell
    trade(coin(0, "B"), 100, -60000);
    trade(coin(0, "B"), 94);   // -6 %
    step();
    EXPECT_EQ(tones, (std::vector<int>{0}));
    // B's signal still lives, but it has had its tone.
    step();
    EXPECT_EQ(tones.size(), 1u);
}

TEST_F(ScrStep, ADismissedKeyStaysSilentForAMinute) {
    step();
    screener->scrHidden["BNF:AUSDT"] = static_cast<std::int64_t>(tick) + 60000;
    const SymbolInfo a = coin(0, "A");
    trade(a, 100, -60000);
    trade(a, 102);
    step();
    EXPECT_TRUE(screener->signals.empty());
    EXPECT_TRUE(journalTexts().empty());
    EXPECT_EQ(ladder->scrMark, 0);
    // Five steps of 10 s with fresh moves end 50.2 s after the dismissal, so all of them still
    // fall under it.
    for (int i = 0; i < 5; ++i) {
        trade(a, 102 + i, -1000);
        trade(a, 104 + i);
        step(10000);
    }
    EXPECT_TRUE(journalTexts().empty());
    // Brings the time to 70.2 s. No trade came in between, so this step only removes the
    // dismissal, and the trades that follow raise a signal that counts as new.
    step(20000);   // past the minute
    trade(a, 100, -1000);
    trade(a, 110);
    step();
    EXPECT_EQ(journalTexts().size(), 1u);
    EXPECT_TRUE(screener->scrHidden.empty());
}

// With no panel running the retention falls from 600 to the minimum of 15, and every market is
// told explicitly to stop.
TEST_F(ScrStep, WithoutARunningScreenerEveryFeedStops) {
    store.retentionMin = 600;
    screener->scrOn = false;
    step();
    EXPECT_EQ(store.retentionMin, 15);
    ASSERT_EQ(feeds.wanted.size(), static_cast<std::size_t>(marketCount));
    for (const auto& [m, on] : feeds.wanted) EXPECT_FALSE(on) << m;
    EXPECT_TRUE(feeds.started.empty());
}

TEST_F(ScrStep, FeedsFollowTheWatchedMarkets) {
    scrTemplates[0].windowMin = 240;
    scrTemplates[0].markets = {0, 1, 24};   // 1 has no connection
    step();
    EXPECT_EQ(store.retentionMin, 240);
    EXPECT_TRUE(feeds.wanted[0]);
    EXPECT_FALSE(feeds.wanted[1]);
    EXPECT_TRUE(feeds.wanted[24]);
    // The loaded trade-stream market starts; the HTX poll starts without a list.
    EXPECT_EQ(feeds.started, (std::vector<Exch>{0, 24}));
    EXPECT_EQ(listsAsked, (std::vector<Exch>{24}));
    step();
    EXPECT_EQ(feeds.started.size(), 2u);   // running: not again
    // Above the limit of a day, 1440 minutes.
    scrTemplates[0].windowMin = 5000;
    step();
    EXPECT_EQ(store.retentionMin, 1440);
}

TEST_F(ScrStep, ANewPanelStartsAtTheNextEvent) {
    const SymbolInfo a = coin(0, "A");
    // Ten trades per ms fill 15 s with jumps between 120 and 100; scanning any of this backlog
    // would raise a signal.
    for (int i = 0; i < 150000; ++i) store.scanAddTrade(a, wall - 30000 + i / 10, i % 2 ? 100 : 120, 1, 1, 1);
    step();
    EXPECT_EQ(screener->scrFrom, 150000);
    EXPECT_TRUE(screener->signals.empty());
    trade(a, 100);
    trade(a, 130);
    step();
    // The two new trades, and only they, were scanned: 150000 + 2.
    EXPECT_EQ(screener->scrFrom, 150002);
    EXPECT_EQ(screener->signals.size(), 1u);
}

TEST_F(ScrStep, SignalTextIsCutAtACharacterStart) {
    // "Скринер " is 15 bytes, "x" one more: the letters' first bytes lie at
    // even offsets, and byte 199 is the second byte of one of them.
    std::string name = "x";
    // 16 + 240 bytes of head and name are well over the limit. 91 whole letters end at byte 198,
    // and a 92nd would need byte 199, so the text stops at 198.
    for (int i = 0; i < 120; ++i) name += "Ш";
    const std::string text = scrSignalText(name, "A", "USDT", 2);
    EXPECT_EQ(text.size(), 198u);
    EXPECT_EQ(text.substr(0, 16), "Скринер x");
    EXPECT_EQ(text.substr(196), "Ш");
    EXPECT_EQ(cutUtf8("абв", 3), "а");
    EXPECT_EQ(cutUtf8("абв", 4), "аб");
    EXPECT_EQ(cutUtf8("ab", 5), "ab");
    EXPECT_EQ(scrSignalText("T", "A", "B", -1.234), "Скринер T: A/B -1.23%");
}

}  // namespace
