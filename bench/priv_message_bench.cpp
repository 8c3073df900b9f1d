// The private stream's message road of four exchanges (privMessage, the
// market's handler, its parser, the socket-fed account state) against a
// reference road over the same frames: the simdjson On-Demand reader taking
// the same fields into an equivalent state (orders by symbol and id under a
// mutex, fills with the model's duplicate check and trim). The frames are the
// exchanges' documented pushes written compact, each differing in its trade
// time so that every fill is new and the fill lists stay full. Prints ns per
// frame of both (the thread's CPU time, in alternating rounds) and the ratio
// project / reference; target at most 1.5. A benchmark: it never fails on
// speed. The first two lines keep the older baseline of the Binance frame
// alone (J::parse of it).
#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/priv_parsers.h"
#include "accounts/priv_sockets.h"
#include "accounts/priv_stream.h"
#include "core/json.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "net/websocket.h"
#include "paired_timing.h"

namespace {

namespace od = simdjson::ondemand;

// A store to a volatile object cannot be optimised away, so what main writes here counts as used
// and the parse that yields it has to be carried out.
volatile std::size_t sink;
// The count must also stay within the three digits that numbered() fills in. Where a frame brings
// one fill, taking the frames in turn brings a frame back after 249 others, when a list of at most
// 200 has already dropped its earlier fill and the duplicate check lets it in again.
constexpr int frameCount = 250;   // more than the 200 fills a symbol keeps

Exch market(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

// The documented futures order update of a partial fill of a limit buy.
const char binanceFrame[] =
    R"({"e":"ORDER_TRADE_UPDATE","T":1568879465651,"E":1568879465651,"o":{"s":"BTCUSDT","c":"TEST","S":"BUY",)"
    R"("o":"LIMIT","f":"GTC","q":"0.002","p":"7100.50","ap":"7100.50","sp":"0","x":"TRADE","X":"PARTIALLY_FILLED",)"
    R"("i":8886774,"l":"0.001","z":"0.001","L":"7100.50","N":"USDT","n":"0.01000000","T":1568879465@@@,)"
    R"("t":12345678,"b":"0","a":"0","m":true,"R":false,"wt":"CONTRACT_PRICE","ot":"LIMIT","ps":"LONG","cp":false,)"
    R"("AP":"0","cr":"0","pP":false,"si":0,"ss":0,"rp":"12.34","V":"EXPIRE_TAKER"}})";

// The documented order push, its category and symbol those of a listed
// linear contract and its order resting partly filled.
const char bybitOrderFrame[] =
    R"({"id":"5923240c6880ab-c59f-420b-9adb-3639adc9dd90","topic":"order","creationTime":1672364262474,"data":[)"
    R"({"symbol":"BTCUSDT","orderId":"5cf98598-39a7-459e-97bf-76ca765ee@@@","side":"Sell","orderType":"Limit",)"
    R"("cancelType":"UNKNOWN","price":"72.5","qty":"1","orderIv":"","timeInForce":"GTC",)"
    R"("orderStatus":"PartiallyFilled","orderLinkId":"","lastPriceOnCreated":"","reduceOnly":false,)"
    R"("leavesQty":"0.5","leavesValue":"","cumExecQty":"0.5","cumExecValue":"75","avgPrice":"75",)"
    R"("blockTradeId":"","positionIdx":0,"cumExecFee":"0.358635","closedPnl":"0","createdTime":"1672364262444",)"
    R"("updatedTime":"1672364262457","rejectReason":"EC_NoError","stopOrderType":"","tpslMode":"",)"
    R"("triggerPrice":"","takeProfit":"","stopLoss":"","tpTriggerBy":"","slTriggerBy":"","tpLimitPrice":"",)"
    R"("slLimitPrice":"","triggerDirection":0,"triggerBy":"","closeOnTrigger":false,"category":"linear",)"
    R"("placeType":"price","smpType":"None","smpGroup":0,"smpOrderId":"","feeCurrency":"",)"
    R"("cumFeeDetail":{"MNT":"0.00242968"},"rpiTakerAccess":false,"rpiMatchedQty":"0"}]})";

// The documented execution push.
const char bybitExecFrame[] =
    R"({"topic":"execution","id":"386825804_BTCUSDT_140612148849382","creationTime":1746270400355,"data":[)"
    R"({"category":"linear","symbol":"BTCUSDT","closedSize":"0.5","execFee":"26.3725275",)"
    R"("execId":"0ab1bdf7-4219-438b-b30a-32ec863018f7","execPrice":"95900.1","execQty":"0.5","execType":"Trade",)"
    R"("execValue":"47950.05","feeRate":"0.00055","tradeIv":"","markIv":"","blockTradeId":"","markPrice":"95901.48",)"
    R"("indexPrice":"","underlyingPrice":"","leavesQty":"0","orderId":"9aac161b-8ed6-450d-9cab-c5cc67c21784",)"
    R"("orderLinkId":"","orderPrice":"94942.5","orderQty":"0.5","orderType":"Market","stopOrderType":"UNKNOWN",)"
    R"("side":"Sell","execTime":"1746270400@@@","isLeverage":"0","isMaker":false,"seq":140612148849382,)"
    R"("marketUnit":"","execPnl":"0.05","createType":"CreateByUser","extraFees":[{"feeCoin":"USDT",)"
    R"("feeType":"GST","subFeeType":"IND_GST","feeRate":"0.0000675","fee":"0.006403779"}],"feeCurrency":"USDT"}]})";

// The documented spot order push of a fill.
const char okxFrame[] =
    R"({"arg":{"channel":"orders","instType":"FUTURES"},"data":[{"accFillSz":"0.001","algoClOrdId":"","algoId":"",)"
    R"("amendResult":"","amendSource":"","avgPx":"31527.1","cancelSource":"","category":"normal","ccy":"",)"
    R"("clOrdId":"","code":"0","cTime":"1654084334977","execType":"M","fee":"-0.02522168","feeCcy":"USDT",)"
    R"("fillFee":"-0.02522168","fillFeeCcy":"USDT","fillNotionalUsd":"31.50818374","fillPx":"31527.1",)"
    R"("fillSz":"0.001","fillPnl":"0.01","fillTime":"1654084353@@@","fillPxVol":"","fillPxUsd":"",)"
    R"("fillMarkVol":"","fillFwdPx":"","fillMarkPx":"","instId":"BTC-USDT","instType":"SPOT","lever":"0",)"
    R"("msg":"","notionalUsd":"31.50818374","ordId":"452197707845865472","ordType":"limit","pnl":"0",)"
    R"("posSide":"","px":"31527.1","pxUsd":"","pxVol":"","pxType":"","quickMgnType":"","rebate":"0",)"
    R"("rebateCcy":"BTC","reduceOnly":"false","reqId":"","side":"sell","attachAlgoClOrdId":"","slOrdPx":"",)"
    R"("slTriggerPx":"","slTriggerPxType":"last","source":"","state":"filled","stpId":"","stpMode":"",)"
    R"("sz":"0.001","tag":"","tdMode":"cash","tgtCcy":"","tpOrdPx":"","tpTriggerPx":"","tpTriggerPxType":"last",)"
    R"("attachAlgoOrds":[],"tradeId":"242589207","lastPx":"38892.2","uTime":"1654084353264","isTpLimit":"false"}]})";

// Makes frameCount copies of a frame, the first "@@@" in each replaced by the copy's index. In the
// Bybit order frame the mark sits in the order id, so those copies are 250 different orders; in
// the other three it ends the trade time. A frame without the mark makes replace throw
// std::out_of_range, since find then returns npos.
std::vector<std::string> numbered(const char* frame) {
    std::vector<std::string> out;
    for (int i = 0; i < frameCount; ++i) {
        std::string t(frame);
        char digits[8];
        // Zero padding keeps the digits as long as the mark: index 7 becomes "007" and the Binance
        // trade time 1568879465007, still thirteen digits, so the copies of a frame are all
        // equally long.
        std::snprintf(digits, sizeof digits, "%03d", i);
        t.replace(t.find("@@@"), 3, digits);
        out.push_back(t);
    }
    return out;
}

// One Kraken "executions" update of 10 elements in the documented layout:
// five orders, each with a trade.
std::string krakenFrame(int n) {
    // Grows by two array elements per order, first the "new" one and then its trade. The order
    // matters: only the "new" element carries order_qty and limit_price, and the trade has to find
    // them already known.
    std::string data;
    for (int i = 0; i < 5; ++i) {
        // Ids repeat every 50 frames, so frames 3 and 53 both name "O3-BENCH-0". With five orders
        // a frame that makes 250 different ids in all, and later frames update orders that are
        // already there.
        const std::string id = "O" + std::to_string(n % 50) + "-BENCH-" + std::to_string(i);
        const char* pair = i % 2 ? "ETH/USD" : "BTC/USD";
        char stamp[40];
        // Minutes and seconds come from the frame number and the fraction from the order's index:
        // n = 75 and i = 2 give 10:01:15.002000. The 1000 microseconds between two orders are one
        // whole millisecond, the finest step that stampMs keeps.
        std::snprintf(stamp, sizeof stamp, "2023-09-22T10:%02d:%02d.%06dZ", n / 60 % 60, n % 60, i * 1000);
        // The separating comma is left out only before the very first element. The one between an
        // order and its trade is part of the literal that ends this statement.
        data += std::string(data.empty() ? "" : ",") + R"({"order_id":")" + id + R"(","symbol":")" + pair +
                R"(","order_qty":0.5,"cum_cost":0.0,"time_in_force":"GTC","exec_type":"new","side":"buy",)"
                R"("order_type":"limit","limit_price_type":"static","limit_price":26500.0,"stop_price":0.0,)"
                R"("order_status":"new","fee_usd_equiv":0.0,"fee_ccy_pref":"fciq","timestamp":")" + stamp + R"("},)";
        // The trade id is unique over the frames, as i stays below 10: n = 3 and i = 4 give 34.
        // The exec_id is the same in all of them.
        data += R"({"order_id":")" + id + R"(","exec_id":"TXJZ4X-JV6UX-HB3CCT","exec_type":"trade","trade_id":)" +
                std::to_string(n * 10 + i) + R"(,"symbol":")" + pair +
                R"(","side":"buy","last_qty":0.1,"last_price":26500.0,"liquidity_ind":"m","cost":2650.0,)"
                R"("order_status":"partially_filled","order_type":"limit","cum_qty":0.1,"timestamp":")" + stamp +
                R"(","fee_usd_equiv":0.4,"fees":[{"asset":"USD","qty":0.4}]})";
    }
    return R"({"channel":"executions","type":"update","data":[)" + data + R"(],"sequence":)" + std::to_string(n) + "}";
}

