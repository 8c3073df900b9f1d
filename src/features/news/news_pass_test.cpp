/*
 * Drives whole passes against a rig with a fixed clock and canned replies, then looks at the
 * requests made, the stored list and the log. A request without a canned reply comes out as HTTP
 * 404 with an empty body, so a test sets up just the sources it is about. The rig's request counts
 * add up over all passes of a test, which is why the later expectations are running totals.
 * Handled ids and timers also carry over from one pass to the next within a test, and several
 * tests rely on that.
 */
#include "features/news/news_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "features/news/news_pattern.h"
#include "features/news/news_sources.h"
#include "features/news/news_text.h"
#include "news_rig.h"

namespace {

using Coins = std::vector<std::string>;
// The base of the tests' times: replies are dated relative to it, so the age limits of the pass
// give the same result on any day.
constexpr std::int64_t nowAt = 1742032800000;   // 2025-03-15 10:00 UTC
constexpr std::int64_t hourMs = 3600000;
constexpr std::int64_t minuteMs = 60000;

// These paths repeat the ones the pass builds, character for character; a difference would leave
// the canned reply unused.
const std::string kucoinListings = "/api/v3/announcements?annType=new-listings&pageSize=20&lang=en_US";
const std::string okxDelistings = "/api/v5/support/announcements?annType=announcements-delistings";
const std::string gateList = "/announcements/delisted";
const std::string mexcFutures = "/announcements/delistings/futures-19";
const std::string krakenSection = "/sections/delistings";

// Takes the catalogue because the pass asks for three of them, which differ in this number alone.
std::string binanceList(int catalogue) {
    return "/bapi/composite/v1/public/cms/article/list/query?type=1&catalogId=" + std::to_string(catalogue) +
           "&pageNo=1&pageSize=15";
}

// A Binance article list of one catalogue, as the site gives it.
std::string binanceArticles(const std::vector<std::pair<std::string, std::string>>& codeTitles,
                            std::int64_t releaseMs) {
    J articles;
    for (const auto& [code, title] : codeTitles)
        articles.push(J::object({{"id", J(1)}, {"code", J(code)}, {"title", J(title)}, {"type", J(1)},
                                 {"releaseDate", J(static_cast<long long>(releaseMs))}}));
    J catalogs;
    // The catalogue number in the reply stays 161 for each list made here. The pass does not read
    // it: it takes the kind from the catalogue it asked for.
    catalogs.push(J::object({{"catalogId", J(161)}, {"articles", articles}, {"total", J(1)}}));
    return J::object({{"code", J("000000")}, {"data", J::object({{"catalogs", catalogs}})}}).dump();
}

// The publication time is a string of milliseconds here, unlike the number in the Binance list,
// and the entries sit under "details" inside an array.
std::string okxList(const std::vector<std::pair<std::string, std::string>>& titleUrls, std::int64_t pMs) {
    J details;
    for (const auto& [title, url] : titleUrls)
        details.push(J::object({{"annType", J("announcements-delistings")}, {"title", J(title)}, {"url", J(url)},
                                {"pTime", J(std::to_string(pMs))}}));
    J data;
    data.push(J::object({{"details", details}, {"totalPage", J("1")}}));
    return J::object({{"code", J("0")}, {"data", data}}).dump();
}

// With no canned replies each reader gets an empty text, so no articles are opened and the
// requests are exactly the fixed ones: 20 for a full pass.
TEST(NewsPass, RequestsInTheirOrderWithTheirTransportFlags) {
    NewsRig rig(nowAt);
    rig.pass(true, false);
    const std::vector<std::string> want = {
        "api.kucoin.com" + kucoinListings,
        "api.kucoin.com/api/v3/announcements?annType=delistings&pageSize=20&lang=en_US",
        "www.okx.com/api/v5/support/announcements?annType=announcements-new-listings",
        "www.okx.com" + okxDelistings,
        "api.bitget.com/api/v2/public/annoucements?annType=coin_listings&language=en_US",
        "www.binance.com" + binanceList(48),
        "www.binance.com" + binanceList(161),
        "www.binance.com" + binanceList(157),
        "api.bybit.com/v5/announcements/index?locale=en-US&type=new_crypto&limit=20",
        "api.bybit.com/v5/announcements/index?locale=en-US&type=delistings&limit=20",
        "api.bybit.com/v5/announcements/index?locale=en-US&type=maintenance_updates&limit=20",
        "api.gateio.ws/api/v4/spot/currency_pairs",
        "fapi.binance.com/fapi/v1/exchangeInfo",
        "fapi.asterdex.com/fapi/v1/exchangeInfo",
        "api.bitget.com/api/v2/public/annoucements?annType=symbol_delisting&language=en_US",
        "www.gate.com" + gateList,
        "www.mexc.com" + mexcFutures,
        "www.mexc.com/announcements/delistings/spot-18",
        "support.kraken.com" + krakenSection,
        "support.kraken.com" + krakenSection,
    };
    EXPECT_EQ(rig.paths(), want);
    const std::vector<NewsRig::Request> r = rig.requests();
    // ASSERT, because the loop below indexes want by the number of requests made.
    ASSERT_EQ(r.size(), want.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(want[i]);
        EXPECT_TRUE(r[i].storeFree);   // no request under the news mutex
        // Counted from 0, request 15 is Gate's list page and 19 is Kraken's second try. Browser
        // headers belong to both, the direct transport to the second try alone; a flag left on by
        // Gate would show up at the MEXC requests that follow.
        const bool gate = i == 15, krakenDirect = i == 19;
        EXPECT_EQ(r[i].browser, gate || krakenDirect);
        EXPECT_EQ(r[i].direct, krakenDirect);
    }
    // Both flags must be set even though every source failed.
    EXPECT_FALSE(newsStore().running.load());
    EXPECT_TRUE(newsStore().repaintDue.load());
    // No link to the home server: the Kraken step's last fallback says so.
    const std::string log = rig.state.dir.logText();
    EXPECT_NE(log.find("Новости: Kraken — статей о делистинге: 0 (ответ HTTP 404, напрямую 404, с сервера Вартена — "
                       "сервер Вартена недоступен)"),
              std::string::npos);
    // Zero entries are logged as well, since the remembered count starts at -1.
    EXPECT_NE(log.find("Новости: Gate — объявлений о делистинге на странице: 0 (ответ HTTP 404, 0 байт)"),
              std::string::npos);
    EXPECT_NE(log.find("Новости: MEXC — объявлений о делистинге на страницах: 0 (ответ HTTP 404 / 0 байт, 404 / 0 байт)"),
              std::string::npos);

    // A light pass soon after: no Kraken, and the list pages wait 30 minutes ...
    const std::size_t before = rig.requests().size();
    rig.pass(false, false);
    // Of the 20 requests a light pass leaves out Kraken's two, and the timers hold back Gate's one
    // and MEXC's two.
    EXPECT_EQ(rig.requests().size() - before, 15u);
    EXPECT_EQ(rig.asked("www.gate.com"), 1u);
    // ... unless the pass is forced.
    rig.pass(false, true);
    EXPECT_EQ(rig.asked("www.gate.com"), 2u);
    // Two pages in the first pass and two in the forced one. Kraken stays at 2 because forcing
    // concerns the list page timers and not the Kraken step, which needs a full pass.
    EXPECT_EQ(rig.asked("www.mexc.com"), 4u);
    EXPECT_EQ(rig.asked("support.kraken.com"), 2u);
}

TEST(NewsPass, BinanceListsAndDetails) {
    NewsRig rig(nowAt);
    // The two special cases come first: a0 is dropped for its "Alpha", and a1 has a date but no
    // time. The loop adds a2 to a8 with neither, so eight items are candidates for a detail
    // request.
    std::vector<std::pair<std::string, std::string>> delistings = {
        {"a0", "Binance Alpha Will Delist FOO"}, {"a1", "Binance Will Delist ABC on 2025-03-20"}};
    for (int i = 2; i < 9; ++i) delistings.push_back({"a" + std::to_string(i), "Binance Will Delist C" + std::to_string(i)});
    rig.reply("www.binance.com", binanceList(161), binanceArticles(delistings, nowAt - hourMs));
    rig.reply("www.binance.com", binanceList(157),
              binanceArticles({{"m1", "Binance Will Perform Scheduled System Maintenance"},
                               {"m2", "Binance Futures Will Update ETHUSDT Perpetual Contract"}},
                              nowAt - 2 * newsDayMs));
    // The title holds an exact time, so l1 uses up none of the six detail requests although its
    // list is read first.
    rig.reply("www.binance.com", binanceList(48),
              binanceArticles({{"l1", "Binance Will List QQQ (QQQ) at 2025-03-15 12:00 UTC"}}, nowAt));
    // The detail of a1: its text runs name the time.
    const J body = J::object({{"body", J(R"({"node":"p","child":[{"text":"Trading of ABC/USDT ends at )"
                                           R"(2025-03-20 03:00 (UTC)."},{"text":"Thanks"}]})")}});
    // The body is itself JSON text inside a JSON string, the form in which articleText picks out
    // the "text" runs.
    rig.reply("www.binance.com", "/bapi/composite/v1/public/cms/article/detail/query?articleCode=a1",
              J::object({{"data", body}}).dump());
    // a3 is listed with a time already: it is taken from there, not asked.
    NewsItem known;
    known.id = "bn:a3";
    known.eventMs = nowAt + 5 * hourMs;
    known.market = 1;
    known.kind = newsDelisting;
    known.publishMs = nowAt;
    // Placed in the store before the pass, so that binanceDetails finds the time of a3 there.
    NewsRig::put({known});
    rig.pass(false, false);

