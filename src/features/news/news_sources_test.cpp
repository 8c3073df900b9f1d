/*
 * Feeds each announcement reader recorded replies, documented samples and small hand-made bodies,
 * then compares the returned items field by field. The readers keep no state and take the current
 * time as an argument, so the tests can run in any order and each time window is measured from one
 * fixed instant. Where a reader works in two steps, the test does too: links or slugs are
 * collected from a list page, and an article page is then read with an id, path or earlier item.
 * Size checks are ASSERTs because the lines after them index into the result.
 */
#include "features/news/news_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "features/news/news_text.h"
#include "list_replies.h"

namespace {

using Coins = std::vector<std::string>;
using testlists::sharedDataText;
// Passed as the clock, and also the very time written in the Bybit description and the Kraken page
// below. Moving it means changing those texts, the edges of the time windows and the month check
// with it.
constexpr std::int64_t nowAt = 1742032800000;   // 2025-03-15 10:00 UTC
constexpr std::int64_t minuteMs = 60000;

// Splits a text into its non-empty lines. Blank lines leave no entry, so positions in the result
// count kept lines, not lines of the source text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        // A last line without a newline ends at the text's size. from then becomes size + 1, which
        // ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        // The carriage return goes before the emptiness test, so a blank line of a CRLF text is
        // dropped too instead of being kept as "\r".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
        from = end + 1;
    }
    return out;
}

TEST(NewsSources, BodiesThatAreNotTheListGiveNothing) {
    const std::string okxDocs = sharedDataText("announcements/okx/announcements_documented_flattened.txt");
    // Five ways of not being the list: no text at all, valid JSON without members, an HTML error
    // page, plain documentation text, and an object with the right keys but the wrong kinds,
    // "items" being a string and "list" an object. The last one shows that finding a key is not
    // enough; its value must be an array.
    for (const std::string& body :
         {std::string(), std::string("null"), std::string("<html><body>502 Bad Gateway</body></html>"), okxDocs,
          std::string(R"({"data":{"items":"x"},"result":{"list":{}}})")}) {
        SCOPED_TRACE(body.substr(0, 40));
        EXPECT_TRUE(parseKucoinNews(body, newsListing).empty());
        EXPECT_TRUE(parseOkxNews(body, newsListing).empty());
        EXPECT_TRUE(parseBitgetNews(body, newsListing).empty());
        EXPECT_TRUE(parseBybitNews(body, newsListing).empty());
        EXPECT_TRUE(gateSpotDelistings(body, nowAt).empty());
        EXPECT_TRUE(futuresNewContracts(body, newsm::BNF, nowAt, 900000).empty());
    }
    // Elements of the wrong kind still give items, of empty texts.
    const std::vector<NewsItem> odd = parseBitgetNews(R"({"data":[1,"x"]})", newsDelisting);
    ASSERT_EQ(odd.size(), 2u);
    // With no id in the element only the prefix remains, so an id of this form does not tell one
    // announcement from another. The market falls back to spot, as nothing in the element speaks
    // of futures.
    EXPECT_EQ(odd[0].id, "bg:");
    EXPECT_EQ(odd[0].market, newsm::BGS);
}

