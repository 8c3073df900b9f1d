/*
 * Checks how a stream delay is worked out and which exchange time each protocol reports. Some
 * tests hand chosen delays and stamps to noteStreamDelay and compare the excess stored in the
 * Market; others feed whole exchange frames to a prototest::Rig and look at what reaches
 * streamLagHook or the Market. The floors and the hook are shared by the whole process, so each
 * test begins with a Forget, and expectFrameTimes removes its hook on the way out. Invented stamps
 * allow exact figures; where the real clock is read, ranges leave room for the time that passes.
 */
#include "marketdata/stream_lag.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/market.h"
#include "core/markets.h"
#include "marketdata/binance_proto.h"
#include "net/clock.h"
#include "proto_rig.h"

namespace {

// The floors live in a static object that outlasts each test. Clearing them on entry keeps samples
// of earlier tests out of this one's minute, and clearing them again on exit, also after a failed
// assertion, leaves nothing behind for the next.
struct Forget {
    Forget() { forgetStreamDelays(); }
    ~Forget() { forgetStreamDelays(); }
};

// How a case's frame goes on the wire: as written, gzip-compressed, or as
// the hex of binary bytes.
enum class Wire { Text, Gzip, Hex };

// One row of the protocol tables: the market code that parseMarket turns into an index, the symbol
// for the Rig, the frame, and the sample expected from it.
struct FrameCase {
    const char* name;
    const char* code;
    const char* symbol;
    // For Wire::Hex this holds hex digits, two to a byte; otherwise it is the message text, which
    // bytesOf compresses for Wire::Gzip.
    const char* frame;
    int64_t exchangeMs;   // 0: no sample
    // The expected kind, compared only when a sample is expected; in rows with exchangeMs 0 it has
    // no effect.
    bool book;
    Wire wire = Wire::Text;
};

// Turns a row's frame into the bytes the protocol receives. Text and gzip frames are C strings
// that end at their first zero byte, so a binary message that may contain zeros has to be given as
// hex.
std::string bytesOf(const FrameCase& c) {
    if (c.wire == Wire::Gzip) return prototest::gzipOf(c.frame);
    if (c.wire == Wire::Text) return c.frame;
    std::string out;
    // Takes two digits at a time: "0a2e" gives the bytes 0x0a and 0x2e. Checking both characters
    // ends the loop at the terminator without reading past it; a single digit left over at the end
    // is dropped.
    for (const char* p = c.frame; p[0] && p[1]; p += 2)
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

// Each frame, fed to its market's protocol, gives exactly one sample of now
// minus the frame's exchange time, of its kind, or none.
void expectFrameTimes(std::span<const FrameCase> cases) {
    struct Sample {
        int64_t delayMs;
        bool book;
    };
    // Declared before unhook, so it is destroyed after it: the hook, which holds a reference to
    // this vector, is gone before the vector is.
    std::vector<Sample> samples;
    struct Unhook {
        ~Unhook() { streamLagHook = nullptr; }   // also when an assertion ends the walk
    } unhook;
    streamLagHook = [&](MarketLag&, Market&, int64_t delayMs, bool book) { samples.push_back({delayMs, book}); };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        Exch market = -1;
        // A failed ASSERT returns from this helper only, so the rows after it are skipped while
        // the calling test goes on.
        ASSERT_TRUE(parseMarket(c.code, market));
        // A new Rig for each row, so its Market carries no delay figures over from the row before.
        prototest::Rig rig(market, c.symbol);
        rig.open();
        // Drops whatever opening the rig may have reported, so that the count below belongs to the
        // row's frame alone.
        samples.clear();
        // on the clock the delays are read with
        const int64_t before = systemCoarseNowMs();
        rig.frame(bytesOf(c));
        const int64_t after = systemCoarseNowMs();
        if (c.exchangeMs == 0) {
            EXPECT_TRUE(samples.empty());
            // noteStreamDelay stores the sample's time here whenever it accepts one, so the
            // starting 0 shows that nothing was stored, independently of the hook.
            EXPECT_EQ(rig.m().delayAtMs.load(), 0);
            continue;
        }
        // Must be an ASSERT: the lines below index samples[0], which does not exist when the frame
        // gave no sample.
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].book, c.book);
        // The sample is now minus the frame's time, now lying in [before, after].
        EXPECT_GE(samples[0].delayMs, before - c.exchangeMs);
        EXPECT_LE(samples[0].delayMs, after - c.exchangeMs);
        EXPECT_GE(rig.m().delayAtMs.load(), before);
        // Only the sign can be checked, because rows of one market and kind share a floor. The two
        // BingX futures book rows show how far that goes: 1714650397486 followed by 1700000000123
        // is 14650397363 ms slower, more than an int32_t holds, and noteStreamDelay clamps the
        // excess to INT32_MAX instead of letting it wrap.
        EXPECT_GE((c.book ? rig.m().bookDelayMs : rig.m().tradeDelayMs).load(), 0);
    }
}

