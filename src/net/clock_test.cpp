/*
 * Runs the REST request routine, the clock correction and the small request helpers against a
 * scripted transport and a clock that moves only by hand. RestFixture points the program-wide
 * hooks at its own fields. A test scripts replies or turns on serveTime, calls the code, then
 * checks which requests, waits and log lines were recorded. The clock atomics, the hooks and the
 * HostLimits singleton outlive a test, so fixtures and tests reset what they touch. The remaining
 * tests call parsing, encoding, id and error-filing helpers directly, mostly as tables of cases
 * whose name or input is printed on failure.
 */
#include "net/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "core/json.h"
#include "core/symbols.h"
#include "net/host_limits.h"

namespace {

// One request as the transport received it. restHook fills it by position as {m, u, b, ct, h}, and
// the first four members are all strings, so a changed order here would still compile and mix up
// the recorded values.
struct Sent {
    std::string method, url, body, contentType;
    HttpHeaders headers;
};

// A scripted REST transport and a clock that moves only when told.
struct RestFixture : ::testing::Test {
    std::vector<HttpReply> replies;  // one per send; the last repeats
    std::vector<Sent> sent;
    // Milliseconds since 1970, moved by the transport while serveTime is on or by the test itself.
    // Time stands still between requests, so expected stamps can be exact.
    int64_t now = 1700000000000;
    int64_t rttMs = 40;
    // How far the simulated server clock is ahead of now, in ms. A positive value means the
    // computer is slow and needs a positive correction; a negative one means it is fast.
    int64_t serverAhead = 0;
    // While true, the transport answers every request with a server time, whatever its URL, and
    // replies is not used.
    bool serveTime = false;
    std::vector<std::string> clockLines;
    std::vector<int64_t> sleeps;
    bool bridgeTrouble = false;

    // Starts each test without a correction and with an open retry window: clockRetryAt at 0 lies
    // far more than 15 s before now, so the first clock refusal may measure at once. The hooks
    // capture this, so they must not outlive the fixture.
    void SetUp() override {
        clockOffsetMs = 0;
        clockCheckedAt = 0;
        clockRetryAt = 0;
        systemMsHook = [this] { return now; };
        restSleepHook = [this](int64_t ms) { sleeps.push_back(ms); };
        clockLogHook = [this](const std::string& s) { clockLines.push_back(s); };
        // Trouble is reported for this one host name and compared exactly, so tests can tell
        // whether the caller passed the bare host of the URL.
        bridgeTroubleHook = [this](const std::string& host) { return bridgeTrouble && host == "api.bybit.com"; };
        restHook = [this](const std::string& m, const std::string& u, const HttpHeaders& h, const std::string& b,
                          const std::string& ct) {
            sent.push_back({m, u, b, ct, h});
            if (serveTime) {
                // The server stamps its time halfway through the round trip. With rttMs 40 the
                // stamp is taken 20 ms after the send and the reply arrives 20 ms later, so an
                // estimate from the midpoint gives exactly serverAhead. The second step is written
                // as a difference so that an odd rttMs loses no millisecond.
                now += rttMs / 2;
                HttpReply r{200, "{\"serverTime\":" + std::to_string(now + serverAhead) + "}"};
                now += rttMs - rttMs / 2;
                return r;
            }
            // The position in the script is the number of requests recorded so far, so clearing
            // sent also restarts the script at its first reply. Without scripted replies a default
            // HttpReply is returned.
            std::size_t i = sent.size() - 1;
            return replies.empty() ? HttpReply{} : replies[i < replies.size() ? i : replies.size() - 1];
        };
    }
    // The hooks refer to this fixture and must be gone before it is destroyed. The correction is
    // zeroed because tests without the fixture share it; the two time stamps are zeroed by the
    // next SetUp.
    void TearDown() override {
        restHook = nullptr;
        systemMsHook = nullptr;
        restSleepHook = nullptr;
        clockLogHook = nullptr;
        bridgeTroubleHook = nullptr;
        clockOffsetMs = 0;
    }
    // Turns the expected LiveError into its text for a plain comparison. A successful request
    // gives "(no error)", which matches no expected text, and an exception of another type passes
    // through and fails the test.
    std::string errorOf(const std::string& method, const std::string& url, const std::string& body = "") {
        try {
            liveErrorOf(method, url, {}, body, "application/json");
        } catch (const LiveError& e) {
            return e.what();
        }
        return "(no error)";
    }
};

using LiveErrorOf = RestFixture;

// A 204 stands for success here, so the status need not be exactly 200. The content type is
// dropped only when a GET has no body: a POST with an empty body keeps it, and so does a GET that
// carries one.
TEST_F(LiveErrorOf, SuccessReturnsBodyAndGetWithoutBodyHasNoContentType) {
    replies = {{204, "ok"}};
    EXPECT_EQ(liveErrorOf("GET", "https://api.bybit.com/v5/x", {{"X-A", "1"}}, "", "application/json"), "ok");
    EXPECT_EQ(liveErrorOf("POST", "https://api.bybit.com/v5/x", {}, "", "application/json"), "ok");
    EXPECT_EQ(liveErrorOf("GET", "https://api.bybit.com/v5/x", {}, "a=1", "text/plain"), "ok");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].contentType, "");
    EXPECT_EQ(sent[0].headers, (HttpHeaders{{"X-A", "1"}}));
    EXPECT_EQ(sent[1].contentType, "application/json");
    EXPECT_EQ(sent[2].contentType, "text/plain");
}

// The three bodies differ so that the text shows which reply was used: the error comes from the
// last attempt, not from the first failure.
TEST_F(LiveErrorOf, GetIsSentThreeTimesAndTheThirdReplyNamesTheError) {
    replies = {{503, "first"}, {503, "second"}, {503, "third"}};
    EXPECT_EQ(errorOf("GET", "https://api.bybit.com/v5/order/realtime?x=1"), "HTTP 503: third");
    EXPECT_EQ(sent.size(), 3u);
}

