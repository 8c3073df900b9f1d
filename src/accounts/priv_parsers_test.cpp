#include "accounts/priv_parsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "accounts/fast_model.h"
#include "core/symbols.h"
#include "list_replies.h"
#include "marketdata/gate_priv.h"
#include "pb_writer.h"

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
    if (ex == "MX") return sparse::mexcFut;
    if (ex == "KC") return sparse::kucoin;
    return sparse::gate;
}

const char* const parsedMarkets[] = {"BNF", "BNS", "ASF", "ASS", "BXF", "BXS", "BYF", "BYS", "OKF",
                                     "OKS", "BGF", "BGS", "GTF", "GTS", "MXF", "KCF", "KCS"};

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
    std::vector<std::string> logLines;          // the model's log

    void SetUp() override {
        f.onLog = [this](const std::string& line) { logLines.push_back(line); };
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
        add("MXF", "BTC_USDT", "BTC", 0.0001);
        add("MXF", "ETH_USDT", "ETH", 0.01);
        add("KCF", "XBTUSDTM", "XBT", 0.001);
        {
            std::lock_guard<std::mutex> lock(mexcPosHalves().mu);
            mexcPosHalves().bySymbol.clear();
        }
        f.clock = [] { return nowMs; };
        for (const char* code : parsedMarkets) clearSlot(exch(code));
        f.setListener(this, [this](Exch m, const std::string& symbol) {
            changes.push_back(std::string(marketTable[m].code) + ":" + symbol);
        });
    }
    void TearDown() override {
        f.onLog = nullptr;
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
    // Each case (Inline, below) on the symbols listed complete beforehand,
    // its seeded symbol holding order 11; then what it wrote.
    template <class Cases>
    void runInline(const Cases& cases, std::initializer_list<const char*> symbols) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            for (const char* symbol : symbols) {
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
        {"BingX spot order inside \"data\", pending", "BXS", "BX/spot_order_push.json", "ETH-USDT",
         "o ETH-USDT 1812112568701845504 B 2000 0.1", 1},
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
        {"MEXC futures market order filled", "MXF", "MX/fut_order_filled.json", "CRV_USDT", "", 1},
        {"MEXC futures deal in contracts", "MXF", "MX/fut_order_deal.json", "",
         "f BTC_USDT B 45000.5 0.001 1760942212000 0", 1},
        {"MEXC futures position closed", "MXF", "MX/fut_position_closed.json", "", "p CRV_USDT 0 nan", 1},
        {"MEXC futures plan order", "MXF", "MX/fut_plan_order.json", "BTC_USDT", "u BTC_USDT", 0},
        {"MEXC login acknowledgement", "MXF", "MX/fut_login_ok.json", "", "", 0},
        {"KuCoin futures match without match fields", "KCF", "KC/fut_trade_orders_match.json", "XBTUSDM",
         "o XBTUSDM 5cdfc138b21023a909e5ad55 B 3600 20001", 1},
        {"KuCoin futures short position", "KCF", "KC/fut_position.json", "", "p XBTUSDM -20 7508.22", 1},
        {"KuCoin futures stop order without a message type", "KCF", "KC/fut_advanced_orders.json", "XBTUSDM", "",
         0},
        {"KuCoin spot balance total", "KCS", "KC/spot_balance.json", "", "b KCS 88", 0},
        {"KuCoin spot match fills and ends the order", "KCS", "KC/spot_match.json", "KCS-USDT",
         "f KCS-USDT S 0.96738 0.1 1593487482038 0", 2},
        {"KuCoin spot order received without a size", "KCS", "KC/spot_received.json", "KCS-USDT", "", 1},
        {"KuCoin spot order open", "KCS", "KC/spot_open.json", "KCS-USDT",
         "o KCS-USDT 5efab07953bdea00089965d2 B 0.937 0.1", 1},
        {"KuCoin spot stop order", "KCS", "KC/spot_advanced_orders.json", "KCS-BTC", "u KCS-BTC", 0},
        {"KuCoin subscription ack", "KCS", "KC/ack.json", "", "", 0},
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
    runInline(cases,
              {"ETHBTC", "BTCUSDT", "ETH-USDT", "BTC-USDT-SWAP", "BTC-USDT", "USDT-FUTURES:BTCUSDT", "BTC_USDT"});
}

// ---- MEXC and KuCoin ------------------------------------------------------------------

TEST_F(PrivParsers, MexcFuturesAndKucoinRules) {
    const Inline cases[] = {
        {"MEXC open order in contracts", "MXF",
         R"({"channel":"push.personal.order","data":{"symbol":"ETH_USDT","orderId":"77","state":2,"vol":10,
             "dealVol":4,"side":3,"price":2000}})",
         "o ETH_USDT 77 S 2000 0.06"},
        {"MEXC order side 2 closes a short: a buy; state read whole", "MXF",
         R"({"channel":"push.personal.order","data":{"symbol":"ETH_USDT","orderId":78,"state":"1.9","vol":"3",
             "dealVol":"0","side":2.7,"price":"1999.5"}})",
         "o ETH_USDT 78 B 1999.5 0.03"},
        {"MEXC order done leaves the book", "MXF",
         R"({"channel":"push.personal.order","data":{"symbol":"ETH_USDT","orderId":"11","state":3,"vol":10,
             "dealVol":10,"side":1,"price":2000}})",
         "", "ETH_USDT"},
        {"MEXC stop order", "MXF", R"({"channel":"push.personal.stop.order","data":{"symbol":"ETH_USDT"}})",
         "u ETH_USDT"},
        {"MEXC plan order", "MXF", R"({"channel":"push.personal.plan","data":{"symbol":"ETH_USDT"}})", "u ETH_USDT"},
        {"MEXC position without a symbol", "MXF",
         R"({"channel":"push.personal.position","data":{"holdVol":1,"holdAvgPrice":5}})", ""},
        {"MEXC unknown personal channel", "MXF",
         R"({"channel":"push.personal.asset","data":{"symbol":"ETH_USDT","currency":"USDT"}})", ""},
        {"KuCoin futures order in lots", "KCF",
         R"({"type":"message","topic":"/contractMarket/tradeOrders:XBTUSDTM","data":{"symbol":"XBTUSDTM",
             "orderId":"k1","side":"sell","type":"open","status":"open","price":"60000","size":"5",
             "filledSize":"2"}})",
         "o XBTUSDTM k1 S 60000 0.003"},
        {"KuCoin futures match at ts in nanoseconds", "KCF",
         R"({"type":"message","topic":"/contractMarket/tradeOrders","data":{"symbol":"XBTUSDTM","orderId":"k2",
             "side":"buy","type":"match","status":"open","price":"60000","size":"5","remainSize":"3",
             "matchPrice":"59999","matchSize":"2","ts":"1700000000123456789"}})",
         "o XBTUSDTM k2 B 60000 0.003; f XBTUSDTM B 59999 0.002 1700000000123 0"},
        {"KuCoin order done", "KCS",
         R"({"type":"message","topic":"/spotMarket/tradeOrdersV2","data":{"symbol":"ETH-USDT","orderId":"11",
             "side":"buy","type":"update","status":"done","price":"1","size":"1","remainSize":"1"}})",
         "", "ETH-USDT"},
        {"KuCoin order canceled", "KCS",
         R"({"type":"message","topic":"/spotMarket/tradeOrdersV2","data":{"symbol":"ETH-USDT","orderId":"11",
             "side":"buy","type":"canceled","status":"open","price":"1","remainSize":"1"}})",
         "", "ETH-USDT"},
        {"KuCoin spot sizes are base units", "KCS",
         R"({"type":"message","topic":"/spotMarket/tradeOrdersV2","data":{"symbol":"XBTUSDTM","orderId":"s1",
             "side":"buy","type":"open","status":"open","price":"1","remainSize":"2"}})",
         "o XBTUSDTM s1 B 1 2"},
        {"KuCoin futures position in lots", "KCF",
         R"({"type":"message","topic":"/contract/position:XBTUSDTM","data":{"symbol":"XBTUSDTM","currentQty":-7,
             "avgEntryPrice":"61000"}})",
         "p XBTUSDTM -0.007 61000"},
        {"KuCoin position push without a quantity", "KCF",
         R"({"type":"message","topic":"/contract/position:XBTUSDTM","data":{"symbol":"XBTUSDTM",
             "markPrice":"61000"}})",
         ""},
        {"KuCoin advanced order", "KCF",
         R"({"type":"message","topic":"/contractMarket/advancedOrders","data":{"symbol":"XBTUSDTM"}})",
         "u XBTUSDTM"},
        {"KuCoin frame of another type", "KCS",
         R"({"type":"notice","topic":"/account/balance","data":{"currency":"USDT","total":"5"}})", ""},
    };
    runInline(cases, {"ETH_USDT", "XBTUSDTM", "ETH-USDT"});
}

