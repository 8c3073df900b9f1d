#include "accounts/priv_parsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "accounts/fast_model.h"
#include "core/symbols.h"
#include "list_replies.h"
#include "marketdata/gate_priv.h"

namespace {

Exch exch(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

std::string num(double v) {
    if (std::isnan(v)) return "nan";
    char b[40];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

using Parser = void (*)(Exch, const J&);

Parser parserOf(const std::string& code) {
    const std::string ex = code.substr(0, 2);
    if (ex == "BN" || ex == "AS" || ex == "BX") return sparse::binance;
    if (ex == "BY") return sparse::bybit;
    if (ex == "OK") return sparse::okx;
    if (ex == "BG") return sparse::bitget;
    return sparse::gate;
}

const char* const parsedMarkets[] = {"BNF", "BNS", "ASF", "ASS", "BXF", "BXS", "BYF", "BYS",
                                     "OKF", "OKS", "BGF", "BGS", "GTF", "GTS"};

// The socket state is one object for the test program: each test starts the
// markets of these parsers empty, on a pinned clock, with a small catalogue,
// and leaves them empty. What a message wrote is read back as one line.
class PrivParsers : public ::testing::Test {
protected:
    FastModel& f = fastModel();
    static constexpr std::int64_t nowMs = 1'700'000'000'000;
    std::map<std::string, SymbolInfo> catalogue;
    std::function<SymbolInfo(Exch, const std::string&)> savedHook;
    std::vector<std::string> changes;           // "market:symbol" of each change call
    std::map<Exch, std::vector<std::string>> listed;

    void SetUp() override {
        savedHook = symbolHook;
        symbolHook = [this](Exch m, const std::string& symbol) {
            const auto it = catalogue.find(std::string(marketTable[m].code) + ":" + symbol);
            if (it != catalogue.end()) return it->second;
            SymbolInfo none;
            none.market = m;
            return none;
        };
        add("BNS", "ETHBTC", "ETH");
        add("BNS", "BTCUSDT", "BTC");
        add("BNF", "BTCUSDT", "BTC");
        add("BYS", "BTCUSDT", "BTC");
        add("OKF", "BTC-USDT-SWAP", "BTC", 0.01);
        add("GTF", "BTC_USDT", "BTC", 0.001);
        f.clock = [] { return nowMs; };
        for (const char* code : parsedMarkets) clearSlot(exch(code));
        f.setListener(this, [this](Exch m, const std::string& symbol) {
            changes.push_back(std::string(marketTable[m].code) + ":" + symbol);
        });
    }
    void TearDown() override {
        f.clearListener(this);
        for (const char* code : parsedMarkets) clearSlot(exch(code));
        f.clock = nullptr;
        symbolHook = savedHook;
    }
    void add(const char* market, const char* symbol, const char* base, double multiplier = 1) {
        SymbolInfo s;
        s.market = exch(market);
        s.symbol = symbol;
        s.base = base;
        s.multiplier = multiplier;
        catalogue[s.key()] = s;
    }
    void clearSlot(Exch m) {
        std::lock_guard<std::mutex> lock(f.mu);
        f.slots[m] = FastSlot{};
        f.silent[m] = false;
    }
    // The symbol's list is complete (a REST read found these orders).
    void list(const char* market, const std::string& symbol, std::vector<UOrder> rest = {}) {
        f.reconcile(exch(market), symbol, rest, nowMs);
        listed[exch(market)].push_back(symbol);
    }
    static UOrder order(const char* id, bool buy, double price, double qty) {
        UOrder o;
        o.id = id;
        o.buy = buy;
        o.price = price;
        o.qty = qty;
        return o;
    }

    // Orders, fills, known positions and balances, and the listed symbols
    // that lost their list, joined by "; ".
    std::string dump(const char* market) {
        const Exch m = exch(market);
        std::vector<std::string> parts;
        std::lock_guard<std::mutex> lock(f.mu);
        const FastSlot& s = f.slots[m];
        for (const auto& [symbol, list] : s.orders)
            for (const auto& [id, o] : list)
                parts.push_back("o " + symbol + " " + id + (o.buy ? " B " : " S ") + num(o.price) + " " + num(o.qty));
        for (const auto& [symbol, list] : s.fills)
            for (const FastFill& x : list)
                parts.push_back("f " + symbol + (x.buy ? " B " : " S ") + num(x.price) + " " + num(x.qty) + " " +
                                std::to_string(x.ms) + " " + num(x.fee));
        for (const auto& [symbol, p] : s.positions)
            if (s.posKnown.count(symbol)) parts.push_back("p " + symbol + " " + num(p.qty) + " " + num(p.entry));
        for (const auto& [asset, v] : s.balances)
            if (s.balKnown.count(asset)) parts.push_back("b " + asset + " " + num(v));
        for (const std::string& symbol : listed[m])
            if (!s.listedAt.count(symbol)) parts.push_back("u " + symbol);
        std::string out;
        for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
        return out;
    }
    void parse(const char* market, const std::string& text) { parserOf(market)(exch(market), J::parse(text)); }
    void parseFile(const char* market, const std::string& file) {
        parse(market, testlists::fixtureText("private/" + file));
    }
};

struct Case {
    const char* name;
    const char* market;
    const char* file;     // under the fixtures' private/ folder
    const char* listed;   // a symbol whose list is complete beforehand, or empty
    const char* writes;   // what dump() reads afterwards
    int changes;          // change calls (order reports, positions, fills)
};

// The exchanges' documented pushes, each on the market(s) it belongs to and
// on the other side of the exchange, where it writes nothing.
TEST_F(PrivParsers, DocumentedMessagesWriteTheirOrdersFillsPositionsAndBalances) {
    const Case cases[] = {
        {"Binance futures trailing stop", "BNF", "BN/fut_order_trailing_new.json", "BTCUSDT", "u BTCUSDT", 0},
        {"Binance futures partial fill", "BNF", "BN/fut_order_trade_partial.json", "BTCUSDT",
         "o BTCUSDT 8886774 B 7100.5 0.001; f BTCUSDT B 7100.5 0.001 1568879465651 0", 2},
        {"Aster futures partial fill", "ASF", "BN/fut_order_trade_partial.json", "BTCUSDT",
         "o BTCUSDT 8886774 B 7100.5 0.001; f BTCUSDT B 7100.5 0.001 1568879465651 0", 2},
        {"Binance spot new order inside \"event\"", "BNS", "BN/spot_execution_report_new.json", "ETHBTC",
         "o ETHBTC 4293153 B 0.1026441 1", 1},
        {"Binance futures one-way position only", "BNF", "BN/fut_account_update.json", "", "p BTCUSDT 0 nan", 1},
        {"Binance spot balance free + locked", "BNS", "BN/spot_account_position.json", "", "b ETH 10000", 0},
        {"Aster spot fill, fee in the quote", "ASS", "AS/spot_execution_report_trade.json", "ADA25SLP25",
         "o ADA25SLP25 27 S 19.1 1.002; f ADA25SLP25 S 19.1 1 1649926447190 0", 2},
        {"BingX spot order inside \"data\", pending", "BXS", "BX/spot_order_push.json", "ETH-USDT", "", 1},
        {"Bybit option order", "BYF", "BY/order_option.json", "ETH-30DEC22-1400-C", "", 0},
        {"Bybit option order on spot", "BYS", "BY/order_option.json", "ETH-30DEC22-1400-C", "", 0},
        {"Bybit stop-loss order", "BYF", "BY/order_stop_loss.json", "BTCUSDT", "u BTCUSDT", 0},
        {"Bybit linear execution", "BYF", "BY/execution_linear.json", "", "f BTCUSDT S 95900.1 0.5 1746270400353 0", 1},
        {"Bybit linear execution on spot", "BYS", "BY/execution_linear.json", "", "", 0},
        {"Bybit hedge-mode position", "BYF", "BY/position_hedge.json", "", "", 0},
        {"Bybit one-way short position", "BYF", "BY/position_one_way.json", "", "p ETHUSDT -0.01 3641.075", 1},
        {"Bybit wallet", "BYS", "BY/wallet.json", "", "b BTC 0.00102964", 0},
        {"Bybit wallet on futures", "BYF", "BY/wallet.json", "", "", 0},
        {"OKX spot order filled", "OKS", "OK/orders_spot_filled.json", "BTC-USDT",
         "f BTC-USDT S 31527.1 0.001 1654084353263 0", 2},
        {"OKX spot order on futures", "OKF", "OK/orders_spot_filled.json", "BTC-USDT", "", 0},
        {"OKX long position", "OKF", "OK/positions_long.json", "", "", 0},
        {"OKX spot account", "OKS", "OK/account.json", "", "b USDT 4750.426971", 0},
        {"OKX account on futures", "OKF", "OK/account.json", "", "", 0},
        {"OKX spot algo order", "OKS", "OK/orders_algo.json", "BTC-USDC", "u BTC-USDC", 0},
        {"Bitget futures order filled", "BGF", "BG/fut_orders_filled.json", "USDT-FUTURES:BTCUSDT",
         "f USDT-FUTURES:BTCUSDT B 27000.5 0.01 1695718781146 0", 2},
        {"Bitget futures order on spot", "BGS", "BG/fut_orders_filled.json", "BTCUSDT", "", 0},
        {"Bitget spot market order without a price", "BGS", "BG/spot_orders_partial.json", "BTCUSDT",
         "f BTCUSDT B 26256 0.0003 1695797773286 0; u BTCUSDT", 2},
        {"Bitget hedge-mode position", "BGF", "BG/fut_positions_hedge.json", "", "", 0},
        {"Bitget spot account", "BGS", "BG/spot_account.json", "", "b USDT 100000", 0},
        {"Bitget futures plan order", "BGF", "BG/fut_orders_algo.json", "USDT-FUTURES:BTCUSDT",
         "u USDT-FUTURES:BTCUSDT", 0},
        {"Gate spot order put", "GTS", "GT/spot_orders.json", "BTC_USDT", "o BTC_USDT 399123456 S 26253.3 0.0001", 1},
        {"Gate futures order finished", "GTF", "GT/futures_orders.json", "BTC_USD", "", 1},
        {"Gate spot fill", "GTS", "GT/spot_usertrades.json", "", "f BTC_USDT S 10000 1 1605176741123 0", 1},
        {"Gate futures fill", "GTF", "GT/futures_usertrades.json", "", "f BTC_USD B 40000.4 1.5 1628736848321 0", 1},
        {"Gate spot balance total", "GTS", "GT/spot_balances.json", "", "b USDT 222244.3828", 0},
        {"Gate futures position", "GTF", "GT/futures_positions.json", "", "p BTC_USD 3.5 40000.36667", 1},
        {"Gate futures auto order", "GTF", "GT/futures_autoorders.json", "BTC_USDT", "u BTC_USDT", 0},
        {"Gate spot price order", "GTS", "GT/spot_priceorders.json", "METAN_USDT", "u METAN_USDT", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.listed) list(c.market, c.listed);
        changes.clear();
        parseFile(c.market, c.file);
        EXPECT_EQ(dump(c.market), c.writes);
        EXPECT_EQ(static_cast<int>(changes.size()), c.changes);
        clearSlot(exch(c.market));
        listed.clear();
    }
}

struct Inline {
    const char* name;
    const char* market;
    const char* frame;
    const char* writes;
    const char* seeded = "";   // a symbol whose REST list held order 11 (0.04 x 1, a buy)
};

// The rules a trader's account depends on, each on the smallest message that shows it.
TEST_F(PrivParsers, OrderAndFillRules) {
    const Inline cases[] = {
        // A stop type drops the list and still records its fill.
        {"Binance spot stop-limit fill", "BNS",
         R"({"e":"executionReport","s":"ETHBTC","S":"SELL","o":"STOP_LOSS_LIMIT","q":"2","p":"0.05","x":"TRADE",
             "X":"PARTIALLY_FILLED","i":7,"l":"0.5","z":"0.5","L":"0.05","n":"0.0001","N":"BNB","T":1700000000123})",
         "f ETHBTC S 0.05 0.5 1700000000123 0; u ETHBTC"},
        {"Binance futures STOP_MARKET placed as a stop", "BNF",
         R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"ETHBTC","S":"BUY","o":"MARKET","ot":"STOP_MARKET","x":"TRADE",
             "X":"FILLED","i":8,"l":"1","L":"100","T":5}})",
         "f ETHBTC B 100 1 5 0; u ETHBTC"},
        // Fees: BNS in the base asset only.
        {"Binance spot fee in the base asset", "BNS",
         R"({"e":"executionReport","s":"ETHBTC","S":"BUY","o":"LIMIT","q":"1","p":"0.05","x":"TRADE","X":"FILLED",
             "i":9,"l":"1","z":"1","L":"0.05","n":"-0.001","N":"ETH","T":6})",
         "f ETHBTC B 0.05 1 6 0.001"},
        {"Binance futures fee in the base asset is not counted", "BNF",
         R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","S":"BUY","o":"LIMIT","q":"1","p":"100","x":"TRADE",
             "X":"FILLED","i":9,"l":"1","z":"1","L":"100","n":"0.001","N":"BTC","T":6}})",
         "f BTCUSDT B 100 1 6 0"},
        {"Aster spot fee in the base asset is not counted", "ASS",
         R"({"e":"executionReport","s":"ETHBTC","S":"BUY","o":"LIMIT","q":"1","p":"0.05","x":"TRADE","X":"FILLED",
             "i":9,"l":"1","z":"1","L":"0.05","n":"0.001","N":"ETH","T":6})",
         "f ETHBTC B 0.05 1 6 0"},
        {"BingX spot fee in the base asset is not counted", "BXS",
         R"({"data":{"e":"executionReport","s":"ETH-USDT","S":"BUY","o":"LIMIT","q":1,"p":2000,"x":"TRADE",
             "X":"FILLED","i":9,"l":1,"z":1,"L":2000,"n":0.001,"N":"ETH","T":6}})",
         "f ETH-USDT B 2000 1 6 0"},
        {"Binance spot cancelled order leaves the book", "BNS",
         R"({"e":"executionReport","s":"ETHBTC","S":"BUY","o":"LIMIT","q":"1","p":"0.05","x":"CANCELED",
             "X":"CANCELED","i":11,"z":"0"})",
         "", "ETHBTC"},
        // Bybit spot fees.
        {"Bybit spot buy without a fee asset", "BYS",
         R"({"topic":"execution","data":[{"category":"spot","symbol":"BTCUSDT","side":"Buy","execPrice":"60000",
             "execQty":"0.01","execTime":"7","execFee":"-0.00001"}]})",
         "f BTCUSDT B 60000 0.01 7 1e-05"},
        {"Bybit spot sell without a fee asset", "BYS",
         R"({"topic":"execution","data":[{"category":"spot","symbol":"BTCUSDT","side":"Sell","execPrice":"60000",
             "execQty":"0.01","execTime":"7","execFee":"0.6"}]})",
         "f BTCUSDT S 60000 0.01 7 0"},
        {"Bybit spot sell with the fee in the base asset", "BYS",
         R"({"topic":"execution","data":[{"category":"spot","symbol":"BTCUSDT","side":"Sell","execPrice":"60000",
             "execQty":"0.01","execTime":"7","execFee":"0.00001","feeCurrency":"BTC"}]})",
         "f BTCUSDT S 60000 0.01 7 1e-05"},
        {"Bybit spot buy with the fee in the quote", "BYS",
         R"({"topic":"execution","data":[{"category":"spot","symbol":"BTCUSDT","side":"Buy","execPrice":"60000",
             "execQty":"0.01","execTime":"7","execFee":"0.6","feeCurrency":"USDT"}]})",
         "f BTCUSDT B 60000 0.01 7 0"},
        {"Bybit new order", "BYF",
         R"({"topic":"order","data":[{"category":"linear","symbol":"BTCUSDT","orderId":"a1","side":"Buy",
             "orderType":"Limit","stopOrderType":"","price":"30000","leavesQty":"0.01","orderStatus":"New"}]})",
         "o BTCUSDT a1 B 30000 0.01"},
        {"Bybit hedge-mode positions", "BYF",
         R"({"topic":"position","data":[{"category":"linear","symbol":"BTCUSDT","positionIdx":1,"side":"Buy",
             "size":"1","avgPrice":"100"},{"category":"linear","symbol":"BTCUSDT","positionIdx":2,"side":"Sell",
             "size":"1","avgPrice":"100"},{"category":"linear","symbol":"BTCUSDT","side":"Buy","size":"1"},
             {"category":"linear","symbol":"BTCUSDT","positionIdx":"x","side":"Buy","size":"1"}]})",
         ""},
        {"Bybit one-way position with avgPrice", "BYF",
         R"({"topic":"position","data":[{"category":"linear","symbol":"BTCUSDT","positionIdx":0,"side":"Buy",
             "size":"0.5","avgPrice":"61000","entryPrice":"60000"}]})",
         "p BTCUSDT 0.5 61000"},
        // OKX contracts in coins.
        {"OKX futures order of 3 contracts", "OKF",
         R"({"arg":{"channel":"orders"},"data":[{"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":"5",
             "side":"sell","px":"60000","sz":"3","accFillSz":"0","state":"live","fillSz":"0"}]})",
         "o BTC-USDT-SWAP 5 S 60000 0.03"},
        {"OKX futures fill of 2 contracts", "OKF",
         R"({"arg":{"channel":"orders"},"data":[{"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":"5",
             "side":"buy","px":"60000","sz":"3","accFillSz":"2","state":"partially_filled","fillSz":"2",
             "fillPx":"60000","fillTime":"9","fillFee":"-1","fillFeeCcy":"USDT"}]})",
         "o BTC-USDT-SWAP 5 B 60000 0.01; f BTC-USDT-SWAP B 60000 0.02 9 0"},
        {"OKX net position in contracts", "OKF",
         R"({"arg":{"channel":"positions"},"data":[{"instType":"SWAP","instId":"BTC-USDT-SWAP","posSide":"net",
             "pos":"-4","avgPx":"59000"}]})",
         "p BTC-USDT-SWAP -0.04 59000"},
        {"OKX spot fill with the fee in the base", "OKS",
         R"({"arg":{"channel":"orders"},"data":[{"instType":"SPOT","instId":"BTC-USDT","ordId":"6","side":"buy",
             "px":"60000","sz":"1","accFillSz":"1","state":"filled","fillSz":"1","fillPx":"60000","fillTime":"9",
             "fillFee":"-0.001","fillFeeCcy":"BTC"}]})",
         "f BTC-USDT B 60000 1 9 0.001"},
        // Bitget keys.
        {"Bitget futures order keyed by its product", "BGF",
         R"({"arg":{"instType":"USDT-FUTURES","channel":"orders"},"data":[{"instId":"BTCUSDT","orderId":"3",
             "side":"sell","orderType":"limit","price":"61000","size":"0.5","accBaseVolume":"0.1","status":"live"}]})",
         "o USDT-FUTURES:BTCUSDT 3 S 61000 0.4"},
        {"Bitget spot order keyed by its instId", "BGS",
         R"({"arg":{"instType":"SPOT","channel":"orders"},"data":[{"instId":"BTCUSDT","orderId":"3",
             "side":"buy","orderType":"limit","price":"61000","size":"0.5","status":"new"}]})",
         "o BTCUSDT 3 B 61000 0.5"},
        {"Bitget futures short one-way position", "BGF",
         R"({"arg":{"instType":"USDT-FUTURES","channel":"positions"},"data":[{"instId":"BTCUSDT",
             "posMode":"one_way_mode","holdSide":"short","total":"0.2","openPriceAvg":"60500"}]})",
         "p USDT-FUTURES:BTCUSDT -0.2 60500"},
        // Gate contracts in coins.
        {"Gate futures short order of -5 contracts", "GTF",
         R"({"event":"update","channel":"futures.orders","result":[{"contract":"BTC_USDT","id":12,"size":-5,
             "left":-5,"price":"60000","status":"open"}]})",
         "o BTC_USDT 12 S 60000 0.005"},
        {"Gate futures order finished", "GTF",
         R"({"event":"update","channel":"futures.orders","result":[{"contract":"BTC_USDT","id":12,"size":-5,
             "left":-5,"price":"60000","status":"finished"}]})",
         ""},
        {"Gate spot fill with the fee in the base", "GTS",
         R"({"event":"update","channel":"spot.usertrades","result":[{"currency_pair":"BTC_USDT","side":"buy",
             "price":"60000","amount":"0.1","create_time_ms":"1700000000001.5","fee":"0.0002","fee_currency":"BTC"}]})",
         "f BTC_USDT B 60000 0.1 1700000000001 0.0002"},
        {"Gate spot fill with the fee in USDT", "GTS",
         R"({"event":"update","channel":"spot.usertrades","result":[{"currency_pair":"BTC_USDT","side":"buy",
             "price":"60000","amount":"0.1","create_time_ms":"8","fee":"1.2","fee_currency":"USDT"}]})",
         "f BTC_USDT B 60000 0.1 8 0"},
        {"Gate spot order finished", "GTS",
         R"({"event":"update","channel":"spot.orders","result":{"currency_pair":"BTC_USDT","id":"1","side":"buy",
             "price":"60000","left":"0.5","event":"finish"}})",
         ""},
        {"Gate spot balance without a total", "GTS",
         R"({"event":"update","channel":"spot.balances","result":[{"currency":"BTC","available":"0.5","freeze":"0.25"}]})",
         "b BTC 0.75"},
        {"Gate dual-mode position", "GTF",
         R"({"event":"update","channel":"futures.positions","result":[{"contract":"BTC_USDT","mode":"dual_long",
             "size":3,"entry_price":60000}]})",
         ""},
        {"Gate futures position in contracts", "GTF",
         R"({"event":"update","channel":"futures.positions","result":[{"contract":"BTC_USDT","size":-30,
             "entry_price":60000}]})",
         "p BTC_USDT -0.03 60000"},
    };
    for (const Inline& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* symbol : {"ETHBTC", "BTCUSDT", "ETH-USDT", "BTC-USDT-SWAP", "BTC-USDT",
                                   "USDT-FUTURES:BTCUSDT", "BTC_USDT"}) {
            std::vector<UOrder> rest;
            if (std::string(c.seeded) == symbol) rest.push_back(order("11", true, 0.04, 1));
            list(c.market, symbol, rest);
        }
        parse(c.market, c.frame);
        EXPECT_EQ(dump(c.market), c.writes);
        clearSlot(exch(c.market));
        listed.clear();
    }
}