// The sends column is the rule in numbers: a GET goes out three times after 0, 405, 502, 503, 504,
// 520 or 524, but once after 500, 525, 429 or 400. POST and DELETE go out once even after 0 or
// 503, because the first one may already have taken effect and a repeat could carry it out twice.
TEST_F(LiveErrorOf, OnlyGatewayAndTransportFailuresOfGetAreRepeated) {
    struct Case {
        const char* method;
        int status;
        std::size_t sends;
    } cases[] = {
        {"POST", 503, 1}, {"DELETE", 0, 1}, {"GET", 0, 3},   {"GET", 405, 3}, {"GET", 502, 3},
        {"GET", 504, 3},  {"GET", 520, 3},  {"GET", 524, 3}, {"GET", 525, 1}, {"GET", 500, 1},
        {"GET", 429, 1},  {"GET", 400, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        // Restarts both the count and the reply script; otherwise the sends of the previous case
        // would be counted again.
        sent.clear();
        replies = {{c.status, ""}};
        errorOf(c.method, "https://api.bybit.com/v5/x");
        EXPECT_EQ(sent.size(), c.sends);
    }
    // A success on the second send ends the repeats.
    sent.clear();
    replies = {{502, ""}, {200, "fine"}};
    EXPECT_EQ(liveErrorOf("GET", "https://api.bybit.com/v5/x", {}, "", ""), "fine");
    EXPECT_EQ(sent.size(), 2u);
}

// Shows how the text is built. The message comes from msg, message, label or retMsg, and an empty
// msg is passed over. A body that is no JSON object is used raw, cut at 200 characters, or at 160
// for a 429 or 418. Request limits, a lost reply and an HTML page also name the method and the
// path, without the query, and a URL without a path shows "/".
TEST_F(LiveErrorOf, ErrorTexts) {
    struct Case {
        const char* name;
        const char* method;
        int status;
        std::string body;
        std::string url;
        std::string text;
    } cases[] = {
        {"429 with msg", "GET", 429, "{\"code\":-1003,\"msg\":\"Too many requests\"}",
         "https://fapi.binance.com/api/v1/orders?symbol=X&ts=1", "HTTP 429: Too many requests (GET /api/v1/orders)"},
        {"429 empty body", "GET", 429, "", "https://fapi.binance.com/api/v1/orders?a=1", "HTTP 429:  (GET /api/v1/orders)"},
        {"418 plain body cut at 160", "POST", 418, std::string(300, 'b'), "https://h.com/p",
         "HTTP 418: " + std::string(160, 'b') + " (POST /p)"},
        {"status 0", "POST", 0, "", "https://api.bybit.com/v5/order/create",
         "HTTP 0: нет связи с биржей (POST /v5/order/create)"},
        {"status 0 without path", "DELETE", 0, "", "https://api.bybit.com", "HTTP 0: нет связи с биржей (DELETE /)"},
        {"html page", "POST", 403, "<html><body>denied</body></html>", "https://api.bybit.com/v5/x?q",
         "HTTP 403: биржа не приняла запрос (POST /v5/x)"},
        {"empty msg falls to message", "POST", 400, "{\"msg\":\"\",\"message\":\"bad qty\"}", "https://h.com/a",
         "HTTP 400: bad qty"},
        {"label", "POST", 400, "{\"label\":\"Invalid-Params\"}", "https://h.com/a", "HTTP 400: Invalid-Params"},
        {"retMsg", "POST", 400, "{\"retCode\":10001,\"retMsg\":\"params error\"}", "https://h.com/a",
         "HTTP 400: params error"},
        {"non-JSON body cut at 200", "POST", 500, std::string(250, 'x'), "https://h.com/a",
         "HTTP 500: " + std::string(200, 'x')},
        {"truncated JSON", "POST", 400, "{\"msg\":\"half", "https://h.com/a", "HTTP 400: {\"msg\":\"half"},
        {"JSON array body", "POST", 400, "[1,2]", "https://h.com/a", "HTTP 400: [1,2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replies = {{c.status, c.body}};
        sent.clear();
        EXPECT_EQ(errorOf(c.method, c.url), c.text);
    }
}

// Each reply is filed by the exchange its host belongs to: an answer whose
// outcome is unknown raises OutcomeUnknown (no refusal), a limit named by its
// code pauses the host as a 429 does and reads as one; the texts stay.
TEST_F(LiveErrorOf, RepliesAreFiledByTheExchangeOfTheirHost) {
    // For the limit cases the text no longer shows the real status: a 400 with code -1015 reads
    // "HTTP 429: ..." and gains the method and the path without "?x=1". The Binance time-out keeps
    // "HTTP 408" and is still no refusal, so its type and not its text carries that fact.
    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* url;
        const char* text;
        bool unknown;
        bool paused;   // the host is paused though the status was no 429
    } cases[] = {
        {"Binance time-out", 408, R"({"code":-1007,"msg":"Timeout waiting for response from backend server."})",
         "https://fapi.binance.com/fapi/v1/order", "HTTP 408: Timeout waiting for response from backend server.",
         true, false},
        {"Binance 408 alone", 408, "", "https://api.binance.com/api/v3/order", "HTTP 408: ", true, false},
        {"Aster unexpected response", 400, R"({"code":-1006,"msg":"Execution status unknown."})",
         "https://fapi.asterdex.com/fapi/v1/order", "HTTP 400: Execution status unknown.", true, false},
        {"408 of another exchange", 408, R"({"retCode":10001,"retMsg":"params error"})",
         "https://api.bybit.com/v5/order/create", "HTTP 408: params error", false, false},
        {"Binance refusal", 400, R"({"code":-2019,"msg":"Margin is insufficient."})",
         "https://fapi.binance.com/fapi/v1/order", "HTTP 400: Margin is insufficient.", false, false},
        {"5xx of any host", 503, "busy", "https://h.com/a", "HTTP 503: busy", true, false},
        {"lost reply", 0, "", "https://api.bybit.com/v5/order/create",
         "HTTP 0: нет связи с биржей (POST /v5/order/create)", true, false},
        {"order limit in a 400", 400, R"({"code":-1015,"msg":"Too many new orders."})",
         "https://fapi.binance.com/fapi/v1/order?x=1", "HTTP 429: Too many new orders. (POST /fapi/v1/order)",
         false, true},
        {"Gate label", 400, R"({"label":"TOO_MANY_REQUESTS","message":"Request Rate limit Exceeded"})",
         "https://api.gateio.ws/api/v4/futures/usdt/orders",
         "HTTP 429: Request Rate limit Exceeded (POST /api/v4/futures/usdt/orders)", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pauses are kept per host in a process-wide object, and several cases use
        // fapi.binance.com. A pause left by one case would otherwise be taken for the result of
        // the next.
        HostLimits::instance().forgetAll();
        replies = {{c.status, c.body}};
        try {
            liveErrorOf("POST", c.url, {}, "", "application/json");
            ADD_FAILURE() << "no error";
        } catch (const LiveError& e) {
            EXPECT_EQ(e.what(), std::string(c.text));
            // The catch is by the base class, so the cast is what tells an unknown outcome from an
            // ordinary error. A request limit is not unknown and therefore still counts as a
            // refusal in the next check.
            EXPECT_EQ(dynamic_cast<const OutcomeUnknown*>(&e) != nullptr, c.unknown);
            EXPECT_EQ(isRefusal(e), !c.unknown);
        }
        // The pause is looked up by the host alone, as splitUrl cuts it from the URL. For a lost
        // reply or a 503 no pause may appear.
        EXPECT_EQ(HostLimits::instance().pauseLeft(splitUrl(c.url).host) > 0, c.paused);
    }
    // Drops the pause of the last case so that later tests start without one.
    HostLimits::instance().forgetAll();
}

// A wait needs both a bridge report for that host and a failure of the right kind. Status 0 gives
// three sends and three waits of 1000 ms, one for each send. For another host, or for a 503, which
// a reachable gateway can answer itself, no wait is recorded.
TEST_F(LiveErrorOf, BridgeTroubleWaitsBeforeTheRepeat) {
    bridgeTrouble = true;
    replies = {{0, ""}};
    errorOf("GET", "https://api.bybit.com/v5/x");
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(sleeps, (std::vector<int64_t>{1000, 1000, 1000}));
    sleeps.clear();
    errorOf("GET", "https://api.other.com/v5/x");
    EXPECT_TRUE(sleeps.empty());
    // sent is not cleared here, yet the script still works: with a single scripted reply every
    // later position falls back to that reply.
    replies = {{503, ""}};
    errorOf("GET", "https://api.bybit.com/v5/x");
    EXPECT_TRUE(sleeps.empty());
}

// The bridge notes its failures by host name alone, as CONNECT names them.
TEST_F(LiveErrorOf, BridgeTroubleOfAUrlWithAPortFindsItsHost) {
    bridgeTrouble = true;
    // A 502 counts as a possible bridge failure just as status 0 does. If the port stayed in the
    // name, "api.bybit.com:8443" would not equal the name the hook compares with, and sleeps would
    // be empty.
    replies = {{502, ""}};
    errorOf("GET", "https://api.bybit.com:8443/v5/x");
    EXPECT_EQ(sleeps, (std::vector<int64_t>{1000, 1000, 1000}));
}

// The match ignores case and finds the words anywhere in the text, with "_" or a space in "request
// expired". A false match matters, because withClockRetry may send the request again on the
// strength of it.
TEST(IsClockError, Texts) {
    EXPECT_TRUE(isClockError("Timestamp for this request is outside of the recvWindow."));
    EXPECT_TRUE(isClockError("HTTP 400: invalid TIMESTAMP"));
    EXPECT_TRUE(isClockError("RecvWindow"));
    EXPECT_TRUE(isClockError("code REQUEST_EXPIRED"));
    EXPECT_TRUE(isClockError("Request Expired"));
    EXPECT_TRUE(isClockError("recv_window too small"));
    // This wording holds neither "timestamp" nor "recvWindow" nor "expired", so it has to be
    // recognised by its own phrase.
    EXPECT_TRUE(isClockError("MEXC 513: Invalid request(for open api serves time more or less than 10 seconds)"));
    EXPECT_FALSE(isClockError("Account has insufficient balance for requested action."));
    EXPECT_FALSE(isClockError(""));
}

// A result of 0 means no usable time. A value in seconds, such as 1700000000, is refused rather
// than scaled, and the search goes on: with serverTime in seconds and time in milliseconds, time
// is used. Numbers and numeric texts are both read, with a leading "+" too, and data may hold the
// time itself, an object or an array with an object in it. Negative values, trailing letters and a
// reply that is no object give 0.
TEST(ServerTimeOf, Replies) {
    struct Case {
        const char* json;
        int64_t t;
    } cases[] = {
        {R"({"serverTime":1700000000123})", 1700000000123},
        {R"({"serverTime":1700000000})", 0},
        {R"({"server_time":"1700000000123"})", 1700000000123},
        {R"({"time":"+1700000000123"})", 1700000000123},
        {R"({"serverTime":1700000000,"time":1700000000456})", 1700000000456},
        {R"({"data":1700000000789})", 1700000000789},
        {R"({"data":"1700000000789"})", 1700000000789},
        {R"({"data":[{"ts":"1700000000321"}]})", 1700000000321},
        {R"({"data":[]})", 0},
        {R"({"data":{"serverTime":1700000000654}})", 1700000000654},
        {R"({"code":"0","data":[{"ts":"1700000000"}]})", 0},
        {R"({"time":"17000000001x3"})", 0},
        {R"({"time":-1700000000123})", 0},
        {R"({"result":{"timeSecond":"1700000000"}})", 0},
        {R"(1700000000123)", 0},
        {R"(not json)", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(serverTimeOf(J::parse(c.json)), c.t) << c.json;
}

using ClockCheck = RestFixture;

// The transport would answer with a valid time here, so the false result can only come from the
// empty URL, and sent shows that no request was tried. Index -1 and marketCount lie just outside
// the market table and must give an empty URL instead of a read beyond it.
TEST_F(ClockCheck, MarketsWithoutEndpointAreNeverMeasured) {
    serveTime = true;
    Exch m;
    for (const char* code : {"KRS", "HLF", "HLS", "LTF", "LTS"}) {
        ASSERT_TRUE(parseMarket(code, m));
        EXPECT_EQ(serverTimeUrl(m), "") << code;
        EXPECT_FALSE(clockCheck(m)) << code;
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(clockCheckedAt.load(), 0);
    EXPECT_EQ(serverTimeUrl(-1), "");
    EXPECT_EQ(serverTimeUrl(marketCount), "");
}

TEST_F(ClockCheck, EveryOtherMarketHasAnHttpsEndpoint) {
    for (Exch m = 0; m < marketCount; ++m) {
        std::string code = marketTable[m].code;
        // The markets skipped are the ones the previous test expects to have no URL. A market
        // added to the table without a time endpoint fails here until it is listed in both tests.
        if (code == "KRS" || code.rfind("HL", 0) == 0 || code.rfind("LT", 0) == 0) continue;
        EXPECT_EQ(serverTimeUrl(m).rfind("https://", 0), 0u) << code;
    }
    Exch bnf, mxf, kcf;
    ASSERT_TRUE(parseMarket("BNF", bnf) && parseMarket("MXF", mxf) && parseMarket("KCF", kcf));
    EXPECT_EQ(serverTimeUrl(bnf), "https://fapi.binance.com/fapi/v1/time");
    EXPECT_EQ(serverTimeUrl(mxf), "https://api.mexc.com/api/v3/time");
    EXPECT_EQ(serverTimeUrl(kcf), "https://api.kucoin.com/api/v1/timestamp");
}

// An offset of 250 ms is below the 300 ms limit, so the measurement succeeds but the correction
// stays 0 and nothing is logged. Success and a changed correction are separate results, which is
// why withClockRetry checks both.
TEST_F(ClockCheck, SmallOffsetIsNoCorrection) {
    serveTime = true;
    serverAhead = 250;
    Exch m;
    ASSERT_TRUE(parseMarket("BYF", m));
    EXPECT_TRUE(clockCheck(m));
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].url, "https://api.bybit.com/v5/market/time");
    EXPECT_EQ(clockOffsetMs.load(), 0);
    // Each of the three samples moved the clock by 40 ms, so equality with now means the stamp is
    // taken after the last reply, 120 ms after the start.
    EXPECT_EQ(clockCheckedAt.load(), now);
    EXPECT_TRUE(clockLines.empty());
}

// The steps build on each other, because whether a line is written depends on the correction
// before and after. The path is 0 to 1200 (a line), 1200 to 1300 (none), 1300 to -2500 (a line)
// and -2500 to 0 (a line).
TEST_F(ClockCheck, LogLinesOnlyForChangesWorthTelling) {
    serveTime = true;
    Exch m;
    ASSERT_TRUE(parseMarket("BNF", m));
    serverAhead = 1200;
    ASSERT_TRUE(clockCheck(m));
    EXPECT_EQ(clockOffsetMs.load(), 1200);
    ASSERT_EQ(clockLines.size(), 1u);
    EXPECT_EQ(clockLines[0],
              "Часы компьютера отстают на 1.20 с (по BNF, задержка 40 мс) — время запросов к биржам поправлено; "
              "лучше включить синхронизацию времени в Windows");
    serverAhead = 1300;  // moved 100 ms, neither value 0: nothing to tell
    ASSERT_TRUE(clockCheck(m));
    EXPECT_EQ(clockOffsetMs.load(), 1300);
    EXPECT_EQ(clockLines.size(), 1u);
    // The correction changes sign, so the line must say that the computer is fast and give the
    // amount without a minus: 2500 ms reads "2.50".
    serverAhead = -2500;
    ASSERT_TRUE(clockCheck(m));
    ASSERT_EQ(clockLines.size(), 2u);
    EXPECT_NE(clockLines[1].find("спешат на 2.50 с (по BNF"), std::string::npos);
    // 120 ms is within the tolerance, so the correction is taken away entirely instead of being
    // set to 120. The line still names the measured 120 ms.
    serverAhead = 120;
    ASSERT_TRUE(clockCheck(m));
    EXPECT_EQ(clockOffsetMs.load(), 0);
    ASSERT_EQ(clockLines.size(), 3u);
    EXPECT_EQ(clockLines[2], "Часы компьютера идут верно (по BNF, расхождение 120 мс) — поправка времени снята");
}

// Each of the three samples fails for a different reason, so no best one is left. The measurement
// must then report false and keep the old correction, because a wrong time would spoil the stamps
// of all later requests.
TEST_F(ClockCheck, BestOfThreeSamplesAndFailuresLeaveStateAlone) {
    Exch m;
    ASSERT_TRUE(parseMarket("OKF", m));
    // Slow and failed samples: a 5 s round trip is too slow to count, the
    // others are refused or unreadable.
    int n = 0;
    restHook = [&](const std::string&, const std::string&, const HttpHeaders&, const std::string&,
                   const std::string&) {
        // Counts the samples. That works because no reply here has a status after which a GET is
        // repeated: a 500 is sent once, so one sample is one call.
        ++n;
        if (n == 1) {
            now += 5000;
            // The stamp is well formed and far off, so only the 5000 ms round trip can rule it
            // out. If it were accepted, the correction would jump by several seconds.
            return HttpReply{200, "{\"data\":[{\"ts\":\"" + std::to_string(now + 9000) + "\"}]}"};
        }
        if (n == 2) return HttpReply{500, "down"};
        return HttpReply{200, "{\"data\":[{\"ts\":\"1700000000\"}]}"};  // seconds: refused
    };
    // An arbitrary value other than 0, so that a correction overwritten or reset by the failed
    // measurement would be noticed.
    clockOffsetMs = 777;
    EXPECT_FALSE(clockCheck(m));
    EXPECT_EQ(clockOffsetMs.load(), 777);
    EXPECT_EQ(clockCheckedAt.load(), 0);
    EXPECT_TRUE(clockLines.empty());
}

// The first call throws a 4xx clock refusal, the clock is measured with three requests, the
// correction moves from 0 to 2000, and the second call returns its value. The request has to be
// built inside the lambda: only then does the second run take a new serverNowMs.
TEST_F(ClockCheck, WithClockRetryRemeasuresOnceAndSignsAgain) {
    Exch m;
    ASSERT_TRUE(parseMarket("BYF", m));
    serveTime = true;
    serverAhead = 2000;
    int calls = 0;
    std::vector<int64_t> stamps;
    J out = withClockRetry(m, [&] {
        ++calls;
        stamps.push_back(serverNowMs());
        if (calls == 1) throw LiveError("HTTP 400: invalid request, please check your server timestamp");
        return J::parse("{\"ok\":1}");
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(out.get("ok").num(), 1);
    EXPECT_EQ(clockOffsetMs.load(), 2000);
    EXPECT_EQ(sent.size(), 3u);  // the measurement
    EXPECT_EQ(clockLines.size(), 1u);
    ASSERT_EQ(stamps.size(), 2u);
    // The second stamp is ahead by the correction of 2000 ms plus the 120 ms the three samples
    // took, hence a lower bound and not an equality.
    EXPECT_GE(stamps[1] - stamps[0], 2000);
    // The retry stamp is the time before the measurement, not after it. It is stored before
    // clockCheck runs, so a failed measurement uses up the 15 s window as well.
    EXPECT_EQ(clockRetryAt.load(), 1700000000000);
}

TEST_F(ClockCheck, WithClockRetryPassesOtherErrorsAndRefusalsInsideTheWindow) {
    Exch m;
    ASSERT_TRUE(parseMarket("BYF", m));
    serveTime = true;
    serverAhead = 2000;
    int calls = 0;
    auto refused = [&]() -> int {
        ++calls;
        throw LiveError("HTTP 400: Timestamp outside recvWindow");
    };
    // Not a clock refusal: passes unchanged, nothing measured.
    calls = 0;
    EXPECT_THROW(withClockRetry(m, [&]() -> int {
                     ++calls;
                     throw LiveError("HTTP 400: insufficient balance");
                 }),
                 LiveError);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(sent.empty());
    // A refusal 10 s after the last re-measurement is raised at once.
    clockRetryAt = now - 10000;
    calls = 0;
    // 10000 is not above the limit of 14999, so the refusal is rethrown before the stamp is stored
    // or a sample is sent.
    EXPECT_THROW(withClockRetry(m, refused), LiveError);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(sent.empty());
    // 15 s later it measures, the offset moves, and the second try fails for good.
    clockRetryAt = now - 15000;
    calls = 0;
    // With exactly 15000 ms elapsed, 15000 <= 14999 is false and the measurement runs. The second
    // call stands outside the try block of withClockRetry, so its refusal reaches the caller
    // without another round, and calls stops at 2.
    try {
        withClockRetry(m, refused);
        ADD_FAILURE() << "no exception";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "HTTP 400: Timestamp outside recvWindow");
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sent.size(), 3u);
    // A measurement that leaves the offset where it was: raised again, no second try.
    now += 20000;
    sent.clear();
    calls = 0;
    // The correction is already 2000 and is measured as 2000 again. Signing again would give the
    // same kind of stamp, so the first refusal is rethrown after the three samples.
    EXPECT_THROW(withClockRetry(m, refused), LiveError);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sent.size(), 3u);
    // Both below 300 ms: no correction either way, so no second try.
    clockOffsetMs = 0;
    // Measured as 100 ms, this is filed as correction 0, equal to the 0 set just above. The
    // comparison is between corrections, not between raw measurements.
    serverAhead = 100;
    now += 20000;
    calls = 0;
    EXPECT_THROW(withClockRetry(m, refused), LiveError);
    EXPECT_EQ(calls, 1);
}

// A clock word in the text is not enough: only a request the exchange refused
// may be sent again. After a 5xx or a lost reply an order may already stand.
TEST_F(ClockCheck, WithClockRetrySendsAgainOnlyWhatTheExchangeRefused) {
    Exch m;
    ASSERT_TRUE(parseMarket("BNF", m));
    serveTime = true;
    serverAhead = 2000;
    // The type matters as well as the text: a LiveError without the "HTTP" form counts as an
    // exchange's own refusal, while any other exception counts only with a complete "HTTP 4xx:"
    // text.
    enum class Raise { Live, Other };
    struct Case {
        const char* name;
        Raise raise;
        const char* text;
        bool sentAgain;
    } cases[] = {
        {"400 clock refusal", Raise::Live, "HTTP 400: Timestamp for this request is outside of the recvWindow.", true},
        {"401 expired stamp", Raise::Live, "HTTP 401: Timestamp request expired", true},
        {"499, the last 4xx", Raise::Live, "HTTP 499: recvWindow", true},
        {"exchange code in a reply", Raise::Live, "10002: invalid request, please check your server timestamp", true},
        {"4xx text in another exception", Raise::Other, "HTTP 400: recv_window too small", true},
        {"500 raw body", Raise::Live, "HTTP 500: {\"error\":\"internal\",\"timestamp\":1700000000000}", false},
        {"503 with a clock word", Raise::Live, "HTTP 503: Timestamp for this request is outside of the recvWindow.", false},
        {"504 raw body", Raise::Live, "HTTP 504: gateway timeout at timestamp 1700000000000", false},
        {"lost reply on a clock path", Raise::Live, "HTTP 0: нет связи с биржей (GET /api/v1/timestamp)", false},
        {"status that does not scan", Raise::Live, "HTTP 4xx: timestamp", false},
        {"status without its colon", Raise::Live, "HTTP 400 timestamp", false},
        {"unreadable reply", Raise::Other, "reply without timestamp", false},
        {"exchange code in another exception", Raise::Other, "10002: check your server timestamp", false},
        {"4xx without a clock word", Raise::Live, "HTTP 400: insufficient balance", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a correction that can still move and an open retry window. Without the
        // two resets the second case would find the window closed, since now has advanced by only
        // 120 ms, and would never be sent again.
        clockOffsetMs = 0;
        clockRetryAt = 0;
        sent.clear();
        int calls = 0;
        auto call = [&]() -> int {
            // The first run throws the scripted error and a second returns 7, so the value proves
            // that the result comes from the repeated call.
            if (++calls > 1) return 7;
            if (c.raise == Raise::Live) throw LiveError(c.text);
            throw std::runtime_error(c.text);
        };
        if (c.sentAgain) {
            EXPECT_EQ(withClockRetry(m, call), 7);
            EXPECT_EQ(sent.size(), 3u);  // the measurement
        } else {
            try {
                withClockRetry(m, call);
                ADD_FAILURE() << "no exception";
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), c.text);
            }
            EXPECT_TRUE(sent.empty());
            // An error that is no clock refusal must not use up the window; otherwise a real clock
            // refusal within the next 15 s could not trigger a measurement.
            EXPECT_EQ(clockRetryAt.load(), 0);
        }
        EXPECT_EQ(calls, c.sentAgain ? 2 : 1);
    }
}

// The given order is kept and nothing is sorted. A pair with an empty value disappears together
// with its separator, also at the front: {a, ""} and {b, "1"} give "b=1" without a leading "&".
TEST(QueryString, SkipsEmptyValuesAndEncodes) {
    EXPECT_EQ(queryString({{"symbol", "BTCUSDT"}, {"price", ""}, {"note", "a b"}}), "symbol=BTCUSDT&note=a%20b");
    EXPECT_EQ(queryString({{"a", ""}, {"b", "1"}}), "b=1");
    EXPECT_EQ(queryString({{"z", "1"}, {"a", "2"}}), "z=1&a=2");
    EXPECT_EQ(queryString({}), "");
    // The pairs named by pointers, in the pointers' order; all-escaped values
    // take their full three bytes a byte.
    const std::vector<std::pair<std::string, std::string>> pairs = {{"a", "1"}, {"b", ""}, {"c", "%% /"}};
    // The array names the pairs backwards, with the empty one in the middle. The four bytes "%% /"
    // become twelve characters, the longest form the encoder can produce for that length.
    const std::pair<std::string, std::string>* order[] = {&pairs[2], &pairs[1], &pairs[0]};
    EXPECT_EQ(queryString(order, 3), "c=%25%25%20%2F&a=1");
    EXPECT_EQ(queryString(order, 0), "");
}

// Encoding goes byte by byte, so a two-byte UTF-8 letter becomes two escapes. Bytes from 0x80 up
// must be treated as unsigned, or the hex digits would come out wrong.
TEST(UrlEncode, UnreservedKeptEverythingElseEscaped) {
    EXPECT_EQ(urlEncode("Az09-._~"), "Az09-._~");
    EXPECT_EQ(urlEncode("a=b&c/d+e"), "a%3Db%26c%2Fd%2Be");
    EXPECT_EQ(urlEncode("\xD0\xB4"), "%D0%B4");
    // The length is given because a string built from the literal alone would end at its first
    // zero byte.
    EXPECT_EQ(urlEncode(std::string("\0\x7f", 2)), "%00%7F");
    std::string out = "q=";
    urlEncodeTo(out, "x y~");
    EXPECT_EQ(out, "q=x%20y~");
}

// The lenient read never raises. A text counts only if it is a number from end to end, so "12abc"
// gives 0 and not 12, and "nan" gives 0 so that no NaN enters later arithmetic. A result of 0
// therefore does not tell a real zero from a missing or damaged field.
TEST(JNum, Entries) {
    J o = J::parse(R"({"n":1.5,"s":"2.25","e":"","x":"abc","p":"12abc","t":true,"f":false,"z":null,"a":[1],"o":{},
                      "big":"1e3","neg":"-0.5","nan":"nan"})");
    struct Case {
        const char* key;
        double v;
    } cases[] = {{"n", 1.5},  {"s", 2.25}, {"e", 0},   {"x", 0}, {"p", 0},    {"t", 1},   {"f", 0},
                 {"z", 0},    {"a", 0},    {"o", 0},   {"big", 1000}, {"neg", -0.5}, {"nan", 0}, {"absent", 0}};
    for (const auto& c : cases) EXPECT_EQ(jNum(o, c.key), c.v) << c.key;
    EXPECT_EQ(jNum(J::parse("[1]"), "n"), 0);
}

// The checked reads refuse every value a damaged message may carry, each
// with the field's name and why in the error's text; isRefusal never counts
// the error (a damaged reply to an order leaves its outcome unknown).
TEST(JNeed, RefusesEveryDamagedValueNamingTheField) {
    const J o = J::parse(R"({"n":1.5,"s":"2.25","neg":"-0.5","big":"1e3","i":7,"t":true,"f":false,"z":null,
                          "e":"","x":"abc","nan":"NaN","inf":"1e400","huge":1e400,"a":[1],"o":{},"p":"12abc"})");
    EXPECT_EQ(jNeed(o, "n"), 1.5);
    EXPECT_EQ(jNeed(o, "s"), 2.25);
    EXPECT_EQ(jNeed(o, "neg"), -0.5);
    EXPECT_EQ(jNeed(o, "big"), 1000);
    EXPECT_EQ(jNeedWhole(o, "i"), 7);
    // The expected texts also tell the source of a bad value: a text is shown in quotation marks
    // and a bare number without them, as in the two 1e400 entries, which exceed the double range.
    const struct {
        const char* key;
        const char* text;
    } bad[] = {
        {"absent", "поле «absent»: нет поля"},
        {"t", "поле «t»: true вместо числа"},
        {"f", "поле «f»: false вместо числа"},
        {"z", "поле «z»: null вместо числа"},
        {"e", "поле «e»: пустой текст вместо числа"},
        {"x", "поле «x»: не число («abc»)"},
        {"nan", "поле «nan»: не число («NaN»)"},
        {"inf", "поле «inf»: число вне диапазона («1e400»)"},
        {"huge", "поле «huge»: число вне диапазона (1e400)"},
        {"a", "поле «a»: массив вместо числа"},
        {"o", "поле «o»: объект вместо числа"},
        {"p", "поле «p»: не число («12abc»)"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.key);
        try {
            jNeed(o, c.key);
            ADD_FAILURE() << "read";
        } catch (const BadNumber& e) {
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_EQ(e.field(), c.key);
            EXPECT_FALSE(isRefusal(e));
        }
        std::string why;
        // The form that does not raise must refuse the same values and give the same words, so
        // each case is checked both ways.
        EXPECT_FALSE(jChecked(o, c.key, &why).has_value());
        EXPECT_EQ(why, c.text);
        // Only a missing field, null or an empty text is an optional field's default.
        const bool absent = std::string(c.key) == "absent" || std::string(c.key) == "z" || std::string(c.key) == "e";
        // For jOpt, absence and damage are different things: null gives the default 4, but true or
        // "abc" raises, so a damaged message cannot pass as one that left the field out.
        if (absent) {
            EXPECT_EQ(jOpt(o, c.key, 4), 4);
        } else {
            EXPECT_THROW(jOpt(o, c.key, 4), BadNumber);
        }
    }
    EXPECT_THROW(jNeed(J::parse("[1]"), "n"), BadNumber);
    // Missing, null and empty text are all passed over, so the fourth key supplies 2.25.
    EXPECT_EQ(jNeedAny(o, {"absent", "z", "e", "s"}), 2.25);
    EXPECT_THROW(jNeedAny(o, {"absent", "t", "s"}), BadNumber);   // a damaged first value is no absence
    try {
        jNeedAny(o, {"absent", "e"});
        ADD_FAILURE() << "read";
    } catch (const BadNumber& e) {
        EXPECT_STREQ(e.what(), "поле «absent» / «e»: нет поля");
    }
    EXPECT_EQ(jOptAny(o, {"absent", "e"}, 9), 9);
    EXPECT_EQ(jOptAny(o, {"absent", "n"}, 9), 1.5);
    // 1e19 is a valid double but larger than the 64-bit maximum of about 9.22e18. Converting it
    // would be undefined behaviour in C++, so the range has to be checked first.
    EXPECT_THROW(jNeedWhole(J::parse(R"({"w":1e19})"), "w"), BadNumber);
}

