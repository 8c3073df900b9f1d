// The proxies tab of the settings window: the user's proxies, their editing,
// type detection and test. The row whose editor is open is proxyPageRow
// (net/proxies.h); it survives page changes. UI thread only.
#pragma once
#include <string>

#include "ui/theme_color.h"

struct Win;

// Draws the proxies tab into the content rectangle (inside the frame's scroll
// and clip) and registers its regions.
void drawProxies(Win& w, float left, float top, float right, float bottom);

// What the row's status column shows: its status text, then the last order
// sent through its route ("заявка N мс (domain)"), if any.
std::wstring proxyStatusLine(int row);
// "✓…" green, "✗…" red, anything else dim.
ThemeColor proxyStatusColour(const std::wstring& status);
// The host from after its second-to-last dot ("api.binance.com" gives
// "binance.com"); a host with fewer than two dots whole.
std::wstring hostDomain(const std::string& host);
