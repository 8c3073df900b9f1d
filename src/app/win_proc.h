// The routing of the one window procedure of every top-level window: timers,
// the custom frame of trading windows, mouse presses, moves and the wheel,
// keys and characters, closing and destroying; and the window moves with the
// magnet group (win_drag.cpp). Presses, moves and releases are in
// win_proc_mouse.cpp, the wheel in win_proc_wheel.cpp, keys and characters in
// win_proc_keys.cpp. The few system calls come in through ProcOs
// (win_proc_win.cpp on Windows, a recording fake in the tests); what other
// parts of the shell do comes in through procRoutes. UI thread only.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/shared_geometry.h"
#include "ui/text_field.h"
#include "ui/win.h"

struct Panel;

// Window messages and the values of them the procedure looks at.
namespace wm {
constexpr std::uint32_t null = 0x0000, create = 0x0001, destroy = 0x0002, move = 0x0003, size = 0x0005;
constexpr std::uint32_t setFocus = 0x0007, killFocus = 0x0008, paint = 0x000F, close = 0x0010;
constexpr std::uint32_t queryEndSession = 0x0011, endSession = 0x0016;
constexpr std::uint32_t eraseBkgnd = 0x0014, setCursor = 0x0020, getMinMaxInfo = 0x0024;
constexpr std::uint32_t displayChange = 0x007E, ncCreate = 0x0081, ncCalcSize = 0x0083, ncHitTest = 0x0084;
constexpr std::uint32_t ncRButtonUp = 0x00A5;
constexpr std::uint32_t keyDown = 0x0100, keyUp = 0x0101, charMsg = 0x0102, deadChar = 0x0103;
constexpr std::uint32_t sysKeyDown = 0x0104, sysKeyUp = 0x0105, sysChar = 0x0106;
constexpr std::uint32_t timer = 0x0113;
constexpr std::uint32_t mouseMove = 0x0200, lButtonDown = 0x0201, lButtonUp = 0x0202, lButtonDblClk = 0x0203;
constexpr std::uint32_t rButtonDown = 0x0204, rButtonUp = 0x0205, rButtonDblClk = 0x0206;
constexpr std::uint32_t mButtonDown = 0x0207, mButtonUp = 0x0208, mouseWheel = 0x020A;
constexpr std::uint32_t xButtonDown = 0x020B, xButtonUp = 0x020C;
constexpr std::uint32_t sizing = 0x0214, captureChanged = 0x0215, moving = 0x0216, enterSizeMove = 0x0231, exitSizeMove = 0x0232;
constexpr std::uint32_t mouseLeave = 0x02A3, dpiChanged = 0x02E0;
constexpr std::uint32_t magnetSnap = 0x8048;   // posted to itself when a magnet window's move ended
}  // namespace wm

// Frame hit-test results.
namespace hit {
constexpr std::intptr_t client = 1, caption = 2, left = 10, right = 11, top = 12, topLeft = 13, topRight = 14;
constexpr std::intptr_t bottom = 15, bottomLeft = 16, bottomRight = 17;
}  // namespace hit

// Virtual keys the procedure looks at besides the fields' ones.
namespace vk {
constexpr int menu = 0x12, space = 0x20, z = 0x5A, f4 = 0x73, packet = 0xE8;
}  // namespace vk

// The left button's bit in a mouse message's wParam (MK_LBUTTON).
constexpr std::uintptr_t mkLButton = 0x0001;

constexpr std::uintptr_t dragTimerId = 31250;
constexpr int wheelNotch = 120;

// Cursor shapes the procedure asks for.
enum class Cursor { Arrow, Cross, SizeWE, SizeNS, SizeAll };
// ShowWindow commands the procedure uses.
enum class Show { Minimise, Maximise, Restore, NoActivate };

