// The public trade streams of whole markets that feed the screener: which
// connections cover every instrument of a market (tradeStreamSpec) and how a
// received frame turns into trades (parsePublicTrade). Pure functions of their
// arguments; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"
#include "marketdata/proto.h"

struct PubTrade {
    std::string symbol;     // the exchange symbol as the catalogue holds it
    double price = 0;
    double quantity = 0;    // as sent: contracts on the futures markets that count in contracts
    bool buy = false;       // the taker bought
    int64_t time = 0;       // ms since 1970 as the exchange stamps it; 0 when the frame has none
};

// Base + "/" + quote of each catalogue row -> its exchange symbol: Kraken's
// trade frames name pairs that way.
using PairTable = std::unordered_map<std::string, std::string>;

// The connections that cover the rows (in row order) of the market, cut as
// its exchange description (TradeStreamNet) says. Empty for a market without a
// trade stream and for one without rows, except where one connection carries
// every row (Hyperliquid, Kraken): that one comes without subscribe texts.
// KuCoin's host and path are left empty: a token hands them out.
std::vector<SockSpec> tradeStreamSpec(Exch market, const std::vector<SymbolInfo>& rows);

// The trades of one received frame, in frame order; empty for every frame that
// is not a trade message of the market's stream (answers, pongs, errors). When
// the frame was unusable input rather than another kind of message (text that
// is not JSON, a Protocol Buffers frame cut short), *why gets the reason for
// the log line; it is left alone otherwise.
std::vector<PubTrade> parsePublicTrade(Exch market, const char* data, std::size_t len, const PairTable& pairs,
                                       const char** why = nullptr);

inline constexpr char pubWhyNotJson[] = "кадр потока сделок не читается как JSON — пропущен";
inline constexpr char pubWhyNotGzip[] = "кадр потока сделок не JSON и не gzip — пропущен";
inline constexpr char pubWhyCutPb[] = "сделки в кадре protobuf оборваны — взяты только целые";
