// The frame handler of Gate's private WebSocket streams (spot and USDT
// futures): hands account updates to the account parser, keeps the socket's
// order cache in step and describes each update for the journal. Runs on the
// thread of its private socket.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/markets.h"
#include "marketdata/sock_orders.h"

// Built once per Gate private socket.
struct GatePrivContext {
    std::shared_ptr<SockOrders> orders;   // the connection's
    bool spot = false;                    // the spot socket; else futures
    Exch market = 0;                      // GTS or GTF
};

// The Gate account parser that records an "update" frame's orders, trades,
// balances and positions in the socket-fed account state. The account layer
// installs it at start-up; until then updates only reach the order cache.
using GateAccountParse = std::function<void(Exch market, const J& frame)>;
void setGateAccountParse(GateAccountParse parse);
GateAccountParse gateAccountParse();

// -1: a subscription was refused (desc: the error); 1: an account update was
// processed (desc: what it held); 0: anything else, nothing changed. `send`
// is the socket's, not used by this handler.
int gatePrivMessage(const GatePrivContext& ctx, std::string_view frame,
                    const std::function<void(const std::string&)>& send, std::string& desc);

// " | " and the item's pair, contract or currency, then its event, left,
// filled_total, available and (without left) size, each when present.
void gateBalanceLine(std::string& desc, const J& item);
// The order cache after one "spot.orders" / "futures.orders" item.
void gateSpotOrderParse2(const GatePrivContext& ctx, const J& item);
void gateFutOrderParse2(const GatePrivContext& ctx, const J& item);