// Unlike jNeedAny, this search steps over damaged values too: "abc" and an array are skipped until
// "4.5" reads. A false does read, as 0, and therefore ends the search before n.
TEST(JNumAny, FirstUsableKey) {
    J o = J::parse(R"({"f":false,"t":true,"n":3,"s":"4.5","e":"","x":"abc","z":null,"a":[1]})");
    EXPECT_EQ(jNumAny(o, {"f", "n"}), 0);  // false ends the search
    EXPECT_EQ(jNumAny(o, {"t", "n"}), 1);
    EXPECT_EQ(jNumAny(o, {"absent", "z", "e", "x", "a", "s"}), 4.5);
    EXPECT_EQ(jNumAny(o, {"absent", "n"}), 3);
    EXPECT_EQ(jNumAny(o, {"absent"}), 0);
    EXPECT_EQ(jNumAny(J::parse("[3]"), {"n"}), 0);
}

TEST(ClientOrderId, MillisecondsPaddedSoIdsCannotCollide) {
    int64_t fake = 1700000012345;  // ms mod 1e8 = 12345: five digits
    systemMsHook = [&] { return fake; };
    std::string a = clientOrderId();
    std::string b = clientOrderId();
    // The hook refers to the local variable fake. It is removed before the first ASSERT, since a
    // failed ASSERT leaves the function and would leave a dangling reference in the hook.
    systemMsHook = nullptr;
    ASSERT_GE(a.size(), 9u);
    EXPECT_EQ(a.substr(0, 8), "00012345");
    EXPECT_EQ(b.substr(0, 8), "00012345");
    // The counter follows the eight fixed digits without a separator, so everything from position
    // 8 on is the counter. It is shared by the whole process, so the test compares two ids taken
    // in a row and not an absolute value.
    EXPECT_EQ(std::stoull(b.substr(8)), std::stoull(a.substr(8)) + 1);
    // Unpadded, ms 1234567 with counter 89 and ms 12345678 with counter 9 gave one id.
    std::set<std::string> ids;
    // These ids come from the real clock, and many fall into the same millisecond, so only the
    // counter keeps them apart.
    for (int i = 0; i < 2000; ++i) ids.insert(clientOrderId());
    EXPECT_EQ(ids.size(), 2000u);
    for (const auto& id : ids)
        for (char c : id) ASSERT_TRUE(c >= '0' && c <= '9') << id;
    // The eight digits at their edges, before 1970 too.
    struct Case { int64_t ms; const char* head; };
    // The negative cases need a remainder that is never negative. The C++ operator % gives -1 for
    // -1, which would put a minus sign into the id; the expected head is 99999999.
    const Case cases[] = {{1700000000000, "00000000"}, {1699999999999, "99999999"}, {7, "00000007"},
                          {-1, "99999999"}, {-100000000, "00000000"}, {12345678, "12345678"}};
    for (const Case& c : cases) {
        fake = c.ms;
        systemMsHook = [&] { return fake; };
        const std::string id = clientOrderId();
        systemMsHook = nullptr;
        EXPECT_EQ(id.substr(0, 8), c.head) << c.ms;
        EXPECT_GT(id.size(), 8u);
    }
}