TEST(NewsSources, KucoinDocumentedReply) {
    const std::vector<NewsItem> items =
        parseKucoinNews(sharedDataText("announcements/kucoin/announcements_documented.json"), newsListing);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "kc:129045");
    EXPECT_EQ(items[0].publishMs, 1729594043000);
    EXPECT_EQ(items[0].market, newsm::KCS);
    EXPECT_EQ(items[0].coins, Coins{"SCR"});
    EXPECT_EQ(items[0].url, "https://www.kucoin.com/announcement/kucoin-isolated-margin-adds-scr?lang=en_US");
    EXPECT_EQ(items[1].eventMs, 1729591200000);   // "at 10:00:00 on October 22, 2024 (UTC)"
    EXPECT_EQ(items[2].id, "kc:128581");
    EXPECT_EQ(items[2].coins, Coins{"NAYM"});
    EXPECT_EQ(items[2].eventMs, 1729594800000);   // "Trading:" U+00A0 "11:00 on October 22, 2024 (UTC)"
    // The exact moment is held in eventMs alone; the day field stays 0 here and is used when a
    // text gives a date without an hour, as in the delisting titles below.
    EXPECT_EQ(items[2].eventDayMs, 0);
    // A time as a string of digits is the same time.
    const std::vector<NewsItem> quoted =
        parseKucoinNews(R"({"data":{"items":[{"annId":"7","cTime":"1729594043000","annTitle":"X"},{}]}})", 1);
    // The empty object counts as an element and yields an item, so the size is 2 and not 1.
    ASSERT_EQ(quoted.size(), 2u);
    EXPECT_EQ(quoted[0].publishMs, 1729594043000);
    EXPECT_EQ(quoted[1].id, "kc:");
}

TEST(NewsSources, KucoinRealDelistingTitles) {
    const std::vector<std::string> titles = lines(sharedDataText("announcements/kucoin/titles.txt"));
    ASSERT_EQ(titles.size(), 48u);
    // The data holds bare titles, so a reply is built around them with nothing but an id and a
    // title per element. Coins, market and day can therefore come from the title alone.
    J list;
    for (std::size_t i = 0; i < titles.size(); ++i)
        list.push(J::object({{"annId", J(static_cast<long long>(i + 1))}, {"annTitle", J(titles[i])}}));
    // Written out to text and parsed again by the reader, so the titles pass through JSON quoting
    // as they would in a real reply.
    const J reply = J::object({{"data", J::object({{"items", list}})}});
    const std::vector<NewsItem> items = parseKucoinNews(reply.dump(), newsDelisting);
    ASSERT_EQ(items.size(), 48u);
    // line is the title's number counted from 1 among the non-empty lines. day is midnight UTC of
    // the date in the title, or 0 where none is read, and an empty coins list means that no coin
    // may be taken from that title.
    struct Case {
        int line;
        Exch market;
        Coins coins;
        std::int64_t day;
    } cases[] = {
        {4, newsm::KCF, {"BLAST"}, civilMs(2026, 10, 4, 0, 0, 0)},
        {13, newsm::KCF, {"ICX", "STORJ"}, civilMs(2026, 8, 26, 0, 0, 0)},
        {12, newsm::KCS, {}, civilMs(2026, 9, 7, 0, 0, 0)},
        {14, newsm::KCS, {}, 0},
        {18, newsm::KCF, {"HFT", "VIC", "VANRY"}, civilMs(2026, 8, 7, 0, 0, 0)},
        {35, newsm::KCF, {"MBOX", "HIGH", "D"}, civilMs(2026, 6, 11, 0, 0, 0)},   // "DUSDT": a one-letter coin
        {41, newsm::KCF, {"B3", "BOBBOB", "DEGEN"}, civilMs(2026, 4, 28, 0, 0, 0)},
        {46, newsm::KCF, {"PLAI", "OXT", "U"}, civilMs(2026, 4, 21, 0, 0, 0)},
        {47, newsm::KCS, {"BLAST"}, civilMs(2026, 10, 16, 0, 0, 0)},
        {28, newsm::KCS, {"CTA"}, 0},
    };
    for (const Case& c : cases) {
        // Items keep the reply order, so title 4 is items[3]. Adding or removing a title in the
        // data shifts every later number in the table.
        const NewsItem& n = items[static_cast<std::size_t>(c.line - 1)];
        SCOPED_TRACE(n.title);
        EXPECT_EQ(n.market, c.market);
        EXPECT_EQ(n.coins, c.coins);
        EXPECT_EQ(n.eventDayMs, c.day);
        EXPECT_EQ(n.eventMs, 0);
    }
}

