/*
 * Reads the exchanges' announcement lists into one batch, completes some items from their article
 * pages, and hands the batch to the store. Every request goes through newsGet, whose empty result
 * means failure, and a reader adds to the batch as it goes, so an exception loses the later steps
 * and not the earlier items. The steps that open articles work on what the list steps left in the
 * batch, which makes their order matter. Sets of handled ids in the process-wide state, together
 * with per-pass limits, keep repeated passes from asking for the same pages again.
 */
#include "features/news/news_pass.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/json.h"
#include "core/mono_clock.h"
#include "features/news/news_hooks.h"
#include "features/news/news_sources.h"
#include "features/news/news_store.h"
#include "features/news/news_text.h"
#include "marketdata/relay_link.h"
#include "net/exchanges.h"
#include "net/http.h"

// Replacements for the clock and the GET; a member left empty means the real one is used.
NewsHooks newsHooks;

std::int64_t newsNowMs() { return newsHooks.nowMs ? newsHooks.nowMs() : nowMs(); }

NewsPassState& newsPassState() {
    // Never destroyed: a pass may still run while the process ends.
    static NewsPassState* state = new NewsPassState;
    return *state;
}

// The empty host is tested before the hook, so a market without a host row costs no request, and
// its reader gets the same empty text as after a failure.
std::string newsGet(const std::string& host, const std::string& path) {
    if (host.empty()) return {};
    if (newsHooks.get) return newsHooks.get(host, path);
    return httpFetch(L"GET", toWide(host), toWide(path), std::string(), true);
}

namespace {

constexpr std::int64_t weekMs = 7 * newsDayMs;
constexpr std::int64_t monthMs = 30 * newsDayMs;
// How long after its start a pair or contract is still reported as new: 15 minutes.
constexpr std::int64_t contractWindowMs = 900'000;
constexpr std::int64_t kstTimeoutMs = 20'000;
constexpr int binanceDetailsPerPass = 6;
constexpr int noticePagesPerPrefix = 3;
constexpr int gateArticlesPerPass = 3;
constexpr int mexcArticlesPerPass = 3;

// substr clamps to the length of s, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The comparison is case-sensitive; callers that want both spellings pass the word without its
// first letter, as "ompleted" for "Completed" and "completed".
template <class... W>
bool hasAny(std::string_view s, W... words) {
    return ((s.find(words) != std::string_view::npos) || ...);
}

// The role is a pointer to member, so one lookup serves the api, web and support hosts. A market
// without a row gives "", which newsGet turns into an empty reply.
const char* host(const char* NewsHosts::*role, Exch market) {
    const NewsHosts* h = newsHosts(market);
    return h ? h->*role : "";
}

std::string restHost(Exch market) {
    const MarketNet* n = marketNet(market);
    return n ? n->at(HostRole::Rest).host : "";
}

void append(std::vector<NewsItem>& batch, std::vector<NewsItem> items) {
    for (NewsItem& n : items) batch.push_back(std::move(n));
}

// The transport flags of this thread for one stretch of requests.
struct Flags {
    // Runs on an early return and while an exception unwinds too, so the requests after this
    // stretch go out with both flags off.
    ~Flags() {
        fetchBrowserHeaders = false;
        dataDirectOnly = false;
    }
};

class Pass {
public:
    // The clock is read once here: every age limit of the pass and the final merge then measure
    // from the same moment, however long the requests take.
    Pass(NewsStore& store, bool full, bool forced)
        : s_(store), st_(newsPassState()), full_(full), forced_(forced), now_(newsNowMs()) {}

    // Lets no exception out, so newsPass goes on to merge whatever the batch holds by then.
    void run() {
        try {
            readLists();
        } catch (const std::exception& e) {
            DayLog::write(std::string("Новости: проход прерван: ") + e.what(), false);
        } catch (...) {
            DayLog::write("Новости: проход прерван", false);
        }
        fetchBrowserHeaders = false;
        dataDirectOnly = false;
    }

    // Filled by the readers and moved out by newsPass after run; until then the detail steps
    // change and erase items in place.
    std::vector<NewsItem> batch;
    std::int64_t now() const { return now_; }

private:
    NewsStore& s_;
    NewsPassState& st_;
    const bool full_, forced_;
    const std::int64_t now_;

    // An event time of 0 means unknown, not old, so such an item passes, also when it carries a
    // day in eventDayMs.
    bool recent(const NewsItem& n) const { return n.eventMs == 0 || n.eventMs >= now_ - newsStaleMs; }

