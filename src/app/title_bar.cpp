/*
 * Lays out, paints and hit-tests the title bar that a window draws for itself. titleLayout turns a
 * width and the window's tabs into rectangles; painting, hit tests and the rectangle getters all
 * work from it, so a control is clicked where it is drawn. The layout is computed anew on each
 * call and not stored. titleHash folds changing inputs of the picture into one number, and
 * limitCount serves both that number and the menu badge from a short-lived cache. Clocks and order
 * queries go through titleHooks, with a fallback for an empty slot.
 */
#include "app/title_bar.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/app_tick.h"
#include "app/desk_os.h"
#include "app/main_loop.h"
#include "app/redraw.h"
#include "app/windows.h"
#include "core/status_texts.h"
#include "core/update_state.h"
#include "settings/settings_values.h"
#include "settings/zone_clock.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/render_device.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

// Indexed by menu item number, so the order must match the menu constants. The text's length also
// sets the item's width in titleLayout: a longer word pushes later items along and may wrap the
// row.
const std::array<const wchar_t*, menuItemCount> menuTexts = {
    L"Настройки", L"Финрез",        L"Сделки",  L"Лимитки",    L"Окно",        L"Скринер",      L"История",
    L"Вочлист",   L"Алгоритмы",     L"Уведомления", L"Ретроспектива", L"Новости", L"Обновление", L"Техподдержка"};

// Index of the menu item under the mouse; -1 matches no item in drawMenu.
std::int32_t hoverMenu = -1;
LimitCountCache limitCountCache;

