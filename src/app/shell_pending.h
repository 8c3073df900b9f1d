// Stand-ins for the window list, the opening of top-level windows, the layout
// file and the redraw decision, with the least window procedure, until those
// are built. Windows build only; UI thread only.
#pragma once
#include <windows.h>

#include <vector>

#include "ui/win.h"

// Every top-level window in opening order (owning).
extern std::vector<Win*> winList;
// Something layout.txt records changed; the tick saves it.
extern bool layoutDirty;

// Opens a window of the class "VantrelDovarinWin" at the rectangle (screen
// pixels) and lists it; returns its handle.
HWND openWin(bool main, const RECT& rect, bool maximised, int kind, const wchar_t* title);
// Whether the window was opened as a main window.
bool winIsMain(const Win& w);
// Restores the windows of layout.txt; false when nothing was restored.
bool layoutLoad();
// Writes layout.txt and clears layoutDirty.
bool layoutSave();
// Repaints every window of winList.
void invalidateAll();
// The tick's last step.
void redrawDecision();
// The 530 ms thread timer of the text carets.
void CALLBACK caretTimer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
// The one window procedure of the class: paints through the window's render
// surface; the 50 ms timer 31249 of a main window runs the tick when none
// runs; a main window's close goes to closeMainWindow (main_win.cpp).
LRESULT CALLBACK winProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void closeMainWindow(HWND hwnd);
