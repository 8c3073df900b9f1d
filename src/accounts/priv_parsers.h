// The private-stream parsers of Binance (also Aster and BingX), Bybit, OKX,
// Bitget, Gate, MEXC and KuCoin: one parsed message of a market's private
// stream becomes writes on the socket-fed account state (fastModel()).
// Stateless but for the MEXC futures position halves; each call runs on the
// private socket's receive thread and takes the model's lock per write. A message of another shape, product or type writes nothing and
// raises nothing. A number the message needs that is missing, not a number
// or not finite refuses its item (or the message, where its parts belong
// together): nothing of it is written, and one line goes to the model's log.
#pragma once
#include <cstddef>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"
#include "core/markets.h"

namespace sparse {

// BNF, BNS, ASF, ASS, BXF, BXS: "ORDER_TRADE_UPDATE", "executionReport",
// "ACCOUNT_UPDATE", "outboundAccountPosition" (bare, or inside "event" or "data").
void binance(Exch m, const J& msg);
// MXF: channels "push.personal.order", ".order.deal", ".position", ".plan*", ".stop*".
void mexcFut(Exch m, const J& msg);
// MXS: one protobuf push wrapper as received (private orders 304, deals 306,
// account 307); a cut or foreign frame writes what it holds, or nothing.
void mexcSpot(Exch m, std::string_view frame);
// KCF, KCS: "message" frames of the order, advanced-order, balance and position topics.
void kucoin(Exch m, const J& msg);
// BYF, BYS: topics "order", "execution", "position", "wallet".
void bybit(Exch m, const J& msg);
// OKF, OKS: channels "orders", "orders-algo", "positions", "account".
void okx(Exch m, const J& msg);
// BGF, BGS: channels "orders", "orders-algo", "account", "positions".
void bitget(Exch m, const J& msg);
// GTF, GTS: "update" events of the spot and futures channels.
void gate(Exch m, const J& msg);

// One order object of a Binance-style order update (the "o" object of a
// futures update, or a spot execution report): order report or list drop,
// then its fill.
void binanceOrder(Exch m, const J& o);
// One element of a Gate "spot.orders", "futures.orders" or "spot.usertrades" update.
void gateSpotOrder(Exch m, const J& item);
void gateFutOrder(Exch m, const J& item);
void gateSpotFill(Exch m, const J& item);

}  // namespace sparse

// The two halves of each MEXC futures position (long and short are pushed
// apart), by exchange symbol; process-wide, guarded by mu (never held while
// the socket state is written).
struct MexcHalves {
    double longQty = 0, longEntry = 0, shortQty = 0, shortEntry = 0;
};
struct MexcPosHalves {
    std::mutex mu;
    std::map<std::string, MexcHalves> bySymbol;
};
MexcPosHalves& mexcPosHalves();
// ---- Kraken and Poloniex -------------------------------------------------------------

// The fields last seen of each Kraken order, by order id ("symbol", "side",
// "limit_price", "order_qty", "order_type" as texts), so that an execution
// update naming only the order is read complete. One for the process; the
// Kraken stream's receive thread takes the mutex per element.
inline constexpr std::string_view krakenCachedFields[] = {"symbol", "side", "limit_price", "order_qty", "order_type"};
struct KrakenCachedOrder {
    // By the field's place in krakenCachedFields; present: the field was seen.
    std::string texts[std::size(krakenCachedFields)];
    bool present[std::size(krakenCachedFields)] = {};
};
struct KrakenOrderCache {
    static constexpr std::size_t maxOrders = 5000;   // more: the cache empties
    std::mutex mu;
    std::unordered_map<std::string, KrakenCachedOrder> orders;
};
KrakenOrderCache& krakenOrderCache();

namespace sparse {

// KRS, channel "executions" (every message, before sparse::kraken): each
// element of exec_type "trade" goes to the fill store (venues/kraken_fills.h)
// under its mutex, held for the whole message.
void krakenTrades(const J& msg);
// KRS, an "executions" snapshot: the open orders' fields go to the order cache.
void krakenSnapshotOrders(const J& msg);
// KRS: "executions" (orders completed from the cache, fills) and "balances".
void kraken(Exch m, const J& msg);
// PLS: channels "orders" and "balances".
void poloniex(Exch m, const J& msg);

}  // namespace sparse

namespace sparse {

// The parsers of the hot pushes over the message's text, read without a tree
// (JObject): true when the message was read so (written as the parser of
// its tree writes it); false, with nothing written, for a message left to
// J::parse and the parser above: text the tree would read otherwise (see
// JObject::read), another market's shape, or a kind of message these leave
// to the tree.
// BNF, BNS, ASF, ASS, BXF, BXS: "ORDER_TRADE_UPDATE", "executionReport",
// "ACCOUNT_UPDATE" and "outboundAccountPosition", bare or wrapped ("event",
// or a "data" object).
bool binanceText(Exch m, std::string_view text);
// BYF, BYS: topics "order", "execution", "position", "wallet".
bool bybitText(Exch m, std::string_view text);
// OKF, OKS: channels "orders", "orders-algo", "positions", "account".
bool okxText(Exch m, std::string_view text);
// KRS: an "executions" or "balances" update.
bool krakenText(Exch m, std::string_view text);
// BGF, BGS: every push of "orders", "orders-algo", "account", "positions".
bool bitgetText(Exch m, std::string_view text);
// KCF, KCS: every "message" frame.
bool kucoinText(Exch m, std::string_view text);

}  // namespace sparse

// The fee was charged in the symbol's base asset: feeAsset is not empty and is
// the catalogue's base of the symbol; without the catalogue (or the record),
// the symbol text begins with feeAsset and is longer than it.
bool feeInBase(Exch m, const std::string& symbol, const std::string& feeAsset);

// One item (or message) of a private stream refused for a damaged number
// (BadNumber): one line of the model's log (FastModel::onLog) naming the
// market, the item and why; nothing of it was written.
void logPrivRefusal(Exch m, std::string_view what, std::string_view why);

// Start-up: the Gate private handler hands its "update" frames to sparse::gate.
void installPrivParsers();
