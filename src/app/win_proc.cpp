#include "app/win_proc.h"

#include <algorithm>
#include <cmath>

#include "app/win_proc_parts.h"
#include "app/layout_file.h"
#include "app/main_loop.h"
#include "app/redraw.h"
#include "app/windows.h"
#include "core/hang_watch.h"
#include "core/step_timer.h"
#include "ladder/order_drag.h"
#include "settings/settings_values.h"
#include "ui/input_box.h"
#include "ui/primitives.h"
#include "ui/render_device.h"
#include "ui/text_field.h"
#include "ui/text_table.h"

Win* hoverWin = nullptr;
std::int32_t hoverPanelId = 0;
float hoverX = 0, hoverY = 0;
bool compressWheelUsed = false;
bool endSessionSaved = false;
MouseDrag mouseDrag;

ProcRoutes& procRoutes() {
    static ProcRoutes routes;
    return routes;
}

namespace winproc {
bool othersMinimised = false;
}  // namespace winproc

using namespace winproc;

namespace {

constexpr float resizeBandPx = 6;
constexpr std::intptr_t keyUpData = static_cast<std::intptr_t>(0xC0000000u);

void runTickNow() {
    if (routes().runTick)
        routes().runTick();
    else
        runTick();
}

// The kind of the window being created: its Win is listed before the
// native window exists.
std::int32_t creatingKind() {
    for (auto it = winList.rbegin(); it != winList.rend(); ++it)
        if (!(*it)->hwnd) return (*it)->kind;
    return 0;
}


// Colour-pick mode: Esc leaves it, presses pick, other keys and releases are swallowed.
bool colourPick(Win* w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    switch (msg) {
        case wm::keyDown:
        case wm::sysKeyDown:
            if (wp == vk::escape) {
                colorPickMode = false;
                for (Win* o : winList) o->hits.clear();
                invalidateAll();
            }
            return true;
        case wm::keyUp:
        case wm::sysKeyUp:
        case wm::charMsg:
        case wm::sysChar:
            return true;
        case wm::lButtonDown:
        case wm::lButtonDblClk:
        case wm::rButtonDown:
        case wm::rButtonDblClk:
        case wm::mButtonDown:
            if (w && routes().pickSlotAt) {
                const PointI p = pointOf(lp);
                routes().pickSlotAt(*w, dip(*w, p.x), dip(*w, p.y));
            }
            return true;
        case wm::lButtonUp:
        case wm::rButtonUp:
        case wm::mButtonUp:
            return true;
        default:
            return false;
    }
}

void destroyed(ProcOs& os, Win& w) {
    if (routes().toolDestroyed) routes().toolDestroyed(w);
    if (inputBox.owner == &w) inputBoxClose();
    if (hoverWin == &w) {
        hoverWin = nullptr;
        hoverPanelId = 0;
    }
    if (mouseDrag.win == &w) {
        if (mouseDrag.kind == MouseDrag::OrderLabel) orderDragDrop();
        mouseDrag = {};
    }
    wheelForget(w.hwnd);
    const bool trading = w.kind == tradingWin, wasMain = w.main != 0;
    w.close();
    if (trading) layoutDirty = true;
    if (wasMain && !mainWin()) os.postQuit();
}

void paint(ProcOs& os, Win& w) {
    os.beginPaint(w.hwnd);
    if (sizeMoveActive && settings::values.dragfreeze && !(w.moving && w.sizedWhileMoving)) {
        w.fullRedraw = 1;
        os.endPaint(w.hwnd);
        return;
    }
    const double t0 = os.perfMs();
    {
        StepTimer st(w.moving ? "кадр перетаскиваемого окна" : "кадр окна");
        w.createTarget();
        if (routes().paintWin) routes().paintWin(w);
    }
    dragFrame(w, os.perfMs() - t0);
    os.endPaint(w.hwnd);
}

struct MaxPlace {
    PointI pos, size;   // size 0,0: the system's own
};

// A maximised trading window covers its monitor's work area and no more: no
// frame beyond the screen's edges and nothing under the taskbar.
MaxPlace maximisedPlace(ProcOs& os, void* hwnd) {
    RectI work;
    PointI origin;
    if (!os.workArea(hwnd, work, origin) || work.right <= work.left || work.bottom <= work.top) return {};
    return {{work.left - origin.x, work.top - origin.y}, {work.right - work.left, work.bottom - work.top}};
}

std::intptr_t table(ProcOs& os, Win& w, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    const bool trading = w.kind == tradingWin;
    switch (msg) {
        case wm::paint:
            paint(os, w);
            return 0;
        case wm::eraseBkgnd:
            return 1;
        case wm::size:
            if (w.main && (wp == 0 || wp == 2) && othersMinimised) {
                othersMinimised = false;
                for (Win* o : winList)
                    if (o != &w && os.isIconic(o->hwnd)) os.show(o->hwnd, Show::NoActivate);
            }
            w.resize(static_cast<std::uint32_t>(lp & 0xFFFF), static_cast<std::uint32_t>((lp >> 16) & 0xFFFF));
            w.invalidate();
            return 0;
        case wm::getMinMaxInfo: {
            const PointI vs = os.virtualScreenSize();
            const MaxPlace at = maximisedPlace(os, hwnd);
            os.minMaxInfo(lp, {vs.x + 16, vs.y + 16}, w.kind == settingsWin ? PointI{560, 420} : PointI{0, 0},
                          at.pos, at.size);
            return 0;
        }
        case wm::ncCalcSize:
            // A trading window draws its own frame: the client is the whole
            // window, maximised too (it then covers the work area exactly, see
            // maximisedPlace). A client smaller than the window would have a
            // window manager under Wine frame it with a title bar of its own
            // and place it beyond the screen's edges.
            if (wp && os.userData(hwnd) == 1) return 0;
            break;
        case wm::ncHitTest:
            if (trading) {
                const PointI c = os.screenToClient(hwnd, pointOf(lp));
                return frameHit(w, c, os.clientSize(hwnd), os.isZoomed(hwnd), titleHeight(w));
            }
            break;
        case wm::dpiChanged:
            w.dpi = static_cast<float>((wp >> 16) & 0xFFFF);
            if (w.moving)
                w.dpiChangedWhileMoving = 1;
            else
                w.releaseDevice();
            os.placeWindow(hwnd, os.suggestedRect(lp));
            return 0;
        case wm::displayChange:
            monitorAdapters.clear();   // monitors and their adapters may have changed
            os.displayChanged();
            break;
        case wm::setFocus:
        case wm::killFocus:
            if (routes().heldModeEnd) routes().heldModeEnd();
            compressWheelUsed = true;
            break;
        case wm::mouseLeave:
            if (w.hoverButton != -1) {
                w.hoverButton = -1;
                w.invalidate();
            }
            return 0;
        case wm::setCursor:
            if (trading && (lp & 0xFFFF) == hit::client) {
                bool handled = false;
                setCursorFor(os, w, handled);
                if (handled) return 1;
            }
            break;
        case wm::enterSizeMove:
        case wm::sizing:
        case wm::moving:
        case wm::move:
        case wm::exitSizeMove:
        case wm::magnetSnap:
            return dragMessage(os, &w, hwnd, msg, wp, lp);
        case wm::lButtonDown:
        case wm::rButtonDown:
        case wm::mButtonDown:
            if (trading) press(os, w, lp, msg == wm::lButtonDown   ? Button::Left
                                          : msg == wm::rButtonDown ? Button::Right
                                                                   : Button::Middle);
            return 0;
        case wm::lButtonDblClk:
            if (trading) doubleClick(os, w, lp);
            return 0;
        case wm::rButtonUp:
        case wm::ncRButtonUp:
            if (trading) rightRelease(os, w, msg, lp);
            break;
        case wm::mouseMove: {
            const PointI pt = pointOf(lp);
            const float x = dip(w, pt.x), y = dip(w, pt.y);
            // The button went up where this window never heard of it (Alt+Tab,
            // another program's window): the drag ends here as a release.
            if (!(wp & mkLButton) && dragging(w)) leftRelease(os, w, x, y, Capture::Unseen);
            if (routes().fieldCaretAt && routes().fieldCaretAt(w, x, y)) return 0;
            if (dragMove(os, w, x, y)) return 0;
            if (routes().panelDragActive && routes().panelDragActive()) {
                if (routes().panelDragMove) routes().panelDragMove(w, x, y);
                return 0;
            }
            hoverMove(os, w, x, y);
            return 0;
        }
        case wm::lButtonUp: {
            const PointI pt = pointOf(lp);
            leftRelease(os, w, dip(w, pt.x), dip(w, pt.y), Capture::Held);
            return 0;
        }
        case wm::captureChanged:
            // lParam: the window taking the mouse; this one taking it again
            // for a new drag ends nothing. A window in the system's move loop
            // gives up the mouse to that loop: its panel drop comes with the
            // end of the move.
            if (reinterpret_cast<void*>(lp) != hwnd && !w.moving && dragging(w)) {
                const PointI c = os.screenToClient(hwnd, os.cursorPos());
                leftRelease(os, w, dip(w, c.x), dip(w, c.y), Capture::Lost);
            }
            return 0;
        case wm::mouseWheel:
            return wheel(os, w, hwnd, msg, wp, lp);
        case wm::close:
            if (w.main && routes().closeMain) {
                routes().closeMain(w);
                return 0;
            }
            if (routes().closeAsk && routes().closeAsk(w)) return 0;
            break;
        case wm::queryEndSession:
            return 1;   // never holds the session up; the saves run when it really ends
        case wm::endSession:
            // Every top-level window is told; the main one saves, once. The
            // system ends the process soon after this returns, without WM_CLOSE.
            if (wp && w.main && !endSessionSaved && routes().endSession) {
                endSessionSaved = true;
                routes().endSession();
            }
            return 0;
        case wm::destroy:
            destroyed(os, w);
            return 0;
        default:
            if (isKeyOrChar(msg)) return keyMessage(os, &w, hwnd, msg, wp, lp);
            break;
    }
    return os.defProc(hwnd, msg, wp, lp);
}

}  // namespace