TEST(NewsSources, OkxBitgetAndBybitReplies) {
    const std::vector<NewsItem> okx =
        parseOkxNews(sharedDataText("announcements/okx/announcements_sdk_fixture.json"), newsListing);
    ASSERT_EQ(okx.size(), 2u);
    // The id is the prefix and the article's whole address, unlike KuCoin and Bitget, whose ids
    // carry the announcement number.
    EXPECT_EQ(okx[0].id, "ok:https://www.okx.com/help/okx-to-list-virtuals-protocol-virtual-for-spot-trading");
    EXPECT_EQ(okx[0].publishMs, 1761620404821);   // pTime is a string
    EXPECT_EQ(okx[0].coins, Coins{"VIRTUAL"});
    EXPECT_EQ(okx[0].market, newsm::OKS);

    const std::vector<NewsItem> delistings =
        parseOkxNews(sharedDataText("announcements/okx/delistings_recorded_2026-10-04.json"), newsDelisting);
    ASSERT_EQ(delistings.size(), 20u);
    EXPECT_EQ(delistings[0].coins, (Coins{"DORA", "ICX", "STORJ", "ZEUS", "ELF"}));
    EXPECT_EQ(delistings[0].market, newsm::OKS);
    EXPECT_EQ(delistings[4].coins, Coins{"ICX"});   // "perpetual futures for ICXUSDT"
    EXPECT_EQ(delistings[4].market, newsm::OKF);
    EXPECT_EQ(delistings[4].kind, newsDelisting);
    EXPECT_EQ(parseOkxNews(sharedDataText("announcements/okx/delistings_recorded_en-us_2026-10-04.json"), 1).size(),
              18u);
    // The word "Futures" in this listing title does not make the item a futures one, while the
    // delisting title with "perpetual futures for ICXUSDT" does. The elements sit one level deeper
    // than elsewhere, in the "details" of each element of "data".
    EXPECT_EQ(parseOkxNews(R"({"data":[{"details":[{"title":"Futures A"}]}]})", 0)[0].market, newsm::OKS);

    const std::vector<NewsItem> bitget =
        parseBitgetNews(sharedDataText("announcements/bitget/announcements_documented.json"), newsListing);
    ASSERT_EQ(bitget.size(), 1u);
    EXPECT_EQ(bitget[0].id, "bg:1");
    EXPECT_EQ(bitget[0].publishMs, 1688008040000);
    EXPECT_EQ(bitget[0].market, newsm::BGS);
    EXPECT_EQ(bitget[0].url, "https://www.bitget.com/zh_CN/support/articles/23685");
    // Either sign of futures is enough: first the subtype says so against a title with "spot",
    // then the title says so against the subtype "spot". Both end as BGF.
    EXPECT_EQ(parseBitgetNews(R"({"data":[{"annSubType":"futures","annTitle":"ABC spot"}]})", 1)[0].market,
              newsm::BGF);
    EXPECT_EQ(parseBitgetNews(R"({"data":[{"annSubType":"spot","annTitle":"New Futures ABC"}]})", 1)[0].market,
              newsm::BGF);

    const std::string bybitDocs = sharedDataText("announcements/bybit/announcements_documented.json");
    const std::vector<NewsItem> bybit = parseBybitNews(bybitDocs, newsListing);
    ASSERT_EQ(bybit.size(), 1u);
    EXPECT_EQ(bybit[0].publishMs, 1679045608000);   // no publishTime: dateTimestamp
    EXPECT_EQ(bybit[0].coins, Coins{"ARB"});
    EXPECT_EQ(bybit[0].market, newsm::BYS);
    // The exchange name stays empty for a listing; the same body read as maintenance fills it in
    // below.
    EXPECT_EQ(bybit[0].exchName, "");
    const std::vector<NewsItem> work = parseBybitNews(bybitDocs, newsMaintenance);
    EXPECT_EQ(work[0].exchName, "Bybit");
    EXPECT_EQ(work[0].market, newsm::BYS);   // it names a coin: the market stays
    // A maintenance notice that names no coin concerns the exchange as a whole: market is -1 and
    // exchName tells whose it is. The word "Derivatives" does not select a market, the event time
    // is found in the description since the title has none, and the small publishTime of 5 is
    // passed on unchanged.
    const std::vector<NewsItem> plain = parseBybitNews(
        R"({"result":{"list":[{"title":"System upgrade","description":"Derivatives on 2025-03-15 10:00 UTC","publishTime":5}]}})",
        newsMaintenance);
    EXPECT_EQ(plain[0].market, -1);
    EXPECT_EQ(plain[0].exchName, "Bybit");
    EXPECT_EQ(plain[0].eventMs, nowAt);
    EXPECT_EQ(plain[0].publishMs, 5);
    EXPECT_EQ(parseBybitNews(sharedDataText("announcements/bybit/announcements_documented_zh-TW.json"), 0).size(), 1u);
}