// The Gate handler of the market-data layer reaches the account parser once
// start-up installed it.
TEST_F(PrivParsers, GateFramesReachTheSocketStateThroughTheGateHandler) {
    installPrivParsers();
    list("GTS", "BTC_USDT");
    GatePrivContext ctx{std::make_shared<SockOrders>(), true, exch("GTS")};
    std::string desc;
    EXPECT_EQ(gatePrivMessage(ctx,
                              R"({"event":"update","channel":"spot.orders","result":[{"currency_pair":"BTC_USDT",
                                  "id":"77","side":"sell","price":"61000","left":"0.2","event":"put"}]})",
                              [](const std::string&) {}, desc),
              1);
    EXPECT_EQ(dump("GTS"), "o BTC_USDT 77 S 61000 0.2");
    EXPECT_EQ(changes, std::vector<std::string>{"GTS:BTC_USDT"});
    setGateAccountParse({});
}

// An order report clears the silent mark; a list drop does not.
TEST_F(PrivParsers, OrderReportsEndSilence) {
    const Exch bnf = exch("BNF");
    f.silent[bnf] = true;
    parse("BNF", R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","S":"BUY","o":"STOP","x":"NEW","X":"NEW","i":1}})");
    EXPECT_TRUE(f.silent[bnf].load());
    parse("BNF", R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","S":"BUY","o":"LIMIT","x":"NEW","X":"NEW","i":1,
                      "q":"1","p":"100"}})");
    EXPECT_FALSE(f.silent[bnf].load());
}