// What the procedure asks of the system. Handles are the native window's.
class ProcOs {
public:
    virtual ~ProcOs() = default;
    virtual std::intptr_t defProc(void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) = 0;
    virtual std::intptr_t sendMessage(void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) = 0;
    virtual void postMessage(void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) = 0;
    virtual double perfMs() = 0;                          // high-resolution clock
    virtual RectI windowRect(void* hwnd) = 0;             // screen pixels
    virtual PointI clientSize(void* hwnd) = 0;            // client width, height
    virtual PointI screenToClient(void* hwnd, PointI p) = 0;
    virtual PointI cursorPos() = 0;                       // screen pixels
    // The top-level window under a screen point, null over nothing.
    virtual void* rootAt(PointI screen) = 0;
    virtual bool isVisible(void* hwnd) = 0;
    virtual bool isIconic(void* hwnd) = 0;
    virtual bool isZoomed(void* hwnd) = 0;
    virtual bool keyDown(std::uint32_t virtualKey) = 0;   // GetKeyState < 0
    virtual void setTimer(void* hwnd, std::uintptr_t id, std::uint32_t periodMs) = 0;
    virtual void killTimer(void* hwnd, std::uintptr_t id) = 0;
    virtual void setCapture(void* hwnd) = 0;
    virtual void releaseCapture() = 0;
    virtual void setFocus(void* hwnd) = 0;
    virtual void trackLeave(void* hwnd) = 0;              // ask for WM_MOUSELEAVE
    virtual void updateWindow(void* hwnd) = 0;            // paint now
    virtual void show(void* hwnd, Show how) = 0;
    virtual void setCursor(Cursor c) = 0;
    // Moves windows (no size, z-order or activation change) in one deferred
    // batch; false when the batch failed (windows deferred so far stay).
    virtual bool moveBatch(const std::vector<WinRect>& to) = 0;
    virtual void placeWindow(void* hwnd, const RectI& r) = 0;   // move and size, no activation
    virtual std::wstring windowText(void* hwnd, int maxChars) = 0;
    // The work area of the monitor nearest the window (screen pixels) and
    // that monitor's top-left corner; false when no monitor is known.
    virtual bool workArea(void* hwnd, RectI& work, PointI& monitorOrigin) = 0;
    virtual PointI virtualScreenSize() = 0;
    virtual void postQuit() = 0;
    // The one-item popup menu at the cursor; the chosen id, 0 none.
    virtual int popupMenu(void* hwnd, const std::wstring& item) = 0;
    // Window user data (the kind + 1 stored at WM_NCCREATE).
    virtual std::intptr_t userData(void* hwnd) = 0;
    virtual void setUserData(void* hwnd, std::intptr_t v) = 0;
    // Messages whose lParam points at a system structure.
    virtual void beginPaint(void* hwnd) = 0;
    virtual void endPaint(void* hwnd) = 0;
    // The track limits (min 0,0: unchanged) and the maximised window's
    // place: its top-left corner from the monitor's and its size (size 0,0:
    // unchanged).
    virtual void minMaxInfo(std::intptr_t lp, PointI maxTrack, PointI minTrack, PointI maxPos, PointI maxSize) = 0;
    virtual RectI suggestedRect(std::intptr_t lp) = 0;   // WM_DPICHANGED
    virtual void displayChanged() = 0;                  // forget the monitors' adapters
};
// The system's calls (Windows: win_proc_win.cpp; the host has none and tests
// pass their own).
ProcOs& platformProcOs();

// The mouse buttons of a press.
enum class Button { Left, Right, Middle };

// A ladder's three resizable columns as its geometry gives them: the left end
// of the first, the right end of the third and the two boundaries between.
struct LadderColumns {
    float left = 0, right = 0;
    RangeEdges edges;
};

