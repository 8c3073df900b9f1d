// A burst of three times an exchange's order limit through its real
// connector against a scripted REST exchange, on the pacer's fake clock (the
// wall clock moving with it): the order requests reach the exchange no
// faster than the limit allows, each once, and each carries a timestamp or
// nonce taken after its wait, in the order they arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/host_limits.h"
#include "net/order_pacer.h"
#include "net/ws_rpc.h"
#include "venues/binance_live.h"
#include "venues/bingx_live.h"
#include "venues/bitget_live.h"
#include "venues/bybit_live.h"
#include "venues/gate_live.h"
#include "venues/htx_live.h"
#include "venues/hyperliquid_live.h"
#include "venues/kraken_live.h"
#include "venues/kucoin_live.h"
#include "venues/lighter_live.h"
#include "venues/mexc_live.h"
#include "venues/okx_live.h"
#include "venues/poloniex_live.h"
#include "venues/signer_proc.h"

namespace order_pace_tests {

// What a request carried to the exchange.
struct Sent {
    std::string url, body;
    HttpHeaders headers;
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return {};
    }
};

// The value of `name=` in a query or form text, as sent (still encoded).
std::string fieldOf(const std::string& text, const std::string& name) {
    for (std::size_t at = text.find(name + "="); at != std::string::npos; at = text.find(name + "=", at + 1)) {
        if (at > 0 && text[at - 1] != '?' && text[at - 1] != '&') continue;
        const std::size_t from = at + name.size() + 1;
        return text.substr(from, text.find('&', from) - from);
    }
    return {};
}

int64_t numberOf(const std::string& text) {
    try {
        return text.empty() ? -1 : std::stoll(text);
    } catch (const std::exception&) {
        return -1;
    }
}

// "2026-01-02T03:04:05[.678]Z" (or with %3A for ':') as ms since 1970; -1 when it does not read.
int64_t isoMs(std::string text) {
    for (std::size_t at = text.find("%3A"); at != std::string::npos; at = text.find("%3A")) text.replace(at, 3, ":");
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6) return -1;
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos) ms = std::atoi(text.substr(dot + 1, 3).c_str());
    // Days from 1970-01-01 of a civil date.
    y -= mo <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    return ((days * 24 + h) * 60 + mi) * 60000 + sec * 1000 + ms;
}

struct Row {
    const char* code;
    const char* symbol;
    std::function<std::unique_ptr<Venue>()> make;
    std::string place;  // "METHOD path" of the limit order
    std::string reply;  // the exchange's answer to it
    // The wall time (ms) the request's signed timestamp or nonce names;
    // empty where it names none (a counted nonce).
    std::function<int64_t(const Sent&)> stamp;
    // Reads the connector makes first: "METHOD path" and the answer.
    std::vector<std::pair<std::string, std::string>> reads = {};
};

int64_t queryStamp(const Sent& s) { return numberOf(fieldOf(s.url.substr(s.url.find('?') + 1), "timestamp")); }
std::function<int64_t(const Sent&)> headerStamp(const char* name, int64_t scale = 1) {
    return [name, scale](const Sent& s) {
        const int64_t v = numberOf(s.header(name));
        return v < 0 ? v : v * scale;
    };
}

