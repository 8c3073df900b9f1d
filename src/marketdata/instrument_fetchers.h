// Instrument fetchers: one exchange's public REST answers turned into the
// SymbolInfo rows of one market. Stateless; called on a market's list thread.
// Each takes the GET (or POST) function it sends its requests through.
#pragma once
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"
#include "marketdata/proto.h"

// The result of one fetch. `ok` false: some request, page or pass failed (or
// the instrument array was missing), so `rows` must not replace the market's
// list or its cache file. `ok` true with no rows is an exchange that lists
// nothing, which the list thread also treats as a failed attempt.
struct ListFetch {
    bool ok = false;
    std::vector<SymbolInfo> rows;   // by volume24h, largest first (Poloniex: the exchange's order)
};

// Binance and Aster: market is BNF, BNS, ASF or ASS.
ListFetch fetchBinance(Exch market, const ProtoGet& get);
ListFetch fetchBybit(const ProtoGet& get, bool spot);
ListFetch fetchOkx(const ProtoGet& get, bool spot);

ListFetch fetchBitget(const ProtoGet& get, bool spot);
ListFetch fetchGate(const ProtoGet& get, bool spot);
ListFetch fetchHyperliquid(const ProtoPost& post, bool spot);

ListFetch fetchKucoin(const ProtoGet& get, bool spot);
ListFetch fetchMexc(const ProtoGet& get, bool spot);
ListFetch fetchBingx(const ProtoGet& get, bool spot);
ListFetch fetchHtx(const ProtoGet& get, bool spot);

ListFetch fetchPoloniex(const ProtoGet& get);
ListFetch fetchKraken(const ProtoGet& get);
ListFetch fetchLighter(const ProtoGet& get, bool spot);

// Sorts rows by volume24h, largest first (stable), and returns them as an ok fetch.
ListFetch fetchedRows(std::vector<SymbolInfo> rows);
