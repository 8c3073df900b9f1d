#include "accounts/conns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "accounts/field_hooks.h"
#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/symbols.h"
#include "settings/set_field.h"
#include "temp_data_dir.h"

namespace {

// The connections list and the market-name hook are process-wide: each test
// starts with its own list and the hook installed, and both go back to what
// they were whatever its assertions do.
class ConnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedList_ = conns;
        savedHook_ = connNameHook;
        conns.clear();
        installConnHooks();
    }
    void TearDown() override {
        conns = savedList_;
        connNameHook = savedHook_;
    }

private:
    std::vector<Conn> savedList_;
    std::function<std::optional<std::wstring>(Exch)> savedHook_;
};
using MarketName = ConnsTest;
using InMarketFilter = ConnsTest;

TEST_F(MarketName, PrefersFirstConnection) {
    EXPECT_EQ(marketName(3), L"Bybit: Spot");
    conns.push_back({2, L"Основной", true});
    conns.push_back({3, L"Спот 1", false});
    conns.push_back({3, L"Спот 2", true});
    EXPECT_EQ(marketName(3), L"Спот 1");
    EXPECT_EQ(marketName(2), L"Основной");
    EXPECT_EQ(marketName(4), L"Hyperliquid: Futures");
}

TEST_F(InMarketFilter, ConnectionChosenMarketAndFilterText) {
    conns = {{0, L"Мой бинанс", false}, {0, L"Основной", true}, {2, L"Bybit", true}, {6, L"OKX", false}};
    Exch bnf = 0, byf = 0, okf = 0;
    ASSERT_TRUE(parseMarket("BNF", bnf));
    ASSERT_TRUE(parseMarket("BYF", byf));
    ASSERT_TRUE(parseMarket("OKF", okf));
    SymbolInfo s;
    struct Case {
        const char* name;
        Exch market;
        Exch chosen;
        std::wstring filter;
        bool want;
    };
    const Case cases[] = {
        {"switched-on connection, no filter", bnf, -1, L"", true},
        {"only connection is off", okf, -1, L"", false},
        {"other market chosen", bnf, byf, L"", false},
        {"own market chosen, filter ignored", bnf, bnf, L"zzz", true},
        {"filter in the table name", bnf, -1, L"futures", true},
        {"filter nowhere", bnf, -1, L"kraken", false},
        {"filter in the connection name", byf, -1, L"byb", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.market = c.market;
        EXPECT_EQ(inMarketFilter(s, c.chosen, c.filter), c.want);
    }
}

}  // namespace

namespace {

using ConnsFile = ConnsTest;

Exch marketByCode(const char* c) {
    Exch e = -1;
    parseMarket(c, e);
    return e;
}

// What the file writer has put on the disk.
std::string connsFile() {
    flushFileWrites();
    return readFile(dataDir() + L"\\conns.txt");
}

}  // namespace

TEST_F(ConnsFile, OneLinePerConnectionInListOrder) {
    TempDataDir dir;
    conns.push_back({marketByCode("BNF"), L"Binance main", true, 1733608});
    Conn okx{marketByCode("OKF"), L"", false, 0x5F6368, true};
    okx.autoConnect = false;
    conns.push_back(okx);
    conns.push_back({marketByCode("GTS"), L"Гейт спот", true, 255});
    ASSERT_TRUE(connsSave());
    EXPECT_EQ(connsFile(), "BNF 1 1733608 01x Binance main\nOKF 0 6251368 10x \nGTS 1 255 01x Гейт спот\n");
    // The list shrinks: the whole file is written again.
    conns.erase(conns.begin());
    ASSERT_TRUE(connsSave());
    EXPECT_EQ(connsFile(), "OKF 0 6251368 10x \nGTS 1 255 01x Гейт спот\n");
}

// A name holding a line break cannot add a connection line of its own, and
// an entry without a market is not written.
TEST_F(ConnsFile, NameNeverSpillsIntoAnotherLine) {
    conns.push_back({marketByCode("BYF"), L"main\nBNF 1 0 01x fake\r", true, 1});
    conns.push_back({-1, L"none", true, 2});
    conns.push_back({marketCount, L"none", true, 3});
    EXPECT_EQ(connsText(conns), "BYF 1 1 01x main BNF 1 0 01x fake \n");
}

