#include "marketdata/fetch_tools.h"

#include <cmath>

#include "core/markets.h"

const J& tickerOf(const TickerIndex& index, const std::string& symbol) {
    auto it = index.find(symbol);
    return it == index.end() ? J::null() : *it->second;
}

double tenTo(double minusP) {
    // Powers of ten up to 10^22 are exact doubles, and one division rounds
    // correctly, so 10^-8 is the double nearest 1e-8 with any runtime's pow.
    if (minusP == std::trunc(minusP) && std::fabs(minusP) <= 22) {
        double ten = 1;
        for (int i = 0; i < static_cast<int>(std::fabs(minusP)); ++i) ten *= 10;
        return minusP >= 0 ? 1 / ten : ten;
    }
    return std::pow(10.0, -minusP);
}

double precisionStep(const J& p, double def) { return tenTo(std::trunc(p.num(def))); }

Exch marketByCode(std::string_view code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

double changePct(double last, double open) {
    return (open > 0 && last > 0) ? (last / open - 1) * 100 : NAN;
}

SplitText splitFirst(std::string_view text, char sep) {
    const auto at = text.find(sep);
    if (at == std::string_view::npos) return {std::string(text), {}, false};
    return {std::string(text.substr(0, at)), std::string(text.substr(at + 1)), true};
}

std::string upperAscii(std::string_view text) {
    std::string r(text);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string krakenCoin(std::string_view asset) {
    std::string r = upperAscii(asset);
    if (r == "XBT") return "BTC";
    if (r == "XDG") return "DOGE";
    return r;
}