    // Under the news mutex: whether the list holds an item the test picks.
    template <class F>
    bool listed(F&& test) {
        // The lock lasts for the scan alone. The test must neither make a request nor take the
        // mutex again, as it runs with the mutex held.
        std::lock_guard lock(s_.mu);
        return std::any_of(s_.list.begin(), s_.list.end(), test);
    }
    bool listedId(const std::string& id) {
        return listed([&](const NewsItem& n) { return n.id == id; });
    }

    // The order is part of the behaviour. binanceDetails needs the Binance items already in the
    // batch, and noticePages needs the OKX, Bybit and both Bitget replies, so it follows the
    // Bitget delistings. An exception in one step skips all the steps after it.
    void readLists() {
        const std::string kucoin = host(&NewsHosts::api, newsm::KCS);
        append(batch, parseKucoinNews(newsGet(kucoin, "/api/v3/announcements?annType=new-listings&pageSize=20&lang=en_US"), newsListing));
        append(batch, parseKucoinNews(newsGet(kucoin, "/api/v3/announcements?annType=delistings&pageSize=20&lang=en_US"), newsDelisting));
        const std::string okx = host(&NewsHosts::web, newsm::OKS);
        append(batch, parseOkxNews(newsGet(okx, "/api/v5/support/announcements?annType=announcements-new-listings"), newsListing));
        append(batch, parseOkxNews(newsGet(okx, "/api/v5/support/announcements?annType=announcements-delistings"), newsDelisting));
        const std::string bitget = host(&NewsHosts::api, newsm::BGS);
        append(batch, parseBitgetNews(newsGet(bitget, "/api/v2/public/annoucements?annType=coin_listings&language=en_US"), newsListing));
        binanceLists();
        const std::string bybit = host(&NewsHosts::api, newsm::BYS);
        append(batch, parseBybitNews(newsGet(bybit, "/v5/announcements/index?locale=en-US&type=new_crypto&limit=20"), newsListing));
        append(batch, parseBybitNews(newsGet(bybit, "/v5/announcements/index?locale=en-US&type=delistings&limit=20"), newsDelisting));
        append(batch, parseBybitNews(newsGet(bybit, "/v5/announcements/index?locale=en-US&type=maintenance_updates&limit=20"), newsMaintenance));
        gatePairs();
        append(batch, futuresNewContracts(newsGet(restHost(newsm::BNF), "/fapi/v1/exchangeInfo"), newsm::BNF, now_, contractWindowMs));
        append(batch, futuresNewContracts(newsGet(restHost(newsm::ASF), "/fapi/v1/exchangeInfo"), newsm::ASF, now_, contractWindowMs));
        binanceDetails();
        append(batch, parseBitgetNews(newsGet(bitget, "/api/v2/public/annoucements?annType=symbol_delisting&language=en_US"), newsDelisting));
        noticePages();
        gateList();
        mexcLists();
        if (full_) kraken();
    }

    // The kind comes from the catalogue asked for, not from the reply. Market, coins and time are
    // all taken from the title; binanceDetails later looks for a time in the article where the
    // title gave none.
    void binanceLists() {
        const std::string web = host(&NewsHosts::web, newsm::BNS);
        const std::pair<int, std::int32_t> catalogues[] = {{48, newsListing}, {161, newsDelisting}, {157, newsMaintenance}};
        for (const auto& [catalogue, kind] : catalogues) {
            const J reply = J::parse(newsGet(web, "/bapi/composite/v1/public/cms/article/list/query?type=1&catalogId=" +
                                                      std::to_string(catalogue) + "&pageNo=1&pageSize=15"));
            // The init-capture is needed because a lambda in C++17 cannot capture a structured
            // binding by name.
            forEachItem(reply.get("data").get("catalogs"), [&, kind = kind](const J& c) {
                forEachItem(c.get("articles"), [&](const J& a) {
                    NewsItem n;
                    n.title = a.get("title").str();
                    if (n.title.find("Alpha") != std::string::npos) return;
                    const std::string code = a.get("code").str();
                    // The "bn:" prefix is what binanceDetails selects by, and it cuts these three
                    // characters off again to get the article code.
                    n.id = "bn:" + code;
                    n.url = "https://" + web + "/en/support/announcement/" + code;
                    n.kind = kind;
                    n.publishMs = a.get("releaseDate").intOf();
                    n.market = hasAny(n.title, "Futures", "Perpetual") ? newsm::BNF : newsm::BNS;
                    n.coins = parseDelistSymbols(n.title);
                    n.eventMs = parseNewsTime(n.title);
                    // The day is filled just when no exact time was found, so the two fields are
                    // not both set from a title. "Binance Will Delist ABC on 2025-03-20" gives a
                    // day and leaves eventMs 0.
                    if (n.eventMs == 0) n.eventDayMs = parseNewsDate(n.title);
                    if (kind == newsMaintenance) {
                        n.exchName = "Binance";
                        // Maintenance that names no coin concerns the exchange as a whole, so it
                        // gets no single market and is shown by exchName. One that names a coin
                        // keeps the market chosen above.
                        if (n.coins.empty()) n.market = -1;
                    }
                    batch.push_back(std::move(n));
                });
            });
        }
    }

