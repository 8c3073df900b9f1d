#include "settings/set_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/globals.h"
#include "net/proxies.h"
#include "settings/lad_dlg.h"
#include "settings/state_files.h"
#include "settings/tg_bot_state.h"
#include "settings_state.h"

namespace {

struct SetFieldTest : ::testing::Test {
    SettingsStateGuard state;
    std::vector<std::pair<std::string, std::string>> secrets;
    std::vector<int32_t> detects;
    int tgSaves = 0;
    TgState tgBefore = tgState;
    void SetUp() override {
        setField = SetField{};
        ladApplied.clear();
        ladDlg = LadDlgState{};
        ladDlg.level = 0;
        ladDlg.coinScope = "BNF:BTCUSDT";
        ladDlg.connScope = "ex:0";
        ladDlgBegin();
        fieldHooks = FieldHooks{};
        fieldHooks.storeSecret = [this](const std::string& e, const std::string& s) {
            secrets.push_back({e, s});
            return true;
        };
        fieldHooks.proxyDetect = [this](int32_t row) { detects.push_back(row); };
        tgSaveHook = [this] { ++tgSaves; };
        {
            std::lock_guard<std::mutex> lk(proxyListMutex);
            proxyList.clear();
            ProxyDef d;
            d.name = L"work";
            d.host = L"10.0.0.1";
            d.port = 1080;
            d.user = L"me";
            d.password = L"pw";
            proxyList.push_back(d);
        }
        {
            std::lock_guard<std::mutex> lk(tgBot.mu);
            tgBot.pin = TgPin{};
            tgBot.on = true;
        }
        std::lock_guard<std::mutex> lk(tgClientMutex);
        tgBotName = "old_bot";
    }
    void TearDown() override {
        fieldHooks = FieldHooks{};
        tgSaveHook = nullptr;
        tgState = tgBefore;
        setField = SetField{};
        ladDlg = LadDlgState{};
        ladWork.clear();
        ladBaseline.clear();
        std::lock_guard<std::mutex> lk(proxyListMutex);
        proxyList.clear();
    }
    void commit(int32_t id, const std::wstring& text, int32_t row = -1) {
        setField.id = id;
        setField.row = row;
        setField.text = text;
        fieldCommit();
        EXPECT_EQ(setField.id, 0);
        EXPECT_TRUE(setField.text.empty());
    }
    ProxyDef proxy() {
        std::lock_guard<std::mutex> lk(proxyListMutex);
        return proxyList.at(0);
    }
    std::string lastJournal() {
        const auto t = state.journalTexts();
        return t.empty() ? std::string() : t.back();
    }
};

TEST_F(SetFieldTest, TokenRule) {
    const std::string tail20(20, 'A');
    struct Case { std::string token; bool ok; };
    const Case cases[] = {
        {"123456789:" + tail20, true},
        {"  123456789:" + tail20 + "_-x9  ", true},
        {std::string(20, '1') + ":" + tail20, true},
        {std::string(21, '1') + ":" + tail20, false},
        {"1:" + std::string(19, 'A'), false},
        {"1:" + std::string(19, 'A') + ".", false},
        {":" + tail20, false},
        {"12a:" + tail20, false},
        {"1:" + std::string(98, 'A'), true},    // 100 characters
        {"1:" + std::string(99, 'A'), false},   // 101
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        secrets.clear();
        const uint32_t gen = tgGeneration.load();
        commit(fieldId::tgToken, std::wstring(c.token.begin(), c.token.end()));
        EXPECT_EQ(secrets.size(), c.ok ? 1u : 0u);
        EXPECT_EQ(tgGeneration.load(), gen + (c.ok ? 1 : 0));
        EXPECT_EQ(lastJournal(), c.ok ? "Telegram-бот: токен сохранён (только на этом компьютере)"
                                      : "Telegram-бот: это не токен — он вида 123456789:AA… (из @BotFather)");
    }
    EXPECT_EQ(secrets.size(), 0u);
}

TEST_F(SetFieldTest, TokenGoesToTheKeyStoreOnlyAndSwitchesTheBotOn) {
    tgBot.on = false;
    const std::wstring token = L"123456789:AAbbCCddEEffGGhhIIjjKK";
    commit(fieldId::tgToken, token);
    ASSERT_EQ(secrets.size(), 1u);
    EXPECT_EQ(secrets[0].first, "tgbot.token");
    EXPECT_EQ(secrets[0].second, "123456789:AAbbCCddEEffGGhhIIjjKK");
    EXPECT_TRUE(tgBot.on);
    EXPECT_EQ(tgSaves, 1);
    EXPECT_TRUE(tgBotNameCopy().empty());
    for (const std::string& t : state.journalTexts()) EXPECT_EQ(t.find("AAbbCC"), std::string::npos);
    EXPECT_EQ(state.dir.logText().find("AAbbCC"), std::string::npos);
    // a store that cannot write says so and changes nothing else
    fieldHooks.storeSecret = [](const std::string&, const std::string&) { return false; };
    const uint32_t gen = tgGeneration.load();
    commit(fieldId::tgToken, token);
    EXPECT_EQ(tgGeneration.load(), gen);
    EXPECT_EQ(lastJournal(), "Telegram-бот: токен не сохранён — хранилище ключей недоступно");
}

TEST_F(SetFieldTest, PinIsDerivedAndVerifiedInBothForms) {
    struct Case { const wchar_t* pin; bool ok; };
    const Case cases[] = {
        {L"1234", true}, {L"12345678", true}, {L" 4321 ", true}, {L"123", false}, {L"123456789", false},
        {L"12a4", false}, {L"", false}, {L"١٢٣٤", false}, {L"12\x01" L"34", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.pin)));
        const TgPin before = tgBot.pin;
        commit(fieldId::tgPin, c.pin);
        EXPECT_EQ(lastJournal(), c.ok ? "Telegram-бот: PIN задан" : "PIN бота — от 4 до 8 цифр");
        if (!c.ok) {
            EXPECT_EQ(tgBot.pin.hash, before.hash);
            continue;
        }
        EXPECT_EQ(tgBot.pin.iterations, pinIterations);
        EXPECT_EQ(tgBot.pin.salt.size(), 32u);
        EXPECT_EQ(tgBot.pin.hash.size(), 64u);
    }
    commit(fieldId::tgPin, L"2468");
    const TgPin first = tgBot.pin;
    EXPECT_TRUE(pinMatches(first, "2468"));
    EXPECT_FALSE(pinMatches(first, "2469"));
    commit(fieldId::tgPin, L"2468");
    EXPECT_NE(tgBot.pin.salt, first.salt);
    EXPECT_NE(tgBot.pin.hash, first.hash);
    for (const std::string& t : state.journalTexts()) EXPECT_EQ(t.find("2468"), std::string::npos);
    EXPECT_EQ(state.dir.logText().find("2468"), std::string::npos);
}