TEST(NewsSources, GatePages) {
    // The first link to 41234 wraps an image and has no text, so the text must come from the
    // second link to the same id, with the line break and indent trimmed. The id still appears
    // once, at its first place. The three-digit id 123 is not taken, and a link with the full host
    // counts like a relative one.
    const std::vector<GateEntry> ids = gateArticleIds(
        R"(<a href="/announcements/article/41234"><img src="x.png"></a> <a href="/announcements/article/41234" class="t">
           Gate Will Delist ABC</a><a href="/announcements/article/123">short</a>
           <a href="https://www.gate.com/announcements/article/41300">Completed: XYZ</a>)");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].id, "41234");
    EXPECT_EQ(ids[0].text, "Gate Will Delist ABC");
    EXPECT_EQ(ids[1].text, "Completed: XYZ");

    // The page of a real perpetual notice, its text as the page corpus holds it.
    const std::string text = sharedDataText("announcements/gate/perpetual_delist_text_excerpts.txt");
    // Starts the body at the notice itself. If the phrase were gone from the data, find would give
    // npos and substr would throw, failing the test rather than passing on a wrong text.
    const std::string snap = text.substr(text.find("Due to"));
    const std::string page = "<html><head><title>Gate.io, SNAP, ZTX, VRTX will delist perpetual contracts | Gate.io"
                             "</title></head><body><p>" + snap + "</p></body></html>";
    const std::vector<NewsItem> perpetual = gateArticleNews(page, {"35000", ""}, nowAt);
    ASSERT_EQ(perpetual.size(), 1u);
    EXPECT_EQ(perpetual[0].id, "gt:35000");
    EXPECT_EQ(perpetual[0].market, newsm::GTF);
    // The title names only SNAP, ZTX and VRTX, so reaching 15 coins proves that the body's list is
    // read.
    EXPECT_EQ(perpetual[0].coins.size(), 15u);
    EXPECT_EQ(perpetual[0].coins[14], "STARHEROES");
    EXPECT_EQ(perpetual[0].eventMs, civilMs(2024, 6, 7, 8, 0, 0));
    // The page supplies no publishing time here, so the caller's clock stands in for it.
    EXPECT_EQ(perpetual[0].publishMs, nowAt);
    EXPECT_EQ(perpetual[0].url, "https://www.gate.com/announcements/article/35000");

    // The smallest page with a title and a body, so that a case can vary one of them alone.
    const auto titled = [](const std::string& title, const std::string& body) {
        return "<title>" + title + "</title><body>" + body + "</body>";
    };
    // Three pages that each mention ABC_USDT yet give nothing: the title says the delisting is
    // completed, the title is a listing, or there is no title element even though the body speaks
    // of a delisting. The title decides, not the body.
    EXPECT_TRUE(gateArticleNews(titled("Delisting of ABC Completed", "ABC_USDT"), {"1", ""}, nowAt).empty());
    EXPECT_TRUE(gateArticleNews(titled("New listing: ABC", "ABC_USDT"), {"1", ""}, nowAt).empty());
    EXPECT_TRUE(gateArticleNews("<body>Gate will delist ABC_USDT</body>", {"1", ""}, nowAt).empty());
    const std::vector<NewsItem> spot = gateArticleNews(
        titled("Gate Will Delist ABC and XYZ (2025-03-20)", "Pairs: ABC_USDT, XYZ_USDT, ABC_BTC"), {"2", ""}, nowAt);
    ASSERT_EQ(spot.size(), 1u);
    EXPECT_EQ(spot[0].market, newsm::GTS);
    // Three pairs give two coins: ABC_BTC repeats ABC, and the quote sides USDT and BTC are not
    // coins being delisted. The date in the title has no hour, so it lands in the day field.
    EXPECT_EQ(spot[0].coins, (Coins{"ABC", "XYZ"}));
    EXPECT_EQ(spot[0].eventMs, 0);
    EXPECT_EQ(spot[0].eventDayMs, civilMs(2025, 3, 20, 0, 0, 0));
    // The real title of that notice is a margin one ("BTC-Margined") and
    // gives nothing; its text, Gate's day-first time.
    std::string real = sharedDataText("announcements/gate/article_28933_text_excerpt.txt");
    real = real.substr(real.find("Read"));
    EXPECT_TRUE(gateArticleNews(titled("Gate.io will Delist BTC-Margined Quarterly and Bi Quarterly Futures", real),
                                {"28933", ""}, nowAt)
                    .empty());
    const std::vector<NewsItem> btc =
        gateArticleNews(titled("Gate.io will Delist BTC Quarterly Futures", real), {"28933", ""}, nowAt);
    ASSERT_EQ(btc.size(), 1u);
    EXPECT_EQ(btc[0].market, newsm::GTF);
    // This is 2022-12-09 08:00 UTC.
    EXPECT_EQ(btc[0].eventMs, 1670572800000);
}

