/*
 * Checks the coin box from its wrapped text to its recorded draw calls. The first two tests call
 * wrapParts directly with a measure of 7 px a character, so limits can be counted in letters. The
 * others share a fixture that binds a panel to a market with a known book and fixes the wall time;
 * a test changes a few market fields, then compares the lines or reads what was drawn.
 */
#include "ladder/coin_header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_hash.h"
#include "ladder/ladder_paint_rig.h"
#include "ladder/panel.h"
#include "ladder/panel_queries.h"
#include "settings/settings_values.h"
#include "ui/primitives.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

Exch marketOf(const char* code) {
    Exch e = -1;
    EXPECT_TRUE(parseMarket(code, e)) << code;
    return e;
}

std::vector<std::wstring> textsOf(const std::vector<CoinHeaderLine>& lines) {
    std::vector<std::wstring> out;
    for (const CoinHeaderLine& l : lines) out.push_back(l.text);
    return out;
}

TEST(WrapParts, BreaksOnlyAtTheJoinAndKeepsAnOverwidePartWhole) {
    // The measure hook is global and these two tests have no fixture, so each sets it and clears
    // it at its end.
    ladderMeasureHook = sevenPerChar;
    struct Case {
        const wchar_t* text;
        float limit;
        std::vector<std::wstring> want;
    };
    // At 49 px "aa · bb" fits because equal counts as fitting; at 48 each part stands alone.
    // Limits of 0 and NaN split the same way, as the first part of a line is taken unmeasured. An
    // empty part between two joins is kept.
    const Case cases[] = {
        {L"", 100, {}},
        {L"alpha beta gamma", 35, {L"alpha beta gamma"}},            // blanks are no break points
        {L"aa · bb · cc", 1000, {L"aa · bb · cc"}},
        {L"aa · bb · cc", 7 * 7, {L"aa · bb", L"cc"}},             // "aa · bb" is exactly 7 chars
        {L"aa · bb · cc", 7 * 7 - 1, {L"aa", L"bb", L"cc"}},
        {L"123456789012 · x", 35, {L"123456789012", L"x"}},          // a first part wider than the limit
        {L"aa · 123456789012 · bb", 35, {L"aa", L"123456789012", L"bb"}},
        {L"aa·bb - cc", 14, {L"aa·bb - cc"}},                       // a bare dot is not the join
        {L"aa ·  · bb", 1000, {L"aa ·  · bb"}},
        {L"aa · bb", 0, {L"aa", L"bb"}},
        {L"aa · bb", NAN, {L"aa", L"bb"}},
    };
    for (const Case& c : cases) {
        std::vector<CoinHeaderLine> lines;
        wrapParts(lines, c.text, nullptr, th::tt_dim, c.limit);
        EXPECT_EQ(textsOf(lines), c.want) << std::wstring(c.text).size() << " chars at limit " << c.limit;
        for (const CoinHeaderLine& l : lines) EXPECT_EQ(l.colour.slot, th::tt_dim.slot);
    }
    ladderMeasureHook = nullptr;
}

// Joining happens within one call: "one · two" would need just 63 of the 100 px, yet the two stay
// on separate lines, and the empty text between them leaves no blank line.
TEST(WrapParts, AppendsToTheLinesGiven) {
    ladderMeasureHook = sevenPerChar;
    std::vector<CoinHeaderLine> lines;
    wrapParts(lines, L"one", nullptr, th::tt_text, 100);
    wrapParts(lines, L"", nullptr, th::tt_text, 100);
    wrapParts(lines, L"two · three", nullptr, th::tt_dim, 100);
    EXPECT_EQ(textsOf(lines), (std::vector<std::wstring>{L"one", L"two · three"}));
    ladderMeasureHook = nullptr;
}

