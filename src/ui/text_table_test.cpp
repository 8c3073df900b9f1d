#include "ui/text_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "settings/settings_values.h"

namespace {

bool holdsCyrillic(std::wstring_view s) {
    for (wchar_t c : s)
        if (c >= 0x0400 && c <= 0x04FF) return true;
    return false;
}

std::vector<std::wstring> placeholders(std::wstring_view s) {
    static const std::wregex re(LR"(%(%|lld|d|\.1f|\.2f))");
    std::vector<std::wstring> out;
    const std::wstring text(s);
    for (auto it = std::wsregex_iterator(text.begin(), text.end(), re); it != std::wsregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

// The language is process-wide: English while a test runs, back after it.
class TrEnglish : public ::testing::Test {
protected:
    void SetUp() override { settings::values.lang = 1; }
    void TearDown() override { settings::values.lang = 0; }
};

TEST(TrTable, RowsKeepTheirInvariants) {
    const auto& rows = trTable();
    ASSERT_EQ(rows.size(), trRowCount);
    std::set<std::wstring_view> keys;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TrRow& r = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i + 1);
        ASSERT_FALSE(r.ru.empty());
        ASSERT_FALSE(r.en.empty());
        EXPECT_TRUE(holdsCyrillic(r.ru));
        EXPECT_FALSE(holdsCyrillic(r.en));
        for (auto s : {r.ru, r.en}) {
            EXPECT_EQ(s.find_first_of(L"\r\n"), std::wstring_view::npos);
        }
        EXPECT_TRUE(keys.insert(r.ru).second) << "duplicate key";
        EXPECT_EQ(r.ru.front() == L' ', r.en.front() == L' ');
        EXPECT_EQ(r.ru.back() == L' ', r.en.back() == L' ');
        EXPECT_EQ(placeholders(r.ru), placeholders(r.en));
    }
    // A few rows by their place in the table.
    EXPECT_EQ(rows[0].ru.substr(0, 16), L"Vantrel Dovarin ");
    EXPECT_EQ(rows[216].ru, L"нет связи, повтор через %d с");
    EXPECT_EQ(rows[216].en, L"no link, retry in %d s");
    EXPECT_EQ(rows[411].ru, L"Настройки — Vantrel Dovarin");
    EXPECT_EQ(rows[807].ru, L"сделок");
    // Case and "ё" are part of a key.
    EXPECT_TRUE(keys.count(L"Все") && keys.count(L"Всё"));
    EXPECT_TRUE(keys.count(L"Сделки") && keys.count(L"сделки"));
    // The host name stands inside the key and its value.
    const TrRow& wallet = rows[54];
    EXPECT_NE(wallet.ru.find(L"(app.hyperliquid.xyz → API)"), std::wstring_view::npos);
    EXPECT_NE(wallet.en.find(L"(app.hyperliquid.xyz → API)"), std::wstring_view::npos);
    // Backslashes survive as single characters.
    EXPECT_NE(rows[66].ru.find(L"logs\\crash-*.txt"), std::wstring_view::npos);
}

TEST(TrTable, CountsCodeUnitsAsUtf16) {
    EXPECT_EQ(utf16Length(L""), 0u);
    EXPECT_EQ(utf16Length(L"Пн"), 2u);
    EXPECT_EQ(utf16Length(L"🔔 Алерт "), 9u);   // the bell is a surrogate pair
}

TEST(Tr, RussianInterfaceLeavesTextsAlone) {
    settings::values.lang = 0;
    const std::size_t before = trCacheSize();
    EXPECT_EQ(tr(L"Настройки"), L"Настройки");
    EXPECT_EQ(tr(L""), L"");
    EXPECT_EQ(trCacheSize(), before);
}

TEST_F(TrEnglish, TranslatesByTheTable) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"Настройки — Vantrel Dovarin", L"Settings — Vantrel Dovarin"},
        {L"Настройки", L"Settings"},
        {L"нет связи, повтор через 5 с", L"no link, retry in 5 s"},
        {L"нет связи, повтор через %d с", L"no link, retry in %d s"},
        {L"Пн", L"Mo"},
        {L"Пнд", L"Пнд"},                  // a short key followed by a letter
        {L"Всего", L"Всего"},
        {L"Все", L"All"},
        {L"Всё", L"All"},
        {L"5 с", L"5 s"},
        {L"5 с погодя", L"5 s погодя"},    // the uncovered word stays Russian
        {L"Стаканы", L"Ladderы"},          // a long key matches inside a word
        {L"1ч", L"1h"},
        {L"90м", L"90м"},
        {L"Пн Вт Ср", L"Mo Tu We"},
        {L"(Пн)", L"(Mo)"},
        {L"Спотовый", L"Спотовый"},
        {L"Ладдер Окно", L"Ладдер Window"},
        {L"Сделки: 5 сделок", L"Trades: 5 trades"},
        {L"BNF:BTCUSDT 43125.5 — нет данных", L"BNF:BTCUSDT 43125.5 — no data"},
        {L"Сигнальный уровень 🔔 (режим: клик по цене)", L"Alert level 🔔 (mode: click a price)"},
        {L"ПАДЕНИЕ программы — подробности в logs\\crash-*.txt, снимок в logs\\dumps",
         L"The program CRASHED — details in logs\\crash-*.txt, its snapshot in logs\\dumps"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tr(c.in), c.out) << "in: " << testing::PrintToString(std::wstring(c.in));
        EXPECT_EQ(tr(c.in), c.out) << "cached";
    }
}