TEST(NewsSources, GateSpotPairs) {
    EXPECT_TRUE(gateSpotDelistings(sharedDataText("announcements/gate/currency_pairs_documented.json"), nowAt).empty());
    // The pair list counts in seconds: 1742032800 + 3600 = 1742036400, one hour ahead. The
    // reader's id carries milliseconds, "gtd:1742036400000".
    const std::string at = std::to_string(nowAt / 1000 + 3600);
    // AAA, BBB and CCC share one time and so one item, although BBB's time is quoted and AAA comes
    // twice. OLD, 16 minutes past, falls outside the 15 minutes and NOW, 14 minutes past, inside.
    // A time of true or 0 means no delisting.
    const std::string body = R"([{"base":"AAA","delisting_time":)" + at + R"(},{"base":"BBB","delisting_time":")" + at +
                             R"("},{"base":"CCC","delisting_time":)" + at + R"(},{"base":"AAA","delisting_time":)" + at +
                             R"(},{"base":"OLD","delisting_time":)" + std::to_string(nowAt / 1000 - 16 * 60) +
                             R"(},{"base":"NOW","delisting_time":)" + std::to_string(nowAt / 1000 - 14 * 60) +
                             R"(},{"base":"BAD","delisting_time":true},{"base":"NONE","delisting_time":0}])";
    const std::vector<NewsItem> items = gateSpotDelistings(body, nowAt);
    ASSERT_EQ(items.size(), 2u);
    // NOW stands after the others in the body but first in the result, because items are ordered
    // by time.
    EXPECT_EQ(items[0].coins, Coins{"NOW"});
    EXPECT_EQ(items[1].id, "gtd:" + std::to_string((nowAt / 1000 + 3600) * 1000));
    EXPECT_EQ(items[1].coins, (Coins{"AAA", "BBB", "CCC"}));
    EXPECT_EQ(items[1].title, "Gate: делистинг спот (время биржи), монет: 3");
    EXPECT_EQ(items[1].market, newsm::GTS);
    EXPECT_EQ(items[1].url, "https://www.gate.com/announcements/delisted");
}

