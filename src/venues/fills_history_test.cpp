#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/markets.h"
#include "net/clock.h"
#include "rest_script.h"
#include "venues/binance_live.h"
#include "venues/bingx_live.h"
#include "venues/bitget_live.h"
#include "venues/bybit_live.h"
#include "venues/gate_live.h"
#include "venues/htx_live.h"
#include "venues/kucoin_live.h"
#include "venues/mexc_live.h"
#include "venues/okx_live.h"
#include "venues/poloniex_live.h"
#include "venues/venue.h"

namespace {

SymbolInfo instrument(const char* market, const char* symbol, const char* base, const char* quote,
                      double multiplier = 1) {
    SymbolInfo s;
    parseMarket(market, s.market);
    s.symbol = symbol;
    s.base = base;
    s.quote = quote;
    s.multiplier = multiplier;
    return s;
}

constexpr std::int64_t since = 1690000000500;

// Every exchange's server-time path answers through the fixture's clock; the
// reads themselves need none.
class FillsHistoryTest : public RestScript {
protected:
    FillsHistoryTest() : RestScript("/time", [](std::int64_t ms) { return std::to_string(ms); }) {}
    std::vector<OwnFill> read(Venue& v, const SymbolInfo& s) { return fillsHistory(&v, s, since); }
};

// The documented replies of each exchange (from its own API pages), read
// field by field, and the one request each read sends.
struct DocCase {
    const char* name;
    std::function<std::unique_ptr<Venue>()> make;
    SymbolInfo s;
    const char* route;   // "GET /path"
    const char* reply;
    const char* query;   // the request's query, or text it must hold (a '*' prefix)
    std::int64_t timeMs;
    bool buy;
    double price, qty, fee;
    const char* id;
};

TEST_F(FillsHistoryTest, DocumentedRepliesOfEveryExchangeReadAsOneFillForm) {
    const DocCase cases[] = {
        {"Binance futures", [] { return std::make_unique<BinanceLive>("k", "s", false); },
         instrument("BNF", "BTCUSDT", "BTC", "USDT"), "GET /fapi/v1/userTrades",
         R"([{"buyer":false,"commission":"-0.07819010","commissionAsset":"USDT","id":698759,"maker":false,
             "orderId":25851813,"price":"7819.01","qty":"0.002","quoteQty":"15.63802","realizedPnl":"-0.91539999",
             "side":"SELL","positionSide":"SHORT","symbol":"BTCUSDT","time":1569514978020}])",
         "*symbol=BTCUSDT&startTime=1690000000500&", 1569514978020, false, 7819.01, 0.002, 0.0781901, "698759"},
        {"Binance spot, fee in the base coin", [] { return std::make_unique<BinanceLive>("k", "s", false); },
         instrument("BNS", "BNBBTC", "BNB", "BTC"), "GET /api/v3/myTrades",
         R"([{"symbol":"BNBBTC","id":28457,"orderId":100234,"orderListId":-1,"price":"4.00000100","qty":"12.00000000",
             "quoteQty":"48.000012","commission":"10.10000000","commissionAsset":"BNB","time":1499865549590,
             "isBuyer":true,"isMaker":false,"isBestMatch":true}])",
         "*symbol=BNBBTC&startTime=1690000000500&", 1499865549590, true, 4.000001, 12, 10.1 * 4.000001, "28457"},
        {"Aster spot", [] { return std::make_unique<BinanceLive>("k", "s", true); },
         instrument("ASS", "ASTERUSDT", "ASTER", "USDT"), "GET /api/v1/userTrades",
         R"([{"symbol":"ASTERUSDT","id":7,"price":"1.5","qty":"10","commission":"0.015","commissionAsset":"USDT",
             "time":1690000001000,"side":"BUY"}])",
         "*symbol=ASTERUSDT&", 1690000001000, true, 1.5, 10, 0.015, "7"},
        {"MEXC spot, through its Binance-style half", [] { return std::make_unique<MexcLive>("k", "s"); },
         instrument("MXS", "MXUSDT", "MX", "USDT"), "GET /api/v3/myTrades",
         R"([{"symbol":"MXUSDT","id":"fad2af9e942049b6adbda1a271f990c6","orderId":"bb41e5663e124046bd9497a3f5692f39",
             "price":"3.081","qty":"0.5","quoteQty":"1.5405","commission":"0.00154","commissionAsset":"USDT",
             "time":1690000002000,"isBuyerMaker":false,"isBestMatch":true,"isBuyer":false}])",
         "*symbol=MXUSDT&startTime=1690000000500&", 1690000002000, false, 3.081, 0.5, 0.00154,
         "fad2af9e942049b6adbda1a271f990c6"},
        {"MEXC futures, contracts times the contract size", [] { return std::make_unique<MexcLive>("k", "s"); },
         instrument("MXF", "BTC_USDT", "BTC", "USDT", 0.0001), "GET /api/v1/private/order/list/order_deals",
         R"({"success":true,"code":0,"data":[{"id":"101","symbol":"BTC_USDT","side":3,"vol":40,"price":29000.5,
             "feeCurrency":"USDT","fee":-0.023,"timestamp":1690000003000,"profit":0,"category":1,
             "orderId":"55","taker":true}]})",
         "page_size=100&start_time=1690000000500&symbol=BTC_USDT", 1690000003000, false, 29000.5, 0.004, 0.023,
         "101"},
        {"BingX spot", [] { return std::make_unique<BingxLive>("k", "s"); },
         instrument("BXS", "BTC-USDT", "BTC", "USDT"), "GET /openApi/spot/v1/trade/myTrades",
         R"({"code":0,"msg":"","debugMsg":"","data":{"fills":[{"symbol":"BTC-USDT","id":36767057,
             "orderId":1745362930595004400,"price":"46820.155","qty":"0.1430254","quoteQty":"6696.471396937",
             "commission":-4.6483255e-05,"commissionAsset":"BTC","time":1704961925000,"isBuyer":true,
             "isMaker":false}]}})",
         "*symbol=BTC-USDT&startTime=1690000000500&", 1704961925000, true, 46820.155, 0.1430254,
         4.6483255e-05 * 46820.155, "36767057"},
        {"BingX futures, a fill time as UTC text", [] { return std::make_unique<BingxLive>("k", "s"); },
         instrument("BXF", "WLD-USDT", "WLD", "USDT"), "GET /openApi/swap/v2/trade/allFillOrders",
         R"({"code":0,"msg":"","data":{"fill_orders":[{"filledTm":"2023-12-16T20:58:36Z","volume":"4.10",
             "price":"3.1088","amount":"12.7492","commission":"-0.0025","currency":"USDT",
             "orderId":"1736007768311123456","liquidatedPrice":"","liquidatedMarginRatio":"",
             "filledTime":"2023-12-16T20:58:36.000+0800","clientOrderID":"","symbol":"WLD-USDT"}]}})",
         "*symbol=WLD-USDT&startTs=1690000000500&endTs=1700000000000&tradingUnit=COIN&", 1702760316000, false,
         3.1088, 4.1, 0.0025, ""},   // neither "tradeId" nor "id"
        {"KuCoin futures, nanoseconds and lots", [] { return std::make_unique<KucoinLive>("k", "s", "p"); },
         instrument("KCF", "XBTUSDTM", "BTC", "USDT", 0.001), "GET /api/v1/fills",
         R"({"code":"200000","data":{"currentPage":1,"pageSize":1,"totalNum":251915,"totalPage":251915,
             "items":[{"symbol":"XBTUSDTM","tradeId":"5ce24c1f0c19fc3c58edc47c","orderId":"5ce24c16b210233c36ee321d",
             "side":"sell","liquidity":"taker","forceTaker":true,"price":"8302","size":10,"value":"0.001204529",
             "feeRate":"0.0005","fixFee":"0.00000006","feeCurrency":"USDT","stop":"","fee":"0.0415",
             "orderType":"limit","tradeType":"trade","createdAt":1558334496000,"settleCurrency":"USDT",
             "tradeTime":1558334496123456789}]}})",
         "symbol=XBTUSDTM&startAt=1690000000500", 1558334496123, false, 8302, 0.01, 0.0415,
         "5ce24c1f0c19fc3c58edc47c"},
        {"KuCoin spot", [] { return std::make_unique<KucoinLive>("k", "s", "p"); },
         instrument("KCS", "BTC-USDT", "BTC", "USDT"), "GET /api/v1/hf/fills",
         R"({"code":"200000","data":{"items":[{"id":2678765568,"symbol":"BTC-USDT","tradeId":616179312641,
             "orderId":"6306cf6e27ecbe0001e1e03a","counterOrderId":"6306cf4027ecbe0001e1df4d","side":"buy",
             "liquidity":"taker","forceTaker":false,"price":"1","size":"1","funds":"1","fee":"0.00021",
             "feeRate":"0.00021","feeCurrency":"USDT","stop":"","tradeType":"TRADE","type":"limit",
             "createdAt":1661390702919}],"lastId":2678765568}})",
         "symbol=BTC-USDT&startAt=1690000000500", 1661390702919, true, 1, 1, 0.00021, "616179312641"},
        {"Gate spot, whole seconds asked", [] { return std::make_unique<GateLive>("k", "s"); },
         instrument("GTS", "ETH_BTC", "ETH", "BTC"), "GET /api/v4/spot/my_trades",
         R"([{"id":"1232893232","create_time":"1548000000","create_time_ms":"1548000000123.456",
             "order_id":"4128442423","side":"buy","role":"maker","amount":"0.15","price":"0.03","fee":"0.0005",
             "fee_currency":"ETH","point_fee":"0","gt_fee":"0","sequence_id":"588018","text":"t-test"}])",
         "currency_pair=ETH_BTC&from=1690000000&limit=1000", 1548000000123, true, 0.03, 0.15, 0.0005 * 0.03,
         "1232893232"},
        {"Gate futures, signed size in contracts", [] { return std::make_unique<GateLive>("k", "s"); },
         instrument("GTF", "BTC_USDT", "BTC", "USDT", 0.0001), "GET /api/v4/futures/usdt/my_trades_timerange",
         R"([{"id":121234231,"create_time":1514764800.123,"contract":"BTC_USDT","order_id":"21893289839",
             "size":-100,"price":"100.123","text":"t-123456","fee":"0.01","point_fee":"0","role":"taker",
             "trade_id":"77"}])",
         "contract=BTC_USDT&from=1690000000&limit=1000", 1514764800123, false, 100.123, 0.01, 0.01, "77"},
        {"Bitget spot, the fee in the base coin", [] { return std::make_unique<BitgetLive>("k", "s", "p"); },
         instrument("BGS", "BTCUSDT", "BTC", "USDT"), "GET /api/v2/spot/trade/fills",
         R"({"code":"00000","msg":"success","requestTime":1695865274510,"data":[{"userId":"1","symbol":"BTCUSDT",
             "orderId":"12345678910","tradeId":"12345678910","orderType":"market","side":"buy","priceAvg":"13000",
             "size":"0.0007","amount":"9.1","feeDetail":{"deduction":"no","feeCoin":"BTC","totalDeductionFee":"",
             "totalFee":"-0.0000007"},"tradeScope":"taker","cTime":"1695865232579","uTime":"1695865233027"}]})",
         "symbol=BTCUSDT&startTime=1690000000500", 1695865232579, true, 13000, 0.0007, 0.0000007 * 13000,
         "12345678910"},
        {"Bitget futures", [] { return std::make_unique<BitgetLive>("k", "s", "p"); },
         instrument("BGF", "USDT-FUTURES:ETHUSDT", "ETH", "USDT"), "GET /api/v2/mix/order/fills",
         R"({"code":"00000","data":{"fillList":[{"tradeId":"123","symbol":"ethusdt","orderId":"121212",
             "price":"1900","baseVolume":"1","feeDetail":[{"deduction":"no","feeCoin":"USDT",
             "totalDeductionFee":"0","totalFee":"-1.14"}],"side":"buy","quoteVolume":"1902","profit":"102",
             "enterPointSource":"api","tradeSide":"open","posMode":"hedge_mode","tradeScope":"taker",
             "cTime":"1627293509612"}],"endId":"123"},"msg":"success","requestTime":1627293504612})",
         "symbol=ETHUSDT&productType=USDT-FUTURES&startTime=1690000000500", 1627293509612, true, 1900, 1, 1.14,
         "123"},
        {"Bybit futures, no fee coin named", [] { return std::make_unique<BybitLive>("k", "s"); },
         instrument("BYF", "ETHPERP", "ETH", "USDC"), "GET /v5/execution/list",
         R"({"retCode":0,"retMsg":"OK","result":{"nextPageCursor":"132766%3A2%2C132766%3A2","category":"linear",
             "list":[{"symbol":"ETHPERP","orderType":"Market","underlyingPrice":"","orderLinkId":"","side":"Buy",
             "indexPrice":"","orderId":"8c065341-7b52-4ca9-ac2c-37e31ac55c94","stopOrderType":"UNKNOWN",
             "leavesQty":"0","execTime":"1672282722429","feeCurrency":"","isMaker":false,"execFee":"0.071409",
             "feeRate":"0.0006","execId":"e0cbe81d-0f18-5866-9415-cf319b5dab3b","tradeIv":"","blockTradeId":"",
             "markPrice":"1183.54","execPrice":"1190.15","markIv":"","orderQty":"0.1","orderPrice":"1236.9",
             "execValue":"119.015","execType":"Trade","execQty":"0.1","closedSize":"","seq":4688002127}]},
             "retExtInfo":{},"time":1672283754510})",
         "*category=linear&symbol=ETHPERP&startTime=1690000000500&limit=100", 1672282722429, true, 1190.15, 0.1,
         0.071409, "e0cbe81d-0f18-5866-9415-cf319b5dab3b"},
        {"OKX spot, the fee in the base coin", [] { return std::make_unique<OkxLive>("k", "s", "p"); },
         instrument("OKS", "BTC-USDT", "BTC", "USDT"), "GET /api/v5/trade/fills",
         R"({"code":"0","data":[{"side":"buy","fillSz":"0.00192834","fillPx":"51858","fillPxVol":"",
             "fillFwdPx":"","fee":"-0.00000192834","fillPnl":"0","ordId":"680800019749904384","feeRate":"-0.001",
             "instType":"SPOT","fillPxUsd":"","instId":"BTC-USDT","clOrdId":"","posSide":"net",
             "billId":"680800019754098688","subType":"1","fillMarkVol":"","tag":"","fillTime":"1708587373361",
             "execType":"T","fillIdxPx":"","tradeId":"744876980","fillMarkPx":"","feeCcy":"BTC",
             "ts":"1708587373362"}],"msg":""})",
         "instId=BTC-USDT&begin=1690000000500", 1708587373362, true, 51858, 0.00192834, 0.00000192834 * 51858,
         "744876980"},
        {"OKX swap, contracts times the face value", [] { return std::make_unique<OkxLive>("k", "s", "p"); },
         instrument("OKF", "BTC-USDT-SWAP", "BTC", "USDT", 0.01), "GET /api/v5/trade/fills",
         R"({"code":"0","data":[{"side":"sell","fillSz":"3","fillPx":"60000","fee":"-0.9","feeCcy":"USDT",
             "tradeId":"9","ts":"1708587373999","instId":"BTC-USDT-SWAP"}],"msg":""})",
         "instId=BTC-USDT-SWAP&begin=1690000000500", 1708587373999, false, 60000, 0.03, 0.9, "9"},
    };
    for (const DocCase& c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        served.clear();
        sent.clear();
        reply(c.route, c.reply);
        std::unique_ptr<Venue> v = c.make();
        const std::vector<OwnFill> fills = read(*v, c.s);
        const std::string path = std::string(c.route).substr(4);
        const std::vector<SentRequest> asked = to(path);
        ASSERT_EQ(asked.size(), 1u) << "one request, no paging";
        EXPECT_EQ(asked[0].method, "GET");
        if (c.query[0] == '*')
            EXPECT_NE(asked[0].query().find(c.query + 1), std::string::npos) << asked[0].query();
        else
            EXPECT_EQ(asked[0].query(), c.query);
        ASSERT_EQ(fills.size(), 1u);
        const OwnFill& f = fills[0];
        EXPECT_EQ(f.timeMs, c.timeMs);
        EXPECT_EQ(f.buy, c.buy);
        EXPECT_DOUBLE_EQ(f.price, c.price);
        EXPECT_NEAR(f.qty, c.qty, 1e-12);
        EXPECT_NEAR(f.fee, c.fee, 1e-12);
        EXPECT_FALSE(f.forced);
        EXPECT_EQ(f.id, c.id);
    }
}

