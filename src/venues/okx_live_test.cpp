/*
 * Checks the OKX connector without a network: a replaced REST hook records each request and
 * returns scripted replies, and a fixed clock makes timestamps and signatures reproducible. A test
 * scripts replies by method and path, calls the venue, then compares the recorded bodies, headers
 * and counts with exact text. The socket tests add a fake order channel, so the choice between
 * channel and REST shows in which log a request lands. The hooks and clock values are
 * process-wide, so the fixtures set them before a test and clear them after it.
 */
#include "venues/okx_live.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dates.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/ws_rpc.h"
#include "okx_symbols.h"
#include "venues/exchange_keys.h"
#include "quick_pacer.h"

namespace {

// The three expected Base64 signatures below were computed with this text, so changing it breaks
// them.
constexpr const char* secret = "22B7CE1E70DE94C6F83595AA61FEAF2B";
// The fixture's starting clock. Its 678 ms must survive in REST timestamps, while the socket login
// uses whole seconds.
constexpr int64_t at20240102 = 1704164645678;   // 2024-01-02T03:04:05.678Z

Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

// One contract is 0.01 BTC: 0.03 BTC goes out as sz "3", and a position of "3" reads back as 0.03.
SymbolInfo swap() { return okxSwap(); }
// Sizes are coins on both sides here, so 0.5 goes out as "0.5" with no contract factor.
SymbolInfo spot() { return okxSpot(); }

// One request as the connector handed it to the REST hook, copied so that it can be checked after
// the call has returned.
struct Sent {
    std::string method, url;
    HttpHeaders headers;
    std::string body, contentType;
    std::string path() const {
        std::size_t from = url.find('/', url.find("//") + 2);
        return url.substr(from, url.find('?') == std::string::npos ? std::string::npos : url.find('?') - from);
    }
    // Keeps the query, for checks of the filters asked for; scripted replies are looked up by
    // path() instead.
    std::string pathAndQuery() const { return url.substr(url.find('/', url.find("//") + 2)); }
    // Names are compared exactly, case included. An absent header reads as an empty string, the
    // same as one sent empty.
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return {};
    }
};

// The exchange as the connector sees it through restHook: replies by method
// and path without the query (the last one of a path repeats).
class OkxLiveTest : public ::testing::Test {
protected:
    QuickPacer quickPacer;   // before everything the test builds
    // The key is the method, a space and the path, for example "GET /api/v5/account/balance".
    std::map<std::string, std::vector<HttpReply>> replies;
    // How many replies of a key were handed out. It runs on past the end of the list; the hook
    // then uses the last reply.
    std::map<std::string, std::size_t> served;
    // In order of sending, time requests included, so a count of 1 also shows that the clock was
    // not measured.
    std::vector<Sent> sent;
    int64_t now = at20240102;
    // Milliseconds by which the exchange's clock runs ahead. It shows in the reply of the time
    // request alone; scripted replies do not depend on it.
    int64_t serverAhead = 0;
    // Guards replies, served and sent, as the hook may run on several threads. It is not
    // recursive, so reply(), only() and to() must not be called while it is held.
    std::mutex mu;

    void SetUp() override {
        // Clock state outlives a test: an offset measured in one, such as the 40000 ms below,
        // would shift the timestamps and signatures of the next.
        clockOffsetMs = 0;
        clockCheckedAt = 0;
        clockRetryAt = 0;
        systemMsHook = [this] { return now; };
        restSleepHook = [](int64_t) {};
        clockLogHook = [](const std::string&) {};
        restHook = [this](const std::string& m, const std::string& u, const HttpHeaders& h, const std::string& b,
                          const std::string& ct) {
            std::lock_guard<std::mutex> lock(mu);
            sent.push_back({m, u, h, b, ct});
            const std::string p = sent.back().path();
            // Answered from now and serverAhead, after the request was recorded, so a test needs
            // no script for clock measurements.
            if (p == "/api/v5/public/time")
                return HttpReply{200, R"({"code":"0","msg":"","data":[{"ts":")" + std::to_string(now + serverAhead) +
                                          R"("}]})"};
            auto it = replies.find(m + " " + p);
            // An unscripted path reads as an HTTP error, so an unexpected request does not pass
            // for an empty but good reply.
            if (it == replies.end() || it->second.empty())
                return HttpReply{404, R"({"code":"50000","msg":"none"})"};
            // With two replies scripted, the calls get numbers 0, 1, 1, 1: a single scripted reply
            // serves any number of calls.
            std::size_t& i = served[it->first];
            const HttpReply& r = it->second[i < it->second.size() ? i : it->second.size() - 1];
            ++i;
            return r;
        };
    }
    void TearDown() override {
        // This hook and the clock hook capture the fixture, so they must go before it does; a
        // later request would otherwise write into a destroyed object.
        restHook = nullptr;
        systemMsHook = nullptr;
        restSleepHook = nullptr;
        clockLogHook = nullptr;
        clockOffsetMs = 0;
        clockRetryAt = 0;
    }
    // Appends, so two calls script a first and a second answer to one path, as the retry tests
    // need. The count is not rewound: on a path already called three times with one reply, the
    // first of two added replies is skipped.
    void reply(const std::string& what, std::string body, int status = 200) {
        std::lock_guard<std::mutex> lock(mu);
        replies[what].push_back({status, std::move(body)});
    }
    // Replaces the script of a path and rewinds its count, so this reply comes next however often
    // the path was called. reply() may then add the one after it.
    void only(const std::string& what, std::string body, int status = 200) {
        std::lock_guard<std::mutex> lock(mu);
        replies[what] = {{status, std::move(body)}};
        served[what] = 0;
    }
    // Returns copies, so the result does not change while later requests extend sent.
    std::vector<Sent> to(const std::string& path) {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.path() == path) out.push_back(s);
        return out;
    }
    // data must be JSON text already. The code "0" does not yet mean success: an item in data can
    // still carry its own refusal in sCode.
    static std::string ok(const std::string& data) { return R"({"code":"0","msg":"","data":)" + data + "}"; }
};

