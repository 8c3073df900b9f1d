#include "ladder/search_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "accounts/conns.h"
#include "core/format.h"
#include "core/step_timer.h"
#include "marketdata/catalogue_lookups.h"
#include "marketdata/instrument_lists.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"

namespace {

constexpr float row = searchRowHeight;
// From a row's left edge past its exchange badge (logo and market letter, 39
// px from 4 px in), as the pair of a result row stands.
constexpr float badgeRoom = 48;

bool up(Exch m) { return !searchDrawHooks().connectionUp || searchDrawHooks().connectionUp(m); }

std::wstring compactUsd(double v) {
    char buf[32];
    if (v >= 1e9)
        std::snprintf(buf, sizeof buf, "$%.1fB", v / 1e9);
    else if (v >= 1e6)
        std::snprintf(buf, sizeof buf, "$%.1fM", v / 1e6);
    else if (v >= 1e3)
        std::snprintf(buf, sizeof buf, "$%.1fK", v / 1e3);
    else
        std::snprintf(buf, sizeof buf, "$%.0f", v);
    return toWide(buf);
}

// A field's text with its caret while it has the focus; an empty one shows
// the placeholder (and the caret before it).
void fieldText(Win& w, const RectF& inner, const std::wstring& text, std::size_t caret, bool focused,
               const wchar_t* placeholder) {
    if (text.empty()) drawText(w, placeholder, inner, th::dim, uiText, alignLeading);
    drawTextCaret(w, inner, text, caret, focused, th::text, uiText, diagTickMs());
}

void field(Win& w, const RectF& r, const std::wstring& text, std::size_t caret, bool focused,
           const wchar_t* placeholder) {
    w.fill(r, th::bg, 1);
    if (focused) w.strokeRound(r, 3, th::accent, 1, nullptr);
    fieldText(w, {r.left + 6, r.top, r.right - 6, r.bottom}, text, caret, focused, placeholder);
}

void button(Win& w, const RectF& r, const std::wstring& label, bool on, ThemeColor& ink) {
    w.fillRound(r, 3, on ? th::accent : th::btn, 1);
    drawText(w, label, r, ink, uiText, alignCentre);
}

}  // namespace

SearchDrawHooks& searchDrawHooks() {
    static SearchDrawHooks hooks;
    return hooks;
}

SearchLists searchLists(const SearchState& st) {
    SearchLists lists;
    std::vector<ConnView> views;
    for (const Conn& c : conns) views.push_back({c.exch, c.name, c.enabled});
    lists.conns = exchangeSearch(views, st.exchText);
    lists.groups = symbolSnapshot([&st](const SymbolInfo& s) { return inMarketFilter(s, st.searchConn, st.exchText); });
    lists.rows = symbolSearch(st);
    if (st.stMode) lists.chips = stChipMarkets();
    return lists;
}

std::vector<float> chipWidths(const SearchState& st, const SearchLists& lists) {
    std::vector<float> widths;
    if (!st.stMode) return widths;
    widths.push_back(measureText(L"Все биржи", uiText) + 20);
    for (const Exch m : lists.chips) widths.push_back(measureText(marketTable[m].name, uiText) + 52);
    return widths;
}

int searchTickDecimals(double tick) {
    if (!(tick > 0) || tick >= 1) return 0;
    for (int k = 0; k < 12; ++k) {
        const double s = tick * std::pow(10.0, k);
        if (s >= 0.5 && std::fabs(s - std::round(s)) <= s * 1e-6) return k;
    }
    return 12;
}