// ---- the reference road ----------------------------------------------------------

struct RefOrder {
    bool buy = false;
    // The quantity is what is still open, not the size first ordered: order() stores its left
    // argument here, and kraken() stores the order's quantity less what was filled.
    double price = 0, qty = 0;
};
// One trade as the reference keeps it. Time, price, quantity and side together identify it in
// addTo; the fee is carried along but not compared.
struct RefFill {
    std::int64_t ms = 0;
    bool buy = false;
    double price = 0, qty = 0, fee = 0;
};

// Orders by symbol and id, fills by symbol with the model's duplicate check
// and trim, order fields by id (Kraken's updates name only the order).
struct RefState {
    // Not recursive. order() and fill() take it themselves, while kraken() holds it over a whole
    // element and therefore works through the static helpers slot and addTo, which do not lock.
    // Calling order() or fill() from there would lock the mutex twice in one thread.
    std::mutex mu;
    // The transparent comparator std::less<> lets find take a string_view, so looking up a symbol
    // or an id that exists builds no std::string.
    std::map<std::string, std::map<std::string, RefOrder, std::less<>>, std::less<>> orders;
    std::map<std::string, std::vector<RefFill>, std::less<>> fills;
    // Filled by kraken() alone, under the symbol the element itself names and with the trade's
    // time and fee; it has a longer limit than fills, 500 entries.
    std::map<std::string, std::vector<RefFill>, std::less<>> pairFills;
    // What the updates of an order have told so far. An element overwrites just the fields it
    // brings, so a trade without a limit price or order quantity still yields a complete order.
    struct Known {
        std::string symbol, side, orderType;
        double price = 0, qty = 0;
        // Tells a quantity that was never sent from one that is zero. Until it is set kraken()
        // enters no order, because the open quantity would be computed from the default 0.
        bool hasQty = false;
    };
    // Entries are not removed when an order ends, so the map grows with the number of different
    // ids it sees.
    std::unordered_map<std::string, Known> known;

