/*
 * Turns exchange replies (JSON lists, HTML pages, page slugs) into NewsItem records with an id,
 * market, kind, coins and event time. The JSON readers build items in one step. For Gate, MEXC and
 * Kraken pages there are two: one function collects article ids, slugs or paths from a list page,
 * another builds the item from a single article. Nothing here fetches anything, and the only state
 * kept between calls is the compiled static patterns. An exact moment goes to eventMs and a bare
 * date to eventDayMs, with 0 meaning not found.
 */
#include "features/news/news_sources.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/json.h"
#include "features/news/delist_token.h"
#include "features/news/news_pattern.h"
#include "features/news/news_text.h"
#include "net/exchanges.h"

namespace {

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The comparison is case-sensitive, so callers either list both spellings or drop the first
// letter: "utures" finds "Futures" and "futures" alike.
template <class... W>
bool hasAny(std::string_view s, W... words) {
    return (has(s, words) || ...);
}

// The event of a text: its exact time, else its date.
void timesOf(NewsItem& n, std::string_view text) {
    // When only a date is found eventMs stays 0, so a day without an hour is not mistaken for an
    // event at midnight.
    n.eventMs = parseNewsTime(text);
    if (n.eventMs == 0) n.eventDayMs = parseNewsDate(text);
}

// A JSON number, or a string of digits, as an integer; false for anything else.
bool msOf(const J& v, std::int64_t& out) {
    if (v.kind == J::numKind) {
        out = v.intOf();
        return true;
    }
    // Empty strings are refused here and signs, points and spaces below, so "1700000000000" passes
    // while "-1" and "1.5" do not.
    if (v.kind != J::strKind || v.text.empty()) return false;
    for (const char c : v.text)
        if (c < '0' || c > '9') return false;
    out = v.intOf();
    return true;
}

// The page's title element, up to a "|" that starts the site's name.
std::string titleOf(std::string_view page, const NewsPattern& pattern) {
    // The pattern must capture the title as group 1. The group is a view into the page, so it is
    // copied; a page without a match gives an empty string.
    NewsMatch m;
    return pattern.search(page, m) ? std::string(m.group(1)) : std::string();
}

// Changes ASCII letters only; bytes of multi-byte UTF-8 characters lie outside a to z and pass
// through.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string joined(const std::vector<std::string>& coins, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < coins.size(); ++i) {
        if (i) out += sep;
        out += coins[i];
    }
    return out;
}

}  // namespace

// The hosts pointer can be null, and then the result is the bare scheme.
std::string newsWebRoot(Exch market) {
    const NewsHosts* h = newsHosts(market);
    return std::string("https://") + (h ? h->web : "");
}

// The title decides the market, and it comes first for coins; for the event time the description
// comes first.
std::vector<NewsItem> parseKucoinNews(std::string_view body, std::int32_t kind) {
    // Futures titles write a one-letter coin as one word with its quote
    // ("UUSDT"), which the pair rule of the text reader (two letters at the
    // least, for the spot titles) does not take.
    static const NewsPattern oneLetter("\\b([A-Z])(USDT|USDC)\\b");
    std::vector<NewsItem> out;
    const J reply = J::parse(body);
    forEachItem(reply.get("data").get("items"), [&](const J& e) {
        NewsItem n;
        n.kind = kind;
        n.title = e.get("annTitle").str();
        n.id = "kc:" + e.get("annId").str();
        n.publishMs = e.get("cTime").intOf();
        n.url = e.get("annUrl").str();
        n.market = hasAny(n.title, "Futures", "Perpetual") ? newsm::KCF : newsm::KCS;
        n.coins = parseDelistSymbols(n.title);
        if (n.market == newsm::KCF) {
            DelistTokens tokens;
            // The list is moved in first and seen is filled from it, since n.coins is moved-from
            // by then. Starting with the coins already found lets the one-letter matches join the
            // same list and set; n.coins gets the list back after the walk.
            tokens.list = std::move(n.coins);
            tokens.seen.insert(tokens.list.begin(), tokens.list.end());
            oneLetter.each(n.title, [&](const NewsMatch& m) { delistToken(m.group(1), tokens); });
            n.coins = std::move(tokens.list);
        }
        const std::string desc = e.get("annDesc").str();
        // Precision outranks place: both texts are tried for an exact time before either is tried
        // for a date. A description with only a day and a title with day and hour therefore gives
        // the title's time.
        n.eventMs = parseNewsTime(desc);
        if (n.eventMs == 0) n.eventMs = parseNewsTime(n.title);
        if (n.eventMs == 0) {
            n.eventDayMs = parseNewsDate(desc);
            if (n.eventDayMs == 0) n.eventDayMs = parseNewsDate(n.title);
        }
        // Only a title that names no coin lets the description supply them, so other symbols
        // mentioned there are not added to a title's own.
        if (n.coins.empty()) n.coins = parseDelistSymbols(desc);
        out.push_back(std::move(n));
    });
    return out;
}

