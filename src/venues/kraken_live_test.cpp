/*
 * Exercises the Kraken spot connector without a network, against scripted replies and mostly on a
 * clock the tests step by hand. The fixture puts itself behind the process-wide HTTP, clock and
 * socket hooks: a connector's REST request ends in the hook, which records it and answers with the
 * next reply queued for its path. Tests queue replies first, then call the connector, then compare
 * the recorded urls, forms, nonces and send times with what they expect. Orders take the REST path
 * until a test installs the fake trading channel, whose answers a function of the test supplies.
 * The hooks capture the fixture, so they are taken down after each test.
 */
#include "venues/kraken_live.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "net/clock.h"
#include "net/hash.h"
#include "net/host_limits.h"
#include "list_replies.h"
#include "net/ws_rpc.h"
#include "rest_venue.h"
#include "venues/kraken_fills.h"
#include "quick_pacer.h"

namespace {

// Kraken's documented signing example.
constexpr const char* docSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
// The nonce at the head of this form is the same one the test hands to apiSign as a separate
// argument; the two have to agree for the documented signature to come out.
constexpr const char* docBody = "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25";
constexpr const char* docSign =
    "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==";

// One request as the connector handed it over, kept with the test clock's time so that budget
// waits can be measured from the gap between two records.
struct Sent {
    std::string url, body, contentType;
    HttpHeaders headers;
    std::int64_t atMs = 0;
    std::string path() const { return url.substr(url.find('/', url.find("//") + 2)); }
    // Form fields in their order.
    std::vector<std::pair<std::string, std::string>> form() const {
        // Values stay percent-encoded as sent. A doubled or trailing separator comes out as a pair
        // with an empty name instead of being swallowed, so a comparison of the keys notices it.
        std::vector<std::pair<std::string, std::string>> out;
        std::size_t from = 0;
        // The bound includes body.size() so that a body ending in '&' yields one last empty pair;
        // the test for an empty body keeps that from producing a pair out of nothing.
        while (from <= body.size() && !body.empty()) {
            std::size_t amp = body.find('&', from);
            const std::string pair = body.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
            const std::size_t eq = pair.find('=');
            out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
            if (amp == std::string::npos) break;
            from = amp + 1;
        }
        return out;
    }
    // A field that was not sent and one sent empty both read as "", so expecting "" also holds
    // when the field is absent; use keys() where the difference matters.
    std::string field(const std::string& name) const {
        for (const auto& [k, v] : form())
            if (k == name) return v;
        return {};
    }
    // Names in the order of the form, for tests that fix the exact layout and not only the values.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& kv : form()) out.push_back(kv.first);
        return out;
    }
};

// A socket channel that answers each request by a function of the test.
class FakeChannel : public lv::WsRpc {
public:
    // Left empty it stands for a channel that is not connected: call then returns an empty text,
    // which makes the connector turn to REST. To imitate a request that was sent but not answered,
    // the function throws instead.
    std::function<std::string(const J& request)> answer;
    std::vector<std::string> requests;
    std::vector<std::string> ids;
    std::string call(const std::string& id, const std::string& request, int32_t timeoutMs) override {
        requests.push_back(request);
        ids.push_back(id);
        // 5000 is KrakenLive::socketTimeoutMs. The failure is recorded without leaving the
        // function, because call still has to return a reply.
        if (timeoutMs != 5000) ADD_FAILURE() << "time-out " << timeoutMs;
        return answer ? answer(J::parse(request)) : std::string();
    }
};

// Kraken as the connector sees it through restHook, on a clock of the test:
// the budget's sleeps move the clock, replies come by path (the last one of a
// path repeats).
class KrakenLiveTest : public ::testing::Test {
protected:
    QuickPacer quickPacer;   // before everything the test builds
    // A plain integer read by the hooks and by clock(). The tests with several threads leave it
    // alone and step an atomic clock of their own, or use the real one.
    std::int64_t now = 1700000000000;
    // Counts the budget's sleeps, so a test can tell "did not wait" from "waited a little".
    int sleeps = 0;
    // Queues by url path. Replies leave from the front, but the last one stays, so a single queued
    // reply serves any number of requests to that path.
    std::map<std::string, std::deque<HttpReply>> replies;
    std::vector<Sent> sent;
    // Guards sent and replies inside the REST hook, which several threads enter at once in some
    // tests. The helpers below do not take it and belong after the threads are joined or before
    // they start.
    std::mutex mu;
    std::shared_ptr<FakeChannel> channel;
    // The plan the connector passed to the channel factory most recently, kept so a test can check
    // the url, the ping and the matching of replies.
    WsRpcSpec socketSpec;
    int socketsMade = 0;

    // Sleeping moves the same clock that is read, so a budget wait ends after the right number of
    // steps without real time passing. The functions hold a pointer to the fixture, so a connector
    // built with them must not outlive the test body.
    KrakenLive::Clock clock() {
        return {[this] { return now; }, [this](std::int64_t ms) {
                    ++sleeps;
                    now += ms;
                }};
    }
    void SetUp() override {
        systemMsHook = [this] { return now; };
        // Sleeps of the REST layer are dropped without moving the clock, so only the budget's own
        // waits show up in the measured times.
        restSleepHook = [](int64_t) {};
        restHook = [this](const std::string&, const std::string& u, const HttpHeaders& h, const std::string& b,
                          const std::string& ct) {
            // Held from the record to the choice of the reply: the order in sent is then the order
            // of arrival, and sent.back() below is still this thread's request.
            std::lock_guard<std::mutex> lock(mu);
            sent.push_back({u, b, ct, h, now});
            auto it = replies.find(sent.back().path());
            // A path nobody scripted is accepted with an empty result, so a test only queues the
            // replies whose content it cares about.
            if (it == replies.end() || it->second.empty()) return HttpReply{200, R"({"error":[],"result":{}})"};
            // Copied before the pop, which destroys the front element.
            HttpReply r = it->second.front();
            if (it->second.size() > 1) it->second.pop_front();
            return r;
        };
    }
    void TearDown() override {
        // The hooks outlive the fixture object; left in place, the next user of REST, clock or
        // sockets would call into a destroyed test.
        restHook = nullptr;
        systemMsHook = nullptr;
        restSleepHook = nullptr;
        wsRpcHooks() = nullptr;
    }
    // Appends behind the replies already queued, so several calls script a sequence. A status of 0
    // stands for a request that got no HTTP answer.
    void reply(const std::string& path, std::string body, int status = 200) {
        replies[path].push_back({status, std::move(body)});
    }
    // The only reply of the path from now on.
    void replace(const std::string& path, std::string body, int status = 200) {
        replies[path].clear();
        reply(path, std::move(body), status);
    }
    // Wraps the JSON in Kraken's success envelope, an empty error array beside "result".
    void result(const std::string& path, const std::string& resultJson) {
        reply(path, R"({"error":[],"result":)" + resultJson + "}");
    }
    // Returns copies, so the list stays valid when later requests make sent grow or a test clears
    // it.
    std::vector<Sent> to(const std::string& path) const {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.path() == path) out.push_back(s);
        return out;
    }
    // Installs a channel factory handing out the fake channel.
    void withSocket() {
        // Every request for a channel gets this same object, so socketsMade tells whether the
        // connector kept its channel or asked again.
        channel = std::make_shared<FakeChannel>();
        wsRpcHooks() = [this](const WsRpcSpec& plan) -> std::shared_ptr<lv::WsRpc> {
            socketSpec = plan;
            ++socketsMade;
            return channel;
        };
        // The token comes over REST before the first socket order, so it shows up in sent as a
        // request of its own.
        result("/0/private/GetWebSocketsToken", R"({"token":"tok1","expires":900})");
    }
    // An empty text means that nothing was raised. Only LiveError is caught; another exception
    // type leaves the helper and fails the test.
    static std::string errorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const LiveError& e) {
            return e.what();
        }
        return "";
    }
};

