/*
 * Checks the proxy settings from the text of proxies.txt through the in-memory list and rules down
 * to the route a host gets and the sockets that are closed. Most tests run on the ProxyState
 * fixture, which gives them a temporary data folder, a cleared global state and hooks that record
 * questions and journal errors. The usual path is to fill the list, call an operation, then look
 * at the globals, the saved file and the log. Rules change only after proxiesLoad, a save or
 * proxyChanged, and a lookup also needs the hook that proxyInstall or proxiesLoad sets.
 */
#include "net/proxies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/globals.h"
#include "core/sealed.h"
#include "net/websocket.h"
#include "proxy_state.h"
#include "temp_data_dir.h"

namespace {

// The result starts at -1, which exchId maps to an empty id, and the return value of parseMarket
// is not looked at. A mistyped code in a test therefore gives no message of its own.
Exch ex(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

// Fresh proxy state in a data folder of the test's own; seals with the
// host stand-in (real DPAPI under Wine). The guard puts the hooks back.
struct ProxyState : ::testing::Test {
    // Declared first, so it is destroyed last: the hooks that capture this fixture stay until
    // TearDown and the other members are done.
    ProxyStateGuard guard;
    std::unique_ptr<TempDataDir> dir;
    std::vector<std::wstring> asked;
    // What the question hook returns. It is read at the moment of the question, so a test can
    // switch between No and Yes from one call to the next.
    bool answer = true;
    std::vector<std::string> journal;

    // Closes the log before the data folder changes, so that no log file of the previous folder
    // stays open. The sealer is chosen before the test body runs, because proxiesText seals
    // passwords as soon as it is called.
    void SetUp() override {
        dayLog().close();
        dir = std::make_unique<TempDataDir>();
#ifndef _WIN32
        useTestSealer("tester");
#endif
        reset();
        proxyAskHook = [this](const std::wstring& t) {
            asked.push_back(t);
            return answer;
        };
        proxyJournalHook = [this](const std::string& t) { journal.push_back(t); };
    }
    // The log is closed before the folder object goes, since Windows does not normally delete a
    // file that is still open.
    void TearDown() override {
#ifndef _WIN32
        stopTestSealer();
#endif
        dayLog().close();
        dir.reset();
    }
    static void reset() { resetProxyState(); }
    // ASSERT_TRUE returns from the function it stands in, so this helper has to be void. A failed
    // write ends the helper and marks the test as failed, but the test body goes on.
    void writeProxies(const std::string& text) { ASSERT_TRUE(writeFileAtomic(proxiesPath(), text)); }
    std::string fileText() { return readFile(proxiesPath()); }
    std::string logText() { return dir->logText(); }
    // User and password stay empty and socks5 stays false, so the row is a plain HTTP proxy
    // without a login. Each call also draws a fresh row id.
    static ProxyDef httpRow(const wchar_t* name, const wchar_t* host, int port) {
        ProxyDef d;
        d.name = name;
        d.host = host;
        d.port = port;
        return d;
    }
    // Replaces the list and nothing else: no rules are built and nothing is saved. It takes
    // proxyListMutex itself, and that mutex is not recursive, so the caller must not hold it.
    void setRows(std::vector<ProxyDef> rows) {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        proxyList = std::move(rows);
    }
};

// Asks the slot the way a request does. Without a rule the returned pick is normally empty, which
// looks the same as a rule with an empty route; `hit` tells the two apart. With an empty slot the
// && stops before the call.
ProxyPick lookup(const wchar_t* host, bool orders, bool* hit = nullptr) {
    ProxyPick p;
    bool h = proxyChoiceHook && proxyChoiceHook(host, orders, p);
    if (hit) *hit = h;
    return p;
}

}  // namespace

// Futures and spot codes of one exchange share one id, as BNF and BNS do, which is why a single
// rule can cover both. HTX, Poloniex and the two numbers that are no known market give an empty
// id, and that never matches a host.
TEST(ExchangeIds, EveryMarketHasItsPattern) {
    EXPECT_EQ(exchId(ex("BNF")), "binance");
    EXPECT_EQ(exchId(ex("BNS")), "binance");
    EXPECT_EQ(exchId(ex("ASS")), "aster");
    EXPECT_EQ(exchId(ex("HLF")), "hyperliquid");
    EXPECT_EQ(exchId(ex("KCS")), "kucoin");
    EXPECT_EQ(exchId(ex("GTF")), "gate");
    EXPECT_EQ(exchId(ex("BGS")), "bitget");
    EXPECT_EQ(exchId(ex("MXF")), "mexc");
    EXPECT_EQ(exchId(ex("BXS")), "bingx");
    EXPECT_EQ(exchId(ex("LTF")), "lighter");
    EXPECT_EQ(exchId(ex("BYF")), "bybit");
    EXPECT_EQ(exchId(ex("OKS")), "okx");
    EXPECT_EQ(exchId(ex("KRS")), "kraken");
    EXPECT_EQ(exchId(ex("HXF")), "");
    EXPECT_EQ(exchId(ex("PLS")), "");
    EXPECT_EQ(exchId(-1), "");
    EXPECT_EQ(exchId(26), "");
}

TEST_F(ProxyState, FileRoundTripKeepsEveryRecordKind) {
    ProxyFile f;
    ProxyDef a = httpRow(L"Офис", L"10.0.0.1", 3128);
    a.user = L"иван";
    a.password = L"пароль 1";
    ProxyDef b = httpRow(L"", L"socks.example", 1080);
    b.socks5 = true;
    f.list = {a, b};
    // The braces are row, orders, data, in the same order as the three numbers of a C line: {0,
    // true, false} is written as "0 1 0".
    f.markets[ex("BNF")] = {0, true, false};
    f.markets[ex("KRS")] = {1, false, true};
    f.keysInMemory = {"Binance", "Kraken 2"};
    f.routes[ex("BYF")] = {true, false, false};
    f.routes[ex("OKF")] = {false, false, false};
    f.updProxy = 1;
    const std::string text = proxiesText(f);
    EXPECT_EQ(text.substr(0, 6), "D -2\r\n");
    // An empty name, user or password is written as "-", so that the field is visibly there;
    // reading turns it back into an empty string, as the check of the second row's name shows.
    EXPECT_NE(text.find("P\t-\tsocks.example\t1080\t-\t-\tsocks5\r\n"), std::string::npos);
    // Besides the single lines this fixes their order: markets, names kept in memory, server
    // routes, then the update row. Within the C lines the order is that of the map's keys.
    EXPECT_NE(text.find("C BNF 0 1 0\r\nC KRS 1 0 1\r\nS Binance\r\nS Kraken 2\r\nV BYF 1 0 0\r\nU 1\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("V OKF"), std::string::npos);   // no flag set: no line
    EXPECT_EQ(text.find("пароль"), std::string::npos);  // never in the clear
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;

    ProxyFile g = parseProxiesText(text);
    ASSERT_EQ(g.list.size(), 2u);
    EXPECT_EQ(g.list[0].name, L"Офис");
    EXPECT_EQ(g.list[0].host, L"10.0.0.1");
    EXPECT_EQ(g.list[0].port, 3128);
    EXPECT_EQ(g.list[0].user, L"иван");
    EXPECT_EQ(g.list[0].password, L"пароль 1");
    EXPECT_FALSE(g.list[0].socks5);
    EXPECT_EQ(g.list[1].name, L"");
    EXPECT_TRUE(g.list[1].socks5);
    EXPECT_EQ(g.markets.size(), 2u);
    EXPECT_EQ(g.markets[ex("BNF")].row, 0);
    EXPECT_FALSE(g.markets[ex("BNF")].data);
    EXPECT_EQ(g.keysInMemory, f.keysInMemory);
    EXPECT_TRUE(g.routes[ex("BYF")].clusters);
    EXPECT_EQ(g.updProxy, 1);
}

TEST_F(ProxyState, MalformedLinesAreSkippedAndTheRestLoads) {
    const std::string text =
        "D x\r\n"
        "P\tonly\tfour\t1\r\n"                   // 4 fields
        "P\tfive\th5\t81\tu\t-\r\n"              // 5 fields: HTTP
        "P\tupper\th6\t82\t-\t-\tSOCKS5\r\n"     // not "socks5" exactly: HTTP
        "P\tsocks\th7\t83\t-\t-\tsocks5\textra\r\n"
        "P\tbadseal\th8\t84\t-\tzz\thttp\r\n"    // cannot unseal: empty password
        "P\todd\th9\t85\t-\tabc\thttp\r\n"
        "Pnotab\r\n"
        "C BNF 0 1\r\n"                           // three values
        "C XXX 0 1 1\r\n"                         // unknown market
        "C BNS 1 x 1\r\n"
        "C BYF 2 0 1\r\n"
        "V OKF 1\r\n"
        "V ZZZ 1 1 1\r\n"
        "V OKS 1 1 1\r\n"                         // clusters only
        "U 7\r\n"
        "\r\n"
        "garbage \x01\xff\r\n"
        "S \r\n"
        "C KRS 1 1 1";                            // no line end at the end
    // Twenty lines go in. Reading does not stop at a bad one, and the last line counts although it
    // has no line end.
    ProxyFile f = parseProxiesText(text);
    ASSERT_EQ(f.list.size(), 5u);
    EXPECT_EQ(f.list[0].name, L"five");
    EXPECT_EQ(f.list[0].user, L"u");
    EXPECT_FALSE(f.list[0].socks5);
    EXPECT_FALSE(f.list[1].socks5);
    EXPECT_TRUE(f.list[2].socks5);
    EXPECT_EQ(f.list[3].password, L"");
    EXPECT_EQ(f.list[4].password, L"");
    // Only BYF and KRS are left: the BNF line is one value short, XXX is no market and the BNS
    // line has a letter where a number belongs.
    EXPECT_EQ(f.markets.size(), 2u);
    EXPECT_EQ(f.markets.count(ex("BYF")), 1u);
    EXPECT_EQ(f.markets.count(ex("KRS")), 1u);
    EXPECT_EQ(f.routes.size(), 1u);
    EXPECT_TRUE(f.routes[ex("OKS")].clusters);
    EXPECT_FALSE(f.routes[ex("OKS")].book);
    EXPECT_FALSE(f.routes[ex("OKS")].ticks);
    // The row number is kept as read although the list has five rows. Parsing does not check
    // references against the list, so code that uses such a number has to check the range.
    EXPECT_EQ(f.updProxy, 7);
    // "S " with nothing after the space gives one empty name and is not dropped.
    EXPECT_EQ(f.keysInMemory, std::vector<std::string>{""});
    EXPECT_EQ(f.problems, (std::vector<std::string>{
                              "строка 1: «x» не целое число",
                              "строка 2: меньше пяти полей",
                              "строка 9: меньше четырёх полей",
                              "строка 10: рынок «XXX» неизвестен",
                              "строка 11: «x» не целое число",
                              "строка 13: меньше четырёх полей",
                              "строка 14: рынок «ZZZ» неизвестен",
                          }));
}

// A port that is not a whole number from 1 to 65535 becomes 0 and is reported, but the row stays.
// Dropping it would lose the user's other entries and shift the index of the rows after it, to
// which C and U lines refer.
TEST_F(ProxyState, RowWithABadPortKeepsItsOtherFields) {
    const ProxyFile f = parseProxiesText("P\tmine\th1\t8080x\tu\t-\thttp\r\n"
                                         "P\tbig\th2\t70000\t-\t-\tsocks5\r\n"
                                         "U 1x\r\n");
    ASSERT_EQ(f.list.size(), 2u);
    EXPECT_EQ(f.list[0].name, L"mine");
    EXPECT_EQ(f.list[0].user, L"u");
    EXPECT_EQ(f.list[0].port, 0);
    EXPECT_EQ(f.list[1].port, 0);
    EXPECT_TRUE(f.list[1].socks5);
    // A U line that does not parse leaves the default, -1, which means direct.
    EXPECT_EQ(f.updProxy, -1);
    EXPECT_EQ(f.problems, (std::vector<std::string>{
                              "строка 1: порт «8080x» не число 1..65535",
                              "строка 2: порт «70000» не число 1..65535",
                              "строка 3: «1x» не целое число",
                          }));
    // The port goes back to the file as 0, so a save keeps the row in its damaged but repairable
    // state.
    EXPECT_NE(proxiesText(f).find("P\tmine\th1\t0\tu\t"), std::string::npos);
}

TEST_F(ProxyState, TabInANameDoesNotShiftTheFieldsOfItsRow) {
    ProxyFile f;
    ProxyDef d = httpRow(L"a\tb\r\nc", L"h", 1);
    d.user = L"x\ty";
    f.list = {d};
    ProxyFile g = parseProxiesText(proxiesText(f));
    ASSERT_EQ(g.list.size(), 1u);
    // Tab, CR and LF each become one space, so "\r\n" leaves two spaces between b and c. Left in
    // place, a tab would start a new field and a line end would cut the row in two.
    EXPECT_EQ(g.list[0].name, L"a b  c");
    EXPECT_EQ(g.list[0].host, L"h");
    EXPECT_EQ(g.list[0].port, 1);
    EXPECT_EQ(g.list[0].user, L"x y");
}

TEST_F(ProxyState, OldRowsBecomeNoProxyAndTheDLineIsRewritten) {
    writeProxies("D 3\r\nP\tA\th\t1\t-\t-\thttp\r\nC BNF -1 1 1\r\nC BNS -2 1 1\r\nC BYF 0 1 1\r\nV BNF 1 1 1\r\n");
    proxiesLoad();
    // The file says 3, but the value read from the D line is not kept after a load.
    EXPECT_EQ(defaultProxy, -2);
    // The old special rows -1 and -2 both turn into -3 on load, while a real row such as 0 for BYF
    // is left alone.
    EXPECT_EQ(marketProxies[ex("BNF")].row, proxyRowNone);
    EXPECT_EQ(marketProxies[ex("BNS")].row, proxyRowNone);
    EXPECT_EQ(marketProxies[ex("BYF")].row, 0);
    EXPECT_TRUE(proxyChoiceHook);
    proxiesSave();
    const std::string t = fileText();
    EXPECT_EQ(t.substr(0, 6), "D -2\r\n");
    EXPECT_NE(t.find("C BNF -3 1 1\r\n"), std::string::npos);
    // The book and ticks flags of the old line are dropped on reading, so "1 1 1" comes back as "1
    // 0 0".
    EXPECT_NE(t.find("V BNF 1 0 0\r\n"), std::string::npos);
}

TEST_F(ProxyState, FormerSingleProxyBecomesTheFirstRowOnlyWithoutAFile) {
    struct Case {
        const char* name;
        const char* file;   // nullptr: no file
        int32_t mode;
        const wchar_t* address;
        std::size_t rows;
        const wchar_t* host;
        int32_t port;
    };
    // The last cases mark the border: a file of zero bytes counts as no line, so the old setting
    // is taken over, while a single blank line is enough to keep it out. An address without a port
    // gets 8080.
    const Case cases[] = {
        {"host and port", nullptr, 2, L"10.1.1.1:3128", 1, L"10.1.1.1", 3128},
        {"no port", nullptr, 2, L"proxy.lan", 1, L"proxy.lan", 8080},
        {"empty file", "", 2, L"p:1", 1, L"p", 1},
        {"mode not 2", nullptr, 1, L"p:1", 0, L"", 0},
        {"no address", nullptr, 2, L"", 0, L"", 0},
        {"file with a line", "\r\n", 2, L"p:1", 0, L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Removes what an earlier case left behind; a file that is not there is no error for
        // remove. Without this, a "no file" case could read the file of the case before it.
        std::filesystem::remove(fsPath(proxiesPath()));
        if (c.file) writeProxies(c.file);
        legacyProxySetting = {c.mode, c.address};
        proxiesLoad();
        // Taken after proxiesLoad, which locks the same mutex, and released at the end of each
        // pass, before the next reset and load.
        std::lock_guard<std::mutex> lock(proxyListMutex);
        ASSERT_EQ(proxyList.size(), c.rows);
        if (c.rows) {
            EXPECT_EQ(proxyList[0].name, L"Мой прокси");
            EXPECT_EQ(proxyList[0].host, c.host);
            EXPECT_EQ(proxyList[0].port, c.port);
            EXPECT_FALSE(proxyList[0].socks5);
            EXPECT_TRUE(proxyList[0].user.empty());
        }
    }
}

#ifndef _WIN32
// The next start as the right user, or after the data-protection service came
// back, must still find the password.
TEST_F(ProxyState, UnsealablePasswordIsWrittenBackUnchanged) {
    ProxyFile f;
    ProxyDef d = httpRow(L"A", L"h", 1);
    d.password = L"secret";
    // A row that never had a password stands beside the sealed one, to show that its "-" is not
    // mistaken for a field that failed to unseal.
    ProxyDef none = httpRow(L"B", L"h", 2);
    f.list = {d, none};
    writeProxies(proxiesText(f));
    const std::string before = fileText();
    useTestSealer("someone else");
    proxiesLoad();
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        ASSERT_EQ(proxyList.size(), 2u);
        EXPECT_EQ(proxyList[0].password, L"");
    }
    proxiesSave();
    // The comparison is byte for byte. It holds because the sealed text read from the file is
    // written back as it was; sealing the now empty password instead would lose the stored one for
    // good.
    EXPECT_EQ(fileText(), before);
    useTestSealer("tester");
    ProxyFile g = parseProxiesText(fileText());
    ASSERT_EQ(g.list.size(), 2u);
    // With the right sealer in place again the text written by the other user's session still
    // opens, which is the point of keeping it.
    EXPECT_EQ(g.list[0].password, L"secret");
    EXPECT_EQ(g.list[1].password, L"");
    EXPECT_NE(logText().find("! Не удалось расшифровать пароль прокси «A»: сохранён без изменений, введите пароль заново\r\n"),
              std::string::npos);
}
#endif

TEST_F(ProxyState, PasswordSealedForAnotherUserLoadsEmpty) {
    ProxyFile f;
    ProxyDef d = httpRow(L"A", L"h", 1);
    d.password = L"secret";
    f.list = {d};
    const std::string text = proxiesText(f);
#ifndef _WIN32
    useTestSealer("someone else");
    EXPECT_EQ(parseProxiesText(text).list.at(0).password, L"");
    useTestSealer("tester");
#endif
    // The same text opens again for the first user, so the empty password above came from the
    // sealer and not from the text.
    EXPECT_EQ(parseProxiesText(text).list.at(0).password, L"secret");
    // A damaged sealed text loads as no password, the row stays.
    std::string damaged = text;
    // The pattern is port, user and their tabs, five characters long, so adding 5 lands on the
    // first character of the sealed field.
    const std::size_t at = damaged.find("\t1\t-\t") + 5;
    // Picks a character that differs from the present one in either case, so the text is certain
    // to be changed.
    damaged[at] = damaged[at] == '0' ? '1' : '0';
    ProxyFile g = parseProxiesText(damaged);
    ASSERT_EQ(g.list.size(), 1u);
    EXPECT_EQ(g.list[0].password, L"");
}

TEST_F(ProxyState, RoutesOfRowsAndTheirLabels) {
    ProxyDef http = httpRow(L"Офис", L"10.0.0.1", 3128);
    http.user = L"u";
    http.password = L"p";
    ProxyDef socks = httpRow(L"", L"127.0.0.1", 9);
    socks.socks5 = true;
    socks.user = L"su";
    socks.password = L"sp";
    setRows({http, socks});

    ProxyPick h = routeOfProxy(0);
    EXPECT_EQ(h.proxy, L"10.0.0.1:3128");
    EXPECT_EQ(h.user, L"u");
    EXPECT_EQ(h.password, L"p");
    EXPECT_FALSE(h.direct);
    EXPECT_EQ(h.label, L"Офис, HTTP");

    // A SOCKS5 row goes through its bridge with the bridge's own login, never
    // with the user's proxy login.
    ProxyPick s = routeOfProxy(1);
    EXPECT_EQ(s.proxy.substr(0, 10), L"127.0.0.1:");
    EXPECT_NE(s.proxy, L"127.0.0.1:1");
    EXPECT_FALSE(s.user.empty());
    EXPECT_NE(s.user, L"su");
    EXPECT_NE(s.password, L"sp");
    EXPECT_EQ(s.label, L"127.0.0.1, SOCKS5");
    EXPECT_EQ(routeOfProxy(1).proxy, s.proxy);   // one bridge per proxy and login

    ProxyPick d = routeOfProxy(proxyRowDirect);
    EXPECT_TRUE(d.direct);
    EXPECT_TRUE(d.proxy.empty());
    // The list has rows 0 and 1, so 2 is the first index past its end. Such rows give an empty
    // pick with the direct flag clear, unlike proxyRowDirect, which sets the flag.
    for (int32_t row : {proxyRowNone, proxyRowWindows, 2, 99}) {
        ProxyPick e = routeOfProxy(row);
        EXPECT_FALSE(e.direct);
        EXPECT_TRUE(e.proxy.empty());
        EXPECT_TRUE(e.label.empty());
    }
    EXPECT_EQ(proxyLabel(proxyRowNone), L"без прокси");
    EXPECT_EQ(proxyLabel(proxyRowDirect), L"без прокси");
    EXPECT_EQ(proxyLabel(proxyRowWindows), L"как в Windows");
    EXPECT_EQ(proxyLabel(0), L"Офис");
    // A row without a name is shown by its host. The route label uses the same name and adds the
    // type.
    EXPECT_EQ(proxyLabel(1), L"127.0.0.1");
    EXPECT_EQ(proxyLabel(2), L"?");
    EXPECT_EQ(proxyLabel(-4), L"?");
}

TEST_F(ProxyState, LowerMarketWinsForAllHostsOfItsExchange) {
    setRows({httpRow(L"A", L"a.proxy", 1), httpRow(L"B", L"b.proxy", 2)});
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        marketProxies[ex("BNF")] = {0, true, true};
        marketProxies[ex("BNS")] = {1, true, true};
        marketProxies[ex("BYF")] = {1, false, true};   // data only
        marketProxies[ex("HXF")] = {0, true, true};    // no exchange id: no rule applies
        marketProxies[ex("OKF")] = {5, true, true};    // row beyond the list: no rule
    }
    // The lookup is installed first and the rules are built by the second call; without
    // proxyChanged the lookup would still answer from the old rules.
    proxyInstall();
    proxyChanged();
    // Both Binance markets have a proxy, BNF row 0 and BNS row 1. BNF comes first in the map, so
    // its rule answers for the spot host api.binance.com as well.
    EXPECT_EQ(lookup(L"fapi.binance.com", true).proxy, L"a.proxy:1");
    // The id is found in the host whatever the case of its letters.
    EXPECT_EQ(lookup(L"STREAM.Binance.COM", false).proxy, L"a.proxy:1");
    EXPECT_EQ(lookup(L"api.binance.com", true).label, L"A, HTTP");
    bool hit = true;
    // BYF has orders off and data on, so an order request finds no rule, while the data request
    // below gets row 1.
    lookup(L"api.bybit.com", true, &hit);
    EXPECT_FALSE(hit);
    EXPECT_EQ(lookup(L"stream.bybit.com", false).proxy, L"b.proxy:2");
    lookup(L"api.hbdm.com", true, &hit);
    EXPECT_FALSE(hit);
    lookup(L"www.okx.com", true, &hit);
    EXPECT_FALSE(hit);
    EXPECT_EQ(routeLabel(L"fapi.binance.com"), "через прокси «A, HTTP»");
    EXPECT_EQ(routeLabel(L"api.bybit.com"), "напрямую");   // its proxy carries data only
    EXPECT_EQ(routeLabel(L"api.kraken.com"), "напрямую");
}

TEST_F(ProxyState, RouteLabelWithoutHookIsDirect) {
    // Leaves the slot empty, so it converts to false and a label has to be made without asking it.
    proxyChoiceHook = nullptr;
    EXPECT_EQ(routeLabel(L"fapi.binance.com"), "напрямую");
}

TEST(RouteLabelW, NamesTheProxyOnlyWhenOneIsUsed) {
    ProxyPick socks{L"127.0.0.1:9050", L"u", L"p", false, L"Мой прокси, SOCKS5"};
    EXPECT_EQ(routeLabelW(false, socks), L"через прокси «Мой прокси, SOCKS5»");
    EXPECT_EQ(routeLabelW(true, socks), L"напрямую");
    ProxyPick none;
    // The decision rests on the proxy field: a label alone does not make a route go through a
    // proxy.
    none.label = L"left over";
    EXPECT_EQ(routeLabelW(false, none), L"напрямую");   // no proxy chosen is direct
    socks.direct = true;
    EXPECT_EQ(routeLabelW(false, socks), L"напрямую");
}

TEST_F(ProxyState, DeletingARowRenumbersEveryReference) {
    setRows({httpRow(L"A", L"a", 1), httpRow(L"B", L"b", 2), httpRow(L"C", L"c", 3)});
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        // Row 1 is about to go. Row 2 must become 1, row 1 must become "none" and row 0 must stay,
        // so the three markets cover a row above, at and below the deleted one.
        marketProxies[ex("BNF")] = {2, true, true};
        marketProxies[ex("BYF")] = {1, true, true};
        marketProxies[ex("OKF")] = {0, true, true};
        updProxy = 1;
        proxyPageRow = 1;
    }
    answer = false;
    deleteProxy(1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], L"Удалить прокси «B»?");
    EXPECT_EQ(proxyList.size(), 3u);   // No changes nothing
    answer = true;
    deleteProxy(1);
    // Locked only now, because deleteProxy takes the same mutex itself.
    std::lock_guard<std::mutex> lock(proxyListMutex);
    ASSERT_EQ(proxyList.size(), 2u);
    EXPECT_EQ(proxyList[1].name, L"C");
    EXPECT_EQ(marketProxies[ex("BNF")].row, 1);
    EXPECT_EQ(marketProxies[ex("BYF")].row, proxyRowNone);
    EXPECT_EQ(marketProxies[ex("OKF")].row, 0);
    EXPECT_EQ(updProxy, -1);
    EXPECT_EQ(proxyPageRow, -1);
    // The file already holds the new number: BNF was on row 2 and is saved as row 1.
    EXPECT_NE(readFile(proxiesPath()).find("C BNF 1 1 1"), std::string::npos);
}