// Gives "" when nothing was raised, so comparing with a message also fails if the call went
// through. Exceptions not derived from std::exception pass on.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The timestamp is written digit by digit: every time, before 1970 and past
// the four-digit years too, reads as the printf form of its UTC fields.
TEST(OkxTimestamp, AsThePrintfFormOfItsFields) {
    for (const std::int64_t ms : {std::int64_t(0), std::int64_t(-1), std::int64_t(-1001), at20240102,
                                  std::int64_t(951782400000),      // 2000-02-29
                                  std::int64_t(4107542400000),     // 2100-03-01, after no leap day
                                  std::int64_t(32503679999999),    // the last ms of 2999
                                  std::int64_t(32503680000000),    // 3000-01-01
                                  std::int64_t(253402300799999),   // the last ms of 9999
                                  std::int64_t(253402300800000),   // 10000-01-01
                                  std::int64_t(-62167219200001)}) {   // before year 0
        // Division rounds toward zero, so -1 gives sec 0 and milli -1. The step below turns that
        // into sec -1 and milli 999, the last millisecond of 1969; without it the text would end
        // in ".-01Z".
        std::int64_t sec = ms / 1000, milli = ms % 1000;
        if (milli < 0) {
            milli += 1000;
            --sec;
        }
        std::tm t{};
        utcFields(sec, t);
        // The usual text has 24 characters; a year past 9999 takes more, and a tight buffer would
        // cut the expected text.
        char want[96];
        std::snprintf(want, sizeof want, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(milli));
        EXPECT_EQ(OkxLive::timestampText(ms), want) << ms;
    }
}

// Every day from 1970 to 3000, each at another time of its day: the
// calendar is counted without the system's conversion there.
TEST(OkxTimestamp, EveryDayAsTheSystemGivesIt) {
    // The dividend is 3000-01-01 in seconds, so lastDay is 376200 and that day itself is still
    // checked.
    constexpr std::int64_t lastDay = 32503680000 / 86400;
    // The loop ends after five mismatches, since one wrong leap rule could otherwise report
    // hundreds of thousands of days.
    int differ = 0;
    for (std::int64_t day = 0; day <= lastDay && differ < 5; ++day) {
        // Evaluated as (day * 7919) % 86400, which stays inside the day: day 1 is checked at
        // 02:11:59, and day 11 wraps round to 00:11:49.
        const std::int64_t sec = day * 86400 + day * 7919 % 86400;
        std::tm t{};
        utcFields(sec, t);
        char want[96];
        std::snprintf(want, sizeof want, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(day % 1000));
        const std::string got = OkxLive::timestampText(sec * 1000 + day % 1000);
        if (got != want) {
            ++differ;
            ADD_FAILURE() << got << " for " << want;
        }
    }
}

TEST_F(OkxLiveTest, SignsTimestampMethodPathAndBody) {
    EXPECT_EQ(OkxLive::timestampText(at20240102), "2024-01-02T03:04:05.678Z");
    EXPECT_EQ(OkxLive::timestampText(1704067200000), "2024-01-01T00:00:00.000Z");
    OkxLive v("the-key", secret, "the-pass");
    // Scripted without the query, which the hook strips before its lookup.
    only("GET /api/v5/account/balance", ok("[]"));
    // The query belongs to the signed text; a signature over the bare path would differ from the
    // one expected below.
    v.signedCall("GET", "/api/v5/account/balance?ccy=BTC", "");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://www.okx.com/api/v5/account/balance?ccy=BTC");
    EXPECT_EQ(sent[0].body, "");
    // Signature of "2024-01-02T03:04:05.678ZGET/api/v5/account/balance?ccy=BTC", by Python's hmac.
    const HttpHeaders want = {{"OK-ACCESS-KEY", "the-key"},
                              {"OK-ACCESS-SIGN", "6jCmm2S4ZD4tpEDuAMYbseAxO9uHuFGRCBuVTXkBuWQ="},
                              {"OK-ACCESS-TIMESTAMP", "2024-01-02T03:04:05.678Z"},
                              {"OK-ACCESS-PASSPHRASE", "the-pass"}};
    // The headers are compared as a whole, so an added or missing one fails just as a wrong
    // signature does.
    EXPECT_EQ(sent[0].headers, want);

    only("POST /api/v5/account/set-leverage", ok(R"([{"instId":"BTC-USDT-SWAP","lever":"7","mgnMode":"cross"}])"));
    v.setLeverage(swap(), 7);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, "POST");
    // The signature checked below covers these exact bytes: another field order, a space or an
    // unquoted 7 would change it.
    EXPECT_EQ(sent[1].body, R"({"instId":"BTC-USDT-SWAP","lever":"7","mgnMode":"cross"})");
    EXPECT_EQ(sent[1].contentType, "application/json");
    EXPECT_EQ(sent[1].header("OK-ACCESS-SIGN"), "RXs92rlwFp2ZiVn575U64djrFQ4gwD9MmnohusM8R1I=");
}

// Two things are checked per reply: the text raised, and isRefusal, which tells a caller that the
// order surely does not exist. Codes 50013 and 50026, a lost reply, a gateway page and an
// unreadable body leave that open, so they raise an error without counting as refusals.
TEST_F(OkxLiveTest, RefusalsNameTheExchangeCode) {
    struct Case {
        const char* name;
        // 0 stands for a request that got no HTTP reply.
        int status;
        const char* body;
        const char* error;
        bool refusal;
    } cases[] = {
        {"an item refused in a good reply", 200,
         R"({"code":"0","msg":"","data":[{"ordId":"","sCode":"51008","sMsg":"Order failed. Insufficient USDT margin in account"}]})",
         "OKX 51008: Order failed. Insufficient USDT margin in account", true},
        {"a failed operation names the item's message", 200,
         R"({"code":"1","msg":"Operation failed.","data":[{"ordId":"","sCode":"51000","sMsg":"Parameter sz error"}]})",
         "OKX 1: Parameter sz error", true},
        {"a code without data", 200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})",
         "OKX 51001: Instrument ID does not exist", true},
        {"an empty item message keeps msg", 200, R"({"code":"50011","msg":"Rate limit reached","data":[{"sMsg":""}]})",
         "HTTP 429: OKX 50011: Rate limit reached", true},
        {"a busy system leaves the order unknown", 200,
         R"({"code":"50013","msg":"Systems are busy. Please try again later.","data":[]})",
         "OKX 50013: Systems are busy. Please try again later.", false},
        {"an item's system error too", 200,
         R"({"code":"1","msg":"Operation failed.","data":[{"ordId":"","sCode":"50026","sMsg":"System error."}]})",
         "OKX 1: System error.", false},
        {"a wrong signature", 401, R"({"msg":"Invalid Sign","code":"50113"})", "HTTP 401: Invalid Sign", true},
        {"an HTML error page", 502, "<html>bad gateway</html>",
         "HTTP 502: биржа не приняла запрос (POST /api/v5/trade/order)", false},
        {"no reply", 0, "", "HTTP 0: нет связи с биржей (POST /api/v5/trade/order)", false},
        {"a cut body", 200, R"({"code":"0","data":[{"ordId":"12)", "HTTP 200: ответ OKX не разобран: {\"code\":\"0\",\"data\":[{\"ordId\":\"12",
         false},
        {"garbage", 200, "<html>ok</html>", "HTTP 200: ответ OKX не разобран: <html>ok</html>", false},
    };
    OkxLive v("k", secret, "p");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The single reply repeats, so an order sent twice would show as a count of 2 below.
        only("POST /api/v5/trade/order", c.body, c.status);
        sent.clear();
        std::string error;
        bool refusal = false;
        try {
            // 0.01 BTC is exactly one contract, so the size check passes and the error comes from
            // the reply.
            v.limit(swap(), true, 100, 0.01, false);
        } catch (const std::exception& e) {
            error = e.what();
            // isRefusal needs the exception itself and not just its text, which is why errorOf()
            // does not serve here.
            refusal = isRefusal(e);
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(sent.size(), 1u) << "an order is never sent twice";
    }
    // The request limit named in a 200 reply paused the host as a 429 does.
    EXPECT_GT(HostLimits::instance().pauseLeft("www.okx.com"), 0);
    // The pause is kept in a process-wide instance and would otherwise reach into later requests
    // to this host.
    HostLimits::instance().forgetAll();
    const std::string huge(300, 'x');
    only("POST /api/v5/trade/order", huge);
    // The error quotes 200 of the 300 characters. size() counts bytes, and the Cyrillic prefix is
    // measured the same way on both sides, so its two-byte letters do not disturb the sum.
    EXPECT_EQ(errorOf([&] { v.limit(swap(), true, 100, 0.01, false); }).size(),
              std::string("HTTP 200: ответ OKX не разобран: ").size() + 200);
}