TEST(SymbolMultiplier, FromTheLookupOrOne) {
    // symbolHook is shared by the whole program and this test has no fixture, so the installed
    // lookup is saved here and put back at the end.
    auto saved = symbolHook;
    symbolHook = nullptr;
    EXPECT_EQ(symbolMultiplier(0, "BTCUSDT"), 1.0);
    symbolHook = [](Exch, const std::string& s) {
        SymbolInfo i;
        // Gives 0.01 for X, 0 for Z and -3 for any other symbol. The last two cannot serve as
        // multipliers, since scaling by them would wipe out or reverse a quantity, and the
        // function answers 1 for them as it does without a lookup.
        i.multiplier = s == "X" ? 0.01 : s == "Z" ? 0.0 : -3;
        return i;
    };
    EXPECT_EQ(symbolMultiplier(0, "X"), 0.01);
    EXPECT_EQ(symbolMultiplier(0, "Z"), 1.0);
    EXPECT_EQ(symbolMultiplier(0, "N"), 1.0);
    symbolHook = saved;
}

// The function accepts more than its name says: USDT counts as well as BUSD. The comparison is
// case-sensitive.
TEST(IsBusdQuote, StablesAndBusd) {
    EXPECT_TRUE(isBusdQuote("BUSD"));
    EXPECT_TRUE(isBusdQuote("USDT"));
    EXPECT_FALSE(isBusdQuote("BTC"));
    EXPECT_FALSE(isBusdQuote("busd"));
}

}  // namespace

