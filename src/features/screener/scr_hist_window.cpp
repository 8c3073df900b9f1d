// The screener history window's painter: the template tabs, the period
// buttons and "Очистить", the count line, the sortable header and the rows.
#include <algorithm>
#include <cstdio>

#include "core/dates.h"
#include "core/format.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "features/screener/scan_store.h"
#include "features/screener/scr_history.h"
#include "features/screener/scr_template.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

constexpr float rowHeight = 26;
constexpr float rowsLeft = 50;          // the row's two buttons lie left of the columns
constexpr float periodRoom = 420;       // the top row's right part: periods and "Очистить"
constexpr float headerTop = 74;

struct RowHit {
    RectF rect;
    std::string key;
};
// Keys are copied in because the painter's list is a local and is gone by the time scrHistRowKeyAt
// asks. Every paint empties this vector first, so it describes what is on screen now.
std::vector<RowHit> rowHits;   // the rows of the last paint

// The sign is printed for gains too: 2 gives "+2.00%", 0 gives "+0.00%". snprintf cuts a number
// too long for the buffer instead of running past it.
std::wstring pctText(double v) {
    char b[48];
    std::snprintf(b, sizeof b, "%+.2f%%", v);
    return toWide(b);
}

// The names the tabs offer: the templates, then the names only the history
// still has, each once.
std::vector<std::string> tabNames() {
    // Templates come first because topRow stops when the room runs out, so a name left only in the
    // history is the first to lose its tab.
    std::vector<std::string> out;
    for (const ScrTemplate& t : scrTemplates)
        if (std::find(out.begin(), out.end(), t.name) == out.end()) out.push_back(t.name);
    for (const ScrHistEntry& e : scrHistory)
        if (std::find(out.begin(), out.end(), e.templateName) == out.end()) out.push_back(e.templateName);
    return out;
}

void topRow(Win& w, float width) {
    float x = 14;
    const float top = 10, bottom = 38;
    const float tabsEnd = width - periodRoom;
    auto tab = [&](const std::wstring& text, const std::string& filter) {
        // The tab grows with its text but is at least 70 px wide.
        const float tw = std::max(70.0f, measureText(text, uiText) + 22);
        // False ends the caller's loop at the first name that does not fit. A shorter name after
        // it is not tried, so the tabs stay an unbroken run from the left.
        if (x + tw > tabsEnd) return false;
        // The filter is captured by value because the click comes after the paint, when the string
        // from tabNames() no longer exists.
        tabButton(w, {x, top, x + tw, bottom}, text,
                  scrHistView.templateFilter == filter ? Selected::Yes : Selected::No, [filter] {
                      scrHistView.templateFilter = filter;
                      // A new filter changes the length of the list, so an old scroll position
                      // would land on unrelated rows.
                      histTable.scroll = 0;
                  });
        x += tw + 6;
        return true;
    };
    // The empty string is the filter that scrHistList reads as no restriction.
    if (tab(L"Все", std::string()))
        for (const std::string& name : tabNames())
            if (name.empty() || !tab(toWide(name), name)) break;
    const wchar_t* periods[] = {L"1 ч", L"Сегодня", L"2 дня"};
    // Counted from the right edge: 14 margin, 112 for "Очистить", 6 gap, then three buttons of 90
    // at steps of 96. At width 1040 they start at 626, 722 and 818 and "Очистить" at 914. The tabs
    // must end by 620, which is what periodRoom reserves, so a change to these widths needs a
    // change there.
    const float px = width - 14 - 112 - 6 - 96 * 2 - 90;
    for (int i = 0; i < 3; ++i) {
        const float left = px + 96.0f * static_cast<float>(i);
        tabButton(w, {left, top, left + 90, bottom}, periods[i],
                  scrHistView.period == i ? Selected::Yes : Selected::No, [i] {
                      scrHistView.period = i;
                      histTable.scroll = 0;
                  });
    }
    tabButton(w, {width - 14 - 112, top, width - 14, bottom}, L"Очистить", Selected::No, [] { scrHistClear(); });
}

}  // namespace

void drawHist(Win& w) { drawHist(w, nowMs()); }

