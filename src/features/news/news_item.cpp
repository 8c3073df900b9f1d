/*
 * Decides whether an announcement concerns an instrument: first the exchange prefixes must agree,
 * then the futures, spot and contract words of the title pick the market side.
 */
#include "features/news/news_item.h"

bool newsFits(const NewsItem& n, const SymbolInfo& s) {
    if (n.market < 0 || n.market >= marketCount) return false;
    std::string pn = exchPrefix(n.market);
    if (pn.empty() || pn != exchPrefix(s.market)) return false;
    const std::string& t = n.title;
    // Case-sensitive, hence the cut first letters: "utures" finds both "Futures" and "futures".
    auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
    bool fut = has("utures") || has("erpetual");
    bool spotWord = has("Spot") || has("spot");
    bool contract = has("ontract");
    bool isSpot = marketTable[s.market].spot;
    if (fut && spotWord) return true;
    if (fut) return !isSpot;
    if (spotWord) return contract ? true : isSpot;
    if (contract) return !isSpot;
    return true;
}