// The status must be complete to count: "HTTP 4" is no refusal although it starts like one. The
// missing answer of the order socket is a plain LiveError without a status, so it has to be told
// apart by its text. A bare 4xx text counts even in another exception type.
TEST(Refusal, OnlyAnAnswerThatRefusedCounts) {
    struct Case {
        const char* text;
        bool live;
        bool refusal;
    } cases[] = {
        {"HTTP 400: Margin is insufficient.", true, true},
        {"HTTP 499: x", true, true},
        {"HTTP 401: permission denied", false, true},
        {"HTTP 0: нет связи с биржей (POST /fapi/v1/order)", true, false},
        {"HTTP 500: x", true, false},
        {"HTTP 502: биржа не приняла запрос (POST /fapi/v1/order)", true, false},
        {"HTTP 4", true, false},
        {"OKX 51008: Order failed. Insufficient balance", true, true},
        {"нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже", true, false},
        {"bad_alloc", false, false},
    };
    // The type is decisive before the text: both messages would count as refusals in a plain
    // LiveError, the second even by its 408 status.
    EXPECT_FALSE(isRefusal(OutcomeUnknown("Bybit 10016: Server error.")));
    EXPECT_FALSE(isRefusal(OutcomeUnknown("HTTP 408: Timeout waiting for response from backend server.")));
    for (const Case& c : cases) {
        if (c.live) EXPECT_EQ(isRefusal(LiveError(c.text)), c.refusal) << c.text;
        else EXPECT_EQ(isRefusal(std::runtime_error(c.text)), c.refusal) << c.text;
    }
}