// The reply is nested, groups under "data" and announcements under each group's "details"; the
// result flattens them. The URL doubles as the item's identity.
std::vector<NewsItem> parseOkxNews(std::string_view body, std::int32_t kind) {
    std::vector<NewsItem> out;
    const J reply = J::parse(body);
    forEachItem(reply.get("data"), [&](const J& group) {
        forEachItem(group.get("details"), [&](const J& e) {
            NewsItem n;
            n.kind = kind;
            n.title = e.get("title").str();
            n.url = e.get("url").str();
            n.id = "ok:" + n.url;
            n.publishMs = e.get("pTime").intOf();
            n.market = hasAny(n.title, "perpetual", "Perpetual", "futures") ? newsm::OKF : newsm::OKS;
            n.coins = parseDelistSymbols(n.title);
            timesOf(n, n.title);
            out.push_back(std::move(n));
        });
    });
    return out;
}

std::vector<NewsItem> parseBitgetNews(std::string_view body, std::int32_t kind) {
    std::vector<NewsItem> out;
    const J reply = J::parse(body);
    forEachItem(reply.get("data"), [&](const J& e) {
        NewsItem n;
        n.kind = kind;
        n.title = e.get("annTitle").str();
        n.url = e.get("annUrl").str();
        n.id = "bg:" + e.get("annId").str();
        n.publishMs = e.get("cTime").intOf();
        // Either sign is enough: the subtype marks a futures item even when its title does not say
        // so.
        const bool futures = e.get("annSubType").str() == "futures" || hasAny(n.title, "futures", "Futures");
        n.market = futures ? newsm::BGF : newsm::BGS;
        n.coins = parseDelistSymbols(n.title);
        timesOf(n, n.title);
        out.push_back(std::move(n));
    });
    return out;
}

std::vector<NewsItem> parseBybitNews(std::string_view body, std::int32_t kind) {
    std::vector<NewsItem> out;
    const J reply = J::parse(body);
    forEachItem(reply.get("result").get("list"), [&](const J& e) {
        NewsItem n;
        n.kind = kind;
        n.title = e.get("title").str();
        n.url = e.get("url").str();
        n.id = "by:" + n.url;
        n.publishMs = e.get("publishTime").intOf();
        // The second field is read only when the first gives 0.
        if (n.publishMs == 0) n.publishMs = e.get("dateTimestamp").intOf();
        // Market and time are judged from title and description together, but coins come from the
        // title alone.
        const std::string text = n.title + " " + e.get("description").str();
        n.market = hasAny(text, "Perpetual", "Derivatives", "Futures") ? newsm::BYF : newsm::BYS;
        n.coins = parseDelistSymbols(n.title);
        timesOf(n, text);
        // Maintenance that names no coin concerns no single market, so the market becomes -1 and
        // exchName still tells whose it is.
        if (kind == newsMaintenance) {
            n.exchName = "Bybit";
            if (n.coins.empty()) n.market = -1;
        }
        out.push_back(std::move(n));
    });
    return out;
}

// One article can be linked several times on a page, for example around an image and again around
// its headline. The first link fixes the entry's place in the result, and a later one only fills
// in a text that is still empty.
std::vector<GateEntry> gateArticleIds(std::string_view page) {
    static const NewsPattern link("/announcements/article/(\\d{4,9})\"?[^>]{0,300}>\\s*([^<]{0,200})");
    std::vector<GateEntry> out;
    std::unordered_map<std::string, std::size_t> seen;   // id -> entry: a list page holds thousands
    link.each(page, [&](const NewsMatch& m) {
        const std::string_view text = m.group(2);
        // out.size() is the index the new entry is about to take, so a fresh id has to be pushed
        // at once for the map to stay in step with the vector.
        const auto [at, fresh] = seen.try_emplace(std::string(m.group(1)), out.size());
        if (fresh) out.push_back({at->first, std::string(text)});
        else if (out[at->second].text.empty() && !text.empty()) out[at->second].text = text;
    });
    return out;
}