void drawHist(Win& w, std::int64_t now) {
    const float width = w.clientRect.right, height = w.clientRect.bottom;
    // Both lists are emptied before anything is drawn, since the paint registers its click areas
    // as it goes. Otherwise areas of the former paint would still answer at places where other
    // rows now stand.
    tabClicks.clear();
    rowHits.clear();
    w.fill({0, 0, width, height}, th::bg, 1);
    topRow(w, width);
    const std::vector<ScrHistEntry> list = scrHistList(now);
    // The literal is UTF-8, where a Cyrillic letter takes two bytes: about 135 bytes without the
    // number. A longer wording needs a larger buffer, or the text is cut.
    char count[160];
    std::snprintf(count, sizeof count, "Сигналов: %d · клик по заголовку — сортировка, повторный — обратный порядок",
                  static_cast<int>(list.size()));
    drawText(w, toWide(count), {14, 46, width - 14, 68}, th::dim, smallText, alignLeading);

    // Columns from 50 px on, in parts of the rest.
    const float x0 = rowsLeft, span = std::max(1.0f, width - rowsLeft - 14);
    // Shares of the first six columns. They add up to 0.84, so the seventh gets the remaining 16%.
    const float parts[] = {0.13f, 0.17f, 0.2f, 0.11f, 0.1f, 0.13f};
    // Seven columns need eight edges. The last one is set from the span itself rather than summed,
    // so the table ends exactly 14 px before the window's edge. At width 1040 the span is 976 and
    // the second column starts at about 177.
    float edges[8];
    edges[0] = x0;
    for (int i = 0; i < 6; ++i) edges[i + 1] = edges[i] + parts[i] * span;
    edges[7] = x0 + span;
    // histHeader is given left and right edges but no vertical position, so this is set before the
    // calls.
    histTable.top = headerTop;
    const wchar_t* heads[] = {L"Шаблон", L"Биржа", L"Монета", L"Изм. %", L"Объём $", L"Время", L"Сейчас %"};
    // These numbers are the cases of the comparison in scrHistList: 0 template, 1 market, 2
    // change, 3 time. The two must be changed together. Headers marked -1 have no sort of their
    // own.
    const int sortOf[] = {0, 1, -1, 2, -1, 3, -1};
    for (int i = 0; i < 7; ++i) histHeader(w, edges[i], edges[i + 1], heads[i], sortOf[i]);

    const float rowsTop = headerTop + 22;
    if (list.empty()) {
        // The unfiltered history tells the two cases apart: nothing stored at all, or entries that
        // the period or the template filter left out.
        drawText(w,
                 scrHistory.empty() ? L"Сигналов пока нет — они появятся здесь, когда сработает скринер."
                                    : L"За выбранный период сигналов нет.",
                 {14, rowsTop + 8, width - 14, rowsTop + 34}, th::dim, uiText, alignLeading);
        // The clamp further down is not reached on this path.
        histTable.scroll = 0;
        return;
    }
    // For a height of 650 this is (650 - 96 - 6) / 26, cut to 21 whole rows. A window too short
    // for a single row still counts as one, so the clamp below keeps a valid range.
    const int visible = std::max(1, static_cast<int>((height - rowsTop - 6) / rowHeight));
    const int n = static_cast<int>(list.size());
    // Done at each paint with rows, because the list shrinks by filter, period or age without the
    // scroll knowing. With 50 entries and 21 visible the scroll ends at 29. A list that fits gets
    // 0 directly, since std::clamp must not be given an upper bound below the lower one.
    histTable.scroll = n > visible ? std::clamp(histTable.scroll, 0, n - visible) : 0;
    ScanStore& store = scanStore();
    const bool withDate = scrHistView.period == 2;
    for (int k = 0; k < visible && histTable.scroll + k < n; ++k) {
        const ScrHistEntry& e = list[static_cast<std::size_t>(histTable.scroll + k)];
        const float y = rowsTop + rowHeight * static_cast<float>(k), b = y + rowHeight;
        const RectF row{8, y, width - 8, b};
        // Hover takes precedence over the stripe. Stripes follow the place on screen, not the
        // entry, so they stand still while scrolling.
        if (hover.win == &w && inRect(row, hover.x, hover.y))
            w.fill(row, th::list_row, 0.6f);
        else if (k % 2 == 1)
            w.fill(row, th::list_row, 0.5f);
        // An entry can outlive its symbol in the catalogue. An empty base marks that case, and the
        // row then has no coin buttons and shows the text of its key.
        const SymbolInfo s = symbolByKey(e.key);
        const bool known = !s.base.empty();
        Exch market = -1;
        // "BNF:AUSDT" is looked up as "BNF". Without a colon the whole key is tried as the code.
        const bool codeKnown = parseMarket(std::string_view(e.key).substr(0, e.key.find(':')), market);
        if (known) {
            const RectF open{8, y + 2, 28, b - 2}, newWin{30, y + 2, 50, b - 2};
            openButton(w, open);
            newWinButton(w, newWin);
            const std::string coin = s.base;
            const int at = codeKnown ? market : 0;
            // This area and the next lie inside the row's own rectangle, so they are registered
            // before the row's click further down. The values are captured as copies because the
            // list is gone when the click comes.
            tabClicks.push_back({open, [coin, at] {
                                     if (scrHistHooks.openCoin) scrHistHooks.openCoin(coin, at, std::string());
                                 }});
            // Here the market is -1 and the symbol key names the target, while the first button
            // passes a market and an empty key.
            tabClicks.push_back({newWin, [coin, key = e.key] {
                                     if (scrHistHooks.openCoin) scrHistHooks.openCoin(coin, -1, key);
                                 }});
        }
        auto cell = [&](int i) { return RectF{edges[i] + 4, y, edges[i + 1] - 4, b}; };
        drawText(w, toWide(e.templateName), cell(0), th::text, uiText, alignLeading);
        if (codeKnown) {
            exchBadge(w, market, edges[1] + 4, y, b);
            drawText(w, marketTable[market].name, {edges[1] + 48, y, edges[2] - 4, b}, th::dim, smallText,
                     alignLeading);
        }
        if (known) {
            const std::wstring base = toWide(s.base) + L"/";
            drawText(w, base, cell(2), s.st ? th::list_st : th::text, uiBold, alignLeading);
            // The quote begins where the measured base text ends, so both read as one word in two
            // colours. It is left out when the base already fills the column.
            const float qx = edges[2] + 4 + measureText(base, uiBold);
            if (qx < edges[3])
                drawText(w, toWide(s.quote), {qx, y, edges[3] - 4, b}, s.quote == "USD" ? th::accent : th::dim,
                         uiBold, alignLeading);
        } else {
            const std::size_t colon = e.key.find(':');
            drawText(w, toWide(colon == std::string::npos ? e.key : e.key.substr(colon + 1)), cell(2), th::text,
                     uiBold, alignLeading);
        }
        drawText(w, pctText(e.changePct), cell(3), e.changePct >= 0 ? th::list_up : th::list_dn, uiBold,
                 alignLeading);
        drawText(w, shortNum(e.volumeUsd), cell(4), th::text, uiText, alignLeading);
        drawText(w, clockText(e.timeMs, withDate), cell(5), th::dim, uiText, alignLeading);
        // From the price at the window's start (the signal's price less its change) to now.
        const double p = store.currentPrice(e.key);
        if (p > 0 && e.price > 0) {
            // A signal at 102 with a change of +2% started from 102 / 1.02 = 100. A price of 104
            // now therefore shows +4.00%, not the 1.96% gained since the signal itself.
            const double since = (p / (e.price / (1 + e.changePct / 100)) - 1) * 100;
            drawText(w, pctText(since), cell(6), since >= 0 ? th::list_up : th::list_dn, uiText, alignLeading);
        } else {
            drawText(w, L"—", cell(6), th::dim, uiText, alignLeading);
        }
        tabClicks.push_back({row, [key = e.key] {
                                 if (scrHistHooks.showPanel) scrHistHooks.showPanel(key);
                             }});
        rowHits.push_back({row, e.key});
    }
}

std::string scrHistRowKeyAt(float x, float y) {
    // Answers from the geometry of the last paint, so entries added since then do not shift the
    // result until the window is drawn again.
    for (const RowHit& r : rowHits)
        if (inRect(r.rect, x, y)) return r.key;
    return {};
}
