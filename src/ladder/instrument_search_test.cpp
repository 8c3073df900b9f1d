#include "ladder/instrument_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/conns.h"

namespace {

Exch code(const char* c) {
    Exch m = -1;
    parseMarket(c, m);
    return m;
}

SymbolInfo row(Exch m, const std::string& symbol, const std::string& base, const std::string& quote, double volume,
               bool st = false) {
    SymbolInfo s;
    s.market = m;
    s.symbol = symbol;
    s.base = base;
    s.quote = quote;
    s.volume24h = volume;
    s.st = st;
    return s;
}

Conn on(Exch m) {
    Conn c;
    c.exch = m;
    c.enabled = true;
    return c;
}

// Two futures markets and one spot market with their connections on.
class SymbolSearch : public ::testing::Test {
protected:
    const Exch bnf = code("BNF"), byf = code("BYF"), gts = code("GTS");
    std::vector<Conn> savedConns = conns;
    SearchState st;

    void SetUp() override {
        conns = {on(bnf), on(byf), on(gts)};
        replaceMarketRows(bnf, {row(bnf, "BTCUSDT", "BTC", "USDT", 500), row(bnf, "ETHBTC", "ETH", "BTC", 900),
                                row(bnf, "BTCDOMUSDT", "BTCDOM", "USDT", 100),
                                row(bnf, "BTCUSDT_260327", "BTC", "USDT", 50)});
        replaceMarketRows(byf, {row(byf, "BTCUSDT", "BTC", "USDT", 800, true), row(byf, "XUSDT", "X", "USDT", 5, true)});
        replaceMarketRows(gts, {row(gts, "BTC_USDT", "BTC", "USDT", 300), row(gts, "WBTC_USDT", "WBTC", "USDT", 999),
                                row(gts, "PEPE_USDT", "PEPE", "USDT", 10, true)});
    }
    void TearDown() override {
        for (Exch m : {bnf, byf, gts}) replaceMarketRows(m, {});
        conns = savedConns;
    }
    std::vector<std::string> keys(const std::wstring& text) {
        st.searchText = text;
        std::vector<std::string> v;
        for (const SymbolInfo& s : symbolSearch(st)) v.push_back(isMarketHeader(s) ? "#" + std::to_string(s.market) : s.key());
        return v;
    }
};

TEST_F(SymbolSearch, HyphenSlashAndBlankFindTheSameRowsExactOnesFirstByVolume) {
    const std::vector<std::string> want = {"BYF:BTCUSDT", "BNF:BTCUSDT", "GTS:BTC_USDT", "BNF:BTCUSDT_260327",
                                           "GTS:WBTC_USDT"};
    for (const wchar_t* q : {L"btc-usdt", L"BTC/USDT", L"btc usdt", L"BTCUSDT"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(q)));
        EXPECT_EQ(keys(q), want);
    }
}

TEST_F(SymbolSearch, AFullExchangeSymbolFindsItsRow) {
    EXPECT_EQ(keys(L"btcusdt_260327"), std::vector<std::string>{"BNF:BTCUSDT_260327"});
}

TEST_F(SymbolSearch, FiltersOfConnectionGroupAndSwitchedOffMarkets) {
    st.searchConn = gts;
    EXPECT_EQ(keys(L"btc"), (std::vector<std::string>{"GTS:BTC_USDT", "GTS:WBTC_USDT"}));
    st.searchConn = -1;
    st.searchGroup = "BTC";
    EXPECT_EQ(keys(L""), std::vector<std::string>{"BNF:ETHBTC"});
    st.searchGroup = "All";
    conns = {on(gts)};
    EXPECT_EQ(keys(L"pepe"), std::vector<std::string>{"GTS:PEPE_USDT"});
    EXPECT_TRUE(keys(L"ethbtc").empty());
}

TEST_F(SymbolSearch, StModeHeadsEachMarketUntilAChipIsChosen) {
    st.stMode = true;
    EXPECT_EQ(keys(L""), (std::vector<std::string>{"#" + std::to_string(byf), "BYF:BTCUSDT", "BYF:XUSDT",
                                                   "#" + std::to_string(gts), "GTS:PEPE_USDT"}));
    st.stMarket = gts;
    EXPECT_EQ(keys(L""), std::vector<std::string>{"GTS:PEPE_USDT"});
}

