/*
 * Holds the status texts that workers write and the UI shows, along with calculations and state
 * changes shared by windows, panels and accounts. Status texts sit beside a mutex in
 * function-local objects, and readers get copies. The demo and replay accounts are changed under
 * their own mutexes, while fields, the clipboard notice and settings pages are plain globals used
 * without a lock. A SetScope exchanges a window's page state with the shared one and exchanges it
 * back when it ends.
 */
#include "core/win_utils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "accounts/acc.h"
#include "app/win.h"
#include "core/format.h"
#include "core/journal.h"
#include "core/step_timer.h"
#include "features/deals/deals_view.h"
#include "settings/settings_pages.h"
#include "ui/edit_state.h"

// --- status texts -------------------------------------------------------------
namespace {
// The text may be touched only while mu is held. The objects are created on the first call, which
// C++ makes thread-safe, so a worker may be the first caller.
struct StatusText {
    std::mutex mu;
    std::wstring text;
};
StatusText& retroText() {
    static StatusText s;
    return s;
}
StatusText& tgText() {
    static StatusText s{{}, L"выключен"};
    return s;
}
// The update status's mutex also guards the update offer.
struct UpdateState {
    std::mutex mu;
    std::wstring text;
    UpdateOffer offer;
};
UpdateState& updState() {
    static UpdateState s;
    return s;
}
void setText(StatusText& s, const std::wstring& t) {
    std::lock_guard lock(s.mu);
    s.text = t;
}
// The return value is copied before the lock is released; a reference would let a writer change
// the string while it is being read.
std::wstring getText(StatusText& s) {
    std::lock_guard lock(s.mu);
    return s.text;
}
}  // namespace

void setRetroStatus(const std::wstring& text) { setText(retroText(), text); }
void setTgStatus(const std::wstring& text) { setText(tgText(), text); }
std::wstring retroStatus() { return getText(retroText()); }
std::wstring tgStatus() { return getText(tgText()); }

void setUpdStatus(const std::wstring& text) {
    auto& s = updState();
    std::lock_guard lock(s.mu);
    s.text = text;
}
std::wstring updStatus() {
    auto& s = updState();
    std::lock_guard lock(s.mu);
    return s.text;
}
// Status and offer are set by separate calls, each with its own lock, so a reader that takes both
// can see a new one beside an old one.
void setUpdateOffer(const UpdateOffer& offer) {
    auto& s = updState();
    std::lock_guard lock(s.mu);
    s.offer = offer;
}
UpdateOffer updateOffer() {
    auto& s = updState();
    std::lock_guard lock(s.mu);
    return s.offer;
}

// --- text fields and clipboard -------------------------------------------------
void fieldSetText(std::wstring& field, const std::wstring& text) {
    field = text;
    EditState& e = editState;
    // The field is recognised by its address, so another field with equal text is not mistaken for
    // it. The caret is taken from the new text's size, and setting the anchor to the same place
    // clears any selection.
    if (e.focused && e.text == &field && diagTickMs() - e.lastKeyMs < 1500) {
        e.caret = static_cast<int>(field.size());
        e.anchor = e.caret;
    }
}

ClipNotice clipNotice;

void copyToClipboardWith(void* hwnd, const std::string& utf8, ClipboardPut put, void (*invalidate)(void*)) {
    const std::wstring text = toWide(utf8);
    // The notice says what happened: another program may hold the clipboard.
    const bool ok = put(hwnd, text);
    clipNotice.text = ok ? L"Скопировано: " + text : std::wstring(L"Не удалось скопировать: буфер обмена занят");
    clipNotice.untilMs = diagTickMs() + clipNoticeMs;
    // The notice and its deadline are set before the windows are invalidated, so the repaint finds
    // them ready. A copy at tick 10000 is shown until 11500.
    for (Win* w : openWindows) invalidate(w->hwnd);
}

void copyCommand(const std::string& utf8) { copyToClipboard(currentWin ? currentWin->hwnd : nullptr, utf8); }

