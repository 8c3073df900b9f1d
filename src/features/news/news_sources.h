// The announcement readers of the exchanges: the JSON lists of KuCoin, OKX,
// Bitget and Bybit, the web pages of Gate, MEXC and Kraken, Gate's spot pair
// list and the futures instrument lists of Binance and Aster. Each turns one
// reply into items and keeps no state; the news pass asks for the replies and
// decides what is kept. Any thread; a pattern that gives up throws
// NewsPatternLimit.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "features/news/news_item.h"

// The markets the readers name.
namespace newsm {
constexpr Exch BNF = 0, BNS = 1, BYF = 2, BYS = 3, OKF = 6, OKS = 7, BGF = 8, BGS = 9, GTF = 10, GTS = 11,
               MXF = 12, MXS = 13, KCF = 16, KCS = 17, ASF = 18, KRS = 22;
}

// f(element) for each element of an array; nothing for any other value.
template <class F>
void forEachItem(const J& v, F&& f) {
    if (v.kind == J::arrKind)
        for (const J& e : v.items) f(e);
}

// One element of a list reply per item, in reply order; kind as the list is
// (0 listings, 1 delistings, 3 maintenance). A body that is not the list
// gives none.
std::vector<NewsItem> parseKucoinNews(std::string_view body, std::int32_t kind);
std::vector<NewsItem> parseOkxNews(std::string_view body, std::int32_t kind);
std::vector<NewsItem> parseBitgetNews(std::string_view body, std::int32_t kind);
std::vector<NewsItem> parseBybitNews(std::string_view body, std::int32_t kind);

// Gate's delisting list page: article ids with their link texts, in order of
// first appearance.
struct GateEntry {
    std::string id;
    std::string text;
};
std::vector<GateEntry> gateArticleIds(std::string_view page);
// A Gate delisting article: none when its title is no delisting of a market.
std::vector<NewsItem> gateArticleNews(std::string_view page, const GateEntry& entry, std::int64_t nowMs);
// Gate spot pairs whose delisting time lies from 15 minutes ago on, one item
// per time, in time order.
std::vector<NewsItem> gateSpotDelistings(std::string_view body, std::int64_t nowMs);

// The article slugs of a MEXC delisting list page, in order of first appearance.
std::vector<std::string> mexcArticleSlugs(std::string_view page);
// The item a slug tells; kind newsDropped for one to drop.
NewsItem mexcNews(std::string_view slug, bool futures);
// The item refined from its article page.
NewsItem mexcArticleNews(NewsItem item, std::string_view page);

// The article paths of Kraken's delistings section, regional and archive pages left out.
std::vector<std::string> krakenArticleLinks(std::string_view page);
NewsItem krakenNews(std::string_view page, std::string_view path);

// New contracts of a futures list (Binance BNF, Aster ASF) whose trading
// starts at most `windowMs` ago or later; for Binance also the perpetual
// contracts whose delivery date (their delisting) lies from `windowMs` ago to
// 90 days ahead.
std::vector<NewsItem> futuresNewContracts(std::string_view body, Exch market, std::int64_t nowMs,
                                          std::int64_t windowMs);

// "https://" and the web host of the market's exchange.
std::string newsWebRoot(Exch market);