// The Telegram bot's route follows the rows like the others: its own row
// gone it goes direct only (-1), a higher row drops by one, the automatic and
// direct routes stay; the bot's file is written only when the route moved.
TEST_F(ProxyState, DeletingARowMovesTheBotRouteWithTheRows) {
    // tgState is a global that the other tests share, so its route is put back at the end.
    const int before = tgState.route;
    struct Case {
        // Row 1 is deleted in each case. Route 2 drops to 1 and route 1 becomes -1, with one save
        // each; 0, -1 and -2 do not move and cause no save.
        int route, after, saves;
    } cases[] = {{2, 1, 1}, {1, -1, 1}, {0, 0, 0}, {-1, -1, 0}, {-2, -2, 0}};
    for (const Case& c : cases) {
        setRows({httpRow(L"A", L"a", 1), httpRow(L"B", L"b", 2), httpRow(L"C", L"c", 3)});
        tgState.route = c.route;
        int saves = 0;
        // 99 is no route of the table, so a value that the hook never set cannot pass for a right
        // one.
        int savedRoute = 99;
        // Notes the route at the moment of the save. Were the save to run before the move, the
        // file would keep the old number, and savedRoute would show it.
        tgRouteSaveHook = [&] {
            ++saves;
            savedRoute = tgState.route;
        };
        answer = false;
        deleteProxy(1);
        EXPECT_EQ(tgState.route, c.route) << "No changes nothing, route " << c.route;
        answer = true;
        deleteProxy(1);
        EXPECT_EQ(tgState.route, c.after) << "route " << c.route;
        EXPECT_EQ(saves, c.saves) << "route " << c.route;
        if (c.saves) EXPECT_EQ(savedRoute, c.after) << "saved after the move, route " << c.route;
    }
    tgState.route = before;
}