    // Returns the entry for a key and creates an empty one if there is none. It searches first so
    // that the key is copied into a std::string only on creation. In a std::map the returned
    // reference stays valid while other keys are added, which lets callers take a symbol's list
    // and then insert into it.
    template <class Map>
    static auto& slot(Map& map, std::string_view key) {
        auto it = map.find(key);
        if (it == map.end()) it = map.emplace(std::string(key), typename Map::mapped_type{}).first;
        return it->second;
    }
    // Enters, replaces or removes one order. Callers pass left as 0 for an order that is no longer
    // open, so ending an order and filling it completely take the same way out; removing an
    // unknown id does nothing. The list for the symbol is created even then.
    void order(std::string_view symbol, std::string_view id, bool buy, double price, double left) {
        std::lock_guard lock(mu);
        auto& list = slot(orders, symbol);
        if (left <= 0) {
            if (auto it = list.find(id); it != list.end()) list.erase(it);
            return;
        }
        slot(list, id) = {buy, price, left};
    }
    // Appends a fill unless an equal one is in the list, and returns whether it did. The search
    // runs over the whole list, so its cost grows with the list's length, which is why main fills
    // the lists before timing. The caller must hold the mutex when the list belongs to a shared
    // state.
    static bool addTo(std::vector<RefFill>& list, const RefFill& f, std::size_t most, std::size_t trim) {
        for (const RefFill& g : list)
            if (g.ms == f.ms && g.price == f.price && g.qty == f.qty && g.buy == f.buy) return false;
        list.push_back(f);
        // Trims from the front, where the oldest additions are. With 200 and 100 the 201st fill
        // leaves 101, so the list then swings between 101 and 200 and moves its elements once in a
        // hundred additions; with 500 and 1 it stays at 500 and moves them on each further one.
        if (list.size() > most) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(trim));
        return true;
    }
    void fill(std::string_view symbol, const RefFill& f) {
        std::lock_guard lock(mu);
        addTo(slot(fills, symbol), f, 200, 100);
    }
};

