// One answer whose outcome is unknown, in each exchange's own words, on the
// stop-loss (whose connector may fall back to another form of stop only
// after a refusal) and on CLOSE's sweep, through the real connector behind a
// scripted REST transport: exactly one order reaches the exchange, and the
// account reads back instead of sending a second one on a guess.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/live_acc.h"
#include "core/json.h"
#include "live_orders_rig.h"
#include "net/clock.h"
#include "net/host_limits.h"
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

namespace unclear_answer_tests {

// The exchange behind restHook (and an order socket, where a row has one):
// replies by "METHOD path", or "METHOD path#type" for the bodies whose
// "type" names what they ask (Hyperliquid's /info); the last reply of a key
// repeats; anything unscripted answers 404. Every request's key is kept.
struct Exchange {
    std::mutex mu;
    std::map<std::string, std::vector<HttpReply>> replies;
    std::map<std::string, std::size_t> served;
    std::vector<std::string> keys;

    HttpReply answer(const std::string& method, const std::string& url, const std::string& body) {
        const std::size_t from = url.find('/', url.find("//") + 2);
        std::string key = method + " " + url.substr(from, url.find('?', from) - from);
        std::lock_guard<std::mutex> lock(mu);
        const J asked = J::parse(body);
        if (asked.kind == J::objKind && replies.count(key + "#" + asked.get("type").str()))
            key += "#" + asked.get("type").str();
        keys.push_back(key);
        return next(key);
    }
    HttpReply next(const std::string& key) {
        auto it = replies.find(key);
        if (it == replies.end() || it->second.empty()) return HttpReply{404, R"({"code":404,"msg":"none"})"};
        std::size_t& i = served[key];
        const HttpReply r = it->second[std::min(i, it->second.size() - 1)];
        ++i;
        return r;
    }
    int count(const std::vector<std::string>& wanted) {
        std::lock_guard<std::mutex> lock(mu);
        int n = 0;
        for (const std::string& k : keys) n += std::find(wanted.begin(), wanted.end(), k) != wanted.end();
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(mu);
        std::string out;
        for (const std::string& k : keys) out += k + "\n";
        return out;
    }
};

// An order socket whose every request is an order: its answer is the row's.
struct OrderSocket : lv::WsRpc {
    std::shared_ptr<Exchange> ex;
    std::function<std::string(const J& request)> answer;
    std::string call(const std::string&, const std::string& request, int32_t) override {
        const J r = J::parse(request);
        {
            std::lock_guard<std::mutex> lock(ex->mu);
            ex->keys.push_back("WS " + r.get("channel").str());
        }
        return answer(r);
    }
};

struct Row {
    const char* code;
    const char* symbol;
    const char* quote;
    std::function<std::unique_ptr<Venue>()> make;
    // Replies of the reads the connector needs; the position read's says flat.
    std::vector<std::pair<std::string, std::string>> reads;
    std::string position;     // key of the position read
    std::string stop;         // key of the stop-loss's first request; empty: no stop on the exchange
    std::string sweep;        // key of CLOSE's first order
    HttpReply unknown;        // the answer whose outcome is unknown
    std::vector<std::string> orders;   // keys of every request that places an order or a stop
    // Not empty: orders go over the order socket, which answers so.
    std::function<std::string(const J& request)> socket = {};
};

const std::string hlAgent = "0x0123456789012345678901234567890123456789012345678901234567890123";
const std::string hlWallet = "0x00000000000000000000000000000000000000aa";

const char* const binanceTimeout = R"({"code":-1007,"msg":"Timeout waiting for response from backend server. )"
                                   R"(Send status unknown; execution status unknown."})";

std::string gateServerError(const J&) {
    return R"({"header":{"status":"500","channel":"futures.order_place"},)"
           R"("data":{"errs":{"label":"SERVER_ERROR","message":"Internal server error"}}})";
}