TEST_F(PrivParsers, FeeInBaseAsksTheCatalogueFirst) {
    const Exch bns = exch("BNS");
    EXPECT_TRUE(feeInBase(bns, "ETHBTC", "ETH"));
    EXPECT_FALSE(feeInBase(bns, "ETHBTC", "BTC"));
    EXPECT_FALSE(feeInBase(bns, "ETHBTC", ""));
    // Not in the catalogue: the symbol begins with the asset and is longer.
    EXPECT_TRUE(feeInBase(bns, "SOLUSDT", "SOL"));
    EXPECT_FALSE(feeInBase(bns, "SOL", "SOL"));
    EXPECT_FALSE(feeInBase(bns, "SOLUSDT", "USDT"));
    symbolHook = nullptr;
    EXPECT_TRUE(feeInBase(bns, "ETHBTC", "ETH"));
    EXPECT_FALSE(feeInBase(bns, "ETHBTC", "BTC"));
}

TEST(FeeUsd, PricesAFeeInQuoteMoney) {
    SymbolInfo s;
    s.base = "BTC";
    s.quote = "USDT";
    struct C {
        double fee;
        const char* asset;
        double price;
        double usd;
        const char* upper;
    };
    const C cases[] = {
        {0.001, "btc", 60000, 60, "BTC"}, {0.001, "usdt", 60000, 0.001, "USDT"}, {0.001, "BNB", 60000, 0, "BNB"},
        {-0.5, "", 60000, 0.5, ""},       {-0.001, "BTC", 60000, 60, "BTC"},     {0.2, "busd", 1, 0.2, "BUSD"},
        {0, "btc", 60000, 0, "btc"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.asset);
        std::string asset = c.asset;
        EXPECT_DOUBLE_EQ(s.feeUsd(c.fee, asset, c.price), c.usd);
        EXPECT_EQ(asset, c.upper);
    }
}