// The signature must match the documented one however the secret was pasted: in the standard
// alphabet, in the URL-safe one without padding, or with blanks and a line end around it.
TEST_F(KrakenLiveTest, SignsTheDocumentedExampleFromEitherAlphabet) {
    std::string urlSafe = docSecret;
    for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!urlSafe.empty() && urlSafe.back() == '=') urlSafe.pop_back();
    for (const std::string& secret : {std::string(docSecret), urlSafe, " " + std::string(docSecret) + "\r\n"}) {
        const Bytes key = KrakenLive::secretKey(secret);
        // 86 characters of 6 bits are 516 bits: 64 whole bytes and 4 leftover bits, which the two
        // padding signs announce and the decoder drops with or without them.
        EXPECT_EQ(key.size(), 64u) << secret;
        EXPECT_EQ(KrakenLive::apiSign(key, "/0/private/AddOrder", "1616492376594", docBody), docSign) << secret;
    }
    // A secret that is no Base64 at all still signs (Kraken refuses it), never fails here.
    EXPECT_TRUE(KrakenLive::secretKey("!!! ??? ###").empty());
    // Two characters carry 12 bits, which is one byte and 4 bits to spare.
    EXPECT_EQ(KrakenLive::secretKey("QQ").size(), 1u) << "leftover bits are dropped";
}

// Fixes the whole request at once, because the signature covers the body byte for byte: any later
// change to the order, the escaping or the separators has to happen before signing.
TEST_F(KrakenLiveTest, SignedCallPostsTheSignedFormWithKeyAndSign) {
    KrakenLive v("the-key", docSecret, clock());
    result("/0/private/TradeBalance", R"({"eb":"1234.5"})");
    const J r = v.signedCall("/0/private/TradeBalance", {{"asset", "ZUSD"}, {"empty", ""}, {"odd", "a b/c"}});
    EXPECT_EQ(jNum(r, "eb"), 1234.5);
    ASSERT_EQ(sent.size(), 1u);
    const Sent& s = sent[0];
    EXPECT_EQ(s.url, "https://api.kraken.com/0/private/TradeBalance");
    EXPECT_EQ(s.contentType, "application/x-www-form-urlencoded");
    // The nonce is the clock in milliseconds times 1000, here 1700000000000000. The three spare
    // digits leave room to count upwards within one millisecond.
    const std::string nonce = std::to_string(now * 1000);
    // The empty field is gone together with its name, a blank becomes %20 and not '+', and the
    // slash becomes %2F.
    EXPECT_EQ(s.body, "nonce=" + nonce + "&asset=ZUSD&odd=a%20b%2Fc");
    ASSERT_EQ(s.headers.size(), 2u);
    EXPECT_EQ(s.headers[0], (std::pair<std::string, std::string>{"API-Key", "the-key"}));
    EXPECT_EQ(s.headers[1].first, "API-Sign");
    EXPECT_EQ(s.headers[1].second,
              KrakenLive::apiSign(KrakenLive::secretKey(docSecret), "/0/private/TradeBalance", nonce, s.body));
}

// The nonce leads the form; fields with an empty value are left out, and
// with them their separator.
TEST_F(KrakenLiveTest, FormLeavesEmptyFieldsAndTheirSeparatorOut) {
    // rest is what must follow the nonce, its leading separator included, so a stray '&' from a
    // skipped field makes the comparison fail.
    struct Case {
        KrakenLive::Fields fields;
        std::string rest;
    };
    const Case cases[] = {{{}, ""},
                          {{{"start", ""}}, ""},
                          {{{"start", ""}, {"ofs", ""}}, ""},
                          {{{"start", ""}, {"ofs", "50"}}, "&ofs=50"},
                          {{{"ofs", "50"}, {"start", ""}}, "&ofs=50"}};
    // One value fits all cases: the clock stands still, and each case builds a new connector whose
    // last nonce starts from 0 again.
    const std::string nonce = std::to_string(now * 1000);
    for (const Case& c : cases) {
        KrakenLive v("k", docSecret, clock());
        sent.clear();
        v.signedCall("/0/private/TradesHistory", c.fields);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, "nonce=" + nonce + c.rest) << c.rest;
    }
}

// Kraken refuses a nonce that does not rise, so the connector takes the clock's value only when it
// is above the last nonce, else the last nonce plus one. AddOrder costs no budget, so no wait
// moves the clock in between.
TEST_F(KrakenLiveTest, NoncesRiseByOneWithinAMillisecondAndWhenTheClockGoesBack) {
    KrakenLive v("k", docSecret, clock());
    v.signedCall("/0/private/AddOrder", {});
    v.signedCall("/0/private/AddOrder", {});
    now -= 5000;
    v.signedCall("/0/private/AddOrder", {});
    now += 10000;
    v.signedCall("/0/private/AddOrder", {});
    ASSERT_EQ(sent.size(), 4u);
    // The clock went back 5 s and forward 10 s, so now is 5 s past the start and this expression
    // is the starting time again. The third call saw a clock 5 s behind and still got n + 2; the
    // fourth returns to the clock because that has overtaken the count.
    const std::int64_t n = (now - 10000 + 5000) * 1000;
    EXPECT_EQ(sent[0].field("nonce"), std::to_string(n));
    EXPECT_EQ(sent[1].field("nonce"), std::to_string(n + 1));
    EXPECT_EQ(sent[2].field("nonce"), std::to_string(n + 2));
    EXPECT_EQ(sent[3].field("nonce"), std::to_string(now * 1000));
}

