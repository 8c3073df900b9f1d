#include "marketdata/catalogue_lookups.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/format.h"
#include "core/texts.h"

double coinUsd(Exch market, std::string_view coin) {
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lk(c.mu);
    for (const SymbolInfo& s : c.rows)
        if (s.market == market && s.base == coin && isStable(s.quote) && s.lastPrice > 0) return s.lastPrice;
    return 1.0;
}

double coinUsdOrOne(Exch market, std::string_view coin) { return isStable(coin) ? 1.0 : coinUsd(market, coin); }

std::wstring quoteSuffix(std::string_view quote) {
    if (quote.empty()) return {};
    if (quote == "EUR") return L" €";
    if (quote == "USD" || quote == "ZUSD") return L" $";
    if (quote == "GBP") return L" £";
    return L" " + toWide(quote);
}

std::string stableQuoteSymbol(Exch market, const SymbolInfo& s) {
    auto rank = [&s](const std::string& quote) {
        if (quote == s.quote) return 0;
        if (quote == "USDT") return 1;
        if (quote == "USDC") return 2;
        if (quote == "USD") return 3;
        return 4;
    };
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lk(c.mu);
    const SymbolInfo* best = nullptr;
    int bestRank = 5;
    for (const SymbolInfo& r : c.rows) {
        if (r.market != market || r.base != s.base) continue;
        const int k = rank(r.quote);
        if (k < bestRank) best = &r, bestRank = k;
    }
    return best ? best->key() : std::string();
}

std::vector<QuoteCount> symbolSnapshot(const std::function<bool(const SymbolInfo&)>& match) {
    std::map<std::string, int> counts;
    int total = 0;
    {
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lk(c.mu);
        for (const SymbolInfo& s : c.rows)
            if (!match || match(s)) ++counts[s.quote], ++total;
    }
    std::vector<QuoteCount> rows;
    rows.reserve(counts.size() + 1);
    for (auto& [quote, n] : counts) rows.push_back({quote, n});
    std::stable_sort(rows.begin(), rows.end(), [](const QuoteCount& a, const QuoteCount& b) { return a.count > b.count; });
    rows.insert(rows.begin(), QuoteCount{"All", total});
    return rows;
}

std::vector<int> exchangeSearch(std::span<const ConnView> conns, std::wstring_view searchText) {
    std::vector<int> out{-1};
    const std::string text = upper(searchText);
    for (const ConnView& c : conns) {
        if (!c.on || c.market < 0 || c.market >= marketCount) continue;
        if (std::find(out.begin(), out.end(), c.market) != out.end()) continue;
        if (!text.empty() && upper(c.name).find(text) == std::string::npos &&
            upper(marketTable[c.market].name).find(text) == std::string::npos)
            continue;
        out.push_back(c.market);
    }
    return out;
}