// Yields one item or none. The publication time is the caller's clock, as none is read from the
// page.
std::vector<NewsItem> gateArticleNews(std::string_view page, const GateEntry& entry, std::int64_t nowMs) {
    static const NewsPattern title("<title>\\s*([^<|]{4,200}?)\\s*(?:\\||</title>)");
    static const NewsPattern pair("\\b([A-Z0-9]{1,15})_(USDT|USDC|USD|BTC|ETH)\\b");
    NewsItem n;
    n.id = "gt:" + entry.id;
    n.kind = newsDelisting;
    n.publishMs = nowMs;
    n.url = newsWebRoot(newsm::GTS) + "/announcements/article/" + entry.id;
    n.title = titleOf(page, title);
    n.market = hasAny(n.title, "erpetual", "utures") ? newsm::GTF : newsm::GTS;
    // The title must contain "elist" and none of the other fragments: "Completed the Delisting of
    // ABC" is dropped, and so is anything about margin. Testing this first spares rejected pages
    // the conversion to text.
    if (n.title.empty() || hasAny(n.title, "ompleted", "ending", "CFD", "argin", "uyback") || !has(n.title, "elist"))
        return {};
    const std::string text = htmlToText(page);
    // A coin often appears with several quotes; ABC_USDT and ABC_ETH add ABC once. The title is
    // consulted for coins only if the text has no such pair.
    pair.each(text, [&](const NewsMatch& m) {
        const std::string coin(m.group(1));
        if (std::find(n.coins.begin(), n.coins.end(), coin) == n.coins.end()) n.coins.push_back(coin);
    });
    if (n.coins.empty()) n.coins = parseDelistSymbols(n.title);
    n.eventMs = parseNewsTime(text);
    // The date fallback reads the title only, so a bare date elsewhere on the page does not become
    // the event's day.
    if (n.eventMs == 0) n.eventDayMs = parseNewsDate(n.title);
    return {std::move(n)};
}

// Groups the delisted pairs by moment, one item for each distinct time, in ascending order because
// std::map sorts its keys. Pairs ABC/USDT and ABC/ETH, both at 1700000000, become one item
// "gtd:1700000000000" with the single coin ABC.
std::vector<NewsItem> gateSpotDelistings(std::string_view body, std::int64_t nowMs) {
    std::map<std::int64_t, NewsItem> byTime;
    const J reply = J::parse(body);
    forEachItem(reply, [&](const J& e) {
        const J& v = e.get("delisting_time");
        if (v.kind != J::numKind && !(v.kind == J::strKind && !v.text.empty())) return;
        // The field is in seconds; the items use milliseconds.
        const std::int64_t ms = v.intOf() * 1000;
        // Drops unset times and those more than 900000 ms, that is 15 minutes, in the past, so a
        // delisting stays in the result for a while after it happens.
        if (ms <= 0 || ms < nowMs - 900000) return;
        auto [at, fresh] = byTime.try_emplace(ms);
        NewsItem& n = at->second;
        // Only the first pair at a given time fills the common fields; later ones just add their
        // coin.
        if (fresh) {
            n.id = "gtd:" + std::to_string(ms);
            n.market = newsm::GTS;
            n.kind = newsDelisting;
            n.eventMs = ms;
            n.publishMs = nowMs;
            n.url = newsWebRoot(newsm::GTS) + "/announcements/delisted";
        }
        const std::string base = e.get("base").str();
        if (std::find(n.coins.begin(), n.coins.end(), base) == n.coins.end()) n.coins.push_back(base);
    });
    std::vector<NewsItem> out;
    // Titles wait until here because the coin count is final only after the whole reply is read.
    for (auto& [ms, n] : byTime) {
        n.title = "Gate: делистинг спот (время биржи), монет: " + std::to_string(n.coins.size());
        out.push_back(std::move(n));
    }
    return out;
}

// A slug counts only if it ends in a dash and 12 to 20 digits, the part mexcNews later uses as the
// id. Repeated links are dropped and page order is kept.
std::vector<std::string> mexcArticleSlugs(std::string_view page) {
    static const NewsPattern link("/announcements/article/([^\"'?#\\s<>]{3,400}?-\\d{12,20})");
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    link.each(page, [&](const NewsMatch& m) {
        std::string slug(m.group(1));
        if (seen.insert(slug).second) out.push_back(std::move(slug));
    });
    return out;
}