// --- captions and labels ----------------------------------------------------
std::wstring tabCaption(const Win& w, int n) {
    if (n >= 0 && static_cast<std::size_t>(n) < w.tabNames.size() && !w.tabNames[n].empty()) return w.tabNames[n];
    return L"Вкладка " + std::to_wstring(n + 1);
}

std::wstring orderKindName(int kind) {
    switch (kind) {
        case 30: return L"Отложенная заявка";
        case 31: return L"Заявка на закрытие 1";
        case 32: return L"Заявка на закрытие 2";
        case 34: return L"Стоп  —  SL / тейк";
        case 38: return L"Сигнальный уровень";
        default: return {};
    }
}

// The sign of dist is ignored and a tie keeps the earlier candidate: after −8 has set the best to
// 8, a distance of 8 is refused. dx and dy keep their signs.
bool winRectText(MagnetBest& best, long dist, long dx, long dy, const RectL& r) {
    if (std::labs(dist) >= best.dist) return false;
    best.dist = std::labs(dist);
    best.dx = dx;
    best.dy = dy;
    // Four 64-bit numbers of 20 characters, the word, the commas and the dash take 94 bytes in
    // UTF-8, so 96 holds them with the terminator.
    char buf[96];
    std::snprintf(buf, sizeof buf, "окно %ld,%ld–%ld,%ld", r.left, r.top, r.right, r.bottom);
    best.text = buf;
    return true;
}

// Pages 0 and 1, and subpage 3 of page 3, report no scroll. For the others the key must lie within
// the 24 slots; a key outside them gives 0 as well.
float setPageScroll() {
    const auto& s = settingsPages;
    if (s.page == 0 || s.page == 1 || (s.page == 3 && s.subPage == 3)) return 0;
    const int key = setPageKey();
    return key >= 0 && key < 24 ? s.pageScroll[key] : 0;
}

// Counts the columns, in display order, whose middle lies left of x, so the result runs from 0 to
// 10. With left 0 and widths 100 and 50, x = 120 passes the middle at 50 but not the one at 125
// and gives slot 1. An order entry outside 0 to 9 has no width but still takes a slot.
int dealsDropSlot(float x) {
    const DealsView& d = dealsView;
    float left = d.left;
    int slot = 0;
    for (int i = 0; i < 10; ++i) {
        const int col = d.order[i];
        const float w = (col >= 0 && col < 10) ? d.widths[col] : 0;
        if (left + w / 2 < x) ++slot;
        left += w;
    }
    return slot;
}

// Gives the middle of the price's row, held inside the rectangle less a margin. With topRow 1000,
// step 0.5 and rows of 10, price 499 is row 998, two below the top, so y is top + 25.
float ladderPriceY(const Panel&, const RectF& rect, const LadderView& v, double price) {
    const double y = (static_cast<double>(v.topRow) - price / v.step) * v.rowHeight + v.top + v.rowHeight / 2;
    const float margin = std::max(8.0f, rowFontSize(v.rowHeight));
    const double lo = rect.top + margin, hi = rect.bottom - margin;
    if (!(y >= lo)) return static_cast<float>(lo);  // NaN goes to the top as well
    // In a rectangle lower than two margins hi falls below lo; the maximum then keeps the result
    // at lo.
    if (y > hi) return static_cast<float>(std::max(lo, hi));
    return static_cast<float>(y);
}

// The anchor lies at y = top − 3 − rowHeight / 2. With top 100 and rows of 10 that is 92, and y =
// 112 gives the anchor plus two steps. The result is not rounded to a step, and rowHeight must not
// be zero.
double PanelView::priceAt(float y) const {
    const float rows = (top - 3 - rowHeight / 2 - y) / rowHeight;
    return static_cast<double>(anchor) - static_cast<double>(rows) * static_cast<double>(step);
}

// --- accounts ---------------------------------------------------------------
void demoResetAnswered(Answer answer) {
    if (answer != Answer::Yes) return;
    Journal* j;
    {
        // Balance, orders and positions change under one lock, so no other holder of it sees a
        // half-reset account. The journal pointer is read here too, for use after the lock is
        // released.
        std::lock_guard lock(demoAcc.mu);
        demoAcc.balance = DemoAcc::startBalance;
        demoAcc.orders.clear();
        demoAcc.positions.clear();
        j = demoAcc.journal;
    }
    // Outside the account's lock: the journal's listener writes the log.
    if (j) j->add("Демо-счёт сброшен", false, true, "");
}

