/*
 * Paints the PnL window and supplies the drawing pieces its pages share: buttons, stat tiles,
 * notes, input boxes and the stack of foldable cards. drawFin fills one FinPaint, draws the
 * navigation bar, then hands the same FinPaint to the selected page inside a clip. Its y is the
 * running cursor: pieces draw at it, and some move it down for whatever comes next. Each clickable
 * piece also appends its rectangle and action to finClicks, so drawing and click handling come
 * from the same coordinates. Selection, scroll and the edited field live in finView, the card
 * order and folds in finBlocks().
 */
#include "features/fin/fin_window.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>

#include "features/fin/fin_cards.h"
#include "features/fin/fin_read.h"
#include "features/fin/fin_view.h"
#include "ladder/order_route.h"
#include "ui/primitives.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

// The index is the page number in finView.page, so this order must match the switch in drawFin.
const wchar_t* const pageNames[5] = {L"◎ Капитал", L"☰ Портфель", L"▦ Календарь", L"⇅ Деньги", L"⛁ Биржи"};

bool hasBlock(const std::vector<Blk>& blocks, const std::string& id) {
    return std::any_of(blocks.begin(), blocks.end(), [&](const Blk& b) { return b.id == id; });
}

// The saved order of a view merged with its blocks: saved ids the view has
// (each once) in their order, then the blocks the saved order lacks.
std::vector<std::string> mergedOrder(const std::vector<std::string>& saved, const std::vector<Blk>& blocks) {
    // With saved {c, x, a, c} and blocks {a, b, c}, the first loop gives {c, a} and the second
    // appends b: {c, a, b}.
    std::vector<std::string> out;
    for (const std::string& id : saved)
        if (hasBlock(blocks, id) && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    for (const Blk& b : blocks)
        if (std::find(out.begin(), out.end(), b.id) == out.end()) out.push_back(b.id);
    return out;
}

}  // namespace

// Returns a mutable reference to the one shared instance, created on the first call; callers
// assign its members directly.
FinWinHooks& finWinHooks() {
    static FinWinHooks h;
    return h;
}

std::wstring finFormat(const wchar_t* format, ...) {
    // %.2f of the largest double is some 310 characters.
    wchar_t b[512];
    va_list args;
    va_start(args, format);
    // A negative result means a failed conversion or a text too long for the buffer; both give an
    // empty string.
    const int n = std::vswprintf(b, sizeof b / sizeof b[0], format, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(b, static_cast<std::size_t>(n));
}

void finButton(FinPaint& p, const RectF& r, const std::wstring& text, Selected selected, std::function<void()> action) {
    const bool on = selected == Selected::Yes;
    // Comparing the window as well keeps a pointer over another window from lighting a button at
    // the same coordinates.
    const bool hot = hover.win == &p.w && inRect(r, hover.x, hover.y);
    p.w.fillRound(r, 4, on ? th::accent : hot ? th::btn_hot : th::btn, 1);
    drawText(p.w, text, r, on ? th::accent_text : th::text, uiText, alignCentre);
    // The action runs after this paint has returned, so it must capture values, not references to
    // the paint's locals.
    finClicks.push_back({r, std::move(action)});
}

// Leaves p.y alone so that several tiles can share a row; finStatRow moves it afterwards.
void finStatTile(FinPaint& p, float left, float right, const std::wstring& caption, const std::wstring& value,
                 ThemeColor colour) {
    p.w.fillRound({left, p.y, right, p.y + 52}, 6, th::panel, 1);
    drawText(p.w, caption, {left + 10, p.y + 4, right - 6, p.y + 22}, th::dim, smallText, alignLeading);
    drawText(p.w, value, {left + 10, p.y + 22, right - 6, p.y + 48}, colour, uiBold, alignLeading);
}

void finStatRow(FinPaint& p, const std::vector<FinTile>& tiles) {
    const float n = static_cast<float>(tiles.size());
    if (n > 0) {
        // n tiles have n - 1 gaps of 8. From x0 = 16 to x1 = 864, four tiles get (848 - 24) / 4 =
        // 206 each, and the last spans 658 to 864.
        const float width = (p.x1 - p.x0 - 8 * (n - 1)) / n;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const float left = p.x0 + static_cast<float>(i) * (width + 8);
            finStatTile(p, left, left + width, tiles[i].caption, tiles[i].value, tiles[i].colour);
        }
    }
    // The 52 of a tile plus a gap of 8; an empty list takes the same height.
    p.y += 60;
}

void finNoKeysNote(FinPaint& p) {
    drawText(p.w, L"Биржи не подключены", {p.x0, p.y, p.x1, p.y + 26}, th::text, uiBold, alignLeading);
    p.y += 28;
    // The text formats never wrap: the 40 px box holds the two sentences as
    // two lines.
    drawText(p.w, L"Добавьте ключи бирж (лучше — только на чтение) в Настройки → Биржи → Подключения.",
             {p.x0, p.y, p.x1, p.y + 20}, th::dim, uiText, alignLeading);
    drawText(p.w, L"Капитал, позиции, лимитки и календарь PnL появятся после первого обновления.",
             {p.x0, p.y + 20, p.x1, p.y + 40}, th::dim, uiText, alignLeading);
}

void finMoreLine(FinPaint& p, std::size_t left) {
    drawText(p.w, L"… ещё " + std::to_wstring(left), {p.x0, p.y, p.x1, p.y + 22}, th::dim, uiText, alignLeading);
    p.y += 22;
}