TEST_F(SetFieldTest, OlderPinLineIsReadAndRewrittenInTheNewForm) {
    // the older form: SHA-256 over the salt text and the digits
    const std::string salt = "00112233445566778899aabbccddeeff";
    const std::string oldHash = pinHash("7777", salt, 0);
    TgPin p;
    ASSERT_TRUE(pinLineRead(salt + " " + oldHash, p));
    EXPECT_EQ(p.iterations, 0u);
    EXPECT_TRUE(pinMatches(p, "7777"));
    EXPECT_FALSE(pinMatches(p, "7778"));
    EXPECT_EQ(pinLineValue(p), salt + " " + oldHash);   // kept as read until the PIN is set again
    {
        std::lock_guard<std::mutex> lk(tgBot.mu);
        tgBot.pin = p;
        tgBot.pinFails = 3;
    }
    commit(fieldId::tgPin, L"7777");
    EXPECT_EQ(tgBot.pinFails, 0);
    const std::string line = pinLineValue(tgBot.pin);
    EXPECT_EQ(line.rfind("pbkdf2-sha256 200000 ", 0), 0u) << line;
    TgPin back;
    ASSERT_TRUE(pinLineRead(line, back));
    EXPECT_TRUE(pinMatches(back, "7777"));
    EXPECT_NE(back.hash, pinHash("7777", back.salt, 0));
    // lines of neither form leave the PIN alone
    for (const char* bad : {"", "abc", "pbkdf2-sha256 x ab cd", "pbkdf2-sha256 0 ab " , "ab ZZ",
                            "pbkdf2-sha256 10 ab 00"}) {
        SCOPED_TRACE(bad);
        TgPin keep = back;
        EXPECT_FALSE(pinLineRead(bad, keep));
        EXPECT_EQ(keep.hash, back.hash);
    }
}