// Frames that are no JSON, binary, huge, of unknown channels or with fields
// of the wrong kinds: no parser writes anything or calls the listener, on
// any market it serves.
TEST_F(PrivParsers, BadInputWritesNothing) {
    std::vector<std::string> frames = {
        "",
        "not json",
        std::string("\x00\x01\xff\xfe{\"e\":", 9),
        std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8),
        std::string(4 << 20, 'x'),
        std::string(200000, '[') + std::string(200000, ']'),
        R"({"e":"ORDER_TRADE_UPDATE","o":"BTCUSDT"})",
        R"({"e":"ORDER_TRADE_UPDATE","o":[{"s":"BTCUSDT","i":1,"X":"NEW","q":"1","p":"1"}]})",
        R"({"e":"ORDER_TRADE_UPDATE","o":{"s":{"x":1},"i":[1],"X":"NEW","q":"1","p":"1"}})",
        R"({"e":["executionReport"],"s":"BTCUSDT","i":1})",
        R"({"event":"ORDER_TRADE_UPDATE"})",
        R"({"e":"ACCOUNT_UPDATE","a":{"P":{"s":"BTCUSDT","pa":"1"}}})",
        R"({"e":"ACCOUNT_UPDATE","a":{"P":[1,"x",null,{"s":"","pa":"1"}]}})",
        R"({"e":"outboundAccountPosition","B":"ETH"})",
        R"({"e":"listenKeyExpired","E":1})",
        R"({"topic":"order","data":"x"})",
        R"({"topic":"order","data":[1,2,{"symbol":""}]})",
        R"({"topic":["execution"],"data":[{"symbol":"BTCUSDT","execPrice":"1","execQty":"1"}]})",
        R"({"topic":"greeks","data":[{"symbol":"BTCUSDT"}]})",
        R"({"topic":"wallet","data":[{"coin":"BTC"}]})",
        R"({"arg":{"channel":"orders"},"data":{"instId":"BTC-USDT","ordId":"1","state":"live"}})",
        R"({"arg":{"channel":"liquidation-warning"},"data":[{"instId":"BTC-USDT","pos":"1"}]})",
        R"({"arg":{"channel":7},"data":[{"instId":"BTC-USDT"}]})",
        R"({"arg":"orders","data":[{"instId":"BTCUSDT","orderId":"1"}]})",
        R"({"arg":{"instType":"SPOT","channel":"fill"},"data":[{"instId":"BTCUSDT","orderId":"1"}]})",
        R"({"event":"update","channel":"spot.orders","result":"BTC_USDT"})",
        R"({"event":"update","channel":"spot.orders","result":[1,"x",[]]})",
        R"({"event":"update","channel":"futures.tickers","result":[{"contract":"BTC_USDT","size":1}]})",
        R"({"event":"subscribe","channel":"spot.orders","result":[{"currency_pair":"BTC_USDT","id":"1","left":"1"}]})",
        R"({"event":"update","channel":["spot.orders"],"result":[{"currency_pair":"BTC_USDT","id":"1","left":"1"}]})",
        R"({"event":"update","channel":"spot.balances","result":[{"currency":{"a":1},"total":"1"}]})",
        R"(["ORDER_TRADE_UPDATE",{"s":"BTCUSDT"}])",
        "12345",
        R"("executionReport")",
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        for (const char* market : parsedMarkets) {
            SCOPED_TRACE(market);
            list(market, "BTCUSDT");
            list(market, "BTC_USDT");
            list(market, "BTC-USDT");
            parse(market, frames[i]);
            EXPECT_EQ(dump(market), "");
            clearSlot(exch(market));
            listed.clear();
        }
        EXPECT_TRUE(changes.empty());
    }
    // Outside the market table.
    for (Parser p : {sparse::binance, sparse::bybit, sparse::okx, sparse::bitget, sparse::gate}) {
        p(-1, J::parse(testlists::fixtureText("private/BN/fut_order_trade_partial.json")));
        p(marketCount, J::parse(testlists::fixtureText("private/GT/spot_orders.json")));
    }
    EXPECT_TRUE(changes.empty());
}

// Numbers that no field can hold are not stored, and times beyond 64 bits
// become the time of arrival.
TEST_F(PrivParsers, NumbersOutOfRange) {
    list("BNF", "BTCUSDT");
    parse("BNF", R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","S":"BUY","o":"LIMIT","x":"TRADE",
                      "X":"PARTIALLY_FILLED","i":1,"q":"1e999","z":"0","p":"100","l":"0.5","L":"100","T":1e300}})");
    EXPECT_EQ(dump("BNF"), "f BTCUSDT B 100 0.5 " + std::to_string(nowMs) + " 0; u BTCUSDT");
}

}  // namespace