// Each case scripts the replies of one path and expects either a result or one exact error text.
// An object inside the error array contributes an empty text, which is why one expected message
// ends with the separator. The case with a second invalid nonce queues a single reply, which then
// answers both requests.
TEST_F(KrakenLiveTest, RefusalsAndBadReplies) {
    struct Case {
        const char* name;
        std::vector<HttpReply> replies;
        std::string error;   // empty: success
        std::size_t requests;
    } cases[] = {
        {"two texts joined", {{200, R"({"error":["EGeneral:Invalid arguments","EOrder:Unknown order"]})"}},
         "Kraken: EGeneral:Invalid arguments, EOrder:Unknown order", 1},
        {"other scalars as text", {{200, R"({"error":[5,true,{"x":1}]})"}}, "Kraken: 5, true, ", 1},
        {"invalid nonce is sent once more", {{200, R"({"error":["EAPI:Invalid nonce"]})"}, {200, R"({"error":[],"result":{"ok":1}})"}},
         "", 2},
        {"a second invalid nonce is raised", {{200, R"({"error":["EAPI:Invalid nonce"]})"}},
         "Kraken: EAPI:Invalid nonce", 2},
        {"empty error array is success", {{200, R"({"error":[],"result":{"ok":1}})"}}, "", 1},
        {"missing error is success", {{200, R"({"result":{"ok":1}})"}}, "", 1},
        {"an error that is a text", {{200, R"({"error":"EService:Unavailable"})"}}, "Kraken: EService:Unavailable", 1},
        {"an error that is an object", {{200, R"({"error":{"a":1}})"}}, "Kraken: {\"a\":1}", 1},
        {"a body that is no JSON", {{200, "<html>maintenance</html>"}},
         "Kraken: ответ биржи не разобран (Balance): <html>maintenance</html>", 1},
        {"HTTP refusal unchanged", {{503, "Service Unavailable"}}, "HTTP 503: Service Unavailable", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        replies.clear();
        for (const HttpReply& r : c.replies) replies["/0/private/Balance"].push_back(r);
        // A new connector per case gives each one a fresh budget and nonce. The secret is
        // irrelevant here, since the hook answers without looking at the signature.
        KrakenLive v("k", "not base64 !!", clock());
        J got;
        // The result is assigned inside the function, so got stays untouched when the call raises
        // and is only examined for the cases that expect success.
        EXPECT_EQ(errorOf([&] { got = v.signedCall("/0/private/Balance", {}); }), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(got.get("ok").num(0), 1);
        }
        ASSERT_EQ(sent.size(), c.requests);
        if (c.requests == 2) {
            // Sending the same nonce again would be refused again, so the second try has to be
            // signed anew.
            EXPECT_NE(sent[0].field("nonce"), sent[1].field("nonce"));
        }
        // Holds for the two-request cases too: the resend belongs to the call that was already
        // charged 1. The clock did not move, so no decay blurs the number.
        EXPECT_EQ(v.budgetLevel(), 1) << "charged once";
    }
}

TEST_F(KrakenLiveTest, CallCosts) {
    // These four reads of the account's past count double in the local estimate.
    for (const char* p : {"/0/private/TradesHistory", "/0/private/Ledgers", "/0/private/QueryTrades",
                          "/0/private/QueryLedgers"})
        EXPECT_EQ(KrakenLive::callCost(p), 2) << p;
    // Calls that place, change or cancel orders cost 0, and that is what lets them pass without
    // waiting even when the budget is used up.
    for (const char* p : {"/0/private/AddOrder", "/0/private/AddOrderBatch", "/0/private/CancelOrder",
                          "/0/private/CancelOrderBatch", "/0/private/CancelAll", "/0/private/EditOrder",
                          "/0/private/AmendOrder", "/0/private/CancelAllOrdersAfter"})
        EXPECT_EQ(KrakenLive::callCost(p), 0) << p;
    // Whatever is not listed in the two groups costs 1, including a text without any slash, which
    // counts as its own last segment.
    for (const char* p : {"/0/private/Balance", "/0/private/OpenOrders", "/0/private/GetWebSocketsToken", "x"})
        EXPECT_EQ(KrakenLive::callCost(p), 1) << p;
}

// Shows the limit of 14.5 at work: a call goes out once its cost plus the level fits. Calls 1 to
// 14 raise the level to 14; the fifteenth would make 15 and has to wait until the level is 13.5 or
// less.
TEST_F(KrakenLiveTest, FifteenQuickReadsSendFourteenAtOnceAndTheLastAfterTheDecay) {
    KrakenLive v("k", docSecret, clock());
    const std::int64_t start = now;
    for (int i = 0; i < 15; ++i) v.signedCall("/0/private/TradeBalance", {});
    ASSERT_EQ(sent.size(), 15u);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(sent[i].atMs, start) << i;
    // From 14 to 13.5 at 0.33 a second: 1.52 s, in steps of 100 ms.
    EXPECT_EQ(sent[14].atMs - start, 1600);
    // 0.5 / 0.00033 per ms is 1515 ms, so fifteen steps of 100 ms are too few and the sixteenth
    // lets the call through.
    EXPECT_EQ(sleeps, 16);
    // The level decayed to 14 - 1600 * 0.00033 = 13.472 and the call added 1, giving 14.472; the
    // tolerance covers the overshoot of the last step.
    EXPECT_NEAR(v.budgetLevel(), 14.5 - 0.0, 0.03);

    // A call of cost 2 waits while the level is above 12.5.
    KrakenLive h("k", docSecret, clock());
    // Charges the budget directly, without requests, and each connector has its own. The level of
    // 13 must fall to 12.5 before a cost of 2 fits, again 0.5 and therefore again 1600 ms.
    for (int i = 0; i < 13; ++i) ASSERT_TRUE(h.tryCharge(1));
    const std::int64_t before = now;
    sleeps = 0;
    // An empty page is shorter than a full one, so the history ends after one request and only one
    // charge of 2 is measured.
    result("/0/private/TradesHistory", R"({"trades":{},"count":0})");
    h.tradesHistory(now - 1000);
    EXPECT_EQ(now - before, 1600) << "13 -> 12.5 needs 1.52 s";

    // Order calls never wait, even with the budget full.
    sleeps = 0;
    for (int i = 0; i < 3; ++i) v.signedCall("/0/private/AddOrder", {});
    EXPECT_EQ(sleeps, 0);
}

// The decay is computed from elapsed time, so a clock set back gives a negative span. That span
// must count as nothing: decaying by it would add 3.3 to the level.
TEST_F(KrakenLiveTest, AClockSetBackNeitherDecaysNorRaisesTheBudget) {
    KrakenLive v("k", docSecret, clock());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(v.tryCharge(1));
    now -= 10000;
    ASSERT_TRUE(v.tryCharge(1));
    EXPECT_DOUBLE_EQ(v.budgetLevel(), 11);
    now += 1000;
    // A charge of 0 changes the level only through the decay: 1000 ms take off 0.33. That it
    // decays at all shows that the reference time moved back with the clock; measured from the old
    // time, the clock would still be 9 s behind.
    ASSERT_TRUE(v.tryCharge(0));
    EXPECT_NEAR(v.budgetLevel(), 11 - 0.33, 1e-9);
}

TEST_F(KrakenLiveTest, RateLimitFillsTheBudgetWhileAFilledCacheAnswersAtOnce) {
    KrakenLive v("k", docSecret, clock());
    result("/0/private/OpenOrders", R"({"open":{"O1":{"descr":{"pair":"XBTUSD","type":"buy","price":"100","ordertype":"limit"},"vol":"1"}}})");
    EXPECT_EQ(v.openOrders(btcKraken()).size(), 1u);
    reply("/0/private/TradeBalance", R"({"error":["EAPI:Rate limit exceeded"]})");
    result("/0/private/TradeBalance", R"({"eb":"5"})");
    // For this refusal the name of the call is appended to Kraken's text, so the message tells
    // which request hit the limit.
    EXPECT_EQ(errorOf([&] { v.signedCall("/0/private/TradeBalance", {}); }),
              "Kraken: EAPI:Rate limit exceeded — запрос TradeBalance");
    // The local estimate stood at 2 and was evidently too low, so it is set to the full level of
    // 15. From there reads wait for the decay instead of provoking the next refusal.
    EXPECT_EQ(v.budgetLevel(), 15.0);
    EXPECT_EQ(HostLimits::instance().pauseLeft("api.kraken.com"), 0);   // orders do not count against it

    // A filled cache, however old, answers without a request.
    const std::int64_t refusedAt = now;
    // After 2000 ms the shared list is older than its 1500 ms and a new read would be due, but the
    // level is 15 - 0.66 = 14.34 and a cost of 1 does not fit under 14.5. The old list is returned
    // instead of making the caller wait.
    now += 2000;
    const std::size_t before = sent.size();
    EXPECT_EQ(v.openOrders(btcKraken()).size(), 1u);
    EXPECT_EQ(sent.size(), before);
    // An order call goes at once.
    sleeps = 0;
    v.signedCall("/0/private/AddOrder", {});
    EXPECT_EQ(sleeps, 0);
    // The next read of cost 1 waits until 13.5: 1.5 / 0.33 = 4.55 s after the refusal.
    v.signedCall("/0/private/TradeBalance", {});
    // The level needs 1.5 / 0.00033 = 4545 ms. 2000 ms had already passed, so 26 steps of 100 ms
    // follow and the request leaves at 4600.
    EXPECT_EQ(sent.back().atMs - refusedAt, 4600);
    EXPECT_EQ(sent.back().path(), "/0/private/TradeBalance");
}

TEST_F(KrakenLiveTest, SharedReadsWithin1500MsSendNothingUntilAnOrderAction) {
    KrakenLive v("k", docSecret, clock());
    result("/0/private/BalanceEx", R"({"ZUSD":{"balance":"100","hold_trade":"0"}})");
    result("/0/private/OpenOrders", R"({"open":{}})");
    // 0 is the answer while no read has succeeded yet, so callers must not take it for a time.
    EXPECT_EQ(v.balanceReadAt(btcKraken()), 0);
    const std::int64_t t0 = now;
    v.openOrders(btcKraken());
    v.balance(btcKraken().market);
    // One millisecond short of the 1500 ms, the last moment at which the shared answer may still
    // be used.
    now += 1499;
    v.openOrders(btcKraken());
    v.position(btcKraken());
    v.coinBalances(btcKraken().market);
    EXPECT_EQ(to("/0/private/OpenOrders").size(), 1u);
    EXPECT_EQ(to("/0/private/BalanceEx").size(), 1u);
    EXPECT_EQ(v.ordersReadAt(btcKraken()), t0);
    EXPECT_EQ(v.balanceReadAt(btcKraken()), t0);
    // An order action makes both shared answers stale, since it can change the open orders as well
    // as the held amounts. Without that, the next screen would show the cancelled order for up to
    // 1500 ms.
    v.cancel(btcKraken(), UOrder{"O1"});
    v.openOrders(btcKraken());
    v.position(btcKraken());
    EXPECT_EQ(to("/0/private/OpenOrders").size(), 2u);
    EXPECT_EQ(to("/0/private/BalanceEx").size(), 2u);
    EXPECT_EQ(v.ordersReadAt(btcKraken()), now) << "the read time follows the new read";

    // A failed read keeps the cache and its times.
    now += 2000;
    replace("/0/private/OpenOrders", R"({"error":["EService:Busy"]})");
    EXPECT_EQ(errorOf([&] { v.openOrders(btcKraken()); }), "Kraken: EService:Busy");
    // The failed read started at now, but the reported time remains that of the last successful
    // one, 2000 ms ago. A caller can therefore tell how old the data is that it still has.
    EXPECT_EQ(v.ordersReadAt(btcKraken()), now - 2000);
}

TEST_F(KrakenLiveTest, ConcurrentReadersShareOneRead) {
    KrakenLive v("k", docSecret);   // the real clock: the threads overlap
    // Without the hook the connector's fallback clock is no longer held still by the fixture, as
    // this test wants real threads in real time.
    systemMsHook = nullptr;
    result("/0/private/OpenOrders", R"({"open":{}})");
    std::vector<std::thread> readers;
    for (int i = 0; i < 6; ++i) readers.emplace_back([&] { v.openOrders(btcKraken()); });
    for (auto& t : readers) t.join();
    // The first reader holds the read mutex across its request; those who waited for it must look
    // at the cache again once they have the mutex, else each would send a request of its own.
    EXPECT_EQ(to("/0/private/OpenOrders").size(), 1u);
}

// Drawing a nonce and sending the request must happen under one lock. If the lock were released in
// between, a thread with the higher nonce could arrive first and Kraken would refuse the lower
// one.
TEST_F(KrakenLiveTest, NoncesReachKrakenInOrderFromManyThreads) {
    std::atomic<std::int64_t> clockMs{now};
    KrakenLive v("k", docSecret, {[&] { return clockMs.load(); }, [&](std::int64_t ms) { clockMs += ms; }});
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // The four threads together add only 5 * (0 + 1 + 2 + 3) = 30 ms, so 100 requests
                // share at most 31 clock values and most nonces must come from counting upwards.
                if (i % 5 == 0) clockMs += t;   // the clock moves, sometimes not at all
                // Both calls cost 0, so no budget wait spreads the threads out and they compete
                // for the call mutex all the time.
                v.signedCall(t % 2 ? "/0/private/AddOrder" : "/0/private/CancelOrder", {{"n", std::to_string(i)}});
            }
        });
    for (auto& c : callers) c.join();
    ASSERT_EQ(sent.size(), 100u);
    // Neighbours in order of arrival must rise strictly; equal nonces fail as well.
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_GT(std::stoll(sent[i].field("nonce")), std::stoll(sent[i - 1].field("nonce"))) << i;
}