TEST_F(SetFieldTest, ReportTime) {
    struct Case { const wchar_t* text; int at; };   // -1: refused
    const Case cases[] = {
        {L"21:00", 1260}, {L"9", 540}, {L"0:59", 59}, {L"23:59", 1439}, {L"24:00", -1},
        {L"10:60", -1}, {L"", -1}, {L"ab", -1}, {L"\x01", -1}, {L"99999999999999999999", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        tgState.reportMinute = 100;
        tgState.reportDay = 5;
        const std::size_t n = state.journalTexts().size();
        commit(fieldId::reportTime, c.text);
        if (c.at < 0) {
            EXPECT_EQ(tgState.reportMinute, 100);
            EXPECT_EQ(lastJournal(), "Время отчёта — например 21:00");
        } else {
            EXPECT_EQ(tgState.reportMinute, c.at);
            EXPECT_EQ(tgState.reportDay, 0);
            EXPECT_EQ(state.journalTexts().size(), n);
        }
    }
}

TEST_F(SetFieldTest, ProxyFields) {
    commit(fieldId::proxyHost, L" 1.2.3.4:3128 ", 0);
    EXPECT_EQ(proxy().host, L"1.2.3.4");
    EXPECT_EQ(proxy().port, 3128);
    EXPECT_EQ(detects, (std::vector<int32_t>{0}));
    commit(fieldId::proxyHost, L"fe80::1", 0);   // an IPv6 literal stays whole
    EXPECT_EQ(proxy().host, L"fe80::1");
    EXPECT_EQ(proxy().port, 3128);
    commit(fieldId::proxyPassword, L" p w ", 0);
    EXPECT_EQ(proxy().password, L" p w ");
    commit(fieldId::proxyName, L"  home  ", 0);
    EXPECT_EQ(proxy().name, L"home");
    commit(fieldId::proxyPort, L"", 0);
    EXPECT_EQ(proxy().port, 0);
    commit(fieldId::proxyName, L"x", 5);   // no such row
    EXPECT_EQ(proxy().name, L"home");
    const std::string file = state.file("proxies.txt");
    EXPECT_NE(file.find("home"), std::string::npos);
    EXPECT_EQ(file.find(" p w "), std::string::npos);   // the password is sealed
}

TEST_F(SetFieldTest, RefusedProxyTextsKeepTheStoredValue) {
    struct Case { int32_t id; std::wstring text; const char* notice; };
    const Case cases[] = {
        {fieldId::proxyPort, L"70000", "Порт прокси — число от 1 до 65535"},
        {fieldId::proxyPort, L"80a", "Порт прокси — число от 1 до 65535"},
        {fieldId::proxyPort, L"٨٠", "Порт прокси — число от 1 до 65535"},
        {fieldId::proxyHost, L"1.2.3.4:0", "Порт прокси — число от 1 до 65535"},
        {fieldId::proxyHost, L"1.2.3.4:x", "Порт прокси — число от 1 до 65535"},
        {fieldId::proxyHost, L"a b", "Текст с управляющими символами — оставлено прежнее значение"},
        {fieldId::proxyHost, L"a\nb", "Текст с управляющими символами — оставлено прежнее значение"},
        {fieldId::proxyName, L"x\x7fy", "Текст с управляющими символами — оставлено прежнее значение"},
        {fieldId::proxyLogin, std::wstring(300, L'я'), "Слишком длинный текст — оставлено прежнее значение"},
        {fieldId::proxyPassword, std::wstring(300, L'p'), "Слишком длинный текст — оставлено прежнее значение"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        commit(c.id, c.text, 0);
        const ProxyDef d = proxy();
        EXPECT_EQ(d.host, L"10.0.0.1");
        EXPECT_EQ(d.port, 1080);
        EXPECT_EQ(d.name, L"work");
        EXPECT_EQ(d.user, L"me");
        EXPECT_EQ(d.password, L"pw");
        EXPECT_EQ(lastJournal(), c.notice);
    }
    EXPECT_TRUE(detects.empty());
    // other scripts are names like any other
    commit(fieldId::proxyName, L"Дом 家", 0);
    EXPECT_EQ(proxy().name, L"Дом 家");
}

TEST_F(SetFieldTest, LadderKeysAndWorkingVolumes) {
    ladWork["ex:0"]["bigN"] = 7;
    commit(fieldId::ladKey + 0, L"1,5 ");
    EXPECT_EQ(ladDlgValue("BNF:BTCUSDT", "slPct", -1), 1.5);
    commit(fieldId::ladKey + 5, L"-3");
    EXPECT_EQ(ladDlgValue("BNF:BTCUSDT", "bigN", -1), 0);
    commit(fieldId::ladKey + 5, L"");
    EXPECT_FALSE(ladKeySet("BNF:BTCUSDT", "bigN"));
    EXPECT_EQ(ladDlgEffective("BNF:BTCUSDT", "bigN", -1), 7);   // inherited again
    // what is no number keeps the value and says so
    for (const wchar_t* bad : {L"abc", L"1e999", L"nan", L"١٥", L"1\x01", L"1.5.5"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(bad)));
        commit(fieldId::ladKey + 0, bad);
        EXPECT_EQ(ladDlgValue("BNF:BTCUSDT", "slPct", -1), 1.5);
        EXPECT_EQ(lastJournal(), "Это не число — оставлено прежнее значение");
    }
    commit(fieldId::ladKey + 0, std::wstring(300, L'1'));
    EXPECT_EQ(ladDlgValue("BNF:BTCUSDT", "slPct", -1), 1.5);

    commit(fieldId::workVol + 2, L"0");
    commit(fieldId::workVol + 2, L"");
    EXPECT_FALSE(ladKeySet("BNF:BTCUSDT", "ownVols"));
    commit(fieldId::workVol + 2, L"250,5");
    EXPECT_EQ(ladDlgValue("BNF:BTCUSDT", "_v2", -1), 250.5);
    EXPECT_EQ(ladDlgValue("BNF:BTCUSDT", "ownVols", -1), 1);
    ladDlg.level = 2;
    commit(fieldId::workVol + 1, L"999");
    EXPECT_FALSE(ladKeySet("*", "_v1"));
    ladDlg.level = 1;
    commit(fieldId::workVol + 1, L"999");
    EXPECT_EQ(ladDlgValue("ex:0", "_v1", -1), 999);
}

TEST_F(SetFieldTest, OpenersCommitTheOpenFieldFirst) {
    openLadKey(0);
    EXPECT_EQ(setField.id, fieldId::ladKey);
    setField.text = L"2";
    openPin();   // commits the ladder key
    EXPECT_EQ(ladDlgValue("BNF:BTCUSDT", "slPct", -1), 2);
    EXPECT_EQ(setField.id, fieldId::tgPin);
    setField.text = L"12";
    openPin();   // already open: nothing happens
    EXPECT_EQ(setField.text, L"12");
    setField.text = L"1357";
    pinButton();
    EXPECT_EQ(setField.id, 0);
    EXPECT_TRUE(pinMatches(tgBot.pin, "1357"));
    tgState.reportMinute = 545;
    openReportTime();
    EXPECT_EQ(setField.text, L"09:05");
    openProxyField(fieldId::proxyPort, 0);
    EXPECT_EQ(setField.text, L"1080");
    fieldCommit();
}

TEST_F(SetFieldTest, PresetNameAndComboPairs) {
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += "ж";
    EXPECT_EQ(presetNameOf(std::wstring(70, L'ж')), thirty);   // 60 bytes, cut at a letter
    EXPECT_EQ(presetNameOf(L"a" + std::wstring(70, L'ж')), "a" + thirty.substr(0, 58));
    EXPECT_EQ(presetNameOf(L" a\tb\nc "), "a b c");
    EXPECT_EQ(presetNameOf(L"   "), "");
    std::vector<std::string> saved;
    fieldHooks.presetSave = [&](const std::string& n) {
        saved.push_back(n);
        return 2;
    };
    commit(fieldId::presetName, L"   ");
    EXPECT_TRUE(saved.empty());
    commit(fieldId::presetName, L" Быстро ");
    EXPECT_EQ(saved, (std::vector<std::string>{"Быстро"}));
    EXPECT_EQ(lastJournal(), "Пресет «Быстро» сохранён (Выход)");

    comboPairs = {"A = io:A", "B = io:B"};
    commit(fieldId::comboPair, L"", 0);
    EXPECT_EQ(comboPairs, (std::vector<std::string>{"B = io:B"}));
    commit(fieldId::comboPair, L"OPENAI = io:OAI", 1);
    EXPECT_EQ(comboPairs.size(), 2u);
    commit(fieldId::comboPair, L"X\n= io:X", 2);
    EXPECT_EQ(comboPairs.size(), 2u);
    EXPECT_NE(state.file("combo_pairs.txt").find("OPENAI = io:OAI"), std::string::npos);
}

TEST_F(SetFieldTest, PastedApiKeyWaitsForTheKeyPanel) {
    std::map<std::string, std::wstring> pending;   // the key panel's unsaved texts
    fieldHooks.keyEntry = [](int32_t row, int32_t col) -> std::optional<std::string> {
        if (row != 0) return std::nullopt;
        return "BINANCE." + std::to_string(col);
    };
    fieldHooks.keyPending = [&pending](const std::string& entry, std::wstring& text) {
        pending[entry] = std::move(text);
    };
    pasteApiKey(0, 1, L"k-e-y");
    EXPECT_EQ(pending.at("BINANCE.1"), L"k-e-y");
    fieldOpen(fieldId::apiKey, 0, 2, L"");
    pasteApiKey(0, 2, L"other");
    EXPECT_EQ(setField.text, L"other");
    fieldCommit();
    EXPECT_EQ(pending.at("BINANCE.2"), L"other");
    EXPECT_TRUE(setField.text.empty());
    pasteApiKey(3, 1, L"x");   // no key field there
    EXPECT_EQ(pending.size(), 2u);
    fieldHooks.keyPending = nullptr;
}

}  // namespace