    const std::vector<NewsItem> list = NewsRig::list();
    EXPECT_EQ(NewsRig::find(list, "bn:a0"), nullptr);   // "Alpha"
    const NewsItem* a1 = NewsRig::find(list, "bn:a1");
    ASSERT_NE(a1, nullptr);
    // The title gave the day, March 20; the article adds 03:00, after which the day field must be
    // back at 0.
    EXPECT_EQ(a1->eventMs, civilMs(2025, 3, 20, 3, 0, 0));
    EXPECT_EQ(a1->eventDayMs, 0);
    EXPECT_EQ(a1->coins, Coins{"ABC"});
    EXPECT_EQ(a1->market, 1);
    EXPECT_EQ(a1->url, "https://www.binance.com/en/support/announcement/a1");
    // The list reply gave a3 no time, so this value shows that the stored one survived.
    EXPECT_EQ(NewsRig::find(list, "bn:a3")->eventMs, nowAt + 5 * hourMs);
    // Six details a pass: a1, a2 and a4 to a7.
    EXPECT_EQ(rig.asked("www.binance.com/bapi/composite/v1/public/cms/article/detail"), 6u);
    EXPECT_EQ(rig.asked("www.binance.com/bapi/composite/v1/public/cms/article/detail/query?articleCode=a3"), 0u);
    // Six requests went to a1, a2 and a4 to a7, so a8 is the one left over.
    EXPECT_EQ(rig.asked("www.binance.com/bapi/composite/v1/public/cms/article/detail/query?articleCode=a8"), 0u);
    const NewsItem* m1 = NewsRig::find(list, "bn:m1");
    ASSERT_NE(m1, nullptr);
    // No coin in the title, hence no single market and the name of the exchange in its place.
    EXPECT_EQ(m1->market, -1);
    EXPECT_EQ(m1->exchName, "Binance");
    EXPECT_EQ(m1->kind, newsMaintenance);
    const NewsItem* m2 = NewsRig::find(list, "bn:m2");
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(m2->market, 0);   // names a coin: Binance futures
    EXPECT_EQ(NewsRig::find(list, "bn:l1")->eventMs, civilMs(2025, 3, 15, 12, 0, 0));
    // A detail asked once is not asked again in this run of the program;
    // one over a week old is never asked.
    rig.now = nowAt + 6 * newsDayMs;
    rig.pass(false, false);
    EXPECT_EQ(rig.asked("www.binance.com/bapi/composite/v1/public/cms/article/detail"), 7u);
    EXPECT_EQ(rig.asked("www.binance.com/bapi/composite/v1/public/cms/article/detail/query?articleCode=a8"), 1u);
}