// What other parts of the shell do for the procedure: one member per
// operation, installed by start-up; an empty member is "not handled" (a
// query answers nothing, an action does nothing).
struct ProcRoutes {
    // Tool windows get every message first; true when handled (result set).
    std::function<bool(Win&, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp, std::intptr_t& result)>
        inputWin;
    std::function<void(Win&)> paintWin;
    // Hot keys: a key-down with its chord over the hovered panel (null none);
    // true when bound. The release side of held modes and of compression.
    std::function<bool(Win* w, std::uint32_t virtualKey, std::uint64_t chord, Panel* hovered)> hotKeyDown;
    std::function<void(std::uint32_t virtualKey)> hotKeyUp;
    std::function<bool(int action)> actionHeld;   // empty: the bound key is down
    std::function<void()> heldModeEnd;            // focus lost or taken
    // Title bar of trading windows.
    std::function<float(const Win&)> titleBarHeight;
    std::function<int(const Win&, float x, float y)> captionButtonAt;   // -1 none
    std::function<bool(const Win&, float x, float y)> titleHitsControl;
    std::function<int(const Win&, float x, float y)> menuItemAt;         // -1 none
    std::function<void(Win&, int item)> menuClick;
    std::function<RectF(const Win&)> newTabButtonRect;
    std::function<RectF(const Win&, int tab)> titleTabRect;
    std::function<RectF(const Win&)> titleTextRect;
    std::function<void(Win&)> cancelAllLimits;   // the right click on «Лимитки»
    // Input box and panels.
    std::function<bool()> inputBoxOpen;
    std::function<bool(Win&, float x, float y, Button)> popupClick;
    std::function<void(Win&, int kind, std::int32_t panelId, const RectF& anchor)> inputBoxAt;
    std::function<bool(std::uint32_t virtualKey)> inputBoxKey;
    std::function<bool(wchar_t c)> inputBoxChar;
    std::function<bool(const Win*, std::uint32_t virtualKey)> editKey;
    std::function<bool(const Win&, float x, float y)> editClick;
    std::function<bool(const Win&, float x, float y)> fieldCaretAt;   // a selection drag took the move
    std::function<bool()> fieldSelectEnd;                              // true when a selection drag ended
    std::function<bool(std::uint32_t virtualKey)> watchEditKey;
    std::function<bool(wchar_t c, std::uint32_t keyData)> panelTypeChar;
    std::function<Panel*()> hoveredPanel;
    std::function<void(Win&, double factor)> zoomRows;
    std::function<void(const std::string& key, std::int32_t panelId)> showPanel;
    std::function<void(Panel&)> moveToMarket;
    std::function<void(Panel&)> screenerSettingsWin;
    std::function<void(Panel&)> instrumentSearchWin;
    std::function<bool(const std::vector<std::int32_t>& ids)> closeLadderAsk;
    std::function<bool(const std::vector<std::int32_t>& ids)> algoCloseLadderAsk;
    std::function<bool(Panel&)> escAlgoOff;
    // Ctrl+Z on an emptied ladder: the symbol it showed comes back; true when one did.
    std::function<bool(Panel&)> restoreSymbol;   // the algorithm serving the panel switched off
    std::function<void(Win&, LayoutNode& leaf, Panel&, float x, float y, Button)> clickLadder;
    std::function<void(Win&, LayoutNode& leaf, Panel&, float x, float y, Button)> clickList;
    std::function<void(Win&, LayoutNode& leaf, Panel&, float x, float y, Button)> clickScreener;
    std::function<bool(Win&, LayoutNode& leaf, Panel&, float x, float y)> panelDblClick;
    std::function<RectF(const Win&, const LayoutNode& leaf, const Panel&)> ladderRowsArea;
    std::function<RectF(const Win&, const LayoutNode& leaf, const Panel&)> ladderFirstColumn;
    // Chart drawings.
    std::function<bool(Win&, LayoutNode& leaf, Panel&, float x, float y)> drawingsMouse;
    std::function<bool(Panel&, std::uint32_t virtualKey)> drawingType;
    std::function<bool(Panel&, wchar_t c)> drawingTakesChar;
    std::function<void(Panel&)> drawingsClear;
    std::function<void(Panel&)> drawingsUndo;
    std::function<bool(Panel&)> drawingToolActive;
    // Panel dragging and docking: a press on a panel tab starts one; moves and
    // the release go to it while it runs.
    // wasActive: the pressed tab already was the leaf's active one.
    std::function<void(Win&, LayoutNode& leaf, std::int32_t panelId, float x, float y, bool wasActive)> panelDragStart;
    std::function<bool()> panelDragActive;
    std::function<void(Win&, float x, float y)> panelDragMove;
    std::function<void(Win&, float x, float y)> panelDragEnd;
    // A one-panel secondary window moved as a panel, and dropped at the end.
    std::function<void(Win&, PointI cursor)> winDragMoving;
    std::function<void(Win&, PointI cursor)> winDragDrop;
    // Colour-pick click and the tool windows' close and destroy bookkeeping.
    std::function<void(Win&, float x, float y)> pickSlotAt;
    std::function<bool()> screenPickerActive;
    std::function<void(Win&)> closeMain;      // the main window's close sequence
    std::function<void()> endSession;         // the session ends: the close's saves, no questions
    std::function<bool(Win&)> closeAsk;       // true when the close was handled (kept or closed)
    std::function<void(Win&)> toolDestroyed;
    std::function<void()> runTick;            // empty: runTick of the loop
    // Chart and ladder views: the time (ms) and price under a point of a
    // chart's plot (false: none known); a drawing drag that drawingsMouse
    // started (it asks for the mouse), its moves and its end (the drawings
    // saved); the ladder's columns (false: no ladder geometry); a stopped
    // screener's results emptied.
    std::function<bool(const Win&, const LayoutNode& leaf, const Panel&, float x, float y, double& timeMs,
                       double& price)>
        chartPointAt;
    std::function<bool()> drawingDragActive;
    std::function<void(Win&, LayoutNode& leaf, Panel&, float x, float y)> drawingDragMove;
    std::function<void(Panel&)> drawingDragEnd;
    std::function<bool(const Win&, const LayoutNode& leaf, const Panel&, LadderColumns& out)> ladderGeometry;
    std::function<void(Panel&)> screenerResultsClear;
};
ProcRoutes& procRoutes();