// Every exchange's list of answers whose outcome is unknown and of its
// request limits, against its ordinary refusals and the general rules.
TEST(Answers, EachExchangeFilesItsOwnCodes) {
    // The code is a text in the exchange's own numbering and is not an HTTP status: "500" for MXF
    // and "429" for BGF arrive with status 200 and are matched as codes. The status alone decides
    // only for the general rules, such as 502 or 429. For KRS an entry may be followed by ":" and
    // details, as in "EGeneral:Internal error:matching engine".
    struct Case {
        const char* market;
        int status;
        const char* code;
        AnswerKind kind;
    } cases[] = {
        {"BNF", 200, "-1006", AnswerKind::Unknown},
        {"BNS", 200, "-1007", AnswerKind::Unknown},
        {"BNF", 408, "", AnswerKind::Unknown},
        {"ASF", 200, "-1007", AnswerKind::Unknown},
        {"ASS", 408, "", AnswerKind::Unknown},
        {"BYF", 200, "10000", AnswerKind::Unknown},
        {"BYF", 200, "10016", AnswerKind::Unknown},
        {"BYS", 200, "170007", AnswerKind::Unknown},
        {"BYS", 200, "170146", AnswerKind::Unknown},
        {"OKF", 200, "50001", AnswerKind::Unknown},
        {"OKF", 200, "50004", AnswerKind::Unknown},
        {"OKS", 200, "50013", AnswerKind::Unknown},
        {"OKF", 200, "50026", AnswerKind::Unknown},
        {"GTF", 500, "", AnswerKind::Unknown},   // the order socket's header status
        {"GTF", 503, "TOO_BUSY", AnswerKind::Unknown},
        {"GTS", 400, "SERVER_ERROR", AnswerKind::Unknown},
        {"BGF", 200, "40010", AnswerKind::Unknown},
        {"BGF", 200, "45001", AnswerKind::Unknown},
        {"BGS", 200, "40725", AnswerKind::Unknown},
        {"KCF", 200, "500000", AnswerKind::Unknown},
        {"HXF", 200, "1000", AnswerKind::Unknown},
        {"HXF", 200, "1004", AnswerKind::Unknown},
        {"HXS", 200, "base-system-error", AnswerKind::Unknown},
        {"MXF", 200, "500", AnswerKind::Unknown},
        {"MXF", 200, "501", AnswerKind::Unknown},
        {"BXF", 200, "100500", AnswerKind::Unknown},
        {"BXS", 200, "100503", AnswerKind::Unknown},
        {"KRS", 200, "EService:Unavailable", AnswerKind::Unknown},
        {"KRS", 200, "EService:Busy", AnswerKind::Unknown},
        {"KRS", 200, "EGeneral:Internal error:matching engine", AnswerKind::Unknown},
        {"PLS", 200, "603", AnswerKind::Unknown},
        {"HLF", 0, "", AnswerKind::Unknown},
        {"LTF", 502, "", AnswerKind::Unknown},
        // The request limits, whatever the status they come in.
        {"BYF", 200, "10006", AnswerKind::RateLimited},
        {"BYF", 200, "10018", AnswerKind::RateLimited},
        {"OKF", 200, "50011", AnswerKind::RateLimited},
        {"BNF", 400, "-1015", AnswerKind::RateLimited},
        {"ASF", 200, "-1003", AnswerKind::RateLimited},
        {"BGF", 200, "429", AnswerKind::RateLimited},
        {"KCF", 200, "429000", AnswerKind::RateLimited},
        {"HXF", 200, "1032", AnswerKind::RateLimited},
        {"MXF", 200, "510", AnswerKind::RateLimited},
        {"KRS", 200, "EOrder:Rate limit exceeded", AnswerKind::RateLimited},
        {"KRS", 200, "EGeneral:Temporary lockout", AnswerKind::RateLimited},
        {"GTF", 200, "TOO_MANY_REQUESTS", AnswerKind::RateLimited},
        {"HLF", 429, "", AnswerKind::RateLimited},
        {"LTF", 418, "", AnswerKind::RateLimited},
        // Ordinary refusals stay refusals.
        {"BNF", 400, "-2019", AnswerKind::Refused},
        {"BNF", 400, "-1102", AnswerKind::Refused},
        {"BYF", 200, "110007", AnswerKind::Refused},
        {"BYF", 408, "", AnswerKind::Refused},   // 408 leaves the outcome unknown on Binance only
        {"OKF", 200, "51008", AnswerKind::Refused},
        {"GTF", 400, "INVALID_PARAM_VALUE", AnswerKind::Refused},
        {"BGF", 200, "40774", AnswerKind::Refused},
        {"KCF", 200, "300000", AnswerKind::Refused},
        {"HXF", 200, "1047", AnswerKind::Refused},
        {"MXF", 200, "2005", AnswerKind::Refused},
        {"BXF", 200, "80014", AnswerKind::Refused},
        {"KRS", 200, "EOrder:Insufficient funds", AnswerKind::Refused},
        {"KRS", 200, "EAPI:Rate limit exceeded", AnswerKind::Refused},   // the API counter spares orders
        {"KRS", 200, "EService:Unavailable now", AnswerKind::Refused},   // an entry matches whole or before ":"
        {"PLS", 200, "21721", AnswerKind::Refused},
        {"HLF", 200, "", AnswerKind::Refused},
        {"LTF", 200, "21701", AnswerKind::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.market) + " " + std::to_string(c.status) + " " + c.code);
        Exch m = -1;
        ASSERT_TRUE(parseMarket(c.market, m));
        EXPECT_EQ(answerOf(m, c.status, c.code), c.kind);
    }
    // The same code is Unknown for BNF. Without a market there is no list to look it up in, so
    // status 200 leaves it a refusal, while 504 is still unknown by the general rule.
    EXPECT_EQ(answerOf(-1, 200, "-1006"), AnswerKind::Refused);   // no exchange: the general rules only
    EXPECT_EQ(answerOf(-1, 504, ""), AnswerKind::Unknown);
}

