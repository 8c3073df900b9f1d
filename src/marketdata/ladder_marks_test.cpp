#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/market.h"
#include "core/symbols.h"
#include "marketdata/fetch_test_kit.h"
#include "marketdata/ladder_marks.h"
#include "marketdata/mark_prices.h"

namespace {

std::shared_ptr<Market> ladderMarket(const char* market, const char* base, const char* quote, double bid, double ask,
                                     double tick = 0.01) {
    SymbolInfo s;
    s.market = marketByCode(market);
    s.symbol = std::string(base) + quote;
    s.base = base;
    s.quote = quote;
    s.tick = tick;
    auto m = std::make_shared<Market>(s);
    if (!std::isnan(bid)) m->bids[bid] = 1;
    if (!std::isnan(ask)) m->asks[ask] = 1;
    return m;
}

// The EUR/USD ticker runs inline against canned replies on a fake clock.
struct Rate {
    FakeRest rest;
    int64_t now = 1000000;
    explicit Rate(const std::string& reply = {}) {
        if (!reply.empty()) rest.replies["/0/public/Ticker?pair=EURUSD"] = reply;
        eurUsd.store(NAN);
        setKrakenRateDeps({rest.get(), [this] { return now; }, [](std::function<void()> f) { f(); }});
    }
    ~Rate() {
        setKrakenRateDeps({});
        eurUsd.store(NAN);
        krakenLineMap.clear();
    }
};

const std::string rate11 = R"({"error":[],"result":{"ZEURZUSD":{"c":["1.1","5"]}}})";

}  // namespace

TEST(KrakenLines, SellAndBuyAgainstTheOtherCurrency) {
    Rate rate(rate11);
    const std::vector<LadderRef> ladders = {{1, ladderMarket("KRS", "BTC", "EUR", 50000, 50010, 0.1)},
                                            {2, ladderMarket("KRS", "BTC", "USD", 53990, 54000, 1)}};
    krakenLinesOf(ladders);
    EXPECT_EQ(rate.rest.asked, std::vector<std::string>{"/0/public/Ticker?pair=EURUSD"});
    EXPECT_EQ(rate.rest.hosts, std::vector<std::string>{"api.kraken.com"});
    EXPECT_EQ(eurUsd.load(), 1.1);
    ASSERT_EQ(krakenLineMap.size(), 2u);

    const KrakenLine& eur = krakenLineMap.at(1);
    EXPECT_EQ(eur.line, L"SELL  USD 49090.909  +1.04%");
    EXPECT_NEAR(eur.price, 54000 / 1.1, 1e-9);
    EXPECT_EQ(eur.label, L"SELL USD");
    EXPECT_EQ(eur.percent, L"+1.04%");
    EXPECT_EQ(eur.tone, LineTone::Sell);

    const KrakenLine& usd = krakenLineMap.at(2);
    EXPECT_EQ(usd.line, L"BUY  EUR 55000.00  +1.04%");
    EXPECT_NEAR(usd.price, 55000, 1e-9);
    EXPECT_EQ(usd.label, L"BUY EUR");
    EXPECT_EQ(usd.tone, LineTone::Buy);
}

TEST(KrakenLines, NoGainShowsTheMidPriceAndTheBetterMargin) {
    Rate rate(rate11);
    krakenLinesOf({{1, ladderMarket("KRS", "BTC", "EUR", 50000, 50100, 0.001)},
                   {2, ladderMarket("KRS", "BTC", "USD", 55000, 55100)}});
    const KrakenLine& eur = krakenLineMap.at(1);
    EXPECT_EQ(eur.line, L"USD 50045.45455  -0.98%");
    EXPECT_EQ(eur.label, L"USD");
    EXPECT_EQ(eur.percent, L"-0.98%");
    EXPECT_EQ(eur.tone, LineTone::None);
}