TEST_F(FillsHistoryTest, ExchangesWithoutTheReadGiveNoneWithoutARequest) {
    HtxLive htx("k", "s");
    PoloniexLive polo("k", "s");
    EXPECT_TRUE(fillsHistory(&htx, instrument("HXF", "BTC-USDT", "BTC", "USDT"), since).empty());
    EXPECT_TRUE(fillsHistory(&polo, instrument("PLS", "BTC_USDT", "BTC", "USDT"), since).empty());
    EXPECT_TRUE(fillsHistory(nullptr, instrument("BNF", "BTCUSDT", "BTC", "USDT"), since).empty());
    EXPECT_TRUE(sent.empty());
}

// Bybit's fee coin: empty on futures means USDT, empty on spot names no coin
// (the fee as it is), the base coin is priced at the fill.
TEST_F(FillsHistoryTest, BybitFeeCoinsOfBothMarkets) {
    struct Case {
        const char* market;
        const char* coin;
        double fee;
    } cases[] = {{"BYF", "", 0.5}, {"BYS", "", 0.5}, {"BYS", "BTC", 0.5 * 40000}, {"BYS", "MNT", 0}};
    for (const Case& c : cases) {
        replies.clear();
        reply("GET /v5/execution/list",
              std::string(R"({"retCode":0,"retMsg":"OK","result":{"list":[{"execPrice":"40000","execTime":"1","side":"Sell",)") +
                  R"("execQty":"0.01","execFee":"0.5","feeCurrency":")" + c.coin + R"(","execId":"e"}]}})");
        BybitLive v("k", "s");
        const std::vector<OwnFill> fills = read(v, instrument(c.market, "BTCUSDT", "BTC", "USDT"));
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_DOUBLE_EQ(fills[0].fee, c.fee) << c.market << " " << c.coin;
    }
    EXPECT_NE(sent.back().query().find("category=spot"), std::string::npos);
}