namespace {

// Every kind of field meets empty text, overlong text, other scripts and
// control characters; a refused text keeps the stored value and says why.
TEST_F(SetFieldTest, ConnectionNameBadInput) {
    std::vector<std::wstring> renamed;
    fieldHooks.connRename = [&](int32_t row, const std::wstring& name) {
        EXPECT_EQ(row, 2);
        renamed.push_back(name);
        return true;
    };
    struct Case {
        const char* name;
        std::wstring text;
        const char* notice;   // nullptr: taken, or nothing to say
        bool taken;
    } cases[] = {
        {"empty: the name stays", L"", nullptr, false},
        {"overlong", std::wstring(maxFieldChars + 1, L'a'), "Слишком длинный текст — оставлено прежнее значение", false},
        {"longest taken", std::wstring(maxFieldChars, L'b'), nullptr, true},
        {"line break", L"main\nBNF", "Текст с управляющими символами — оставлено прежнее значение", false},
        {"escape", L"x\x1b[2J", "Текст с управляющими символами — оставлено прежнее значение", false},
        {"other scripts", L"Основной 主 ✓", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = renamed.size();
        const std::size_t notices = state.journalTexts().size();
        commit(fieldId::connName, c.text, 2);
        EXPECT_EQ(renamed.size(), before + (c.taken ? 1 : 0));
        if (c.taken) {
            EXPECT_EQ(renamed.back(), c.text);
        }
        if (c.notice) {
            EXPECT_EQ(lastJournal(), c.notice);
        } else {
            EXPECT_EQ(state.journalTexts().size(), notices);
        }
    }
}

// Typed algorithm values: "," as ".", the lower limits, integers rounded half
// away from zero; what is no number is refused with a notice and stores nothing.
TEST_F(SetFieldTest, AlgorithmValues) {
    std::vector<std::pair<int32_t, double>> stored;
    fieldHooks.algoValue = [&](int32_t n, double v) {
        stored.push_back({n, v});
        return true;
    };
    struct Case {
        int32_t n;
        std::wstring text;
        double want;   // NAN: nothing stored
    } cases[] = {
        {0, L"25000", 25000},    {0, L"-5", 0},        {2, L"0,001", 0.01},  {3, L"2.5", 3},
        {3, L"-2.5", 0},         {4, L"149.5", 150},   {4, L"1e12", 2e9},    {5, L"0", 0.0001},
        {6, L" 0,7 ", 0.7},      {7, L"-1", 0},        {10, L"0", 0.01},     {11, L"-3", 0},
        {0, L"", NAN},           {0, L"abc", NAN},     {0, L"١٢", NAN},      {0, L"1\x01", NAN},
        {0, L"nan", NAN},        {0, L"1e999", NAN},   {0, std::wstring(300, L'9'), NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " n=" + std::to_string(c.n));
        stored.clear();
        commit(fieldId::algoValue + c.n, c.text);
        if (std::isnan(c.want)) {
            EXPECT_TRUE(stored.empty());
            if (!c.text.empty()) {
                EXPECT_EQ(lastJournal(), "Это не число — оставлено прежнее значение");
            }
            continue;
        }
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].first, c.n);
        EXPECT_DOUBLE_EQ(stored[0].second, c.want);
    }
}

}  // namespace