// The long and short halves of a MEXC position are pushed apart and netted here.
TEST_F(PrivParsers, MexcPositionHalvesNet) {
    auto half = [&](int type, double vol, double price, int state = 1) {
        parse("MXF", R"({"channel":"push.personal.position","data":{"symbol":"XX_USDT","positionType":)" +
                         std::to_string(type) + ",\"holdVol\":" + num(vol) + ",\"holdAvgPrice\":" + num(price) +
                         ",\"state\":" + std::to_string(state) + "}}");
        return dump("MXF");
    };
    EXPECT_EQ(half(1, 3, 100), "p XX_USDT 3 100");
    EXPECT_EQ(half(2, 1, 110), "p XX_USDT 2 102.5");
    EXPECT_EQ(half(1, 3, 100, 3), "p XX_USDT -1 110");
    EXPECT_EQ(half(2, 0, 110), "p XX_USDT 0 nan");
    // In contracts of the catalogue's size.
    parse("MXF", R"({"channel":"push.personal.position","data":{"symbol":"ETH_USDT","positionType":2,"holdVol":5,
                     "holdAvgPrice":2000,"state":1}})");
    EXPECT_EQ(dump("MXF"), "p ETH_USDT -0.05 2000; p XX_USDT 0 nan");
}

// MEXC spot's private pushes, hand-encoded: the wrapper's symbol (3) and one
// of its private bodies (orders 304, deals 306, account 307).
std::string mexcPush(const std::string& symbol, uint32_t field, const std::string& body) {
    return pbw::bytesField(1, "spot@private.orders.v3.api.pb") + pbw::bytesField(3, symbol) +
           pbw::varintField(6, 1700000000999) + pbw::bytesField(field, body);
}
std::string mexcOrder(const std::string& id, uint64_t type, uint64_t side, uint64_t status, const std::string& left) {
    return pbw::bytesField(1, id) + pbw::bytesField(3, "100.5") + pbw::bytesField(4, "1") + pbw::varintField(7, type) +
           pbw::varintField(8, side) + pbw::bytesField(11, left) + pbw::varintField(15, status) +
           pbw::varintField(16, 1700000000000);
}

