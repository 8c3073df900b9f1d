// Steps shared by the instrument fetchers.
#include <algorithm>

#include "marketdata/instrument_fetchers.h"

ListFetch fetchedRows(std::vector<SymbolInfo> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const SymbolInfo& a, const SymbolInfo& b) {
        return a.volume24h > b.volume24h;
    });
    return {true, std::move(rows)};
}
