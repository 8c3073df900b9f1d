// What the files of the window procedure share: the small readings of a
// message, the actions the procedure looks at, and the handlers table()
// hands the mouse, the wheel and the keys to (win_proc_mouse.cpp,
// win_proc_wheel.cpp, win_proc_keys.cpp). Only those files include it.
// UI thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "app/hot_keys.h"
#include "app/win_proc.h"

namespace winproc {

constexpr int actionFill = 22, actionCompress = 41, actionZoom = 58, actionRuler = 59;

extern bool othersMinimised;   // the main window's minimise took the others along

inline ProcRoutes& routes() { return procRoutes(); }

inline std::int32_t loSigned(std::uintptr_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }
inline std::int32_t hiSigned(std::uintptr_t v) { return static_cast<std::int16_t>((v >> 16) & 0xFFFF); }
inline PointI pointOf(std::intptr_t lp) {
    const auto v = static_cast<std::uintptr_t>(lp);
    return {loSigned(v), hiSigned(v)};
}
inline float dip(const Win& w, std::int32_t px) {
    return static_cast<float>(px) * 96.0f / (w.dpi > 0 ? w.dpi : 96.0f);
}
inline bool inside(const RectF& r, float x, float y) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

inline float titleHeight(const Win& w) { return routes().titleBarHeight ? routes().titleBarHeight(w) : 0; }

inline bool held(ProcOs& os, int action) {
    if (routes().actionHeld) return routes().actionHeld(action);
    const HotKey& k = hotKeys[action];
    return k.key != 0 && os.keyDown(k.key);
}

inline bool isKeyMsg(std::uint32_t m) {
    return m == wm::keyDown || m == wm::sysKeyDown || m == wm::keyUp || m == wm::sysKeyUp;
}
inline bool isKeyOrChar(std::uint32_t m) {
    return isKeyMsg(m) || m == wm::charMsg || m == wm::sysChar || m == wm::deadChar;
}

// Mouse (win_proc_mouse.cpp).
void press(ProcOs& os, Win& w, std::intptr_t lp, Button b);
void doubleClick(ProcOs& os, Win& w, std::intptr_t lp);
void rightRelease(ProcOs& os, Win& w, std::uint32_t msg, std::intptr_t lp);
bool dragMove(ProcOs& os, Win& w, float x, float y);   // true when a drag took the move
void hoverMove(ProcOs& os, Win& w, float x, float y);
// Whether the window's drags hold the mouse: a field's selection, a drag of
// this window, a panel drag.
bool dragging(const Win& w);
// Held: the button went up here; Unseen: a move came without the button (it
// went up where this window never heard of it); Lost: another window took the
// mouse, nothing to release.
enum class Capture { Held, Unseen, Lost };
// The left release at (x, y) in DIPs; also the end of a drag whose button went
// up unseen (the capture lost; a move without the button): a drag of an order
// label then ends without a move.
void leftRelease(ProcOs& os, Win& w, float x, float y, Capture capture);
void setCursorFor(ProcOs& os, Win& w, bool& handled);

// Wheel (win_proc_wheel.cpp).
std::intptr_t wheel(ProcOs& os, Win& w, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp);

// Esc during a drag of an order label: it ends without a move; true when one ran.
bool orderDragEsc(ProcOs& os, Win& w);

// Keys and characters (win_proc_keys.cpp).
std::intptr_t keyMessage(ProcOs& os, Win* w, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp);

}  // namespace winproc