// A KuCoin futures time: nanoseconds above 10^14 become ms, ms stay, a
// missing one takes "createdAt".
TEST_F(FillsHistoryTest, KucoinFuturesTimesInEveryUnit) {
    reply("GET /api/v1/fills", R"({"code":"200000","data":{"items":[
        {"tradeId":"a","side":"buy","price":"1","size":1,"tradeTime":1700000000000000000,"createdAt":5},
        {"tradeId":"b","side":"buy","price":"1","size":1,"tradeTime":1700000000001,"createdAt":5},
        {"tradeId":"c","side":"buy","price":"1","size":1,"createdAt":1700000000002}]}})");
    KucoinLive v("k", "s", "p");
    const std::vector<OwnFill> fills = read(v, instrument("KCF", "XBTUSDTM", "BTC", "USDT"));
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[0].timeMs, 1700000000000);
    EXPECT_EQ(fills[1].timeMs, 1700000000001);
    EXPECT_EQ(fills[2].timeMs, 1700000000002);
}

// Fills come back oldest first whatever order the exchange lists them in.
TEST_F(FillsHistoryTest, FillsAreSortedByTime) {
    reply("GET /api/v5/trade/fills", R"({"code":"0","data":[
        {"side":"buy","fillSz":"1","fillPx":"3","ts":"30","tradeId":"3"},
        {"side":"buy","fillSz":"1","fillPx":"1","ts":"10","tradeId":"1"},
        {"side":"sell","fillSz":"1","fillPx":"2","ts":"20","tradeId":"2"}],"msg":""})");
    OkxLive v("k", "s", "p");
    const std::vector<OwnFill> fills = read(v, instrument("OKS", "BTC-USDT", "BTC", "USDT"));
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[0].id, "1");
    EXPECT_EQ(fills[1].id, "2");
    EXPECT_EQ(fills[2].id, "3");
}