TEST_F(ProxyState, SettingsOperationsChangeAndSave) {
    EXPECT_EQ(addProxy(), 0);
    EXPECT_EQ(addProxy(), 1);
    EXPECT_EQ(proxyPageRow, 1);
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        EXPECT_EQ(proxyList[1].name, L"Прокси 2");
        EXPECT_EQ(proxyList[1].port, 8080);
        EXPECT_TRUE(proxyList[1].host.empty());
        // Gives the row a status, so that the check after setProxyType can see it being cleared: a
        // result found for the old type no longer fits.
        proxyList[1].status = L"тип HTTP";
    }
    // The empty host is an empty field between two tabs, not "-" as for the login.
    EXPECT_NE(fileText().find("P\tПрокси 2\t\t8080\t-\t-\thttp\r\n"), std::string::npos);

    setProxyType(1, true);
    EXPECT_TRUE(proxyList[1].socks5);
    EXPECT_TRUE(proxyList[1].status.empty());

    const Exch bnf = ex("BNF");
    setMarketProxy(bnf, 1);
    EXPECT_TRUE(hasProxy(bnf));
    toggleOrdersViaProxy(bnf);
    EXPECT_NE(fileText().find("C BNF 1 0 1\r\n"), std::string::npos);
    // Clearing sets the row to -3 and both flags to 0, so choosing a proxy later does not start
    // from the defaults {-3, true, true}.
    clearMarketProxy(bnf);
    EXPECT_NE(fileText().find("C BNF -3 0 0\r\n"), std::string::npos);
    EXPECT_FALSE(hasProxy(bnf));
    // The new entry reaches the file with the next save, which is the one made by setHomeProxy
    // below; hence the check for "C KRS -3 1 1" after it.
    EXPECT_FALSE(hasProxy(ex("KRS")));   // creates its default entry

    setHomeProxy(0);
    EXPECT_NE(fileText().find("U 0\r\n"), std::string::npos);
    EXPECT_NE(fileText().find("C KRS -3 1 1\r\n"), std::string::npos);
    setHomeDirect();
    // Direct is written as no U line at all, and a missing line reads back as -1.
    EXPECT_EQ(fileText().find("U "), std::string::npos);
    const std::string log = logText();
    EXPECT_NE(log.find("Сервер Вартена: через прокси «Прокси 1»\r\n"), std::string::npos);
    EXPECT_NE(log.find("Сервер Вартена: напрямую\r\n"), std::string::npos);
}