// The sleep function parks the reader inside its budget wait until the order has gone out, which
// makes the overlap certain instead of a matter of timing.
TEST_F(KrakenLiveTest, AReadWaitingForTheBudgetHoldsNoOrderBack) {
    std::mutex m;
    std::condition_variable cv;
    bool waiting = false, orderDone = false;
    std::atomic<std::int64_t> clockMs{now};
    KrakenLive v("k", docSecret, {[&] { return clockMs.load(); }, [&](std::int64_t ms) {
                                      std::unique_lock<std::mutex> lock(m);
                                      waiting = true;
                                      cv.notify_all();
                                      // The wait gives up m while it blocks, so the main thread
                                      // can set orderDone. The 10 s limit ends the test with a
                                      // failure instead of a hang when the order never gets
                                      // through.
                                      cv.wait_for(lock, std::chrono::seconds(10), [&] { return orderDone; });
                                      clockMs += ms;
                                  }});
    // Brings the level to 14, so the reader's cost of 1 would make 15 and it is bound to sleep.
    for (int i = 0; i < 14; ++i) ASSERT_TRUE(v.tryCharge(1));
    std::thread reader([&] { v.signedCall("/0/private/TradeBalance", {}); });
    {
        std::unique_lock<std::mutex> lock(m);
        // The order may start only once the reader is known to be in the sleep; sent earlier, it
        // would prove nothing about the locks.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting; }));
    }
    v.signedCall("/0/private/AddOrder", {});   // would hang here if the wait held a lock
    {
        std::lock_guard<std::mutex> lock(m);
        orderDone = true;
    }
    cv.notify_all();
    reader.join();
    ASSERT_EQ(sent.size(), 2u);
    // The order overtook the read that had been started before it.
    EXPECT_EQ(sent[0].path(), "/0/private/AddOrder");
    EXPECT_EQ(sent[1].path(), "/0/private/TradeBalance");
}

// No channel factory is installed here, so limit, market, amend and cancel calls all take the REST
// form. The expected key lists fix the order of the fields, not only their presence.
TEST_F(KrakenLiveTest, RestOrderForms) {
    KrakenLive v("k", docSecret, clock());
    const SymbolInfo s = btcKraken();
    result("/0/private/AddOrder", R"({"txid":["OABC-1"],"descr":{"order":"x"}})");
    // The next limit order takes its cl_ord_id from this member, so it has to be set before the
    // call.
    v.nextClientId = "f1230";
    v.limit(s, true, 64000.5, 0.0015, false);
    EXPECT_EQ(v.lastOrderId, "OABC-1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].keys(),
              (std::vector<std::string>{"nonce", "ordertype", "type", "volume", "pair", "price", "cl_ord_id"}));
    EXPECT_EQ(sent[0].body.substr(sent[0].body.find('&')),
              "&ordertype=limit&type=buy&volume=0.0015&pair=XBTUSD&price=64000.5&cl_ord_id=f1230");

    // A marker: the scripted reply names a txid for the following orders too, and the marker shows
    // that they do not store it.
    v.lastOrderId = "kept";
    v.market(s, false, 0.25, false, 64000);
    EXPECT_EQ(sent[1].keys(), (std::vector<std::string>{"nonce", "ordertype", "type", "volume", "pair"}));
    EXPECT_EQ(sent[1].field("ordertype"), "market");
    EXPECT_EQ(sent[1].field("type"), "sell");
    EXPECT_TRUE(v.stop(s, false, 60000.04, 0.25, true, 64000));
    EXPECT_EQ(sent[2].field("ordertype"), "stop-loss");
    // The trigger of 60000.04 goes out as 60000, so the price is adjusted before it enters the
    // form.
    EXPECT_EQ(sent[2].field("price"), "60000");
    EXPECT_EQ(sent[2].field("cl_ord_id"), "");
    EXPECT_EQ(v.lastOrderId, "kept") << "market and stop orders leave the id";
    PositionStop whole = v.placePositionStop(s, false, 59000, 0.25, 64000);
    EXPECT_TRUE(whole.placed);
    // One limit, one market, one stop, and the position stop, which ends in an ordinary AddOrder
    // as well.
    EXPECT_EQ(to("/0/private/AddOrder").size(), 4u);

    // Without an order id the amend names the order by its client id; as soon as an order id is
    // given, as in the next call, it goes out as txid.
    v.amend(s, "", "f77", true, 64100, 0.002, false);
    v.amend(s, "OABC-1", "f77", true, 64100, 0.002, false);
    const std::vector<Sent> amends = to("/0/private/AmendOrder");
    ASSERT_EQ(amends.size(), 2u);
    EXPECT_EQ(amends[0].keys(), (std::vector<std::string>{"nonce", "order_qty", "limit_price", "cl_ord_id"}));
    EXPECT_EQ(amends[0].field("cl_ord_id"), "f77");
    EXPECT_EQ(amends[1].field("txid"), "OABC-1");
    EXPECT_EQ(amends[1].field("limit_price"), "64100");
    v.cancelByClientId(s, "f77");
    EXPECT_EQ(to("/0/private/CancelOrder").back().field("cl_ord_id"), "f77");
    // No order call touched the budget.
    EXPECT_EQ(v.budgetLevel(), 0);
}