TEST(NewsSources, MexcSlugsAndArticles) {
    // Each slug is linked twice, once in double and once in single quotes. Getting each back once
    // checks both quote styles and the removal of repeats.
    std::string page;
    for (const std::string& slug : lines(sharedDataText("announcements/mexc/article_slugs.txt")))
        page += "<a href=\"/announcements/article/" + slug + "\">x</a><a href='/announcements/article/" + slug + "'>";
    const std::vector<std::string> slugs = mexcArticleSlugs(page);
    ASSERT_EQ(slugs.size(), 8u);
    EXPECT_EQ(slugs[0], "mexc-will-delist-binance-usd-busd-and-support-busd-swap-to-usdt-17827791511836");
    // A how-to article is returned as well: collecting slugs does not judge what they are about.
    EXPECT_EQ(slugs[7], "how-to-access-demo-trading-in-mexc-futures-5705980230169");

    // The coins stand between the delisting phrase and a word that ends the list, such as "usdt",
    // "spot" or the contract type; with no such end none are taken. "defusdt" loses its quote and
    // becomes DEF, while "usdt" and "api" are no coins. "mar-15-2025-08" has an hour and gives
    // 08:00 UTC in eventMs, 1742025600000; "mar-15-2025" followed by the long number gives only
    // the day, 1741996800000.
    struct Case {
        const char* slug;
        bool futures;
        Coins coins;
        std::int64_t eventMs, dayMs;
    } cases[] = {
        {"mexc-will-delist-binance-usd-busd-and-support-busd-swap-to-usdt-17827791511836", false, {}, 0, 0},
        {"delisting-of-abc-and-xyz-usdt-perpetual-12345678901234", true, {"ABC", "XYZ"}, 0, 0},
        {"mexc-will-delist-abc-and-defusdt-usdt-m-perpetual-futures-mar-15-2025-08-12345678901234", true,
         {"ABC", "DEF"}, 1742025600000, 0},
        {"mexc-to-delist-qqq-spot-mar-15-2025-12345678901234", false, {"QQQ"}, 0, 1741996800000},
        {"delisting-of-usdt-and-api-spot-12345678901234", false, {}, 0, 0},
        {"to-delist-abc-12345678901234", false, {}, 0, 0},   // no end of the coin part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slug);
        const NewsItem n = mexcNews(c.slug, c.futures);
        EXPECT_EQ(n.coins, c.coins);
        EXPECT_EQ(n.eventMs, c.eventMs);
        EXPECT_EQ(n.eventDayMs, c.dayMs);
        // The market follows the caller's flag, which tells from which list page the slug came.
        EXPECT_EQ(n.market, c.futures ? newsm::MXF : newsm::MXS);
        EXPECT_EQ(n.kind, newsDelisting);
        const std::string slug = c.slug;
        // The id is just the number after the last dash, so it does not depend on the wording of
        // the slug.
        EXPECT_EQ(n.id, "mx:" + slug.substr(slug.rfind('-') + 1));
    }
    const NewsItem futures = mexcNews("delisting-of-abc-and-xyz-usdt-perpetual-12345678901234", true);
    EXPECT_EQ(futures.title, "MEXC: делистинг фьючерсов ABC, XYZ");
    EXPECT_EQ(futures.url, "https://www.mexc.com/announcements/article/delisting-of-abc-and-xyz-usdt-perpetual-12345678901234");
    // An item comes back even for a slug to drop, so the caller must look at kind before using it.
    EXPECT_EQ(mexcNews("delisting-of-meme-coins-spot-12345678901234", false).kind, newsDropped);

    // The article: the real page's title and times.
    const std::string text = sharedDataText("announcements/mexc/article_text_excerpts.txt");
    const std::string article = "<html><head><title>MEXC Will Delist COCOS and GPT USDT-M Perpetual Futures (May 28) | "
                                "MEXC</title></head><body>" + text.substr(text.find("Suspension")) + "</body></html>";
    // The page title replaces the built one, without its " | MEXC" ending. The time comes from the
    // article text, 2023-12-10 06:00 UTC, and not from the "May 28" in the title.
    const NewsItem kept = mexcArticleNews(futures, article);
    EXPECT_EQ(kept.title, "MEXC Will Delist COCOS and GPT USDT-M Perpetual Futures (May 28)");
    EXPECT_EQ(kept.coins, (Coins{"ABC", "XYZ"}));   // a futures item keeps the slug's coins
    EXPECT_EQ(kept.eventMs, civilMs(2023, 12, 10, 6, 0, 0));
    const NewsItem spot = mexcArticleNews(mexcNews("mexc-to-delist-qqq-spot-mar-15-2025-12345678901234", false),
                                          "<title>MEXC Will Delist RRR (RRR) and SSS</title>");
    // A spot item takes its coins from the page title, so QQQ from the slug gives way to RRR and
    // SSS. The repeat in "RRR (RRR)" counts once.
    EXPECT_EQ(spot.coins, (Coins{"RRR", "SSS"}));
    EXPECT_EQ(spot.eventDayMs, 1741996800000);   // no time: the slug's day stays
}