std::vector<Row> rows() {
    return {
        {"BNF", "BTCUSDT", "USDT", [] { return std::make_unique<BinanceLive>("k", "s", false); },
         {{"GET /fapi/v2/positionRisk", "[]"}}, "GET /fapi/v2/positionRisk", "POST /fapi/v1/algoOrder",
         "POST /fapi/v1/order", {408, binanceTimeout}, {"POST /fapi/v1/order", "POST /fapi/v1/algoOrder"}},
        {"ASF", "BTCUSDT", "USDT", [] { return std::make_unique<BinanceLive>("k", "s", true); },
         {{"GET /fapi/v2/positionRisk", "[]"}}, "GET /fapi/v2/positionRisk", "POST /fapi/v1/order",
         "POST /fapi/v1/order",
         {400, R"({"code":-1006,"msg":"An unexpected response was received from the message bus. )"
               R"(Execution status unknown."})"},
         {"POST /fapi/v1/order"}},
        {"BYF", "BTCUSDT", "USDT", [] { return std::make_unique<BybitLive>("k", "s"); },
         {{"GET /v5/position/list", R"({"retCode":0,"result":{"list":[]}})"}}, "GET /v5/position/list",
         "POST /v5/position/trading-stop", "POST /v5/order/create",
         {200, R"({"retCode":10016,"retMsg":"Server error.","result":{}})"},
         {"POST /v5/position/trading-stop", "POST /v5/order/create"}},
        {"OKF", "BTC-USDT-SWAP", "USDT", [] { return std::make_unique<OkxLive>("k", "s", "p"); },
         {{"GET /api/v5/account/positions", R"({"code":"0","msg":"","data":[]})"}}, "GET /api/v5/account/positions",
         "POST /api/v5/trade/order-algo", "POST /api/v5/trade/order",
         {200, R"({"code":"50013","msg":"Systems are busy. Please try again later.","data":[]})"},
         {"POST /api/v5/trade/order-algo", "POST /api/v5/trade/order"}},
        {"GTF", "BTC_USDT", "USDT", [] { return std::make_unique<GateLive>("k", "s"); },
         {{"GET /api/v4/futures/usdt/positions/BTC_USDT", R"({"contract":"BTC_USDT","size":0})"}},
         "GET /api/v4/futures/usdt/positions/BTC_USDT", "POST /api/v4/futures/usdt/price_orders",
         "WS futures.order_place", {500, R"({"label":"SERVER_ERROR","message":"Internal server error"})"},
         {"POST /api/v4/futures/usdt/price_orders", "POST /api/v4/futures/usdt/orders", "WS futures.order_place"},
         gateServerError},
        {"BGF", "USDT-FUTURES:BTCUSDT", "USDT", [] { return std::make_unique<BitgetLive>("k", "s", "p"); },
         {{"GET /api/v2/mix/position/single-position", R"({"code":"00000","msg":"success","data":[]})"}},
         "GET /api/v2/mix/position/single-position", "POST /api/v2/mix/order/place-tpsl-order",
         "POST /api/v2/mix/order/place-order", {200, R"({"code":"40010","msg":"Request timed out","data":null})"},
         {"POST /api/v2/mix/order/place-tpsl-order", "POST /api/v2/mix/order/place-plan-order",
          "POST /api/v2/mix/order/place-order"}},
        {"KCF", "XBTUSDTM", "USDT", [] { return std::make_unique<KucoinLive>("k", "s", "p"); },
         {{"GET /api/v1/position", R"({"code":"200000","data":{"symbol":"XBTUSDTM","currentQty":0}})"}},
         "GET /api/v1/position", "POST /api/v1/orders", "POST /api/v1/orders",
         {200, R"({"code":"500000","msg":"Internal Server Error"})"}, {"POST /api/v1/orders"}},
        {"HXF", "BTC-USDT", "USDT", [] { return std::make_unique<HtxLive>("k", "s"); },
         {{"POST /linear-swap-api/v1/swap_cross_position_info", R"({"status":"ok","data":[]})"}},
         "POST /linear-swap-api/v1/swap_cross_position_info", "", "POST /linear-swap-api/v1/swap_cross_order",
         {200, R"({"status":"error","err_code":1004,"err_msg":"System busy, please try again later"})"},
         {"POST /linear-swap-api/v1/swap_cross_order"}},
        {"MXF", "BTC_USDT", "USDT", [] { return std::make_unique<MexcLive>("k", "s"); },
         {{"GET /api/v1/private/position/open_positions", R"({"success":true,"code":0,"data":[]})"}},
         "GET /api/v1/private/position/open_positions", "POST /api/v1/private/planorder/place",
         "POST /api/v1/private/order/submit", {200, R"({"success":false,"code":500,"message":"Internal error"})"},
         {"POST /api/v1/private/planorder/place", "POST /api/v1/private/order/submit"}},
        {"BXF", "BTC-USDT", "USDT", [] { return std::make_unique<BingxLive>("k", "s"); },
         {{"GET /openApi/swap/v2/user/positions", R"({"code":0,"msg":"","data":[]})"}},
         "GET /openApi/swap/v2/user/positions", "POST /openApi/swap/v2/trade/order",
         "POST /openApi/swap/v2/trade/order", {200, R"({"code":100500,"msg":"Internal system error"})"},
         {"POST /openApi/swap/v2/trade/order"}},
        {"KRS", "XBTUSD", "USD", [] { return std::make_unique<KrakenLive>("k", "c2VjcmV0"); },
         {{"POST /0/private/BalanceEx", R"({"error":[],"result":{}})"}}, "POST /0/private/BalanceEx",
         "POST /0/private/AddOrder", "POST /0/private/AddOrder", {200, R"({"error":["EService:Unavailable"]})"},
         {"POST /0/private/AddOrder"}},
        {"PLS", "BTC_USDT", "USDT", [] { return std::make_unique<PoloniexLive>("k", "s"); },
         {{"GET /accounts/balances", R"([{"accountType":"SPOT","balances":[]}])"}}, "GET /accounts/balances", "",
         "POST /orders", {200, R"({"code":603,"message":"Internal Request Timeout"})"}, {"POST /orders"}},
        // The market orders of Hyperliquid and Lighter are capped limits: CLOSE sweeps with them.
        {"HLF", "BTC", "USDC", [] { return std::make_unique<HyperliquidLive>(hlAgent, hlWallet); },
         {{"POST /info#meta", R"({"universe":[{"name":"BTC","maxLeverage":50}]})"},
          {"POST /info#perpDexs", "[null]"},
          {"POST /info#spotMeta", R"({"tokens":[],"universe":[]})"},
          {"POST /info#clearinghouseState", R"({"marginSummary":{"accountValue":"0"},"assetPositions":[]})"},
          {"POST /info#frontendOpenOrders", "[]"}},
         "POST /info#clearinghouseState", "POST /exchange", "POST /exchange", {502, "<html>bad gateway</html>"},
         {"POST /exchange"}},
        {"LTF", "1", "USDC", [] { return std::make_unique<LighterLive>("apipriv", 5, 9); },
         {{"GET /api/v1/nextNonce", R"({"code":200,"account_index":5,"nonce":40})"},
          {"GET /api/v1/account", R"({"code":200,"accounts":[{"index":5,"positions":[]}]})"}},
         "GET /api/v1/account", "POST /api/v1/sendTx", "POST /api/v1/sendTx", {503, "busy"},
         {"POST /api/v1/sendTx"}},
    };
}