// While a market accepts makers only, Kraken refuses a plain limit order with a particular text.
// The connector answers that text alone with one more try marked post-only, so a price that would
// rest in the book still gets through.
TEST_F(KrakenLiveTest, MakerOnlyMarketGetsOneRetryWithPostOnly) {
    KrakenLive v("k", docSecret, clock());
    reply("/0/private/AddOrder", R"({"error":["EOrder:Market in post_only mode"]})");
    result("/0/private/AddOrder", R"({"txid":["OPOST"]})");
    v.limit(btcKraken(), false, 70000, 0.01, false);
    EXPECT_EQ(v.lastOrderId, "OPOST");
    std::vector<Sent> adds = to("/0/private/AddOrder");
    ASSERT_EQ(adds.size(), 2u);
    // The first try must not be post-only, since in a normal market the order may cross the
    // spread.
    EXPECT_EQ(adds[0].field("oflags"), "");
    EXPECT_EQ(adds[1].field("oflags"), "post");

    sent.clear();
    replies.clear();
    reply("/0/private/AddOrder", R"({"error":["EOrder:Market in post_only mode"]})");
    reply("/0/private/AddOrder", R"({"error":["EOrder:Post only order"]})");
    // When the post-only try is refused too, the error explains the state of the market and keeps
    // Kraken's second text in brackets.
    EXPECT_EQ(errorOf([&] { v.limit(btcKraken(), true, 70000, 0.01, false); }),
              "рынок Kraken в режиме «только мейкер»: встаёт только заявка в стакан, не через спред (Kraken: "
              "EOrder:Post only order)");
    EXPECT_EQ(to("/0/private/AddOrder").size(), 2u) << "exactly one retry";

    // Other refusals pass unchanged and get no retry.
    sent.clear();
    replies.clear();
    reply("/0/private/AddOrder", R"({"error":["EOrder:Insufficient funds"]})");
    EXPECT_EQ(errorOf([&] { v.limit(btcKraken(), true, 70000, 0.01, false); }), "Kraken: EOrder:Insufficient funds");
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(KrakenLiveTest, ClientIds) {
    KrakenLive v("k", docSecret, clock());
    // The counter is shared by the whole process, so the test sets it to make the ids predictable.
    KrakenLive::clientIdCounter = 0;
    now = 1700000000123;
    // After the "f" come the clock modulo 100000000000 and the counter modulo 100000, without
    // leading zeros: 1700000000123 leaves 123, followed by 0. The counter then rises by one for
    // each id, so two ids within one millisecond differ.
    EXPECT_EQ(v.newClientId(), "f1230");
    EXPECT_EQ(v.newClientId(), "f1231");
    KrakenLive::clientIdCounter = 199999;
    now = 1799999999999;
    // The longest case: 11 digits of time and 5 of the counter, 199999 modulo 100000 being 99999.
    // With the letter that makes 17 characters.
    EXPECT_EQ(v.newClientId(), "f9999999999999999");
    EXPECT_EQ(v.newClientId(), "f999999999990") << "the counter part wraps at 100000";
}

TEST_F(KrakenLiveTest, TradingSocketCarriesOrdersWithTheTokenAndRequestIds) {
    withSocket();
    KrakenLive v("k", docSecret, clock());
    const SymbolInfo s = btcKraken();
    // Echoes the method and the request's req_id as Kraken does, so one answer function fits all
    // the order methods below.
    channel->answer = [](const J& r) {
        return R"({"method":")" + r.get("method").str() + R"(","req_id":)" + r.get("req_id").str() +
               R"(,"result":{"order_id":"OWS-1","cl_ord_id":"f1"},"success":true,"time_in":"t","time_out":"t"})";
    };
    v.nextClientId = "f1";
    v.limit(s, true, 64000.5, 0.0015, false);
    EXPECT_EQ(v.lastOrderId, "OWS-1");
    ASSERT_EQ(channel->requests.size(), 1u);
    const J req = J::parse(channel->requests[0]);
    // Checked on the raw text, because the method is expected to lead the message.
    EXPECT_EQ(channel->requests[0].substr(0, 50), R"({"method":"add_order","params":{"order_type":"limi)");
    const J& p = req.get("params");
    std::vector<std::string> keys;
    for (const auto& kv : p.entries) keys.push_back(kv.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"order_type", "side", "order_qty", "symbol", "limit_price", "cl_ord_id",
                                              "token"}));
    // Unlike the REST form, the socket takes quantities and prices as JSON numbers and names the
    // pair "BTC/USD" instead of "XBTUSD". The token travels in the params of each request.
    EXPECT_EQ(p.dump(), R"({"order_type":"limit","side":"buy","order_qty":0.0015,"symbol":"BTC/USD",)"
                        R"("limit_price":64000.5,"cl_ord_id":"f1","token":"tok1"})");
    EXPECT_EQ(req.get("req_id").kind, J::numKind);
    // The channel receives as text the same id that stands as a number in the message; a reply can
    // only be matched to its waiting caller when both agree.
    EXPECT_EQ(channel->ids[0], req.get("req_id").str());
    EXPECT_TRUE(to("/0/private/AddOrder").empty());

    // Market, amend, cancel: the socket's methods; the token is fetched once.
    v.market(s, false, 0.5, false, 64000);
    v.amend(s, "", "f1", true, 64001, 0.002, false);
    v.cancel(s, UOrder{"OWS-1"});
    v.cancelByClientId(s, "f1");
    ASSERT_EQ(channel->requests.size(), 5u);
    const J market = J::parse(channel->requests[1]).get("params");
    EXPECT_EQ(market.dump(), R"({"order_type":"market","side":"sell","order_qty":0.5,"symbol":"BTC/USD","token":"tok1"})");
    EXPECT_EQ(J::parse(channel->requests[2]).get("params").dump(),
              R"({"order_qty":0.002,"limit_price":64001,"cl_ord_id":"f1","token":"tok1"})");
    // The socket's cancel takes a list of ids even for a single order, under order_id here and
    // under cl_ord_id in the next check.
    EXPECT_EQ(J::parse(channel->requests[3]).get("params").dump(), R"({"order_id":["OWS-1"],"token":"tok1"})");
    EXPECT_EQ(J::parse(channel->requests[4]).get("params").dump(), R"({"cl_ord_id":["f1"],"token":"tok1"})");
    EXPECT_EQ(to("/0/private/GetWebSocketsToken").size(), 1u);
    EXPECT_EQ(sent.size(), 1u) << "nothing over REST but the token";
    // A stop goes over REST.
    v.stop(s, false, 60000, 0.5, false, 64000);
    EXPECT_EQ(to("/0/private/AddOrder").size(), 1u);
    EXPECT_EQ(socketsMade, 1);
    EXPECT_EQ(socketSpec.url, "wss://ws-auth.kraken.com:443/v2");
    EXPECT_EQ(socketSpec.ping, R"({"method":"ping"})");
    EXPECT_EQ(socketSpec.pingMs, 10000);
    EXPECT_TRUE(socketSpec.orders);
    // No login message is needed on connecting, since every order request brings the token itself.
    EXPECT_FALSE(socketSpec.login);
    // Replies are matched by req_id of the order methods only.
    EXPECT_EQ(socketSpec.replyId(J::parse(R"({"method":"add_order","req_id":1234567891})")), "1234567891");
    EXPECT_EQ(socketSpec.replyId(J::parse(R"({"method":"pong","req_id":5})")), "");
    EXPECT_EQ(socketSpec.replyId(J::parse(R"({"method":"cancel_order"})")), "");

    // The token is fetched again after ten minutes.
    now += 600000;
    v.cancel(s, UOrder{"OWS-1"});
    EXPECT_EQ(to("/0/private/GetWebSocketsToken").size(), 2u);
}