// Builds the item from the slug alone. In
// "delisting-of-abc-and-xyz-usdt-m-jan-05-2025-12-123456789012345" the last part becomes the id,
// "abc-and-xyz" is the coin section, and the date gives 5 January 2025, 12:00. mexcArticleNews can
// refine the result once the page is at hand.
NewsItem mexcNews(std::string_view slug, bool futures) {
    static const NewsPattern date("-(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)-(\\d{1,2})-(20\\d{2})(?:-(\\d{2}))?$");
    NewsItem n;
    n.kind = newsDelisting;
    n.market = futures ? newsm::MXF : newsm::MXS;
    const std::size_t dash = slug.rfind('-');
    n.id = "mx:" + std::string(dash == std::string_view::npos ? slug : slug.substr(dash + 1));
    n.url = newsWebRoot(newsm::MXS) + "/announcements/article/" + std::string(slug);
    // Such an item goes back with its id and URL but without title, coins or time; its kind marks
    // it as dropped.
    if (has(slug, "meme")) {
        n.kind = newsDropped;
        return n;
    }
    // The trailing number has to go before the date search, whose pattern is anchored at the end.
    const std::string_view base = dash == std::string_view::npos ? slug : slug.substr(0, dash);
    std::size_t from = std::string_view::npos;
    // The order of this list decides, not the position in the slug: the first phrase found
    // anywhere wins.
    for (std::string_view prefix : {"delisting-of-", "to-delist-", "will-delist-"}) {
        const std::size_t at = base.find(prefix);
        if (at != std::string_view::npos) {
            from = at + prefix.size();
            break;
        }
    }
    if (from != std::string_view::npos) {
        std::size_t to = std::string_view::npos;
        // The earliest end mark closes the coin section; npos is the largest size_t, so marks that
        // are absent never win the min. With no mark at all the coins stay empty, since the
        // section's end is unknown.
        for (std::string_view end : {"-usdt-m", "-perpetual", "-and-initiate", "-spot", "-futures"})
            to = std::min(to, base.find(end, from));
        if (to != std::string_view::npos && to > from) {
            // Each piece passes the token rule of the text reader, so a quote
            // asset ("...-and-xyz-usdt-perpetual") is no coin.
            DelistTokens tokens;
            std::string_view part = base.substr(from, to - from);
            while (!part.empty()) {
                const std::size_t cut = part.find('-');
                const std::string_view piece = part.substr(0, cut);
                // Slugs are lower case while coins are upper case, hence the conversion; "and" is
                // only a connecting word.
                if (!piece.empty() && piece != "and") delistToken(upper(piece), tokens);
                if (cut == std::string_view::npos) break;
                part.remove_prefix(cut + 1);
            }
            n.coins = std::move(tokens.list);
        }
    }
    NewsMatch m;
    if (date.search(base, m)) {
        const int month = monthIndex(m.group(1));
        // The pattern admits one or two digits for the day and four for the year, so stoll can
        // neither fail nor overflow.
        const std::int64_t day = std::stoll(std::string(m.group(2))), year = std::stoll(std::string(m.group(3)));
        // The hour is optional: "-jan-05-2025-12" sets an exact time, "-jan-05-2025" only a day.
        if (m.has(4)) n.eventMs = civilMs(year, month, day, std::stoll(std::string(m.group(4))), 0, 0);
        else n.eventDayMs = civilMs(year, month, day, 0, 0, 0);
    }
    n.title = std::string("MEXC: делистинг ") + (futures ? "фьючерсов " : "") + joined(n.coins, ", ");
    return n;
}

// Refines an item from mexcNews with the article page. What the page does not supply keeps its
// value from the slug.
NewsItem mexcArticleNews(NewsItem n, std::string_view page) {
    static const NewsPattern title("<title>\\s*([^<|]{4,300}?)\\s*(?:\\||</title>)");
    const std::string found = titleOf(page, title);
    if (!found.empty()) n.title = found;
    std::int64_t t = parseNewsTime(n.title);
    if (t == 0) t = parseNewsTime(htmlToText(page));
    // An exact time replaces the slug's, and the day is cleared so that only one of the two fields
    // is set.
    if (t != 0) {
        n.eventMs = t;
        n.eventDayMs = 0;
    }
    std::vector<std::string> named = parseDelistSymbols(n.title);
    // Spot items prefer the coins named in the title, while futures items keep those of the slug
    // and use the title only when there are none. With {ABC} from the slug and {ABC, XYZ} from the
    // title, spot ends with both and futures with ABC.
    if (n.coins.empty() || (n.market == newsm::MXS && !named.empty())) n.coins = std::move(named);
    return n;
}

// Selects article paths by their wording: one must mention "delist" or "update" and carry none of
// the regional or archive marks. "/articles/abc-delisting-canada" is left out.
std::vector<std::string> krakenArticleLinks(std::string_view page) {
    static const NewsPattern link("href=\"(/articles/[a-z0-9-]+)\"");
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    link.each(page, [&](const NewsMatch& m) {
        const std::string_view path = m.group(1);
        if (!hasAny(path, "delist", "update")) return;
        if (hasAny(path, "india", "uae", "eea", "canada", "uk-", "-uk", "australia", "japan", "-us-", "-us",
                   "archive"))
            return;
        if (seen.emplace(path).second) out.emplace_back(path);
    });
    return out;
}

