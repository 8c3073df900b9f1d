/*
 * Checks the announcement parsers, mostly through tables of short texts with the expected result,
 * and then on saved article texts, on a runaway pattern and on a page of several megabytes. The
 * time constants are plain literals, so civilMs is first compared with independent numbers; later
 * tests then use it to build expected values. A failing table row prints its input and the
 * remaining rows still run.
 */
#include "features/news/news_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/news/news_pattern.h"
#include "list_replies.h"

namespace {

using Coins = std::vector<std::string>;
// Day 20162 after 1970-01-01 times 86,400,000 is mar15 below; ten hours add 36,000,000.
constexpr std::int64_t mar15at10 = 1742032800000;   // 2025-03-15 10:00 UTC
constexpr std::int64_t mar15 = 1741996800000;       // 2025-03-15 00:00 UTC
constexpr std::int64_t hourMs = 3600000;

// In the first row each ">" inside the script and style parts adds a blank, but nothing has been
// written yet, so these blanks are dropped as leading white space and the result is empty.
TEST(NewsText, HtmlToTextFoldsTagsScriptsAndEntities) {
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<script>if (a > b) x();</script> <style>p>q{}</style>", ""},
        {"ABC<b>DEF</b>", "ABC DEF "},
        {"one<br/><br/>  two", "one two"},
        {"  \n\t<p>lead</p>", "lead "},
        {"a & b", "a & b"},
        {"a &verylongname; b", "a &verylongname; b"},   // no ";" within 7 bytes: the "&" stays
        {"x&copy;y", "x y"},                           // not in the list: a blank
        {"&amp;lt;", "&lt;"},                          // one pass only
        {"&quot;q&quot; &#39;s&#39; &lt;&gt;", "\"q\" 's' <>"},
        {"a&nbsp;&nbsp;b", "a  b"},                    // replacements skip the white-space rule
        {"<SCRIPT>kept</SCRIPT>", "kept "},            // the comparisons are case-sensitive
    };
    for (const Case& c : cases) EXPECT_EQ(htmlToText(c.html), c.text) << c.html;
}

