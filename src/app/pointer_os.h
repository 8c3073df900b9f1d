// The system calls of the shell's mouse and menu handling: the window under a
// screen point, the z-order, client coordinates, mouse capture, the cursor,
// popup menus, one-shot repaint timers and posted closes. The Windows edge is
// pointer_os_win.cpp; the host build has a stand-in that finds no window, and
// tests put in a recording one. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/win.h"

struct PointL {
    long x = 0, y = 0;
};

// One item of a popup menu; id 0 with an empty text is a separator.
struct MenuItem {
    int id = 0;
    std::wstring text;        // with a tab before its key name, as the menu shows it
    bool greyed = false;
};
// TrackPopupMenu flags the callers choose between.
constexpr unsigned menuRightButton = 1;   // TPM_RIGHTBUTTON
constexpr unsigned menuNoNotify = 2;      // TPM_NONOTIFY

enum class CursorShape { Arrow, Hand, No, SizeWE, SizeNS, SizeAll };

class PointerOs {
public:
    virtual ~PointerOs() = default;
    // WindowFromPoint, then its root ancestor; null when none.
    virtual void* rootWindowAt(PointL screen) = 0;
    virtual PointL screenToClient(void* hwnd, PointL screen) = 0;
    // Top-level windows from the top of the z-order down.
    virtual std::vector<void*> windowsTopDown() = 0;
    virtual bool isVisible(void* hwnd) = 0;
    virtual RectI windowRect(void* hwnd) = 0;
    virtual PointL clientToScreen(void* hwnd, PointL client) = 0;
    virtual void captureMouse(void* hwnd) = 0;
    virtual void releaseMouse() = 0;
    virtual void setCursorPos(PointL screen) = 0;
    virtual void restore(void* hwnd) = 0;   // SW_RESTORE
    virtual PointL cursorPos() = 0;
    virtual void setForeground(void* hwnd) = 0;
    virtual void setCursor(CursorShape shape) = 0;
    // Shows a file selected in the file manager.
    virtual void showInFolder(const std::wstring& path) = 0;
    // A one-shot timer that repaints every window once when it fires.
    virtual void repaintTimer(void* hwnd, std::uintptr_t id, unsigned ms) = 0;
    virtual void postClose(void* hwnd) = 0;   // WM_CLOSE
    // Tracks a popup menu at the cursor and returns the chosen id, 0 for none.
    virtual int trackMenu(void* hwnd, const std::vector<MenuItem>& items, unsigned flags) = 0;
};
PointerOs& platformPointerOs();
// The calls in use; a test sets its own and null puts the platform's back.
PointerOs& pointerOs();
void setPointerOs(PointerOs* os);
