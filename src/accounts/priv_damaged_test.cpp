// The private-stream parsers on the exchanges' documented messages with one
// number damaged at a time: a field the message needs refuses its item (the
// socket-fed state stays as it was) with one log line naming the field; an
// optional field that is missing keeps its default, one that is damaged
// refuses as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/priv_onchain.h"
#include "accounts/priv_parsers.h"
#include "core/json.h"
#include "core/symbols.h"
#include "fast_slot_text.h"
#include "venues/kraken_fills.h"

namespace {

// A message's object under a dotted path of keys and element numbers
// ("data.0", "a.P.0"; "" the message itself); null when there is none.
J* objectAt(J& root, const std::string& path) {
    J* at = &root;
    std::size_t from = 0;
    while (from < path.size()) {
        const std::size_t dot = path.find('.', from);
        const std::string part = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        from = dot == std::string::npos ? path.size() : dot + 1;
        J* next = nullptr;
        if (at->kind == J::arrKind) {
            const std::size_t i = std::stoul(part);
            if (i < at->items.size()) next = &at->items[i];
        } else if (at->kind == J::objKind) {
            for (auto& [k, v] : at->entries)
                if (k == part) next = &v;
        }
        if (!next) return nullptr;
        at = next;
    }
    return at;
}

// The field's value replaced (a missing one added), or the field removed.
void put(J& obj, const std::string& key, const J* value) {
    for (auto it = obj.entries.begin(); it != obj.entries.end(); ++it) {
        if (it->first != key) continue;
        if (value)
            it->second = *value;
        else
            obj.entries.erase(it);
        return;
    }
    if (value) obj.entries.emplace_back(key, *value);
}

struct Edit {
    const char* field;
    const char* json;   // the value the case's message carries instead; null: it carries none
};

struct Damaged {
    const char* name;
    const char* market;
    const char* file;                   // under the fixtures' private/ folder
    const char* item;                   // the object whose fields are damaged
    const char* symbol;                 // listed beforehand with order 11, holding a position
    const char* asset;                  // holding a balance beforehand, or empty
    std::vector<const char*> needed;    // every damage refuses
    std::vector<const char*> optional;  // missing: the default; other damages refuse
    std::vector<Edit> edits = {};       // to the item before anything else, making the message of the kind tested
    const char* alone = "";             // an array of the message cut to its first element (the item's)
    std::vector<Edit> frame = {};       // to the message, as edits
};

// The damages of one field: missing, then the four values.
const char* const damages[] = {nullptr, "true", "\"NaN\"", "{}", "1e400"};

class PrivDamaged : public ::testing::Test {
protected:
    FastModel& f = fastModel();
    static constexpr std::int64_t nowMs = 1'700'000'000'000;
    std::vector<std::string> logLines;
    std::function<std::string(const std::string&)> savedPairs;