// One reply covers both uses of the pair list: NEW starts in an hour and gives a listing, OLD ends
// in an hour and gives a delisting.
TEST(NewsPass, GatePairsThatStartSoon) {
    NewsRig rig(nowAt);
    // In seconds, as the exchange sends them. The earlier start lies 20 minutes back, outside the
    // 15-minute window.
    const std::int64_t inAnHour = nowAt / 1000 + 3600, earlier = nowAt / 1000 - 20 * 60;
    // The start of NEW is a number and that of OLD a string of digits, the two forms gatePairs
    // accepts.
    rig.reply("api.gateio.ws", "/api/v4/spot/currency_pairs",
              R"([{"id":"NEW_USDT","base":"NEW","quote":"USDT","buy_start":)" + std::to_string(inAnHour) +
                  R"(,"delisting_time":0},{"id":"OLD_USDT","base":"OLD","quote":"USDT","buy_start":")" +
                  std::to_string(earlier) + R"(","delisting_time":)" + std::to_string(inAnHour) + "}]");
    rig.pass(false, false);
    const std::vector<NewsItem> list = NewsRig::list();
    // The id carries the start in milliseconds, hence the factor of 1000.
    const std::string id = "gt:NEW_USDT:" + std::to_string(inAnHour * 1000);
    const NewsItem* n = NewsRig::find(list, id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->title, "Gate: старт торгов NEW/USDT");
    EXPECT_EQ(n->url, "https://www.gate.com/trade/NEW_USDT");
    // The pair list has no publication time, so the item bears the time of the pass.
    EXPECT_EQ(n->publishMs, nowAt);
    // Its start is too old to report, although the same row still yields the delisting below.
    EXPECT_EQ(NewsRig::find(list, "gt:OLD_USDT:" + std::to_string(earlier * 1000)), nullptr);
    const NewsItem* d = NewsRig::find(list, "gtd:" + std::to_string(inAnHour * 1000));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->coins, Coins{"OLD"});
}