TEST_F(SymbolSearch, EnterPassesHeaderRowsAndClampsTheSelection) {
    st.stMode = true;
    st.searchText.clear();
    const std::vector<SymbolInfo> rows = symbolSearch(st);
    EXPECT_EQ(enterRow(rows, 0), 1);     // a header: the first instrument after it
    EXPECT_EQ(enterRow(rows, 3), 4);
    EXPECT_EQ(enterRow(rows, 99), 4);    // clamped to the last row
    EXPECT_EQ(enterRow(rows, -5), 1);
    EXPECT_EQ(enterRow({}, 0), -1);
    EXPECT_EQ(enterRow({rows[0]}, 0), -1);
}

// Control characters never reach the query, and a query of megabytes finds
// nothing without trouble.
TEST_F(SymbolSearch, ControlCharactersAndHugeQueriesAreHarmless) {
    EXPECT_EQ(searchQuery(L"\x01" L"b\tt\r\nc\x7f-/ "), "BTC");
    EXPECT_EQ(searchQuery(std::wstring(40, L'\x1b')), "");
    EXPECT_EQ(keys(std::wstring(40, L'\x1b')).size(), 9u);   // an empty query lists every row
    EXPECT_TRUE(keys(std::wstring(4 << 20, L'B')).empty());
    EXPECT_EQ(searchQuery(L"пепе"), "пепе");
}

}  // namespace

