#include "ui/settings_index.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

std::vector<std::wstring> labelsOf(const std::vector<std::size_t>& hits) {
    std::vector<std::wstring> out;
    for (std::size_t n : hits) out.push_back(settingsIndex()[n].label);
    return out;
}

TEST(SettingsIndex, QueriesFindTheirEntries) {
    struct Case {
        std::wstring query;
        std::size_t count;
        std::vector<std::wstring> some;   // labels among the hits
    };
    const Case cases[] = {
        // The item label "Подключения" is part of every haystack of its item.
        {L"ключ", 22, {L"Удалить ключи биржи", L"Цвет подключения", L"Информация: журнал подключений",
                       L"Удалить все сохранённые ключи"}},
        {L"звук", 6, {L"Уведомления", L"Новости: за сколько минут", L"Настройки стакана: звук при исполнении, сигнальный уровень"}},
        {L"СБРОС", 3, {L"Сбросить демо-счёт", L"Сбросить клавиши к стандартным", L"Сбросить отображение к стандартным"}},
        {L"шрифт стакан", 2, {L"Размер шрифта строк стакана", L"Шрифт позиции под стаканом"}},
        {L"  стакан   шрифт ", 2, {L"Шрифт позиции под стаканом"}},
        {L"темная", 1, {L"Тема: тёмная / светлая / синяя"}},
        {L"ретроспектива", 6, {L"Ретроспектива: дожимать старое в фоне"}},
        {L"алгоритмы", 3, {L"История алгоритмов"}},
        {L"", 0, {}},
        {L"   ", 0, {}},
        {L"нет-такого-слова", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto hits = searchSettings(c.query);
        EXPECT_EQ(hits.size(), c.count);
        const auto labels = labelsOf(hits);
        for (const std::wstring& want : c.some)
            EXPECT_NE(std::find(labels.begin(), labels.end(), want), labels.end()) << want;
        EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end()));
    }
}

TEST(SettingsIndex, TheSectionOfASingleItemIsNotRepeated) {
    // "Горячие клавиши" is both the section and its one item: the word is
    // found once per entry, and the place names only the section.
    const auto hits = searchSettings(L"горячие");
    EXPECT_EQ(hits.size(), 4u);
    EXPECT_EQ(entryPlace(settingsIndex()[hits[0]]), L"Горячие клавиши");
}

TEST(SettingsIndex, PlacesOfTheResults) {
    struct Case {
        int section, item;
        std::wstring place;
    };
    const Case cases[] = {
        {0, 2, L"Биржи › Прокси"},
        {3, 2, L"Внешний вид › Шрифты"},
        {6, 4, L"Программа › Telegram-бот"},
        {4, 0, L"Сигналы и звуки"},
        {1, 0, L"Окно «Алгоритмы»"},
        {7, 0, L"Окно «Настройки стакана»"},
        {8, 0, L"Окно «Ретроспектива» → Настройки"},
    };
    for (const Case& c : cases) EXPECT_EQ(entryPlace({L"x", c.section, c.item}), c.place);
    ASSERT_EQ(settingsIndex().size(), settingsIndexSize);
    for (const SearchEntry& e : settingsIndex()) {
        EXPECT_GE(e.section, 0);
        EXPECT_LE(e.section, 8);
        EXPECT_FALSE(entryPlace(e).empty()) << e.label;
    }
}

}  // namespace
