#include "accounts/conns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "accounts/field_hooks.h"
#include "core/data_folder.h"
#include "core/file_writer.h"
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
        savedList_ = connsList;
        savedHook_ = connNameHook;
        connsList.clear();
        installConnHooks();
    }
    void TearDown() override {
        connsList = savedList_;
        connNameHook = savedHook_;
    }

private:
    std::vector<ConnEntry> savedList_;
    std::function<std::optional<std::wstring>(Exch)> savedHook_;
};
using MarketName = ConnsTest;
using InMarketFilter = ConnsTest;

TEST_F(MarketName, PrefersFirstConnection) {
    EXPECT_EQ(marketName(3), L"Bybit: Spot");
    connsList.push_back({2, L"Основной", true});
    connsList.push_back({3, L"Спот 1", false});
    connsList.push_back({3, L"Спот 2", true});
    EXPECT_EQ(marketName(3), L"Спот 1");
    EXPECT_EQ(marketName(2), L"Основной");
    EXPECT_EQ(marketName(4), L"Hyperliquid: Futures");
}

TEST_F(InMarketFilter, ConnectionChosenMarketAndFilterText) {
    connsList = {{0, L"Мой бинанс", false}, {0, L"Основной", true}, {2, L"Bybit", true}, {6, L"OKX", false}};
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
    connsList.push_back({marketByCode("BNF"), L"Binance main", true, 1733608});
    ConnEntry okx{marketByCode("OKF"), L"", false, 0x5F6368, true};
    okx.autoConnect = false;
    connsList.push_back(okx);
    connsList.push_back({marketByCode("GTS"), L"Гейт спот", true, 255});
    ASSERT_TRUE(connsSave());
    EXPECT_EQ(connsFile(), "BNF 1 1733608 01x Binance main\nOKF 0 6251368 10x \nGTS 1 255 01x Гейт спот\n");
    // The list shrinks: the whole file is written again.
    connsList.erase(connsList.begin());
    ASSERT_TRUE(connsSave());
    EXPECT_EQ(connsFile(), "OKF 0 6251368 10x \nGTS 1 255 01x Гейт спот\n");
}

// A name holding a line break cannot add a connection line of its own, and
// an entry without a market is not written.
TEST_F(ConnsFile, NameNeverSpillsIntoAnotherLine) {
    connsList.push_back({marketByCode("BYF"), L"main\nBNF 1 0 01x fake\r", true, 1});
    connsList.push_back({-1, L"none", true, 2});
    connsList.push_back({marketCount, L"none", true, 3});
    EXPECT_EQ(connsText(connsList), "BYF 1 1 01x main BNF 1 0 01x fake \n");
}

// Renaming a connection in its field saves the list.
TEST_F(ConnsFile, RenameSaves) {
    TempDataDir dir;
    const FieldHooks saved = fieldHooks;
    installFieldHooks();
    connsList.push_back({marketByCode("HLF"), L"old", true, 7});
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
    EXPECT_TRUE(connsList.empty());
    const std::string text = "BNF 1 1733608 01x Binance main\nOKF 0 6251368 10x Мой  OKX \nGTS 1 255 11x Гейт спот\n"
                             "BNF 0 -1 00x second of a market\n";
    putConns(text);
    ASSERT_TRUE(connsLoad());
    ASSERT_EQ(connsList.size(), 4u);
    EXPECT_EQ(connsList[1].name, L"Мой  OKX ");
    EXPECT_TRUE(connsList[1].demo);
    EXPECT_FALSE(connsList[0].fresh);
    EXPECT_EQ(connsText(connsList), text);
    EXPECT_EQ(dir.logText(), "");
}

TEST_F(ConnsFile, LineForms) {
    std::vector<ConnEntry> got;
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
        EXPECT_EQ(got[i].market, marketByCode(want[i].code));
        EXPECT_EQ(got[i].on, want[i].on);
        EXPECT_EQ(got[i].demo, want[i].demo);
        EXPECT_EQ(got[i].autoConnect, want[i].autoConnect);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].rgb, want[i].rgb);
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
    ASSERT_EQ(connsList.size(), 3u);
    EXPECT_EQ(connsList[0].name, L"tab here  end");
    EXPECT_EQ(connsList[1].name.size(), maxConnNameBytes);
    EXPECT_EQ(connsList[2].name, L"cut at the end");
    const std::string log = dir.logText();
    for (const char* want : {"строка 1 пропущена (неполная строка", "строка 2 пропущена (неизвестный рынок)",
                             "строка 3 пропущена", "строка 4 пропущена", "строка 5: управляющие символы",
                             "строка 7: имя длиннее"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    // Written again, every line is one of its own.
    const std::string again = connsText(connsList);
    EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 3);
}

// An existing conns.txt that could not be read counted as missing: start-up
// made connections of its own and saved them over the user's list.
TEST_F(ConnsFile, AnUnreadableFileIsNotTakenForAMissingOne) {
    TempDataDir dir;
    EXPECT_FALSE(connsLoad());   // missing: start-up may make its own
    std::filesystem::create_directories(dir.fs() / "conns.txt");   // there, and fails to read
    EXPECT_TRUE(connsLoad());
    EXPECT_TRUE(connsList.empty());
    EXPECT_NE(dir.logText().find("conns.txt: файл есть, но не читается"), std::string::npos);
    // The first save moves it aside instead of writing over it.
    connsList.push_back({marketByCode("BNF"), L"main", true, 1});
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
    EXPECT_EQ(connsList.size(), maxConnsFileBytes / 113);
    EXPECT_NE(dir.logText().find("conns.txt: файл больше"), std::string::npos);
}
