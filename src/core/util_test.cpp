/*
 * Pins down the shared helpers with exact inputs and results: the notice queue, text and number
 * formatting, chart geometry, the restore reply, the settings-record reader and the market filter.
 * Time reaches the queue as an argument, so its five-minute rule is checked without waiting.
 * Several tests run a table of named cases in one loop, where SCOPED_TRACE tells which case
 * failed. Tests that change process-wide state either compare only the growth or put the state
 * back, so leftovers of one do not decide another.
 */
#include "core/util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <sstream>

#include "accounts/conns.h"
#include "app/ui_wake.h"
#include "core/format.h"
#include "core/symbols.h"
#include "features/algos/algo_cfg.h"
#include "features/algos/algo_restore.h"
#include "features/telegram/tg_notices.h"

namespace {

// Ticks are milliseconds. At 299999 ms after the first add the text is still held back; at 301000
// ms it passes, and since the first copy is still in the list the count becomes 2.
TEST(NoticeQueue, SameTextOncePerFiveMinutes) {
    NoticeQueue q;
    const int64_t t0 = 5'000'000;
    q.add("⏹ <b>Перекидка</b> выкл.", t0);
    q.add("⏹ <b>Перекидка</b> выкл.", t0 + 299'999);
    ASSERT_EQ(q.texts.size(), 1u);
    EXPECT_EQ(q.firstTick, t0);
    q.add("⏹ <b>Перекидка</b> выкл.", t0 + 301'000);
    EXPECT_EQ(q.texts.size(), 2u);
    EXPECT_EQ(q.firstTick, t0);   // stays at the first text since the list was emptied
    q.add("другое", t0 + 301'001);
    EXPECT_EQ(q.texts.size(), 3u);
}

// The list holds at most 40 texts. The last one, n40, arrives at tick 1040 and finds it full, but
// its tick is recorded all the same.
TEST(NoticeQueue, The41stTextIsDroppedButStillStamped) {
    NoticeQueue q;
    for (int i = 0; i < 41; ++i) q.add("n" + std::to_string(i), 1000 + i);
    ASSERT_EQ(q.texts.size(), 40u);
    EXPECT_EQ(q.texts.back(), "n39");
    // The Telegram step sends and empties the list ...
    q.texts.clear();
    q.firstTick = 0;
    // ... and the dropped text stays held back for its five minutes.
    q.add("n40", 5000);
    // 5000 − 1040 is 3960 ms, so n40 is refused, and a refused text must not start firstTick on an
    // empty list.
    EXPECT_TRUE(q.texts.empty());
    EXPECT_EQ(q.firstTick, 0);
    // Exactly 300000 ms after the stamp the text passes: only a younger stamp holds it back.
    q.add("n40", 1040 + 300'000);
    ASSERT_EQ(q.texts.size(), 1u);
    EXPECT_EQ(q.firstTick, 1040 + 300'000);
}

// Texts beyond the 40 in the list are still stamped, so the map outgrows the list and needs its
// own limit. The 501st entry finds nothing to prune because the old stamps are 299999 ms old; two
// milliseconds later they go, and only fresh and fresh2 remain.
TEST(NoticeQueue, MapIsPrunedAbove500Texts) {
    NoticeQueue q;
    for (int i = 0; i < 500; ++i) q.add("old" + std::to_string(i), 1000);
    EXPECT_EQ(q.lastQueued.size(), 500u);
    q.add("fresh", 1000 + 299'999);   // 501 entries, none old enough
    EXPECT_EQ(q.lastQueued.size(), 501u);
    q.add("fresh2", 1000 + 300'001);  // the 500 old ones are 300001 ms old
    EXPECT_EQ(q.lastQueued.size(), 2u);
}

// The process queue may already hold texts from elsewhere in this run, so the growth is compared
// and not the size.
TEST(NotifyOnce, QueuesIntoTheProcessQueue) {
    const std::size_t before = noticeQueue().texts.size();
    notifyOnce("notify-once-test");
    notifyOnce("notify-once-test");
    EXPECT_EQ(noticeQueue().texts.size(), before + 1);
}

// The limit counts bytes. The two Cyrillic letters take 4 bytes, so limit 3 falls inside the
// second and the cut steps back to byte 2. In x€y characters start at bytes 0, 1 and 4, so limit 3
// leaves only x.
TEST(Utf8Cut, NeverSplitsACharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string want;
    };
    const Case cases[] = {
        {"two 2-byte chars, limit 3", "аб", 3, "а"},
        {"fits exactly", "аб", 4, "аб"},
        {"shorter", "ab", 10, "ab"},
        {"limit 0", "abc", 0, ""},
        {"inside a 3-byte char", "x€y", 3, "x"},
        {"after a 3-byte char", "x€y", 4, "x€"},
        {"inside a 4-byte char", "a😀", 4, "a"},
        {"first char too long", "€", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8Cut(c.text, c.limit), c.want);
    }
}

// The value is rounded to 8 decimals before zeros are cut: 1e-9 becomes 0.00000000 and then 0. The
// cut must stop at the point, or 100 would lose its own zeros.
TEST(NumStr, TrailingZerosAndPointGo) {
    struct Case {
        double v;
        const char* want;
    };
    const Case cases[] = {{0, "0"},          {100, "100"},       {1e-9, "0"},          {1.5, "1.5"},
                          {2, "2"},          {-0.25, "-0.25"},   {0.00000001, "0.00000001"},
                          {123456.123456789, "123456.12345679"}, {1e20, "100000000000000000000"}};
    for (const auto& c : cases) EXPECT_EQ(numStr(c.v), c.want) << c.v;
}

// The limit itself, 1000, already takes the short form. Comparing with shortNum keeps this test
// independent of how that form looks.
TEST(VolText, WholeBelowThousandElseShort) {
    EXPECT_EQ(volText(0), L"0");
    EXPECT_EQ(volText(999.4), L"999");
    EXPECT_EQ(volText(15000), shortNum(15000));
    EXPECT_EQ(volText(1000), shortNum(1000));
}

// The first colon parts market from symbol; a later one belongs to the symbol and becomes a
// hyphen, as do the slash, @, # and underscore. A key without a colon is returned whole as both
// parts.
TEST(KeyParts, MarketAndFileSafeSymbol) {
    struct Case {
        const char* key;
        const wchar_t* market;
        const wchar_t* symbol;
    };
    const Case cases[] = {
        {"BNF:BTCUSDT", L"BNF", L"BTCUSDT"},
        {"KRS:XBT/USD", L"KRS", L"XBT-USD"},
        {"HLS:@107", L"HLS", L"-107"},
        {"BNF:BTCUSDT#R3", L"BNF", L"BTCUSDT-R3"},
        {"GTF:BTC_USDT", L"GTF", L"BTC-USDT"},
        {"OKF:BTC-USDT-SWAP", L"OKF", L"BTC-USDT-SWAP"},
        {"BNF:A:B", L"BNF", L"A-B"},
        {"BTC", L"BTC", L"BTC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(keyMarketW(c.key), c.market);
        EXPECT_EQ(keySymbolW(c.key), c.symbol);
    }
}

// The Cyrillic word must keep its lower case while the Latin letters around it are raised.
TEST(Upper, AsciiOnlyInUtf8) {
    EXPECT_EQ(upper(L"btc/usdt \u043c\u043e\u0439 binance: futures"), "BTC/USDT мой BINANCE: FUTURES");
    EXPECT_EQ(upper(L""), "");
}

// mktime reads the fields as local time, which is also what the text shows, so the expected string
// does not depend on the machine's time zone.
TEST(FileTimeText, ZeroIsADashElseLocalDayMonthTime) {
    EXPECT_EQ(fileTimeText(0), L"\u2014");
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 59;
    // −1 lets mktime work out whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    // This is the last millisecond of the minute. The text must cut the seconds off, since
    // rounding would give 09:06.
    const int64_t ms = static_cast<int64_t>(std::mktime(&tm)) * 1000 + 999;
    EXPECT_EQ(fileTimeText(ms), L"07.03 09:05");
}

// The nearest point may not leave the segment: for (13, 4) it is B at (10, 0), and the sides 3 and
// 4 give 5. When A equals B the length is zero, so the result must come from the distance to that
// one point and not from a division by the length.
TEST(SegDist, MeasuresToTheNearestPointOfTheSegment) {
    struct Case {
        const char* name;
        float q[2], a[2], b[2];
        float want;
    };
    const Case cases[] = {
        {"beyond B", {13, 4}, {0, 0}, {10, 0}, 5},
        {"before A", {-3, -4}, {0, 0}, {10, 0}, 5},
        {"above the middle", {5, 2}, {0, 0}, {10, 0}, 2},
        {"A equals B", {3, 4}, {0, 0}, {0, 0}, 5},
        {"on the segment", {2, 2}, {0, 0}, {4, 4}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(segDist(c.q[0], c.q[1], c.a[0], c.a[1], c.b[0], c.b[1]), c.want, 1e-5);
    }
}

// With levels of 1 and rows of 10, y is 92 + (price − 1000) × 10. The x runs linearly from 20 to
// 220 over times 0 to 1000, so time 500 lands on 120.
TEST(DrawingPoints, PricesToRowsAndTimesAcrossTheView) {
    DrawingAnchors d;
    d.price[0] = 1000; d.time[0] = 0;      // top level, left edge
    d.price[1] = 990;  d.time[1] = 500;    // middle
    d.price[2] = 1002; d.time[2] = 1000;   // right edge
    DrawingView v;
    v.top = 100;
    v.rowHeight = 10;
    v.leftX = 20;
    v.rightX = 220;
    v.leftTime = 0;
    v.rightTime = 1000;
    v.topLevel = 1000;
    v.levelStep = 1;
    float x[3], y[3];
    drawingPoints(d, v, x, y);
    EXPECT_FLOAT_EQ(y[0], 92);
    EXPECT_FLOAT_EQ(y[1], -8);     // ten levels below the top level: ten rows up the formula
    EXPECT_FLOAT_EQ(y[2], 112);
    EXPECT_FLOAT_EQ(x[0], 20);
    EXPECT_FLOAT_EQ(x[1], 120);
    EXPECT_FLOAT_EQ(x[2], 220);
}

// The box keeps the pointer as a 64-bit integer, hence the cast. The −7 shows that a negative
// result arrives unchanged.
TEST(RestoreReply, FillsTheBoxAndSetsDoneLast) {
    RestoreBox box;
    int target = 0;
    restoreReply(&box, -7, &target);
    EXPECT_EQ(box.done.load(), 1);
    EXPECT_EQ(box.result.load(), -7);
    EXPECT_EQ(box.pointer.load(), reinterpret_cast<uint64_t>(&target));
}

// The flag is process-wide. It is cleared first so that an earlier wake-up cannot satisfy the
// check, and again afterwards so that no request is left behind.
TEST(WakeUi, RaisesTheTickFlag) {
    tickRequest = 0;
    wakeUi();
    EXPECT_EQ(tickRequest.load(), 1);
    tickRequest = 0;
}

TEST(ComputerName, ShortAndNotEmpty) {
    const std::string n = computerName();
    EXPECT_FALSE(n.empty());
    // A NetBIOS name has at most 15 characters, and one UTF-16 unit takes at most 3 bytes in
    // UTF-8, which gives 45.
    EXPECT_LE(n.size(), 15u * 3);
}

// Values 21 to 32 are the six pairs. A case further down finds and replaces the text " 6 7000"
// (values 34 and 35) in this string, so changing those numbers means changing that case too.
const char* fullLine =
    "250000 7 1 0.7 4 0 1 0 150 1 "          // 1-10
    "1 2 3 25.5 1 2 4 5 0.75 9 "             // 11-20
    "3 1000 5 2000 8 3000 12 4000 16 5000 20 6000 "   // pairs
    "1.5 6 7000 30 0 1";                     // 33-38

TEST(ReadAlgoCfg, FullRecord) {
    AlgoCfg c;
    std::istringstream in(fullLine);
    ASSERT_TRUE(readAlgoCfg(in, c));
    EXPECT_EQ(c.densityUsd, 250000);
    EXPECT_EQ(c.v2, 0);              // never kept from the file
    EXPECT_EQ(c.f3, 1);
    EXPECT_EQ(c.v4, 0.7);
    EXPECT_EQ(c.offsetTicks, 4);
    EXPECT_EQ(c.f6, 0);
    EXPECT_EQ(c.reactDelayMs, 150);
    EXPECT_EQ(c.f10, 1);
    EXPECT_EQ(c.i12, 2);
    EXPECT_EQ(c.v14, 25.5);
    EXPECT_EQ(c.i16, 2);
    EXPECT_EQ(c.i17, 4);
    EXPECT_EQ(c.i18, 5);
    EXPECT_EQ(c.v19, 0.75);
    EXPECT_EQ(c.i20, 9);
    // The record interleaves the pairs: 3 1000 5 2000 fills levelA[0], levelB[0], levelA[1] and
    // levelB[1] in that order.
    const double a[6] = {3, 5, 8, 12, 16, 20}, b[6] = {1000, 2000, 3000, 4000, 5000, 6000};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(c.levelA[i], a[i]);
        EXPECT_EQ(c.levelB[i], b[i]);
    }
    EXPECT_EQ(c.v33, 1.5);
    EXPECT_EQ(c.v34, 6);
    EXPECT_EQ(c.v35, 7000);
    EXPECT_EQ(c.v36, 30);
    EXPECT_EQ(c.f37, 0);
    EXPECT_EQ(c.fastMoves, 1);
}

// What a gap does depends on its place. Without the first ten values the record is refused, a
// field among the later ones up to 32 keeps what it held, and the tail from 33 on ends with the
// defaults 0, 5, 5000, 20, 1 and 0.
TEST(ReadAlgoCfg, ShortAndOutOfRangeRecords) {
    struct Case {
        const char* name;
        std::string line;
        bool ok;
        void (*check)(const AlgoCfg&);
    };
    const Case cases[] = {
        {"9 values", "1 2 1 0.5 1 1 1 1 100", false, nullptr},
        {"exactly 20 values", "1 2 1 0.5 1 1 1 1 100 0 0 0 0 20 0 0 2 3 0.5 1", true,
         [](const AlgoCfg& c) {
             EXPECT_EQ(c.v33, 0);
             EXPECT_EQ(c.v34, 5.0);
             EXPECT_EQ(c.v35, 5000.0);
             EXPECT_EQ(c.v36, 20);
             EXPECT_EQ(c.f37, 1);
             EXPECT_EQ(c.fastMoves, 0);
             EXPECT_EQ(c.levelB[0], -1);   // pairs absent: kept as before
         }},
        {"10 values", "1 2 1 0.5 1 1 1 1 100 1", true,
         [](const AlgoCfg& c) {
             EXPECT_EQ(c.i17, -1);            // not read: kept
             EXPECT_EQ(c.levelA[0], -1);      // value 20 missing: no pairs
             EXPECT_EQ(c.v34, 5.0);
         }},
        {"value 34 below 1.1", std::string(fullLine).replace(std::string(fullLine).find(" 6 7000"), 7, " 0.5 7000"), true,
         [](const AlgoCfg& c) { EXPECT_EQ(c.v34, 1.1); }},
        {"value 35 missing: 34 to 36 to defaults",
         "1 2 1 0.5 1 1 1 1 100 0 0 0 0 20 0 0 2 3 0.5 1 3 0 5 0 8 0 12 0 16 0 20 0 2.5 9", true,
         [](const AlgoCfg& c) {
             // The record ends after 2.5 and 9. Value 33 stands, but 34 to 36 count only together,
             // so the 9 gives way to 5.
             EXPECT_EQ(c.v33, 2.5);
             EXPECT_EQ(c.v34, 5.0);
             EXPECT_EQ(c.v35, 5000.0);
             EXPECT_EQ(c.v36, 20);
         }},
        {"limits", "1 2 0 9 1 1 1 1 100 0 0 0 0 20 0 7 2 0 0.5 1 3 0 5 0 8 0 12 0 16 0 20 0 -3 2 -1 -2 1 0", true,
         [](const AlgoCfg& c) {
             EXPECT_EQ(c.f3, 1);      // flag 3 off: on, with value 4 at 0.5
             EXPECT_EQ(c.v4, 0.5);
             // Value 16 was 7 and is lowered to 4, value 18 was 0 and is raised to 1, and the
             // negative values 33, 35 and 36 become 0.
             EXPECT_EQ(c.i16, 4);
             EXPECT_EQ(c.i18, 1);
             EXPECT_EQ(c.v33, 0);
             EXPECT_EQ(c.v35, 0);
             EXPECT_EQ(c.v36, 0);
         }},
        {"value 18 above 6", "1 2 1 0.5 1 1 1 1 100 0 0 0 0 20 0 -2 2 9 0.5 1", true,
         [](const AlgoCfg& c) {
             EXPECT_EQ(c.i18, 6);
             EXPECT_EQ(c.i16, 0);
         }},
        {"word among the first ten", "1 2 1 x 1 1 1 1 100 0", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlgoCfg cfg;
        // No case writes −1 to these fields, so finding it afterwards proves that the reader left
        // them alone.
        cfg.i17 = -1;
        for (double& v : cfg.levelA) v = -1;
        for (double& v : cfg.levelB) v = -1;
        std::istringstream in(c.line);
        EXPECT_EQ(readAlgoCfg(in, cfg), c.ok);
        // A refused record is dropped, so what it left in cfg does not matter.
        if (c.ok && c.check) c.check(cfg);
    }
}

TEST(InMarketFilter, ConnectionChosenMarketAndFilterText) {
    // The connection list is shared by the whole process, so it is copied here and put back after
    // the loop.
    const auto saved = connsList;
    // Binance has one connection off and one on, and the one that is on is enough. OKX has only
    // one, which is off, so its symbols fail before any filter text counts.
    connsList = {{0, L"Мой бинанс", false}, {0, L"Основной", true}, {2, L"Bybit", true}, {6, L"OKX", false}};
    Exch bnf = 0, byf = 0, okf = 0;
    ASSERT_TRUE(parseMarket("BNF", bnf));
    ASSERT_TRUE(parseMarket("BYF", byf));
    ASSERT_TRUE(parseMarket("OKF", okf));
    SymbolInfo s;
    struct Case {
        const char* name;
        Exch market;
        Exch chosen;
        std::wstring filter;
        bool want;
    };
    // A chosen market of −1 means none is chosen. Once the symbol's own market is chosen the text
    // is not consulted, so even zzz passes.
    const Case cases[] = {
        {"switched-on connection, no filter", bnf, -1, L"", true},
        {"only connection is off", okf, -1, L"", false},
        {"other market chosen", bnf, byf, L"", false},
        {"own market chosen, filter ignored", bnf, bnf, L"zzz", true},
        {"filter in the table name", bnf, -1, L"futures", true},
        {"filter nowhere", bnf, -1, L"kraken", false},
        {"filter in the connection name", byf, -1, L"byb", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.market = c.market;
        EXPECT_EQ(inMarketFilter(s, c.chosen, c.filter), c.want);
    }
    connsList = saved;
}

}  // namespace