FieldRule finFieldRule() {
    // No minus sign passes, so a negative amount cannot be typed.
    return {finEditLimit, [](wchar_t c) { return (c >= L'0' && c <= L'9') || c == L',' || c == L'.'; }};
}

void finFieldBox(FinPaint& p, const RectF& box, int field, const wchar_t* placeholder) {
    Win& w = p.w;
    FinView& v = finView;
    w.fillRound(box, 4, th::bg, 1);
    const RectF inside{box.left + 6, box.top, box.right - 2, box.bottom};
    if (v.editField == field) {
        w.strokeRound(box, 4, th::accent, 1, nullptr);
        editText(w, inside, v.editText, Focus::Yes, th::text, uiText, Password::No, SelectAll::No, finFieldRule());
    } else {
        // The box has the window's own colour: its edge shows where it is.
        w.strokeRound(box, 4, th::btn, 1, nullptr);
        drawText(w, placeholder, {inside.left, box.top, box.right, box.bottom}, th::dim, uiText, alignLeading);
    }
    // Registered in both states, so a press on the field already being edited calls finEditStart
    // again.
    finClicks.push_back({box, [field] { finEditStart(field); }});
}

void finBlocksCard(FinPaint& p, int view, const std::vector<Blk>& blocks) {
    std::vector<std::string>& order = finBlocks().order[view];
    // Written back to the shared layout, so the positions given to the arrow buttons below index
    // the stored order itself.
    order = mergedOrder(order, blocks);
    // A copy: a body's action may not change the layout during the paint,
    // but the loop reads the ids after running the bodies.
    const std::vector<std::string> ids = order;
    const FinBlocks& layout = finBlocks();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& id = ids[i];
        // Always found: mergedOrder keeps only ids that occur in blocks.
        const auto blk = std::find_if(blocks.begin(), blocks.end(), [&](const Blk& b) { return b.id == id; });
        const auto fold = layout.folded.find(id);
        // A card without an entry counts as unfolded, and find adds none.
        const bool folded = fold != layout.folded.end() && fold->second;
        const float x0 = p.x0, x1 = p.x1, y = p.y;
        p.w.fillRound({x0, y, x1, y + 26}, 5, th::head, 1);
        drawText(p.w, (folded ? L"▸  " : L"▾  ") + blk->title, {x0 + 10, y, x1 - 80, y + 26}, th::text, uiBold,
                 alignLeading);
        // Ends at x1 - 70, left of the arrows that start at x1 - 64, so a press on an arrow is not
        // also inside the fold region.
        finClicks.push_back({{x0, y, x1 - 70, y + 26}, [id] { finBlockFold(id); }});
        const int at = static_cast<int>(i);
        if (i > 0) finButton(p, {x1 - 64, y + 2, x1 - 36, y + 24}, L"↑", Selected::No, [view, at] { finBlockUp(view, at); });
        if (i + 1 < ids.size())
            finButton(p, {x1 - 32, y + 2, x1 - 4, y + 24}, L"↓", Selected::No, [view, at] { finBlockDown(view, at); });
        p.y += 32;
        if (!folded) {
            // The body has to move p.y past what it drew, or the next card would be painted over
            // it.
            blk->body(p);
            p.y += 10;
        }
    }
}

void drawFin(Win& w) {
    finClicks.clear();
    finRightClicks.clear();
    FinView& v = finView;
    const RectF& c = w.clientRect;
    FinPaint p{w};
    p.L = c.left;
    p.T = c.top;
    p.R = c.right;
    p.B = c.bottom;
    p.x0 = c.left + 16;
    p.x1 = c.right - 16;
    p.y = c.top + 10;
    p.now = finWallMs();
    p.today = dayKey(p.now);

    for (int i = 0; i < 5; ++i) {
        const float left = p.x0 + 130.0f * static_cast<float>(i);
        finButton(p, {left, p.y, left + 124, p.y + 30}, pageNames[i], v.page == i ? Selected::Yes : Selected::No,
                  [i] { finPageSelect(i); });
    }
    finButton(p, {p.x1 - 110, p.y, p.x1, p.y + 30}, L"⟳ Обновить", Selected::No, [] {
        finTickState().lastRun = 0;
        finReadAll();
    });
    // Taken before the page adds its own regions: the first headerClicks entries belong to the
    // bar, which tells them apart from rows scrolled beneath it.
    v.headerClicks = finClicks.size();
    p.y += 44;
    v.scrollTop = p.y;
    if (w.cv) w.cv->pushClip({p.L, v.scrollTop, p.R, p.B});
    // Only the content shifts. With a client top of 0 it starts at 54, and a scroll of 200 puts it
    // at -146, where the clip hides what lies above 54.
    p.y -= v.scroll;

    // Loaded once, so the whole paint uses one pointer; when it is null only the navigation bar
    // appears.
    p.book = pnlDays.load();
    if (p.book) {
        // The portfolio page keeps a copy of its own between paints.
        if (v.page != 1) p.snap = finSnapCopy();
        // Only the capital and portfolio pages depend on this; the other three are drawn without a
        // live connection too.
        const bool hasLive = anyLiveConnection();
        switch (v.page) {
            case 0: hasLive ? finCapitalPage(p) : finNoKeysNote(p); break;
            case 1: hasLive ? finPortfolioPage(p) : finNoKeysNote(p); break;
            case 2: finCalendarPage(p); break;
            case 3: finMoneyPage(p); break;
            case 4: finExchangesPage(p); break;
            default: break;
        }
    }
    if (w.cv) w.cv->popClip();
}
