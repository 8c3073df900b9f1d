// Start-up's part for the algorithms: the hooks of the shell, the ladders and
// the settings that the algorithm framework fills, the history window's
// ways into the shell, and the close question. UI thread only.
#pragma once
#include <string>
#include <vector>

#include "features/algos/algo_edit.h"

void installAlgoHooks();
// The main window's close with algorithms on: the question (No keeps the
// program running); true when the close may go on.
bool algosAskOnClose(void* owner);
// The right click's copy text of the history window's row under the point.
std::string algoHistTicker(float x, float y);

// The platform's side (algo_os_win.cpp; the host has stand-ins): a popup
// menu with submenus at the cursor (0: nothing chosen) and the close's
// message pump, which drops closing messages.
int algoTrackMenu(const std::vector<AlgoMenuItem>& items, MenuButton button);
void algoExitPump();