// One panel of a futures or spot symbol in a leaf, on a fake wall clock.
class CoinHeader : public PaintRig {
protected:
    // The hooks are global, so the old set is kept and put back before the base class tears down.
    // The clock lambda captures this and must not outlive the test.
    void SetUp() override {
        PaintRig::SetUp();
        saved = ladderHashHooks();
        ladderHashHooks() = LadderHashHooks{};
        ladderHashHooks().wallMs = [this] { return wall; };
        bind("BNF", "BTC", "USDT");
        leaf.rect = {100, 50, 700, 650};
    }
    void TearDown() override {
        ladderHashHooks() = saved;
        PaintRig::TearDown();
    }
    // Bid 100.0 and ask 100.2 give the price 100.1 in the expected texts while the tape is empty.
    // Volume 0 and no day open keep those parts off the price line. A second call replaces the
    // market, so take references to it afterwards.
    void bind(const char* code, const char* base, const char* quote) {
        SymbolInfo s;
        s.market = marketOf(code);
        s.symbol = std::string(base) + quote;
        s.base = base;
        s.quote = quote;
        s.tick = 0.1;
        s.minValue = 5;
        s.volume24h = 0;
        panel.market = std::make_shared<Market>(s);
        panel.key = s.key();
        Market& m = *panel.market;
        m.bids[100.0] = 1;
        m.asks[100.2] = 1;
        m.dayOpen = noDayOpen;
    }
    std::vector<std::wstring> lines(float width = 600) { return textsOf(coinHeaderLines(panel, width)); }

    LadderHashHooks saved;
    std::int64_t wall = 1'700'000'000'000;
    Panel panel;
    LayoutNode leaf;
};

// The limit of 1976 px keeps each text on one line. The delays are 9999 ms old, one short of
// expiry. The extra 400 ms of the funding time are dropped, and 26 hours show that the countdown
// does not roll over into days.
TEST_F(CoinHeader, LinesOfAFuturesSymbol) {
    Market& m = *panel.market;
    m.info.volume24h = 1'500'000;
    m.bookDelayMs = 40;
    m.tradeDelayMs = 55;
    m.delayAtMs = wall - 9999;
    m.fundingRate = 0.0001;
    m.nextFundingMs = wall + (26 * 3600 + 5 * 60 + 3) * 1000LL + 400;
    EXPECT_EQ(lines(2000), (std::vector<std::wstring>{
                           L"BTC/USDT · Binance: Futures",
                           L"100.1 · объём 24ч " + shortNum(1'500'000) +
                               L" $ · стакан +40 мс, сделки +55 мс · фандинг +0.0100 % через 26:05:03",
                           L"шаг цены 0.1 · мин. 5 $ · 10x",
                       }));
}

// The trade at 101.25 wins over the book's 100.1; against a day open of 100 that is +1.25%. The
// tick of 0.05 gives the price its two decimals.
TEST_F(CoinHeader, PriceIsTheLastTradeAndTheDayChangeFollowsIt) {
    Market& m = *panel.market;
    m.dayOpen = 100;
    m.tape.push_back({101.25, 1, true});
    m.info.tick = 0.05;
    EXPECT_EQ(lines()[1], L"101.25 · +1.25% за день");
}

// Without a trade figure the book part stands alone, at 12 s the part is gone, and without a book
// figure a known trade delay of 30 is not shown either.
TEST_F(CoinHeader, DelaysShowWhileFreshAndTheTradesPartOnlyWhenKnown) {
    Market& m = *panel.market;
    m.bookDelayMs = 40;
    m.tradeDelayMs = -1;
    m.delayAtMs = wall - 3000;
    EXPECT_EQ(lines()[1], L"100.1 · стакан +40 мс");
    m.delayAtMs = wall - 12000;
    EXPECT_EQ(lines()[1], L"100.1");
    m.delayAtMs = wall;
    m.bookDelayMs = -1;
    m.tradeDelayMs = 30;
    EXPECT_EQ(lines()[1], L"100.1");
}

// The funding time equals the clock here; the countdown needs a strictly later time, so it is
// already dropped while the rate stays.
TEST_F(CoinHeader, FundingWithoutACountdownOnceItsTimePassed) {
    Market& m = *panel.market;
    m.fundingRate = -0.00025;
    m.nextFundingMs = wall;
    EXPECT_EQ(lines()[1], L"100.1 · фандинг -0.0250 %");
}

