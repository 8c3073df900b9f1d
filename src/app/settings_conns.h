// The connections tab of the settings window (cards, key panels, the add grid,
// the connections log) and the mouse-down handler of every settings-kind
// window. UI thread only.
#pragma once
#include <functional>
#include <string>

#include "core/markets.h"
#include "ui/canvas.h"

struct Win;

// Draws the connections tab into the content rectangle and registers its regions.
void drawConnsTab(Win& w, float left, float top, float right, float bottom);

// The market grid of "+  Добавить биржу" is shown.
inline bool addPickerOpen = false;

// The tab's fixed rectangles in a content rectangle: the three buttons above
// the log, the card list (clipped) and the log area.
struct ConnsTabRects {
    RectF add, connectAll, disconnectAll, list, log;
};
ConnsTabRects connsTabRects(float left, float top, float right, float bottom);

// Route of a market's data of one kind (0 book, 1 trades, 2 clusters):
// 0 direct, 1 through the market's proxy, 2 through the home server. Book
// and trades share one connection and always give the same route.
int dataRoute(Exch market, int kind);

// The mouse-down handler of a settings-kind window, at a point of the window
// (DIPs), with the window's click lists current.
void connsClick(Win& w, float x, float y);

// The home server's part of the routes, filled by the home-server link:
// until when (shell wall ms) a market's book and trades come relayed by the
// server, and what drops a market's feeds after its server route changed.
inline std::function<std::int64_t(Exch)> srvRelayUntil;
inline std::function<void(Exch)> srvRouteChanged;
// The home-server link's state as the book route's status shows it (it
// starts the link); empty before the link runs.
inline std::function<std::wstring()> srvLinkText;
// The hit tests of the hot-keys page and of the themes list, filled by
// those pages; the themes list's is true when a region took the click.
inline std::function<void(Win&, float x, float y)> hotKeysPageClick;
inline std::function<bool(float x, float y)> themeListClick;