TEST_F(ProxyState, DataRouteRules) {
    const Exch bys = ex("BYS");
    // Without a proxy row for the market the request is refused with a journal error before
    // anything is changed.
    setDataRoute(bys, 1, 1);   // ticks through the proxy without one
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0], "Сначала выберите прокси этого подключения (строка «Прокси»)");
    EXPECT_FALSE(std::filesystem::exists(fsPath(proxiesPath())));   // nothing changed, nothing saved

    setDataRoute(bys, 0, 2);   // book from the home server: not offered
    EXPECT_FALSE(std::filesystem::exists(fsPath(proxiesPath())));

    setDataRoute(bys, 2, 2);
    EXPECT_TRUE(serverRoutes[bys].clusters);
    EXPECT_NE(fileText().find("V BYS 1 0 0\r\n"), std::string::npos);
    // Back to the exchange: the clusters flag is cleared, and a route without a flag gets no V
    // line.
    setDataRoute(bys, 2, 0);
    EXPECT_EQ(fileText().find("V BYS"), std::string::npos);

    setRows({httpRow(L"A", L"a", 1)});
    setMarketProxy(bys, 0);
    // Book straight from the exchange turns off the market's data flag, and the proxy row itself
    // stays chosen.
    setDataRoute(bys, 0, 0);
    EXPECT_FALSE(marketProxies[bys].data);
    setDataRoute(bys, 1, 1);   // ticks and book share the data flag
    EXPECT_TRUE(marketProxies[bys].data);
    // Still the one error from the start, since the market now has a proxy and the same request is
    // accepted.
    EXPECT_EQ(journal.size(), 1u);
}