namespace {

constexpr float buttonPx = 44;
constexpr float mainMinWidth = 446, otherMinWidth = 294;
constexpr float clockPx = 96;
constexpr float menuStartX = 196, rowStartX = 8;
constexpr float tabPx = 116, newTabPx = 24;
constexpr float menuSlackPx = 3;
constexpr int maxBadge = 99;

// A 24 px high box, 3 px below the top of its row.
RectF rowRect(float x, int row, float width) {
    return {x, titleRowPx * static_cast<float>(row) + 3, x + width, titleRowPx * static_cast<float>(row) + 27};
}

// Half-open on the right and bottom, so a point on the edge shared by two buttons belongs to just
// one of them.
bool holds(const RectF& r, float x, float y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }
bool shown(const RectF& r) { return r.right > r.left && r.bottom > r.top; }

// Right edge allowed for content in a row.
struct RowLimits {
    float width = 0;
    bool narrow = false, main = false;
    float at(int row) const {
        // The margins are the 44 px buttons in that row plus 6: five in a wide row 0 (226), three
        // in a narrow row 0 (138), two in a narrow row 1 (94). A main window 1000 wide also gives
        // up 96 for the clock, so its row 0 ends at 1000 - 226 - 96 = 678 and its row 1 at 994.
        float limit = width - 6;
        if (row == 0) limit = narrow ? width - 138 : width - 226;
        if (row == 1 && narrow) limit = width - 94;
        // The clock sits left of button 4.
        if (main && ((row == 0 && !narrow) || (row == 1 && narrow))) limit -= clockPx;
        return limit;
    }
};

// A secondary window whose only tab shows as its caption text.
bool captionOnly(const Win& w) { return !w.main && w.tabs.size() <= 1; }

// The active tab's tree is held in w.tree, not in its slot of w.tabs, so reading w.tabs directly
// would miss the live one. n must be a valid tab index.
const LayoutNode* tabTree(const Win& w, std::size_t n) {
    return static_cast<std::int32_t>(n) == w.activeTab ? w.tree : w.tabs[n];
}

std::uint64_t tick() { return titleHooks().tickMs ? titleHooks().tickMs() : shellTickMs(); }
std::int64_t nowSec() {
    return titleHooks().nowSec ? titleHooks().nowSec() : static_cast<std::int64_t>(std::time(nullptr));
}

bool tabDotsOn() { return settings::values.hl[3]; }
bool hasWorkingOrders(const LayoutNode* tree) {
    return titleHooks().treeHasWorkingOrders && titleHooks().treeHasWorkingOrders(tree);
}
// 400 ms on, 400 ms off: shown at 0 to 399, hidden at 400 to 799. titleHash mixes in the same
// phase and must keep the same period.
bool dotBlinkShown(std::uint64_t ms) { return (ms / 400) % 2 == 0; }

bool limitsWinOpen() {
    return std::any_of(winList.begin(), winList.end(), [](const Win* w) { return w->kind == limitsWin; });
}

bool downloading() { return updState.load() == updDownloading; }

std::wstring countText(int n) {
    wchar_t b[16];
    // Counts above 99 are cut to "99", which keeps the text to two digits inside the 15 px badge
    // circle.
    std::swprintf(b, 16, L"%d", std::min(n, maxBadge));
    return b;
}

void badge(Win& w, const RectF& item, int count, ThemeColor colour) {
    const float cx = item.right - 6, cy = item.top + 8, r = 7.5f;
    w.ellipse({cx, cy, r, r}, colour, 1, 0);
    drawText(w, countText(count), {cx - r, cy - r, cx + r, cy + r}, th::menu_badge_text, smallText, alignCentre);
}

void progress(Win& w, const RectF& item, int percent) {
    percent = std::clamp(percent, 0, 100);
    w.fillRound(item, 4, th::menu_upd_bg, 1);
    const float share = (item.right - item.left) * static_cast<float>(percent) / 100.0f;
    // A bar of 1 px or less is left out; the percentage text still shows.
    if (share > 1) w.fill({item.left, item.top, item.left + share, item.bottom}, th::menu_upd_bar, 1);
    wchar_t text[16];
    std::swprintf(text, 16, L"%d%%", percent);
    drawText(w, text, item, th::menu_text, uiText, alignCentre);
}

void drawMenu(Win& w, const TitleLayout& t) {
    drawText(w, mainWinTitle, {32, 0, 190, 30}, th::menu_text, uiBold, alignLeading);
    for (int i = 0; i < menuItemCount; ++i) {
        // This item has only a zero-width placeholder in the layout, so it is neither drawn nor
        // hit.
        if (i == menuAlgos) continue;
        const RectF& r = t.menu[static_cast<std::size_t>(i)];
        if (!shown(r)) continue;
        if (hoverMenu == i) w.fillRound(r, 4, th::menu_hot, 1);
        // During a download the bar takes the place of both the caption and the badge.
        if (i == menuUpdate && downloading()) {
            progress(w, r, updPct.load());
            continue;
        }
        // A negative value means no report is in progress; 0 already shows an empty bar.
        if (i == menuSupport && repProgress.load() >= 0) {
            progress(w, r, repProgress.load());
            continue;
        }
        drawText(w, menuTexts[static_cast<std::size_t>(i)], r, th::menu_text, uiText, alignCentre);
        if (i == menuLimits) {
            if (const int n = limitCount(); n >= 1) badge(w, r, n, th::menu_badge_limits);
        } else if (i == menuUpdate) {
            if (const int n = updateLead(); n >= 1) badge(w, r, n, th::menu_badge_upd);
        }
    }
}

bool renaming(const Win& w, int tab) { return tabRename.win == &w && tabRename.index == tab; }

void drawTabs(Win& w, const TitleLayout& t) {
    const std::uint64_t ms = tick();
    // A secondary window with one tab has zero-width tab boxes, which the shown test skips; its
    // caption is drawn further down from t.text instead.
    for (std::size_t n = 0; n < t.tabs.size() && n < w.tabs.size(); ++n) {
        const RectF& r = t.tabs[n];
        if (!shown(r)) continue;
        const bool active = static_cast<std::int32_t>(n) == w.activeTab;
        w.fillRound(r, 5, active ? th::page_on : th::page_off, 1);
        if (active) w.fill({r.left + 6, r.bottom - 2, r.right - 6, r.bottom}, th::page_line, 1);
        const RectF cap{r.left + 8, r.top, r.right - 20, r.bottom};
        const std::wstring caption = tabCaption(w, static_cast<int>(n));
        if (renaming(w, static_cast<int>(n)))
            editText(w, cap, tabRename.text, Focus::Yes, th::page_text, uiText, Password::No, SelectAll::No,
                     {tabNameLimit, nullptr});
        else
            drawText(w, caption, cap, active ? th::page_text : th::page_text_off, uiText, alignLeading);
        if (tabDotsOn()) {
            const bool notice = w.tabNotices.count(static_cast<std::int32_t>(n)) != 0;
            // A notice takes precedence over working orders: in the dark half of the blink the dot
            // is gone even if the tab has orders, otherwise the blinking would not be seen.
            if ((notice && dotBlinkShown(ms)) || (!notice && hasWorkingOrders(tabTree(w, n)))) {
                const auto& hl = settings::values.hl2;
                // Size 3 gives a radius of 0.75 * 3 + 2 = 4.25; the clamp bounds it between 2.75
                // and 6.5.
                const float radius = 0.75f * static_cast<float>(std::clamp(hl.size3, 1, 6)) + 2;
                // The dot follows the caption, but its centre stops 24 px from the tab's right
                // edge, 4 px before the close mark's box.
                const float cx = std::min(cap.left + measureText(caption, uiText) + 7, r.right - 24);
                w.ellipse({cx, (r.top + r.bottom) / 2, radius, radius}, ThemeColor{hl.rgb3, -1}, 1, 0);
            }
        }
        if (w.tabs.size() > 1)
            drawText(w, L"✕", {r.right - 20, r.top + 4, r.right - 4, r.bottom - 3}, th::page_close, smallText,
                     alignCentre);
    }
    if (shown(t.newTab)) {
        w.fillRound(t.newTab, 5, th::page_plus, 1);
        drawText(w, L"+", t.newTab, th::page_plus_text, uiBold, alignCentre);
    }
    if (shown(t.text)) {
        const RectF r = t.text;
        const RectF inset{r.left + 6, r.top, r.right - 4, r.bottom};
        // The lone tab of a secondary window is renamed here, in its caption text, as it has no
        // tab box to hold the field.
        if (renaming(w, w.activeTab)) {
            w.fillRound(r, 4, th::head, 1);
            editText(w, inset, tabRename.text, Focus::Yes, th::text, uiText, Password::No, SelectAll::No,
                     {tabNameLimit, nullptr});
        } else {
            drawText(w, tabCaption(w, w.activeTab), inset, th::dim, uiText, alignLeading);
        }
    }
}

void drawButtons(Win& w, const TitleLayout& t) {
    const bool zoomed = deskOs().isZoomed(w.hwnd);
    // The order is that of the button indexes in TitleLayout, counted from the right edge: 0
    // close, 1 zoom, 2 minimise, 3 on top, 4 magnet. The last two are toggles and are drawn lit
    // while on.
    const wchar_t* glyphs[captionButtonCount] = {L"✕", zoomed ? L"❐" : L"☐", L"—", L"📌", L"🧲"};
    for (int n = 0; n < captionButtonCount; ++n) {
        const RectF& r = t.buttons[static_cast<std::size_t>(n)];
        if (w.hoverButton == n) w.fill(r, n == 0 ? th::winbtn_close_hot : th::winbtn_hot, 1);
        if (n < 3) {
            drawText(w, glyphs[n], r, th::winbtn_text, uiText, alignCentre);
            continue;
        }
        const bool on = n == 3 ? w.topmost != 0 : w.magnet != 0;
        if (on) w.fill({r.left + 6, r.top + 4, r.right - 6, r.bottom - 4}, th::winbtn_on, 0.6f);
        drawText(w, glyphs[n], r, on ? th::winbtn_text : th::winbtn_text_off, smallText, alignCentre);
    }
}

}  // namespace