class UnclearAnswer : public ::testing::Test {
protected:
    void SetUp() override {
        HostLimits::instance().forgetAll();
        clockOffsetMs = 0;
        clockRetryAt = 0;
        restSleepHook = [](std::int64_t) {};
        clockLogHook = [](const std::string&) {};
        // Lighter's signer: every transaction signs.
        signerHook = [](const J& q) {
            const std::string op = q.get("op").str();
            if (op == "auth") return J::object({{"str", J("token")}});
            if (op == "init") return J::object({});
            return J::object({{"txType", J(op == "order" ? 14 : 15)}, {"txInfo", J(q.dump())}});
        };
    }
    void TearDown() override {
        restHook = nullptr;
        wsRpcHooks() = nullptr;
        signerHook = nullptr;
        restSleepHook = nullptr;
        clockLogHook = nullptr;
        HostLimits::instance().forgetAll();
    }

    // The exchange of a row, behind restHook (and its order socket), with
    // the answer whose outcome is unknown on `key`.
    std::shared_ptr<Exchange> open(const Row& row, const std::string& key) {
        auto ex = std::make_shared<Exchange>();
        for (const auto& [k, body] : row.reads) ex->replies[k].push_back({200, body});
        if (!key.empty()) ex->replies[key] = {row.unknown};
        restHook = [ex](const std::string& m, const std::string& u, const HttpHeaders&, const std::string& b,
                        const std::string&) { return ex->answer(m, u, b); };
        if (row.socket) {
            auto socket = std::make_shared<OrderSocket>();
            socket->ex = ex;
            socket->answer = row.socket;
            wsRpcHooks() = [socket](const WsRpcSpec&) { return socket; };
        } else {
            wsRpcHooks() = nullptr;
        }
        return ex;
    }
    static void place(OrdersRig& r, const Row& row) {
        r.sym.symbol = row.symbol;
        r.sym.quote = row.quote;
        r.acc.venueMaker = [&row](const KeySpec&, KeyStore&) { return row.make(); };
        r.seed({}, 2);
    }
};