// Funding is set on purpose, so that its absence comes from the spot market and not from a missing
// rate.
TEST_F(CoinHeader, SpotShowsNeitherLeverageNorFunding) {
    bind("KRS", "XBT", "USD");
    Market& m = *panel.market;
    m.fundingRate = 0.0001;
    m.nextFundingMs = wall + 60'000;
    m.info.status = "PO";
    const std::vector<CoinHeaderLine> got = coinHeaderLines(panel, 600);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].text, L"XBT/USD · Kraken: Spot");
    EXPECT_EQ(got[1].text, L"100.1");
    EXPECT_EQ(got[2].text, L"шаг цены 0.1 · мин. 5 $");
    EXPECT_EQ(got[3].text, L"Kraken: только мейкер — по рынку и через спред нельзя");
    EXPECT_EQ(got[3].colour.slot, th::tt_po.slot);
    EXPECT_EQ(got[3].format, uiBold);
    EXPECT_EQ(got[2].colour.slot, th::tt_dim.slot);
    EXPECT_EQ(got[1].format, smallText);
}

// Three lines mean no notice, four mean one at the end. An unlisted tag such as XX has to behave
// like an empty one.
TEST_F(CoinHeader, StatusTagsPickTheirNoticeAndColour) {
    struct Case {
        const char* tag;
        const wchar_t* notice;
        const ThemeColor* colour;
    };
    const Case cases[] = {
        {"CO", L"Kraken: только снятие заявок, новые не встанут", &th::tt_co},
        {"PO", L"Kraken: только мейкер — по рынку и через спред нельзя", &th::tt_po},
        {"LO", L"Kraken: только лимитные заявки", &th::tt_po},
        {"RO", L"Kraken: только уменьшение позиции", &th::tt_po},
        {"MT", L"Kraken: рынок на обслуживании", &th::tt_po},
        {"", nullptr, nullptr},
        {"XX", nullptr, nullptr},
    };
    bind("KRS", "XBT", "USD");
    for (const Case& c : cases) {
        panel.market->info.status = c.tag;
        const std::vector<CoinHeaderLine> got = coinHeaderLines(panel, 2000);
        if (!c.notice) {
            EXPECT_EQ(got.size(), 3u) << c.tag;
            continue;
        }
        ASSERT_EQ(got.size(), 4u) << c.tag;
        EXPECT_EQ(got[3].text, c.notice);
        EXPECT_EQ(got[3].colour.slot, c.colour->slot) << c.tag;
    }
}

// The delays part has 28 characters and stays whole, while "мин. 5 $ · 10x" has 14 and shares a
// line. At width 0 the limit is 60 px, 8 characters, so that pair splits too and 7 lines become 8.
TEST_F(CoinHeader, NarrowPanelWrapsThePriceLineAtTheJoinsOnly) {
    Market& m = *panel.market;
    m.info.tick = 0.0001;
    m.bids.clear();
    m.asks.clear();
    m.tape.push_back({12345.6789, 1, true});
    m.info.volume24h = 2'000'000;
    m.bookDelayMs = 40;
    m.tradeDelayMs = 55;
    m.delayAtMs = wall;
    // limit max(60, 150 - 24) = 126 px: 18 characters
    const std::vector<std::wstring> got = lines(150);
    const std::vector<std::wstring> want{L"BTC/USDT",
                                         L"Binance: Futures",
                                         L"12345.6789",
                                         L"объём 24ч " + shortNum(2'000'000) + L" $",
                                         L"стакан +40 мс, сделки +55 мс",
                                         L"шаг цены 0.0001",
                                         L"мин. 5 $ · 10x"};
    EXPECT_EQ(got, want);
    // a panel too narrow for anything leaves every part whole on its own line
    EXPECT_EQ(lines(0).size(), 8u);
}

// A minimum of 0 leaves its part out, and the 27 characters of the first line are the widest. The
// top is 50 + 22 + 2 = 74, and three lines put the bottom at 74 + 6 + 58.5 = 138.5.
TEST_F(CoinHeader, BoxHangsUnderTheTabAndGrowsWithTheLines) {
    panel.market->info.minValue = 0;
    drawCoinHeader(win, leaf, panel, 300);
    const auto fills = calls(DrawCall::FillRound);
    const auto edges = calls(DrawCall::StrokeRound);
    const auto texts = calls(DrawCall::Text);
    ASSERT_EQ(fills.size(), 1u);
    ASSERT_EQ(edges.size(), 1u);
    ASSERT_EQ(texts.size(), 3u);
    const float widest = pxPerChar * static_cast<float>(std::wstring(L"BTC/USDT · Binance: Futures").size());
    const RectF box{300, 50 + 22 + 2, 300 + widest + 20, 74 + 6 + 3 * 19.5f};
    EXPECT_EQ(fills[0]->rect, box);
    EXPECT_EQ(edges[0]->rect, box);
    EXPECT_EQ(fills[0]->radius, 6);
    EXPECT_EQ(edges[0]->radius, 6);
    EXPECT_EQ(edges[0]->width, 1);
    EXPECT_EQ(fills[0]->colour, colorF(th::tt_bg.rgb, 0.97f));
    EXPECT_EQ(edges[0]->colour, colorF(th::tt_edge.rgb, 1));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const float y = box.top + 3 + 19.5f * static_cast<float>(i);
        EXPECT_EQ(texts[i]->rect, (RectF{box.left + 10, y, box.right - 6, y + 20})) << i;
        EXPECT_EQ(texts[i]->align, alignLeading);
    }
    EXPECT_EQ(texts[0]->colour, colorF(th::tt_text.rgb, 1));
    EXPECT_EQ(texts[2]->colour, colorF(th::tt_dim.rgb, 1));
}