// Reads a number whether it is sent quoted, as in "7100.50", or bare, as in Kraken's 26500.0.
// Looking at the type does not consume the value, so it can still be read afterwards. Text that is
// no number ends in a simdjson exception.
double num(od::value v) {
    if (v.type() == od::json_type::string) return v.get_double_in_string();
    return v.get_double();
}
// The integer counterpart of num: Bybit's execTime comes quoted and Binance's T bare. Going
// through an integer keeps all thirteen digits exact.
std::int64_t whole(od::value v) {
    if (v.type() == od::json_type::string) return v.get_int64_in_string();
    return v.get_int64();
}

// "2023-09-22T10:33:05.709950Z" to ms within its day: the trades of one
// update differ in time, and that is all the duplicate check needs.
std::int64_t stampMs(std::string_view t) {
    // The last character read is at index 22, the third digit of the fraction, hence 23. Anything
    // shorter, such as an element without a timestamp, gives 0.
    if (t.size() < 23) return 0;
    auto two = [&t](std::size_t i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); };
    // For 10:33:05.709950 the seconds are (10 * 60 + 33) * 60 + 5 = 37985, and 7 * 100 + 9 adds
    // the milliseconds: 37985709. The digits after the third are dropped. The LL makes the
    // multiplication 64 bits wide.
    return ((two(11) * 60 + two(14)) * 60 + two(17)) * 1000LL + (t[20] - '0') * 100 + two(21);
}

// The reference reader and its state. Each method walks a frame once from front to back, collects
// the wanted fields of an element in locals and changes the state only when the element has been
// read, so the order of the fields inside an element does not matter.
struct Ref {
    // Reused for each frame so that its buffers are allocated once. The string views a method
    // takes are good only until the next iterate call; whatever the state keeps is copied into its
    // own strings.
    od::parser parser;
    RefState state;