// raiseAnswer keeps the connector's words in each form; a limit pauses the
// market's REST host as its 429 would.
TEST(Answers, RaisedInTheirOwnForms) {
    Exch bybit = -1;
    ASSERT_TRUE(parseMarket("BYF", bybit));
    // The check for a pause of 0 further down holds only if no earlier test left one on this host.
    HostLimits::instance().forgetAll();
    auto raised = [&](const char* code, const std::string& text) -> std::string {
        try {
            // The status is 200, as for an error code inside a successful reply, so the result
            // depends on the code alone. OutcomeUnknown is caught first because it derives from
            // LiveError and the broader handler would take it.
            raiseAnswer(bybit, 200, code, text);
        } catch (const OutcomeUnknown& e) {
            EXPECT_FALSE(isRefusal(e));
            return std::string("unknown: ") + e.what();
        } catch (const LiveError& e) {
            EXPECT_TRUE(isRefusal(e));
            return std::string("refused: ") + e.what();
        }
        return "none";
    };
    EXPECT_EQ(raised("10016", "Bybit 10016: Server error."), "unknown: Bybit 10016: Server error.");
    EXPECT_EQ(HostLimits::instance().pauseLeft("api.bybit.com"), 0);
    EXPECT_EQ(raised("110007", "Bybit 110007: ab not enough for new order"),
              "refused: Bybit 110007: ab not enough for new order");
    // The limit arrived with status 200, so "HTTP 429: " is put before the connector's text, and
    // the pause checked next starts as well. The unknown outcome above must not pause the host.
    EXPECT_EQ(raised("10006", "Bybit 10006: Too many visits!"), "refused: HTTP 429: Bybit 10006: Too many visits!");
    EXPECT_GT(HostLimits::instance().pauseLeft("api.bybit.com"), 0);
    HostLimits::instance().forgetAll();
    // A clock refusal stays one only while the outcome is known.
    EXPECT_TRUE(isClockRefusal(LiveError("Bybit 10002: invalid request, please check your server timestamp")));
    EXPECT_FALSE(isClockRefusal(OutcomeUnknown("HTTP 400: Timestamp for this request is outside of the recvWindow.")));
}