// The last leaf is 80 wide, so the limit is 60 and the box wants 80; just 76 lie between the 2 px
// gaps, and the right side is cut.
TEST_F(CoinHeader, BoxMovesLeftToStayInsideTheLeaf) {
    panel.market->info.minValue = 0;
    const float width = pxPerChar * static_cast<float>(std::wstring(L"BTC/USDT · Binance: Futures").size()) + 20;
    struct Case {
        float headerLeft;
        RectF leaf;
        float left, right;
    };
    const Case cases[] = {
        {650, {100, 50, 700, 650}, 698 - width, 698},   // would pass the right edge
        {NAN, {100, 50, 700, 650}, 102, 102 + width},   // no recorded tab: the leaf's left
        {40, {100, 50, 700, 650}, 102, 102 + width},    // not left of the leaf
        {120, {100, 50, 180, 650}, 102, 178},           // narrower than the box: cut at the right limit
    };
    for (const Case& c : cases) {
        rec.calls.clear();
        leaf.rect = c.leaf;
        drawCoinHeader(win, leaf, panel, c.headerLeft);
        const auto fills = calls(DrawCall::FillRound);
        ASSERT_EQ(fills.size(), 1u) << c.headerLeft;
        EXPECT_FLOAT_EQ(fills[0]->rect.left, c.left) << c.headerLeft;
        EXPECT_FLOAT_EQ(fills[0]->rect.right, c.right) << c.headerLeft;
    }
}

TEST_F(CoinHeader, BadInputDrawsWhatIsKnownOrNothing) {
    Market& m = *panel.market;
    // With a NaN price the step falls back to the tick, itself NaN, so both print a dash. The NaN
    // minimum, infinite volume and NaN rate drop their parts, while the leverage stays.
    m.asks.clear();   // one side only: no price
    m.info.tick = NAN;
    m.info.minValue = NAN;
    m.info.volume24h = INFINITY;
    m.fundingRate = NAN;
    m.info.sigDigits = true;
    EXPECT_EQ(lines(), (std::vector<std::wstring>{L"BTC/USDT · Binance: Futures", L"—", L"шаг цены — · 10x"}));

    // A NaN trade still counts as the last trade and gives a dash. Market 99 lies outside the
    // table, which removes name and leverage, and a NaN width falls back to the 60 px limit.
    m.tape.push_back({NAN, NAN, true});
    m.info.base.clear();
    m.info.quote.clear();
    m.info.market = 99;
    EXPECT_EQ(lines(NAN), (std::vector<std::wstring>{L"/", L"—", L"шаг цены —"}));

    // The loop expects nothing but a return from each draw. Zero and inverted widths get through
    // to the layout; edges that are not finite leave at the first check.
    const RectF bad[] = {{NAN, NAN, NAN, NAN}, {0, 0, 0, 0}, {300, 50, 100, 40}, {0, 0, INFINITY, 10}};
    for (const RectF& r : bad) {
        leaf.rect = r;
        drawCoinHeader(win, leaf, panel, NAN);
        drawCoinHeader(win, leaf, panel, INFINITY);
    }
    Panel bare;
    // Clears what the zero and inverted leaves drew above, so the empty record speaks for the
    // panel without a market.
    rec.calls.clear();
    drawCoinHeader(win, leaf, bare, 0);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_TRUE(coinHeaderLines(bare, 600).empty());
}

}  // namespace