TEST(NewsText, CivilTimeAndMonthNames) {
    EXPECT_EQ(civilMs(1970, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(civilMs(2025, 3, 15, 10, 0, 0), mar15at10);
    // February 29 is the last day of the March-based year 2023: day of year 337 + 28 = 365,
    // counted from 0.
    EXPECT_EQ(civilMs(2024, 2, 29, 0, 0, 0), 1709164800000);
    EXPECT_EQ(civilMs(2024, 13, 1, 0, 0, 0), civilMs(2025, 1, 1, 0, 0, 0));   // runs on
    // Day 0 of March is February 28, and hour 24 carries it on to March 1.
    EXPECT_EQ(civilMs(2025, 3, 0, 24, 0, 0), civilMs(2025, 3, 1, 0, 0, 0));
    EXPECT_EQ(civilMs(1969, 12, 31, 0, 0, 0), -86400000);
    // Exercises the rounding for negative years. The span from March of year -1 to March of year 0
    // contains February 29 of year 0, hence 366 days.
    EXPECT_EQ(civilMs(-1, 3, 1, 0, 0, 0), civilMs(0, 3, 1, 0, 0, 0) - 366LL * 86400000);   // year 0 is a leap year
    struct Case {
        const char* name;
        int index;
    } cases[] = {{"Sept", 9}, {"SEPTEMBER", 9}, {"Sep.", 9}, {"jan", 1}, {"December", 12},
                 {"Ma", 0},   {"Mai", 0},       {"", 0},     {"Juneteenth", 6}};
    // "Mai" fails on its third letter, "Ma" is too short, and "Juneteenth" passes because nothing
    // after the third letter is read.
    for (const Case& c : cases) EXPECT_EQ(monthIndex(c.name), c.index) << c.name;
}

// Covers each form, the 12-hour clock, ranges, and texts that must give 0. Two rows carry the same
// pair of forms in opposite order, to show that position in the text decides and not the order in
// which the forms are tried. The 1969 row computes to -3,600,000 and must come back as 0, since
// negative times are not reported.
TEST(NewsText, TimeForms) {
    struct Case {
        const char* text;
        std::int64_t ms;
    } cases[] = {
        {"2025-03-15 10:00 UTC", mar15at10},
        {"March 15, 2025, 10:00 AM (UTC)", mar15at10},
        {"Mar. 15 2025 at 10:00 UTC", mar15at10},
        {"10:00 (UTC) on March 15, 2025", mar15at10},
        {"10:00 on March 15, 2025 (UTC)", mar15at10},
        {"2025-03-15T10:00:30 UTC", mar15at10 + 30000},
        {"march 15, 2025 10:00 utc", mar15at10},   // every form ignores case
        {"March 15, 2025, 12:30 AM UTC", mar15 + 30 * 60000},
        {"March 15, 2025, 12:30 PM UTC", mar15 + 12 * hourMs + 30 * 60000},
        {"March 15, 2025, 1:00 PM UTC", mar15 + 13 * hourMs},
        {"March 15, 2025 from 10:00-12:00 UTC", 0},   // "from" is no form's word
        {"March 15, 2025, 10:00-12:00 UTC", mar15at10},
        {"March 15, 2025, 10:00 \xE2\x80\x93 12:00 UTC", mar15at10},
        {"March 15, 2025, 10:00 AM - 12:00 PM (UTC)", mar15at10},
        {"10:00 UTC on March 15, 2025", 0},
        {"March 15, 2025 10:00", 0},
        {"March 15, 2025, 10:00 UTC, then 2025-03-20 12:00 UTC", mar15at10},   // the earlier position wins
        {"2025-03-20 12:00 UTC, then March 15, 2025, 10:00 UTC", civilMs(2025, 3, 20, 12, 0, 0)},
        {"on 9 December, 2022 at 08:00 UTC", 1670572800000},
        {"11:00 on October 22,\xC2\xA0" "2024 (UTC)", 1729594800000},   // a no-break space is a blank
        {"Trading:\xC2\xA0" "11:00 on October 22, 2024 (UTC)", 1729594800000},
        {"1969-12-31 23:00 UTC", 0},
        {"Foo 15, 2025 10:00 UTC", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parseNewsTime(c.text), c.ms) << c.text;
}

// In the first row the numeric date starts at byte 12, ahead of the named one, and wins although
// it is the later day. "SEPT." needs the pattern to give up "Sep" and try the longer name. Both
// 1999 dates are refused because the year must start with 20.
TEST(NewsText, DateForms) {
    struct Case {
        const char* text;
        std::int64_t ms;
    } cases[] = {
        {"Delist ABC (2025-03-20) after March 15, 2025", civilMs(2025, 3, 20, 0, 0, 0)},
        {"March 15, 2025, then 2025-03-20", mar15},
        {"SEPT. 1 2025", civilMs(2025, 9, 1, 0, 0, 0)},
        {"March 15,\xC2\xA0" "2025", mar15},
        {"1999-03-15 and March 15, 1999", 0},
        {"v12025-03-15", 0},   // no word boundary before the year
        {"nothing here", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parseNewsDate(c.text), c.ms) << c.text;
}

// The expected lists also fix the order of the symbols. "XUSDT" stays whole because a single
// letter before the quote is no pair, so it comes from the list after "Delist". In "AB (Alpha
// Beta) & CD" the capitals inside the parentheses are picked out as "A" and "B". The "DATA" row
// names one coin in three ways and expects it once.
TEST(NewsText, DelistSymbols) {
    struct Case {
        const char* text;
        Coins coins;
    } cases[] = {
        {"Delist ABC, DEF and XYZ", {"ABC", "DEF", "XYZ"}},
        {"BTCUSDT", {"BTC"}},
        {"Delist XUSDT", {"XUSDT"}},
        {"Delist ABCUSDT", {"ABC"}},
        {"USDT/EUR", {}},
        {"(FAQ)", {}},
        {"Streamr (DATA) Gets Listed, DATA/USDT and DATAUSDT", {"DATA"}},
        {"OKX to delist DORA, ICX, STORJ, ZEUS and ELF spot trading pairs", {"DORA", "ICX", "STORJ", "ZEUS", "ELF"}},
        {"OKX to delist MAJOR and J spot trading pairs", {"MAJOR", "J"}},
        {"Gate will remove SNAP_USDT and ZTX_ETH", {"SNAP", "ZTX"}},
        {"Gate will delist AB (Alpha Beta) & CD; Remove EF", {"AB", "A", "B", "CD"}},   // the first list only
        {"Delist\xC2\xA0" "ABC", {"ABC"}},
        // A list symbol ends at a word boundary.
        {"ST: KuCoin Will Delist Multiple Tokens on 2026-09-07", {}},
        {"KuCoin Will Delist Certain Projects & Their Associated Tokens", {}},
        {"Delist ABC, Dogecoin and XYZ", {"ABC"}},
        {"OKX to delist X-Perp for SOXSUSD", {"X"}},
        {"lowercase abc/usdt", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseDelistSymbols(c.text), c.coins) << c.text;
}

// The page puts ZZZ before the first "delist", so that pair must not appear. ABC occurs with two
// quotes at one time and must be listed once, and the XYZ line has an encoded no-break space
// between its time and UTC.
TEST(NewsText, NoticeSplitsPerDelistingTime) {
    NewsItem base;
    base.id = "ok:https://www.okx.com/help/x";
    base.kind = newsDelisting;
    base.market = 7;
    base.eventDayMs = mar15;
    const std::string page =
        "<html><head><title>t</title></head><body><p>Intro ZZZ/USDT March 1, 2025, 10:00 UTC</p>"
        "<p>We will delist:</p><ul><li>ABC/USDT March 15, 2025, 10:00 UTC</li>"
        "<li>DEF/USDT Mar. 15 2025 10:00 (UTC)</li><li>GHI/USDT March 15, 2025, 10:00 AM UTC</li><li>XYZ/USDT March 20, 2025, 08:00&nbsp;UTC</li>"
        "<li>ABC/USDC March 15, 2025, 10:00 UTC</li></ul></body></html>";
    const std::vector<NewsItem> split = parseDelistNotice(base, page);
    // One item for March 15 at 10:00 and one for March 20 at 08:00, in that order because the
    // items are sorted by time.
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].id, base.id + "#" + std::to_string(mar15at10));
    EXPECT_EQ(split[0].coins, (Coins{"ABC", "DEF"}));
    EXPECT_EQ(split[0].eventMs, mar15at10);
    // The base carries a day; a split item has an exact time instead and must not keep it.
    EXPECT_EQ(split[0].eventDayMs, 0);
    EXPECT_EQ(split[1].id, base.id + "#" + std::to_string(civilMs(2025, 3, 20, 8, 0, 0)));
    EXPECT_EQ(split[1].coins, Coins{"XYZ"});
    // Fields that the split does not set are copied from the base.
    EXPECT_EQ(split[1].market, base.market);

    // Without such pairs: the base item, with the coins and time of the page.
    const std::vector<NewsItem> one =
        parseDelistNotice(base, "<p>OKX will delist QQQ and RRR spot pairs at 10:00 on March 15, 2025 (UTC).</p>");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, base.id);
    EXPECT_EQ(one[0].coins, (Coins{"QQQ", "RRR"}));
    EXPECT_EQ(one[0].eventMs, mar15at10);
    EXPECT_EQ(one[0].eventDayMs, 0);
    // ... a base with coins keeps them, and a day found only on the page
    // fills a base without one.
    NewsItem named = base;
    named.coins = {"KEEP"};
    named.eventDayMs = 0;
    const std::vector<NewsItem> day = parseDelistNotice(named, "Delist QQQ on 2025-03-15.");
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0].coins, Coins{"KEEP"});
    EXPECT_EQ(day[0].eventDayMs, mar15);
    // The fallback reads the first 3000 bytes of text only.
    const std::string late = "delist " + std::string(3100, 'x') + " ABC/USDT 2025-03-15 10:00 UTC";
    // The pair stands after byte 3100, beyond the cut. Its date is numeric, which the pair pattern
    // over the full text does not accept, so the fallback is really reached; with a month name the
    // item would have been split off instead.
    const std::vector<NewsItem> cut = parseDelistNotice(base, late);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].eventMs, 0);
    EXPECT_TRUE(cut[0].coins.empty());
}