// Seven delistings without a time, so all of them qualify for a page. The first four have links on
// the exchange's own host; the last three have a foreign host, plain http, and a foreign host that
// begins with the exchange's name.
TEST(NewsPass, NoticePagesOnlyOnTheExchangesOwnHosts) {
    NewsRig rig(nowAt);
    const std::string base = "https://www.okx.com/help/okx-to-delist-";
    rig.reply("www.okx.com", okxDelistings,
              okxList({{"OKX to delist ABC spot trading pairs", base + "abc"},
                       {"OKX to delist selected USD spot trading pairs", base + "usd"},
                       {"OKX to delist DEF spot trading pairs", base + "def"},
                       {"OKX to delist GHI spot trading pairs", base + "ghi"},
                       {"OKX to delist JKL spot trading pairs", "https://evil.example/okx-to-delist-jkl"},
                       {"OKX to delist MNO spot trading pairs", "http://www.okx.com/help/mno"},
                       {"OKX to delist PQR spot trading pairs", "https://www.okx.com.evil.example/pqr"}},
                      nowAt - hourMs));
    // Three pairs with two different times: AAA and BBB share one item, CCC gets its own.
    const std::string page = "<html><body><h1>OKX to delist selected USD spot trading pairs</h1><p>OKX will delist "
                             "the following pairs:</p><p>AAA/USD March 17, 2025, 08:00 UTC</p><p>BBB/USD March 17, "
                             "2025, 08:00 UTC</p><p>CCC/USD March 18, 2025, 06:00 UTC</p></body></html>";
    rig.reply("www.okx.com", "/help/okx-to-delist-usd", page);
    rig.reply("www.okx.com", "/help/okx-to-delist-abc", "<p>OKX will delist ABC at 10:00 on March 16, 2025 (UTC).</p>");
    rig.pass(false, false);
    // The pages of ABC, USD and DEF. The page of DEF has no reply, yet it counts; GHI is the
    // fourth and waits.
    EXPECT_EQ(rig.asked("www.okx.com/help/"), 3u);   // three per source and pass
    EXPECT_EQ(rig.asked("evil.example"), 0u);
    EXPECT_EQ(rig.asked("www.okx.com.evil.example"), 0u);
    std::vector<NewsItem> list = NewsRig::list();
    const std::string usd = "ok:" + base + "usd";
    // The notice was replaced by its pieces, whose ids add "#" and the time.
    EXPECT_EQ(NewsRig::find(list, usd), nullptr);
    const NewsItem* first = NewsRig::find(list, usd + "#" + std::to_string(civilMs(2025, 3, 17, 8, 0, 0)));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->coins, (Coins{"AAA", "BBB"}));
    ASSERT_NE(NewsRig::find(list, usd + "#" + std::to_string(civilMs(2025, 3, 18, 6, 0, 0))), nullptr);
    // This page gives one time, and the item keeps its plain id.
    EXPECT_EQ(NewsRig::find(list, "ok:" + base + "abc")->eventMs, civilMs(2025, 3, 16, 10, 0, 0));
    const NewsItem* elsewhere = NewsRig::find(list, "ok:https://evil.example/okx-to-delist-jkl");
    ASSERT_NE(elsewhere, nullptr);   // kept as its source gave it
    // The coin comes from the title, as no page was opened for this item.
    EXPECT_EQ(elsewhere->coins, Coins{"JKL"});

    // Next pass: the split notice is neither opened again nor stored unsplit;
    // the fourth OKX page is opened now.
    rig.pass(false, false);
    // ABC, USD and DEF are marked from the first pass, so GHI gets its turn and the total rises
    // from 3 to 4.
    list = NewsRig::list();
    EXPECT_EQ(NewsRig::find(list, usd), nullptr);
    EXPECT_EQ(rig.asked("www.okx.com/help/okx-to-delist-usd"), 1u);
    EXPECT_EQ(rig.asked("www.okx.com/help/okx-to-delist-ghi"), 1u);
    EXPECT_EQ(rig.asked("www.okx.com/help/"), 4u);
}