TitleHooks& titleHooks() {
    static TitleHooks hooks;
    return hooks;
}

float titleWidth(const Win& w) {
    // Without a render target or a window handle there is no client area to measure.
    if (!w.target || !w.hwnd) return titleWidthUnknown;
    std::uint32_t width = 0, height = 0;
    gfx().clientSize(w.hwnd, width, height);
    // Physical pixels to units of 1/96 inch: 1500 pixels at 144 dpi give 1000. A dpi of zero or
    // less counts as 96.
    return static_cast<float>(width) * 96.0f / (w.dpi > 0 ? w.dpi : 96.0f);
}

TitleLayout titleLayout(const Win& w) { return titleLayout(w, titleWidth(w)); }

// Places everything left to right, moving to a new row when the next item would pass
// RowLimits::at. The order matters: the menu sets where the tabs start, the tabs where the plus
// button goes, and the plus button where a lone caption goes.
TitleLayout titleLayout(const Win& w, float width) {
    TitleLayout t;
    const float W = width;
    RowLimits limits{W, W < (w.main ? mainMinWidth : otherMinWidth), w.main != 0};
    for (int n = 0; n < captionButtonCount; ++n)
        t.buttons[static_cast<std::size_t>(n)] = {W - buttonPx * static_cast<float>(n + 1), 0,
                                                  W - buttonPx * static_cast<float>(n), titleRowPx};
    // Too narrow for five buttons beside the rest: the two toggles move to the right end of the
    // second row, the on-top button outermost. RowLimits::at reserves their room there, so the two
    // must change together.
    if (limits.narrow) {
        t.buttons[3] = {W - buttonPx, titleRowPx, W, 2 * titleRowPx};
        t.buttons[4] = {W - 2 * buttonPx, titleRowPx, W - buttonPx, 2 * titleRowPx};
    }

    int row = 0;
    float x = 0;   // right edge of the last thing placed
    if (w.main) {
        // 4 px short of the start, because each item adds a 4 px gap before itself; the first one
        // begins at 196.
        float right = menuStartX - 4;
        for (int i = 0; i < menuItemCount; ++i) {
            auto& r = t.menu[static_cast<std::size_t>(i)];
            if (i == menuAlgos) {
                // The placeholder sits at the previous item's right edge and leaves right as it
                // was, so the next item follows as if this one did not exist.
                const RectF& before = t.menu[menuAlgos - 1];
                r = {before.right, before.top, before.right, before.bottom};
                continue;
            }
            // Width is estimated from the character count, not measured, so layout needs no text
            // formats: six letters give 6 * 7.4 + 18 = 62.4.
            const float itemPx = static_cast<float>(std::wstring_view(menuTexts[static_cast<std::size_t>(i)]).size()) *
                                     7.4f + 18;
            float left = right + 4;
            if (i > 0 && left + itemPx > limits.at(row)) {
                ++row;
                left = rowStartX;
            }
            r = rowRect(left, row, itemPx);
            right = r.right;
        }
        x = right + 14;
    } else {
        x = 44;
    }

    // Tabs; the first one stays in the row it starts in.
    if (!captionOnly(w)) {
        // A secondary window 500 wide has a row 0 limit of 274. Its first tab takes 44 to 160; the
        // second would end at 280, so it wraps to 8 to 124 in row 1, and a third takes 128 to 244.
        for (std::size_t n = 0; n < w.tabs.size(); ++n) {
            if (n > 0) {
                x += 4;
                if (x + tabPx > limits.at(row)) {
                    ++row;
                    x = rowStartX;
                }
            }
            t.tabs.push_back(rowRect(x, row, tabPx));
            x += tabPx;
        }
        x += 4;
    } else {
        // Zero-width boxes keep one entry per tab, so lookups by tab index still work.
        t.tabs.assign(w.tabs.size(), RectF{x, 3, x, 27});
    }
    if (x + newTabPx > limits.at(row)) {
        ++row;
        x = rowStartX;
    }
    t.newTab = {x, titleRowPx * static_cast<float>(row) + 4, x + newTabPx, titleRowPx * static_cast<float>(row) + 25};

    bool textMoved = false;
    if (!w.main && w.tabs.size() == 1) {
        const float left = t.newTab.right + 6;
        // At width 500 the plus button ends at 68 and the text starts at 74, leaving 274 - 74 - 6
        // = 194. At width 300 the limit is 74 and the room -6, so the text goes to the next row,
        // capped at 260 wide.
        const float room = limits.at(row) - left - 6;
        if (room >= 40) {
            t.text = rowRect(left, row, std::clamp(room, 40.0f, 260.0f));
        } else {
            t.text = rowRect(14, row + 1, std::clamp(limits.at(row + 1) - 8, 40.0f, 260.0f));
            textMoved = true;
        }
    }
    t.rows = 1 + row + (textMoved ? 1 : 0);
    // The two moved buttons need the second row even when nothing else wrapped into it.
    if (limits.narrow) t.rows = std::max(t.rows, 2);
    return t;
}