TEST_F(UnclearAnswer, TheStopLossSendsOneStopAndFallsBackNever) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.code);
        auto ex = open(row, row.stop);
        OrdersRig r(row.code, 0.1, 1);
        place(r, row);
        r.acc.positionSl(r.sym, 90, 100);
        r.drain();
        if (row.stop.empty()) {
            // No stop through the interface: the program watches it and sends nothing.
            EXPECT_EQ(r.countText("SL @ 90 — на всю позицию " + r.label() + " (следит программа)"), 1) << r.dump();
            EXPECT_EQ(ex->count(row.orders), 0) << ex->all();
            continue;
        }
        EXPECT_EQ(ex->count(row.orders), 1) << ex->all();
        // The answer is no refusal: the attempt failed with the exchange's words, and its orders were asked.
        EXPECT_EQ(r.countContaining("ОШИБКА SL " + r.label() + ": "), 1) << r.dump();
        EXPECT_EQ(r.countContaining("повтор через 30 с (попытка 1 из 3)"), 1) << r.dump();
        std::lock_guard<std::recursive_mutex> lock(r.acc.mu);
        EXPECT_TRUE(r.acc.keptStops.empty());
    }
}

TEST_F(UnclearAnswer, CloseSendsOneOrderAndReadsThePositionBack) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.code);
        auto ex = open(row, row.sweep);
        // The first position read fails, so the sweep starts from the size the
        // account knows; the read after the unclear answer finds it closed.
        ex->replies[row.position].insert(ex->replies[row.position].begin(), HttpReply{400, R"({"msg":"busy"})"});
        OrdersRig r(row.code, 0.1, 1);
        place(r, row);
        r.acc.close(r.sym, [](bool) { return 100.0; });
        r.drain();
        EXPECT_EQ(ex->count(row.orders), 1) << ex->all() << r.dump();
        const bool capped = row.code == std::string("HLF") || row.code == std::string("LTF");
        if (capped) {
            // A market order whose outcome is unknown ends CLOSE with the exchange's words.
            EXPECT_EQ(r.countContaining("ОШИБКА " + r.label() + ": CLOSE — "), 1) << r.dump();
        } else {
            EXPECT_EQ(r.countContaining(r.label() + ": CLOSE свип 1 — ответ на лимит @ 96 неясен ("), 1) << r.dump();
            EXPECT_EQ(r.countText("CLOSE " + r.label() + ": закрыто (свипов: 1) (0 мс)"), 1) << r.dump();
        }
    }
}

}  // namespace unclear_answer_tests
