// Input of the tool windows (every window kind but trading): keys, typed
// characters, presses, moves, releases, the wheel and the cursor of each kind
// go to its text fields, lists, click regions and scroll offsets before the
// window procedure's common handling. Also the settings window's text-field
// menu. tool_input.cpp hands each message to the window's kind, whose input
// is in tool_input_<kind>.cpp. The windows' drawing and data belong to them;
// what these files do not own they reach through ToolHooks. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/pointer_os.h"
#include "app/win_proc.h"
#include "ui/widgets.h"
#include "ui/win.h"

// The window messages the tool windows take are the procedure's (wm::).

constexpr int vkF1 = 0x70, vkF4 = 0x73, vkV = 0x56;

// Per-window state the input changes (the windows draw from it).
struct ToolState {
    // settings (1)
    // The first card shown on the connections tab is connsScroll (accounts/conns.h).
    int hotKeyFirst = 0, themeSlotFirst = 0;
    int connDragRow = -1, connDropIndex = -1;   // the card dragged and where it would land; -1 no drag
    std::vector<float> connRowTops;   // tops of the cards from connsScroll, as drawn
    // instruments (2, 3): searchState (ladder/instrument_search.h)
    // screener settings (4): its field and lists are the window's own (scr_set.h)
    // PnL (5): finView (features/fin/fin_view.h)
    // deals (6)
    float dealsStartWidth = 0;
    // rows of the list windows
    // The screener history scrolls histTable (ui/widgets.h), which its header resets;
    // the news window's first row is newsFirstRow (features/news/news_window.h).
    int limitsScroll = 0;   // the algorithm history's is ahScroll
    // replay (9)
    int recordsScroll = 0, otherScroll = 0;
    float replayScroll = 0;
    int replayView = 0;           // 1 the server view, 2 the settings view
    RectF recordsList;            // as drawn
};
extern ToolState toolState;

constexpr int dealsFilterLimit = 40, themeNameLimit = 40;
constexpr float dealsHeadHeight = 20, dealsEdgeGrab = 4, dividerGrab = 4;
constexpr float dealsMinWidth = 30, dealsMaxWidth = 800, minListWidth = 120;

// A row of the replay window's recordings list, as drawn.
struct RecordRow {
    RectF rect;
    int index = -1;               // into the recordings
};
extern std::vector<RecordRow> recordRows;
enum RecordMenuId : int { menuOpenFolder = 1, menuDeleteRecord = 2 };

// Ids of the text-field menu.
enum FieldMenuId : int { menuPaste = 1, menuReplace = 2, menuCopy = 3, menuClear = 4 };

// What the input asks of the windows' own code; an empty hook does nothing
// (and takes nothing).
struct ToolHooks {
    std::function<bool(Win&, int vk, bool repeat)> searchKeys;
    std::function<void(Win&, float x, float y, bool right)> searchClick;
    std::function<void(const std::string& key, bool newPanel)> openSymbolFromSearch;
    std::function<void(Win&, float x, float y)> connsClick;
    std::function<void()> connsSave;
    std::function<bool(const std::wstring& text)> finDayValue;   // field 0 on Enter
    // A key capture of the hot-keys page: true when it took the key.
    std::function<bool(int vk, std::uint32_t keyData)> captureKey;
    std::function<bool(int vk, std::uint32_t keyData)> captureRelease;
    std::function<bool()> closeExchangesList;   // true when a list was open
    std::function<bool(int vk)> replayKey;      // the replay window's time keys
    std::function<void(wchar_t c)> replayChar;
    std::function<bool(float x, float y)> replayGridPress;       // starts a range drag
    std::function<bool(float x, float y)> replayGridDouble;      // opens that hour
    std::function<std::string(int kind, float x, float y)> rowTicker;   // the row's symbol key
    std::function<float(int page)> pageScrollMax;
    std::function<int()> themeSlotCount;
    std::function<int()> hotKeyRows;            // rows with the page's search filter
    std::function<float()> replayScrollMax;
    // The recordings of the replay window: how many, the files of one, and
    // its deletion (which asks, and refuses while a part is being written).
    std::function<int()> recordCount;
    std::function<std::vector<std::wstring>(int index)> recordFiles;
    std::function<void(int index)> retroDelete;
};
extern ToolHooks toolHooks;

// The tool window's input; true when handled, result then holds what the
// window procedure returns. Every message is safe for a window that is not
// (or no longer) in winList: it is then not handled.
bool inputWin(Win& w, void* hwnd, unsigned msg, std::uintptr_t wp, std::intptr_t lp, std::intptr_t& result);

// The settings text-field menu at a point of the window (DIPs, unscrolled).
void fieldMenu(Win& w, float x, float y);
// The replay window's record menu at a point (DIPs).
void retroRecordMenu(Win& w, float x, float y);
// Moves connection row `row` before `drop` (the row count: to the end); rows
// dropped on themselves or just below change nothing. True when moved.
bool connsMove(int row, int drop);
