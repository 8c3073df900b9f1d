/*
 * Draws the news window and registers what its clicks do. Each draw copies the items of the chosen
 * tab out of the store under its lock, sorts them, spreads them into one row per coin and draws
 * the rows that fit. The click and copy regions are rebuilt along with the rows, and their
 * handlers run later, so they hold copies of what they need. The chosen tab and the first visible
 * row persist between draws.
 */
#include "features/news/news_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "accounts/conns.h"
#include "core/data_folder.h"
#include "core/format.h"
#include "core/symbols.h"
#include "core/texts.h"
#include "features/news/news_hooks.h"
#include "features/news/news_store.h"
#include "features/news/news_text.h"
#include "settings/setting_actions.h"
#include "settings/settings_values.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

// -1 shows every kind; other values are compared with the item's kind.
std::int32_t newsTab = -1;
// Counts coin rows, not items. drawNews brings it back into range on each draw.
std::int32_t newsFirstRow = 0;

namespace {

constexpr float rowH = 28;
// One millisecond short of 15 minutes: an event that has begun stays among the upcoming ones for
// that long.
constexpr std::int64_t upcomingPastMs = 899'999;
// Moves the start of a UTC day to its noon, which falls on the same calendar date in zones less
// than twelve hours from UTC.
constexpr std::int64_t halfDayMs = 43'200'000;

const wchar_t* kindWord(std::int32_t kind) {
    switch (kind) {
    case newsListing: return L"Листинг";
    case newsDelisting: return L"Делистинг";
    case newsStMark: return L"ST";
    default: return L"Техработы";
    }
}

// An item known only by its day has eventMs 0 and does not count as upcoming.
bool upcoming(const NewsItem& n, std::int64_t now) { return n.eventMs != 0 && n.eventMs >= now - upcomingPastMs; }

// Without a canvas the drawing callback still runs, just without a clip. Push and pop test the
// same pointer, so they stay paired.
void clipped(Win& w, const RectF& r, auto&& draw) {
    if (w.cv) w.cv->pushClip(r);
    draw();
    if (w.cv) w.cv->popClip();
}

// One line of the table. item is an index into the list of the current draw and means nothing
// after it; coin is empty for an item that names none.
struct Row {
    std::size_t item = 0;
    std::string coin;
    bool first = false;
};

void header(Win& w, float x0, float x1, float top) {
    const float y = top + 10;
    drawText(w, L"Новости", {x0, y, x0 + 120, y + 28}, th::text, headBold, alignLeading);
    const wchar_t* tabs[5] = {L"Все", L"Листинг", L"Делистинг", L"ST", L"Техработы"};
    for (int i = 0; i < 5; ++i) {
        const float l = x0 + 120 + 110.0f * static_cast<float>(i);
        // The label's place gives the kind: index 0 is -1 for all, and the rest follow the numeric
        // order of the kinds. Reordering the labels would select the wrong items.
        const std::int32_t kind = i - 1;
        tabButton(w, {l, y, l + 104, y + 28}, tabs[i], newsTab == kind ? Selected::Yes : Selected::No, [kind] {
            // Another tab has other rows, so an old scroll position would land at an arbitrary
            // place.
            newsFirstRow = 0;
            newsTab = kind;
        });
    }
    wchar_t lead[64];
    std::swprintf(lead, 64, L"Уведомлять за %d мин", static_cast<int>(settings::values.newslead));
    drawText(w, lead, {x1 - 330, y, x1 - 140, y + 28}, th::dim, uiText, alignTrailing);
    tabButton(w, {x1 - 138, y, x1 - 110, y + 28}, L"−", Selected::No,
              [] { settingAction(SetCtl::NewsLead, false); });
    tabButton(w, {x1 - 106, y, x1 - 78, y + 28}, L"+", Selected::No, [] { settingAction(SetCtl::NewsLead, true); });
    tabButton(w, {x1 - 70, y, x1, y + 28}, newsStore().running.load() ? L"…" : L"⟳", Selected::No,
              [] { newsRefreshClick(); });
}

void columns(Win& w, float x0, float x1, float top) {
    const float y = top + 48;
    const std::pair<float, const wchar_t*> heads[] = {{0, L"Время (ПК)"}, {110, L"Отсчёт"}, {240, L"Биржа"},
                                                      {390, L"Монета"},   {560, L"Что"},    {656, L"Объявление"}};
    for (std::size_t i = 0; i < std::size(heads); ++i) {
        const float l = x0 + heads[i].first;
        const float r = i + 1 < std::size(heads) ? x0 + heads[i + 1].first : x1 - 30;
        drawText(w, heads[i].second, {l + 4, y, r, y + 22}, th::dim, smallText, alignLeading);
    }
    w.line(x0, y + 22.5f, x1, y + 22.5f, th::dim, 1, nullptr, 0.4f);
}

// Falls back from the exact time to the day and then to the publication time. The last two are
// dimmed and carry "*"; an exact time on an item that also has a day gets "≈".
std::wstring timeCell(const NewsItem& n, bool& dim) {
    dim = false;
    if (n.eventMs != 0) return fileTimeText(n.eventMs) + (n.eventDayMs != 0 ? L" ≈" : L"");
    dim = true;
    if (n.eventDayMs != 0) return fileTimeText(n.eventDayMs + halfDayMs).substr(0, 5) + L" *";
    return fileTimeText(n.publishMs) + L" *";
}

void drawRow(Win& w, const NewsItem& n, const Row& row, bool showTitle, float x0, float x1, float y,
             std::int64_t now) {
    const RectF r{x0 - 4, y, x1 + 4, y + rowH};
    const bool hot = hover.win == &w && inRect(r, hover.x, hover.y);
    // The shade follows the item's index and not the row's, so the coin rows of one announcement
    // share a background.
    if (hot) w.fill(r, th::btn_hot, 0.7f);
    else w.fill(r, row.item % 2 ? th::row_b : th::row_a, 1);

    bool dim = false;
    const std::wstring when = timeCell(n, dim);
    drawText(w, when, {x0 + 4, y, x0 + 110, y + rowH}, dim ? th::dim : th::text, uiText, alignLeading);

    if (n.eventMs != 0) {
        const std::int64_t d = n.eventMs - now;
        const std::int64_t leadMs = static_cast<std::int64_t>(settings::values.newslead) * 60000;
        // With a lead of 10 minutes, an event 9 minutes away (540,000 < 600,000) is highlighted.
        // Events already begun are highlighted even if the lead is 0.
        const bool close = (d > 0 && d < leadMs) || d <= 0;
        drawText(w, newsCountdown(d), {x0 + 114, y, x0 + 240, y + rowH}, close ? th::list_st : th::text, uiText,
                 alignLeading);
    }

    // The range check must come before marketTable is indexed; an exchange outside the table shows
    // the name stored with the item.
    if (n.market < 0 || n.market >= marketCount) {
        drawText(w, toWide(n.exchName), {x0 + 244, y, x0 + 390, y + rowH}, th::text, uiText, alignLeading);
    } else {
        exchBadge(w, n.market, x0 + 244, y + 4, y + rowH - 4);
        drawText(w, marketTable[n.market].name, {x0 + 288, y, x0 + 390, y + rowH}, th::text, uiText, alignLeading);
    }

    const std::wstring coin = toWide(row.coin);
    clipped(w, {x0 + 394, y, x0 + 500, y + rowH},
            [&] { drawText(w, coin, {x0 + 394, y, x0 + 500, y + rowH}, th::text, uiBold, alignLeading); });
    const bool buttons = !row.coin.empty() && n.market >= 0 && n.market < marketCount;
    RectF pairs{}, combo{};
    if (buttons) {
        // The buttons follow the coin's measured width but start no further than 504, so the
        // second one ends at 556, just before the next column at 560.
        const float bx = std::min(x0 + 394 + measureText(coin, uiBold) + 8, x0 + 504);
        pairs = {bx, y + 3, bx + 24, y + rowH - 3};
        combo = {bx + 28, y + 3, bx + 52, y + rowH - 3};
        openButton(w, pairs);
        newWinButton(w, combo);
    }

    drawText(w, kindWord(n.kind), {x0 + 564, y, x0 + 656, y + rowH}, {newsKindRgb(n.kind), -1}, uiBold, alignLeading);

    if (showTitle) {
        std::wstring title = toWide(n.title);
        if (n.coins.size() > 1) title += L"  (" + std::to_wstring(n.coins.size()) + L")";
        clipped(w, {x0 + 660, y, x1 - 34, y + rowH},
                [&] { drawText(w, title, {x0 + 660, y, x1 - 34, y + rowH}, th::dim, uiText, alignLeading); });
    }

    const RectF link{x1 - 30, y + 3, x1 - 4, y + rowH - 3};
    const bool linkHot = hover.win == &w && inRect(link, hover.x, hover.y);
    w.fillRound(link, 3, linkHot ? th::btn_hot : th::btn, 1);
    drawText(w, L"🔗", link, th::text, uiText, alignCentre);

    // The first region under a click wins: the buttons before their row.
    tabClicks.push_back({link, [url = n.url] {
                             if (newsOpensUrl(url)) openLink(url);
                         }});
    const std::string c = row.coin;
    const Exch m = n.market;
    if (buttons) {
        tabClicks.push_back({pairs, [c, m] {
                                 if (newsHooks.marketPicker) newsHooks.marketPicker(c, m, "");
                             }});
        tabClicks.push_back({combo, [c, m] {
                                 // The symbol is looked up at the click, not while drawing; if
                                 // none is found, the picker receives an empty key.
                                 const SymbolInfo s = symbolByCoin(m, c);
                                 if (newsHooks.marketPicker) newsHooks.marketPicker(c, -1, s.symbol.empty() ? "" : s.key());
                             }});
    }
    // Registered for each row, even one without a coin or a known market, where the click does
    // nothing.
    tabClicks.push_back({r, [c, m] {
                             if (c.empty() || m < 0 || m >= marketCount) return;
                             const SymbolInfo s = symbolByCoin(m, c);
                             if (!s.symbol.empty() && newsHooks.showPanel) newsHooks.showPanel(s.key());
                         }});
    copyTargets.push_back({r, row.coin, n.market});
}

}  // namespace

