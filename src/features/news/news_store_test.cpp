/*
 * Checks the store through its files and its list: the line format in both directions, loading
 * with a damaged line, merging, learned delisting times and the guard against overlapping passes.
 * Most tests build items with item(), feed them to newsMerge or write them as lines for newsLoad,
 * then compare the list or the file contents. File writes are queued, so tests that look at the
 * writing itself flush first.
 */
#include "features/news/news_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "features/news/news_text.h"
#include "news_rig.h"

namespace {

using Coins = std::vector<std::string>;
constexpr std::int64_t nowAt = 1742032800000;   // 2025-03-15 10:00 UTC
constexpr std::int64_t today = 1741996800000;   // its 00:00 UTC
constexpr std::int64_t hourMs = 3600000;
constexpr Exch gts = 11, bnf = 0;

NewsItem item(const std::string& id, Exch market, std::int32_t kind) {
    NewsItem n;
    n.id = id;
    n.market = market;
    n.kind = kind;
    n.publishMs = nowAt;
    n.title = "Title of " + id;
    return n;
}

TEST(NewsStore, LineIsElevenFieldsEndedByCrLf) {
    NewsItem n = item("gt:1", gts, newsDelisting);
    n.coins = {"ABC", "DEF"};
    // The TAB and the CR LF pair become one and two blanks, which explains the double blank
    // expected below and after reading back.
    n.title = "tab\there\r\nand break";
    n.url = "https://www.gate.com/x";
    n.eventMs = nowAt + hourMs;
    n.eventDayMs = today;
    const std::string line = newsLine(n, true);
    EXPECT_EQ(line, "gt:1\t11\t1\t" + std::to_string(nowAt + hourMs) + "\t" + std::to_string(nowAt) +
                        "\tABC,DEF\ttab here  and break\thttps://www.gate.com/x\t1\t-\t" + std::to_string(today) +
                        "\r\n");
    NewsItem back;
    bool notified = false;
    ASSERT_TRUE(readNewsLine(line, back, notified));
    EXPECT_TRUE(notified);
    EXPECT_EQ(back.coins, (Coins{"ABC", "DEF"}));
    EXPECT_EQ(back.title, "tab here  and break");
    EXPECT_EQ(back.exchName, "");
    EXPECT_EQ(back.eventDayMs, today);

    // Covers the empty fields: no coins are written as a dash, an empty link leaves two TABs side
    // by side, and the exchange's name takes the place of the dash near the end.
    NewsItem bare = item("bn:x", -1, newsMaintenance);
    bare.exchName = "Binance";
    EXPECT_NE(newsLine(bare, false).find("\t-\tTitle of bn:x\t\t0\tBinance\t0\r\n"), std::string::npos);

    // A line of the older ten fields has no day; fewer fields are no item.
    ASSERT_TRUE(readNewsLine("kc:1\t16\t0\t5\t6\t-\tt\tu\t0\t-", back, notified));
    EXPECT_EQ(back.eventDayMs, 0);
    EXPECT_TRUE(back.coins.empty());
    EXPECT_EQ(back.eventMs, 5);
    EXPECT_FALSE(readNewsLine("kc:1\t16\t0\t5\t6\t-\tt\tu\t0", back, notified));
    // Numbers that are no numbers read as 0.
    ASSERT_TRUE(readNewsLine("x\tmarket\tkind\t9e9\t\t,,A,\tt\tu\t0\t-\tday", back, notified));
    // "market", "kind" and "day" hold no leading digits and so read as 0.
    EXPECT_EQ(back.market, 0);
    EXPECT_EQ(back.kind, 0);
    // ",,A," splits into four parts, three of them empty; dropping those leaves the one coin.
    EXPECT_EQ(back.coins, Coins{"A"});
    EXPECT_EQ(back.eventDayMs, 0);
}

TEST(NewsStore, LoadKeepsGoodLinesAndTheNotifiedIds) {
    NewsRig rig(nowAt);
    NewsItem a = item("kc:1", 16, newsListing);
    NewsItem b = item("gt:2", gts, newsDelisting);
    b.coins = {"XYZ"};
    // The damaged line stands between two good ones, so the test also shows that reading goes on
    // after a skip.
    rig.state.put("news.txt", newsLine(a, false) + "broken line\r\n" + newsLine(b, true));
    newsLoad();
    const std::vector<NewsItem> list = NewsRig::list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "kc:1");
    EXPECT_EQ(list[1].coins, Coins{"XYZ"});
    {
        std::lock_guard lock(newsStore().mu);
        EXPECT_EQ(newsStore().notified, (std::set<std::string>{"gt:2"}));
    }
    // The skipped line is kept aside before the next save replaces the file.
    newsSave();
    flushFileWrites();
    EXPECT_FALSE(keptAsideAs(newsPath()).empty());
    // Order and the notified flag survive the round trip; the broken line is gone from the
    // rewritten file.
    EXPECT_EQ(rig.state.file("news.txt"), newsLine(a, false) + newsLine(b, true));
}