namespace {

// The key store's side as the proxy code sees it; records what it was told,
// and whether the list lock was free whenever it was called.
class FakeKeys : public KeysInMemory {
public:
    std::set<std::string> set;
    // The calls of keep in their order, such as "Binance to memory", so a test sees both the
    // direction and the number of moves.
    std::vector<std::string> moves;
    bool calledUnderListLock = false;
    std::vector<std::string> names() override {
        noteLock();
        // std::set iterates in sorted order, which is what the interface asks of names().
        return {set.begin(), set.end()};
    }
    void add(const std::vector<std::string>& n) override {
        noteLock();
        set.insert(n.begin(), n.end());
    }
    bool contains(const std::string& c) override {
        noteLock();
        return set.count(c) != 0;
    }
    bool keep(const std::string& c, bool inMemory) override {
        noteLock();
        moves.push_back(c + (inMemory ? " to memory" : " to disk"));
        if (inMemory)
            set.insert(c);
        else
            set.erase(c);
        return true;
    }

private:
    // Holds the mutex for a moment only and gives it back at once, since the proxy code takes it
    // again after the call. The flag is never cleared, so one bad call among many still shows at
    // the end.
    void noteLock() {
        if (!proxyListMutex.try_lock()) {
            calledUnderListLock = true;
            return;
        }
        proxyListMutex.unlock();
    }
};

}  // namespace

