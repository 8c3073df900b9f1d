// Steps shared by the instrument fetchers.
#include "marketdata/fetch_common.h"

#include <algorithm>

#include "core/markets.h"
#include "marketdata/instrument_fetchers.h"

ListFetch fetchedRows(std::vector<SymbolInfo> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const SymbolInfo& a, const SymbolInfo& b) {
        return a.volume24h > b.volume24h;
    });
    return {true, std::move(rows)};
}

TickerIndex indexTickers(const J& rows, std::string_view keyField) {
    TickerIndex index;
    if (rows.kind != J::arrKind) return index;
    index.reserve(rows.items.size());
    for (const J& r : rows.items) index[r.get(keyField).str()] = &r;
    return index;
}

double dollarFactor(std::string_view quote, const TickerIndex& tickers, const std::string& usdtPair,
                    std::string_view priceField) {
    if (isStable(quote)) return 1;
    auto it = tickers.find(usdtPair);
    if (it == tickers.end()) return 1;
    const double price = it->second->get(priceField).num(0);
    return price > 0 ? price : 1;
}

std::string percentEncode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : s) {
        const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                           ch == '-' || ch == '.' || ch == '_';
        if (plain) {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}