// Follows the one question that decides the route: could the order already have reached Kraken? A
// refusal or a time-out on the socket is final for the call, and only a request that certainly was
// not sent may go over REST.
TEST_F(KrakenLiveTest, TradingSocketRefusalsTimeOutsAndTheRestFallback) {
    withSocket();
    KrakenLive v("k", docSecret, clock());
    const SymbolInfo s = btcKraken();
    // A refusal naming the token clears it: the next order fetches a new one.
    channel->answer = [](const J& r) {
        return R"({"error":"EAPI:Invalid token","method":"add_order","req_id":)" + r.get("req_id").str() +
               R"(,"success":false})";
    };
    EXPECT_EQ(errorOf([&] { v.limit(s, true, 100, 1, false); }), "Kraken: EAPI:Invalid token");
    EXPECT_TRUE(to("/0/private/AddOrder").empty()) << "a socket refusal is not sent over REST";
    channel->answer = [](const J& r) {
        return R"({"method":"add_order","req_id":)" + r.get("req_id").str() + R"(,"success":false})";
    };
    std::string whole = errorOf([&] { v.limit(s, true, 100, 1, false); });
    // A refusal without an error text is reported with the whole reply, so the reason is not lost.
    EXPECT_EQ(whole.rfind("Kraken: {\"method\":\"add_order\"", 0), 0u) << whole;
    // The first refusal named the token and cost a second fetch. The second one did not mention
    // it, so the token stays and no third fetch follows in the orders below.
    EXPECT_EQ(to("/0/private/GetWebSocketsToken").size(), 2u);

    // No reply in time: the channel's words, nothing over REST.
    channel->answer = [](const J&) -> std::string { throw LiveError(rpcTimeoutText(5000)); };
    // The order may be resting at Kraken although no reply came. Sending it again over REST could
    // place it twice, so the error asks the user to check the orders at the exchange.
    EXPECT_EQ(errorOf([&] { v.limit(s, true, 100, 1, false); }),
              "нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже");
    EXPECT_EQ(errorOf([&] { v.cancel(s, UOrder{"O1"}); }),
              "нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже");
    EXPECT_TRUE(to("/0/private/AddOrder").empty());
    EXPECT_TRUE(to("/0/private/CancelOrder").empty());

    // A maker-only retry that got no answer keeps the channel's words: it may rest.
    int asked = 0;
    // The first request gets the maker-only refusal, the retry gets no answer at all.
    channel->answer = [&](const J& r) -> std::string {
        if (++asked == 1)
            return R"({"error":"EOrder:Market in post_only mode","method":"add_order","req_id":)" +
                   r.get("req_id").str() + R"(,"success":false})";
        if (!r.get("params").get("post_only").truthy()) ADD_FAILURE() << "the retry is post-only";
        throw LiveError(rpcTimeoutText(5000));
    };
    // The maker-only explanation would claim that the order was refused, whereas after a time-out
    // its fate is unknown.
    EXPECT_EQ(errorOf([&] { v.limit(s, true, 100, 1, false); }),
              "нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже");
    EXPECT_EQ(asked, 2);

    // Not connected: REST, silently.
    channel->answer = nullptr;
    result("/0/private/AddOrder", R"({"txid":["OREST"]})");
    v.limit(s, true, 100, 1, false);
    EXPECT_EQ(v.lastOrderId, "OREST");
    // A token that cannot be had sends the order over REST; a token request
    // without an answer ends the order.
    KrakenLive w("k", docSecret, clock());
    // A second connector is used because the first still holds a valid token and would not ask for
    // one.
    replace("/0/private/GetWebSocketsToken", R"({"error":["EGeneral:Permission denied"]})");
    w.limit(s, true, 100, 1, false);
    EXPECT_EQ(w.lastOrderId, "OREST");
    // Status 0, no HTTP answer: unlike a clear refusal of the token, this ends the order with an
    // error, and the count of AddOrder requests below stays at 2, one from each connector.
    replace("/0/private/GetWebSocketsToken", "", 0);
    EXPECT_EQ(errorOf([&] { w.limit(s, true, 100, 1, false); }).rfind("HTTP 0: ", 0), 0u);
    EXPECT_EQ(to("/0/private/AddOrder").size(), 2u);
    // A reply without a token is no token: the order goes over REST.
    replace("/0/private/GetWebSocketsToken", R"({"error":[],"result":{"expires":900}})");
    EXPECT_EQ(errorOf([&] { w.wsToken(); }), "Kraken: биржа не выдала токен сокета заявок");
    w.limit(s, true, 100, 1, false);
    EXPECT_EQ(to("/0/private/AddOrder").size(), 3u);
}

// Cancels many orders in one request and falls back to single cancels when Kraken refuses the
// batch as a whole, so one order that is already gone does not keep the others alive.
TEST_F(KrakenLiveTest, BatchCancelRefusedIsDoneSinglyIgnoringGoneOrders) {
    KrakenLive v("the-key", docSecret, clock());
    const SymbolInfo s = btcKraken();
    std::vector<UOrder> three = {UOrder{"O1"}, UOrder{"O2"}, UOrder{"O3"}};
    reply("/0/private/CancelOrderBatch", R"({"error":["EOrder:Unknown order"]})");
    reply("/0/private/CancelOrder", R"({"error":[],"result":{"count":1}})");
    reply("/0/private/CancelOrder", R"({"error":["EOrder:Unknown order"]})");
    reply("/0/private/CancelOrder", R"({"error":[],"result":{"count":1}})");
    // The second single cancel is answered with "Unknown order". That order is no longer open,
    // which is what the cancel wanted, so nothing is raised.
    EXPECT_EQ(errorOf([&] { v.cancelList(s, three); }), "");
    ASSERT_EQ(sent.size(), 4u);
    const Sent& batch = sent[0];
    EXPECT_EQ(batch.contentType, "application/json");
    const std::string nonce = std::to_string(now * 1000);
    // The batch goes out as JSON with the nonce as a bare number; it is signed over this text in
    // the same way as a form.
    EXPECT_EQ(batch.body, R"({"nonce":)" + nonce + R"(,"orders":["O1","O2","O3"]})");
    EXPECT_EQ(batch.headers[0].second, "the-key");
    EXPECT_EQ(batch.headers[1].second,
              KrakenLive::apiSign(KrakenLive::secretKey(docSecret), "/0/private/CancelOrderBatch", nonce, batch.body));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(sent[i].field("txid"), "O" + std::to_string(i));
    EXPECT_GT(std::stoll(sent[1].field("nonce")), std::stoll(nonce)) << "one nonce source";

    // Another error of a single cancel is raised after the others were tried.
    sent.clear();
    replies.clear();
    reply("/0/private/CancelOrderBatch", R"({"error":["EGeneral:Invalid arguments"]})");
    reply("/0/private/CancelOrder", R"({"error":["EService:Busy"]})");
    reply("/0/private/CancelOrder", R"({"error":[],"result":{"count":1}})");
    // The failure of A is remembered while B is still cancelled, and only then raised.
    EXPECT_EQ(errorOf([&] { v.cancelList(s, {UOrder{"A"}, UOrder{"B"}}); }), "Kraken: EService:Busy");
    EXPECT_EQ(to("/0/private/CancelOrder").size(), 2u);

    // A batch without an answer may have been carried out: not repeated.
    sent.clear();
    replies.clear();
    reply("/0/private/CancelOrderBatch", "", 0);
    EXPECT_EQ(errorOf([&] { v.cancelList(s, {UOrder{"A"}, UOrder{"B"}}); }).rfind("HTTP 0: ", 0), 0u);
    EXPECT_EQ(sent.size(), 1u);
    // One order is one cancel; none is nothing.
    sent.clear();
    v.cancelList(s, {UOrder{"A"}});
    v.cancelList(s, {});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path(), "/0/private/CancelOrder");
}