TEST_F(ProxyState, KeysOnDiskToggleAsksOnlyWhenKeepingInMemory) {
    auto keys = std::make_shared<FakeKeys>();
    setKeysInMemory(keys);
    // Answering No first shows that the question comes before the move: nothing may reach the key
    // store.
    answer = false;
    toggleKeysOnDisk("Binance");
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], L"Не сохранять ключи этой биржи на диске? Они будут нужны снова после перезапуска программы.");
    EXPECT_TRUE(keys->moves.empty());

    answer = true;
    toggleKeysOnDisk("Binance");
    EXPECT_EQ(keys->moves, std::vector<std::string>{"Binance to memory"});
    EXPECT_NE(fileText().find("S Binance\r\n"), std::string::npos);
    toggleKeysOnDisk("Binance");   // back to disk: no question
    // Still two questions, both from moves to memory; writing keys to disk again loses nothing, so
    // it is not asked about.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(keys->moves.back(), "Binance to disk");
    EXPECT_EQ(fileText().find("S Binance"), std::string::npos);
    EXPECT_FALSE(keys->calledUnderListLock);
}

// Without a key store the names of proxies.txt still survive a load and a save.
TEST_F(ProxyState, KeysInMemoryNamesSurviveASaveWithoutAStore) {
    writeProxies("S Binance\r\nS Kraken 2\r\n");
    proxiesLoad();
    proxiesSave();
    EXPECT_NE(fileText().find("S Binance\r\nS Kraken 2\r\n"), std::string::npos);
}