// Follows both article limits over several passes, first with articles that answer and then with
// ones that fail.
TEST(NewsPass, GateAndMexcArticlesPerPass) {
    NewsRig rig(nowAt);
    std::string gatePage;
    // Five entries against a limit of three, so the last two need a second pass.
    for (int i = 0; i < 5; ++i)
        gatePage += "<a href=\"/announcements/article/4100" + std::to_string(i) + "\">Gate Will Delist C" +
                    std::to_string(i) + "</a>";
    // A sixth entry, which counts in the logged number but is passed over for the word
    // "Completed".
    gatePage += "<a href=\"/announcements/article/41999\">Delisting of ZZZ Completed</a>";
    rig.reply("www.gate.com", gateList, gatePage);
    for (int i = 0; i < 5; ++i)
        rig.reply("www.gate.com", "/announcements/article/4100" + std::to_string(i),
                  "<title>Gate Will Delist C" + std::to_string(i) + " | Gate</title><p>C" + std::to_string(i) +
                      "_USDT on March 16, 2025 at 08:00 UTC</p>");
    std::string mexcPage;
    // Four slugs name their coin and the fifth names none, which decides what happens to each once
    // the three articles are used up.
    const std::vector<std::string> slugs = {
        "delisting-of-aaa-usdt-m-perpetual-10000000000001", "delisting-of-bbb-usdt-m-perpetual-10000000000002",
        "delisting-of-ccc-usdt-m-perpetual-10000000000003", "delisting-of-ddd-usdt-m-perpetual-10000000000004",
        "mexc-will-delist-certain-tokens-10000000000005"};
    for (const std::string& s : slugs) mexcPage += "<a href=\"/announcements/article/" + s + "\">x</a>";
    rig.reply("www.mexc.com", mexcFutures, mexcPage);
    for (const std::string& s : slugs)
        rig.reply("www.mexc.com", "/announcements/article/" + s,
                  "<title>MEXC Will Delist Tokens</title><p>At 2025-03-16 06:00 (UTC) trading ends.</p>");
    rig.pass(false, false);
    EXPECT_EQ(rig.asked("www.gate.com/announcements/article/"), 3u);
    EXPECT_EQ(rig.asked("www.mexc.com/announcements/article/"), 3u);
    std::vector<NewsItem> list = NewsRig::list();
    ASSERT_NE(NewsRig::find(list, "gt:41000"), nullptr);
    EXPECT_EQ(NewsRig::find(list, "gt:41000")->eventMs, civilMs(2025, 3, 16, 8, 0, 0));
    // The fourth Gate entry was not opened: Gate items come from the article, so nothing of it is
    // stored yet.
    EXPECT_EQ(NewsRig::find(list, "gt:41003"), nullptr);
    // The number in the id is the end of the slug; the time comes from the article, as the slug
    // holds none.
    EXPECT_EQ(NewsRig::find(list, "mx:10000000000001")->eventMs, civilMs(2025, 3, 16, 6, 0, 0));
    // The fourth futures item goes on without its article; the fifth names no
    // coin without its article and waits for a later pass.
    const NewsItem* fourth = NewsRig::find(list, "mx:10000000000004");
    ASSERT_NE(fourth, nullptr);
    // Stored from the slug alone: the coin is known and the time is not.
    EXPECT_EQ(fourth->eventMs, 0);
    EXPECT_EQ(fourth->coins, Coins{"DDD"});
    EXPECT_EQ(NewsRig::find(list, "mx:10000000000005"), nullptr);
    EXPECT_NE(rig.state.dir.logText().find("Новости: Gate — объявлений о делистинге на странице: 6 (ответ HTTP 200, " +
                                           std::to_string(gatePage.size()) + " байт)"),
              std::string::npos);

    // Forced, as the list pages would otherwise wait out their 30 minutes. Gate's remaining two
    // articles bring the total from 3 to 5.
    rig.pass(false, true);
    EXPECT_EQ(rig.asked("www.gate.com/announcements/article/"), 5u);
    // Articles that fail count against the three all the same, and are
    // asked again by a later pass.
    rig.pass(false, true);
    EXPECT_EQ(rig.asked("www.gate.com/announcements/article/41999"), 0u);   // "Completed"
    // Nothing was left for the third pass, because the articles read are marked and the finished
    // delisting is skipped each time.
    EXPECT_EQ(rig.asked("www.gate.com/announcements/article/"), 5u);
    std::string failing;
    // Forty new entries whose articles have no reply. A failed one stays unmarked, so each pass
    // asks the same first three.
    for (int i = 0; i < 40; ++i) failing += "<a href=\"/announcements/article/5000" + std::to_string(i) + "\">Delist</a>";
    rig.reply("www.gate.com", gateList, failing);
    rig.pass(false, true);
    rig.pass(false, true);
    // 5 from before plus two passes of three failed requests.
    EXPECT_EQ(rig.asked("www.gate.com/announcements/article/"), 11u);
    EXPECT_EQ(rig.asked("www.gate.com/announcements/article/50000"), 2u);
    EXPECT_EQ(rig.asked("www.mexc.com/announcements/article/mexc-will-delist-certain-tokens-10000000000005"), 1u);
    // Three in the first pass and the fifth slug's article in the second. That article was read,
    // so it is not asked again although it gave no coin.
    EXPECT_EQ(rig.asked("www.mexc.com/announcements/article/"), 4u);
    list = NewsRig::list();
    EXPECT_EQ(NewsRig::find(list, "gt:41004")->coins, Coins{"C4"});
    // "MEXC Will Delist Tokens" names no coin: still nothing to show.
    EXPECT_EQ(NewsRig::find(list, "mx:10000000000005"), nullptr);
}

