// The list view of the algorithms window: the running algorithms (kind,
// market, coin, state, running time) with a "Выкл." each, and the way to the
// algorithm history window. Drawn with the settings widgets; UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "ui/win.h"

// "< 1 мин", "12 мин", "2 ч 5 мин" of a running time in ms.
std::wstring algoRunningText(std::uint64_t ms);
// Draws the list from (left, top) to (right, bottom), registering its
// controls in the settings widgets' list.
void drawAlgosList(Win& w, float left, float top, float right, float bottom);
// Opens (or brings forward) the algorithm history window; installed by the
// shell, empty: nothing opens.
extern std::function<void()> algoHistOpen;