TEST_F(OkxLiveTest, StaleTimestampIsMeasuredAndSentOnceMore) {
    OkxLive v("k", secret, "p");
    // The connector starts with offset 0, so its first timestamp lags the exchange's clock by 40
    // s.
    serverAhead = 40000;
    // The first answer refuses the timestamp, the second is a good balance. The retry happens
    // inside balance(), so the caller sees no error.
    reply("GET /api/v5/account/balance", R"({"msg":"Timestamp request expired","code":"50102"})", 401);
    reply("GET /api/v5/account/balance", ok(R"([{"totalEq":"1000","availEq":"800"}])"));
    AccEquity b = v.balance(mkt("OKF"));
    EXPECT_DOUBLE_EQ(b.equity, 1000);
    std::vector<Sent> calls = to("/api/v5/account/balance");
    ASSERT_EQ(calls.size(), 2u);
    // One measurement takes three time requests; more would mean that the clock was measured
    // again.
    EXPECT_EQ(to("/api/v5/public/time").size(), 3u);
    // The measured offset must be in the second timestamp, and the signature made anew over it:
    // resending the old text would only be refused again.
    EXPECT_EQ(calls[1].header("OK-ACCESS-TIMESTAMP"), OkxLive::timestampText(now + 40000));
    EXPECT_NE(calls[0].header("OK-ACCESS-SIGN"), calls[1].header("OK-ACCESS-SIGN"));
}

TEST_F(OkxLiveTest, SizesGoInContractsOnSwapsAndInCoinOnSpot) {
    OkxLive v("k", secret, "p");
    reply("POST /api/v5/trade/order", ok(R"([{"ordId":"312269865356374016","clOrdId":"","sCode":"0","sMsg":""}])"));
    // 0.004 / 0.01 is 0.4 of a contract, which rounds to 0 and is refused; the 0.006 further down
    // is 0.6 and goes out as 1.
    EXPECT_EQ(errorOf([&] { v.limit(swap(), true, 100, 0.004, false); }), "объём меньше 1 контракта");
    // NaN compares false with any number, so a plain "less than one" test would let it through. It
    // must end in the same refusal.
    EXPECT_EQ(errorOf([&] { v.market(swap(), true, NAN, false, 100); }), "объём меньше 1 контракта");
    EXPECT_TRUE(sent.empty()) << "refused before any request";
    v.limit(swap(), true, 100.1, 0.006, true);
    EXPECT_EQ(v.lastOrderId, "312269865356374016");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","sz":"1","reduceOnly":true,"ordType":"limit","px":"100.1"})");
    // reduceOnly is left out when it is false, not sent as false. A market order has no px, and
    // the reference price does not appear in the body.
    v.market(swap(), false, 0.03, false, 100);
    EXPECT_EQ(sent.back().body, R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"sell","sz":"3","ordType":"market"})");
    SymbolInfo lots = swap();
    // With a step finer than the contract, sizes keep decimals: 0.0123 BTC is 1.23 contracts and
    // goes out as "1.2", not "1".
    lots.step = 0.001;   // a tenth of a contract
    EXPECT_EQ(okxOrderBody(lots, true, 0.0123, false).get("sz").str(), "1.2");
    v.limit(spot(), false, 100, 0.5, true);
    EXPECT_EQ(sent.back().body,
              R"({"instId":"BTC-USDT","tdMode":"cash","side":"sell","sz":"0.5","ordType":"limit","px":"100"})")
        << "spot has no reduce-only";
    // tgtCcy makes sz count in the base coin: 0.25 BTC and not 0.25 USDT.
    v.market(spot(), true, 0.25, false, 100);
    EXPECT_EQ(sent.back().body,
              R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","sz":"0.25","ordType":"market","tgtCcy":"base_ccy"})");
    // An accepted order without an id must clear lastOrderId, else the caller would take the
    // earlier order's id for this one's.
    only("POST /api/v5/trade/order", ok(R"([{"sCode":"0"}])"));
    v.limit(swap(), true, 100, 0.01, false);
    EXPECT_EQ(v.lastOrderId, "") << "no id given";
}