void drawConnections(Win& w, const RectF& box) {
    SearchState& st = searchState;
    const SearchLists lists = searchLists(st);
    const SearchLayout l = searchLayout(box, st, static_cast<int>(lists.conns.size()) - 1, chipWidths(st, lists));
    w.fill(box, th::panel, 1);
    drawText(w, L"Подключения", l.title, th::dim, uiBold, alignLeading);

    // The connection filter: tinted with its cross while it filters.
    if (!st.exchText.empty()) {
        w.fill(l.connField, th::bg, 1);
        w.fill(l.connField, th::logo, 0.16f);
        w.strokeRound(l.connField, 3, th::logo, 1, nullptr);
        fieldText(w, {l.connField.left + 6, l.connField.top, l.connField.right - 24, l.connField.bottom}, st.exchText,
                  st.exchCaret, st.exchFocus, L"");
        drawText(w, L"✕", {l.connField.right - 24, l.connField.top, l.connField.right, l.connField.bottom}, th::logo,
                 uiText, alignCentre);
    } else {
        field(w, l.connField, st.exchText, st.exchCaret, st.exchFocus, L"Поиск бирж…");
    }
    if (!st.exchText.empty() && lists.conns.size() <= 1) {
        drawText(w, L"Подключения скрыты фильтром «" + st.exchText + L"» — нажмите, чтобы очистить", l.connList, th::logo,
                 smallText, alignLeading);
    } else {
        const int fit = std::max(1, static_cast<int>((l.connList.bottom - l.connList.top) / row));
        st.connScroll = std::clamp(st.connScroll, 0, std::max(0, static_cast<int>(lists.conns.size()) - fit));
        for (int i = st.connScroll; i < static_cast<int>(lists.conns.size()) && i - st.connScroll < fit; ++i) {
            const float top = l.connList.top + row * static_cast<float>(i - st.connScroll);
            const RectF r{l.connList.left, top, l.connList.right, top + row};
            const Exch m = lists.conns[static_cast<std::size_t>(i)];
            if (m == st.searchConn) w.fill(r, th::btn, 1);
            if (m < 0) {
                drawText(w, L"Все подключения", {r.left + 6, r.top, r.right, r.bottom}, th::text, uiText, alignLeading);
                continue;
            }
            exchBadge(w, m, r.left + 4, r.top + 3, r.bottom - 3);
            const bool loaded = listLoaded[static_cast<std::size_t>(m)].load();
            std::wstring name = marketName(m);
            ThemeColor* ink = &th::text;
            if (!loaded)
                name += L"  …";
            else if (!up(m)) {
                name += L"  (нет связи)";
                ink = &th::dim;
            }
            drawText(w, name, {r.left + badgeRoom, r.top, r.right, r.bottom}, *ink, uiText, alignLeading);
        }
    }
    w.line(l.paneRight + 5, l.title.top, l.paneRight + 5, l.groupsList.bottom, st.splitDrag == 1 ? th::accent : th::btn, 1,
           nullptr, 1);
    w.line(l.connList.left, l.connList.bottom + 3, l.paneRight, l.connList.bottom + 3, st.splitDrag == 2 ? th::accent : th::btn,
           1, nullptr, 1);

    drawText(w, L"Группы", l.groupsTitle, th::dim, uiBold, alignLeading);
    for (int i = std::max(st.groupScroll, 0); i < static_cast<int>(lists.groups.size()); ++i) {
        const float top = l.groupsList.top + row * static_cast<float>(i - std::max(st.groupScroll, 0));
        if (top + row > l.groupsList.bottom) break;
        const RectF r{l.groupsList.left, top, l.groupsList.right, top + row};
        const QuoteCount& g = lists.groups[static_cast<std::size_t>(i)];
        if (g.quote == st.searchGroup) w.fill(r, th::btn, 1);
        drawText(w, toWide(g.quote), {r.left + 6, r.top, r.right, r.bottom}, th::text, uiText, alignLeading);
        drawText(w, std::to_wstring(g.count), {r.left, r.top, r.right - 6, r.bottom}, th::dim, uiText, alignTrailing);
    }

    field(w, l.searchField, st.searchText, st.searchCaret, !st.exchFocus, L"Поиск: начните печатать (BTC, eth/usdt…)");
    button(w, l.refreshButton, L"Обновить", false, th::text);
    button(w, l.allButton, L"Все", !st.stMode, th::text);
    button(w, l.stButton, L"ST", st.stMode, th::list_st);
    for (std::size_t i = 0; i < l.chips.size(); ++i) {
        const RectF& c = l.chips[i];
        const Exch m = i == 0 || i > lists.chips.size() ? -1 : lists.chips[i - 1];
        w.fillRound(c, 3, m == st.stMarket ? th::accent : th::btn, 1);
        if (m < 0) {
            drawText(w, L"Все биржи", c, th::text, uiText, alignCentre);
        } else {
            exchBadge(w, m, c.left + 6, c.top + 4, c.bottom - 4);
            drawText(w, marketName(m), {c.left + 2 + badgeRoom, c.top, c.right, c.bottom}, th::text, uiText,
                     alignLeading);
        }
    }

    // The table: three more columns when it is wide enough.
    const float tw = l.rows.right - l.rows.left;
    const bool wide = tw >= 460;
    const float openAt = l.rows.left + tw * (wide ? 0.66f : 0.5f);
    const RectF h = l.header;
    drawText(w, L"Символ", {h.left + 48, h.top, h.right, h.bottom}, th::dim, smallText, alignLeading);
    if (wide) {
        drawText(w, L"Цена", {h.left + tw * 0.36f, h.top, h.left + tw * 0.52f, h.bottom}, th::dim, smallText, alignLeading);
        drawText(w, L"Объём 24ч", {h.left + tw * 0.52f, h.top, openAt, h.bottom}, th::dim, smallText, alignLeading);
    }
    drawText(w, L"Уже открыто", {openAt, h.top, h.right - 58, h.bottom}, th::dim, smallText, alignLeading);

    const int count = static_cast<int>(lists.rows.size());
    const int fit = std::max(1, static_cast<int>((l.rows.bottom - l.rows.top) / row));
    st.rowsShown = fit;
    st.resultSel = std::clamp(st.resultSel, 0, std::max(count - 1, 0));
    st.resultScroll = std::clamp(st.resultScroll, 0, std::max(0, count - fit));
    for (int i = st.resultScroll; i < count && i - st.resultScroll < fit; ++i) {
        const float top = l.rows.top + row * static_cast<float>(i - st.resultScroll);
        const RectF r{l.rows.left, top, l.rows.right, top + row};
        const SymbolInfo& s = lists.rows[static_cast<std::size_t>(i)];
        if (isMarketHeader(s)) {
            exchBadge(w, s.market, r.left + 4, r.top + 3, r.bottom - 3);
            const bool spot = s.market >= 0 && s.market < marketCount && marketTable[s.market].spot;
            drawText(w, std::wstring(marketTable[s.market].name) + (spot ? L" · спот" : L" · фьючерсы"),
                     {r.left + badgeRoom, r.top, r.right, r.bottom}, th::accent, uiBold, alignLeading);
            continue;
        }
        if (i == st.resultSel)
            w.fill(r, th::accent, 0.45f);
        else
            w.fill(r, (i % 2) == 0 ? th::row_a : th::row_b, 1);
        exchBadge(w, s.market, r.left + 4, r.top + 3, r.bottom - 3);
        const std::wstring pair = toWide(s.base) + L"/" + toWide(s.quote);
        drawText(w, pair, {r.left + 48, r.top, r.left + tw * (wide ? 0.36f : 0.5f), r.bottom}, th::text, uiText,
                 alignLeading);
        if (s.st)
            drawText(w, L"ST", {r.left + 48 + measureText(pair, uiText) + 6, r.top, openAt, r.bottom}, th::list_st,
                     smallText, alignLeading);
        if (wide) {
            if (s.lastPrice > 0)
                drawText(w, fixedText(s.lastPrice, searchTickDecimals(s.tick)),
                         {r.left + tw * 0.36f, r.top, r.left + tw * 0.52f, r.bottom}, th::text, uiText, alignLeading);
            drawText(w, compactUsd(s.volume24h), {r.left + tw * 0.52f, r.top, openAt, r.bottom}, th::dim, uiText,
                     alignLeading);
        }
        if (searchDrawHooks().openWhere)
            drawText(w, searchDrawHooks().openWhere(s.key()), {openAt, r.top, r.right - 58, r.bottom}, th::pk_opened,
                     smallText, alignLeading);
        drawText(w, L"⇄", {r.right - 58, r.top, r.right - 30, r.bottom}, th::text, uiText, alignCentre);
        drawText(w, L"⧉", {r.right - 30, r.top, r.right, r.bottom}, th::text, uiText, alignCentre);
    }
    if (count == 0) {
        const bool anyLoading = std::any_of(conns.begin(), conns.end(), [](const Conn& c) {
            return c.enabled && c.exch >= 0 && c.exch < marketCount && !listLoaded[static_cast<std::size_t>(c.exch)];
        });
        const RectF r{l.rows.left + 10, l.rows.top + 10, l.rows.right, l.rows.top + 40};
        if (conns.empty())
            drawText(w, L"Нет подключений: добавьте их в «Настройки» → «Подключения»", r, th::dim, uiText, alignLeading);
        else if (anyLoading)
            drawText(w, L"Загрузка списков бирж…", r, th::dim, uiText, alignLeading);
        else if (!st.exchText.empty())
            drawText(w,
                     L"Ничего не найдено: включён фильтр бирж «" + st.exchText +
                         L"» — очистить: ✕ в «Поиске бирж» слева",
                     r, th::logo, uiText, alignLeading);
        else
            drawText(w, L"Ничего не найдено", r, th::dim, uiText, alignLeading);
    }
    drawText(w,
             L"Клик — в этот стакан  ·  перетащите на любой стакан  ·  правый клик — где открыта  ·  ⇄ — пары этой "
             L"биржи  ·  ⧉ — комбо  ·  Esc",
             {l.hint.left + 10, l.hint.top, l.hint.right - 10, l.hint.bottom}, th::dim, smallText, alignLeading);
}