// The floor is the smallest delay of the last minute of the exchange market;
// each sample stores what it takes beyond it.
TEST(StreamLag, ExcessOverTheMinutesFloor) {
    Forget forget;
    // One sample and the excess it must leave in its Market. The order of the rows matters, since
    // each one builds on the floor left by those before it.
    struct Step {
        const char* name;
        int64_t atMs;
        int market;
        bool book;
        int64_t delayMs;
        int32_t excess;
    };
    // A whole number of seconds, so the offsets below fall into the one-second buckets just as
    // they read: t + 500 shares the bucket of t, and t + 20'000 opens the one 20 seconds later.
    const int64_t t = 1'700'000'000'000;
    // Traced for market 1's book, with S the second of t: bucket S holds 300, so 1800 gives 1500.
    // Bucket S+20 then holds 200, the new floor. At S+79 buckets up to S+19 are dropped, so 200
    // still counts and 1200 gives 1000. At S+81 buckets up to S+21 are dropped; only the 1200 of
    // S+79 and the new 1200 remain, and the excess is 0.
    const Step steps[] = {
        {"first sample is its own floor", t, 1, true, 300, 0},
        {"later and slower", t + 500, 1, true, 1800, 1500},
        {"faster lowers the floor", t + 20'000, 1, true, 200, 0},
        {"trades keep a floor of their own", t + 20'100, 1, false, 900, 0},
        {"another market likewise", t + 20'200, 2, true, 5000, 0},
        {"within the minute", t + 79'000, 1, true, 1200, 1000},
        {"the old floor aged out", t + 81'000, 1, true, 1200, 0},
    };
    // Floors are found by market index and kind, not by Market object; the two objects only keep
    // the stored figures of index 1 and index 2 apart.
    Market a, b;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Market& m = s.market == 1 ? a : b;
        noteStreamDelay(s.market, m, s.delayMs, s.book, s.atMs);
        EXPECT_EQ((s.book ? m.bookDelayMs : m.tradeDelayMs).load(), s.excess);
        // The stored time is the stamp passed in, not a clock reading, so it can be compared
        // exactly.
        EXPECT_EQ(m.delayAtMs.load(), s.atMs);
    }
}

// Samples within one second, most of which leave the floor as it was (and
// take no mutex), give the same figures as those that lower it: higher,
// equal and lower delays, one stamped in an older second (it joins the
// newest), and the floor forgotten.
TEST(StreamLag, SamplesThatLeaveTheFloorAsItWas) {
    Forget forget;
    struct Step {
        const char* name;
        int64_t atMs;
        int64_t delayMs;
        int32_t excess;
        // Clears the floors just before the row's sample. It comes last and has a default, so the
        // other rows can leave it out.
        bool forgetFirst = false;
    };
    const int64_t t = 1'700'000'000'000;
    // The floor goes 400, then 100, then 50. The row stamped t - 5'000 is older than the newest
    // bucket, so its 50 lowers that bucket instead of opening one behind it, and 70 then gives 20.
    // The next second opens a bucket with 300, but the floor stays 50, hence 250. After the
    // forgetting, 900 is the only sample and its own floor, so 1'000 gives 100.
    const Step steps[] = {
        {"first", t, 400, 0},
        {"higher in its second", t + 10, 900, 500},
        {"equal", t + 20, 400, 0},
        {"lower", t + 30, 100, 0},
        {"higher than the new floor", t + 40, 450, 350},
        {"an older second joins the newest", t - 5'000, 50, 0},
        {"above the floor it set", t + 60, 70, 20},
        {"next second, higher", t + 1'000, 300, 250},
        {"forgotten: its own floor", t + 1'010, 900, 0, true},
        {"then higher again", t + 1'020, 1'000, 100},
    };
    Market m;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Clearing also resets the published copy that is read without the mutex. Were the old
        // copy still there, the 900 that follows would be measured against the floor of 50 and
        // give 850 instead of 0.
        if (s.forgetFirst) forgetStreamDelays();
        noteStreamDelay(7, m, s.delayMs, true, s.atMs);
        EXPECT_EQ(m.bookDelayMs.load(), s.excess);
        // Holds for samples answered without the mutex too, and for the older second, whose stamp
        // moves delayAtMs back to t - 5'000.
        EXPECT_EQ(m.delayAtMs.load(), s.atMs);
    }
}

// Feed threads of one exchange market note their samples at once: every
// sample counts toward the one floor (TSan checks the unlocked reads).
TEST(StreamLag, ThreadsOfOneMarketShareItsFloor) {
    Forget forget;
    const int64_t t = 1'700'000'000'000;
    constexpr int threadCount = 4, samples = 2000;
    // Each thread writes to a Market of its own, so the floor is what they share. The vector has
    // its full size before the first thread starts, and its elements stay where they are while the
    // threads refer to them.
    std::vector<Market> markets(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        // i is copied, because the loop changes it while the thread runs; markets is taken by
        // reference and outlives the threads, which are joined below. The two constexpr counts
        // need no capture.
        threads.emplace_back([&markets, i, t] {
            // A thread's delay falls by 4 with each step, from 8996 + i to 1000 + i, so no two
            // samples of the run are equal. Whether one lowers the floor or is answered from the
            // published copy depends on how far the other threads have got.
            for (int k = 0; k < samples; ++k) {
                // the least delay is thread 0's last: 1000
                const int64_t delay = 1000 + (samples - 1 - k) * threadCount + i;
                // k % 900 keeps every stamp inside the second of t, so all samples land in one
                // bucket and none ages out. The final floor is therefore 1000 in whatever order
                // the threads run.
                noteStreamDelay(9, markets[i], delay, false, t + k % 900);
            }
        });
    }
    // The probe below may only run once every sample is in; before that the floor could still be
    // above 1000.
    for (std::thread& th : threads) th.join();
    // A new Market is enough to read the floor, since index 9 selects it. The probe's 5000 at t +
    // 950 falls into the same second, does not lower the floor, and leaves 4000 as its excess.
    Market probe;
    noteStreamDelay(9, probe, 5000, false, t + 950);
    EXPECT_EQ(probe.tradeDelayMs.load(), 5000 - 1000);
    noteStreamDelay(9, probe, 5000, true, t + 950);   // the book's floor is apart
    EXPECT_EQ(probe.bookDelayMs.load(), 0);
}

// A damaged frame time (a day or more ahead, up to the end of the range)
// gives no sample, and the floor stays fit for the next frames.
TEST(StreamLag, FrameTimesFarAheadGiveNoSample) {
    Forget forget;
    Market m;
    const int64_t now = systemCoarseNowMs();
    // Subtracting INT64_MAX from a positive clock reading stays within int64_t, so even the
    // largest time arrives as a plain negative delay. The third time lies 5 seconds beyond the
    // limit because noteFrameTime reads the clock again: the frame still counts as a day ahead if
    // a little time has passed since now was read.
    for (const int64_t t : {INT64_MAX, INT64_MAX / 2, now + frameAheadLimitMs + 5000}) {
        noteFrameTime(9, m, t, false);
        EXPECT_EQ(m.delayAtMs.load(), 0) << t;
    }
    // A delay of exactly the limit is refused as well, as the comparison includes equality.
    noteStreamDelay(9, m, -frameAheadLimitMs, false, now);   // as a protocol with its own clock reads it
    EXPECT_EQ(m.delayAtMs.load(), 0);
    // The first accepted sample of this market is its own floor, so the excess must be 0. Had one
    // of the refused times entered the floor, a day or more would show up here instead.
    noteFrameTime(9, m, systemCoarseNowMs() - 100, false);
    EXPECT_GE(m.delayAtMs.load(), now);
    EXPECT_EQ(m.tradeDelayMs.load(), 0);
    // About 300 ms slower than the sample before it, whose delay of roughly 100 is the floor. The
    // bounds of 250 and 400 allow for time passing between the clock reading here and the one
    // inside noteFrameTime.
    noteFrameTime(9, m, systemCoarseNowMs() - 400, false);
    EXPECT_GE(m.tradeDelayMs.load(), 250);
    EXPECT_LE(m.tradeDelayMs.load(), 400);
}

// The frames themselves write the delays: a Binance book that falls behind
// its trades shows as a late book (the shared socket's watchdog reads it).
TEST(StreamLag, BinanceFramesWriteTheMarketsDelays) {
    Forget forget;
    // Starts at an index no market has, so that a code parseMarket does not fill in cannot pass
    // for a real one.
    Exch bns = -1;
    ASSERT_TRUE(parseMarket("BNS", bns));
    prototest::Rig rig(bns, "BTCUSDT");
    rig.open();
    // One id serves as both the first and the last update of the event, so ids 1 and 2 follow each
    // other without a gap. The empty sides are enough, since only the event time matters here.
    const auto depth = [](int64_t eventMs, int64_t id) {
        return R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":)" + std::to_string(eventMs) +
               R"(,"s":"BTCUSDT","U":)" + std::to_string(id) + R"(,"u":)" + std::to_string(id) +
               R"(,"b":[],"a":[]}})";
    };
    // Event time and trade time are the same, so the expected delay does not depend on which of
    // them is read.
    const auto trade = [](int64_t eventMs) {
        return R"({"stream":"btcusdt@trade","data":{"e":"trade","E":)" + std::to_string(eventMs) +
               R"(,"s":"BTCUSDT","p":"1","q":"1","T":)" + std::to_string(eventMs) + "}}";
    };
    // -1 stands until the first sample is stored, which keeps "no delay known" apart from an
    // excess of 0.
    EXPECT_EQ(rig.m().bookDelayMs.load(), -1);
    const int64_t now = systemCoarseNowMs();
    // The first book and the first trade each set the floor of their kind at about 50 ms. The
    // second book then lies about 2000 above its floor, and the second trade about 10 above its
    // own. With one floor for both kinds the figures would be much the same, so the separation is
    // tested elsewhere.
    rig.frame(depth(now - 50, 1));
    rig.frame(trade(now - 50));
    rig.frame(depth(now - 2050, 2));   // two seconds behind
    rig.frame(trade(now - 60));
    EXPECT_GE(rig.m().bookDelayMs.load(), 1900);
    // Far above the expected 10 or so, to leave room for a slow run, yet well below the book's
    // 2000.
    EXPECT_LE(rig.m().tradeDelayMs.load(), 499);
    EXPECT_GE(rig.m().delayAtMs.load(), now);
}

// Every protocol of the shared sockets gives the lag watchdog its frames'
// exchange times, read from the exchanges' own messages; frames without one
// give no sample.
TEST(StreamLag, SharedProtocolsReportTheirFramesTimes) {
    Forget forget;
    // Where a message carries several times they differ, so the expected value shows which one is
    // read: the Bybit futures trade expects its outer ts, ending in 868, not the trade's T, ending
    // in 865. Finer fractions are cut to whole milliseconds, as with Gate's "1619093543708.2642",
    // which becomes 1619093543708, and Kraken's 55.440295 seconds, which end in 440. Gate's time
    // field counts seconds, so the book without time_ms expects the result's t instead.
    const FrameCase cases[] = {
        {"Bybit futures trade", "BYF", "BTCUSDT",
         R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1672304486868,"data":[{"T":1672304486865,"s":"BTCUSDT","S":"Buy","v":"0.001","p":"16578.50","L":"PlusTick","i":"20f43950-d8dd-5b31-9112-a178eb6023af","BT":false,"seq":1783284617}]})",
         1672304486868, false},
        {"Bybit spot best level", "BYS", "BTCUSDT",
         R"({"topic":"orderbook.1.BTCUSDT","ts":1680652806615,"type":"delta","data":{"s":"BTCUSDT","b":[["28165.07","0.166754"]],"a":[],"u":20404755,"seq":4281281875}})",
         1680652806615, true},
        {"Bybit spot trade", "BYS", "BTCUSDC",
         R"({"topic":"publicTrade.BTCUSDC","ts":1680688980000,"type":"snapshot","data":[{"i":"2240000000041223438","T":1680688979998,"p":"28528.98","v":"0.00433","S":"Buy","s":"BTCUSDC","BT":false}]})",
         1680688980000, false},
        {"Bybit answer", "BYF", "BTCUSDT", R"({"success":true,"ret_msg":"","conn_id":"a1","op":"subscribe"})", 0, false},
        {"OKX futures book", "OKF", "UNI-USD-SWAP",
         R"({"arg":{"channel":"books","instId":"UNI-USD-SWAP"},"action":"update","data":[{"asks":[["5.158","129","0","2"],["5.233","240","0","1"]],"bids":[["5.14","427","0","4"],["5.138","26","0","2"],["5.117","0","0","0"]],"ts":"1652459225464","checksum":1361161687}]})",
         1652459225464, true},
        {"OKX spot trade", "OKS", "BTC-USDT",
         R"({"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","tradeId":"338476307","px":"30236","sz":"0.0002","side":"buy","ts":"1652459224818"}]})",
         1652459224818, false},
        {"OKX event", "OKS", "BTC-USDT", R"({"event":"subscribe","arg":{"channel":"books","instId":"BTC-USDT"}})", 0,
         false},
        {"Bitget futures book: the push time", "BGF", "USDT-FUTURES:AXSUSDT",
         R"({"action":"update","arg":{"instType":"USDT-FUTURES","channel":"books","instId":"AXSUSDT"},"data":[{"asks":[["5.085","144.6"]],"bids":[["5.081","536.2"]],"checksum":-1258619028,"ts":"1730332859988"}],"ts":1730332859991})",
         1730332859991, true},
        {"Bitget spot trade", "BGS", "BTCUSDT",
         R"({"action":"update","arg":{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"1730332858796","price":"72389.99","size":"0.001373","side":"buy","tradeId":"1235671058980749319"}],"ts":1730332858805})",
         1730332858805, false},
        {"Gate futures book: time_ms before the result's t", "GTF", "OMG_USDT",
         R"({"time":1684930165,"time_ms":1684930165559,"channel":"futures.order_book_update","event":"update","result":{"U":3132789248,"a":[],"b":[{"p":"0.7696","s":1056}],"s":"OMG_USDT","t":1684930165498,"u":3132789248}})",
         1684930165559, true},
        {"Gate spot book without time_ms", "GTS", "BTC_USDT",
         R"({"time":1747054611,"channel":"spot.obu","event":"update","result":{"t":1747054611673,"full":true,"s":"ob.BTC_USDT.50","u":10,"b":[["100","1"]],"a":[["101","1"]]}})",
         1747054611673, true},
        {"Gate spot trade", "GTS", "DIS_USDT",
         R"({"time":1619093543,"channel":"spot.trades","event":"update","result":{"id":816995772,"create_time":1619093543,"create_time_ms":"1619093543708.2642","side":"sell","currency_pair":"DIS_USDT","amount":"0.2010000000","price":"121.5800000000"}})",
         1619093543708, false},
        {"Poloniex book", "PLS", "BTC_USDT",
         R"({"channel":"book_lv2","data":[{"symbol":"BTC_USDT","createTime":1661123517832,"asks":[["21617.15","0.34"]],"bids":[],"lastId":4485675,"id":4485676,"ts":1661123517837}],"action":"update"})",
         1661123517837, true},
        {"Poloniex trade", "PLS", "BTC_USDT",
         R"({"channel":"trades","data":[{"symbol":"BTC_USDT","amount":"248.3516391","quantity":"0.01149","takerSide":"sell","createTime":1661123520381,"price":"21614.59","id":"60184114","ts":1661123520386}]})",
         1661123520386, false},
        {"Kraken book update", "KRS", "MATICUSD",
         R"({"channel":"book","type":"update","data":[{"symbol":"MATIC/USD","bids":[{"price":0.5657,"qty":1098.3947558}],"asks":[],"checksum":2114181697,"timestamp":"2023-10-06T17:35:55.440295Z"}]})",
         1696613755440, true},
        {"Kraken trades: the newest", "KRS", "MATICUSD",
         R"({"channel":"trade","type":"snapshot","data":[{"symbol":"MATIC/USD","side":"buy","price":0.5147,"qty":6423.46326,"ord_type":"limit","trade_id":4665846,"timestamp":"2023-09-25T07:48:36.925533Z"},{"symbol":"MATIC/USD","side":"buy","price":0.5147,"qty":1136.19677815,"ord_type":"limit","trade_id":4665847,"timestamp":"2023-09-25T07:49:36.925603Z"}]})",
         1695628176925, false},
        {"Kraken book snapshot: no time", "KRS", "MATICUSD",
         R"({"channel":"book","type":"snapshot","data":[{"symbol":"MATIC/USD","bids":[{"price":0.5666,"qty":4831.75496356}],"asks":[{"price":0.5667,"qty":4410.45}],"checksum":1}]})",
         0, true},
    };
    // The rows run in this order and share the floors, since only the test itself holds a Forget;
    // a row's own check is on the raw delay, which no earlier row can change.
    expectFrameTimes(cases);
}

// The protocols on sockets of their own report their frames' exchange times
// the same way: the push time where the frame has one, else the event time
// of its data, else the newest trade's.
TEST(StreamLag, OwnSocketProtocolsReportTheirFramesTimes) {
    Forget forget;
    // The newest BingX futures trade, ending in 3104, stands second of three, so neither the first
    // nor the last entry will do. KuCoin's trade times are in nanoseconds, once as a number and
    // once as text: 1705708799998000000 becomes 1705708799998. Lighter's last_updated_at is in
    // microseconds, and its rows expect the timestamp instead. The HTX ping and the MEXC pong
    // contain a time but must give no sample, and neither must Lighter's trade history, whose
    // trades happened before the subscription.
    const FrameCase cases[] = {
        {"MEXC futures book", "MXF", "BTC_USDT",
         R"({"channel":"push.depth","data":{"asks":[[6859.5,3251,1]],"bids":[],"version":96801927},"symbol":"BTC_USDT","ts":1587442022003})",
         1587442022003, true},
        {"MEXC futures deal", "MXF", "BTC_USDT",
         R"({"symbol":"BTC_USDT","data":[{"p":91847.4,"v":49,"T":2,"O":3,"M":2,"t":1763645012047}],"channel":"push.deal","ts":1763645012047})",
         1763645012047, false},
        {"MEXC futures pong", "MXF", "BTC_USDT", R"({"channel":"pong","data":1587453241453})", 0, false},
        {"MEXC spot depth: the wrapper's sendTime", "MXS", "BTCUSDT",
         "0a2e73706f74407075626c69632e61676772652e64657074682e76332e6170692e70624031306d7340425443555344541a0742544355"
         "53445430e287809fef33ca135912150a0836313735392e37331209302e303030313737381a2673706f74407075626c69632e61676772"
         "652e64657074682e76332e6170692e70624031306d73220b37343839313331333236332a0b3734383931333133323633",
         1782208005090, true, Wire::Hex},
        {"MEXC spot deals", "MXS", "BTCUSDT",
         "0a2e73706f74407075626c69632e61676772652e6465616c732e76332e6170692e70624031306d7340425443555344541a0742544355"
         "534454309b90809fef33d213cd010a1f0a0836323338332e3536120a302e30303030383233351802209790809fef330a1f0a08363233"
         "38332e3537120a302e30303031393539351801209790809fef330a1f0a0836323338332e3537120a302e303030353933353318012097"
         "90809fef330a1f0a0836323338332e3536120a302e30303032373136381802209890809fef330a1f0a0836323338332e3537120a302e"
         "30303030323535351802209890809fef33122673706f74407075626c69632e61676772652e6465616c732e76332e6170692e70624031"
         "306d73",
         1782208006171, false, Wire::Hex},
        {"MEXC spot answer", "MXS", "BTCUSDT",
         R"({"id":0,"code":0,"msg":"spot@public.aggre.depth.v3.api.pb@10ms@BTCUSDT"})", 0, false},
        {"BingX futures 20 levels", "BXF", "ETH-USDT",
         R"({"code":0,"dataType":"ETH-USDT@depth20@100ms","ts":1714650397486,"data":{"bids":[["2990.64","14.13"],["2990.61","1.22"]],"asks":[["2991.06","12.80"],["2991.05","9.59"]]}})",
         1714650397486, true, Wire::Gzip},
        {"BingX futures trades: the newest", "BXF", "ETH-USDT",
         R"({"code":0,"dataType":"ETH-USDT@trade","data":[{"q":"8.26","p":"2983.66","T":1714650252893,"m":false,"s":"ETH-USDT"},{"q":"1.92","p":"2983.48","T":1714650253104,"m":false,"s":"ETH-USDT"},{"q":"0.13","p":"2983.94","T":1714650252757,"m":false,"s":"ETH-USDT"}]})",
         1714650253104, false, Wire::Gzip},
        {"BingX futures best prices: the event time", "BXF", "BTC-USDT",
         R"({"code":0,"dataType":"BTC-USDT@bookTicker","data":{"e":"bookTicker","u":5,"E":1700000000123,"T":1700000000120,"s":"BTC-USDT","b":"100","B":"1","a":"101","A":"1"}})",
         1700000000123, true, Wire::Gzip},
        {"BingX spot trade: the event time", "BXS", "BTC-USDT",
         R"({"code":0,"dataType":"BTC-USDT@trade","Success":true,"data":{"e":"trade","E":"1649832413551","s":"BTC-USDT","t":"33685717","p":"40125.48","q":"0.007146","T":"1649832413512","m":"true"}})",
         1649832413551, false, Wire::Gzip},
        {"BingX ping", "BXS", "BTC-USDT", "Ping", 0, false, Wire::Gzip},
        {"HTX futures book", "HXF", "SNX-USDT",
         R"({"ch":"market.SNX-USDT.depth.step0","ts":1645289384858,"tick":{"mrid":26361877859,"id":1645289384,"bids":[[4.3389,147],[4.3376,115]],"asks":[[4.3404,26],[4.3405,18]],"ts":1645289384855,"version":1645289384,"ch":"market.SNX-USDT.depth.step0"}})",
         1645289384858, true, Wire::Gzip},
        {"HTX futures trade, the recorded frame", "HXF", "SNX-USDT",
         "1f8b08000000000000ff6ccdc14ac4301485e17739eb18d2344de35dbb7653054144421230b44d35bd1586d2771fe8726696070effb7"
         "23fc8030fb3a2696c3ebc7d3fbf0f226b9fa98644cecf304015e418d359d76cf6d679c35029cc308da912348dbd636ceeabee9efbe46"
         "0944cf1ef4b9c3cfcb5618a405fe365f38f3e51c27f7cd5b2dcb7faa2027ad53ee61ebc6534a2981df9a430219d91a650462ae29705e"
         "0a086b9a261c5fc7710d0000ffff9339f894ea000000",
         1645289354864, false, Wire::Hex},
        {"HTX spot trade", "HXS", "fil3susdt",
         R"({"ch":"market.fil3susdt.trade.detail","ts":1618678060527,"tick":{"id":677689395,"ts":1618678060518,"data":[{"id":677689395255757365306015,"ts":1618678060518,"tradeId":5957203,"amount":119134.3927,"price":1.3283E-4,"direction":"sell"}]}})",
         1618678060527, false, Wire::Gzip},
        {"HTX ping", "HXS", "fil3susdt", R"({"ping":1645289389594})", 0, false, Wire::Gzip},
        {"KuCoin futures book change", "KCF", "MYROUSDTM",
         R"({"topic":"/contractMarket/level2:MYROUSDTM","type":"message","subject":"level2","sn":1705386314549,"data":{"sequence":1705386314549,"change":"0.21506,sell,0","timestamp":1705708800010}})",
         1705708800010, true},
        {"KuCoin futures trade: ns", "KCF", "SOLUSDTM",
         R"({"topic":"/contractMarket/execution:SOLUSDTM","type":"message","subject":"match","sn":1701197946092,"data":{"symbol":"SOLUSDTM","sequence":1701197946092,"makerUserId":"654ddd2be2cf300001e6e012","side":"sell","size":10,"price":"93.624","takerOrderId":"137974138147991552","takerUserId":"61dd97ead5fb7a00018a9af1","makerOrderId":"137972015297474560","tradeId":"1701197946092","ts":1705708799998000000}})",
         1705708799998, false},
        {"KuCoin spot book change", "KCS", "BTC-USDT",
         R"({"topic":"/market/level2:BTC-USDT","type":"message","subject":"trade.l2update","data":{"changes":{"asks":[["67993.3","1.21427407","14701689783"]],"bids":[]},"sequenceEnd":14701689783,"sequenceStart":14701689783,"symbol":"BTC-USDT","time":1729816425625}})",
         1729816425625, true},
        {"KuCoin spot book change without a time", "KCS", "ANKR-BTC",
         R"({"data":{"sequenceStart":1612734157721,"symbol":"ANKR-BTC","changes":{"asks":[["0","0","1612734157721"]],"bids":[]},"sequenceEnd":1612734157721},"subject":"trade.l2update","topic":"/market/level2:ANKR-BTC","type":"message"})",
         0, true},
        {"KuCoin spot trade: ns text", "KCS", "DAPPT-BTC",
         R"({"data":{"symbol":"DAPPT-BTC","sequence":"1612701563869","side":"buy","size":"81.8814","price":"0.0000001117","takerOrderId":"6085c097587c2000060cde57","time":"1619378327739050725","type":"match","makerOrderId":"6085c06144b3790006512a4d","tradeId":"6085c09769bc506996295e36"},"subject":"trade.l3match","topic":"/market/match:DAPPT-BTC","type":"message"})",
         1619378327739, false},
        {"KuCoin welcome", "KCS", "BTC-USDT", R"({"id":"hQvf8jkno","type":"welcome"})", 0, false},
        {"Lighter full book", "LTF", "1",
         R"({"type":"subscribed/order_book","channel":"order_book:1","last_updated_at":1776692222420103,"offset":52072043,"timestamp":1776692222437,"order_book":{"code":0,"asks":[{"price":"75300.5","size":"0.08303"}],"bids":[{"price":"75300.4","size":"0.00117"}],"offset":52072043,"nonce":10382292136,"last_updated_at":1776692222420103,"begin_nonce":0}})",
         1776692222437, true},
        {"Lighter book update", "LTF", "1",
         R"({"type":"update/order_book","channel":"order_book:1","last_updated_at":1776692222467930,"offset":52072055,"timestamp":1776692222475,"order_book":{"code":0,"asks":[{"price":"75300.5","size":"0.00000"}],"bids":[{"price":"75300.6","size":"0.04881"}],"offset":52072055,"nonce":10382292188,"last_updated_at":1776692222467930,"begin_nonce":10382292136}})",
         1776692222475, true},
        {"Lighter trade: the execution's time", "LTF", "1",
         R"({"type":"update/trade","channel":"trade:1","nonce":10380969080,"trades":[{"trade_id":18240999426,"type":"trade","market_id":1,"size":"0.00012","price":"75196.7","is_maker_ask":false,"timestamp":1776690800246,"transaction_time":1776690800252707}],"liquidation_trades":[]})",
         1776690800246, false},
        {"Lighter trade history on subscribing: no sample", "LTF", "1",
         R"({"type":"subscribed/trade","channel":"trade:1","nonce":10380968789,"trades":[{"trade_id":18240999145,"type":"trade","market_id":1,"size":"0.00006","price":"75198.1","is_maker_ask":false,"timestamp":1776690799874}]})",
         0, false},
        {"Lighter empty trade list", "LTF", "1", R"({"type":"update/trade","channel":"trade:1","nonce":10380968791,"trades":[]})",
         0, false},
    };
    // Samples from the other table cannot reach these rows, even for an index both use, because
    // each of the two tests clears the floors when it starts and when it ends.
    expectFrameTimes(cases);
}

}  // namespace