TEST_F(OkxLiveTest, StopsAndCancelsTakeTheirRoutes) {
    OkxLive v("k", secret, "p");
    reply("POST /api/v5/trade/order-algo", ok(R"([{"algoId":"681096944655273984","sCode":"0","sMsg":""}])"));
    EXPECT_TRUE(v.stop(swap(), false, 95, 0.05, true, 100));
    EXPECT_EQ(sent.back().body,
              R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"sell","sz":"5","reduceOnly":true,"ordType":"trigger","triggerPx":"95","orderPx":"-1","triggerPxType":"last"})");
    // Spot drops reduceOnly and names base_ccy, as a spot market order does, so the 0.1 is counted
    // in coins.
    EXPECT_TRUE(v.stop(spot(), true, 105, 0.1, true, 100));
    EXPECT_EQ(sent.back().body,
              R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","sz":"0.1","ordType":"trigger","triggerPx":"105","orderPx":"-1","triggerPxType":"last","tgtCcy":"base_ccy"})");
    // The body has closeFraction and no sz: the 0.05 passed in is not sent and matters only if the
    // stop falls back to a trigger order.
    PositionStop ps = v.placePositionStop(swap(), false, 90, 0.05, 100);
    EXPECT_TRUE(ps.placed);
    EXPECT_TRUE(ps.wholePosition);
    EXPECT_EQ(sent.back().body,
              R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"sell","ordType":"conditional","closeFraction":"1","reduceOnly":true,"slTriggerPx":"90","slOrdPx":"-1","slTriggerPxType":"last"})");
    // On spot the stop is a trigger order for the quantity from the start, and wholePosition false
    // tells the caller that it covers the 0.1 and no more.
    ps = v.placePositionStop(spot(), false, 90, 0.1, 100);
    EXPECT_TRUE(ps.placed);
    EXPECT_FALSE(ps.wholePosition);
    EXPECT_EQ(J::parse(sent.back().body).get("ordType").str(), "trigger");
    EXPECT_FALSE(J::parse(sent.back().body).has("reduceOnly"));

    reply("POST /api/v5/trade/cancel-algos", ok(R"([{"algoId":"681096944655273984","sCode":"0","sMsg":""}])"));
    reply("POST /api/v5/trade/cancel-order", ok(R"([{"ordId":"7","sCode":"0","sMsg":""}])"));
    UOrder algo;
    // openOrders() marks stops with this prefix; cancel() picks the route by it and strips it from
    // the id it sends. A stop's id without it would go to the plain cancel.
    algo.id = "algo:681096944655273984";
    v.cancel(swap(), algo);
    EXPECT_EQ(sent.back().path(), "/api/v5/trade/cancel-algos");
    // This route takes a list even for one order, while the plain cancel below takes a bare
    // object.
    EXPECT_EQ(sent.back().body, R"([{"algoId":"681096944655273984","instId":"BTC-USDT-SWAP"}])");
    UOrder plain;
    plain.id = "7";
    v.cancel(spot(), plain);
    EXPECT_EQ(sent.back().body, R"({"instId":"BTC-USDT","ordId":"7"})");
    only("POST /api/v5/trade/cancel-order",
         R"({"code":"1","msg":"","data":[{"ordId":"7","sCode":"51400","sMsg":"Order cancellation failed as the order has been filled, canceled or does not exist."}]})");
    // A cancel that finds the order gone is raised like other refusals, so the caller has to
    // decide whether that matters.
    EXPECT_EQ(errorOf([&] { v.cancel(spot(), plain); }),
              "OKX 1: Order cancellation failed as the order has been filled, canceled or does not exist.");
}

// The whole-position stop falls back to a trigger order for the quantity
// after a refusal only: after a lost reply the conditional order may rest
// on the exchange.
TEST_F(OkxLiveTest, PositionStopFallsBackOnRefusalsOnly) {
    OkxLive v("k", secret, "p");
    struct Case {
        const char* name;
        int status;
        const char* body;
        bool fallsBack;
    } cases[] = {
        {"refused by code", 200, R"({"code":"1","msg":"","data":[{"sCode":"51277","sMsg":"TP trigger price cannot be higher than the last price"}]})", true},
        {"refused by status", 400, R"({"code":"51000","msg":"Parameter closeFraction error"})", true},
        {"no reply", 0, "", false},
        {"gateway", 504, "", false},
        {"unreadable", 200, "<html></html>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // replies and served are cleared together: reply() appends, and a count left from the
        // previous case would skip this case's first answer.
        sent.clear();
        replies.clear();
        served.clear();
        reply("POST /api/v5/trade/order-algo", c.body, c.status);
        // This would accept a second stop, so a wrong fallback shows as a second request and a
        // missing exception.
        reply("POST /api/v5/trade/order-algo", ok(R"([{"algoId":"9","sCode":"0"}])"));
        if (c.fallsBack) {
            // The fallback names the quantity, 0.02 BTC as sz "2", so the stop no longer follows
            // the whole position and wholePosition must be false.
            PositionStop ps = v.placePositionStop(swap(), true, 110, 0.02, 100);
            EXPECT_TRUE(ps.placed);
            EXPECT_FALSE(ps.wholePosition);
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[1].body,
                      R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","sz":"2","reduceOnly":true,"ordType":"trigger","triggerPx":"110","orderPx":"-1","triggerPxType":"last"})");
        } else {
            EXPECT_THROW(v.placePositionStop(swap(), true, 110, 0.02, 100), LiveError);
            EXPECT_EQ(sent.size(), 1u) << "no second stop";
        }
    }
}