    void SetUp() override {
        f.clock = [] { return nowMs; };
        f.onLog = [this](const std::string& line) { logLines.push_back(line); };
        savedPairs = krakenPairHook;
        krakenPairHook = [](const std::string& pair) { return pair == "BTC/USD" ? std::string("XBTUSD") : pair; };
    }
    void TearDown() override {
        krakenPairHook = savedPairs;
        f.onLog = nullptr;
        f.clock = nullptr;
    }
    void clear(Exch m) {
        {
            std::lock_guard<std::mutex> lock(f.mu);
            f.slots[m] = FastSlot{};
        }
        {
            std::lock_guard<std::mutex> lock(mexcPosHalves().mu);
            mexcPosHalves().bySymbol.clear();
        }
        {
            std::lock_guard<std::mutex> lock(krakenOrderCache().mu);
            krakenOrderCache().orders.clear();
        }
        std::lock_guard<std::mutex> lock(krakenFills().mu);
        krakenFills().byPair.clear();
    }
    // The state a message may write: the slot, the symbol's list mark, the
    // Kraken fill store and order cache.
    std::string state(Exch m, const std::string& symbol) {
        std::string out = slotText(m);
        {
            std::lock_guard<std::mutex> lock(f.mu);
            out += f.slots[m].listedAt.count(symbol) ? " | listed" : " | unlisted";
        }
        {
            std::lock_guard<std::mutex> lock(krakenFills().mu);
            for (const auto& [pair, fills] : krakenFills().byPair)
                out += " | kraken fills " + pair + " " + std::to_string(fills.size());
        }
        std::lock_guard<std::mutex> lock(krakenOrderCache().mu);
        out += " | kraken cache " + std::to_string(krakenOrderCache().orders.size());
        return out;
    }
    // The market starts with the symbol listed (order 11), a position and a balance.
    void seed(Exch m, const Damaged& c) {
        clear(m);
        UOrder o;
        o.id = "11";
        o.buy = true;
        o.price = 0.04;
        o.qty = 1;
        f.reconcile(m, c.symbol, {o}, nowMs);
        f.setPosition(m, c.symbol, 7, 123);
        if (*c.asset) f.setBalance(m, c.asset, 55);
        logLines.clear();
    }
    void feed(Exch m, const std::string& market, const J& msg) {
        const std::string ex = market.substr(0, 2);
        if (ex == "BN" || ex == "AS" || ex == "BX") {
            sparse::binance(m, msg);
        } else if (ex == "BY") {
            sparse::bybit(m, msg);
        } else if (ex == "OK") {
            sparse::okx(m, msg);
        } else if (ex == "BG") {
            sparse::bitget(m, msg);
        } else if (ex == "GT") {
            sparse::gate(m, msg);
        } else if (ex == "MX") {
            sparse::mexcFut(m, msg);
        } else if (ex == "KC") {
            sparse::kucoin(m, msg);
        } else if (ex == "KR") {   // as the Kraken handler runs them
            sparse::krakenTrades(msg);
            sparse::krakenSnapshotOrders(msg);
            sparse::kraken(m, msg);
        } else if (ex == "PL") {
            sparse::poloniex(m, msg);
        } else if (ex == "HL") {
            sparse::hyperliquid(m, msg);
        } else if (ex == "LT") {
            sparse::lighter(m, msg, 654321);
        }
    }
};

TEST_F(PrivDamaged, ADamagedNumberRefusesItsItemWithOneLineAndChangesNothing) {
    const Damaged cases[] = {
        {"Binance futures fill", "BNF", "BN/fut_order_trade_partial.json", "o", "BTCUSDT", "",
         {"p", "q", "z", "L", "l"}, {"T"}},
        {"Binance futures one-way position", "BNF", "BN/fut_account_update.json", "a.P.0", "BTCUSDT", "",
         {"pa", "ep"}, {}},
        {"Binance spot new order", "BNS", "BN/spot_execution_report_new.json", "event", "ETHBTC", "",
         {"p", "q", "z"}, {}},
        {"Binance spot balance", "BNS", "BN/spot_account_position.json", "event.B.0", "ETHBTC", "ETH",
         {"f", "l"}, {}},
        {"Aster spot fill", "ASS", "AS/spot_execution_report_trade.json", "", "ADA25SLP25", "",
         {"p", "q", "z", "L", "l"}, {"T"}},
        {"BingX spot order", "BXS", "BX/spot_order_push.json", "data", "ETH-USDT", "", {"p", "q", "z"}, {}},
        {"Bybit linear order", "BYF", "BY/order_stop_loss.json", "data.0", "BTCUSDT", "", {"price", "leavesQty"},
         {}, {{"stopOrderType", "\"\""}, {"orderStatus", "\"New\""}}},
        {"Bybit linear execution", "BYF", "BY/execution_linear.json", "data.0", "BTCUSDT", "",
         {"execPrice", "execQty"}, {"execTime"}},
        {"Bybit one-way position", "BYF", "BY/position_one_way.json", "data.0", "ETHUSDT", "", {"size", "entryPrice"},
         {}},
        {"Bybit spot wallet", "BYS", "BY/wallet.json", "data.0.coin.0", "BTCUSDT", "BTC", {"walletBalance"}, {}},
        {"OKX spot fill", "OKS", "OK/orders_spot_filled.json", "data.0", "BTC-USDT", "", {"fillPx"},
         {"fillTime", "px"}},
        {"OKX open order", "OKS", "OK/orders_spot_filled.json", "data.0", "BTC-USDT", "", {"sz", "accFillSz"},
         {"px"}, {{"state", "\"live\""}, {"fillSz", "\"0\""}, {"accFillSz", "\"0\""}}},
        {"OKX net position", "OKF", "OK/positions_long.json", "data.0", "ETH-USD-210430", "", {"pos", "avgPx"}, {},
         {{"posSide", "\"net\""}}},
        {"OKX spot account", "OKS", "OK/account.json", "data.0.details.0", "BTC-USDT", "USDT", {"cashBal"}, {}},
        {"Bitget futures fill", "BGF", "BG/fut_orders_filled.json", "data.0", "USDT-FUTURES:BTCUSDT", "",
         {"fillPrice", "baseVolume"}, {"fillTime", "price"}},
        {"Bitget one-way position", "BGF", "BG/fut_positions_hedge.json", "data.0", "USDT-FUTURES:ETHUSDT", "",
         {"total", "openPriceAvg"}, {}, {{"posMode", "\"one_way_mode\""}}},
        {"Bitget spot account", "BGS", "BG/spot_account.json", "data.0", "BTCUSDT", "USDT", {"available"},
         {"frozen", "locked"}},
        {"Gate spot order", "GTS", "GT/spot_orders.json", "result.0", "BTC_USDT", "", {"left"}, {"price"}},
        {"Gate futures order", "GTF", "GT/futures_orders.json", "result.0", "BTC_USD", "", {"left", "size"}, {"price"},
         {{"status", "\"open\""}}},
        {"Gate spot fill", "GTS", "GT/spot_usertrades.json", "result.0", "BTC_USDT", "", {"price", "amount"},
         {"create_time_ms"}},
        {"Gate futures fill", "GTF", "GT/futures_usertrades.json", "result.0", "BTC_USD", "", {"price", "size"},
         {"create_time_ms"}},
        // Without a total the balance is what is available plus what is frozen.
        {"Gate spot balance", "GTS", "GT/spot_balances.json", "result.0", "BTC_USDT", "USDT", {}, {"total"}},
        {"Gate spot balance without a total", "GTS", "GT/spot_balances.json", "result.0", "BTC_USDT", "USDT",
         {"available", "freeze"}, {}, {{"total", nullptr}}},
        {"Gate futures position", "GTF", "GT/futures_positions.json", "result.0", "BTC_USD", "",
         {"size", "entry_price"}, {}},
        {"MEXC futures order", "MXF", "MX/fut_order_filled.json", "data", "CRV_USDT", "",
         {"state", "side", "price", "vol", "dealVol"}, {}, {{"state", "2"}, {"dealVol", "0"}}},
        {"MEXC futures deal", "MXF", "MX/fut_order_deal.json", "data", "BTC_USDT", "", {"side", "price", "vol"},
         {"timestamp"}},
        {"MEXC futures position", "MXF", "MX/fut_position_closed.json", "data", "CRV_USDT", "",
         {"positionType", "holdVol", "holdAvgPrice", "state"}, {}, {{"state", "1"}}},
        // A position push without a quantity tells only the mark price.
        {"KuCoin futures position", "KCF", "KC/fut_position.json", "data", "XBTUSDM", "", {"avgEntryPrice"},
         {"currentQty"}},
        // Without what remains, the size less what filled.
        {"KuCoin spot open order", "KCS", "KC/spot_open.json", "data", "KCS-USDT", "", {"price"}, {"remainSize"}},
        {"KuCoin spot open order without what remains", "KCS", "KC/spot_open.json", "data", "KCS-USDT", "",
         {"size", "filledSize"}, {}, {{"remainSize", nullptr}}},
        {"KuCoin spot match", "KCS", "KC/spot_match.json", "data", "KCS-USDT", "", {},
         {"matchPrice", "matchSize", "ts"}},
        {"KuCoin spot balance", "KCS", "KC/spot_balance.json", "data", "KCS-USDT", "KCS", {"total"}, {}},
        {"Kraken trade", "KRS", "KR/executions_trade.json", "data.0", "XBTUSD", "", {"last_price", "last_qty"}, {}},
        {"Kraken pending order", "KRS", "KR/executions_pending_new.json", "data.0", "XBTUSD", "", {},
         {"order_qty", "limit_price"}},
        // An update without a balance changes none.
        {"Kraken balance update", "KRS", "KR/balances_update.json", "data.0", "XBTUSD", "USD", {}, {"balance"}},
        {"Kraken balance snapshot", "KRS", "KR/balances_snapshot.json", "data.0.wallets.0", "XBTUSD", "USD",
         {"balance"}, {}, {}, "data"},
        {"Poloniex fill", "PLS", "PL/orders_trade.json", "data.0", "LINK_USDT", "",
         {"tradeQty", "tradePrice", "quantity"}, {"tradeTime", "filledQuantity", "price"}},
        {"Poloniex balance", "PLS", "PL/balances.json", "data.0", "BTC_USDT", "USDT", {"available", "hold"}, {}},
        {"Hyperliquid order", "HLS", "HL/order_updates.json", "data.0.order", "@107", "", {"limitPx", "sz"}, {}},
        {"Hyperliquid fill", "HLF", "HL/user_fill_liquidation.json", "data.fills.0", "BTC", "",
         {"px", "sz"}, {"startPosition", "time", "fee"}, {}, "", {{"channel", "\"userFills\""}}},
        {"Lighter order", "LTF", "LT/account_orders_update.json", "orders.0.0", "0", "",
         {"price", "remaining_base_amount"}, {}, {}, "", {{"type", "\"update/account_all_orders\""}}},
        {"Lighter position", "LTF", "LT/account_all_snapshot.json", "positions.1", "1", "",
         {"position", "avg_entry_price"}, {"sign"}, {}, "", {{"trades", nullptr}}},
        {"Lighter trade", "LTF", "LT/account_all_snapshot.json", "trades.1.0", "1", "", {"size", "price"},
         {"usd_amount", "timestamp"}, {}, "", {{"positions", nullptr}}},
    };
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        const Exch m = marketOfCode(c.market);
        J message = J::parse(privateFixture(c.file));
        J* item = objectAt(message, c.item);
        ASSERT_TRUE(item && item->kind == J::objKind) << c.item;
        if (*c.alone) {
            J* list = objectAt(message, c.alone);
            ASSERT_TRUE(list && list->kind == J::arrKind && !list->items.empty()) << c.alone;
            list->items.resize(1);
            item = objectAt(message, c.item);
        }
        for (const Edit& e : c.frame) {
            const J v = e.json ? J::parse(e.json) : J();
            put(message, e.field, e.json ? &v : nullptr);
        }
        for (const Edit& e : c.edits) {
            const J v = e.json ? J::parse(e.json) : J();
            put(*item, e.field, e.json ? &v : nullptr);
        }
        seed(m, c);
        const std::string before = state(m, c.symbol);
        feed(m, c.market, message);
        const std::string whole = state(m, c.symbol);
        EXPECT_NE(whole, before) << "the undamaged message writes nothing";
        EXPECT_TRUE(logLines.empty());
        for (const char* field : c.needed) ASSERT_TRUE(objectAt(message, c.item)->has(field)) << field;
        auto check = [&](const char* field, bool needed) {
            for (const char* d : damages) {
                SCOPED_TRACE(std::string(field) + " := " + (d ? d : "(missing)"));
                J damaged = message;
                const J value = d ? J::parse(d) : J();
                put(*objectAt(damaged, c.item), field, d ? &value : nullptr);
                seed(m, c);
                feed(m, c.market, damaged);
                if (!d && !needed) {   // the default
                    EXPECT_TRUE(logLines.empty());
                    continue;
                }
                EXPECT_EQ(state(m, c.symbol), before);
                ASSERT_EQ(logLines.size(), 1u);
                EXPECT_EQ(logLines[0].rfind(std::string(c.market) + ": приватный поток, «", 0), 0u) << logLines[0];
                EXPECT_NE(logLines[0].find("«" + std::string(field) + "»"), std::string::npos) << logLines[0];
            }
        };
        for (const char* field : c.needed) check(field, true);
        for (const char* field : c.optional) check(field, false);
        clear(m);
    }
}

}  // namespace
