// The 24-hour tickers of a whole market in one bulk request (two for Bitget
// futures, a pair list once per process for Kraken): last price, 24-hour
// volume and, where the exchange gives it, the price at the start of the UTC
// day. Requests and reply shapes come from the exchange descriptions
// (net/exchanges.h). Any thread, several at once; the only shared state is
// Kraken's pair-name table under its own mutex.
#pragma once
#include <string_view>

#include "core/json.h"
#include "core/markets.h"
#include "marketdata/proto.h"
#include "marketdata/trade_streams.h"

// Exchange symbol (as the market's instrument list keeps it) -> ticker. Only
// rows with a last price above 0; utcOpen is NaN unless the exchange gave a
// price above 0. A failed request is an empty map; nothing is logged.
Tickers24 loadTickers24h(Exch market, const ProtoGet& get, const ProtoPost& post);

// The value at a "/"-joined path of object keys and array indexes ("c/0");
// the shared null when a step is missing. An empty path is the value itself.
const J& replyValue(const J& v, std::string_view path);

// Tests: forget Kraken's pair names so that the next call asks for them again.
void resetKrakenPairNames();
