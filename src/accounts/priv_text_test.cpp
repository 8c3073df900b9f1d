// The pushes read from their text (sparse::binanceText and the others)
// against the same messages read as a tree: the documented messages, whole,
// with each number they need damaged in turn, with escapes, cut or broken,
// write the same socket-fed state and the same log lines both ways (a text
// left to the tree is read by it, as the handlers do).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/priv_parsers.h"
#include "core/json.h"
#include "core/symbols.h"
#include "fast_slot_text.h"
#include "venues/kraken_fills.h"

namespace {

struct TextCase {
    const char* name;
    const char* market;
    const char* file;
    std::vector<const char*> fields;   // of the message's first item, damaged in turn
};

// The item with one field damaged: its value replaced by the text d, or the
// field taken out (d null); a missing field is added when d is given.
void damageField(J& item, const std::string& field, const char* d) {
    for (auto it = item.entries.begin(); it != item.entries.end(); ++it) {
        if (it->first != field) continue;
        if (d)
            it->second = J::parse(d);
        else
            item.entries.erase(it);
        return;
    }
    if (d) item.entries.emplace_back(field, J::parse(d));
}

// The first object of the message that holds the fields: "o", data[0] or the message.
J* firstItem(J& msg) {
    for (const char* key : {"o", "data"}) {
        for (auto& [k, v] : msg.entries) {
            if (k != key) continue;
            if (v.kind == J::objKind) return &v;
            if (v.kind == J::arrKind && !v.items.empty() && v.items[0].kind == J::objKind) return &v.items[0];
        }
    }
    return &msg;
}

class PrivText : public ::testing::Test {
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
    // Nothing of a case stays for the tests that follow.
    void clear(Exch m) {
        {
            std::lock_guard<std::mutex> lock(f.mu);
            f.slots[m] = FastSlot{};
        }
        {
            std::lock_guard<std::mutex> lock(krakenOrderCache().mu);
            krakenOrderCache().orders.clear();
        }
        std::lock_guard<std::mutex> lock(krakenFills().mu);
        krakenFills().byPair.clear();
    }
    void reset(Exch m) {
        clear(m);
        for (const char* symbol : {"BTCUSDT", "ETHUSDT", "BTC-USDT", "ETH-USD-210430", "XBTUSD", "USDT-FUTURES:BTCUSDT",
                                   "USDT-FUTURES:ETHUSDT", "KCS-USDT", "XBTUSDM"})
            f.reconcile(m, symbol, {}, nowMs);
        logLines.clear();
    }
    std::string outcome(Exch m) {
        std::string out = slotText(m);
        std::lock_guard<std::mutex> lock(krakenFills().mu);
        for (const auto& [pair, fills] : krakenFills().byPair)
            out += " | kraken fills " + pair + " " + std::to_string(fills.size());
        for (const std::string& line : logLines) out += " | log " + line;
        return out;
    }
    // The message through the tree's parser, as the handlers run it.
    void tree(Exch m, const std::string& code, const std::string& text) {
        const J msg = J::parse(text);
        if (code == "BN") {
            sparse::binance(m, msg);
        } else if (code == "BY") {
            sparse::bybit(m, msg);
        } else if (code == "OK") {
            sparse::okx(m, msg);
        } else if (code == "BG") {
            sparse::bitget(m, msg);
        } else if (code == "KC") {
            sparse::kucoin(m, msg);
        } else {
            sparse::krakenTrades(msg);
            sparse::krakenSnapshotOrders(msg);
            if (msg.get("type").str() == "update" || msg.get("channel").str() == "balances") sparse::kraken(m, msg);
        }
    }
    // The same message from its text; false when it was left to the tree.
    bool text(Exch m, const std::string& code, const std::string& t) {
        if (code == "BN") return sparse::binanceText(m, t);
        if (code == "BY") return sparse::bybitText(m, t);
        if (code == "OK") return sparse::okxText(m, t);
        if (code == "BG") return sparse::bitgetText(m, t);
        if (code == "KC") return sparse::kucoinText(m, t);
        return sparse::krakenText(m, t);
    }
    // Both roads from a fresh state; whether the text road read it.
    bool same(Exch m, const std::string& code, const std::string& t) {
        reset(m);
        tree(m, code, t);
        const std::string byTree = outcome(m);
        reset(m);
        const bool read = text(m, code, t);
        if (!read) tree(m, code, t);
        EXPECT_EQ(outcome(m), byTree) << t;
        return read;
    }
};

TEST_F(PrivText, TextAndTreeWriteTheSameOfEveryMessage) {
    const TextCase cases[] = {
        {"Binance futures fill", "BNF", "BN/fut_order_trade_partial.json", {"p", "q", "z", "L", "l", "T"}},
        {"Binance futures trailing stop", "BNF", "BN/fut_order_trailing_new.json", {"p", "q"}},
        {"Binance futures account", "BNF", "BN/fut_account_update.json", {}},
        {"Bybit linear order", "BYF", "BY/order_stop_loss.json", {"price", "leavesQty"}},
        {"Bybit linear execution", "BYF", "BY/execution_linear.json", {"execPrice", "execQty", "execTime"}},
        {"Bybit one-way position", "BYF", "BY/position_one_way.json", {"size", "entryPrice", "avgPrice"}},
        {"OKX spot fill", "OKS", "OK/orders_spot_filled.json", {"fillPx", "fillSz", "fillTime", "px", "sz"}},
        {"OKX net position", "OKF", "OK/positions_long.json", {"pos", "avgPx"}},
        {"Kraken trade", "KRS", "KR/executions_trade.json", {"last_price", "last_qty", "cum_qty"}},
        {"Kraken pending order", "KRS", "KR/executions_pending_new.json", {"order_qty", "limit_price"}},
        {"Bitget futures fill", "BGF", "BG/fut_orders_filled.json", {"fillPrice", "baseVolume", "fillTime", "price", "size"}},
        {"Bitget one-way position", "BGF", "BG/fut_positions_hedge.json", {"total", "openPriceAvg"}},
        {"Bitget spot account", "BGS", "BG/spot_account.json", {"available", "frozen", "locked"}},
        {"KuCoin spot open order", "KCS", "KC/spot_open.json", {"price", "remainSize", "size", "filledSize"}},
        {"KuCoin spot match", "KCS", "KC/spot_match.json", {"matchPrice", "matchSize", "ts"}},
        {"KuCoin futures position", "KCF", "KC/fut_position.json", {"avgEntryPrice", "currentQty"}},
        {"KuCoin spot balance", "KCS", "KC/spot_balance.json", {"total"}},
    };
    const char* const damages[] = {nullptr, "true", "\"NaN\"", "\"\"", "{}", "[1,2]", "null", "1e400", "-7.5"};
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Exch m = marketOfCode(c.market);
        const std::string code = std::string(c.market).substr(0, 2);
        const J message = J::parse(privateFixture(c.file));
        ASSERT_EQ(message.kind, J::objKind);
        const std::string compact = message.dump();
        const bool read = same(m, code, compact);
        // The account's events are the tree's.
        if (std::string(c.name) != "Binance futures account") EXPECT_TRUE(read) << "left to the tree";
        same(m, code, privateFixture(c.file));
        for (const char* field : c.fields) {
            for (const char* d : damages) {
                SCOPED_TRACE(std::string(field) + " := " + (d ? d : "(missing)"));
                J damaged = message;
                damageField(*firstItem(damaged), field, d);
                same(m, code, damaged.dump());
            }
        }
        // Texts the tree reads otherwise or not at all: each is left to it.
        const std::string broken[] = {
            compact.substr(0, compact.size() - 1),                 // cut
            compact + " {}",                                       // text after the message
            compact.substr(0, compact.size() - 1) + ",\"x\":[1,,2]}",   // a broken nested value
            compact.substr(0, compact.size() - 1) + ",\"x\":\"a\\\"b\"}",   // an escape
            compact.substr(0, compact.size() - 1) + ",\"x\":1e999}",      // beyond the range
        };
        for (const std::string& t : broken) EXPECT_FALSE(same(m, code, t)) << t;
        // A member named twice: the first counts, as J::get finds it.
        same(m, code, compact.substr(0, compact.size() - 1) + ",\"o\":{},\"data\":[{}]}");
        clear(m);
    }
}