// The name table covers the rules one by one: the part from the dot on is dropped, letters become
// capitals, a leading X or Z goes from a four-letter name, and XBT and XDG get their usual names.
// XTZ has three letters and keeps its X; ZZZZ loses just one Z.
TEST_F(KrakenLiveTest, BalancesSumAssetsByCoinName) {
    for (auto [asset, coin] : std::vector<std::pair<const char*, const char*>>{
             {"XXBT", "BTC"}, {"XBT.M", "BTC"}, {"BTC", "BTC"}, {"ZUSD", "USD"}, {"ZEUR", "EUR"}, {"XETH", "ETH"},
             {"XXDG", "DOGE"}, {"XTZ", "XTZ"}, {"usdt", "USDT"}, {"ETH2.S", "ETH2"}, {"ZZZZ", "ZZZ"}})
        EXPECT_EQ(KrakenLive::coinOf(asset), coin) << asset;

    KrakenLive v("k", docSecret, clock());
    result("/0/private/BalanceEx", R"({"XXBT":{"balance":"0.5","hold_trade":"0.1"},"XBT.M":{"balance":"0.25"},
        "BTC":{"balance":"0.125","hold_trade":"0"},"ZUSD":{"balance":"100","hold_trade":"40"},
        "USDT":{"balance":"50","hold_trade":"0"},"ZEUR":{"balance":"70"},"XETH":{"balance":"0"},
        "DOT":{"balance":"0"}})");
    result("/0/private/TradeBalance", R"({"eb":"321.5"})");
    // The note is built from the last balance read and does not start one, so it can be attached
    // to an error message without a further request.
    EXPECT_EQ(v.balanceNote(btcKraken()), "") << "nothing read yet, nothing sent";
    EXPECT_TRUE(sent.empty());
    AccEquity b = v.balance(btcKraken().market);
    EXPECT_DOUBLE_EQ(b.equity, 321.5);
    // 100 USD and 50 USDT. The 40 USD held in orders are not subtracted here, unlike in the free
    // amounts of coinBalances below.
    EXPECT_DOUBLE_EQ(b.available, 150) << "held stablecoins count, euros do not";
    VenuePos p = v.position(btcKraken());
    // XXBT 0.5, XBT.M 0.25 and BTC 0.125 are three Kraken names of one coin and are added up.
    EXPECT_DOUBLE_EQ(p.qty, 0.875);
    // A spot holding has no entry, liquidation or mark price; not-a-number says "unknown", where 0
    // could be taken for a price.
    EXPECT_TRUE(std::isnan(p.entry) && std::isnan(p.liquidation) && std::isnan(p.mark));
    SymbolInfo eth = btcKraken();
    eth.base = "ETH";
    EXPECT_EQ(v.position(eth).qty, 0);
    std::vector<CoinBal> coins = v.coinBalances(btcKraken().market);
    // ETH and DOT have a balance of 0 and are left out; the remaining four come sorted by name.
    ASSERT_EQ(coins.size(), 4u);
    EXPECT_EQ(coins[0].coin, "BTC");
    EXPECT_DOUBLE_EQ(coins[0].total, 0.875);
    // 0.875 less the 0.1 held under XXBT. XBT.M carries no hold_trade, which counts as nothing
    // held.
    EXPECT_DOUBLE_EQ(coins[0].free, 0.775);
    EXPECT_EQ(coins[1].coin, "EUR");
    EXPECT_EQ(coins[2].coin, "USD");
    EXPECT_DOUBLE_EQ(coins[2].free, 60);
    EXPECT_EQ(coins[3].coin, "USDT");
    // The note repeats Kraken's own asset names and texts without summing, so a missing hold_trade
    // appears as a blank and not as an invented 0.
    EXPECT_EQ(v.balanceNote(btcKraken()),
              " (Kraken XXBT: всего 0.5, в заявках 0.1 XBT.M: всего 0.25, в заявках  BTC: всего 0.125, в заявках 0)");
    EXPECT_EQ(v.balanceNote(eth), " (Kraken XETH: всего 0, в заявках )");
    EXPECT_EQ(to("/0/private/BalanceEx").size(), 1u);

    // TradeBalance failing leaves the equity unknown; a BalanceEx failure is raised.
    now += 2000;
    replace("/0/private/TradeBalance", R"({"error":["EGeneral:Internal error"]})");
    b = v.balance(btcKraken().market);
    // Only the equity depends on TradeBalance. Its failure is turned into an unknown value, so the
    // available amount from the other read still reaches the caller.
    EXPECT_TRUE(std::isnan(b.equity));
    EXPECT_DOUBLE_EQ(b.available, 150);
    now += 2000;
    replace("/0/private/BalanceEx", R"({"error":["EGeneral:Internal error"]})");
    EXPECT_EQ(errorOf([&] { v.balance(btcKraken().market); }), "Kraken: EGeneral:Internal error");
    // A balance that is no number fails the read: no coin is read as 0.
    now += 2000;
    replace("/0/private/BalanceEx", R"({"error":[],"result":{"XXBT":{"balance":"0.5"},"DOT":{"balance":"x"}}})");
    EXPECT_EQ(errorOf([&] { v.position(btcKraken()); }), "поле «balance»: не число («x»)");
}

TEST_F(KrakenLiveTest, OpenOrdersOfTheSymbolAndOfTheWholeMarket) {
    KrakenLive v("k", docSecret, clock());
    result("/0/private/OpenOrders", R"({"open":{
        "O1":{"descr":{"pair":"XBTUSD","type":"buy","ordertype":"limit","price":"30010.0"},"vol":"1.0","vol_exec":"0.25"},
        "O2":{"descr":{"pair":"BTCUSD","type":"sell","ordertype":"stop-loss","price":"29000"},"vol":"0.5"},
        "O3":{"descr":{"pair":"ETHUSD","type":"sell","ordertype":"stop-loss-limit","price":"2000"},"vol":"2"},
        "O4":{"descr":{"pair":"XBTUSD","type":"sell","ordertype":"take-profit","price":"31000"},"vol":"1"},
        "O5":{"descr":{"pair":"XBTUSD","type":"buy","ordertype":"stopx","price":"1"},"vol":"3","vol_exec":"0"}}})");
    // The remaining size is vol less vol_exec, so O1 gives 1.0 - 0.25 = 0.75, and a missing
    // vol_exec counts as 0. A type beginning with "stop" marks a stop order, the made-up "stopx"
    // included; take-profit does not.
    std::vector<UOrder> mine = v.openOrders(btcKraken());
    ASSERT_EQ(mine.size(), 4u);
    EXPECT_EQ(mine[0].id, "O1");
    EXPECT_TRUE(mine[0].buy);
    EXPECT_DOUBLE_EQ(mine[0].price, 30010);
    EXPECT_DOUBLE_EQ(mine[0].qty, 0.75);
    EXPECT_FALSE(mine[0].stop);
    EXPECT_EQ(mine[1].id, "O2") << "base and quote joined match too";
    EXPECT_TRUE(mine[1].stop);
    EXPECT_DOUBLE_EQ(mine[1].qty, 0.5);
    EXPECT_FALSE(mine[2].stop);
    EXPECT_EQ(mine[2].price, 31000);
    EXPECT_EQ(mine[2].qty, 1);
    EXPECT_TRUE(mine[3].stop);
    EXPECT_DOUBLE_EQ(mine[3].qty, 3);
    EXPECT_FALSE(mine[0].whole || mine[0].reduce);
    std::vector<OpenOrderRow> all = v.allOpenOrders(btcKraken().market, {});
    // The whole-market list keeps O3, which the symbol's list left out, and shows Kraken's pair
    // name because no instruments were passed to look it up in.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[2].symbol, "ETHUSD");
    EXPECT_TRUE(all[2].order.stop);
    // Both lists were cut from the same shared read.
    EXPECT_EQ(to("/0/private/OpenOrders").size(), 1u);

    // An order without its numbers fails the read: none is read as gone or of size 0.
    KrakenLive damaged("k", docSecret, clock());
    replace("/0/private/OpenOrders", R"({"error":[],"result":{"open":{
        "O1":{"descr":{"pair":"XBTUSD","type":"buy","ordertype":"limit","price":"30010.0"},"vol":true}}}})");
    // A new connector is needed because the first would still answer from its shared list. Reading
    // the damaged order as size 0 or skipping it could make the program believe that nothing is
    // open.
    EXPECT_EQ(errorOf([&] { damaged.openOrders(btcKraken()); }), "поле «vol»: true вместо числа");
}

