#include "settings/set_nav.h"

#include "settings/set_field.h"
#include "settings/settings_pages.h"

const wchar_t* const navSectionLabels[navSections] = {L"Биржи",        L"Алгоритмы",       L"Горячие клавиши",
                                                      L"Внешний вид",  L"Сигналы и звуки", L"Данные и записи",
                                                      L"Программа"};

const std::vector<NavEntry>& setNavSection(int n) {
    static const std::vector<NavEntry>* const table = [] {
        auto* t = new std::vector<NavEntry>[navSections]{
            {{L"Подключения", 0, 0}, {L"Демо-счёт", 4, 0}, {L"Прокси", 2, 0}},
            {},
            {{L"Горячие клавиши", 1, 0}},
            {{L"Стакан", 3, 0}, {L"Окна и язык", 3, 1}, {L"Шрифты", 3, 4}, {L"Подсветка", 3, 2}, {L"Темы", 3, 3}},
            {{L"Сигналы и звуки", 7, 0}},
            {{L"Кластеры", 4, 1}, {L"Журналы", 4, 2}},
            {{L"Обновление", 4, 3}, {L"Безопасность", 4, 4}, {L"Перенос настроек", 4, 5},
             {L"Скорость и видеокарта", 4, 6}, {L"Telegram-бот", 4, 7}},
        };
        return t;
    }();
    return table[n >= 0 && n < navSections ? n : 0];
}

int setNavCurrent() {
    const int32_t page = settingsPages.page;
    for (int s = 0; s < navSections; ++s)
        for (const NavEntry& e : setNavSection(s))
            if (e.page == page && ((page != 3 && page != 4) || e.subPage == settingsPages.subPage)) return s;
    return 0;
}

ContentRect setContentRect(float width, float height, bool onePage) {
    ContentRect r;
    r.right = width - 12;
    r.bottom = height - 12;
    if (onePage) {
        r.left = 16;
        r.top = 12;
        return r;
    }
    r.left = 200;
    r.top = 12;
    const std::wstring& search = setField.id == fieldId::navSearch ? setField.text : settingsSearch;
    if (search.empty() && setNavSection(setNavCurrent()).size() >= 2) r.top += 78;
    return r;
}

void setNavGo(const NavEntry& e) {
    fieldCommit();
    settingsPages.page = e.page;
    if (e.page == 3 || e.page == 4) settingsPages.subPage = e.subPage;
}

void navSearchClear() {
    settingsSearch.clear();
    if (setField.id == fieldId::navSearch) setField = SetField{};
}