TEST_F(PrivParsers, MexcSpotProtobufPushes) {
    const std::string deal = pbw::bytesField(1, "101") + pbw::bytesField(2, "0.25") + pbw::bytesField(3, "25.25") +
                             pbw::varintField(4, 2) + pbw::bytesField(9, "C02") + pbw::varintField(12, 1700000000777);
    const std::string account = pbw::bytesField(1, "USDT") + pbw::bytesField(3, "302.5") +
                                pbw::bytesField(4, "-5") + pbw::bytesField(5, "4.5") + pbw::varintField(8, 1);
    const std::string newBuy = mexcPush("BTCUSDT", 304, mexcOrder("C02", 1, 1, 1, "0.75"));
    struct Case {
        const char* name;
        std::string frame;
        const char* writes;
        bool seeded = false;
    } cases[] = {
        {"new limit buy", newBuy, "o BTCUSDT C02 B 100.5 0.75"},
        {"partly filled sell", mexcPush("BTCUSDT", 304, mexcOrder("C03", 1, 2, 3, "0.5")), "o BTCUSDT C03 S 100.5 0.5"},
        {"filled: status 2 reports 0", mexcPush("BTCUSDT", 304, mexcOrder("11", 1, 1, 2, "0.75")), "", true},
        {"cancelled: status 4 reports 0", mexcPush("BTCUSDT", 304, mexcOrder("11", 1, 1, 4, "0.75")), "", true},
        {"a trigger order of type 100 unlists", mexcPush("BTCUSDT", 304, mexcOrder("C04", 100, 1, 1, "1")),
         "u BTCUSDT"},
        {"a deal is a fill without a fee", mexcPush("BTCUSDT", 306, deal), "f BTCUSDT S 101 0.25 1700000000777 0"},
        {"account: balance plus frozen", mexcPush("", 307, account), "b USDT 307"},
        {"orders win over a deal in the same wrapper", newBuy + pbw::bytesField(306, deal), "o BTCUSDT C02 B 100.5 0.75"},
        {"a public deal push", mexcPush("BTCUSDT", 301, deal), ""},
        {"cut in the order body", newBuy.substr(0, newBuy.size() - 3), ""},
        {"an order body whose length runs past the end", mexcPush("BTCUSDT", 304, "") + "\x0a\x7f" + "C02", ""},
        {"an order with a varint over 63 bits before its fields",
         mexcPush("BTCUSDT", 304, pbw::varint(15 << 3) + std::string(9, '\xff') + "\x01" + mexcOrder("C5", 1, 1, 1, "1")),
         ""},
        {"JSON text", R"({"c":"spot@private.orders.v3.api","d":{"i":"x","s":1}})", ""},
        {"random bytes", std::string("\x08\x96\x01\x12\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 16), ""},
        {"empty", "", ""},
    };
    const Exch mxs = exch("MXS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSlot(mxs);
        std::vector<UOrder> rest;
        if (c.seeded) rest.push_back(order("11", true, 0.04, 1));
        list("MXS", "BTCUSDT", rest);
        sparse::mexcSpot(mxs, c.frame);
        EXPECT_EQ(dump("MXS"), c.writes);
        listed.clear();
    }
    clearSlot(mxs);
    changes.clear();
    sparse::mexcSpot(-1, newBuy);
    sparse::mexcSpot(marketCount, newBuy);
    EXPECT_TRUE(changes.empty());
}

// A damaged decimal text of a MEXC spot push refuses the push with one line;
// a market order without a price and an account without a frozen amount
// keep their defaults.
TEST_F(PrivParsers, MexcSpotDamagedNumbersRefuseThePush) {
    auto order = [](const std::string& price, const std::string& left) {
        std::string body = pbw::bytesField(1, "C02");
        if (!price.empty()) body += pbw::bytesField(3, price);
        body += pbw::varintField(7, 1) + pbw::varintField(8, 1);
        if (!left.empty()) body += pbw::bytesField(11, left);
        return mexcPush("BTCUSDT", 304, body + pbw::varintField(15, 1));
    };
    auto deal = [](const std::string& price, const std::string& qty, uint64_t type) {
        std::string body;
        if (!price.empty()) body += pbw::bytesField(1, price);
        if (!qty.empty()) body += pbw::bytesField(2, qty);
        if (type) body += pbw::varintField(4, type);
        return mexcPush("BTCUSDT", 306, body + pbw::varintField(12, 1700000000777));
    };
    auto account = [](const std::string& balance, const std::string& frozen) {
        std::string body = pbw::bytesField(1, "USDT");
        if (!balance.empty()) body += pbw::bytesField(3, balance);
        if (!frozen.empty()) body += pbw::bytesField(5, frozen);
        return mexcPush("", 307, body);
    };
    struct Case {
        const char* name;
        std::string frame;
        const char* writes;   // "" with a line naming `field`, else what it wrote
        const char* field;
    } cases[] = {
        {"open order without what remains", order("100.5", ""), "", "remainQuantity"},
        {"remaining NaN", order("100.5", "NaN"), "", "remainQuantity"},
        {"remaining beyond the range", order("100.5", "1e400"), "", "remainQuantity"},
        {"price no number", order("abc", "1"), "", "price"},
        {"market order without a price: the list is in doubt", order("", "1"), "u BTCUSDT", ""},
        {"deal without a price", deal("", "0.25", 1), "", "price"},
        {"deal quantity true", deal("101", "true", 1), "", "quantity"},
        {"deal without a side", deal("101", "0.25", 0), "", "tradeType"},
        {"deal of an unknown side", deal("101", "0.25", 7), "", "tradeType"},
        {"account without a balance", account("", "4.5"), "", "balanceAmount"},
        {"account frozen no number", account("302.5", "{}"), "", "frozenAmount"},
        {"account without a frozen amount", account("302.5", ""), "b USDT 302.5", ""},
    };
    const Exch mxs = exch("MXS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSlot(mxs);
        list("MXS", "BTCUSDT");
        logLines.clear();
        sparse::mexcSpot(mxs, c.frame);
        EXPECT_EQ(dump("MXS"), c.writes);
        if (*c.field) {
            ASSERT_EQ(logLines.size(), 1u);
            EXPECT_NE(logLines[0].find("MXS: приватный поток"), std::string::npos) << logLines[0];
            EXPECT_NE(logLines[0].find("«" + std::string(c.field) + "»"), std::string::npos) << logLines[0];
        } else {
            EXPECT_TRUE(logLines.empty());
        }
        listed.clear();
    }
}

TEST_F(PrivParsers, MexcAndKucoinFramesOfWrongKindsWriteNothing) {
    const char* frames[] = {
        R"({"channel":"push.personal.order","data":"ETH_USDT"})",
        R"({"channel":"push.personal.order","data":[{"symbol":"ETH_USDT","orderId":"1","state":1,"vol":1}]})",
        R"({"channel":"push.personal.order","data":{"symbol":{"s":1},"orderId":"1","state":1,"vol":1}})",
        R"({"channel":["push.personal.order"],"data":{"symbol":"ETH_USDT","orderId":"1","state":1,"vol":1}})",
        R"({"channel":"push.personal.order.deal","data":{"symbol":"ETH_USDT","price":"x","vol":1}})",
        R"({"channel":"push.personal.position","data":{"symbol":"ETH_USDT","holdVol":"1e999","state":1}})",
        R"({"type":"message","topic":"/spotMarket/tradeOrdersV2","data":[{"symbol":"ETH-USDT","orderId":"1"}]})",
        R"({"type":"message","topic":{"t":1},"data":{"symbol":"ETH-USDT","orderId":"1","remainSize":"1"}})",
        R"({"type":["message"],"topic":"/account/balance","data":{"currency":"USDT","total":"1"}})",
        R"({"type":"message","topic":"/account/balance","data":{"currency":["USDT"],"total":"1"}})",
        R"({"type":"message","topic":"/contract/position","data":{"symbol":"","currentQty":1}})",
        R"({"type":"message","topic":"/contractMarket/advancedOrders","data":{"symbol":7}})",
        "{\"channel\":\"push.personal.order\",\"data\":{\"symbol\":\"ETH_USDT\"",
        "\x1f\x8b\x08\x00garbage",
    };
    for (const char* frame : frames) {
        SCOPED_TRACE(frame);
        for (const char* market : {"MXF", "KCF", "KCS"}) {
            list(market, "ETH_USDT");
            list(market, "ETH-USDT");
            parse(market, frame);
            EXPECT_EQ(dump(market), "") << market;
            clearSlot(exch(market));
            listed.clear();
        }
    }
    EXPECT_TRUE(changes.empty());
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
                      "q":"1","z":"0","p":"100"}})");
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

// A number that no double holds refuses the whole order update (its order
// and its fill), and a time beyond 64 bits becomes the time of arrival.
TEST_F(PrivParsers, NumbersOutOfRange) {
    list("BNF", "BTCUSDT");
    parse("BNF", R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","S":"BUY","o":"LIMIT","x":"TRADE",
                      "X":"PARTIALLY_FILLED","i":1,"q":"1e999","z":"0","p":"100","l":"0.5","L":"100","T":1}})");
    EXPECT_EQ(dump("BNF"), "");
    EXPECT_EQ(logLines, std::vector<std::string>{"BNF: приватный поток, «ордер» не принято — поле «q»: число вне "
                                                 "диапазона («1e999»); состояние счёта не менялось"});
    parse("BNF", R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","S":"BUY","o":"LIMIT","x":"TRADE",
                      "X":"PARTIALLY_FILLED","i":1,"q":"1","z":"0.5","p":"100","l":"0.5","L":"100","T":1e300}})");
    EXPECT_EQ(dump("BNF"), "o BTCUSDT 1 B 100 0.5; f BTCUSDT B 100 0.5 " + std::to_string(nowMs) + " 0");
}

}  // namespace
