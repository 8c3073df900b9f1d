/*
 * Window list shared by the app, with a null-safe pointer lookup.
 */
#include "app/win.h"

#include <algorithm>

std::vector<Win*> openWindows;
Win* currentWin = nullptr;

bool isOpenWindow(const Win* w) {
    return w && std::find(openWindows.begin(), openWindows.end(), w) != openWindows.end();
}