TEST(NewsText, StaleRule) {
    const std::int64_t now = mar15at10;
    NewsItem published;
    published.publishMs = now - 2 * newsDayMs;
    // The event and day are 0 here, so the publication two days ago alone keeps the item within
    // the three-day limit.
    EXPECT_FALSE(newsSkip(now, published));
    NewsItem old;
    old.eventMs = old.eventDayMs = old.publishMs = now - 4 * newsDayMs;
    EXPECT_TRUE(newsSkip(now, old));
    NewsItem ahead;
    ahead.eventMs = now + 100 * newsDayMs;
    // The event lies in the future and so is not stale; 100 days exceed the 90-day limit.
    EXPECT_TRUE(newsSkip(now, ahead));
    NewsItem margin;
    margin.publishMs = now;
    margin.kind = newsDelisting;
    margin.title = "Binance Margin Will Delist ABC";
    EXPECT_TRUE(newsSkip(now, margin));
    margin.kind = newsListing;
    // The same title is kept as a listing: the margin rule looks at delistings alone.
    EXPECT_FALSE(newsSkip(now, margin));

    NewsItem kraken;
    kraken.id = "kr:/articles/delisting-abc";
    kraken.title = "Kraken: Notice of ABC delisting - December 2024";
    kraken.publishMs = now;
    const std::int64_t jan1 = 1735689600000;   // 2025-01-01 00:00 UTC
    // December 2024 ends at jan1. The comparison is strict, so the month is over one millisecond
    // later.
    EXPECT_FALSE(krakenMonthOver(kraken, jan1));
    EXPECT_TRUE(krakenMonthOver(kraken, jan1 + 1));
    // The publication time is later than this moment and the title names neither margin nor loan,
    // which leaves the Kraken month as the reason for dropping the item.
    EXPECT_TRUE(newsSkip(jan1 + 1, kraken));
    NewsItem other = kraken;
    other.id = "gt:123";
    // Same title, but the id lacks the "kr:" prefix that the rule requires.
    EXPECT_FALSE(krakenMonthOver(other, jan1 + 1));
    kraken.title = "Kraken: Notice of ABC delisting - Smarch 2024";
    // The title still has the shape of a month and year, but "sma" is no month, so the item is not
    // treated as ended.
    EXPECT_FALSE(krakenMonthOver(kraken, jan1 + 1));
}

