#include "accounts/key_checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "accounts/conns.h"
#include "accounts/key_file.h"
#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/sealed.h"
#include "live_reads_rig.h"
#include "venues/ip_hint.h"
#include "stored_keys.h"
#include "temp_data_dir.h"
#include "venues/exchange_keys.h"

namespace {

Exch exch(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

const KeySpec& keyRow(const char* prefix) {
    for (const KeySpec& s : keySpecs())
        if (s.prefix == prefix) return s;
    throw std::runtime_error(prefix);
}

// The program's connections, journal and live account for one test: a data
// folder of its own, Binance keys in the key file, a scripted connector.
class KeyChecks : public ::testing::Test {
protected:
    TempDataDir dir;
    StoredKeys keys{"BINANCE"};
    LiveRig rig;
    std::vector<Conn> savedConns = conns;
    LiveAcc* savedAcc = liveAcc;
    ConnHooks savedHooks = connHooks;

    std::vector<std::wstring> lines;   // the connections log, without times
    std::mutex linesMu;

    void SetUp() override {
#ifndef _WIN32
        useTestSealer("tester");
#endif
        connLogHook = [this](const std::wstring& text) {
            std::lock_guard<std::mutex> lock(linesMu);
            lines.push_back(text);
        };
        conns.clear();
        keyEdits.clear();
        keyShown.clear();
        liveAcc = &rig.acc;
        std::lock_guard<std::mutex> lock(appJournal.mu);
        appJournal.entries.clear();
    }
    void TearDown() override {
        keysRejected();   // nothing left for the next test
        connLogHook = nullptr;
#ifndef _WIN32
        stopTestSealer();
#endif
        liveAcc = savedAcc;
        conns = savedConns;
        connHooks = savedHooks;
        keyEdits.clear();
        keyShown.clear();
        flushFileWrites();
    }
    std::vector<std::string> journal() {
        std::lock_guard<std::mutex> lock(appJournal.mu);
        std::vector<std::string> out;
        for (const JournalEntry& e : appJournal.entries) out.push_back(e.text);
        return out;
    }
    // The connections log lines after the first `from`, without their time.
    std::vector<std::wstring> logSince(std::size_t from) {
        std::lock_guard<std::mutex> lock(linesMu);
        return {lines.begin() + std::min(from, lines.size()), lines.end()};
    }
    std::size_t logSize() {
        std::lock_guard<std::mutex> lock(linesMu);
        return lines.size();
    }
    std::wstring lastLine() {
        std::lock_guard<std::mutex> lock(linesMu);
        return lines.empty() ? std::wstring() : lines.back();
    }
    std::string connsFile() {
        flushFileWrites();
        return readFile(dataDir() + L"\\conns.txt");
    }
    // A check thread that found no refusal leaves nothing behind: wait for
    // its read, then a moment for the thread's end.
    void waitRead(int reads) {
        ASSERT_TRUE(eventually([&] { return rig.v.count("balance") == reads; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

TEST(KeyRefusals, AuthMarkersTellRefusedKeysFromOtherFailures) {
    EXPECT_EQ(authMarkers().size(), 27u);
    struct Case {
        const char* error;
        bool refusal;
    };
    const Case cases[] = {
        {"HTTP 401: Unauthorized", true},
        {"HTTP 400: {\"code\":-2015,\"msg\":\"Invalid API-key, IP, or permissions for action.\"}", true},
        {"Lighter: ключ API заменён другим приложением", true},
        {"OKX 50113: Invalid Sign", true},
        {"нет связи с биржей (GET /fapi/v2/balance)", false},
        {"HTTP 429: Too many requests (GET /api/v3/account)", false},
        {"нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isKeyRefusal(c.error), c.refusal) << c.error;
}

TEST_F(KeyChecks, RefusedKeysSwitchOffEveryLiveConnectionOfTheMarket) {
    const Exch bnf = exch("BNF");
    conns.push_back({bnf, L"main", true, 1});
    conns.push_back({bnf, L"second", true, 2});
    conns.push_back({exch("BYF"), L"bybit", true, 3});
    rig.v.onBalance = [](Exch) -> AccEquity { throw LiveError("HTTP 401: Invalid API-key, IP, or permissions"); };
    const std::size_t from = logSize();
    keyCheck(bnf);
    ASSERT_TRUE(eventually([] { return keyRejectsWaiting() == 1; }));
    keysRejected();
    EXPECT_FALSE(conns[0].enabled);
    EXPECT_FALSE(conns[1].enabled);
    EXPECT_TRUE(conns[2].enabled);
    const std::wstring ipHint = toWide(ipWhitelistHint("HTTP 401: Invalid API-key, IP, or permissions", L"binance"));
    EXPECT_EQ(logSince(from),
              (std::vector<std::wstring>{
                  L"[main] Ключи не приняты биржей — проверьте Access Key / Secret Key (HTTP 401: Invalid API-key, IP, or "
                  L"permissions)." + ipHint + L" Подключение отключено; без ключей — включите «Демо»",
                  L"[second] Ключи не приняты биржей — проверьте Access Key / Secret Key (HTTP 401: Invalid API-key, IP, "
                  L"or permissions)." + ipHint + L" Подключение отключено; без ключей — включите «Демо»"}));
    const std::string hint = toUtf8(ipHint);
    EXPECT_EQ(journal(), (std::vector<std::string>{"main: ключи не приняты биржей — подключение отключено" + hint,
                                                   "second: ключи не приняты биржей — подключение отключено" + hint}));
    EXPECT_EQ(connsFile(), "BNF 0 1 01x main\nBNF 0 2 01x second\nBYF 1 3 01x bybit\n");
}

TEST_F(KeyChecks, OnlyRefusalsOfCheckedLiveMarketsCount) {
    const Exch bnf = exch("BNF");
    conns.push_back({bnf, L"main", true, 1});
    rig.v.onBalance = [](Exch) -> AccEquity { throw LiveError("нет связи с биржей (GET /fapi/v2/balance)"); };
    keyCheck(bnf);
    waitRead(1);
    EXPECT_EQ(keyRejectsWaiting(), 0u);

    // A demo connection of the market, one switched off, or no keys: not checked.
    conns.push_back({bnf, L"demo", true, 2, true});
    keyCheck(bnf);
    conns.back().demo = false;
    conns.back().enabled = false;
    keyCheck(bnf);
    keyCheck(exch("BYF"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.v.count("balance"), 1);
}

TEST_F(KeyChecks, CheckButtonReportsInTheConnectionsLog) {
    conns.push_back({exch("BNF"), L"main", true, 1});
    conns.push_back({exch("BYF"), L"bybit", true, 1});
    rig.v.onBalance = [](Exch) { return AccEquity{1234.567, 50}; };
    std::size_t from = logSize();
    checkKeysOf(0);
    ASSERT_TRUE(eventually([&] { return logSince(from).size() == 2; }));
    EXPECT_EQ(logSince(from), (std::vector<std::wstring>{L"[main] Проверка ключей…",
                                                          L"[main] Ключи работают: капитал 1234.57 $, свободно 50.00 $"}));
    from = logSize();
    checkKeysOf(1);
    checkKeysOf(7);
    EXPECT_EQ(logSince(from), std::vector<std::wstring>{L"[bybit] Ключей нет"});
    EXPECT_TRUE(conns[0].enabled);
}

TEST_F(KeyChecks, SaveTakesTrimmedFieldsAndBlanksRemoveAnEntry) {
    conns.push_back({exch("BNF"), L"main", true, 1});
    const std::string secret = "s3cr3t-value-never-logged";
    keyEdits["BINANCE.key"] = L"  " + toWide(secret) + L"\r\n";
    keyEdits["BINANCE.secret"] = L"   ";
    std::size_t from = logSize();
    saveKeys(0);
    EXPECT_EQ(keyFile().get("BINANCE.key"), secret);
    EXPECT_EQ(keyFile().get("BINANCE.secret"), "");
    EXPECT_TRUE(keyEdits.empty());
    EXPECT_EQ(logSince(from), (std::vector<std::wstring>{L"[main] Ключи сохранены (зашифрованы)",
                                                          L"[main] Ключи сохранены — ордера уходят на биржу"}));
    waitRead(1);   // the check that follows a save
    from = logSize();
    saveKeys(0);
    EXPECT_EQ(logSince(from), std::vector<std::wstring>{L"[main] Нечего сохранять: поля пусты"});
    // No line of the log, the journal or the connections log holds the key.
    for (const std::wstring& l : logSince(0)) EXPECT_EQ(toUtf8(l).find(secret), std::string::npos);
    for (const std::string& l : journal()) EXPECT_EQ(l.find(secret), std::string::npos);
    EXPECT_EQ(dir.logText().find(secret), std::string::npos);
}

TEST_F(KeyChecks, LighterSeedAloneAsksForANewApiKey) {
    StoredKeys lighter{"LIGHTER"};
    conns.push_back({exch("LTF"), L"lighter", true, 1, true});
    KeyFile& f = keyFile();
    ASSERT_TRUE(f.set("LIGHTER.api", "oldapi"));
    ASSERT_TRUE(f.set("LIGHTER.apiSlot", "9"));
    keyEdits["LIGHTER.seed"] = L"word word word";
    saveKeys(0);
    EXPECT_EQ(f.get("LIGHTER.seed"), "word word word");
    EXPECT_EQ(f.get("LIGHTER.api"), "");
    EXPECT_EQ(f.get("LIGHTER.apiSlot"), "");
    keyEdits["LIGHTER.seed"] = L"other words";
    keyEdits["LIGHTER.api"] = L"newapi";
    saveKeys(0);
    EXPECT_EQ(f.get("LIGHTER.api"), "newapi");
    EXPECT_EQ(lastLine(), L"[lighter] Ключи сохранены (стоит «Демо» — ордера не уходят на биржу)");
}

TEST_F(KeyChecks, SecretsShowAsBulletsUntilShown) {
    EXPECT_TRUE(isSecretField("key") && isSecretField("secret") && isSecretField("pass") && isSecretField("seed") &&
                isSecretField("api"));
    EXPECT_FALSE(isSecretField("addr") || isSecretField("account") || isSecretField("apiIndex"));
    EXPECT_EQ(keyFieldText("BINANCE.key", "key", L"abc"), L"•••");
    EXPECT_EQ(keyFieldText("BINANCE.key", "key", std::wstring(64, L'x')), std::wstring(40, L'\u2022'));
    EXPECT_EQ(keyFieldText("HL.addr", "addr", L"0xabc"), L"0xabc");
    toggleKeyShown("BINANCE.key");
    EXPECT_EQ(keyFieldText("BINANCE.key", "key", L"abc"), L"abc");
    toggleKeyShown("BINANCE.key");
    EXPECT_EQ(keyFieldText("BINANCE.key", "key", L"abc"), L"•••");
}

TEST_F(KeyChecks, KeysReadyForDemoStoredKeysOrNoKeyRow) {
    EXPECT_TRUE(keysReady(exch("BYF"), true));
    EXPECT_FALSE(keysReady(exch("BYF"), false));
    EXPECT_TRUE(keysReady(exch("BNF"), false));
    EXPECT_TRUE(keysReady(-1, false));
}

TEST_F(KeyChecks, DeletingKeysAsksFirst) {
    StoredKeys more{"BYBIT", "OKX"};
    conns.push_back({exch("BNF"), L"main", true, 1});
    std::vector<std::wstring> asked;
    bool answer = false;
    connHooks.ask = [&](const std::wstring& q, AskIcon icon) {
        EXPECT_EQ(icon, AskIcon::Warning);
        asked.push_back(q);
        return answer;
    };
    deleteKeys(0, keyRow("BINANCE"));
    EXPECT_TRUE(keyFile().has(keyRow("BINANCE")));
    answer = true;
    deleteKeys(0, keyRow("BINANCE"));
    EXPECT_FALSE(keyFile().has(keyRow("BINANCE")));
    EXPECT_EQ(asked.at(0), L"Удалить сохранённые ключи Binance?");
    EXPECT_EQ(lastLine(), L"[main] Ключи удалены");
    EXPECT_TRUE(conns[0].enabled);   // the connection stays

    keyEdits["OKX.key"] = L"typed";
    deleteAllKeys();
    EXPECT_FALSE(keyFile().has(keyRow("BYBIT")));
    EXPECT_FALSE(keyFile().has(keyRow("OKX")));
    EXPECT_TRUE(keyEdits.empty());
    EXPECT_EQ(lastLine(), L"Удалены сохранённые ключи всех бирж (2)");
}

}  // namespace