// Renaming a connection in its field saves the list.
TEST_F(ConnsFile, RenameSaves) {
    TempDataDir dir;
    const FieldHooks saved = fieldHooks;
    installFieldHooks();
    conns.push_back({marketByCode("HLF"), L"old", true, 7});
    EXPECT_TRUE(fieldHooks.connRename(0, L"Hyper"));
    EXPECT_FALSE(fieldHooks.connRename(1, L"nobody"));
    fieldHooks = saved;
    EXPECT_EQ(connsFile(), "HLF 1 7 01x Hyper\n");
}

namespace {

void putConns(const std::string& bytes) {
    std::FILE* f = openFile(dataDir() + L"\\conns.txt", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

// What connsSave writes reads back to the same bytes.
TEST_F(ConnsFile, LoadReadsWhatSaveWrites) {
    TempDataDir dir;
    EXPECT_FALSE(connsLoad());   // no file yet
    EXPECT_TRUE(conns.empty());
    const std::string text = "BNF 1 1733608 01x Binance main\nOKF 0 6251368 10x Мой  OKX \nGTS 1 255 11x Гейт спот\n"
                             "BNF 0 -1 00x second of a market\n";
    putConns(text);
    ASSERT_TRUE(connsLoad());
    ASSERT_EQ(conns.size(), 4u);
    EXPECT_EQ(conns[1].name, L"Мой  OKX ");
    EXPECT_TRUE(conns[1].demo);
    EXPECT_FALSE(conns[0].fresh);
    EXPECT_EQ(connsText(conns), text);
    EXPECT_EQ(dir.logText(), "");
}

TEST_F(ConnsFile, LineForms) {
    std::vector<Conn> got;
    EXPECT_TRUE(connsParse("OKF 1 6251368 00x\nBNS 1 1733608 Binance spot\nGTF 1 255 01xname\nKRS 1 9 11x \n", got).empty());
    ASSERT_EQ(got.size(), 4u);
    struct Want {
        const char* code;
        bool on, demo, autoConnect;
        std::wstring name;
        int32_t rgb;
    } want[] = {
        {"OKF", false, false, false, L"OKX: Futures", 6251368},   // connected, but auto-connect is off
        {"BNS", true, false, true, L"Binance spot", 1733608},     // no flag digits
        {"GTF", true, false, true, L"01xname", 255},              // no blank after "x": all of it is the name
        {"KRS", true, true, true, std::wstring(marketTable[marketByCode("KRS")].name), 9},
    };
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].code);
        EXPECT_EQ(got[i].exch, marketByCode(want[i].code));
        EXPECT_EQ(got[i].enabled, want[i].on);
        EXPECT_EQ(got[i].demo, want[i].demo);
        EXPECT_EQ(got[i].autoConnect, want[i].autoConnect);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].color, want[i].rgb);
    }
}