// An account in long/short mode refuses an order without posSide; after that
// refusal (and only after one) every swap order of the key names its side.
TEST_F(OkxLiveTest, LongShortAccountGetsPosSideAfterTheRefusalNamingIt) {
    // 51000 is also the code of a wrong sz in the refusal test above, which sends nothing again,
    // so the word posSide in the message is what turns the form.
    const std::string posSideRefusal =
        R"({"code":"1","msg":"","data":[{"ordId":"","sCode":"51000","sMsg":"Parameter posSide error"}]})";
    OkxLive v("k", secret, "p");
    reply("POST /api/v5/trade/order", posSideRefusal);
    reply("POST /api/v5/trade/order", ok(R"([{"ordId":"77","sCode":"0"}])"));
    v.limit(swap(), true, 100, 0.02, false);
    std::vector<Sent> posts = to("/api/v5/trade/order");
    // limit() returns normally after the second request; the refusal in between does not reach the
    // caller.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body, R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","sz":"2","ordType":"limit","px":"100"})");
    EXPECT_EQ(posts[1].body,
              R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","posSide":"long","sz":"2","ordType":"limit","px":"100"})");
    EXPECT_EQ(v.lastOrderId, "77");
    EXPECT_TRUE(v.hedgeMode());
    // From now on in one request each: the side opened, or closed when reduce-only.
    struct Case {
        const char* name;
        // A callable, so that the order is placed inside the loop, after sent was cleared.
        std::function<void()> place;
        const char* path;
        const char* body;
    };
    // posSide is long when buy and reduce-only differ, else short: a plain buy and a reducing sell
    // name the long, a plain sell and a reducing buy the short. It takes the place of reduceOnly,
    // so none of these bodies carries both.
    const Case cases[] = {
        {"buy opens the long", [&] { v.limit(swap(), true, 99, 0.01, false); }, "/api/v5/trade/order",
         R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","posSide":"long","sz":"1","ordType":"limit","px":"99"})"},
        {"sell opens the short", [&] { v.market(swap(), false, 0.01, false, 100); }, "/api/v5/trade/order",
         R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"sell","posSide":"short","sz":"1","ordType":"market"})"},
        {"reduce-only sell closes the long", [&] { v.limit(swap(), false, 101, 0.01, true); }, "/api/v5/trade/order",
         R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"sell","posSide":"long","sz":"1","ordType":"limit","px":"101"})"},
        {"reduce-only buy stop closes the short", [&] { v.stop(swap(), true, 110, 0.01, true, 100); },
         "/api/v5/trade/order-algo",
         R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","posSide":"short","sz":"1","ordType":"trigger","triggerPx":"110","orderPx":"-1","triggerPxType":"last"})"},
        {"position stop of the long", [&] { v.placePositionStop(swap(), false, 90, 0.01, 100); },
         "/api/v5/trade/order-algo",
         R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"sell","posSide":"long","ordType":"conditional","closeFraction":"1","slTriggerPx":"90","slOrdPx":"-1","slTriggerPxType":"last"})"},
        {"spot as ever", [&] { v.limit(spot(), true, 100, 0.5, false); }, "/api/v5/trade/order",
         R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","sz":"0.5","ordType":"limit","px":"100"})"},
    };
    only("POST /api/v5/trade/order", ok(R"([{"ordId":"78","sCode":"0"}])"));
    only("POST /api/v5/trade/order-algo", ok(R"([{"algoId":"9","sCode":"0"}])"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        c.place();
        // One request shows that the form was remembered and not learnt again through another
        // refusal.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].path(), c.path);
        EXPECT_EQ(sent[0].body, c.body);
    }
    // An account set back to net mode refuses posSide the same way: back to the net form.
    sent.clear();
    // only() rewinds the count left by the cases above, so the next order meets the refusal first
    // and the acceptance second.
    only("POST /api/v5/trade/order", posSideRefusal);
    reply("POST /api/v5/trade/order", ok(R"([{"ordId":"79","sCode":"0"}])"));
    v.limit(swap(), false, 101, 0.01, true);
    ASSERT_EQ(sent.size(), 2u);
    // reduceOnly has to come back when posSide goes: without it the net form would let this sell
    // open a short.
    EXPECT_EQ(sent[1].body,
              R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"sell","sz":"1","reduceOnly":true,"ordType":"limit","px":"101"})");
    EXPECT_FALSE(v.hedgeMode());
}

// Nothing but a refusal naming posSide sends an order again, and nothing
// else turns the form.
TEST_F(OkxLiveTest, OtherAnswersNeverSendASecondOrder) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        // The market decides too: the same posSide refusal turns the form on a swap and changes
        // nothing on spot.
        SymbolInfo s;
    };
    // The 50026 row names posSide in its message, but its code leaves the outcome unknown: the
    // order may exist, so the message alone must not cause a second one.
    const Case cases[] = {
        {"another refusal", 200, R"({"code":"1","msg":"","data":[{"sCode":"51008","sMsg":"Insufficient margin"}]})",
         swap()},
        {"no reply", 0, "", swap()},
        {"gateway", 504, "", swap()},
        {"outcome unknown", 200, R"({"code":"1","msg":"","data":[{"sCode":"50026","sMsg":"System error posSide"}]})",
         swap()},
        {"spot", 200, R"({"code":"1","msg":"","data":[{"sCode":"51000","sMsg":"Parameter posSide error"}]})", spot()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        replies.clear();
        served.clear();
        // A new connector per case, as the form it has learnt lasts for the life of the object.
        OkxLive v("k", secret, "p");
        reply("POST /api/v5/trade/order", c.body, c.status);
        reply("POST /api/v5/trade/order", ok(R"([{"ordId":"77","sCode":"0"}])"));
        EXPECT_THROW(v.limit(c.s, true, 100, 0.02, false), std::exception);
        EXPECT_EQ(to("/api/v5/trade/order").size(), 1u);
        EXPECT_FALSE(v.hedgeMode());
    }
}

TEST_F(OkxLiveTest, OpenOrdersListPlainAndAlgoOrders) {
    OkxLive v("k", secret, "p");
    // qty is what remains, converted to coins: order 301 gives (5 - 2) * 0.01 = 0.03. Order 302
    // has no accFillSz, which counts as 0.
    reply("GET /api/v5/trade/orders-pending",
          ok(R"([{"instId":"BTC-USDT-SWAP","ordId":"301","side":"buy","px":"90.5","sz":"5","accFillSz":"2"},
                 {"instId":"BTC-USDT-SWAP","ordId":"302","side":"sell","ordType":"market","px":"","sz":"3"},
                 {"instId":"BTC-USDT-SWAP","ordId":"303","side":"sell","px":"120","sz":"1","accFillSz":"1"}])"));
    // The trigger price sits in a field that depends on the kind of stop, and empty fields are
    // passed over: 401 takes 130 from tpTriggerPx, 402 takes 88 from slTriggerPx and 501 takes 77
    // from triggerPx.
    reply("GET /api/v5/trade/orders-algo-pending",   // the conditional read, then the trigger read
          ok(R"([{"algoId":"401","side":"sell","slTriggerPx":"","tpTriggerPx":"130","triggerPx":"","sz":"4"},
                 {"algoId":"402","side":"buy","slTriggerPx":"88","sz":""}])"));
    reply("GET /api/v5/trade/orders-algo-pending",
          ok(R"([{"algoId":"501","side":"buy","triggerPx":"77","sz":"1"}])"));
    const SymbolInfo s = swap();
    std::vector<UOrder> o = v.openOrders(s);
    // Three plain orders, then two conditional ones, then one trigger order, in the order of the
    // reads; the indexes below rely on it.
    ASSERT_EQ(o.size(), 6u);
    EXPECT_EQ(o[0].id, "301");
    EXPECT_TRUE(o[0].buy);
    EXPECT_DOUBLE_EQ(o[0].price, 90.5);
    EXPECT_NEAR(o[0].qty, 0.03, 1e-12);
    EXPECT_FALSE(o[0].stop);
    EXPECT_EQ(o[1].price, 0) << "a market order names no price";
    EXPECT_NEAR(o[1].qty, 0.03, 1e-12) << "nothing filled";
    // A fully filled order stays in the list with quantity 0 and is not dropped.
    EXPECT_EQ(o[2].qty, 0) << "all of it filled";
    EXPECT_EQ(o[3].id, "algo:401");
    EXPECT_TRUE(o[3].stop);
    EXPECT_FALSE(o[3].buy);
    EXPECT_DOUBLE_EQ(o[3].price, 130);
    EXPECT_NEAR(o[3].qty, 0.04, 1e-12);
    EXPECT_DOUBLE_EQ(o[4].price, 88);
    // An empty sz reads as 0 and leaves the rest of the list usable, unlike an empty pos, which
    // makes position() raise.
    EXPECT_EQ(o[4].qty, 0);
    EXPECT_EQ(o[5].id, "algo:501");
    EXPECT_EQ(o[5].price, 77);
    std::vector<Sent> algos = to("/api/v5/trade/orders-algo-pending");
    ASSERT_EQ(algos.size(), 2u);
    EXPECT_EQ(algos[0].pathAndQuery(), "/api/v5/trade/orders-algo-pending?ordType=conditional&instId=BTC-USDT-SWAP");
    EXPECT_EQ(algos[1].pathAndQuery(), "/api/v5/trade/orders-algo-pending?ordType=trigger&instId=BTC-USDT-SWAP");
    EXPECT_EQ(to("/api/v5/trade/orders-pending")[0].pathAndQuery(), "/api/v5/trade/orders-pending?instId=BTC-USDT-SWAP");

    EXPECT_FALSE(v.readOpenOrders(s).incomplete);
    // A failing stop read leaves what was read, marked incomplete; a failing
    // plain read raises.
    only("GET /api/v5/trade/orders-algo-pending", R"({"code":"50001","msg":"Service temporarily unavailable"})", 503);
    // openOrders() gives the three plain orders with no sign that the stops are missing; a caller
    // that must know uses readOpenOrders().
    EXPECT_EQ(v.openOrders(s).size(), 3u);
    const OrdersRead part = v.readOpenOrders(s);
    EXPECT_EQ(part.orders.size(), 3u);
    EXPECT_TRUE(part.incomplete);
    EXPECT_NE(part.missing, "");
    only("GET /api/v5/trade/orders-pending", "<html></html>", 502);
    EXPECT_THROW(v.openOrders(s), LiveError);
    // Spot quantities are coins.
    only("GET /api/v5/trade/orders-pending", ok(R"([{"ordId":"1","side":"buy","px":"1","sz":"0.5","accFillSz":"0.1"}])"));
    only("GET /api/v5/trade/orders-algo-pending", ok("[]"));
    o = v.openOrders(spot());
    ASSERT_EQ(o.size(), 1u);
    EXPECT_NEAR(o[0].qty, 0.4, 1e-12);
}