// A home-server link of the test: answers "kst" with what it was given.
class KstLink : public RelayLink {
public:
    // Holds one fixed reply for every call, so a test that needs another answer installs a new
    // link.
    explicit KstLink(CallReply reply) : reply_(std::move(reply)) {}
    uint32_t subscribe(const std::string&, bool, bool, Handler) override { return 0; }
    void unsubscribe(uint32_t) override {}
    void resync(const std::string&) override {}
    int32_t state() override { return 2; }
    int64_t pingMs() override { return 1; }
    // Function, arguments and timeout are joined into one string, so a single comparison checks
    // all three.
    CallReply call(const std::string& fn, const J& args, int64_t timeoutMs) override {
        calls.push_back(fn + " " + args.dump() + " " + std::to_string(timeoutMs));
        return reply_;
    }
    std::vector<std::string> calls;

private:
    CallReply reply_;
};

// Goes through the Kraken step's fallbacks in three full passes: a link that reports an error, a
// link that answers, and a section page that answers by itself.
TEST(NewsPass, KrakenDirectThenTheHomeServer) {
    NewsRig rig(nowAt);
    RelayLink::CallReply down;
    // The link's own error text must reach the log in place of the general one.
    down.error = "связь с сервером прервалась";
    setRelayLink(std::make_shared<KstLink>(down));
    rig.pass(true, false);
    EXPECT_NE(rig.state.dir.logText().find("(ответ HTTP 404, напрямую 404, с сервера Вартена — связь с сервером прервалась)"),
              std::string::npos);

    RelayLink::CallReply up;
    up.ok = true;
    // Of three rows one can be stored: the second has no id and the third ended four days ago.
    up.result = J::parse(R"([{"id":"kr:srv1","url":"https://support.kraken.com/articles/a","title":"Kraken: ABC",
        "at":)" + std::to_string(nowAt + hourMs) + R"(,"coins":["ABC","DEF"]},{"id":"","title":"no id"},
        {"id":"kr:old","at":)" + std::to_string(nowAt - 4 * newsDayMs) + "}]");
    auto link = std::make_shared<KstLink>(up);
    setRelayLink(link);
    rig.pass(true, false);
    // One call with an empty argument object and the 20-second limit; the vector also proves that
    // there was no second call.
    EXPECT_EQ(link->calls, std::vector<std::string>{"kst {} 20000"});
    const std::vector<NewsItem> list = NewsRig::list();
    const NewsItem* n = NewsRig::find(list, "kr:srv1");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->coins, (Coins{"ABC", "DEF"}));
    EXPECT_EQ(n->market, 22);
    EXPECT_EQ(n->eventMs, nowAt + hourMs);
    EXPECT_EQ(NewsRig::find(list, "kr:old"), nullptr);
    // The log gives the rows received, not the one that was stored.
    EXPECT_NE(rig.state.dir.logText().find("с сервера Вартена 3)"), std::string::npos);

    // The section answers directly: its articles are read, not the server.
    rig.reply("support.kraken.com", krakenSection,
              R"(<a href="/articles/delisting-ghi">x</a><a href="/articles/delisting-ghi-us">y</a>)");
    // Only the first of the two linked articles gets a reply; the log below counts one article, so
    // the link ending in "-us" is not among those taken.
    rig.reply("support.kraken.com", "/articles/delisting-ghi",
              "<h1>Notice of GHI delisting - March 2025</h1><p>The asset being delisted: GHI. Trading of GHI/USD "
              "ends on March 20, 2025, 10:00 UTC.</p>");
    rig.pass(true, false);
    // Still the one call from the pass before: the section gave links, so the home server was not
    // needed.
    EXPECT_EQ(link->calls.size(), 1u);
    const std::vector<NewsItem> after = NewsRig::list();
    // An article read from the site is known by its path, unlike the ids the home server sends.
    const NewsItem* ghi = NewsRig::find(after, "kr:/articles/delisting-ghi");
    ASSERT_NE(ghi, nullptr);
    EXPECT_EQ(ghi->coins, Coins{"GHI"});
    EXPECT_EQ(ghi->eventMs, civilMs(2025, 3, 20, 10, 0, 0));
    // The status is that of the first request alone, which shows that the direct try did not take
    // place.
    EXPECT_NE(rig.state.dir.logText().find("Новости: Kraken — статей о делистинге: 1 (ответ HTTP 200)"),
              std::string::npos);
}