    // One reply serves twice: the loop takes the coming starts from it and gateSpotDelistings the
    // delistings, without a second request.
    void gatePairs() {
        const std::string body = newsGet(host(&NewsHosts::api, newsm::GTS), "/api/v4/spot/currency_pairs");
        const J reply = J::parse(body);
        forEachItem(reply, [&](const J& e) {
            // The start arrives as a number or as a string of digits. Rows with another kind, an
            // empty string or a string holding other characters are skipped.
            const J& b = e.get("buy_start");
            std::int64_t seconds = 0;
            if (b.kind == J::numKind) seconds = b.intOf();
            else if (b.kind == J::strKind && !b.text.empty() &&
                     std::all_of(b.text.begin(), b.text.end(), [](char c) { return c >= '0' && c <= '9'; }))
                seconds = b.intOf();
            else return;
            // Seconds to milliseconds: 1742036400 becomes 1742036400000. Zero or less means no
            // start, and a start 20 minutes back falls outside the 15-minute window; a future
            // start passes however far away it is.
            const std::int64_t start = seconds * 1000;
            if (start <= 0 || start < now_ - contractWindowMs) return;
            const std::string id = e.get("id").str(), base = e.get("base").str();
            NewsItem n;
            n.market = newsm::GTS;
            n.kind = newsListing;
            n.eventMs = start;
            // The item is made here from a pair row, so the time of the pass serves as its
            // publication.
            n.publishMs = now_;
            n.coins = {base};
            // The start is part of the id, so a pair whose start moves yields a separate item.
            n.id = "gt:" + id + ":" + std::to_string(start);
            n.title = "Gate: старт торгов " + base + "/" + e.get("quote").str();
            n.url = newsWebRoot(newsm::GTS) + "/trade/" + id;
            batch.push_back(std::move(n));
        });
        append(batch, gateSpotDelistings(body, now_));
    }

    // The "text" runs of a Binance article body, as they stand (escapes kept).
    static std::string articleText(const std::string& body) {
        // Joins the runs in their order: for runs "ends at 03:00" and "Thanks" the result is "ends
        // at 03:00 Thanks ", with a space after each run. parseNewsTime then searches this text
        // rather than the markup around it.
        std::string out;
        const std::string_view key = "\"text\":\"";
        for (std::size_t at = body.find(key); at != std::string::npos; at = body.find(key, at)) {
            at += key.size();
            // A quote ends the run unless a backslash stands before it. A run without a closing
            // quote reaches the end of the body, where the next find returns npos and ends the
            // loop. Looking one character back stays in range because the key precedes.
            std::size_t end = at;
            while (end < body.size() && !(body[end] == '"' && body[end - 1] != '\\')) ++end;
            out.append(body, at, end - at);
            out += ' ';
            at = end;
        }
        return out;
    }

    // Fills in times that titles lack, at most six requests a pass. Items that already have a
    // time, are over a week old or were asked before are passed over without counting. With nine
    // candidates of which one has a time in the store, six are asked and two wait for the next
    // pass.
    void binanceDetails() {
        const std::string web = host(&NewsHosts::web, newsm::BNS);
        int asked = 0;
        for (NewsItem& n : batch) {
            if (asked >= binanceDetailsPerPass) break;
            if (!startsWith(n.id, "bn:") || n.eventMs != 0 || n.publishMs < now_ - weekMs ||
                st_.binanceDetails.count(n.id))
                continue;
            std::int64_t known = 0;
            {
                // The inner block releases the mutex before the request further down, so a slow
                // reply does not hold up other users of the store.
                std::lock_guard lock(s_.mu);
                for (const NewsItem& q : s_.list)
                    if (q.id == n.id && q.eventMs != 0) known = q.eventMs;
            }
            // A time the store already knows is copied without a request, and the id stays
            // unmarked.
            if (known != 0) {
                n.eventMs = known;
                continue;
            }
            // Marked before the request, so an article is asked once per run of the program even
            // if the reply is empty or holds no time.
            st_.binanceDetails.insert(n.id);
            ++asked;
            const J reply = J::parse(newsGet(web, "/bapi/composite/v1/public/cms/article/detail/query?articleCode=" + n.id.substr(3)));
            const std::int64_t t = parseNewsTime(articleText(reply.get("data").get("body").str()));
            if (t != 0) {
                n.eventMs = t;
                // The exact time takes the place of the date from the title. Without a time in the
                // article the item keeps its day.
                n.eventDayMs = 0;
            }
        }
    }