TEST(NewsSources, KrakenPages) {
    std::string section;
    for (const std::string& path : lines(sharedDataText("announcements/kraken/article_paths.txt")))
        section += "<a href=\"" + path + "\">x</a>";
    section += R"(<a href="/articles/delisting-abc-and-def">a</a><a href="/articles/delisting-usdt-pairs">b</a>
                  <a href="/articles/delisting-archive-2023">c</a><a href="/articles/important-update-xyz">d</a>
                  <a href="/articles/new-listing-qqq">e</a><a href="/articles/delisting-abc-and-def">again</a>)";
    // No path from the data survives, being regional or archive pages. Of the added ones the USDT
    // pairs page, the archive, the new listing and the repeated link go too, while an
    // "important-update" path is kept although its name does not mention a delisting.
    EXPECT_EQ(krakenArticleLinks(section),
              (std::vector<std::string>{"/articles/delisting-abc-and-def", "/articles/important-update-xyz"}));

    const NewsItem n = krakenNews(
        "<h1>Notice of ABC and DEF delisting - March 2025</h1><p>The following assets are being delisted: ABC, DEF "
        "and GHI. Deposits close earlier.</p><p>Please note trading ends on March 15, 2025, 10:00 UTC.</p>",
        "/articles/delisting-abc-and-def");
    EXPECT_EQ(n.id, "kr:/articles/delisting-abc-and-def");
    EXPECT_EQ(n.title, "Kraken: Notice of ABC and DEF delisting - March 2025");
    // GHI is missing from the heading, so the sentence in the text is read for coins as well.
    EXPECT_EQ(n.coins, (Coins{"ABC", "DEF", "GHI"}));
    EXPECT_EQ(n.eventMs, nowAt);
    EXPECT_EQ(n.url, "https://support.kraken.com/articles/delisting-abc-and-def");
    EXPECT_EQ(n.market, newsm::KRS);
    EXPECT_FALSE(krakenMonthOver(n, nowAt));
    // The heading says March 2025, so the month is over one second into April but not yet on 15
    // March.
    EXPECT_TRUE(krakenMonthOver(n, civilMs(2025, 4, 1, 0, 0, 1)));
    const NewsItem bare = krakenNews("<p>nothing here</p>", "/articles/important-update-xyz");
    // Without a heading the last part of the path serves as the title, and a page that tells
    // nothing still gives an item, with no coins and no time.
    EXPECT_EQ(bare.title, "Kraken: important-update-xyz");
    EXPECT_TRUE(bare.coins.empty());
    EXPECT_EQ(bare.eventMs, 0);
    // The ticker in brackets is the coin; the full name before it is not added.
    EXPECT_EQ(krakenNews("<p>Monero (XMR) delisting for clients</p>", "/articles/x").coins, Coins{"XMR"});
}

