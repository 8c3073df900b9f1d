// The PnL window ("Финрез", window kind 5): a fixed navigation bar over a
// scrolled content area of five pages (capital, portfolio, calendar, money,
// exchanges) drawn from one copy of the account snapshot per paint and from
// the day records. Every paint rebuilds the click lists of fin_view.h; the
// portfolio page keeps its rows, counts and sums while the snapshot, the
// catalogue and its hide toggle stay the same. The pages' cards fold and
// move (finblocks.txt).
// UI thread only.
#pragma once
#include <functional>
#include <string>

#include "ui/win.h"

// What the window asks of the shell; an empty member does nothing (the
// question answers No).
struct FinWinHooks {
    // A new trading window of one ladder of the symbol key near the mouse.
    std::function<void(const std::string& key)> openCoin;
    std::function<void()> openSettings;
    // The text on the clipboard, with the "Скопировано: " notice.
    std::function<void(const std::string& utf8)> copyText;
    // A Yes / No question over the PnL window; true for Yes.
    std::function<bool(const std::wstring& text, const std::wstring& caption)> ask;
};
FinWinHooks& finWinHooks();

// Paints the window into its client rectangle.
void drawFin(Win& w);