// news.txt is written as every state file: a temporary file, then a rename,
// so a crash or a full disk mid-write leaves the old list.
TEST(NewsStore, FilesGoThroughTheAtomicWriter) {
    NewsRig rig(nowAt);
    NewsItem d = item("kc:7", 16, newsDelisting);
    // Three hours after midnight is 10800000 ms, the value expected in news_time.txt.
    d.eventMs = today + 3 * hourMs;
    std::vector<std::string> steps;
    const auto saved = atomicWriteStepHook;
    atomicWriteStepHook = [&](const char* step) { steps.push_back(step); };
    // The merge learns a time of day and queues news_time.txt, and the save queues news.txt: two
    // files, hence two pairs of steps.
    newsMerge({d}, nowAt);
    newsSave();
    // Both writes must finish while the hook is still in place, as it is what records their steps.
    flushFileWrites();
    atomicWriteStepHook = saved;
    EXPECT_EQ(steps, (std::vector<std::string>{"flushed", "replaced", "flushed", "replaced"}));
    EXPECT_EQ(rig.state.file("news_time.txt"), "KC 10800000\r\n");
    EXPECT_EQ(rig.state.file("news.txt"), newsLine(d, false));
}

TEST(NewsStore, MergeUpdatesListedItemsAndDropsWhatIsNotKept) {
    NewsRig rig(nowAt);
    NewsItem exact = item("ok:a", 6, newsDelisting);
    exact.eventMs = nowAt + 5 * hourMs;
    NewsItem day = item("ok:b", 6, newsDelisting);
    day.eventDayMs = today + newsDayMs;
    // The id of a part: "by:c#" and a time. It is there to keep the whole announcement "by:c" of
    // the second batch off the list.
    NewsItem split = item("by:c#" + std::to_string(nowAt + hourMs), 2, newsDelisting);
    split.eventMs = nowAt + hourMs;
    newsMerge({exact, day, split}, nowAt);

    NewsItem later = exact;   // only a day now: the exact time stays
    later.eventMs = 0;
    // The listed item has an announced time, so this day is ignored, while the title and the still
    // missing coins are taken over.
    later.eventDayMs = today + 2 * newsDayMs;
    later.title = "New title";
    later.coins = {"ABC"};
    later.url = "https://elsewhere";
    NewsItem dayToExact = day;   // an exact time replaces the day
    dayToExact.eventMs = nowAt + 7 * hourMs;
    dayToExact.eventDayMs = 0;
    NewsItem unsplit = item("by:c", 2, newsDelisting);
    NewsItem margin = item("bn:m", 1, newsDelisting);
    margin.title = "Binance Margin Will Delist ABC";
    NewsItem loan = item("bn:l", 1, newsDelisting);
    loan.title = "Crypto loan delisting";
    NewsItem ahead = item("bf:far", bnf, newsListing);
    ahead.eventMs = nowAt + 91 * newsDayMs;
    NewsItem badCoins = item("gtd:1", gts, newsDelisting);
    // Just "OK" can be stored: the others contain a TAB, a comma or a line break, are empty, or
    // equal the dash that marks an empty field.
    badCoins.coins = {"OK", "TA\tB", "A,B", "-", "", "LINE\n"};
    newsMerge({later, dayToExact, unsplit, margin, loan, ahead, badCoins}, nowAt);

    const std::vector<NewsItem> list = NewsRig::list();
    // Seven items came in. Two update listed ones, "by:c" is covered by its part, the margin, loan
    // and far-off ones are refused, and the last is added to the three already there.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].id, "ok:a");
    EXPECT_EQ(list[0].eventMs, nowAt + 5 * hourMs);
    EXPECT_EQ(list[0].eventDayMs, 0);
    EXPECT_EQ(list[0].title, "New title");
    EXPECT_EQ(list[0].coins, Coins{"ABC"});
    EXPECT_EQ(list[0].url, "");   // the link of a listed item never changes
    EXPECT_EQ(list[1].eventMs, nowAt + 7 * hourMs);
    EXPECT_EQ(list[1].eventDayMs, 0);
    EXPECT_EQ(list[2].id, split.id);
    EXPECT_EQ(list[3].coins, Coins{"OK"});

    // Items whose event, day and publication are all over 3 days old go.
    NewsRig::put({});
    NewsItem old = item("kc:old", 16, newsListing);
    // Event and publication both lie 4 days back and there is no day, so nothing keeps the item;
    // the next one is held by a publication 2 days old.
    old.publishMs = old.eventMs = nowAt - 4 * newsDayMs;
    NewsItem recent = item("kc:new", 16, newsListing);
    recent.publishMs = nowAt - 2 * newsDayMs;
    newsMerge({old, recent}, nowAt);
    ASSERT_EQ(NewsRig::list().size(), 1u);
    EXPECT_EQ(NewsRig::list()[0].id, "kc:new");
}