int titleBarHeight(const Win& w) { return titleLayout(w).rows * static_cast<int>(titleRowPx); }

namespace {
const Win* firstMainWin() {
    for (const Win* w : winList)
        if (w->main) return w;
    return nullptr;
}
}  // namespace

// Menu geometry comes from the first main window in winList; with none, or with an index out of
// range, the rectangle is empty.
RectF menuItemRect(int index) {
    const Win* m = firstMainWin();
    if (!m || index < 0 || index >= menuItemCount) return {};
    return titleLayout(*m).menu[static_cast<std::size_t>(index)];
}

namespace {
int menuIndexAt(const TitleLayout& t, float x, float y) {
    for (int i = 0; i < menuItemCount; ++i) {
        const RectF& r = t.menu[static_cast<std::size_t>(i)];
        // The slack widens the hit area 3 px above and below the drawn item, so the thin strips
        // around it react too.
        if (x >= r.left && x < r.right && y >= r.top - menuSlackPx && y < r.bottom + menuSlackPx) return i;
    }
    return -1;
}
}  // namespace

int menuItemAt(float x, float y) {
    const Win* m = firstMainWin();
    return m ? menuIndexAt(titleLayout(*m), x, y) : -1;
}

RectF captionButtonRect(const Win& w, int n) {
    return titleLayout(w).buttons[static_cast<std::size_t>(std::clamp(n, 0, captionButtonCount - 1))];
}