std::vector<Row> rows() {
    const auto binance = [] { return std::make_unique<BinanceLive>("k", "s", false); };
    return {
        {"BNF", "BTCUSDT", binance, "POST /fapi/v1/order", R"({"orderId":1})", queryStamp},
        {"BNS", "BTCUSDT", binance, "POST /api/v3/order", R"({"orderId":1})", queryStamp},
        {"ASF", "BTCUSDT", [] { return std::make_unique<BinanceLive>("k", "s", true); }, "POST /fapi/v1/order",
         R"({"orderId":1})", queryStamp},
        {"BYF", "BTCUSDT", [] { return std::make_unique<BybitLive>("k", "s"); }, "POST /v5/order/create",
         R"({"retCode":0,"result":{"orderId":"1"}})", headerStamp("X-BAPI-TIMESTAMP")},
        {"OKF", "BTC-USDT-SWAP", [] { return std::make_unique<OkxLive>("k", "s", "p"); }, "POST /api/v5/trade/order",
         R"({"code":"0","msg":"","data":[{"ordId":"1","sCode":"0"}]})",
         [](const Sent& s) { return isoMs(s.header("OK-ACCESS-TIMESTAMP")); }},
        {"GTF", "BTC_USDT", [] { return std::make_unique<GateLive>("k", "s"); }, "POST /api/v4/futures/usdt/orders",
         R"({"id":1})", headerStamp("Timestamp", 1000)},
        {"BGF", "USDT-FUTURES:BTCUSDT", [] { return std::make_unique<BitgetLive>("k", "s", "p"); },
         "POST /api/v2/mix/order/place-order", R"({"code":"00000","data":{"orderId":"1"}})",
         headerStamp("ACCESS-TIMESTAMP")},
        {"KCF", "XBTUSDTM", [] { return std::make_unique<KucoinLive>("k", "s", "p"); }, "POST /api/v1/orders",
         R"({"code":"200000","data":{"orderId":"1"}})", headerStamp("KC-API-TIMESTAMP")},
        {"HXF", "BTC-USDT", [] { return std::make_unique<HtxLive>("k", "s"); },
         "POST /linear-swap-api/v1/swap_cross_order", R"({"status":"ok","data":{"order_id_str":"1"}})",
         [](const Sent& s) { return isoMs(fieldOf(s.url.substr(s.url.find('?') + 1), "Timestamp")); }},
        {"BXF", "BTC-USDT", [] { return std::make_unique<BingxLive>("k", "s"); }, "POST /openApi/swap/v2/trade/order",
         R"({"code":0,"data":{"order":{"orderId":1}}})", queryStamp},
        // Kraken's nonce is the wall time in microseconds (one more for a
        // second one in the same microsecond).
        {"KRS", "XBTUSD", [] { return std::make_unique<KrakenLive>("k", "c2VjcmV0"); }, "POST /0/private/AddOrder",
         R"({"error":[],"result":{"txid":["O1"]}})",
         [](const Sent& s) {
             const int64_t n = numberOf(fieldOf(s.body, "nonce"));
             return n < 0 ? n : n / 1000;
         }},
        {"PLS", "BTC_USDT", [] { return std::make_unique<PoloniexLive>("k", "s"); }, "POST /orders", R"({"id":"1"})",
         headerStamp("signTimestamp")},
        {"MXF", "BTC_USDT", [] { return std::make_unique<MexcLive>("k", "s"); }, "POST /api/v1/private/order/submit",
         R"({"success":true,"code":0,"data":{"orderId":"1"}})", headerStamp("Request-Time"),
         {{"GET /api/v1/private/position/open_positions", R"({"success":true,"code":0,"data":[]})"}}},
        // The nonce is the wall time in ms, one more than the last when that
        // is not older.
        {"HLF", "BTC",
         [] {
             return std::make_unique<HyperliquidLive>(
                 "0x0123456789012345678901234567890123456789012345678901234567890123",
                 "0x00000000000000000000000000000000000000aa");
         },
         "POST /exchange", R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":7}}]}}})",
         [](const Sent& s) { return J::parse(s.body).get("nonce").int64(-1); },
         {{"POST /info", R"({"universe":[{"name":"BTC","szDecimals":3,"maxLeverage":50}]})"}}},
        // Signed by the scripted signer; its nonce is the account's count.
        {"LTF", "1", [] { return std::make_unique<LighterLive>("apipriv", 5, 9); }, "POST /api/v1/sendTx",
         R"({"code":200,"tx_hash":"h"})", {},
         {{"GET /api/v1/nextNonce", R"({"code":200,"account_index":5,"nonce":40})"}}},
    };
}