namespace {

constexpr int back = 0x08, tab = 0x09, enter = 0x0D, escape = 0x1B, end = 0x23, home = 0x24, left = 0x25, up = 0x26,
              right = 0x27, down = 0x28, del = 0x2E;

TEST(SearchKeys, FieldEditsAtTheCaret) {
    struct Case {
        const char* name;
        std::wstring text;
        std::size_t caret;
        std::vector<int> keys;
        std::wstring after;
        std::size_t caretAfter;
    };
    const Case cases[] = {
        {"backspace at the end", L"btc", caretAtEnd, {back}, L"bt", caretAtEnd},
        {"backspace at the start", L"btc", 0, {back}, L"btc", 0},
        {"delete at the end does nothing", L"btc", caretAtEnd, {del}, L"btc", caretAtEnd},
        {"home then delete", L"btc", caretAtEnd, {home, del}, L"tc", 0},
        {"left twice then backspace", L"btc", caretAtEnd, {left, left, back}, L"tc", 0},
        {"right past the end", L"btc", 1, {right, right, right}, L"btc", caretAtEnd},
        {"end", L"btc", 0, {end}, L"btc", caretAtEnd},
        {"an empty field", L"", caretAtEnd, {back, del, left, home}, L"", caretAtEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchState st;
        st.searchText = c.text;
        st.searchCaret = c.caret;
        st.resultSel = 4;
        st.resultScroll = 3;
        for (int k : c.keys) EXPECT_TRUE(searchKey(st, k, false, {}).taken);
        EXPECT_EQ(st.searchText, c.after);
        EXPECT_EQ(st.searchCaret, c.caretAfter);
    }
    SearchState st;
    st.exchText = L"bin";
    st.resultSel = 4;
    searchKey(st, tab, false, {});
    EXPECT_TRUE(st.exchFocus);
    searchKey(st, back, false, {});
    EXPECT_EQ(st.exchText, L"bi");
    EXPECT_EQ(st.resultSel, 0);
    EXPECT_FALSE(searchKey(st, 0x41, false, {}).taken);
}

TEST(SearchKeys, SelectionEnterAndEsc) {
    std::vector<SymbolInfo> rows(6);
    rows[0] = {};   // a market header
    rows[0].symbol.clear();
    rows[0].base.clear();
    for (std::size_t i = 1; i < rows.size(); ++i) {
        rows[i].market = 0;
        rows[i].symbol = "C" + std::to_string(i) + "USDT";
        rows[i].base = "C" + std::to_string(i);
    }
    SearchState st;
    st.rowsShown = 2;
    st.searchTarget = 7;
    SearchKeyAct act = searchKey(st, enter, true, rows);
    EXPECT_EQ(act.openKey, "BNF:C1USDT");   // past the header
    EXPECT_TRUE(act.newPanel);
    for (int i = 0; i < 9; ++i) searchKey(st, down, false, rows);
    EXPECT_EQ(st.resultSel, 5);
    EXPECT_EQ(st.resultScroll, 4);   // kept in view
    for (int i = 0; i < 9; ++i) searchKey(st, up, false, rows);
    EXPECT_EQ(st.resultSel, 0);
    EXPECT_EQ(st.resultScroll, 0);
    EXPECT_TRUE(searchKey(st, down, false, {}).taken);   // no rows: nothing moves
    EXPECT_EQ(st.resultSel, 0);
    EXPECT_TRUE(searchKey(st, enter, false, {}).openKey.empty());
    act = searchKey(st, escape, false, rows);
    EXPECT_TRUE(act.close);
    EXPECT_EQ(st.searchTarget, 0);
}

}  // namespace

namespace {

TEST(SearchLayout, PaneWidthRules) {
    struct Case {
        const char* name;
        float boxWidth, paneWidth, pane;
    };
    const Case cases[] = {
        {"wide box, automatic", 940, 0, 230},
        {"narrow box, automatic share", 600, 0, 168},
        {"very narrow box", 300, 0, 120},
        {"dragged", 940, 400, 400},
        {"dragged past the table's room", 940, 800, 640},
        {"dragged too small", 940, 50, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchState st;
        st.paneWidth = c.paneWidth;
        const SearchLayout l = searchLayout({10, 0, 10 + c.boxWidth, 680}, st, 3, {});
        EXPECT_FLOAT_EQ(l.paneRight, 10 + c.pane);
        EXPECT_FLOAT_EQ(l.allButton.left, 10 + c.pane + 10);
    }
}

TEST(SearchLayout, ListsFieldsAndChips) {
    SearchState st;
    SearchLayout l = searchLayout({0, 0, 940, 680}, st, 3, {});
    EXPECT_FLOAT_EQ(l.connField.top, 64);
    EXPECT_FLOAT_EQ(l.connList.top, 92);
    EXPECT_FLOAT_EQ(l.connList.bottom, 92 + 88);   // four rows fit under 45 %
    EXPECT_FLOAT_EQ(l.groupsList.top, 92 + 88 + 30);
    EXPECT_FLOAT_EQ(l.searchField.left, 240 + 152);
    EXPECT_FLOAT_EQ(l.searchField.right, 820);
    EXPECT_FLOAT_EQ(l.refreshButton.left, 830);
    EXPECT_FLOAT_EQ(l.header.top, 76);
    EXPECT_FLOAT_EQ(l.hint.top, 656);
    l = searchLayout({0, 0, 940, 680}, st, 40, {});
    EXPECT_FLOAT_EQ(l.connList.bottom - l.connList.top, 0.45f * 616);
    st.connFrac = 0.5f;
    l = searchLayout({0, 0, 940, 680}, st, 3, {});
    EXPECT_FLOAT_EQ(l.connList.bottom - l.connList.top, 308);

    st.stMode = true;
    l = searchLayout({0, 0, 940, 680}, st, 3, {100, 300, 300});
    ASSERT_EQ(l.chips.size(), 3u);
    EXPECT_FLOAT_EQ(l.chips[1].left, 240 + 106);
    EXPECT_FLOAT_EQ(l.chips[2].left, 240);   // wrapped: 346 + 306 + 300 passes 930
    EXPECT_FLOAT_EQ(l.chips[2].top, 76 + 30);
    EXPECT_FLOAT_EQ(l.header.top, 106 + 34);
}

}  // namespace

namespace {

SymbolInfo sym(Exch m, const std::string& base) {
    SymbolInfo s;
    s.market = m;
    s.symbol = base + "USDT";
    s.base = base;
    s.quote = "USDT";
    return s;
}

// A 940 x 680 window with three connection rows, two groups and a market
// header before two result rows.
struct ClickRig {
    SearchState st;
    SearchLists lists;
    SearchLayout l;
    ClickRig() {
        lists.conns = {-1, 0, 10};
        lists.groups = {{"All", 9}, {"USDT", 8}};
        lists.rows = {SymbolInfo{}, sym(0, "BTC"), sym(0, "ETH")};
        lists.rows[0].symbol.clear();
        lists.rows[0].base.clear();
        lists.rows[0].quote.clear();
        l = searchLayout({0, 0, 940, 680}, st, 2, {});
    }
    SearchClickAct at(float x, float y, bool right = false) { return searchClick(st, l, lists, x, y, right); }
    float rowY(int i) const { return l.rows.top + searchRowHeight * static_cast<float>(i) + 5; }
};

TEST(SearchClick, RowsListsAndButtons) {
    ClickRig r;
    EXPECT_EQ(r.at(400, r.rowY(1), true).showKey, "BNF:BTCUSDT");
    EXPECT_TRUE(r.at(400, r.rowY(0), true).showKey.empty());   // a header shows nothing
    r.at(400, r.rowY(2));
    EXPECT_EQ(r.st.resultSel, 2);
    EXPECT_EQ(r.st.searchDrag.key, "BNF:ETHUSDT");
    SearchClickAct act = r.at(r.l.rows.right - 40, r.rowY(1));
    EXPECT_EQ(act.comboKey, "BNF:BTCUSDT");
    EXPECT_FALSE(act.comboAllMarkets);
    EXPECT_TRUE(r.at(r.l.rows.right - 10, r.rowY(1)).comboAllMarkets);
    EXPECT_EQ(r.st.resultSel, 2);

    r.st.resultSel = 2;
    r.at(50, r.l.connList.top + 22 * 2 + 5);   // the third connection row
    EXPECT_EQ(r.st.searchConn, 10);
    EXPECT_EQ(r.st.searchGroup, "All");
    EXPECT_EQ(r.st.resultSel, 0);
    r.at(50, r.l.groupsList.top + 22 + 5);
    EXPECT_EQ(r.st.searchGroup, "USDT");

    r.at(r.l.stButton.left + 5, r.l.stButton.top + 5);
    EXPECT_TRUE(r.st.stMode);
    r.at(r.l.allButton.left + 5, r.l.allButton.top + 5);
    EXPECT_FALSE(r.st.stMode);
    EXPECT_TRUE(r.at(r.l.refreshButton.left + 5, r.l.refreshButton.top + 5).reload);
    r.at(50, r.l.connField.top + 5);
    EXPECT_TRUE(r.st.exchFocus);
    r.at(r.l.searchField.left + 5, r.l.searchField.top + 5);
    EXPECT_FALSE(r.st.exchFocus);
}

TEST(SearchClick, DividersAndTheFilterCross) {
    ClickRig r;
    r.at(r.l.paneRight + 6, 300);
    EXPECT_EQ(r.st.splitDrag, 1);
    EXPECT_FLOAT_EQ(r.st.paneShown, 230);
    r.st.splitDrag = 0;
    r.at(50, r.l.connList.bottom + 2);
    EXPECT_EQ(r.st.splitDrag, 2);

    r.st.exchText = L"zz";
    r.st.searchConn = 3;
    r.st.resultScroll = 4;
    r.at(r.l.connField.right - 10, r.l.connField.top + 5);
    EXPECT_TRUE(r.st.exchText.empty());
    EXPECT_EQ(r.st.searchConn, -1);
    EXPECT_EQ(r.st.resultScroll, 0);
    // Only "Все подключения" left by the filter: a click in the list clears it.
    r.st.exchText = L"zz";
    r.lists.conns = {-1};
    r.at(50, r.l.connList.top + 30);
    EXPECT_TRUE(r.st.exchText.empty());
}

TEST(SearchClick, StChipsChooseTheirMarket) {
    ClickRig r;
    r.st.stMode = true;
    r.lists.chips = {2, 10};
    r.l = searchLayout({0, 0, 940, 680}, r.st, 2, {100, 120, 120});
    const RectF c = r.l.chips[2];
    r.st.resultSel = 3;
    r.at(c.left + 5, c.top + 5);
    EXPECT_EQ(r.st.stMarket, 10);
    EXPECT_EQ(r.st.resultSel, 0);
    r.at(r.l.chips[0].left + 5, r.l.chips[0].top + 5);
    EXPECT_EQ(r.st.stMarket, -1);
}

}  // namespace