RectF newTabButtonRect(const Win& w) { return titleLayout(w).newTab; }

RectF titleTabRect(const Win& w, int n) {
    const TitleLayout t = titleLayout(w);
    // An index outside the tabs gives the plus button's rectangle, the place just after the last
    // tab.
    if (n < 0 || static_cast<std::size_t>(n) >= t.tabs.size()) return t.newTab;
    return t.tabs[static_cast<std::size_t>(n)];
}

RectF titleTextRect(const Win& w) { return titleLayout(w).text; }

int Win::captionButtonAt(float x, float y) const {
    const TitleLayout t = titleLayout(*this);
    if (y >= static_cast<float>(t.rows) * titleRowPx) return -1;
    for (int n = 0; n < captionButtonCount; ++n)
        if (holds(t.buttons[static_cast<std::size_t>(n)], x, y)) return n;
    return -1;
}

// False only for free title space. Points below the bar count as hits, and so does the logo corner
// of a main window; the caption text of a secondary window with one tab does not.
bool Win::titleHitsControl(float x, float y) const {
    const TitleLayout t = titleLayout(*this);
    if (y >= static_cast<float>(t.rows) * titleRowPx) return true;
    if (main && x < 30 && y < 30) return true;
    for (const RectF& r : t.buttons)
        if (holds(r, x, y)) return true;
    if (holds(t.newTab, x, y)) return true;
    if (!(!main && tabs.size() == 1))
        for (const RectF& r : t.tabs)
            if (holds(r, x, y)) return true;
    return main && menuIndexAt(t, x, y) >= 0;
}