// Program-wide state the procedure keeps.
extern Win* hoverWin;
extern std::int32_t hoverPanelId;
extern float hoverX, hoverY;
extern bool compressWheelUsed;
// The end of the session has run its saves (they run once per process).
extern bool endSessionSaved;

// A drag of the mouse inside a trading window: at most one at a time.
struct MouseDrag {
    enum Kind { None, VolumeArea, ChartPan, LadderColumn, Splitter, PanelMove, Ruler, DrawingMove, OrderLabel } kind = None;
    Win* win = nullptr;
    LayoutNode* node = nullptr;   // splitter: the split; others: the leaf
    std::int32_t panelId = 0;
    float startX = 0, startY = 0;
    float startH = 0, startV = 0; // chart pan: the offsets at the press
    // Chart ruler: time (ms) and price at the press and under the mouse (NaN unknown).
    double rulerT0 = NAN, rulerP0 = NAN, rulerT1 = NAN, rulerP1 = NAN;
    std::int32_t edge = -1;       // ladder column drag: the boundary, 0 or 1
};
extern MouseDrag mouseDrag;

// The six timeframe buttons of a chart's header (the pane's rectangles 4 to
// 9, moved 30 px right when the chart is the window's only panel): the
// minutes of the button under the point, 0 none.
std::int32_t chartHeaderHit(const RectF (&buttons)[6], bool alone, float x, float y);
constexpr std::int32_t chartHeaderMinutes[6] = {1, 5, 15, 60, 240, 1440};
// Moves a ladder's column boundary to x, each column keeping 12 px; the
// three new column widths.
void ladderColumnDrag(const LadderColumns& cols, int edge, float x, float (&widths)[3]);

// The window procedure's work for one message.
std::intptr_t procMessage(ProcOs& os, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp);

// Frame hit test of a trading window at a client point (client pixels).
std::intptr_t frameHit(const Win& w, PointI client, PointI size, bool maximised, float titleHeightDip);

// Whole wheel notches of a window's delta, the rest kept per window until
// the next message; a turn the other way drops the rest first.
int wheelNotches(const void* hwnd, int delta);
void wheelForget(const void* hwnd);

// The Alt+wheel compression steps 1, 2, 5 ... 1000.
std::int32_t compressionStep(std::int32_t compression, int notches);

// Window moves (win_drag.cpp) --------------------------------------------
// Two window rectangles touch: one edge within 8 px of the other's and the
// other extents overlapping with 7 px of slack.
bool magnetNeighbours(const RectI& a, const RectI& b);
// The snap threshold in pixels: magnetpx at the window's dpi (96 at least).
long magnetThreshold(std::int32_t magnetPx, float dpi);

// Statistics of the running move (cleared at each start).
struct DragStats {
    std::uint64_t startMs = 0;
    int ticks = 0, skipped = 0, slowTicks = 0;
    double longestTickMs = 0;
    int frames = 0, slowFrames = 0;
    double longestFrameMs = 0;
    void* longestFrameWin = nullptr;
};
extern DragStats dragStats;
// The day-log line of a move that lasted seconds; title of the slowest frame's window.
std::string dragLogLine(double seconds, const DragStats& s, const std::wstring& slowTitle);

// The messages of window moves; each returns the result, or calls default handling.
std::intptr_t dragMessage(ProcOs& os, Win* w, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp);
// A painted frame while a move runs.
void dragFrame(Win& w, double ms);