    void binance(const simdjson::padded_string& text) {
        od::document doc = parser.iterate(text);
        od::object top = doc.get_object();
        for (auto field : top) {
            // The outer "o" holds the order object; the "o" tested further down is a field inside
            // that object and means the order type.
            if (field.unescaped_key().value() != "o") continue;
            std::string_view symbol, side, type, otype, status, exec, id;
            double price = 0, qty = 0, done = 0, fillPrice = 0, fillQty = 0;
            std::int64_t ms = 0;
            for (auto f : field.value().get_object()) {
                const std::string_view k = f.unescaped_key();
                od::value v = f.value();
                if (k == "s") symbol = v.get_string();
                else if (k == "S") side = v.get_string();
                else if (k == "o") type = v.get_string();
                else if (k == "ot") otype = v.get_string();
                else if (k == "X") status = v.get_string();
                else if (k == "x") exec = v.get_string();
                else if (k == "i") id = v.raw_json_token();
                else if (k == "p") price = num(v);
                else if (k == "q") qty = num(v);
                else if (k == "z") done = num(v);
                else if (k == "L") fillPrice = num(v);
                else if (k == "l") fillQty = num(v);
                else if (k == "T") ms = whole(v);
            }
            // The id was taken as the raw token, so the number 8886774 serves as the text key
            // "8886774" without being converted.
            const bool buy = side == "BUY";
            const bool open = status == "NEW" || status == "PARTIALLY_FILLED";
            // The frame's PARTIALLY_FILLED order keeps 0.002 - 0.001 = 0.001 open. With any status
            // other than the two above, 0 is passed and the order is removed.
            state.order(symbol, id, buy, price, open ? qty - done : 0);
            if (exec == "TRADE") state.fill(symbol, {ms, buy, fillPrice, fillQty, 0});
        }
    }

    void bybit(const simdjson::padded_string& text) {
        od::document doc = parser.iterate(text);
        std::string_view topic;
        for (auto field : doc.get_object()) {
            const std::string_view k = field.unescaped_key();
            if (k == "topic") {
                // Has to be known before "data" is reached, because the elements are read in the
                // same forward pass and the topic decides which fields are taken and where they
                // go. Both Bybit frames send it first.
                topic = field.value().get_string();
            } else if (k == "data") {
                for (auto item : field.value().get_array()) {
                    std::string_view category, symbol, id, side, status, stopType;
                    double price = 0, left = 0, execPrice = 0, execQty = 0;
                    std::int64_t ms = 0;
                    for (auto f : item.get_object()) {
                        const std::string_view n = f.unescaped_key();
                        od::value v = f.value();
                        if (n == "category") category = v.get_string();
                        else if (n == "symbol") symbol = v.get_string();
                        else if (n == "orderId") id = v.get_string();
                        else if (n == "side") side = v.get_string();
                        else if (n == "orderStatus") status = v.get_string();
                        else if (n == "stopOrderType") stopType = v.get_string();
                        else if (topic == "order" && n == "price") price = num(v);
                        else if (topic == "order" && n == "leavesQty") left = num(v);
                        else if (n == "execPrice") execPrice = num(v);
                        else if (n == "execQty") execQty = num(v);
                        else if (n == "execTime") ms = whole(v);
                    }
                    // Only linear contracts enter the state. The test waits until the whole
                    // element is read, since the category may stand anywhere in it: late in the
                    // order frame, first in the execution frame.
                    if (category != "linear") continue;
                    const bool buy = side == "Buy";
                    if (topic == "order") {
                        // Bybit sends the open quantity itself, so unlike in the other readers
                        // nothing is subtracted: the order frame leaves 0.5.
                        const bool open = status == "New" || status == "PartiallyFilled";
                        state.order(symbol, id, buy, price, open ? left : 0);
                    } else if (topic == "execution") {
                        state.fill(symbol, {ms, buy, execPrice, execQty, 0});
                    }
                }
            }
        }
    }

