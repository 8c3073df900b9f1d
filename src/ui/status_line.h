// The status line of trading windows: the plaque at the bottom of each ladder
// leaf (the latched order mode, "Disconnect", an empty exchange book or the
// journal message of the ladder's symbol) and the window plaque of a message
// that belongs to no symbol. Drawn inside a trading window's paint; UI thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "ui/win.h"

class Journal;

// What the status line reads of the ladder a leaf shows; the shell fills it.
struct StatusLadder {
    std::int32_t id = 0;
    std::string key;              // symbol key, empty without a symbol
    bool hasMarket = false;
    std::wstring pair;            // base + "/" + quote of the market's instrument
    std::int32_t modeAction = -1; // held or latched click-on-price mode, -1 none
    std::wstring modeName;        // the mode's order kind name
    bool down = false;            // its market was announced disconnected
    bool bookStale = false;       // a connected market without a usable price for over 5 s
    float positionFade = 0;       // 0..1: the position line under the ladder
    float barFade = 0;            // 0..1: the ladder's 26-px bottom bar
};

// What the status line asks of the shell above this layer. An empty member
// gives no ladder and no window under the mouse.
struct StatusSources {
    // The leaf's active panel when it is a ladder.
    std::function<bool(const LayoutNode& leaf, StatusLadder& out)> ladderOf;
    std::function<Win*()> hoverWin;
    Journal* journal = nullptr;   // null: the program's journal
};

// The message plaque of one ladder leaf: "На бирже нет заявок" for a stale
// book, else the picked message when it belongs to the ladder's symbol. True
// when a plaque was drawn.
bool statusLine(Win& w, const LayoutNode& leaf, const StatusSources& src);
// The plaque of one ladder leaf: its order mode, else "Disconnect" and the
// pair, else statusLine.
void panelStatus(Win& w, const LayoutNode& leaf, const StatusSources& src);
// Every leaf of a tree, A before B, through panelStatus.
void statusWalk(Win& w, const LayoutNode* node, const StatusSources& src);
// The plaque pass of a trading window of width x height DIPs: picks a new
// journal message, the plaques of its ladders, and the plaque of a message
// without a symbol on the window under the mouse (else the last main window).
void drawWinStatus(Win& w, float width, float height, const StatusSources& src);