TEST_F(TrEnglish, EveryKeyAloneBecomesItsValue) {
    for (const TrRow& r : trTable()) EXPECT_EQ(tr(r.ru), r.en) << testing::PrintToString(std::wstring(r.ru));
}

TEST_F(TrEnglish, LongMessageGoesSentenceBySentence) {
    const auto& rows = trTable();
    std::wstring ru, en;
    for (std::size_t i = 0; i < 8; ++i) {
        ru += rows[i].ru;
        en += rows[i].en;
        if (i < 7) {
            ru += L"\n";
            en += L"\n";
        }
    }
    EXPECT_EQ(tr(ru), en);
}

TEST_F(TrEnglish, TextsWithoutCyrillicSkipTheCache) {
    const std::size_t before = trCacheSize();
    EXPECT_EQ(tr(L"BTCUSDT 43125.5"), L"BTCUSDT 43125.5");
    EXPECT_EQ(tr(L""), L"");
    EXPECT_EQ(tr(L"Ēlite café"), L"Ēlite café");
    EXPECT_EQ(trCacheSize(), before);
}

TEST_F(TrEnglish, CacheEmptiesPastItsLimit) {
    const std::wstring stem = L"Нет подключения ";
    int n = 0;
    while (trCacheSize() <= trCacheMaxEntries) tr(stem + std::to_wstring(n++));
    EXPECT_EQ(trCacheSize(), trCacheMaxEntries + 1);
    EXPECT_EQ(tr(L"Нет подключения BNF"), L"No connection BNF");
    EXPECT_EQ(trCacheSize(), 1u);
    // Earlier texts are translated again, the same as before.
    EXPECT_EQ(tr(stem + L"0"), L"No connection 0");
    EXPECT_EQ(trCacheSize(), 2u);
}

TEST_F(TrEnglish, OverlongTextIsTranslatedButNotKept) {
    std::wstring ru, en;
    while (ru.size() <= 100'000) {
        ru += L"Пн 5 с, ";
        en += L"Mo 5 s, ";
    }
    const std::size_t before = trCacheSize();
    EXPECT_EQ(tr(ru), en);
    EXPECT_EQ(tr(ru), en);
    EXPECT_EQ(trCacheSize(), before);
    // At the limit a text is still kept.
    std::wstring edge(trCacheMaxTextUnits - 2, L'x');
    edge += L"Пн";
    tr(edge);
    EXPECT_EQ(trCacheSize(), before + 1);
}