// Bad lines cost only themselves, each with a day-log line; nothing crashes.
TEST_F(ConnsFile, BadInputLoadsWhatItCan) {
    TempDataDir dir;
    std::string text = "BNF 1\n"                        // cut line
                       "ZZZ 1 5 01x nowhere\n"          // unknown market
                       "BYF x 5 01x bad number\n"
                       "BYF 1 99999999999 01x overflow\n"
                       "BYS 1 7 01x tab\there\x01\x1b" "end\n"
                       "\n"
                       "HLF 1 3 01x " + std::string(5000, 'n') + "\n"
                       "OKS 1 4 01x cut at the end";
    putConns(text);
    ASSERT_TRUE(connsLoad());
    ASSERT_EQ(conns.size(), 3u);
    EXPECT_EQ(conns[0].name, L"tab here  end");
    EXPECT_EQ(conns[1].name.size(), maxConnNameBytes);
    EXPECT_EQ(conns[2].name, L"cut at the end");
    const std::string log = dir.logText();
    for (const char* want : {"строка 1 пропущена (неполная строка", "строка 2 пропущена (неизвестный рынок)",
                             "строка 3 пропущена", "строка 4 пропущена", "строка 5: управляющие символы",
                             "строка 7: имя длиннее"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    // Written again, every line is one of its own.
    const std::string again = connsText(conns);
    EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 3);
}

// An existing conns.txt that could not be read counted as missing: start-up
// made connections of its own and saved them over the user's list.
TEST_F(ConnsFile, AnUnreadableFileIsNotTakenForAMissingOne) {
    TempDataDir dir;
    EXPECT_FALSE(connsLoad());   // missing: start-up may make its own
    std::filesystem::create_directories(dir.fs() / "conns.txt");   // there, and fails to read
    EXPECT_TRUE(connsLoad());
    EXPECT_TRUE(conns.empty());
    EXPECT_NE(dir.logText().find("conns.txt: файл есть, но не читается"), std::string::npos);
    // The first save moves it aside instead of writing over it.
    conns.push_back({marketByCode("BNF"), L"main", true, 1});
    connsSave();
    ASSERT_TRUE(flushFileWrites());
    EXPECT_FALSE(keptAsideAs(dir.path() + L"\\conns.txt").empty());
    EXPECT_NE(connsFile().find("main"), std::string::npos);
}

// A huge file is read up to its limit, whole lines only, with one log line.
TEST_F(ConnsFile, HugeFileReadsItsStart) {
    TempDataDir dir;
    std::string text;
    while (text.size() <= maxConnsFileBytes + 4096) text += "BNF 1 1 01x " + std::string(100, 'a') + "\n";
    putConns(text);
    ASSERT_TRUE(connsLoad());
    EXPECT_EQ(conns.size(), maxConnsFileBytes / 113);
    EXPECT_NE(dir.logText().find("conns.txt: файл больше"), std::string::npos);
}

namespace {

std::vector<std::string> journalTexts() {
    std::lock_guard<std::mutex> lock(appJournal.mu);
    std::vector<std::string> out;
    for (const JournalEntry& e : appJournal.entries) out.push_back(e.text);
    return out;
}

}  // namespace

// A save that cannot reach the disk was silent: the connections were lost at
// the next start without a word. It is said once, in the day log and the journal.
TEST_F(ConnsFile, FailedSaveIsReportedOnce) {
    TempDataDir dir;
    {
        std::lock_guard<std::mutex> lock(appJournal.mu);
        appJournal.entries.clear();
    }
    conns.push_back({marketByCode("BNF"), L"main", true, 1});
    std::filesystem::remove_all(dir.fs());   // a file where the folder was: nowhere to write
    std::FILE* block = std::fopen(dir.fs().string().c_str(), "wb");
    ASSERT_NE(block, nullptr);
    std::fclose(block);
    connsSave();
    EXPECT_FALSE(flushFileWrites());
    connsSave();
    EXPECT_FALSE(flushFileWrites());
    std::vector<std::string> texts = journalTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Подключения не сохранены: conns.txt не записан (", 0), 0u) << texts[0];
    std::filesystem::remove(dir.fs());
    std::filesystem::create_directories(dir.fs());
    EXPECT_TRUE(flushFileWrites());   // kept queued: written once the disk takes it
    EXPECT_EQ(connsFile(), "BNF 1 1 01x main\n");
    EXPECT_EQ(journalTexts().size(), 1u);
    setFileWriteFailNote(dir.path() + L"\\conns.txt", nullptr);
}

TEST_F(ConnsFile, SpecLinesRoundTrip) {
    std::vector<Conn> got;
    EXPECT_TRUE(connsParse("BNF 1 1733608 01x Binance main\n", got).empty());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(connsText(got), "BNF 1 1733608 01x Binance main\n");
}

using ConnCards = ConnsTest;

TEST_F(ConnCards, LogKeepsThe300NewestLines) {
    TempDataDir dir;
    connLogClock = [] {
        LocalStamp t;
        t.hour = 9;
        t.minute = 5;
        t.second = 7;
        return t;
    };
    for (int i = 0; i <= 300; ++i) connLog(L"строка " + std::to_wstring(i));
    connLogClock = nullptr;
    const std::vector<std::wstring> lines = connLogLines();
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines.front(), L"[09:05:07] строка 1");
    EXPECT_EQ(lines.back(), L"[09:05:07] строка 300");
    EXPECT_NE(dir.logText().find("[Подключения] строка 300"), std::string::npos);
}

TEST_F(ConnCards, CardGeometry) {
    EXPECT_EQ(connCardHeight(marketByCode("BNF")), 32 * 2 + 308);
    EXPECT_EQ(connCardHeight(marketByCode("LTF")), 32 * 4 + 308);
    EXPECT_EQ(connCardHeight(-1), 246);
    for (const char* code : {"BNF", "OKF", "LTF", "BYS"}) conns.push_back({marketByCode(code), L"c", true, 1});
    conns[2].expanded = true;
    const int saved = connsScroll;
    connsScroll = 2;
    EXPECT_EQ(connCardRect(10, 100, 300, 1).top, 100 - 10000);
    EXPECT_EQ(connCardRect(10, 100, 300, 2), (RectF{10, 100, 300, 100 + 40 + 32 * 4 + 308 - 2}));
    EXPECT_EQ(connCardRect(10, 100, 300, 3), (RectF{10, 100 + 40 + 32 * 4 + 308, 300, 100 + 40 + 32 * 4 + 308 + 38}));
    connsScroll = 0;
    EXPECT_EQ(connCardRect(0, 0, 100, 1), (RectF{0, 40, 100, 78}));
    connsScroll = saved;
}

// The check box and the delete button indexed the list without a check.
TEST_F(ConnCards, OperationsOutsideTheListDoNothing) {
    TempDataDir dir;
    conns.push_back({marketByCode("BNF"), L"main", true, 1});
    const ConnHooks savedHooks = connHooks;
    int asked = 0;
    connHooks.ask = [&](const std::wstring&, AskIcon) { return ++asked, true; };
    for (int index : {-1, 1, 1000}) {
        toggleAutoConnect(index);
        setConnColor(index, 5);
        deleteConn(index);
    }
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_TRUE(conns[0].autoConnect);
    EXPECT_EQ(conns[0].color, 1);
    toggleAutoConnect(0);
    setConnColor(0, 255);
    EXPECT_EQ(connsFile(), "BNF 1 255 00x main\n");
    connHooks = savedHooks;
}

TEST_F(ConnCards, DeletingTheLastConnectionOfAMarketEmptiesItsPanels) {
    TempDataDir dir;
    const ConnHooks savedHooks = connHooks;
    std::vector<std::wstring> questions;
    std::vector<Exch> cleared;
    int layoutChanges = 0;
    bool answer = false;
    connHooks.ask = [&](const std::wstring& q, AskIcon icon) {
        EXPECT_EQ(icon, AskIcon::Question);
        questions.push_back(q);
        return answer;
    };
    connHooks.clearPanels = [&](Exch m) { cleared.push_back(m); };
    connHooks.layoutChanged = [&] { ++layoutChanges; };
    conns.push_back({marketByCode("BNF"), L"first", true, 1});
    conns.push_back({marketByCode("BNF"), L"second", true, 2});
    deleteConn(0);   // No
    EXPECT_EQ(conns.size(), 2u);
    EXPECT_EQ(questions.at(0), L"Удалить подключение «first»? Ключи биржи остаются сохранёнными.");
    answer = true;
    deleteConn(0);   // another of the market remains: panels stay
    EXPECT_TRUE(cleared.empty());
    EXPECT_EQ(layoutChanges, 1);
    deleteConn(0);
    EXPECT_EQ(cleared, std::vector<Exch>{marketByCode("BNF")});
    EXPECT_EQ(layoutChanges, 2);
    EXPECT_TRUE(conns.empty());
    EXPECT_EQ(connsFile(), "");
    const std::vector<std::wstring> log = connLogLines();
    EXPECT_NE(log.back().find(L"[second] Удалено"), std::wstring::npos);
    connHooks = savedHooks;
}

TEST(SymbolCopyText, KeyPrefixSideAndPair) {
    auto info = [](const char* code, const char* base, const char* quote) {
        SymbolInfo s;
        s.market = marketByCode(code);
        s.base = base;
        s.quote = quote;
        return s;
    };
    EXPECT_EQ(symbolCopyText(info("BYF", "BTC", "USDT")), "BYBIT:F:BTCUSDT");
    EXPECT_EQ(symbolCopyText(info("HLF", "BTC", "USDC")), "HL:F:BTCUSDC");
    EXPECT_EQ(symbolCopyText(info("KRS", "XBT", "USD")), "KRAKEN:S:XBTUSD");
    EXPECT_EQ(symbolCopyText(info("OKS", "ETH", "USDT")), "OKX:S:ETHUSDT");
}