    void okx(const simdjson::padded_string& text) {
        od::document doc = parser.iterate(text);
        for (auto field : doc.get_object()) {
            if (field.unescaped_key().value() != "data") continue;
            for (auto item : field.value().get_array()) {
                std::string_view symbol, id, side, state_, feeCcy, instType;
                double price = 0, size = 0, filled = 0, fillSz = 0, fillPx = 0, fillFee = 0;
                std::int64_t ms = 0;
                for (auto f : item.get_object()) {
                    const std::string_view n = f.unescaped_key();
                    od::value v = f.value();
                    if (n == "instId") symbol = v.get_string();
                    else if (n == "instType") instType = v.get_string();
                    else if (n == "ordId") id = v.get_string();
                    else if (n == "side") side = v.get_string();
                    else if (n == "state") state_ = v.get_string();
                    else if (n == "fillFeeCcy") feeCcy = v.get_string();
                    else if (n == "px") price = num(v);
                    else if (n == "sz") size = num(v);
                    else if (n == "accFillSz") filled = num(v);
                    else if (n == "fillSz") fillSz = num(v);
                    else if (n == "fillPx") fillPx = num(v);
                    else if (n == "fillFee") fillFee = num(v);
                    else if (n == "fillTime") ms = whole(v);
                }
                // The element's own instType decides, not the one in "arg": the benchmark's frame
                // says FUTURES there and SPOT in the element, and is taken.
                if (instType != "SPOT") continue;
                const bool buy = side == "buy";
                const bool open = state_ == "live" || state_ == "partially_filled";
                // The frame's order is "filled", so 0 is passed and there is nothing to remove:
                // this row exercises the fill list while the order list stays empty.
                state.order(symbol, id, buy, price, open ? size - filled : 0);
                // The fee is kept, without its sign, only when it was charged in the coin the
                // symbol begins with. For BTC-USDT a fee in BTC counts; the frame's fee in USDT
                // does not match at position 0 and gives 0.
                const double fee = symbol.rfind(feeCcy, 0) == 0 ? std::fabs(fillFee) : 0;
                if (fillSz > 0) state.fill(symbol, {ms, buy, fillPx, fillSz, fee});
            }
        }
    }

    // Handles elements that depend on earlier ones: each is merged into what is known of its
    // order, and the order is then rebuilt from the merged fields. The quantities of all entries
    // under "fees" are summed into one fee.
    void kraken(const simdjson::padded_string& text) {
        od::document doc = parser.iterate(text);
        for (auto field : doc.get_object()) {
            if (field.unescaped_key().value() != "data") continue;
            for (auto item : field.value().get_array()) {
                std::string_view id, symbol, side, type, exec, status, stamp;
                double limit = 0, qty = 0, cum = 0, lastPrice = 0, lastQty = 0, fee = 0;
                bool hasLimit = false, hasQty = false;
                for (auto f : item.get_object()) {
                    const std::string_view n = f.unescaped_key();
                    od::value v = f.value();
                    if (n == "order_id") id = v.get_string();
                    else if (n == "symbol") symbol = v.get_string();
                    else if (n == "side") side = v.get_string();
                    else if (n == "order_type") type = v.get_string();
                    else if (n == "exec_type") exec = v.get_string();
                    else if (n == "order_status") status = v.get_string();
                    else if (n == "timestamp") stamp = v.get_string();
                    else if (n == "limit_price") limit = num(v), hasLimit = true;
                    else if (n == "order_qty") qty = num(v), hasQty = true;
                    else if (n == "cum_qty") cum = num(v);
                    else if (n == "last_price") lastPrice = num(v);
                    else if (n == "last_qty") lastQty = num(v);
                    else if (n == "fees")
                        for (auto one : v.get_array())
                            for (auto g : one.get_object())
                                if (g.unescaped_key().value() == "qty") fee += num(g.value());
                }
                const bool trade = exec == "trade";
                const std::int64_t ms = stampMs(stamp);
                // Held to the end of the element, so that the trade, the known fields and the
                // order change as one step.
                std::lock_guard lock(state.mu);
                if (trade) RefState::addTo(RefState::slot(state.pairFills, symbol), {ms, side == "buy", lastPrice, lastQty, fee}, 500, 1);
                // Creates the entry on first sight of the id. The merge below must come before
                // anything that reads k, since side, symbol, price and quantity are taken from it
                // and not from the element.
                RefState::Known& k = state.known[std::string(id)];
                if (!symbol.empty()) k.symbol = symbol;
                if (!side.empty()) k.side = side;
                if (!type.empty()) k.orderType = type;
                if (hasLimit) k.price = limit;
                if (hasQty) k.qty = qty, k.hasQty = true;
                const bool buy = k.side == "buy";
                if (trade) RefState::addTo(RefState::slot(state.fills, k.symbol), {0, buy, lastPrice, lastQty, 0}, 200, 100);
                const bool final = status == "filled" || status == "canceled" || status == "expired";
                auto& list = RefState::slot(state.orders, k.symbol);
                // An order that has ended is removed even if its quantity was never told.
                if (final) {
                    if (auto it = list.find(id); it != list.end()) list.erase(it);
                } else if (k.hasQty) {
                    // After the "new" element of a frame the order has 0.5 - 0 open, and after its
                    // trade 0.5 - 0.1 = 0.4, at the price remembered from the first of the two.
                    RefState::slot(list, id) = {buy, k.price, k.qty - cum};
                }
            }
        }
    }
};