TEST_F(OkxLiveTest, BalancesAndPositions) {
    OkxLive v("k", secret, "p");
    // Serves the balances and the spot positions alike, since both ask the same path and the query
    // is not part of the lookup.
    reply("GET /api/v5/account/balance",
          ok(R"([{"totalEq":"1500.5","adjEq":"1200","availEq":"","details":[
                 {"ccy":"USDT","eq":"100","availBal":"60"},{"ccy":"USDC","eq":"50","availBal":"50"},
                 {"ccy":"BUSD","eq":"5","availBal":""},{"ccy":"BTC","eq":"0.5","availBal":"0.5"}]}])"));
    AccEquity b = v.balance(mkt("OKS"));
    // The dollar coins are added at face value, 100 + 50 + 5; the 0.5 BTC is left out.
    EXPECT_DOUBLE_EQ(b.equity, 155);
    // 60 + 50; the empty availBal of BUSD adds nothing.
    EXPECT_DOUBLE_EQ(b.available, 110);
    b = v.balance(mkt("OKF"));
    EXPECT_DOUBLE_EQ(b.equity, 1500.5);
    EXPECT_DOUBLE_EQ(b.available, 1200) << "no available equity: the adjusted one";
    VenuePos p = v.position(spot());
    EXPECT_DOUBLE_EQ(p.qty, 0.5);
    EXPECT_TRUE(std::isnan(p.entry) && std::isnan(p.liquidation) && std::isnan(p.mark));
    EXPECT_EQ(sent.back().pathAndQuery(), "/api/v5/account/balance?ccy=BTC");
    // The hook repeats the same reply, which has no ETH row: the position must be 0 and not the
    // BTC amount.
    SymbolInfo eth = spot();
    eth.base = "ETH";
    EXPECT_EQ(v.position(eth).qty, 0);

    reply("GET /api/v5/account/positions",
          ok(R"([{"instId":"BTC-USDT-SWAP","pos":"0","posSide":"net","avgPx":"1"},
                 {"instId":"BTC-USDT-SWAP","pos":"3","posSide":"long","avgPx":"100","liqPx":"0","markPx":"101.5"},
                 {"instId":"BTC-USDT-SWAP","pos":"2","posSide":"short","avgPx":"120","liqPx":"150","markPx":"9"},
                 {"instId":"BTC-USDT-SWAP","pos":"-4","posSide":"net","avgPx":"130"}])"));
    p = v.position(swap());
    // The rows add up with their signs: the short side's positive "2" counts as -2, while the net
    // row brings its own minus.
    EXPECT_NEAR(p.qty, (3 - 2 - 4) * 0.01, 1e-12);
    // Entry and mark come from the first row that has a size: the empty row's avgPx of 1 is
    // skipped, and the later rows are not averaged in.
    EXPECT_DOUBLE_EQ(p.entry, 100);
    // The 150 of the next row is not taken in its place either.
    EXPECT_TRUE(std::isnan(p.liquidation)) << "a liquidation of \"0\" is none";
    EXPECT_DOUBLE_EQ(p.mark, 101.5);
    EXPECT_EQ(sent.back().pathAndQuery(), "/api/v5/account/positions?instId=BTC-USDT-SWAP");
    // A row without its size fails the read: no position is taken as flat.
    only("GET /api/v5/account/positions", ok(R"([{"instId":"BTC-USDT-SWAP","pos":"","posSide":"net"}])"));
    EXPECT_THROW(v.position(swap()), BadNumber);
    // An empty list, unlike a row without its size, does mean a flat position: quantity 0 and NaN
    // for the prices.
    only("GET /api/v5/account/positions", ok("[]"));
    p = v.position(swap());
    EXPECT_EQ(p.qty, 0);
    EXPECT_TRUE(std::isnan(p.entry) && std::isnan(p.liquidation) && std::isnan(p.mark));
}

