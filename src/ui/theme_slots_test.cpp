#include "ui/theme_slots.h"

#include <gtest/gtest.h>

#include <set>

TEST(ThemeSlots, RegistryHoldsTheTableInOrder) {
    registerThemeSlots();   // a second call registers nothing more
    const auto& reg = themeSlots();
    ASSERT_EQ(reg.size(), 283u);
    for (std::size_t i = 0; i < reg.size(); ++i) {
        ASSERT_EQ(reg[i].variable->slot, static_cast<int>(i)) << reg[i].key;
    }
    EXPECT_EQ(reg[0].key, "bg");
    EXPECT_EQ(&th::bg, reg[0].variable);
    EXPECT_EQ(th::rw_vid_bar.slot, 282);
    EXPECT_EQ(reg[282].key, "rw_vid_bar");
}

TEST(ThemeSlots, CountsOfLinksTransientsAndGroups) {
    int linked = 0, hard = 0;
    std::set<std::wstring> groups;
    std::vector<std::wstring> firstSeen;
    std::set<std::string> keys;
    for (const auto& s : themeSlots()) {
        linked += s.linked != nullptr;
        hard += s.hardToClick;
        if (groups.insert(s.group).second) firstSeen.push_back(s.group);
        EXPECT_TRUE(keys.insert(s.key).second) << "duplicate key " << s.key;
        EXPECT_FALSE(s.label.empty()) << s.key;
        if (s.linked) {
            // A link always points back to a slot registered earlier.
            EXPECT_LT(s.linked->slot, s.variable->slot) << s.key;
        }
    }
    EXPECT_EQ(linked, 94);
    EXPECT_EQ(hard, 62);
    const std::vector<std::wstring> want = {
        L"Окна", L"Стакан", L"Лента", L"График", L"Подсказки", L"Кнопки стакана", L"Плашки", L"Комбо",
        L"Kraken EUR↔USD", L"Плашка позиции", L"Шапка стакана", L"Скринер", L"Подсказка тикера", L"Значки бирж",
        L"Списки", L"Инструменты", L"Меню", L"Вкладки окна", L"Плашки событий", L"Всплывающие окна", L"Кластеры",
        L"Вочлист и скринер", L"Финрез", L"Сделки", L"Лимитки", L"Ретроспектива"};
    EXPECT_EQ(firstSeen, want);
}

TEST(ThemeSlots, RunsStartAtTheirIndexes) {
    struct Run {
        int index;
        const char* key;
        const wchar_t* group;
    } runs[] = {
        {13, "lad", L"Стакан"},        {41, "buy_bubble", L"Лента"},      {43, "ch_bg", L"График"},
        {47, "row_a", L"Окна"},        {54, "lb_bg", L"Кнопки стакана"}, {76, "plq_stop", L"Плашки"},
        {97, "liq_text", L"Стакан"},   {119, "ch_axis_text", L"График"}, {140, "leaf_bg", L"Шапка стакана"},
        {160, "empty_leaf_text", L"Окна"}, {180, "menu_text", L"Меню"},  {213, "loc_blink", L"Шапка стакана"},
        {216, "accent_text", L"Окна"}, {229, "tape_grid", L"Лента"},     {230, "price_bg", L"Стакан"},
        {237, "fin_day_plus_bg", L"Финрез"}, {263, "rp_frame", L"Ретроспектива"},
    };
    const auto& reg = themeSlots();
    for (const auto& r : runs) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(reg[r.index].key, r.key);
        EXPECT_EQ(reg[r.index].group, r.group);
    }
}

TEST(ThemeSlots, DefaultsLinksAndLabels) {
    const auto& reg = themeSlots();
    const auto& lbOnText = reg[th::lb_on_text.slot];
    EXPECT_EQ(lbOnText.linked, &th::ink);
    EXPECT_EQ(lbOnText.defaultRgb, 0x202124);   // ink's colour at registration
    EXPECT_EQ(th::lb_on_text.rgb, 0x202124);
    EXPECT_FALSE(lbOnText.hasOwn);
    for (const ThemeColor* black : {&th::plaque_bg, &th::copy_tip_bg, &th::zoom_bg}) {
        EXPECT_EQ(black->rgb, 0x000000);
        EXPECT_EQ(reg[black->slot].linked, nullptr);
    }
    EXPECT_EQ(th::ch_vprof_poc.rgb, 0xF0A63C);
    EXPECT_TRUE(reg[th::rw_vid_bar.slot].hardToClick);
    EXPECT_FALSE(reg[th::rw_deals.slot].hardToClick);
    EXPECT_EQ(reg[th::liq_text.slot].linked, &th::liq);
    EXPECT_TRUE(reg[th::liq_text.slot].hardToClick);
    EXPECT_EQ(reg[th::bg.slot].label, L"Фон окна");
    EXPECT_EQ(reg[th::big.slot].label, L"Объём ≥ 2,5× среднего");
    EXPECT_EQ(reg[th::hdr_rebuild.slot].label, L"Тикер — стакан перечитывается (⟳)");
    EXPECT_EQ(reg[th::title_ver.slot].label, L"«Vantrel Dovarin» и версия");
    EXPECT_EQ(reg[th::tape_grid.slot].label, L"Сетка ленты (каждые 10 строк)");
}