    // The market whose exchange the notice links of an id prefix belong to.
    static Exch noticeMarket(std::string_view id) {
        // The spot market stands for the whole exchange here, whatever market the item itself has;
        // it is used to check the link's host. -1 tells noticePages that the prefix has no notice
        // pages to open.
        if (startsWith(id, "ok:")) return newsm::OKS;
        if (startsWith(id, "bg:")) return newsm::BGS;
        if (startsWith(id, "by:")) return newsm::BYS;
        return -1;
    }

    // Opens delisting notices that lack an exact time or coins and replaces each by the items
    // parseDelistNotice makes of its page. A notice with pairs ending on March 17 at 08:00 and on
    // March 18 at 06:00 becomes two items.
    void noticePages() {
        std::map<std::string, int> asked;
        // The pieces are collected apart: appending to the batch inside the loop could reallocate
        // it and leave n dangling, and would send the pieces through the loop again.
        std::vector<NewsItem> split;
        // The index moves on only when an item stays; after an erase the next item has already
        // slid into place i.
        for (std::size_t i = 0; i < batch.size();) {
            NewsItem& n = batch[i];
            const Exch exchange = noticeMarket(n.id);
            const bool qualifies = n.kind == newsDelisting && exchange >= 0 &&
                                   (n.eventDayMs != 0 || n.eventMs == 0 || n.coins.empty());
            // open marks and counts the items it accepts, so the short circuit matters: it must
            // not be called for an item that does not qualify.
            if (!qualifies || !open(n, exchange, asked)) {
                ++i;
                continue;
            }
            const std::string rest = n.url.substr(8);
            const std::size_t slash = rest.find('/');
            const std::string page = newsGet(rest.substr(0, slash), slash == std::string::npos ? "/" : rest.substr(slash));
            // Without a page the item stays in the batch as its list gave it.
            if (page.empty()) {
                ++i;
                continue;
            }
            append(split, parseDelistNotice(n, page));
            // n refers to this element, so the parser must be done with it before the erase.
            batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(i));
        }
        append(batch, std::move(split));
    }

    // Whether the notice page of a qualifying item is asked now; marks and
    // counts it when so. Only the exchange's own announcement hosts are
    // asked: the link comes from the exchange's reply.
    bool open(const NewsItem& n, Exch exchange, std::map<std::string, int>& asked) {
        // The refusals come first and the mark last: an item turned away by the limit of three
        // stays unmarked and can be opened by the next pass.
        if (n.publishMs <= now_ - monthMs || st_.noticeDetails.count(n.id)) return false;
        const std::string prefix = n.id.substr(0, 3);
        if (asked[prefix] >= noticePagesPerPrefix) return false;
        if (!startsWith(n.url, "https://")) return false;
        const std::string rest = n.url.substr(8);
        // The whole text up to the first slash is compared, so a longer host that merely begins
        // with the exchange's name is handed over in full.
        if (!isNoticeHost(exchange, std::string_view(rest).substr(0, rest.find('/')))) return false;
        const std::string split = n.id + "#";
        // The stored list may already hold the notice's pieces, whose ids start with the notice id
        // and "#", or the notice itself with an exact time. Either makes the page needless, also
        // when noticeDetails has no mark.
        if (listed([&](const NewsItem& q) {
                return startsWith(q.id, split) || (q.id == n.id && q.eventMs != 0 && q.eventDayMs == 0);
            }))
            return false;
        st_.noticeDetails.insert(n.id);
        ++asked[prefix];
        return true;
    }