namespace {

// Secrets typed into fields, taken or refused, reach neither the journal nor
// the day log; the proxy password reaches the file only sealed.
TEST_F(SetFieldTest, TypedSecretsNeverReachALogLine) {
    const std::wstring password = L"Pa55-secret-word";
    commit(fieldId::proxyPassword, password, 0);
    commit(fieldId::proxyPassword, password + std::wstring(300, L'x'), 0);   // refused: too long
    EXPECT_EQ(proxy().password, password);
    commit(fieldId::tgPin, L"13579111", -1);
    commit(fieldId::tgPin, L"135791113", -1);                             // refused: nine digits
    commit(fieldId::tgToken, L"123456:ABCDEFGHIJKLMNOPQRSTUVWXYZ_-ab", -1);
    commit(fieldId::tgToken, L"123456:short-token-secret", -1);           // refused
    for (const char* s : {"Pa55-secret-word", "13579111", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "short-token-secret"}) {
        SCOPED_TRACE(s);
        for (const std::string& t : state.journalTexts()) EXPECT_EQ(t.find(s), std::string::npos) << t;
        EXPECT_EQ(state.dir.logText().find(s), std::string::npos);
        EXPECT_EQ(state.file("proxies.txt").find(s), std::string::npos);
        EXPECT_EQ(state.file("tgbot.txt").find(s), std::string::npos);
    }
}

}  // namespace

// The one reading of a typed number, for the settings, the PnL and the
// screener fields alike: what strtod would take besides plain decimals is no
// number here, and the locale plays no part.
TEST(TypedNumber, PlainDecimalsWithACommaOrAPointOnly) {
    struct Case {
        const wchar_t* text;
        std::optional<double> want;
    };
    const Case cases[] = {
        {L"1500,5", 1500.5}, {L" 2.25 ", 2.25}, {L"-3", -3.0}, {L"1e3", 1000.0}, {L"0", 0.0},
        {L"inf", std::nullopt}, {L"-infinity", std::nullopt}, {L"nan", std::nullopt}, {L"0x10", std::nullopt},
        {L"0x1p3", std::nullopt}, {L"1,5,", std::nullopt}, {L"", std::nullopt}, {L"12abc", std::nullopt},
        {L"1e999", std::nullopt}, {L"١٢", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(typedNumber(c.text), c.want) << std::wstring(c.text).size();
}
