// What the files of the tool windows' input share: the readings of a message,
// the small rules several kinds use, and each kind's handlers, one file per
// window kind (tool_input_<kind>.cpp); tool_input.cpp hands each message to
// its kind. Only those files include it. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/tool_input.h"
#include "settings/set_field.h"
#include "ui/edit_state.h"

namespace toolin {

struct Point {
    float x = 0, y = 0;
};

void repaintAll();
bool numberChar(wchar_t c);
bool ctrlHeld();
// What the settings field takes, typed or pasted.
inline FieldRule setFieldRule() { return {static_cast<int>(maxFieldChars), nullptr}; }
int clampInt(int v, int lo, int hi);

// A wheel notch scrolls three rows, or 60 pixels of a page.
inline int wheelRows(int n) { return -3 * n; }
inline float wheelPixels(int n) { return 60.0f * static_cast<float>(n); }

// Settings (tool_input_settings.cpp). The keys are the colour editor's and the
// theme save-as box's; the release ends the colour drag and the connection
// row drag.
bool settingsKeys(Win& w, int key);
void settingsChar(Win& w, wchar_t c);
void settingsWheel(Win& w, int n);
void settingsPress(Win& w, Point p, bool right);
void settingsMove(Win& w, Point p);
void settingsRelease(Win& w);

// Instruments, both windows (tool_input_search.cpp). The release ends the
// divider drags and the symbol drag.
bool searchKeys(Win& w, int key, bool repeat);
void searchChar(wchar_t c, std::uint32_t keyData);
void searchWheel(Win& w, int n);
void searchPress(Win& w, void* hwnd, Point p, bool right, PointL screen);
void searchMove(Win& w, Point p);
void searchRelease();
bool symbolDragCursor();             // true when a started symbol drag set it
bool searchCursor(float x, float y); // the two dividers

// Screener settings (tool_input_screener.cpp).
bool screenerKeys(void* hwnd, int key);
void screenerChar(wchar_t c);
void screenerPress(Point p);

// PnL (tool_input_fin.cpp).
bool finKeys(void* hwnd, int key);
void finChar(wchar_t c);
void finWheel(int n);
void finPress(Point p, bool right);

// Deals (tool_input_deals.cpp): the filter typed in, the column heads.
bool dealsKeys(int key);
void dealsChar(wchar_t c);
void dealsWheel(int n);
void dealsPress(void* hwnd, Point p, bool right);
void dealsMove(Point p);
void dealsRelease(Point p);
bool dealsCursor(float x, float y);

// Replay (tool_input_replay.cpp).
bool replayKeys(void* hwnd, int key);
void replayChar(wchar_t c);
void replayWheel(Win& w, int n);
void replayPress(Win& w, void* hwnd, Point p, bool right);
bool replayDouble(Point p);
bool replayMove(Win& w, Point p);    // true when a range drag took the move
void replayRelease();

// The list windows: notices, screener history, limits, algorithm history,
// news (tool_input_lists.cpp).
void listWheel(Win& w, int n);
void listPress(Win& w, void* hwnd, Point p, bool right);

}  // namespace toolin