    bool listPagesDue(std::int64_t& lastMs) const {
        // Zero in the timer means never read, so an uptime of 0 is raised to 1 before it is
        // stored.
        const std::int64_t mono = std::max<std::int64_t>(uptimeMs(), 1);
        if (!forced_ && lastMs != 0 && mono - lastMs <= newsListPagesEveryMs) return false;
        // The timer is set on permission, before the request, so a list page that fails waits the
        // 30 minutes as well. A forced read restarts the wait too.
        lastMs = mono;
        return true;
    }

    // Browser headers are on for the list page and its articles alike, and the guard turns them
    // off on every way out.
    void gateList() {
        Flags flags;
        if (!listPagesDue(st_.gateListMs)) return;
        fetchBrowserHeaders = true;
        const std::string web = host(&NewsHosts::web, newsm::GTS);
        const std::string page = newsGet(web, "/announcements/delisted");
        const std::vector<GateEntry> entries = gateArticleIds(page);
        // Logged when the count changes. The remembered count starts at -1, so the first read is
        // logged even with 0 entries. This must come before the articles, whose requests would
        // overwrite lastHttpStatus.
        if (static_cast<std::int64_t>(entries.size()) != st_.lastGateCount) {
            st_.lastGateCount = static_cast<std::int64_t>(entries.size());
            DayLog::write("Новости: Gate — объявлений о делистинге на странице: " + std::to_string(entries.size()) +
                              " (ответ HTTP " + std::to_string(lastHttpStatus) + ", " + std::to_string(page.size()) +
                              " байт)",
                          false);
        }
        int opened = 0;
        for (const GateEntry& e : entries) {
            if (opened >= gateArticlesPerPass) break;
            if (st_.gateSeen.count(e.id)) continue;
            // Skipped by its link text, without a request or a mark, so it is judged again on each
            // read of the list. An entry without text is not skipped.
            if (!e.text.empty() && hasAny(e.text, "ompleted", "ending", "CFD", "argin", "uyback")) continue;
            if (listedId("gt:" + e.id)) {
                st_.gateSeen.insert(e.id);
                continue;
            }
            // Every request counts against the pass's three, also one that
            // failed (its article is tried again by a later pass): a list of
            // thousands whose articles fail would otherwise be asked whole.
            ++opened;
            const std::string article = newsGet(web, "/announcements/article/" + e.id);
            if (article.empty()) continue;
            // Marked only once the article has arrived. An article whose items are all stale is
            // marked as well and not opened again.
            st_.gateSeen.insert(e.id);
            for (NewsItem& n : gateArticleNews(article, e, now_))
                if (recent(n)) batch.push_back(std::move(n));
        }
    }

    // Both pages share one budget of three articles, futures first. A futures item whose slug
    // names its coin may go on without its article; a recent spot item beyond the budget waits,
    // unmarked, for a later pass.
    void mexcLists() {
        if (!listPagesDue(st_.mexcListMs)) return;
        const std::string web = host(&NewsHosts::web, newsm::MXS);
        std::string status;
        std::int64_t total = 0;
        int opened = 0;
        for (const bool futures : {true, false}) {
            const std::string page = newsGet(web, futures ? "/announcements/delistings/futures-19" : "/announcements/delistings/spot-18");
            if (!status.empty()) status += ", ";
            // Taken before the article requests below change lastHttpStatus; the log line at the
            // end needs the status of the list pages.
            status += std::to_string(lastHttpStatus) + " / " + std::to_string(page.size()) + " байт";
            const std::vector<std::string> slugs = mexcArticleSlugs(page);
            total += static_cast<std::int64_t>(slugs.size());
            for (const std::string& slug : slugs) {
                NewsItem n = mexcNews(slug, futures);
                if (n.kind < 0 || st_.mexcSeen.count(n.id)) continue;
                if (listedId(n.id)) {
                    st_.mexcSeen.insert(n.id);
                    continue;
                }
                // Tells an article that was read and names no coin, which is finished with, from
                // one not read yet, which is tried again.
                bool read = false;
                if (recent(n)) {
                    if (opened < mexcArticlesPerPass) {
                        ++opened;
                        const std::string article = newsGet(web, "/announcements/article/" + slug);
                        if (!article.empty()) {
                            n = mexcArticleNews(std::move(n), article);
                            read = true;
                        }
                    } else if (!futures) {
                        continue;   // a later pass reads it
                    }
                }
                // An item that names no coin without its article waits for a
                // pass that reads the article.
                if (!read && n.coins.empty()) continue;
                // The mark needs the id and so comes before the move. It also covers items that
                // are stale or still without coins after their article, so those are not read
                // twice.
                st_.mexcSeen.insert(n.id);
                n.publishMs = now_;
                if (recent(n) && !n.coins.empty()) batch.push_back(std::move(n));
            }
        }
        if (total != st_.lastMexcCount) {
            st_.lastMexcCount = total;
            DayLog::write("Новости: MEXC — объявлений о делистинге на страницах: " + std::to_string(total) +
                              " (ответ HTTP " + status + ")",
                          false);
        }
    }