// One step to the object that holds a damaged field: a key, or an index when
// key is null.
struct Step {
    const char* key;
    std::size_t index;
};
J* objectAt(J& root, const std::vector<Step>& path) {
    J* v = &root;
    for (const Step& s : path) {
        J* next = nullptr;
        if (s.key) {
            for (auto& [k, value] : v->entries)
                if (k == s.key) {
                    next = &value;
                    break;
                }
        } else if (s.index < v->items.size()) {
            next = &v->items[s.index];
        }
        if (!next) return nullptr;
        v = next;
    }
    return v;
}

// The account's events, the wrapped events and the lists inside an item
// (balances, positions, fees), read from the text as well: the same state and log lines as
// the tree, with each field the lists' objects need damaged in turn, and the
// texts the tree reads otherwise left to it.
TEST_F(PrivText, ListsAndWrappedEventsWriteWhatTheTreeWrites) {
    struct ListCase {
        const char* name;
        const char* market;
        const char* code;   // the parser's road: BN, BY or OK
        std::string text;
        std::vector<Step> path;   // to the first object holding the fields
        std::vector<const char*> fields;
    };
    const std::string futFill = J::parse(privateFixture("BN/fut_order_trade_partial.json")).dump();
    const ListCase cases[] = {
        {"Binance futures account", "BNF", "BN", privateFixture("BN/fut_account_update.json"),
         {{"a", 0}, {"P", 0}, {nullptr, 0}}, {"pa", "ep", "ps", "s"}},
        {"Binance futures account, hedged side", "BNF", "BN", privateFixture("BN/fut_account_update.json"),
         {{"a", 0}, {"P", 0}, {nullptr, 1}}, {"pa", "ps"}},
        {"Binance spot balances (event)", "BNS", "BN", privateFixture("BN/spot_account_position.json"),
         {{"event", 0}, {"B", 0}, {nullptr, 0}}, {"f", "l", "a"}},
        {"Binance futures fill (data)", "BNF", "BN", R"({"stream":"key","data":)" + futFill + "}",
         {{"data", 0}, {"o", 0}}, {"p", "q", "z", "L", "l", "T"}},
        {"BingX spot order (data)", "BXS", "BN", privateFixture("BX/spot_order_push.json"), {{"data", 0}},
         {"p", "q", "z", "X"}},
        {"Bybit spot wallet", "BYS", "BY", privateFixture("BY/wallet.json"),
         {{"data", 0}, {nullptr, 0}, {"coin", 0}, {nullptr, 0}}, {"walletBalance", "coin"}},
        {"OKX spot account", "OKS", "OK", privateFixture("OK/account.json"),
         {{"data", 0}, {nullptr, 0}, {"details", 0}, {nullptr, 0}}, {"cashBal", "ccy"}},
        {"Kraken balances update", "KRS", "KR", privateFixture("KR/balances_update.json"),
         {{"data", 0}, {nullptr, 0}}, {"balance", "asset", "wallet_type"}},
        {"Kraken trade's fee", "KRS", "KR", privateFixture("KR/executions_trade.json"),
         {{"data", 0}, {nullptr, 0}, {"fees", 0}, {nullptr, 0}}, {"qty", "asset"}},
    };
    const char* const damages[] = {nullptr, "true", "\"NaN\"", "\"\"", "{}", "[1,2]", "null", "1e400", "-7.5"};
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Exch m = marketOfCode(c.market);
        const J message = J::parse(c.text);
        ASSERT_EQ(message.kind, J::objKind);
        const std::string compact = message.dump();
        EXPECT_TRUE(same(m, c.code, compact)) << "left to the tree";
        EXPECT_TRUE(same(m, c.code, c.text)) << "left to the tree";
        for (const char* field : c.fields) {
            for (const char* d : damages) {
                SCOPED_TRACE(std::string(field) + " := " + (d ? d : "(missing)"));
                J damaged = message;
                J* item = objectAt(damaged, c.path);
                ASSERT_TRUE(item && item->kind == J::objKind);
                damageField(*item, field, d);
                same(m, c.code, damaged.dump());
            }
        }
        // The list's object as a whole: another kind of value, or one of
        // more members than a JObject holds.
        for (const char* d : {"7", "[]", "null"}) {
            J damaged = message;
            *objectAt(damaged, c.path) = J::parse(d);
            same(m, c.code, damaged.dump());
        }
        J wide = message;
        J* item = objectAt(wide, c.path);
        for (int i = 0; i < 130; ++i) item->entries.emplace_back("x" + std::to_string(i), J(i));
        same(m, c.code, wide.dump());
        const std::string broken[] = {
            compact.substr(0, compact.size() - 1),
            compact + " {}",
            compact.substr(0, compact.size() - 1) + ",\"x\":[1,,2]}",
            compact.substr(0, compact.size() - 1) + ",\"x\":\"a\\\"b\"}",
            compact.substr(0, compact.size() - 1) + ",\"x\":1e999}",
        };
        for (const std::string& t : broken) EXPECT_FALSE(same(m, c.code, t)) << t;
        clear(m);
    }
}

}  // namespace
