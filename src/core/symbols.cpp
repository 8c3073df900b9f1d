#include "core/symbols.h"

std::function<SymbolInfo(Exch, const std::string&)> symbolHook;
std::function<std::string(const std::string&)> krakenPairHook;

std::string SymbolInfo::key() const {
    std::string k = (market >= 0 && market < marketCount) ? marketTable[market].code : "";
    k += ':';
    k += symbol;
    return k;
}

std::string SymbolInfo::pair() const {
    if (base.empty()) return symbol;
    return base + "/" + quote;
}

double SymbolInfo::feeUsd(double fee, std::string& feeAsset, double price) const {
    if (fee == 0) return 0;
    for (char& c : feeAsset)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (feeAsset.empty() || isStable(feeAsset) || feeAsset == "BUSD") return std::fabs(fee);
    if (feeAsset.size() != base.size()) return 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        const char c = base[i] >= 'a' && base[i] <= 'z' ? static_cast<char>(base[i] - 'a' + 'A') : base[i];
        if (c != feeAsset[i]) return 0;
    }
    return std::fabs(fee) * price;
}

SymbolCatalogue& symbolCatalogue() {
    static SymbolCatalogue c;
    return c;
}

void replaceMarketRows(Exch m, std::vector<SymbolInfo> fresh) {
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lk(c.mu);
    std::erase_if(c.rows, [m](const SymbolInfo& s) { return s.market == m; });
    for (SymbolInfo& s : fresh) c.rows.push_back(std::move(s));
    ++c.gen;
}

namespace {

// Market from the code in front of the first ':', 0 when unknown; symbol after it.
SymbolInfo defaultFor(std::string_view key) {
    SymbolInfo s;
    size_t c = key.find(':');
    if (c == std::string_view::npos) {
        s.symbol = std::string(key);
        return s;
    }
    Exch e = 0;
    if (parseMarket(key.substr(0, c), e)) s.market = e;
    s.symbol = std::string(key.substr(c + 1));
    return s;
}

std::string upperAscii(std::string_view t) {
    std::string r(t);
    for (char& ch : r)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return r;
}

}  // namespace

std::string krakenAsset(std::string_view t) {
    std::string r = upperAscii(t);
    if (r == "XBT") return "BTC";
    if (r == "XDG") return "DOGE";
    return r;
}

SymbolInfo symbolByKey(std::string_view key) {
    SymbolCatalogue& c = symbolCatalogue();
    {
        std::lock_guard lk(c.mu);
        if (c.indexGen != c.gen) {
            c.index.clear();
            c.index.reserve(c.rows.size());
            // emplace keeps the first row of a repeated key
            for (size_t i = 0; i < c.rows.size(); ++i) c.index.emplace(c.rows[i].key(), i);
            c.indexGen = c.gen;
        }
        auto it = c.index.find(std::string(key));
        if (it != c.index.end() && it->second < c.rows.size()) return c.rows[it->second];
    }
    return defaultFor(key);
}

SymbolInfo symbolByMarket(Exch m, std::string_view symbol) {
    std::string key = (m >= 0 && m < marketCount) ? marketTable[m].code : "";
    key += ':';
    key += symbol;
    SymbolInfo s = symbolByKey(key);
    if (s.base.empty()) s.base = std::string(symbol);
    return s;
}

SymbolInfo symbolByCoin(Exch m, std::string_view base) {
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lk(c.mu);
    const SymbolInfo* hit = nullptr;
    for (const SymbolInfo& s : c.rows) {
        if (s.market != m || s.base != base) continue;
        if (!hit || s.quote == "USDT") hit = &s;
    }
    return hit ? *hit : SymbolInfo{};
}

std::string krakenPairOf(std::string_view pair) {
    size_t sl = pair.find('/');
    if (sl == std::string_view::npos) return {};
    std::string base = krakenAsset(pair.substr(0, sl));
    std::string quote = krakenAsset(pair.substr(sl + 1));
    Exch krs = 0;
    parseMarket("KRS", krs);
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lk(c.mu);
    for (const SymbolInfo& s : c.rows)
        if (s.market == krs && s.base == base && s.quote == quote) return s.symbol;
    return {};
}

void installSymbolHooks() {
    symbolHook = [](Exch m, const std::string& sym) {
        std::string key = (m >= 0 && m < marketCount) ? marketTable[m].code : "";
        return symbolByKey(key + ":" + sym);
    };
    krakenPairHook = [](const std::string& pair) { return krakenPairOf(pair); };
}
