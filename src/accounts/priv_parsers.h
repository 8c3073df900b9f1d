// The private-stream parsers: each turns one message of an exchange's
// user-data stream into writes on the socket-fed account state (FastModel).
// They keep no state; every one writes with the market it was called with.
#pragma once
#include "core/json.h"
#include "core/markets.h"

namespace sparse {
// Binance futures and spot, Aster futures and spot, BingX futures and spot.
void binance(Exch m, const J& msg);
void bybit(Exch m, const J& msg);
void okx(Exch m, const J& msg);
void bitget(Exch m, const J& msg);
// Gate spot and futures; reached through the Gate frame handler
// (setGateAccountParse).
void gate(Exch m, const J& msg);
}  // namespace sparse