// Uses the width passed in, while the hit tests measure the window through titleWidth; both must
// be in the same units for clicks to land on what is drawn.
void drawTitleBar(Win& w, int width) {
    const TitleLayout t = titleLayout(w, static_cast<float>(width));
    const RectF bar{0, 0, static_cast<float>(std::max(width, 0)), static_cast<float>(t.rows) * titleRowPx};
    if (!shown(bar)) return;
    // From here to popClip there must be no early return, or the clip would stay on the canvas.
    if (w.cv) w.cv->pushClip(bar);
    w.fill(bar, th::title, 1);
    drawLogo(w);
    if (w.main) drawMenu(w, t);
    drawTabs(w, t);
    if (w.main) {
        // The clock fills the 96 px that RowLimits keeps free left of button 4, in whichever row
        // that button is.
        const RectF& b = t.buttons[4];
        drawText(w, nowText(), {b.left - clockPx, b.top, b.left - 4, b.bottom}, th::menu_text, bigBold, alignCentre);
    }
    drawButtons(w, t);
    if (w.cv) w.cv->popClip();
}

std::uint64_t titleHash(const Win& w) {
    HashMix h;
    const std::uint64_t ms = tick();
    // Only main windows show the clock, so only their hash changes every second.
    if (w.main) h.num(static_cast<double>(nowSec()));
    h.num(updateLead());
    // The offsets of 1000 and 2000 keep the two percentages from mixing in as the same number.
    if (downloading()) h.num(updPct.load() + 1000);
    h.num(repProgress.load() + 2000);
    // Not a pure read: this call may start an account refresh and a recount.
    if (w.main) h.num(limitCount());
    if (tabDotsOn()) {
        for (std::size_t n = 0; n < w.tabs.size(); ++n) {
            h.num(hasWorkingOrders(tabTree(w, n)) ? 1 : 0);
            // The blink phase goes in only for tabs with a notice, so without one the hash does
            // not change every 400 ms. Adding 2 * n keeps the values of different tabs apart.
            if (w.tabNotices.count(static_cast<std::int32_t>(n)))
                h.num(static_cast<double>((ms / 400) & 1) + 2.0 * static_cast<double>(n));
        }
    }
    h.num(w.hoverButton);
    h.num(hoverMenu);
    if (tabRename.win == &w) {
        h.num(static_cast<double>(tabRename.text.size()) + 1);
        // Flips every 530 ms, since bit 1 of ms / 265 changes at every second step: 1 for 0 to
        // 529, 2 for 530 to 1059.
        h.num(((ms / 265) & 2) ? 2 : 1);
    }
    return h.h;
}

// Two separate timers: the account read is asked for every 15 s with the limits window open and
// every 60 s otherwise, while the count itself is reused for 300 ms.
int limitCount() {
    LimitCountCache& c = limitCountCache;
    const std::uint64_t now = tick();
    TitleHooks& hooks = titleHooks();
    const auto& live = tickHooks().liveAccExists;
    const std::uint64_t period = limitsWinOpen() ? 15000 : 60000;
    if (live && live() && now - c.refreshedAt > period) {
        // Stamped before the call, so a nested limitCount during the read does not start another.
        c.refreshedAt = now;
        if (hooks.limitsReadAcct) hooks.limitsReadAcct();
    }
    // Zero means never counted. After a count at 1000, a call at 1300 still gets the stored number
    // and one at 1301 counts again.
    if (c.countedAt != 0 && now - c.countedAt <= 300) return c.count;
    c.countedAt = now;
    // Cut to 2^30 while still a size_t, so the cast to int cannot overflow. An empty slot counts
    // as 0, which hides the badge.
    c.count = hooks.limitsCollectCount ? static_cast<int>(std::min<std::size_t>(hooks.limitsCollectCount(), 1 << 30))
                                       : 0;
    return c.count;
}
