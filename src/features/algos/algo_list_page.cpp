#include "features/algos/algo_list_page.h"

#include <cstdio>

#include "core/format.h"
#include "core/markets.h"
#include "core/mono_clock.h"
#include "features/algos/algo_exit.h"
#include "features/algos/algo_off.h"
#include "features/algos/algo_runtime.h"
#include "features/algos/algo_state.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

std::function<void()> algoHistOpen;

namespace {
constexpr ThemeColor offRed{0x5C1E1E, -1};

std::uint64_t tick() {
    return algoExitSys.tickMs ? algoExitSys.tickMs() : static_cast<std::uint64_t>(uptimeMs());
}
}  // namespace

std::wstring algoRunningText(std::uint64_t ms) {
    char b[64];
    if (ms < 60000) return L"< 1 мин";
    if (ms < 3600000)
        std::snprintf(b, sizeof b, "%llu мин", static_cast<unsigned long long>(ms / 60000));
    else
        std::snprintf(b, sizeof b, "%llu ч %llu мин", static_cast<unsigned long long>(ms / 3600000),
                      static_cast<unsigned long long>(ms % 3600000 / 60000));
    return toWide(b);
}

void drawAlgosList(Win& w, float left, float top, float right, float bottom) {
    float y = top;
    drawText(w, L"Работающие алгоритмы", {left, y, right - 230, y + 28}, th::text, headBold, alignLeading);
    w.option({right - 220, y, right, y + 28}, L"История алгоритмов", false, [] {
        if (algoHistOpen) algoHistOpen();
    });
    y += 40;
    if (algoOnSet.empty()) {
        drawText(w, L"Ничего не запущено.", {left, y, right, y + 24}, th::text, uiText, alignLeading);
        drawText(w, L"Настройки и включение — кнопка ALG на стакане монеты: левый клик — настройки, правый — вкл./выкл.",
                 {left, y + 26, right, y + 50}, th::dim, smallText, alignLeading);
        return;
    }
    const float W = right - left - 96;
    const float c0 = left + 8, c1 = left + 0.15f * W, c2 = left + 0.3f * W, c3 = left + 0.44f * W,
                c3end = left + 0.8f * W, c4end = right - 90;
    drawText(w, L"Алгоритм", {c0, y, c1, y + 22}, th::dim, smallText, alignLeading);
    drawText(w, L"Биржа", {c1, y, c2, y + 22}, th::dim, smallText, alignLeading);
    drawText(w, L"Монета", {c2, y, c3, y + 22}, th::dim, smallText, alignLeading);
    drawText(w, L"Состояние", {c3, y, c3end, y + 22}, th::dim, smallText, alignLeading);
    drawText(w, L"Работает", {c3end, y, c4end, y + 22}, th::dim, smallText, alignTrailing);
    y += 26;
    const std::uint64_t now = tick();
    for (std::int32_t id : algoOnSet) {
        const Panel* p = panelOf(id);
        SymbolInfo s;
        if (!p || p->key.empty() || !panelSymbol(*p, s) || y + 30 > bottom) continue;
        if (algoInPosition(id)) w.fillRound({left, y, right, y + 30}, 5, offRed, 1);
        drawText(w, toWide(algoKindOf(s)), {c0, y, c1, y + 30}, th::text, uiText, alignLeading);
        drawText(w, s.market >= 0 && s.market < marketCount ? marketTable[s.market].name : L"", {c1, y, c2, y + 30},
                 th::text, uiText, alignLeading);
        drawText(w, toWide(s.base + "/" + s.quote), {c2, y, c3, y + 30}, th::text, uiBold, alignLeading);
        drawText(w, algoStateText(id), {c3, y, c3end, y + 30}, th::text, uiText, alignLeading);
        const auto started = algoStartedAt.find(id);
        const std::uint64_t ran = started == algoStartedAt.end() || now < started->second ? 0 : now - started->second;
        drawText(w, algoRunningText(ran), {c3end, y, c4end, y + 30}, th::dim, uiText, alignTrailing);
        w.option({right - 84, y + 2, right, y + 28}, L"Выкл.", false, [id] { algoOffFromList(id); }, offRed);
        y += 34;
    }
    drawText(w, L"Клик по строке — настройки монеты. «Выкл.» — выключить и снять его заявки (как Esc над стаканом).",
             {left, y + 4, right, y + 26}, th::dim, smallText, alignLeading);
}