// A refusal reaches the caller; a reply of another shape reads as no fills;
// missing numbers read as 0 and the fill stays.
TEST_F(FillsHistoryTest, RefusalsRaiseAndWrongShapesGiveNoFills) {
    reply("GET /fapi/v1/userTrades", R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})",
          401);
    BinanceLive binance("k", "s", false);
    EXPECT_NE(errorOf([&] { read(binance, instrument("BNF", "BTCUSDT", "BTC", "USDT")); }).find("HTTP 401"),
              std::string::npos);

    const char* shapes[] = {R"({"code":"0","data":{"not":"a list"},"msg":""})",
                            R"({"code":"0","data":[1,"x",null,[]],"msg":""})", R"({"code":"0","msg":""})"};
    OkxLive okx("k", "s", "p");
    for (const char* body : shapes) {
        replies.clear();
        reply("GET /api/v5/trade/fills", body);
        EXPECT_TRUE(read(okx, instrument("OKS", "BTC-USDT", "BTC", "USDT")).empty()) << body;
    }

    // A fill without its price, size or side fails the read: none is booked at 0, 1 or the wrong side.
    const struct {
        const char* market;
        const char* route;
        const char* reply;
        const char* error;
    } damaged[] = {
        {"GTS", "GET /api/v4/spot/my_trades", R"([{"side":"sell"}])", "поле «price»: нет поля"},
        {"GTS", "GET /api/v4/spot/my_trades", R"([{"side":"sell","price":"1","amount":true}])",
         "поле «amount»: true вместо числа"},
        {"BNF", "GET /fapi/v1/userTrades", R"([{"id":1,"price":"1","qty":"NaN","side":"SELL","time":1690000001000}])",
         "поле «qty»: не число («NaN»)"},
        {"MXF", "GET /api/v1/private/order/list/order_deals",
         R"({"success":true,"code":0,"data":[{"id":"1","vol":1,"price":2,"timestamp":1690000003000}]})",
         "поле «side»: нет поля"},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.reply);
        replies.clear();
        reply(c.route, c.reply);
        std::unique_ptr<Venue> v;
        const std::string market = c.market;
        if (market == "GTS") v = std::make_unique<GateLive>("k", "s");
        if (market == "BNF") v = std::make_unique<BinanceLive>("k", "s", false);
        if (market == "MXF") v = std::make_unique<MexcLive>("k", "s");
        EXPECT_EQ(errorOf([&] { read(*v, instrument(c.market, "BTC_USDT", "BTC", "USDT")); }), c.error);
    }
}

}  // namespace