TEST_F(OkxLiveTest, LeverageAndPriceBand) {
    OkxLive v("k", secret, "p");
    reply("GET /api/v5/account/leverage-info", ok(R"([{"instId":"BTC-USDT-SWAP","lever":"20","mgnMode":"cross"}])"));
    EXPECT_EQ(v.leverage(swap()), 20);
    EXPECT_EQ(sent.back().pathAndQuery(), "/api/v5/account/leverage-info?instId=BTC-USDT-SWAP&mgnMode=cross");
    only("GET /api/v5/account/leverage-info", ok("[]"));
    // 0 stands for an unknown leverage: an empty list raises no error.
    EXPECT_EQ(v.leverage(swap()), 0);
    reply("GET /api/v5/public/instruments", ok(R"([{"instId":"BTC-USDT-SWAP","lever":"125","ctVal":"0.01"}])"));
    EXPECT_EQ(v.maxLeverage(swap()), 125);
    EXPECT_EQ(sent.back().url, "https://www.okx.com/api/v5/public/instruments?instType=SWAP&instId=BTC-USDT-SWAP");
    EXPECT_TRUE(sent.back().headers.empty()) << "public";
    only("GET /api/v5/public/instruments", ok("[{}]"));
    EXPECT_EQ(v.maxLeverage(swap()), 0);

    sent.clear();
    EXPECT_EQ(v.leverage(spot()), 0);
    EXPECT_EQ(v.maxLeverage(spot()), 0);
    v.setLeverage(spot(), 5);
    EXPECT_TRUE(sent.empty()) << "spot has no leverage";

    reply("GET /api/v5/public/price-limit", ok(R"([{"instId":"BTC-USDT-SWAP","buyLmt":"105","sellLmt":"96"}])"));
    // The distance is a share of the reference price, upwards for a buy (105 / 100 - 1) and
    // downwards for a sell (1 - 96 / 100 = 0.04), so both come out positive.
    EXPECT_NEAR(v.priceLimit(swap(), true, 100), 0.05, 1e-12);
    EXPECT_NEAR(v.priceLimit(swap(), false, 100), 0.04, 1e-12);
    // There is no share of a zero reference; NaN tells the caller that no band is known.
    EXPECT_TRUE(std::isnan(v.priceLimit(swap(), true, 0)));
    EXPECT_TRUE(sent.back().headers.empty());
    // Both limits lie on the wrong side of 100 and would give a distance of -0.01. NaN is returned
    // instead of a negative band.
    only("GET /api/v5/public/price-limit", ok(R"([{"buyLmt":"99","sellLmt":"101"}])"));
    EXPECT_TRUE(std::isnan(v.priceLimit(swap(), true, 100)));
    EXPECT_TRUE(std::isnan(v.priceLimit(swap(), false, 100)));
    only("GET /api/v5/public/price-limit", ok("[]"));
    EXPECT_TRUE(std::isnan(v.priceLimit(swap(), true, 100)));
}

TEST_F(OkxLiveTest, LoginFrameOfTheOrderSocket) {
    // One millisecond before the next second: the login must carry 1704164645, cut and not rounded
    // up to 1704164646.
    now = 1704164645999;
    const std::string frame = okxWsLogin("the-key", secret, "the-pass");
    // Signature of "1704164645GET/users/self/verify", by Python's hmac.
    EXPECT_EQ(frame, R"({"op":"login","args":[{"apiKey":"the-key","passphrase":"the-pass","timestamp":"1704164645",)"
                     R"("sign":"wSZe9U+pghhtPVI2bFaEe2ojk2kKCQ79+1NfOJHqnk0="}]})");
}

TEST(OkxMakeVenue, BuildsTheConnectorFromTrimmedKeys) {
    // Blanks, a line end and a tab, as pasted keys may have them. Left in place they would change
    // the header values and the signature.
    std::map<std::string, std::string> stored = {{"OKX.key", " k1 "}, {"OKX.secret", "s1\n"}, {"OKX.pass", "\tp1"}};
    KeyStore keys;
    // The count check keeps stored[n] from adding an empty entry for a name that is not there.
    keys.get = [&](const std::string& n) { return stored.count(n) ? stored[n] : std::string(); };
    for (const char* market : {"OKF", "OKS"}) {
        const KeySpec* row = keySpecFor(mkt(market));
        ASSERT_NE(row, nullptr);
        std::unique_ptr<Venue> v = makeVenue(*row, keys, lighterDefaultApiIndex);
        auto* okx = dynamic_cast<OkxLive*>(v.get());
        ASSERT_NE(okx, nullptr) << market;
        EXPECT_EQ(okx->key, "k1");
        EXPECT_EQ(okx->secret, "s1");
        EXPECT_EQ(okx->pass, "p1");
    }
}

// An order channel as the connector sees it: scripted replies by request.
struct FakeChannel : lv::WsRpc {
    std::mutex mu;
    // requests and ids grow together, so requests[i] was sent under ids[i].
    std::vector<std::string> requests;
    std::vector<std::string> ids;
    // Left empty, the channel returns an empty string, which the connector takes as "not sent" and
    // answers by going over REST. A function that throws plays the time-out.
    std::function<std::string(const J& request)> answer;
    std::string call(const std::string& id, const std::string& request, int32_t timeoutMs) override {
        EXPECT_EQ(timeoutMs, 5000);
        std::function<std::string(const J&)> a;
        {
            std::lock_guard<std::mutex> lock(mu);
            ids.push_back(id);
            requests.push_back(request);
            // Copied under the lock and called outside it, so one slow answer does not hold up
            // calls from other threads.
            a = answer;
        }
        return a ? a(J::parse(request)) : std::string();
    }
};

class OkxSocketTest : public OkxLiveTest {
protected:
    std::vector<WsRpcSpec> specs;
    // One object for the whole test: the factory returns it at each request, and the size of specs
    // tells how often it was asked.
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    void SetUp() override {
        OkxLiveTest::SetUp();
        // With a factory installed the connector gets a channel; the base fixture installs none,
        // so its orders go over REST.
        wsRpcHooks() = [this](const WsRpcSpec& asked) {
            specs.push_back(asked);
            return channel;
        };
    }
    void TearDown() override {
        // The factory captures the fixture, so it is removed while the fixture still exists.
        wsRpcHooks() = nullptr;
        OkxLiveTest::TearDown();
    }
    // Echoes the request's id and op. code is the outcome of the whole request, item the one entry
    // of data with its own sCode.
    static std::string answered(const J& r, const std::string& code, const std::string& item) {
        return R"({"id":")" + r.get("id").str() + R"(","op":")" + r.get("op").str() + R"(","code":")" + code +
               R"(","msg":"","data":[)" + item + "]}";
    }
};