// The article texts of the announcement material read as the exchanges meant them.
TEST(NewsText, RealArticleTexts) {
    // Below the pages' own time stamps ("2022-12-05 11:05:51 UTC").
    std::string gate = testlists::sharedDataText("announcements/gate/article_28933_text_excerpt.txt");
    gate = gate.substr(gate.find("Read"));
    EXPECT_EQ(parseNewsTime(gate), 1670572800000);   // "on 9 December, 2022 at 08:00 UTC"
    const std::string perpetual = testlists::sharedDataText("announcements/gate/perpetual_delist_text_excerpts.txt");
    EXPECT_EQ(parseNewsTime(perpetual), civilMs(2023, 10, 17, 7, 0, 0));
    // parseNewsTime returns just the first time of a text, so the second notice is tested from its
    // own beginning.
    const std::string snap = perpetual.substr(perpetual.find("Due to"));
    EXPECT_EQ(parseNewsTime(snap), civilMs(2024, 6, 7, 8, 0, 0));
    EXPECT_EQ(parseDelistSymbols(snap).size(), 15u);
    const std::string mexc = testlists::sharedDataText("announcements/mexc/article_text_excerpts.txt");
    // "13:00, May 27, 2023 (UTC)" is no form; the mirror's "2023-12-10 06:00 (UTC)" is.
    EXPECT_EQ(parseNewsTime(mexc), civilMs(2023, 12, 10, 6, 0, 0));
}

TEST(NewsText, PatternGivesUpOnRunawayBacktracking) {
    // The 5000 letters can be split into "a" and "aa" in a number of ways that grows like the
    // Fibonacci series (5 letters already allow 8), and the final "b" makes each one fail at "$".
    // The search must throw rather than report that nothing matched.
    static const NewsPattern runaway("(a|aa)+$");
    NewsMatch m;
    const std::string text = std::string(5000, 'a') + "b";
    EXPECT_THROW(runaway.search(text, m), NewsPatternLimit);
}

TEST(NewsText, PagesOfSeveralMegabytes) {
    // A page of several MB of ordinary markup is read to the end.
    std::string page;
    while (page.size() < (4u << 20)) page += "<div class=\"item\"><a href=\"/x\">Some link text here</a></div>\n";
    // The one useful line stands last, so finding it shows that the patterns got through the whole
    // text without reaching their limit.
    page += "<p>ABC/USDT March 15, 2025, 10:00 UTC</p>";
    const std::string text = htmlToText(page);
    EXPECT_EQ(parseNewsTime(text), mar15at10);
    EXPECT_EQ(parseDelistSymbols(text), Coins{"ABC"});
}

}  // namespace