TEST(PeriodLabel, ShortLabelsInBothLanguages) {
    struct Case {
        int32_t minutes;
        const wchar_t* ru;
        const wchar_t* en;
    } cases[] = {
        {1440, L"1д", L"1d"}, {240, L"4ч", L"4h"}, {60, L"1ч", L"1h"},  {120, L"2ч", L"2ч"},
        {90, L"90м", L"90м"}, {0, L"0м", L"0м"},   {-5, L"-5м", L"-5m"}, {1, L"1м", L"1m"},
        {15, L"15м", L"15m"}, {30, L"30м", L"30m"}, {2880, L"2д", L"2д"}, {-1440, L"-1440м", L"-1440м"},
        {INT32_MIN, L"-2147483648м", L"-2147483648м"}, {25, L"25м", L"25m"}, {840, L"14ч", L"14h"},
    };
    // A digit is no letter: "5м" after a minus sign or another digit is a word
    // of its own, so 25 minutes read "25m" although no row holds "25м".
    for (const Case& c : cases) {
        settings::values.lang = 0;
        EXPECT_EQ(periodLabel(c.minutes), c.ru) << c.minutes;
        settings::values.lang = 1;
        EXPECT_EQ(periodLabel(c.minutes), c.en) << c.minutes;
    }
    settings::values.lang = 0;
}

}  // namespace

namespace {

// Journal entries, questions and states of the settings fields, the settings
// navigation and the streams come out whole in English, also where the code
// builds them from pieces.
TEST_F(TrEnglish, SettingsAndStreamTexts) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"Пресет «A1» сохранён (Перекидка)", L"Preset «A1» saved (Flip)"},
        {L"Пресет «B» сохранён (Выход)", L"Preset «B» saved (Exit)"},
        {L"PIN бота — от 4 до 8 цифр", L"Bot PIN — 4 to 8 digits"},
        {L"Тема «Night» сохранена: файл в папке тем", L"Theme «Night» saved: a file in the themes folder"},
        {L"Шрифт «Foo» не найден в системе — текст рисуется шрифтом «Verdana»",
         L"Font «Foo» is not installed — the text is drawn in «Verdana»"},
        {L"Заполненность: полная полоса = 125% крупнейшего объёма", L"Fill: the full bar = 125% of the largest volume"},
        {L"Вернуть настройки отображения к стандартным? Темы и цвета не меняются.",
         L"Reset the display settings to the standard values? Themes and colours stay as they are."},
        {L"Окна и язык", L"Windows and language"},
        {L"Заменить настройки программы настройками из файла?\n\nКлючи бирж и прокси этого компьютера остаются. "
         L"Текущие настройки сохранятся в папку backup-… рядом с ними. Программа перезапустится.",
         L"Replace the program's settings with the settings from the file?\n\nThis computer's exchange keys and "
         L"proxies stay. The current settings are kept in a backup-… folder next to them. The program restarts."},
        {L"напрямую (сервер Вартена недоступен) · нет связи", L"direct (Vantrel server unavailable) · no link"},
        {L"нет связи, переподключение…", L"no link, reconnecting…"},
        {L"замер BNF:BTCUSDT (40 сделок): сервер позже на 12 мс (медиана), 95%: 30 мс; пинг сервера 45 мс",
         L"measurement BNF:BTCUSDT (40 trades): server later by 12 ms (median), 95%: 30 ms; server ping 45 ms"},
        {L"замер BNF:BTCUSDT: общих сделок нет (сервер 3, напрямую 0) — рынок тихий или сервер не отдаёт его",
         L"measurement BNF:BTCUSDT: no common trades (server 3, direct 0) — the market is quiet or the server does "
         L"not serve it"},
    };
    for (const Case& c : cases) EXPECT_EQ(tr(c.in), c.out) << std::wstring(c.in).size();
    EXPECT_EQ(trTable()[880].ru, L" мс; пинг сервера ");   // rows added later follow it
}

}  // namespace
