// What the window openers and the title bar ask of the desktop beyond the
// window calls of WinOs: the cursor, the monitor under a point, a window's
// placement and state. The Win32 calls are in desk_os_win.cpp; tests put a
// recording one in. UI thread only.
#pragma once
#include "ui/win.h"

class DeskOs {
public:
    virtual ~DeskOs() = default;
    virtual PointI cursor() = 0;                       // screen pixels
    virtual RectI monitorAt(PointI p) = 0;             // nearest monitor's whole area
    virtual RectI workAreaAt(PointI p) = 0;            // and its work area
    virtual bool isZoomed(void* hwnd) = 0;
    virtual RectI windowRect(void* hwnd) = 0;
    // SetWindowPos without resizing or changing the z-order.
    virtual void moveTo(void* hwnd, std::int32_t left, std::int32_t top) = 0;
    virtual void showNormal(void* hwnd) = 0;           // SW_SHOWNORMAL
    // The system's DPI (GetDpiForSystem); 96 where it is not asked.
    virtual float systemDpi() { return 96; }
};
DeskOs& platformDeskOs();
// The calls in use; a test sets its own and null puts the platform's back.
DeskOs& deskOs();
void setDeskOs(DeskOs* os);