TEST(KrakenLines, LaddersWithoutAPartnerOrARateGetNoLine) {
    struct Case {
        const char* name;
        std::vector<LadderRef> ladders;
        std::string rateReply;
    };
    const std::vector<Case> cases = {
        {"same pair twice",
         {{1, ladderMarket("KRS", "BTC", "EUR", 1, 2)}, {2, ladderMarket("KRS", "BTC", "EUR", 1, 2)}}, rate11},
        {"other coin",
         {{1, ladderMarket("KRS", "BTC", "EUR", 1, 2)}, {2, ladderMarket("KRS", "ETH", "USD", 1, 2)}}, rate11},
        {"other quote",
         {{1, ladderMarket("KRS", "BTC", "GBP", 1, 2)}, {2, ladderMarket("KRS", "BTC", "USD", 1, 2)}}, rate11},
        {"partner's empty side",
         {{1, ladderMarket("KRS", "BTC", "EUR", 1, 2)}, {2, ladderMarket("KRS", "BTC", "USD", 1, NAN)}}, rate11},
        {"no rate yet",
         {{1, ladderMarket("KRS", "BTC", "EUR", 1, 2)}, {2, ladderMarket("KRS", "BTC", "USD", 1, 2)}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rate rate(c.rateReply);
        krakenLineMap[99] = {};
        krakenLinesOf(c.ladders);
        EXPECT_EQ(rate.rest.asked.size(), 1u);
        EXPECT_TRUE(krakenLineMap.empty());
    }
}

TEST(KrakenLines, RateAskedEveryTenSecondsOnlyWhileTwoLaddersShow) {
    Rate rate(rate11);
    const std::vector<LadderRef> two = {{1, ladderMarket("KRS", "BTC", "EUR", 1, 2)},
                                        {2, ladderMarket("KRS", "BTC", "USD", 1, 2)}};
    krakenLinesOf({two[0]});
    EXPECT_TRUE(rate.rest.asked.empty()) << "one ladder asks nothing";
    krakenLinesOf(two);
    rate.now += 10000;
    krakenLinesOf(two);
    EXPECT_EQ(rate.rest.asked.size(), 1u);
    rate.now += 1;
    rate.rest.replies.clear();   // a failed request keeps the old rate
    krakenLinesOf(two);
    EXPECT_EQ(rate.rest.asked.size(), 2u);
    EXPECT_EQ(eurUsd.load(), 1.1);
    EXPECT_EQ(krakenLineMap.size(), 2u);
}

TEST(KrakenLines, DecimalsFromTheTick) {
    const std::pair<double, int> cases[] = {{0.25, 4}, {0.00001, 7}, {0.1, 3},  {0.5, 3}, {1, 2},
                                            {5, 2},    {0, 2},       {-1, 2},   {NAN, 2}, {1e-13, 14}};
    for (const auto& [tick, want] : cases) EXPECT_EQ(lineDecimals(tick), want) << tick;
}

TEST(CrossSpread, MarksCheapestBuyAndDearestSellAfterFees) {
    const auto bnf = ladderMarket("BNF", "BTC", "USDT", 100, 101);
    const auto byf = ladderMarket("BYF", "BTC", "USDT", 103, 104);
    const auto thin = ladderMarket("OKF", "BTC", "USDT", 200, NAN);   // an empty side is passed over
    crossSpreadOf({{{1, bnf}, {2, byf}, {3, thin}}});
    ASSERT_EQ(spreadMarks.size(), 2u);
    const double spread = (103 * (1 - 0.00055) / (101 * 1.0005) - 1) * 100;
    EXPECT_TRUE(spreadMarks.at(1).buyHere);
    EXPECT_NEAR(spreadMarks.at(1).spread, spread, 1e-12);
    EXPECT_FALSE(spreadMarks.at(2).buyHere);
    EXPECT_NEAR(spreadMarks.at(2).spread, spread, 1e-12);
}

TEST(CrossSpread, WindowsWithoutOneCoinOrAWinnerGetNoMarks) {
    const std::vector<std::vector<LadderRef>> windows = {
        {{1, ladderMarket("BNF", "BTC", "USDT", 100, 101)}, {2, ladderMarket("BYF", "BTC", "USDT", 103, 104)},
         {3, ladderMarket("BYF", "ETH", "USDT", 1, 2)}},
        // Same books, same fee: the first ladder is both the cheapest and the dearest.
        {{4, ladderMarket("BNF", "SOL", "USDT", 10, 11)}, {5, ladderMarket("OKF", "SOL", "USDT", 10, 11)}},
        {{6, ladderMarket("BNF", "XRP", "USDT", 1, 2)}},
    };
    spreadMarks[42] = {};
    crossSpreadOf(windows);
    EXPECT_TRUE(spreadMarks.empty());
}

TEST(CrossSpread, QuotesOtherThanDollarsInDollars) {
    const Exch krs = marketByCode("KRS");
    SymbolInfo eur;
    eur.market = krs;
    eur.symbol = "EURUSD";
    eur.base = "EUR";
    eur.quote = "USD";
    eur.lastPrice = 1.1;
    replaceMarketRows(krs, {eur});
    crossSpreadOf({{{1, ladderMarket("KRS", "BTC", "EUR", 90000, 90010)},
                    {2, ladderMarket("BNF", "BTC", "USDT", 100000, 100001)}}});
    replaceMarketRows(krs, {});
    ASSERT_EQ(spreadMarks.size(), 2u);
    EXPECT_TRUE(spreadMarks.at(1).buyHere);
    EXPECT_NEAR(spreadMarks.at(1).spread, (100000 * 0.9995 / (90010 * 1.1 * 1.004) - 1) * 100, 1e-9);
    spreadMarks.clear();
}

TEST(CrossSpread, TakerFees) {
    const double fees[] = {0.0005, 0.001,  0.00055, 0.001,  0.00045, 0.0007,  0.0005, 0.001, 0.0006,
                           0.001,  0.0005, 0.002,   0.0002, 0.0005,  0.0005,  0.001,  0.0006, 0.001,
                           0.00035, 0.001, 0,       0,      0.004,   0.0005,  0.002,  0.00155};
    for (Exch m = 0; m < marketCount; ++m) EXPECT_EQ(takerFee(m), fees[m]) << marketTable[m].code;
    EXPECT_EQ(takerFee(26), 0.001);
    EXPECT_EQ(takerFee(-1), 0.001);
}

TEST(MarkListUpdate, DistinctLiveFuturesLaddersInPanelOrder) {
    const auto bnf = ladderMarket("BNF", "BTC", "USDT", 1, 2);
    const auto hlf = ladderMarket("HLF", "ETH", "USDC", 1, 2);
    const auto spot = ladderMarket("BNS", "BTC", "USDT", 1, 2);
    const auto replayed = ladderMarket("BYF", "BTC", "USDT", 1, 2);
    markListOf({{1, bnf}, {2, spot}, {3, replayed, true}, {4, nullptr}, {5, hlf}, {6, bnf}});
    {
        std::lock_guard lock(markList().mu);
        EXPECT_EQ(markList().markets, (std::vector<std::shared_ptr<Market>>{bnf, hlf}));
    }
    const std::weak_ptr<Market> gone = hlf;
    markListOf({{1, bnf}});
    EXPECT_EQ(gone.use_count(), 1) << "the list let go of a market no ladder shows";
    markListOf({});
    std::lock_guard lock(markList().mu);
    EXPECT_TRUE(markList().markets.empty());
}

TEST(LadderSource, TickStepsReadTheShellsPanels) {
    Rate rate(rate11);
    const auto eur = ladderMarket("KRS", "BTC", "EUR", 50000, 50010, 0.1);
    const auto usd = ladderMarket("KRS", "BTC", "USD", 53990, 54000, 1);
    const auto bnf = ladderMarket("BNF", "BTC", "USDT", 60000, 60001);
    setLadderSource({[&] { return std::vector<std::vector<LadderRef>>{{{1, eur}, {2, bnf}}, {{3, usd}}}; },
                     [&] { return std::vector<LadderRef>{{1, eur}, {2, bnf}, {3, usd}}; }});
    krakenLines();
    crossSpread();
    markListUpdate();
    setLadderSource({});
    EXPECT_EQ(krakenLineMap.size(), 2u) << "Kraken ladders of all windows together";
    EXPECT_EQ(spreadMarks.size(), 2u);
    {
        std::lock_guard lock(markList().mu);
        EXPECT_EQ(markList().markets, std::vector<std::shared_ptr<Market>>{bnf});
    }
    krakenLines();
    crossSpread();
    markListUpdate();
    EXPECT_TRUE(krakenLineMap.empty());
    EXPECT_TRUE(spreadMarks.empty());
    std::lock_guard lock(markList().mu);
    EXPECT_TRUE(markList().markets.empty());
}

TEST(MarkListUpdate, StepRunsAtMostOnceASecond) {
    const auto bnf = ladderMarket("BNF", "BTC", "USDT", 1, 2);
    std::vector<LadderRef> panels = {{1, bnf}};
    setLadderSource({{}, [&] { return panels; }});
    const int64_t t0 = 5000000;
    std::vector<bool> ran;
    for (int64_t t : {t0, t0 + 500, t0 + 1000, t0 + 1001, t0 + 1500, t0 + 2002}) ran.push_back(markListStep(t));
    EXPECT_EQ(ran, (std::vector<bool>{true, false, false, true, false, true}));
    panels.clear();
    markListStep(t0 + 4000);
    setLadderSource({});
    std::lock_guard lock(markList().mu);
    EXPECT_TRUE(markList().markets.empty());
}