// A reader that gives up ends the pass; what was read before it is kept.
TEST(NewsPass, AReaderThatThrowsKeepsWhatCameBefore) {
    NewsRig rig(nowAt);
    rig.reply("api.kucoin.com", kucoinListings,
              R"({"data":{"items":[{"annId":1,"annTitle":"AAA (AAA) Gets Listed on KuCoin!","cTime":)" +
                  std::to_string(nowAt) + R"j(,"annDesc":"Trading: 11:00 on March 15, 2025 (UTC)"}]}})j");
    // The rig's own answer is copied first, so the hook below can pass on every request but the
    // one that throws.
    const auto answer = newsHooks.get;
    newsHooks.get = [answer](const std::string& host, const std::string& path) -> std::string {
        // The Gate pair list is asked after the KuCoin, OKX, Bitget, Binance and Bybit lists, so
        // one item is in the batch by then.
        if (path == "/api/v4/spot/currency_pairs") throw NewsPatternLimit("регулярное выражение не справилось с текстом");
        return answer(host, path);
    };
    // Uses newsFetch itself, so the pass runs on its own thread and must be waited for before the
    // store is examined.
    ASSERT_TRUE(newsFetch(false));
    NewsRig::waitPass();
    EXPECT_FALSE(newsStore().running.load());
    EXPECT_TRUE(newsStore().repaintDue.load());
    EXPECT_EQ(NewsRig::list().size(), 1u);
    // The saved line starts with the id, the market, the kind (0, a listing) and the event time,
    // separated by tabs; 11:00 is one hour after the fixed clock.
    EXPECT_EQ(rig.state.file("news.txt").rfind("kc:1\t17\t0\t" + std::to_string(nowAt + hourMs) + "\t", 0), 0u);
    // The futures contracts come right after the pair list, so no request for them shows that the
    // pass stopped there.
    EXPECT_EQ(rig.asked("fapi.binance.com"), 0u);
    EXPECT_NE(rig.state.dir.logText().find("Новости: проход прерван: "), std::string::npos);
}

}  // namespace

