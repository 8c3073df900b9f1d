// A panel of a window, as far as the foundation's helpers read it, the views
// the ladder and chart painters pass them, the price geometry of both, the
// panel's inline input box and the names of its click modes. UI thread only.
#pragma once
#include <cstdint>
#include <string>

#include "accounts/acc.h"

struct Win;

// What the replay player of a panel hands to the replay account.
struct RetroPlayer {
    std::int32_t replayNo = 0;
    RetroAccState acct;   // the recording reader's account state
};

struct Panel {
    std::string key;             // symbol key
    std::string scrTemplate;     // name of the screener template (list panels)
    bool scrRunning = false;
    RetroPlayer player;
};

// Ladder view as the ladder painter passes it.
struct LadderView {
    float top = 0;
    std::int64_t topRow = 0;     // top row index, in price steps
    double step = 1;
    float rowHeight = 11;
};

struct RectF {
    float left = 0, top = 0, right = 0, bottom = 0;
};

// Chart price axis of a panel.
struct PanelView {
    float top = 0;
    float rowHeight = 1;
    std::int64_t anchor = 0;
    std::int64_t step = 1;
    double priceAt(float y) const;
};

// The inline input box of a panel.
struct PanelInput {
    std::int32_t kind = 0;
    Win* win = nullptr;
    std::int32_t panel = -1;
    std::int32_t side = 0;
    double price = 0;
    std::wstring typed, hint, title, unit, extra;
    PanelInput() = default;
    PanelInput(const PanelInput&) = default;
    PanelInput& operator=(const PanelInput&) = default;
    PanelInput& operator=(PanelInput&& o) noexcept;
};
extern PanelInput panelInput;

// The number typed into the input box ("," read as "."); NaN when empty.
double panelInputNumber(const std::wstring& typed);

// Y of a price on a ladder, kept a margin of max(8, the row font size) inside
// the panel's rectangle; NaN goes to the top.
float ladderPriceY(const Panel& panel, const RectF& rect, const LadderView& view, double price);

// Name of a special order kind (a click mode of the ladder); empty for others.
std::wstring orderKindName(int kind);
