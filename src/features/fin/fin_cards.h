// What the PnL window's page files share: one paint's context, the block
// container that folds and moves the cards, the buttons and tiles every card
// draws, and the pages themselves. Only the window's own files include it.
// UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "features/fin/fin_snap.h"
#include "features/fin/pnl_days.h"
#include "ui/edit_state.h"
#include "ui/theme_color.h"
#include "ui/widgets.h"
#include "ui/win.h"

// One paint: the client rectangle (L, T, R, B), the content edges x0 and
// x1, the running position y every element advances, the clock, and the
// snapshot copy all cards of the paint read (the portfolio page's cards read
// the page's own, kept while the snapshot is unchanged).
struct FinPaint {
    Win& w;
    float L = 0, T = 0, R = 0, B = 0;
    float x0 = 0, x1 = 0;
    float y = 0;
    std::int64_t now = 0;   // wall ms
    std::string today;      // day key of now
    FinAccts snap;
    PnlDays* book = nullptr;

    // Long lists stop drawing rows once y has passed this.
    bool pastEnd() const { return y > B + 4000; }
};

// A card of a page: its id in finblocks.txt, its header title, and its body,
// which draws at p.y and leaves p.y below itself.
struct Blk {
    std::string id;
    std::wstring title;
    std::function<void(FinPaint&)> body;
};
// Lays out and draws the cards of a view in the saved order (ids the view
// lacks dropped, new ones after the saved), each under a header that folds
// it and moves it up or down.
void finBlocksCard(FinPaint& p, int view, const std::vector<Blk>& blocks);

// Every button of the window: a rounded plate (accent when selected, the hot
// colour under the mouse), the text centred, the action in finClicks.
void finButton(FinPaint& p, const RectF& r, const std::wstring& text, Selected selected, std::function<void()> action);
// A 52 px tile at p.y from left to right; p.y stays.
void finStatTile(FinPaint& p, float left, float right, const std::wstring& caption, const std::wstring& value,
                 ThemeColor colour);
struct FinTile {
    std::wstring caption, value;
    ThemeColor colour;
};
// Tiles across the content width with 8 px gaps (three, or five in the
// month card); then p.y += 60.
void finStatRow(FinPaint& p, const std::vector<FinTile>& tiles);
// The capital and portfolio pages without a live exchange.
void finNoKeysNote(FinPaint& p);
// "… ещё " and the number of rows a long list did not draw.
void finMoreLine(FinPaint& p, std::size_t left);

// A text box of the window (fin_view.h's fields): the edited field with its
// caret inside an accent outline, else the placeholder; a click starts it.
void finFieldBox(FinPaint& p, const RectF& box, int field, const wchar_t* placeholder);
// What the fields take typed or pasted: digits, "," and ".", 16 at most.
FieldRule finFieldRule();
// Decimals of prices on a tick: 0 from 1 up, the first n that makes
// tick x 10^n whole below it, 6 for a tick that is no positive number.
int finPriceDecimals(double tick);

// printf into a wide text; empty when it cannot be printed.
std::wstring finFormat(const wchar_t* format, ...);

// The pages (fin_capital.cpp, fin_portfolio.cpp, fin_calendar.cpp,
// fin_money.cpp).
void finCapitalPage(FinPaint& p);
void finPortfolioPage(FinPaint& p);
void finCalendarPage(FinPaint& p);
void finMoneyPage(FinPaint& p);
void finExchangesPage(FinPaint& p);