// Sealing and writing take long (the data-protection service, a slow disk);
// every thread that looks up a route or a label would wait on them.
TEST_F(ProxyState, SaveWritesWithTheListUnlocked) {
    auto keys = std::make_shared<FakeKeys>();
    setKeysInMemory(keys);
    ProxyDef d = httpRow(L"A", L"h", 1);
    // A password makes the save go through sealing too, and not only through the write.
    d.password = L"secret";
    setRows({d});
    int writes = 0;
    bool listLocked = false;
    // The hook stands in for the write, so it has to call writeFileAtomic itself; otherwise the
    // check of the file at the end would find nothing.
    proxiesWriteHook = [&](const std::wstring& path, std::string_view bytes) {
        ++writes;
        if (proxyListMutex.try_lock())
            proxyListMutex.unlock();
        else
            listLocked = true;
        return writeFileAtomic(path, bytes);
    };
    proxiesSave();
    addProxy();
    // The hook refers to local variables of this test, so it must be gone before they are.
    proxiesWriteHook = nullptr;
    EXPECT_EQ(writes, 2);
    EXPECT_FALSE(listLocked);
    EXPECT_FALSE(keys->calledUnderListLock);
    EXPECT_NE(fileText().find("P\tПрокси 2\t"), std::string::npos);
}

// A load installs the lookup again while requests on other threads are inside
// the old one: the running function must outlive its replacement.
TEST_F(ProxyState, HookReplacedDuringACallKeepsTheRunningFunction) {
    // Two signals fix the order of the threads: `entered` says that the old function is running,
    // `replaced` lets it go on once the new one is in place.
    std::promise<void> entered, replaced;
    std::future<void> enteredF = entered.get_future();
    // Shared because the lambda is stored in a std::function, which needs a copyable callable; a
    // plain future can only be moved.
    std::shared_future<void> replacedF = replaced.get_future().share();
    auto label = std::make_shared<std::wstring>(L"old route");
    proxyChoiceHook = [label, &entered, replacedF](const std::wstring&, bool, ProxyPick& out) {
        entered.set_value();
        replacedF.wait();
        out.label = *label;   // the capture must still be there
        return true;
    };
    label.reset();   // the hook holds the only reference
    ProxyPick got;
    bool hit = false;
    std::thread caller([&] { hit = proxyChoiceHook(L"api.binance.com", true, got); });
    enteredF.wait();
    // Has to return while the old function is still waiting. If the replacement waited for running
    // calls to end, both threads would hang here.
    proxyInstall();
    replaced.set_value();
    // The caller thread writes `hit` and `got`, so they may be read only after the join.
    caller.join();
    EXPECT_TRUE(hit);
    EXPECT_EQ(got.label, L"old route");
    bool again = true;
    lookup(L"api.binance.com", true, &again);   // the rule lookup, with no rules
    EXPECT_FALSE(again);
}