TEST(NewsSources, FuturesContracts) {
    EXPECT_TRUE(futuresNewContracts(sharedDataText("exchange-messages/BNF/exchange_info.json"), newsm::BNF, nowAt,
                                    900000)
                    .empty());
    EXPECT_TRUE(futuresNewContracts(sharedDataText("exchange-messages/ASF/exchange_info_documented.json"), newsm::ASF,
                                    nowAt, 900000)
                    .empty());
    // The base coin is the first three letters of the symbol. The start is written as a number and
    // the delivery as a string, so one body checks both forms.
    const auto contract = [](const char* symbol, std::int64_t onboard, std::int64_t delivery, const char* type) {
        return J::object({{"symbol", J(symbol)}, {"baseAsset", J(std::string(symbol).substr(0, 3))},
                          {"onboardDate", J(static_cast<long long>(onboard))},
                          {"deliveryDate", J(std::to_string(delivery))}, {"contractType", J(type)}});
    };
    J symbols;
    // Started 10 minutes ago, inside the 15-minute window, while its delivery in the year 2100 is
    // far beyond 90 days: a start and no delisting.
    symbols.push(contract("AAAUSDT", nowAt - 10 * minuteMs, 4133404800000, "PERPETUAL"));
    // Started 20 minutes ago, too early for a start item, so its delivery in two days gives the
    // only one.
    symbols.push(contract("BBBUSDT", nowAt - 20 * minuteMs, nowAt + 2 * newsDayMs, "PERPETUAL"));
    // A start lying ahead has no upper limit here, so seven days on still counts. The delivery in
    // two days gives nothing, since a quarterly contract expires by design and is not delisted.
    symbols.push(contract("CCCUSDT", nowAt + 7 * newsDayMs, nowAt + 2 * newsDayMs, "CURRENT_QUARTER"));
    // Neither date is in range: no start time, and a delivery 20 minutes past.
    symbols.push(contract("DDDUSDT", 0, nowAt - 20 * minuteMs, "PERPETUAL"));
    const std::string body = J::object({{"symbols", symbols}}).dump();
    const std::vector<NewsItem> binance = futuresNewContracts(body, newsm::BNF, nowAt, 900000);
    ASSERT_EQ(binance.size(), 3u);
    EXPECT_EQ(binance[0].id, "bf:AAAUSDT");
    EXPECT_EQ(binance[0].title, "Binance фьючерсы: старт контракта AAAUSDT");
    EXPECT_EQ(binance[0].url, "https://www.binance.com/en/futures/AAAUSDT");
    EXPECT_EQ(binance[0].coins, Coins{"AAA"});
    EXPECT_EQ(binance[0].kind, newsListing);
    EXPECT_EQ(binance[1].id, "bfd:BBBUSDT");   // its delisting time is in its delivery date
    EXPECT_EQ(binance[1].kind, newsDelisting);
    EXPECT_EQ(binance[1].eventMs, nowAt + 2 * newsDayMs);
    EXPECT_EQ(binance[1].title, "Binance фьючерсы: делистинг контракта BBBUSDT");
    EXPECT_EQ(binance[1].publishMs, nowAt);
    EXPECT_EQ(binance[2].id, "bf:CCCUSDT");
    const std::vector<NewsItem> aster = futuresNewContracts(body, newsm::ASF, nowAt, 900000);
    // The same body gives Aster only the starts of AAA and CCC, as delivery dates are read as
    // delistings for Binance alone.
    ASSERT_EQ(aster.size(), 2u);
    EXPECT_EQ(aster[0].id, "as:AAAUSDT");
    EXPECT_EQ(aster[0].title, "Aster фьючерсы: старт контракта AAAUSDT");
    EXPECT_EQ(aster[0].url, "https://www.asterdex.com/en/futures/AAAUSDT");
}

}  // namespace