// A thread of an earlier test may still read the time while the next test
// installs its clock: each read sees a whole clock (one of the installed
// ones, or the system's), and the slot copies as the wiring test saves and
// restores it.
TEST(HookSlot, ClockReadsWhileTestsReplaceIt) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> odd{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const int64_t t = systemNowMs();
            // A read must give 1000, 2000 or a real system time, for which 1600000000000
            // (September 2020) is the lower bound. Any other value would mean that a half-replaced
            // hook was called.
            if (t != 1000 && t != 2000 && t < 1600000000000) odd.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        systemMsHook = [] { return int64_t(1000); };
        systemMsHook = [] { return int64_t(2000); };
        systemMsHook = nullptr;
    }
    // The reader has to end before the final count is read and before stop and odd, which it holds
    // by reference, go out of scope.
    stop.store(true);
    reader.join();
    EXPECT_EQ(odd.load(), 0);

    systemMsHook = [] { return int64_t(1000); };
    HookSlot<int64_t()> saved = systemMsHook;
    // Assigning an empty slot has the same effect as nullptr: the time functions go back to the
    // system clock, while the copy in saved keeps its function and can be put back.
    systemMsHook = HookSlot<int64_t()>{};
    EXPECT_FALSE(systemMsHook);
    EXPECT_GT(systemCoarseNowMs(), 1600000000000);
    systemMsHook = saved;
    EXPECT_TRUE(systemMsHook);
    EXPECT_EQ(systemCoarseNowMs(), 1000);
    systemMsHook = nullptr;
}
