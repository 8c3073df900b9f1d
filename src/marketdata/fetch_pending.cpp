// Fetchers whose exchanges are not wired yet: each reports a failed fetch.
#include "marketdata/instrument_fetchers.h"

ListFetch fetchBitget(const ProtoGet&, bool) { return {}; }
ListFetch fetchGate(const ProtoGet&, bool) { return {}; }
ListFetch fetchHyperliquid(const ProtoPost&, bool) { return {}; }
ListFetch fetchKucoin(const ProtoGet&, bool) { return {}; }
ListFetch fetchMexc(const ProtoGet&, bool) { return {}; }
ListFetch fetchBingx(const ProtoGet&, bool) { return {}; }
ListFetch fetchHtx(const ProtoGet&, bool) { return {}; }
ListFetch fetchPoloniex(const ProtoGet&) { return {}; }
ListFetch fetchKraken(const ProtoGet&) { return {}; }
ListFetch fetchLighter(const ProtoGet&, bool) { return {}; }