TEST(NewsStore, DayOnlyItemsTakeTheExchangesLearnedTime) {
    NewsRig rig(nowAt);
    NewsItem day = item("gt:day", gts, newsDelisting);
    day.eventDayMs = today + newsDayMs;
    newsMerge({day}, nowAt);
    EXPECT_EQ(NewsRig::list()[0].eventMs, 0);   // no time of day known for Gate yet
    EXPECT_EQ(rig.state.file("news_time.txt"), "");

    NewsItem exact = item("gtd:x", 10, newsDelisting);   // Gate futures: the same exchange
    exact.eventMs = today + 3 * hourMs;
    // Published an hour before the other exact delisting, so its 03:00 must lose to 08:00:00.001
    // although both belong to one exchange.
    exact.publishMs = nowAt - hourMs;
    NewsItem newer = item("gt:newer", gts, newsDelisting);
    newer.eventMs = today + 8 * hourMs + 1;
    newer.publishMs = nowAt;
    NewsItem listing = item("gt:list", gts, newsListing);   // listings teach nothing
    listing.eventMs = today + 5 * hourMs;
    // The latest publication of the three, which would win if the kind were not checked.
    listing.publishMs = nowAt + hourMs;
    newsMerge({exact, newer, listing}, nowAt);
    // The day-only item gets the midnight of its own day plus 28800001 ms, in the same merge that
    // learned the time.
    EXPECT_EQ(NewsRig::find(NewsRig::list(), "gt:day")->eventMs, today + newsDayMs + 8 * hourMs + 1);
    EXPECT_EQ(rig.state.file("news_time.txt"), "GT 28800001\r\n");

    // A new run reads the file up to its first bad pair.
    rig.state.put("news_time.txt", "BN 3600000\r\nMX x\r\nKC 5\r\n");
    rig.state.put("news.txt", newsLine(day, false));
    // Loading clears the learned map first. "MX x" then stops the reading after BN, so KC is
    // missing too, and the one listed item has no announced time to teach GT again.
    newsLoad();
    std::lock_guard lock(newsStore().mu);
    EXPECT_EQ(newsStore().timeOfDay, (std::map<std::string, std::int64_t>{{"BN", 3600000}}));
    EXPECT_EQ(newsStore().list[0].eventMs, 0);
}

TEST(NewsStore, OnePassAtATime) {
    NewsRig rig(nowAt);
    // Setting the flag by hand stands in for a running pass without any thread or request.
    newsStore().running = true;
    EXPECT_FALSE(newsFetch(false));
    newsRefreshClick();   // a refresh while a pass runs does nothing
    // newsFetch has to return before it records a start, or a refused call would postpone the next
    // regular pass.
    EXPECT_EQ(newsStore().lastPassMs, 0);
    EXPECT_TRUE(rig.requests().empty());
    newsStore().running = false;
    ASSERT_TRUE(newsFetch(true));
    NewsRig::waitPass();
    EXPECT_FALSE(rig.requests().empty());
    // A forced pass counts as a full one, so its start is recorded here as well.
    EXPECT_GT(newsStore().lastFullPassMs, 0);
    EXPECT_TRUE(newsStore().repaintDue.load());
}

}  // namespace