    // Tries three ways in turn: the usual transport, a direct request with browser headers, and
    // the home server's list. If the direct way worked, its flags stay on for the articles as
    // well.
    void kraken() {
        Flags flags;
        const std::string support = host(&NewsHosts::support, newsm::KRS);
        std::vector<std::string> paths = krakenArticleLinks(newsGet(support, "/sections/delistings"));
        std::string status = "ответ HTTP " + std::to_string(lastHttpStatus);
        if (paths.empty()) {
            dataDirectOnly = true;
            fetchBrowserHeaders = true;
            paths = krakenArticleLinks(newsGet(support, "/sections/delistings"));
            status += ", напрямую " + std::to_string(lastHttpStatus);
        }
        if (paths.empty()) {
            dataDirectOnly = false;
            kst(status);
        } else {
            for (const std::string& path : paths) {
                // This set holds bare paths from here and full ids from kst, while the store knows
                // an article as "kr:" plus its path.
                if (st_.krakenSeen.count(path)) continue;
                if (listedId("kr:" + path)) {
                    st_.krakenSeen.insert(path);
                    continue;
                }
                const std::string page = newsGet(support, path);
                // An unmarked path is asked again by the next full pass.
                if (page.empty()) continue;
                st_.krakenSeen.insert(path);
                NewsItem n = krakenNews(page, path);
                if (recent(n) && !krakenMonthOver(n, now_)) batch.push_back(std::move(n));
            }
        }
        const std::string line =
            "Новости: Kraken — статей о делистинге: " + std::to_string(paths.size()) + " (" + status + ")";
        // The whole line is compared, so a changed status is logged even when the number of
        // articles is the same, and a lasting failure is logged once.
        if (line != st_.lastKrakenLine) {
            st_.lastKrakenLine = line;
            DayLog::write(line, false);
        }
    }

    // The home server's list of Kraken delistings, through the installed link.
    void kst(std::string& status) {
        const std::shared_ptr<RelayLink> link = relayLink();
        RelayLink::CallReply r;
        // Without a link the reply gets the same error text that a failed call without a reason
        // falls back to.
        if (link) r = link->call("kst", J::object({}), kstTimeoutMs);
        else r.error = relayDownText;
        if (!r.ok) {
            status += ", с сервера Вартена — " + (r.error.empty() ? std::string(relayDownText) : r.error);
            return;
        }
        std::size_t count = 0;
        forEachItem(r.result, [&](const J& e) {
            // Counts the rows received, before the ones without an id, already handled or stale
            // are left out, so the log can show 3 when one item was added.
            ++count;
            NewsItem n;
            n.market = newsm::KRS;
            n.kind = newsDelisting;
            n.id = e.get("id").str();
            n.url = e.get("url").str();
            n.title = e.get("title").str();
            n.eventMs = e.get("at").intOf();
            forEachItem(e.get("coins"), [&](const J& c) { n.coins.push_back(c.str()); });
            if (n.id.empty() || st_.krakenSeen.count(n.id)) return;
            // Marked before the age test, so a stale row is turned away by its id from then on.
            st_.krakenSeen.insert(n.id);
            if (recent(n) && !krakenMonthOver(n, now_)) batch.push_back(std::move(n));
        });
        status += ", с сервера Вартена " + std::to_string(count);
    }
};

}  // namespace

// Runs the readers, then merges and saves in a try of its own, so that a failure to save is logged
// and the flags below are still set.
void newsPass(const std::shared_ptr<NewsStore>& store, bool full, bool forced) {
    Pass pass(*store, full, forced);
    pass.run();
    // The end also follows a reader that threw: what was read before it is kept.
    try {
        newsMerge(std::move(pass.batch), pass.now());
        newsSave();
    } catch (const std::exception& e) {
        DayLog::write(std::string("Новости: список не сохранён: ") + e.what(), true);
    }
    // Set after the merge, so the repaint finds this pass's items in the store.
    store->running = false;
    store->repaintDue = true;
}