class OrderPaceBurst : public ::testing::Test {
protected:
    std::atomic<int64_t> now{1000000};
    static constexpr int64_t wallAtZero = 1780000000000;  // the wall clock at the pacer's 0
    void SetUp() override {
        systemMsHook = [this] { return wallAtZero + now.load(); };
        HostLimits::instance().forgetAll();
        OrderPacer::instance().forgetAll();
        OrderPacer::instance().useClock({[this] { return now.load(); }, [this](int64_t ms) { now.fetch_add(ms); }, {}});
        clockOffsetMs = 0;
        clockRetryAt = 0;
        clockCheckedAt = 0;
        restSleepHook = [](std::int64_t) {};
        clockLogHook = [](const std::string&) {};
        wsRpcHooks() = nullptr;
        signerHook = [](const J& q) {
            const std::string op = q.get("op").str();
            if (op != "order" && op != "cancel") return J::object({});
            return J::object({{"txType", J(op == "order" ? 14 : 15)}, {"txInfo", J(q.dump())}});
        };
    }
    void TearDown() override {
        restHook = nullptr;
        signerHook = nullptr;
        systemMsHook = nullptr;
        restSleepHook = nullptr;
        clockLogHook = nullptr;
        OrderPacer::instance().useClock({});
        OrderPacer::instance().forgetAll();
        HostLimits::instance().forgetAll();
    }
};

TEST_F(OrderPaceBurst, ThreeTimesTheLimitArrivesAtTheLimitsPaceEachOnce) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.code);
        SymbolInfo s;
        ASSERT_TRUE(parseMarket(row.code, s.market));
        s.symbol = row.symbol;
        s.tick = 0.1;
        s.step = 0.001;
        const OrderPace* pace = orderSocketPace(s.market);
        ASSERT_NE(pace, nullptr);
        std::mutex mu;
        std::vector<int64_t> arrived;
        std::vector<Sent> orders;
        restHook = [&](const std::string& m, const std::string& u, const HttpHeaders& h, const std::string& b,
                       const std::string&) {
            const std::size_t from = u.find('/', u.find("//") + 2);
            const std::string key = m + " " + u.substr(from, u.find('?', from) - from);
            std::lock_guard<std::mutex> lock(mu);
            for (const auto& [what, answer] : row.reads)
                if (key == what) return HttpReply{200, answer};
            if (key != row.place) return HttpReply{404, R"({"code":404,"msg":"none"})"};
            arrived.push_back(now.load());
            orders.push_back({u, b, h});
            return HttpReply{200, row.reply};
        };
        std::unique_ptr<Venue> v = row.make();
        const int burst = 3 * pace->windows[0].orders;
        int failed = 0;
        for (int i = 0; i < burst; ++i) {
            try {
                v->limit(s, true, 100 + 0.1 * i, 1, false);
            } catch (const std::exception& e) {
                ++failed;
                ADD_FAILURE() << e.what();
                break;
            }
        }
        EXPECT_EQ(failed, 0);
        std::lock_guard<std::mutex> lock(mu);
        ASSERT_EQ(arrived.size(), static_cast<std::size_t>(burst)) << "lost or doubled";
        std::vector<std::string> texts;
        for (const Sent& o : orders) texts.push_back(o.url + o.body);
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << "an order arrived twice";
        // Taken after the wait: as fresh when it arrives as one that never
        // waited (whole seconds where the exchange counts them), and in the
        // order of arrival.
        int64_t last = -1;
        for (std::size_t i = 0; row.stamp && i < orders.size(); ++i) {
            const int64_t stamp = row.stamp(orders[i]);
            ASSERT_GT(stamp, 0) << "order " << i << " carries no timestamp: " << orders[i].url;
            const int64_t age = wallAtZero + arrived[i] - stamp;
            ASSERT_LT(age, 1000) << "order " << i << " was signed " << age << " ms before it left";
            ASSERT_GE(stamp, last) << "order " << i << " carries an older stamp than the one before it";
            last = stamp;
        }
        for (const OrderWindow& w : pace->windows) {
            if (w.orders <= 0) continue;
            const std::size_t n = static_cast<std::size_t>(w.orders);
            for (std::size_t i = n; i < arrived.size(); ++i)
                ASSERT_GE(arrived[i] - arrived[i - n], w.ms) << "orders " << i - n << " and " << i;
        }
        // The burst took as long as the limit asks, and no longer.
        const int64_t took = arrived.back() - arrived.front();
        EXPECT_GE(took, 2 * pace->windows[0].ms);
        EXPECT_LE(took, 2 * OrderPacer::heldMs(pace->windows[0].ms) + 10);
    }
}

}  // namespace order_pace_tests