namespace {

// Replies of the wrong kinds, dates far out of range and coins that carry the
// files' separators: nothing of them is stored, nothing breaks.
TEST(NewsPass, BadInputStoresNothingOfIt) {
    // Every source below sends something malformed, and the pass is full and forced so that all
    // its steps run over it.
    NewsRig rig(nowAt);
    rig.reply("api.kucoin.com", kucoinListings,
              R"j({"data":{"items":[{"annId":1,"annTitle":"AAA (AAA) Gets Listed","cTime":1742032800000,
                  "annDesc":"Trading: 10:00 on March 15, 9999 (UTC)"},{"annId":2,"annTitle":"BBB (BBB) Gets Listed",
                  "cTime":1742032800000,"annDesc":"Trading: 10:00 on March 15, 1000 (UTC)"}]}})j");
    // "details" sits directly in an object where the reader expects it inside an array, so the
    // title is not reached.
    rig.reply("www.okx.com", okxDelistings, R"({"data":{"details":[{"title":"OKX to delist ABC"}]}})");
    // A single object in place of the array of pairs.
    rig.reply("api.gateio.ws", "/api/v4/spot/currency_pairs", R"({"id":"ABC_USDT","buy_start":"soon"})");
    // The first symbol has a usable date and a base with a tab in it; the other two have dates
    // that are not numbers, a text and an array.
    rig.reply("fapi.binance.com", "/fapi/v1/exchangeInfo",
              R"({"symbols":[{"symbol":"TABUSDT","baseAsset":"TA\tB","onboardDate":)" + std::to_string(nowAt) +
                  R"(},{"symbol":"X","onboardDate":"12x"},{"symbol":"Y","onboardDate":[1]}]})");
    rig.reply("www.gate.com", gateList, "<a href=\"/announcements/article/41000\">Gate Will Delist ABC</a>");
    // 3,145,728 opening brackets: an article of 3 MiB with no tag ever closed, which must neither
    // end the pass nor yield an item.
    rig.reply("www.gate.com", "/announcements/article/41000", std::string(3u << 20, '<'));
    // "catalogs" is an object here, not an array, so its article is not taken.
    rig.reply("www.binance.com", binanceList(161), R"({"data":{"catalogs":{"articles":[{"code":"x"}]}}})");
    rig.pass(true, true);
    // Year 9999 lies beyond the kept 90 days; year 1000 gives no time at all,
    // so that announcement stands with its publication only.
    const std::vector<NewsItem> list = NewsRig::list();
    // ASSERT, since the lines below index both items.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "kc:2");
    EXPECT_EQ(list[0].eventMs, 0);
    EXPECT_EQ(list[1].id, "bf:TABUSDT");
    EXPECT_TRUE(list[1].coins.empty());   // "TA<TAB>B" is no coin the files can carry
    // The file is exactly these two lines, so no separator from the bad input has added a field or
    // a row.
    EXPECT_EQ(rig.state.file("news.txt"), newsLine(list[0], false) + newsLine(list[1], false));
    EXPECT_FALSE(newsStore().running.load());
}

}  // namespace