// Works on the page's plain text, so the title is a phrase recognised there; without one, the last
// segment of the path stands in.
NewsItem krakenNews(std::string_view page, std::string_view path) {
    static const NewsPattern heading(
        "Notice of [^.]{0,80}?delisting[^.]{0,60}?- [A-Z][a-z]+ \\d{4}|[A-Za-z ]{0,40}\\([A-Z0-9]{1,12}\\) "
        "[Dd]elisting|Important update regarding [^.]{0,60}?\\([A-Z0-9]{1,12}\\)");
    static const NewsPattern listed("being delisted:\\s*([A-Z0-9 ,]+?(?:and\\s+[A-Z0-9]+)?)\\s*\\.");
    static const NewsPattern word("\\b[A-Z0-9]{1,15}\\b");
    NewsItem n;
    n.market = newsm::KRS;
    n.kind = newsDelisting;
    n.id = "kr:" + std::string(path);
    const NewsHosts* h = newsHosts(newsm::KRS);
    n.url = std::string("https://") + (h ? h->support : "") + std::string(path);
    const std::string text = htmlToText(page);
    NewsMatch m;
    if (heading.search(text, m)) {
        n.title = "Kraken: " + std::string(m.group(0));
    } else {
        const std::size_t slash = path.rfind('/');
        n.title = "Kraken: " + std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    // In "being delisted: ABC, XYZ and QRS." the group is "ABC, XYZ and QRS", and the word pattern
    // takes its upper-case runs, which skips "and". Without such a sentence the coins come from
    // the title.
    if (listed.search(text, m)) word.each(m.group(1), [&](const NewsMatch& w) { n.coins.emplace_back(w.group(0)); });
    else n.coins = parseDelistSymbols(n.title);
    // Searching from the first "trading" onward keeps an earlier time in the text from being taken
    // for the end of trading. The whole text is the second try.
    const std::size_t trading = text.find("trading");
    n.eventMs = parseNewsTime(trading == std::string::npos ? std::string_view(text) : std::string_view(text).substr(trading));
    if (n.eventMs == 0) n.eventMs = parseNewsTime(text);
    return n;
}

std::vector<NewsItem> futuresNewContracts(std::string_view body, Exch market, std::int64_t nowMs,
                                          std::int64_t windowMs) {
    // Every market other than BNF gets the Aster name and the "as:" id prefix, and no delisting
    // items.
    const bool binance = market == newsm::BNF;
    const std::string exchange = binance ? "Binance" : "Aster";
    std::vector<NewsItem> out;
    const J reply = J::parse(body);
    forEachItem(reply.get("symbols"), [&](const J& e) {
        const std::string symbol = e.get("symbol").str();
        // Holds the fields that both possible items share; one contract can yield a listing and a
        // delisting in the same call, told apart by id prefix and kind.
        NewsItem n;
        n.market = market;
        n.publishMs = nowMs;
        const std::string base = e.get("baseAsset").str();
        if (!base.empty()) n.coins = {base};
        n.url = newsWebRoot(market) + "/en/futures/" + symbol;
        std::int64_t onboard = 0;
        // The window only limits the past: with a windowMs of one day, a start two days ago is
        // skipped, while one next week is reported ahead of time.
        if (msOf(e.get("onboardDate"), onboard) && onboard > 0 && onboard >= nowMs - windowMs) {
            // A copy, because n may still be needed for the delisting below.
            NewsItem listing = n;
            listing.id = (binance ? "bf:" : "as:") + symbol;
            listing.kind = newsListing;
            listing.eventMs = onboard;
            listing.title = exchange + " фьючерсы: старт контракта " + symbol;
            out.push_back(std::move(listing));
        }
        // Binance writes a perpetual contract's delisting time into its
        // delivery date once the delisting is announced (far ahead otherwise).
        std::int64_t delivery = 0;
        // The upper bound matters here: it separates an announced delisting from the distant
        // placeholder date.
        if (binance && e.get("contractType").str() == "PERPETUAL" && msOf(e.get("deliveryDate"), delivery) &&
            delivery >= nowMs - windowMs && delivery <= nowMs + newsAheadMs) {
            n.id = "bfd:" + symbol;
            n.kind = newsDelisting;
            n.eventMs = delivery;
            n.title = "Binance фьючерсы: делистинг контракта " + symbol;
            out.push_back(std::move(n));
        }
    });
    return out;
}
