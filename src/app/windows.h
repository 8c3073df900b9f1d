// Opening and closing top-level windows: openWin fits the rectangle into the
// nearest monitor's work area, creates the Win and its native window of the
// one window class; tabs and windows close here; the small window-list
// operations. The native calls go through WinOs (windows_win.cpp; tests put a
// recording one in). UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/globals.h"
#include "ui/win.h"

// Window kinds. At most one tool window of each kind is open.
enum WinKind : std::int32_t {
    tradingWin = 0,
    settingsWin = 1,
    searchWin = 2,
    screenerSetWin = 4,
    finWin = 5,
    dealsWin = 6,
    noticesWin = 7,
    screenerHistWin = 8,
    replayWin = 9,
    limitsWin = 10,
    algoHistWin = 12,
    newsWin = 13,
};

constexpr const wchar_t* winClassName = L"VantrelDovarinWin";
constexpr const wchar_t* mainWinTitle = L"Vantrel Dovarin " VD_VERSION_TEXT;
constexpr const wchar_t* otherWinTitle = L"Vantrel Dovarin — окно";

// What the window operations ask of the system.
class WinOs {
public:
    virtual ~WinOs() = default;
    // Work area of the monitor nearest to the rectangle.
    virtual RectI workAreaNear(const RectI& r) = 0;
    // A window of the class with WS_OVERLAPPEDWINDOW; null when it failed.
    virtual void* createWindow(const std::wstring& title, const RectI& r, void* owner) = 0;
    // Trading windows: the frame extended one pixel into the client area.
    virtual void extendFrame(void* hwnd) = 0;
    virtual void darkCaption(void* hwnd) = 0;
    virtual float dpiOf(void* hwnd) = 0;   // 96 without GetDpiForWindow
    virtual void show(void* hwnd, bool maximised) = 0;
    virtual void setTopmost(void* hwnd, bool on) = 0;
    virtual void bringToFront(void* hwnd) = 0;
    virtual void invalidate(void* hwnd) = 0;   // whole client area, no erase
    virtual void destroy(void* hwnd) = 0;
    virtual bool isIconic(void* hwnd) = 0;
    virtual HMONITOR__* monitorOf(void* hwnd) = 0;   // nearest monitor
    virtual void* foreground() = 0;
    // WINDOWPLACEMENT: the restored rectangle and whether it is maximised.
    virtual bool placement(void* hwnd, RectI& normal, bool& maximised) = 0;
    // The window's caption text (what the taskbar shows); default: nothing.
    virtual void setTitle(void* hwnd, const std::wstring& text) {
        (void)hwnd;
        (void)text;
    }
};
// The system's calls (on the host: a stand-in that makes fake handles).
WinOs& platformWinOs();
// The calls in use; a test sets its own and null puts the platform's back.
WinOs& winOs();
void setWinOs(WinOs* os);

// The 50 ms timer of a main window that runs the tick during modal loops.
constexpr std::uintptr_t tickTimerId = 31249;
// A main window's close: the close sequence (main_win.cpp).
void closeMainWindow(void* hwnd);
// The end of the Windows session: the close's saves, flushed (main_win.cpp).
void endSessionSave();

// Registers the window class with the window procedure (once; Windows only,
// a no-op elsewhere). False when it could not be registered.
bool registerWinClass();

// Opens a window; its Win is the last of winList. Returns the handle, null
// when the native window could not be made (the Win is then not kept).
void* openWin(bool main, const RectI& rect, bool maximised, std::int32_t kind, const wchar_t* title);
// Fits a rectangle into a work area: narrowed to it, then moved inside.
RectI fitToWorkArea(const RectI& r, const RectI& work);
// A rectangle of that size centred on the main window, else at 120, 80.
RectI newWinRect(std::int32_t width, std::int32_t height);
void bringToFront(void* hwnd);

// Closes a panel of a closing leaf, tab or window: start-up installs the
// algorithms' algoFollowCoin (a running algorithm moves to another ladder of
// its coin or goes off, then the panel leaves the registry); empty: the
// panels stay in the registry.
extern std::function<void(std::int32_t panelId)> panelCloseHook;

// The tab being renamed (the window procedure fills it while the user types).
constexpr int tabNameLimit = 24;
struct TabRename {
    Win* win = nullptr;
    std::int32_t index = -1;
    std::wstring text;
};
extern TabRename tabRename;
void tabRenameCommit();
// Ends the rename without storing the typed name.
void tabRenameDrop();