namespace {

// A WebSocket link that "connects" at once and blocks in receive until shut.
class IdleLink : public WsLink {
public:
    // The result of the hook is ignored: without a rule the pick stays as it came, and an empty
    // one means direct.
    void route(const std::wstring& host, bool orders, ProxyPick& r) override {
        if (proxyChoiceHook) proxyChoiceHook(host, orders, r);
    }
    // Reports success without any network; 101 is the HTTP status of an accepted upgrade. The
    // route's label is passed on, so a test can read from the socket which proxy was chosen.
    WsUpgrade open(const std::wstring&, int, const std::wstring&, const ProxyPick& r) override {
        WsUpgrade u;
        u.ok = true;
        u.status = 101;
        u.label = r.label;
        return u;
    }
    // Waits on a flag and not just on the signal, so a shut that comes before the wait ends it at
    // once.
    WsReadResult receive(char*, size_t) override {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [&] { return shut_; });
        return {WsRead::Error, 0, 12030};
    }
    void send(const char*, size_t) override {}
    void closeStatus(uint16_t& code, std::string& reason) override {
        code = 0;
        reason.clear();
    }
    void shut() override {
        std::lock_guard<std::mutex> l(mu_);
        shut_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool shut_ = false;
};

}  // namespace

TEST_F(ProxyState, ChangedRouteClosesOnlyTheAffectedSockets) {
    setRows({httpRow(L"A", L"a.proxy", 1), httpRow(L"B", L"b.proxy", 2)});
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        marketProxies[ex("BNF")] = {0, true, true};
        marketProxies[ex("BYF")] = {1, true, true};
    }
    proxyInstall();
    proxiesSave();   // first run: builds the rules only
    wsLinkFactory = [] { return std::make_unique<IdleLink>(); };
    auto tick = std::make_shared<int64_t>(0);
    // A clock of the test's own: waiting only moves the counter forward, so the pacing of
    // connections costs no real time.
    ConnPacer pacer([tick] { return *tick; }, [tick](int64_t ms) { *tick += ms; });
    EventWindow drops;
    WebSocket binance(pacer, drops), bybit(pacer, drops);
    ASSERT_TRUE(binance.connect(L"fstream.binance.com", L"/ws", 443, false));
    ASSERT_TRUE(bybit.connect(L"stream.bybit.com", L"/v5/public/linear", 443, false));
    EXPECT_EQ(binance.label, L"A, HTTP");

    // No longer the first run, so routes are compared now; they are equal and both sockets stay
    // open.
    proxiesSave();   // nothing changed
    EXPECT_FALSE(binance.stopped());
    EXPECT_FALSE(bybit.stopped());

    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        proxyList[0].password = L"new";   // not part of an HTTP route's signature
    }
    // An HTTP route's password can change without cutting live connections: the open socket stays,
    // and the new password serves later connects.
    proxiesSave();
    EXPECT_FALSE(binance.stopped());

    // Moves Binance from proxy A to B and leaves Bybit's route as it was, so one socket of the two
    // has to close.
    setMarketProxy(ex("BNF"), 1);
    EXPECT_TRUE(binance.stopped());
    EXPECT_FALSE(bybit.stopped());
    wsLinkFactory = nullptr;
    const std::string log = logText();
    EXPECT_NE(log.find("Прокси изменён: binance — сокетов переподключается: 1\r\n"), std::string::npos);
    EXPECT_EQ(log.find("Прокси изменён: bybit"), std::string::npos);

    // The reconnect asks the hook again and takes the new route.
    wsLinkFactory = [] { return std::make_unique<IdleLink>(); };
    // A new socket plays the part of the reconnect.
    WebSocket again(pacer, drops);
    ASSERT_TRUE(again.connect(L"fstream.binance.com", L"/ws", 443, false));
    EXPECT_EQ(again.label, L"B, HTTP");
    again.close();
    bybit.close();
}

TEST_F(ProxyState, FirstRunBuildsRulesWithoutClosingSockets) {
    setRows({httpRow(L"A", L"a.proxy", 1)});
    writeProxies("P\tA\ta.proxy\t1\t-\t-\thttp\r\nC BNF 0 1 1\r\n");
    wsLinkFactory = [] { return std::make_unique<IdleLink>(); };
    auto tick = std::make_shared<int64_t>(0);
    ConnPacer pacer([tick] { return *tick; }, [tick](int64_t ms) { *tick += ms; });
    EventWindow drops;
    WebSocket s(pacer, drops);
    // Connected before any rule exists, so the load below gives this host a different route. After
    // the first run such a change would close the socket.
    ASSERT_TRUE(s.connect(L"fstream.binance.com", L"/ws", 443, false));
    proxiesLoad();
    EXPECT_FALSE(s.stopped());
    EXPECT_EQ(lookup(L"fstream.binance.com", true).proxy, L"a.proxy:1");
    wsLinkFactory = nullptr;
    s.close();
}

#ifndef _WIN32
// A failed seal must not turn a stored password into "-": the next start
// would come up without it and nobody would be told.
TEST_F(ProxyState, FailedSealKeepsTheStoredPassword) {
    ProxyFile f;
    ProxyDef d = httpRow(L"A", L"h", 1);
    d.password = L"secret";
    f.list = {d};
    // Parsing fills both the clear password and the sealed text it came from; that text is what
    // the save can fall back on.
    ProxyFile g = parseProxiesText(proxiesText(f));   // sealed while sealing works
    ASSERT_EQ(g.list.at(0).password, L"secret");
    stopTestSealer();                                  // sealing now fails
    g.list[0].password = L"changed";
    const std::string text = proxiesText(g);
    // The pattern is a "-" in the password field directly before the type. The user field is "-"
    // as well, but the sealed text follows it, so it does not match.
    EXPECT_EQ(text.find("\t-\thttp"), std::string::npos) << text;
    useTestSealer("tester");
    // The stored password comes back, not "changed": a new password that cannot be sealed is not
    // kept over a restart, but the old one is not lost with it.
    EXPECT_EQ(parseProxiesText(text).list.at(0).password, L"secret");
}
#endif
