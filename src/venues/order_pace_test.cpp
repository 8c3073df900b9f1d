// A burst of three times an exchange's order limit through its real
// connector against a scripted REST exchange, on the pacer's fake clock:
// the order requests reach the exchange no faster than the limit allows,
// each once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
#include "venues/kraken_live.h"
#include "venues/kucoin_live.h"
#include "venues/okx_live.h"
#include "venues/poloniex_live.h"

namespace order_pace_tests {

struct Row {
    const char* code;
    const char* symbol;
    std::function<std::unique_ptr<Venue>()> make;
    std::string place;  // "METHOD path" of the limit order
    std::string reply;  // the exchange's answer to it
};

std::vector<Row> rows() {
    return {
        {"BNF", "BTCUSDT", [] { return std::make_unique<BinanceLive>("k", "s", false); }, "POST /fapi/v1/order",
         R"({"orderId":1})"},
        {"BNS", "BTCUSDT", [] { return std::make_unique<BinanceLive>("k", "s", false); }, "POST /api/v3/order",
         R"({"orderId":1})"},
        {"ASF", "BTCUSDT", [] { return std::make_unique<BinanceLive>("k", "s", true); }, "POST /fapi/v1/order",
         R"({"orderId":1})"},
        {"BYF", "BTCUSDT", [] { return std::make_unique<BybitLive>("k", "s"); }, "POST /v5/order/create",
         R"({"retCode":0,"result":{"orderId":"1"}})"},
        {"OKF", "BTC-USDT-SWAP", [] { return std::make_unique<OkxLive>("k", "s", "p"); }, "POST /api/v5/trade/order",
         R"({"code":"0","msg":"","data":[{"ordId":"1","sCode":"0"}]})"},
        {"GTF", "BTC_USDT", [] { return std::make_unique<GateLive>("k", "s"); }, "POST /api/v4/futures/usdt/orders",
         R"({"id":1})"},
        {"BGF", "USDT-FUTURES:BTCUSDT", [] { return std::make_unique<BitgetLive>("k", "s", "p"); },
         "POST /api/v2/mix/order/place-order", R"({"code":"00000","data":{"orderId":"1"}})"},
        {"KCF", "XBTUSDTM", [] { return std::make_unique<KucoinLive>("k", "s", "p"); }, "POST /api/v1/orders",
         R"({"code":"200000","data":{"orderId":"1"}})"},
        {"HXF", "BTC-USDT", [] { return std::make_unique<HtxLive>("k", "s"); },
         "POST /linear-swap-api/v1/swap_cross_order", R"({"status":"ok","data":{"order_id_str":"1"}})"},
        {"BXF", "BTC-USDT", [] { return std::make_unique<BingxLive>("k", "s"); }, "POST /openApi/swap/v2/trade/order",
         R"({"code":0,"data":{"order":{"orderId":1}}})"},
        {"KRS", "XBTUSD", [] { return std::make_unique<KrakenLive>("k", "c2VjcmV0"); }, "POST /0/private/AddOrder",
         R"({"error":[],"result":{"txid":["O1"]}})"},
        {"PLS", "BTC_USDT", [] { return std::make_unique<PoloniexLive>("k", "s"); }, "POST /orders",
         R"({"id":"1"})"},
    };
}

class OrderPaceBurst : public ::testing::Test {
protected:
    std::atomic<int64_t> now{1000000};
    void SetUp() override {
        HostLimits::instance().forgetAll();
        OrderPacer::instance().forgetAll();
        OrderPacer::instance().useClock({[this] { return now.load(); }, [this](int64_t ms) { now.fetch_add(ms); }, {}});
        clockOffsetMs = 0;
        clockRetryAt = 0;
        clockCheckedAt = 0;
        restSleepHook = [](std::int64_t) {};
        clockLogHook = [](const std::string&) {};
        wsRpcHooks() = nullptr;
    }
    void TearDown() override {
        restHook = nullptr;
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
        std::vector<std::string> prices;
        restHook = [&](const std::string& m, const std::string& u, const HttpHeaders&, const std::string& b,
                       const std::string&) {
            const std::size_t from = u.find('/', u.find("//") + 2);
            const std::string key = m + " " + u.substr(from, u.find('?', from) - from);
            std::lock_guard<std::mutex> lock(mu);
            if (key != row.place) return HttpReply{404, R"({"code":404,"msg":"none"})"};
            arrived.push_back(now.load());
            prices.push_back(u + b);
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
        std::sort(prices.begin(), prices.end());
        EXPECT_EQ(std::unique(prices.begin(), prices.end()), prices.end()) << "an order arrived twice";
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