TEST_F(KrakenLiveTest, TradesHistoryPagesAndItsCache) {
    KrakenLive v("k", docSecret, clock());
    // Builds one reply of count trades numbered from first on. All of them carry the same time,
    // 1700000001.25 s, which the filter checks further down rely on.
    auto page = [](int first, int count) {
        std::string t = R"({"trades":{)";
        for (int i = 0; i < count; ++i) {
            if (i) t += ",";
            t += "\"T" + std::to_string(first + i) + R"(":{"pair":"XXBTZUSD","time":1700000001.25,"type":"buy",)"
                 R"("price":"100","vol":"0.5","fee":"-0.04"})";
        }
        return t + R"(},"count":300})";
    };
    result("/0/private/TradesHistory", page(0, 50));
    result("/0/private/TradesHistory", page(50, 50));
    result("/0/private/TradesHistory", page(100, 7));
    const std::int64_t start = 1700000000500;
    KrakenLive::Trades rows = v.tradesHistory(start);
    // 50 + 50 + 7: a page with fewer than 50 trades is the last one, whatever the "count" of 300
    // in the reply says.
    ASSERT_EQ(rows.size(), 107u);
    EXPECT_EQ(rows[0].first, "T0");
    EXPECT_EQ(rows[106].first, "T106");
    std::vector<Sent> pages = to("/0/private/TradesHistory");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].keys(), (std::vector<std::string>{"nonce", "start", "ofs"}));
    // Kraken takes whole seconds. The 500 ms are cut off and one more second is subtracted, so a
    // trade right at the start is not missed; the surplus has to be filtered out by the caller.
    EXPECT_EQ(pages[0].field("start"), "1699999999");
    EXPECT_EQ(pages[2].field("ofs"), "100");

    now += 10000;
    EXPECT_EQ(v.tradesHistory(start).size(), 107u);
    // A later start is served from the same rows, all 107 of them, so the rows returned can be
    // older than the start that was asked for.
    EXPECT_EQ(v.tradesHistory(start + 5000).size(), 107u);
    EXPECT_EQ(to("/0/private/TradesHistory").size(), 3u);
    replies.clear();
    result("/0/private/TradesHistory", page(0, 50));
    // A start only 1 ms earlier may reach trades the shared rows lack, so they are read anew. The
    // script now repeats a full page, and reading stops after offset 150, four pages of 50.
    EXPECT_EQ(v.tradesHistory(start - 1).size(), 200u) << "four full pages at most";
    EXPECT_EQ(to("/0/private/TradesHistory").size(), 7u);

    // Own fills of the symbol, its legacy pair name included, from the start on.
    std::vector<OwnFill> fills = fillsHistory(&v, btcKraken(), start - 1);
    ASSERT_EQ(fills.size(), 200u);
    // The seconds with their fraction become milliseconds, 1700000001.25 giving 1700000001250. The
    // fee is reported by its size, so -0.04 reads as 0.04 below.
    EXPECT_EQ(fills[0].timeMs, 1700000001250);
    EXPECT_TRUE(fills[0].buy);
    EXPECT_DOUBLE_EQ(fills[0].price, 100);
    EXPECT_DOUBLE_EQ(fills[0].qty, 0.5);
    EXPECT_DOUBLE_EQ(fills[0].fee, 0.04);
    now += 30000;
    // 30 s later the shared rows have expired and are read again, but the trades lie 1 ms before
    // this start and are filtered out.
    EXPECT_TRUE(fillsHistory(&v, btcKraken(), 1700000001251).empty());
    SymbolInfo eth = btcKraken();
    eth.symbol = "ETHUSD";
    EXPECT_TRUE(fillsHistory(&v, eth, start).empty());
}

// A trades read that fails reaches no caller: the fills come from the
// private stream's store instead, none while it holds none.
TEST_F(KrakenLiveTest, FailedTradesReadGivesTheStoredFillsInsteadOfAnError) {
    KrakenLive v("k", docSecret, clock());
    const char* bodies[] = {R"({"error":["EGeneral:Permission denied"]})", "not json"};
    for (const char* body : bodies) {
        replies.clear();
        reply("/0/private/TradesHistory", body);
        std::vector<OwnFill> fills;
        EXPECT_NO_THROW(fills = fillsHistory(&v, btcKraken(), 1700000000000)) << body;
        EXPECT_TRUE(fills.empty()) << body;
    }
    reply("/0/private/TradesHistory", "", 503);
    EXPECT_NO_THROW(fillsHistory(&v, btcKraken(), 1700000000000));
    // With fills in the store, the ones of the pair since the start come back.
    OwnFill early, later;
    // One fill lies 1 s before the start asked for below and one 5 s after it, so only the second
    // may come back.
    early.timeMs = 1699999999000;
    later.timeMs = 1700000005000;
    later.buy = true;
    later.price = 60000;
    later.qty = 0.01;
    later.fee = 1.5;
    {
        // The store is shared by the whole process and addLocked expects its mutex to be held. The
        // block ends the lock before fillsHistory turns to the same store.
        std::lock_guard<std::mutex> lock(krakenFills().mu);
        krakenFills().byPair.clear();
        krakenFills().addLocked(btcKraken().base + "/" + btcKraken().quote, early);
        krakenFills().addLocked(btcKraken().base + "/" + btcKraken().quote, later);
    }
    const std::vector<OwnFill> stored = fillsHistory(&v, btcKraken(), 1700000000000);
    {
        std::lock_guard<std::mutex> lock(krakenFills().mu);
        // Emptied before the assertions, so that a failing one does not leave fills behind for the
        // next test.
        krakenFills().byPair.clear();
    }
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].timeMs, 1700000005000);
    EXPECT_EQ(stored[0].fee, 1.5);
}

// Kraken's documented replies (tests/fixtures/kraken), byte for byte.
TEST_F(KrakenLiveTest, DocumentedRepliesReadAsKrakenSendsThem) {
    using testlists::fixtureText;
    KrakenLive v("k", docSecret, clock());
    const SymbolInfo s = btcKraken();
    reply("/0/private/OpenOrders", fixtureText("kraken/open_orders.json"));
    reply("/0/private/BalanceEx", fixtureText("kraken/balance_ex.json"));
    reply("/0/private/TradeBalance", fixtureText("kraken/trade_balance.json"));
    reply("/0/private/TradesHistory", fixtureText("kraken/trades_history.json"));
    reply("/0/private/AddOrder", fixtureText("kraken/add_order.json"));
    reply("/0/private/CancelOrderBatch", fixtureText("kraken/cancel_order_batch.json"));

    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, "OQCLML-BW3P3-BUCMWZ");
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].price, 30010);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.875);
    EXPECT_DOUBLE_EQ(open[1].price, 14500);
    EXPECT_DOUBLE_EQ(open[1].qty, 0.275);

    AccEquity b = v.balance(s.market);
    EXPECT_DOUBLE_EQ(b.equity, 1101.3425);
    EXPECT_DOUBLE_EQ(b.available, 25435.21);
    EXPECT_DOUBLE_EQ(v.position(s).qty, 1.2435);
    std::vector<CoinBal> coins = v.coinBalances(s.market);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[0].coin, "BTC");
    // 1.2435 less 0.8423 in orders. The tolerance is there because the difference of two decimals
    // is not exact in binary.
    EXPECT_NEAR(coins[0].free, 0.4012, 1e-12);
    EXPECT_NEAR(coins[1].free, 17185.45, 1e-9);
    EXPECT_EQ(v.balanceNote(s), " (Kraken XXBT: всего 1.2435, в заявках 0.8423)");

    std::vector<OwnFill> fills = fillsHistory(&v, s, 1688667700000);
    ASSERT_EQ(fills.size(), 2u) << "the legacy pair name XXBTZUSD is the symbol's";
    EXPECT_EQ(fills[0].timeMs, 1688667769640);
    EXPECT_DOUBLE_EQ(fills[0].qty, 0.01);
    EXPECT_DOUBLE_EQ(fills[1].price, 30010);

    v.limit(s, true, 25000.1, 2.1234, false);
    EXPECT_EQ(v.lastOrderId, "OUF4EM-FRGI2-MQMWZD");
    EXPECT_EQ(errorOf([&] { v.cancelList(s, open); }), "");
    // The batch was accepted, so the single cancels of the fallback must not run.
    EXPECT_TRUE(to("/0/private/CancelOrder").empty());

    // The trading socket's documented answers.
    withSocket();
    // The socket appears only after this connector has already placed an order over REST. The next
    // order uses it, so a channel that could not be had earlier is looked for again.
    const std::string success = fixtureText("kraken/ws_add_order_success.json");
    channel->answer = [&](const J&) { return success; };
    v.limit(s, true, 30000, 0.01, false);
    EXPECT_EQ(v.lastOrderId, "OABCDE-12345-FGHIJ");
    const std::string failure = fixtureText("kraken/ws_add_order_failure.json");
    channel->answer = [&](const J&) { return failure; };
    EXPECT_EQ(errorOf([&] { v.limit(s, true, 30000, 0.01, false); }), "Kraken: EOrder:Insufficient funds");
}

}  // namespace