// Overwrites the stored state for this replay with a copy of the player's account, then fills in
// missing prices from the fills. The player's own account stays unchanged.
void retroAccSnap(const RetroPlayer& player) {
    std::lock_guard lock(retroAcc.mu);
    RetroAccState& s = retroAcc.states[player.replayNo];
    s = player.acct;
    if (std::isnan(s.entry) && s.pos != 0 && !s.fills.empty()) {
        double sum = 0;
        // Net money paid divided by the position: buying 2 at 100 and selling 1 at 110 leaves 90
        // for 1, so the entry is 90. A result of zero or less is not stored, and the entry stays
        // NaN.
        for (const auto& f : s.fills) sum += (f.buy ? 1 : -1) * f.qty * f.price;
        const double e = sum / s.pos;
        if (e > 0) s.entry = e;
    }
    if (std::isnan(s.pos2) && s.pos != 0 && !s.fills.empty()) {
        // Averages only the fills on the position's own side, so the same two trades give 100
        // here.
        const bool longSide = s.pos > 0;
        double qty = 0, value = 0;
        for (const auto& f : s.fills)
            if (f.buy == longSide) {
                qty += f.qty;
                value += f.qty * f.price;
            }
        if (qty > 0) s.pos2 = value / qty;
    }
}

std::string DealsJournal::coinKey(const std::string& key) const {
    // Both callbacks must be set before either is called; a key that is not spot gives an empty
    // string.
    if (isSpot && coinOf && isSpot(key)) return coinOf(key);
    return {};
}

// --- settings windows --------------------------------------------------------
namespace {
Win* scopeWin = nullptr;        // the settings window whose page state is swapped in
std::int32_t mainPage = 0;      // the main page while a window shows its own page

// A swap undoes itself, so calls must come in pairs. Between them the window holds the state that
// was shared before.
void swapPageState(Win* w) {
    std::swap(settingsPages.itemsA, w->itemsA);
    std::swap(settingsPages.itemsB, w->itemsB);
    std::swap(settingsPages.scroll, w->scroll);
}
}  // namespace

SetScope::SetScope(Win* w) : w_(w), prev_(scopeWin), saved_(settingsPages.page) {
    // For no window, or one of another kind, the scope stays inactive and its destructor changes
    // nothing.
    if (!w || (w->kind != 1 && w->kind != 9)) return;
    active_ = true;
    own_ = w->ownPage;
    // While an outer window shows its own page, settingsPages.page holds that page, so the main
    // one must come from mainPage. With main page 2 and an outer own page of 5, keep is 2.
    const std::int32_t keep = (prev_ && prev_->ownPage >= 0) ? mainPage : settingsPages.page;
    saved_ = keep;
    if (own_ >= 0) {
        mainPage = keep;
        settingsPages.page = own_;
    }
    swapPageState(w);
    scopeWin = w;
}

SetScope::~SetScope() {
    if (!active_) return;
    // Done before the check for a closed window, so scopeWin never goes on pointing at a window
    // that is gone.
    scopeWin = prev_;
    if (!isOpenWindow(w_)) return;  // its copies went with the window
    swapPageState(w_);
    settingsPages.page = own_ >= 0 ? mainPage : saved_;
}

// --- decoded protobuf messages -------------------------------------------------
std::string pbText(const sparse::mexcSpot& msg, int field) {
    // A missing field and one with an empty list both give an empty string; of repeated values
    // only the first is used.
    auto it = msg.find(field);
    if (it == msg.end() || it->second.empty()) return {};
    return it->second.front();
}

double pbNum(const sparse::mexcSpot& msg, int field) {
    const std::string t = pbText(msg, field);
    // A result of 0 can mean a missing field, a real zero or text that does not start with a
    // number, for which atof returns 0.
    return t.empty() ? 0 : std::atof(t.c_str());
}