std::intptr_t frameHit(const Win& w, PointI c, PointI size, bool maximised, float titleHeightDip) {
    if (!maximised) {
        const std::int32_t band = static_cast<std::int32_t>(resizeBandPx);
        const bool l = c.x <= band - 1, r = c.x >= size.x - band, t = c.y <= band - 1, b = c.y >= size.y - band;
        if (l && t) return hit::topLeft;
        if (r && t) return hit::topRight;
        if (l && b) return hit::bottomLeft;
        if (r && b) return hit::bottomRight;
        if (l) return hit::left;
        if (r) return hit::right;
        if (t) return hit::top;
        if (b) return hit::bottom;
    }
    const float x = dip(w, c.x), y = dip(w, c.y);
    if (y < titleHeightDip) {
        if (routes().titleHitsControl && routes().titleHitsControl(w, x, y)) return hit::client;
        return hit::caption;
    }
    return hit::client;
}

std::intptr_t procMessage(ProcOs& os, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    hangWatch().beat();
    if (msg == wm::timer && wp == tickTimerId) {
        if (shellTickMs() - lastTickStart > 99 && !inTick) runTickNow();
        return 0;
    }
    if (msg == wm::timer && wp == dragTimerId) return dragMessage(os, nullptr, hwnd, msg, wp, lp);
    Win* w = winOf(hwnd);
    if (msg == wm::ncCreate) os.setUserData(hwnd, creatingKind() + 1);
    if (isKeyMsg(msg) && wp == vk::packet) return os.defProc(hwnd, msg, wp, lp);
    if (msg == wm::setCursor && routes().screenPickerActive && routes().screenPickerActive()) {
        os.setCursor(Cursor::Cross);
        return 1;
    }
    if (msg == wm::xButtonDown || msg == wm::xButtonUp) {
        const std::uintptr_t side = ((wp >> 16) & 0xFFFF) == 1 ? 5 : 6;
        if (msg == wm::xButtonDown)
            procMessage(os, hwnd, wm::keyDown, side, 0);
        else
            procMessage(os, hwnd, wm::keyUp, side, keyUpData);
        return 1;
    }
    if (colorPickMode && !(w && (w->kind == settingsWin || w->kind == screenerSetWin)) && colourPick(w, msg, wp, lp))
        return 0;
    if (w && w->kind != tradingWin && routes().inputWin) {
        std::intptr_t result = 0;
        if (routes().inputWin(*w, msg, wp, lp, result)) return result;
    }
    if (!w) {
        // No window state (creation, destruction): keys only.
        if (isKeyOrChar(msg)) return keyMessage(os, nullptr, hwnd, msg, wp, lp);
        return os.defProc(hwnd, msg, wp, lp);
    }
    return table(os, *w, hwnd, msg, wp, lp);
}
