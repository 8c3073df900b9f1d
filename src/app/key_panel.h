// The key panel of an open connection card: the exchange's API keys (typed,
// pasted, saved, checked, deleted), the market's proxy and data routes, and
// the connection's auto-connect, keep-on-disk, name, colour and deletion.
// What the user types stays in keyEdits until "Сохранить ключи"; a stored
// value is never read back into the panel. UI thread only.
#pragma once
#include <functional>
#include <string>

#include "accounts/conns.h"
#include "core/markets.h"

struct Win;

// Height of the panel below a card's header: 32 px per key field + 308,
// 246 without a key row (Binance 372, Lighter 436).
inline float keyPanelHeight(Exch market) { return connCardHeight(market); }

// Draws the panel of connection `index` in its card rectangle and registers
// its regions.
void drawKeyPanel(Win& w, float left, float top, float right, float bottom, int index);

// What the panel shows in key field `column` of connection `index`: the
// typed text (the edit buffer while the field is edited, else the unsaved
// text), as bullets for a secret field not revealed; and the placeholder.
struct KeyFieldView {
    std::wstring value;
    std::wstring placeholder;
    bool focused = false;
};
KeyFieldView keyFieldView(int index, int column);

// The chip row of the proxy choice: each chip as wide as its text + 26,
// 6 px apart, skipped when it would pass the right limit less 150.
struct ChipRow {
    Win& w;
    float x, right, y;
    void chip(const std::wstring& text, bool selected, std::function<void()> handler);
};
