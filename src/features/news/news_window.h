// The news window (window kind 13): the news list as a table, upcoming events
// first with a live countdown, then the rest newest first; kind tabs, the
// lead time of the advance notices, a forced refresh, and from a row the
// coin's ladder, its market pickers, the clipboard (Win::copySymbolAt reads
// copyTargets, which every paint refills) and the announcement page. Painted
// on the UI thread; the click regions go into tabClicks while painting.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "features/news/news_item.h"
#include "ui/win.h"

// The kind shown (-1 every kind) and the first table row shown; not saved.
extern std::int32_t newsTab;
extern std::int32_t newsFirstRow;

void drawNews(Win& w);

// The colour of a kind's word, whatever the theme.
std::int32_t newsKindRgb(std::int32_t kind);
// The countdown of an event d ms ahead (negative: passed): "через 05:00:00",
// "через 2 д 3 ч", "+10:00"; empty for an event more than 15 minutes past.
std::wstring newsCountdown(std::int64_t d);
// The list as the window orders it: upcoming events (at most 15 minutes
// past) first, soonest first; then the rest, latest first; ties keep their order.
void newsSortForWindow(std::vector<NewsItem>& items, std::int64_t nowMs);
// The link control: only an https link is opened.
bool newsOpensUrl(const std::string& url);