// One line of the result table: the same frames for both roads, the reference method as a pointer
// to member called on the row's own Ref, and the handler that the project's road is given.
struct Row {
    const char* name;
    Exch market;
    std::vector<std::string> frames;
    void (Ref::*ref)(const simdjson::padded_string&);
    PrivSock::Handler handler;
};

}  // namespace

// An argument names the rows to run (a part of their name): for a profile of one.
int main(int argc, char** argv) {
    // Applies to the table only; the two older baseline lines are measured and printed whatever
    // the argument is.
    const std::string only = argc > 1 ? argv[1] : "";
    const Exch bnf = market("BNF"), byf = market("BYF"), oks = market("OKS"), krs = market("KRS");
    PrivEnv& env = privEnv();
    int events = 0;
    // The callback holds a reference to a local of main, and the count goes to sink at the end.
    // The log and journal callbacks below do nothing, so that no output is timed with the
    // messages.
    env.onAccountEvent = [&](Exch) { ++events; };
    env.log = [](const std::string&, bool) {};
    env.journal = [](const std::string&, bool, bool) {};
    // Turns the pair names in the Kraken frames into the symbols that reconcile is given below;
    // for any other pair the result is an empty string.
    krakenPairHook = [](const std::string& pair) {
        return pair == "BTC/USD" ? std::string("XBTUSD") : pair == "ETH/USD" ? std::string("ETHUSD") : std::string();
    };
    FastModel& f = fastModel();
    for (Exch m : {bnf, byf, oks, krs}) f.streamUp[m] = f.ordersOk[m] = f.positionsOk[m] = true;
    // The symbols have to be spelled as the messages lead to them: BTC-USDT with its hyphen for
    // OKX, and for Kraken the names the hook returns.
    f.reconcile(bnf, "BTCUSDT", {}, 1'700'000'000'000);
    f.reconcile(byf, "BTCUSDT", {}, 1'700'000'000'000);
    f.reconcile(oks, "BTC-USDT", {}, 1'700'000'000'000);
    f.reconcile(krs, "XBTUSD", {}, 1'700'000'000'000);
    f.reconcile(krs, "ETHUSD", {}, 1'700'000'000'000);

    // The older row: the Binance frame through the road against J::parse alone.
    const std::vector<std::string> bn = numbered(binanceFrame);
    PrivStream::Recv r;
    r.stream = std::make_shared<PrivStream>(bnf);
    r.ws = std::make_shared<WebSocket>();
    r.cycle = std::make_shared<PrivStream::Cycle>();
    r.sock.logCount = 0;
    // Adapts the Binance handler, which takes no send function, to the common handler signature.
    r.sock.handler = [bnf](std::string_view text, const PrivSock::Send&, std::string& note) {
        return binanceListenKeyHandler(bnf, text, note);
    };
    // The first callable is the base and the second the work that is set against it. Both take the
    // frame by the same index rule.
    const Paired old = timePaired([&](int i) { sink = J::parse(bn[i % frameCount]).size(); },
                                  [&](int i) { privMessage(r, bn[i % frameCount].data(), bn[i % frameCount].size()); },
                                  20000);
    std::printf("J::parse of the frame            %8.0f ns\n", old.base);
    std::printf("message path into the model      %8.0f ns  ratio %5.2f  (targets <= 2 and < 5000 ns: %s)\n",
                old.work, old.ratio, old.ratio <= 2 && old.work < 5000 ? "met" : "MISSED");

    std::vector<std::string> kr;
    for (int i = 0; i < frameCount; ++i) kr.push_back(krakenFrame(i));
    // The frames and the reference method of a row must belong to the same exchange as its
    // handler. The two Bybit rows share both roads and differ only in the topic of their frames.
    Row rows[] = {
        {"Binance futures ORDER_TRADE_UPDATE", bnf, bn, &Ref::binance,
         [bnf](std::string_view t, const PrivSock::Send&, std::string& note) {
             return binanceListenKeyHandler(bnf, t, note);
         }},
        {"Bybit order", byf, numbered(bybitOrderFrame), &Ref::bybit,
         [byf](std::string_view t, const PrivSock::Send& s, std::string& note) {
             return bybitPrivHandler(byf, t, s, note);
         }},
        {"Bybit execution", byf, numbered(bybitExecFrame), &Ref::bybit,
         [byf](std::string_view t, const PrivSock::Send& s, std::string& note) {
             return bybitPrivHandler(byf, t, s, note);
         }},
        {"OKX orders", oks, numbered(okxFrame), &Ref::okx,
         [oks](std::string_view t, const PrivSock::Send& s, std::string& note) {
             return okxPrivHandler(oks, t, s, note);
         }},
        {"Kraken executions, 10 items", krs, kr, &Ref::kraken,
         [krs](std::string_view t, const PrivSock::Send& s, std::string& note) {
             return krakenPrivHandler(krs, t, s, note);
         }},
    };
    std::printf("%-36s %12s %12s %7s\n", "message (project road / simdjson On-Demand)", "reference", "project",
                "ratio");
    for (Row& row : rows) {
        if (std::string(row.name).find(only) == std::string::npos) continue;
        // A new reference state for each row, so no row starts with the orders or fills of
        // another. The project's model f, in contrast, is the same object for the whole run.
        Ref ref;
        std::vector<simdjson::padded_string> padded;
        // simdjson reads past the end of the text and needs padding there. The padded copies are
        // made before the timing, so the reference is not charged for them; the project's road
        // gets the plain strings.
        for (const std::string& t : row.frames) padded.emplace_back(t);
        PrivStream::Recv rr;
        rr.stream = std::make_shared<PrivStream>(row.market);
        rr.ws = std::make_shared<WebSocket>();
        rr.cycle = std::make_shared<PrivStream::Cycle>();
        rr.sock.logCount = 0;
        rr.sock.handler = row.handler;
        // The lists full first, as on a stream that ran a while.
        for (int i = 0; i < frameCount; ++i) {
            (ref.*row.ref)(padded[i]);
            privMessage(rr, row.frames[i].data(), row.frames[i].size());
        }
        // A Kraken frame holds ten elements, so a fifth of the calls still means 40000 elements.
        const int calls = row.market == krs ? 4000 : 20000;
        const Paired p = timePaired([&](int i) { (ref.*row.ref)(padded[i % frameCount]); },
                                    [&](int i) {
                                        const std::string& t = row.frames[i % frameCount];
                                        privMessage(rr, t.data(), t.size());
                                    },
                                    calls);
        // The byte count is that of the row's first frame. For the numbered frames it holds for
        // all of them; Kraken's vary a little with the digits of n.
        std::printf("%-36s %9.0f ns %9.0f ns %6.2fx  (%zu bytes; target <= 1.5: %s)\n", row.name, p.base, p.work,
                    p.ratio, row.frames[0].size(), p.ratio <= 1.5 ? "met" : "MISSED");
    }
    sink = static_cast<std::size_t>(events);
    return 0;
}