TEST_F(OkxSocketTest, OrdersAndCancelsGoOverTheChannelWhileItAnswers) {
    OkxLive v("api-key", secret, "pass");
    reply("GET /api/v5/account/balance", ok(R"([{"totalEq":"1"}])"));
    v.balance(mkt("OKF"));
    ASSERT_EQ(specs.size(), 1u) << "a signed read opens the channel ahead of the first order";
    // A reference into specs, valid only as long as no second spec is added; the check that one
    // channel serves both markets also guards it.
    const WsRpcSpec& made = specs[0];
    EXPECT_EQ(made.url, "wss://ws.okx.com:443/ws/v5/private");
    EXPECT_EQ(made.ping, "ping");
    EXPECT_EQ(made.pingMs, 25000);
    EXPECT_FALSE(made.orders) << "the data route";
    ASSERT_TRUE(made.login && made.onAuth && made.replyId);
    EXPECT_EQ(J::parse(made.login()).get("args").at(0).get("apiKey").str(), "api-key");
    // 1 means logged in and -1 refused; 0 is a message that does not concern the login, such as an
    // order's reply.
    EXPECT_EQ(made.onAuth(J::parse(R"({"event":"login","code":"0","msg":"","connId":"a4d3ae55"})")), 1);
    EXPECT_EQ(made.onAuth(J::parse(R"({"event":"login","code":"60009","msg":"Login failed."})")), -1);
    EXPECT_EQ(made.onAuth(J::parse(R"({"event":"error","code":"60012","msg":"Invalid request"})")), -1);
    EXPECT_EQ(made.onAuth(J::parse(R"({"id":"1","op":"order","code":"0"})")), 0);
    // The id ties a reply to the call waiting for it, so numbers and booleans become text; a null
    // id gives "", which names no request.
    EXPECT_EQ(made.replyId(J::parse(R"({"id":"1512","op":"order"})")), "1512");
    EXPECT_EQ(made.replyId(J::parse(R"({"id":77})")), "77");
    EXPECT_EQ(made.replyId(J::parse(R"({"id":true})")), "true");
    EXPECT_EQ(made.replyId(J::parse(R"({"id":null})")), "");
    v.position(spot());
    EXPECT_EQ(specs.size(), 1u) << "one channel for both markets";

    channel->answer = [](const J& r) { return answered(r, "0", R"({"ordId":"12345689","sCode":"0","sMsg":""})"); };
    // Forgets the reads made so far; from here an entry in sent means that something went over
    // REST.
    sent.clear();
    v.limit(swap(), true, 100, 0.02, false);
    EXPECT_EQ(v.lastOrderId, "12345689");
    EXPECT_TRUE(sent.empty()) << "nothing over REST";
    ASSERT_EQ(channel->requests.size(), 1u);
    // The id in the text must be the one call() was given, else the reply would not find its
    // caller. args holds the REST body unchanged, inside a list.
    EXPECT_EQ(channel->requests[0], R"({"id":")" + channel->ids[0] +
                                        R"(","op":"order","args":[{"instId":"BTC-USDT-SWAP","tdMode":"cross",)"
                                        R"("side":"buy","sz":"2","ordType":"limit","px":"100"}]})");
    UOrder o;
    o.id = "12345689";
    v.cancel(swap(), o);
    EXPECT_EQ(channel->requests[1], R"({"id":")" + channel->ids[1] +
                                        R"(","op":"cancel-order","args":[{"instId":"BTC-USDT-SWAP","ordId":"12345689"}]})");
    // Equal ids would mix up the replies of two requests under way at once.
    EXPECT_NE(channel->ids[0], channel->ids[1]);
    EXPECT_TRUE(sent.empty());

    // Stops and stop cancels have no channel operation.
    reply("POST /api/v5/trade/order-algo", ok(R"([{"algoId":"5","sCode":"0"}])"));
    reply("POST /api/v5/trade/cancel-algos", ok(R"([{"algoId":"5","sCode":"0"}])"));
    v.stop(swap(), false, 95, 0.01, true, 100);
    o.id = "algo:5";
    v.cancel(swap(), o);
    // sent was last cleared before the first order, so these two are the stop and its cancel.
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(channel->requests.size(), 2u);

    // A refusal on the channel is the call's error and nothing goes over REST.
    channel->answer = [](const J& r) {
        return answered(r, "1", R"({"ordId":"","sCode":"51008","sMsg":"Order failed. Insufficient USDT margin in account"})");
    };
    sent.clear();
    EXPECT_EQ(errorOf([&] { v.market(swap(), true, 0.01, false, 100); }),
              "OKX 1: Order failed. Insufficient USDT margin in account");
    EXPECT_TRUE(sent.empty());

    // No reply within the time-out: raised, never repeated over REST.
    channel->answer = [](const J&) -> std::string { throw LiveError(rpcTimeoutText(5000)); };
    // The order may have reached the exchange before the time ran out, so a repeat over REST could
    // place it twice. The text reaches the caller unchanged.
    EXPECT_EQ(errorOf([&] { v.limit(swap(), true, 100, 0.01, false); }), rpcTimeoutText(5000));
    EXPECT_TRUE(sent.empty());

    // A channel not logged in: REST.
    channel->answer = nullptr;
    // The channel now returns "", meaning that nothing was sent, so going over REST cannot double
    // the order.
    reply("POST /api/v5/trade/order", ok(R"([{"ordId":"8","sCode":"0"}])"));
    v.limit(swap(), false, 120, 0.01, false);
    EXPECT_EQ(v.lastOrderId, "8");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path(), "/api/v5/trade/order");
}

// Workers, the PnL reader and the private stream use one venue at once: the
// channel is made once and every call gets it.
TEST_F(OkxSocketTest, SeveralThreadsShareOneChannel) {
    OkxLive v("k", secret, "p");
    reply("GET /api/v5/trade/orders-pending", ok("[]"));
    reply("GET /api/v5/trade/orders-algo-pending", ok("[]"));
    // Set before the threads start; from then on they only copy it, under the channel's own lock.
    channel->answer = [](const J& r) { return answered(r, "0", R"({"ordId":"1","sCode":"0"})"); };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Threads 0 and 2 read orders over REST, 1 and 3 cancel over the channel. t is captured by
    // value because the loop goes on changing it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                if (t % 2 == 0) {
                    if (!v.openOrders(swap()).empty()) ++wrong;
                } else {
                    UOrder o;
                    o.id = "1";
                    v.cancel(swap(), o);
                }
            }
        });
    // The checks below read specs and requests without a lock, so the threads must have ended
    // first.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // A second spec would mean that two threads found no channel at the same moment and made one
    // each.
    EXPECT_EQ(specs.size(), 1u);
    // Two cancelling threads with 20 cancels each; one lost, repeated or sent over REST would
    // change the count.
    EXPECT_EQ(channel->requests.size(), 40u);
}

}  // namespace