std::int32_t newsKindRgb(std::int32_t kind) {
    switch (kind) {
    case newsListing: return 0x1E8E3E;
    case newsDelisting: return 0xC5221F;
    case newsStMark: return 0xF28B82;
    default: return 0x8AB4F8;
    }
}

// Formats the time left. 3,661,000 ms gives 01:01:01; 100,000,000 ms gives 1 day and 3 hours, the
// remaining minutes being cut off; -65,000 ms gives +01:05. More than 15 minutes after the event
// the text is empty.
std::wstring newsCountdown(std::int64_t d) {
    wchar_t b[64];
    if (d >= 0 && d < newsDayMs) {
        const long long s = d / 1000;
        std::swprintf(b, 64, L"через %02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else if (d >= newsDayMs) {
        std::swprintf(b, 64, L"через %lld д %lld ч", static_cast<long long>(d / newsDayMs),
                      static_cast<long long>(d % newsDayMs / 3600000));
    } else if (d >= -900000) {
        const long long s = -d / 1000;
        std::swprintf(b, 64, L"+%02lld:%02lld", s / 60, s % 60);
    } else {
        return {};
    }
    return b;
}

// Upcoming items come first, the soonest on top; the others follow, newest first by the later of
// event and publication. The caller passes one now for the whole sort, because an item changing
// groups between comparisons would break the ordering. Ties keep the store's order.
void newsSortForWindow(std::vector<NewsItem>& items, std::int64_t now) {
    std::stable_sort(items.begin(), items.end(), [now](const NewsItem& a, const NewsItem& b) {
        const bool ua = upcoming(a, now), ub = upcoming(b, now);
        if (ua != ub) return ua;
        if (ua) return a.eventMs < b.eventMs;
        return std::max(a.eventMs, a.publishMs) > std::max(b.eventMs, b.publishMs);
    });
}

bool newsOpensUrl(const std::string& url) { return url.rfind("https://", 0) == 0 && url.size() > 8; }

void drawNews(Win& w) {
    // Regions left from the last draw describe rows that may have moved or gone.
    copyTargets.clear();
    tabClicks.clear();
    // Read once, so that the sorting and the countdowns of one draw agree.
    const std::int64_t now = newsNowMs();
    std::vector<NewsItem> items;
    {
        NewsStore& s = newsStore();
        // The lock covers the copying alone; sorting and drawing work on the copy without holding
        // up other users of the store.
        std::lock_guard lock(s.mu);
        for (const NewsItem& n : s.list)
            if (newsTab == -1 || n.kind == newsTab) items.push_back(n);
    }
    newsSortForWindow(items, now);

    const RectF cr = w.clientRect;
    const float x0 = cr.left + 14, x1 = cr.right - 14, top = cr.top;
    header(w, x0, x1, top);
    columns(w, x0, x1, top);

    std::vector<Row> rows;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An item without coins still gets one row, otherwise its announcement would not be shown.
        if (items[i].coins.empty()) rows.push_back({i, std::string(), true});
        for (std::size_t c = 0; c < items[i].coins.size(); ++c) rows.push_back({i, items[i].coins[c], c == 0});
    }
    const float first = top + 48 + 24;
    // Leaves 30 units for the footer. With a top of 0 and a bottom of 600, first is 72 and 498 /
    // 28 gives 17 full rows; a very low window still shows one.
    const int visible = std::max(1, static_cast<int>(std::floor((cr.bottom - first - 30) / rowH)));
    // The list may have shrunk since the last scroll. The inner max keeps the upper bound from
    // falling below 0, which std::clamp does not allow.
    newsFirstRow = std::clamp(newsFirstRow, 0, std::max(0, static_cast<int>(rows.size()) - visible));
    if (rows.empty()) {
        drawText(w, newsStore().running.load() ? L"Загрузка…" : L"Новостей нет.", {x0 + 4, first, x1, first + rowH},
                 th::dim, uiText, alignLeading);
    }
    float y = first;
    for (int i = newsFirstRow; i < static_cast<int>(rows.size()) && i < newsFirstRow + visible; ++i) {
        const Row& row = rows[static_cast<std::size_t>(i)];
        // The title is drawn on an item's first row, and also on the top visible row, so that an
        // item scrolled partly out of view is still named.
        drawRow(w, items[row.item], row, row.first || i == newsFirstRow, x0, x1, y, now);
        y += rowH;
    }
    drawText(w,
             L"Клик — курсор на стакан монеты · правый клик — копировать тикер · ⇄ пары · ⧉ комбо · 🔗 объявление · "
             L"≈ — время обычное для биржи · * — времени нет",
             {x0, cr.bottom - 26, x1, cr.bottom - 6}, th::dim, smallText, alignLeading);
}
