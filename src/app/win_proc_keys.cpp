// Keys and characters of every window: the tab rename, the input box, the
// fields, the chart drawings and the ladder's symbol restore take them in
// that order; what is left goes to the hot keys. UI thread only.
#include "app/win_proc_parts.h"
#include "app/layout_file.h"
#include "app/windows.h"
#include "app/redraw.h"
#include "core/chords.h"
#include "ladder/chart_view.h"
#include "ladder/panel.h"
#include "ui/text_field.h"

namespace winproc {

namespace {
// A key or character the input box took: its window draws the box again.
std::intptr_t boxTook(Win* w) {
    if (w) w->invalidate();
    return 0;
}
}  // namespace

// Keys: the takers in their order; see the header of the file.
std::intptr_t keyMessage(ProcOs& os, Win* w, void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    ProcRoutes& r = routes();
    const auto key = static_cast<std::uint32_t>(wp);
    if (msg == wm::keyUp || msg == wm::sysKeyUp) {
        if (r.hotKeyUp) r.hotKeyUp(key);
        return msg == wm::sysKeyUp ? 0 : os.defProc(hwnd, msg, wp, lp);
    }
    if (msg == wm::sysChar) return 0;
    if (msg == wm::deadChar) return os.defProc(hwnd, msg, wp, lp);
    if (msg == wm::charMsg) {
        const auto c = static_cast<wchar_t>(wp);
        if (tabRename.win) {
            if (c > 31 && editRoom(tabRename.text, tabNameLimit)) editChar(tabRename.text, c);
            tabRename.win->invalidate();
            return 0;
        }
        // What the box took shows at once: no other change repaints it.
        if (r.inputBoxChar && r.inputBoxChar(c)) return boxTook(w);
        if (r.panelTypeChar && r.panelTypeChar(c, static_cast<std::uint32_t>(lp))) return 0;
        if (r.hoveredPanel && r.drawingTakesChar)
            if (Panel* p = r.hoveredPanel(); p && p->kind == chartPanel) r.drawingTakesChar(*p, c);
        return 0;
    }
    if (msg == wm::sysKeyDown && key == vk::f4) return os.defProc(hwnd, msg, wp, lp);
    if (msg == wm::keyDown) {
        if (key == vk::escape && w && orderDragEsc(os, *w)) return 0;
        if (w && r.editKey && r.editKey(w, key)) return 0;
        if (tabRename.win) {
            Win* renamed = tabRename.win;
            if (key == vk::enter)
                tabRenameCommit();
            else if (key == vk::escape)
                tabRenameDrop();
            else if (key == vk::back)
                editBackspace(tabRename.text);
            renamed->invalidate();
            return 0;
        }
        if (r.inputBoxKey && r.inputBoxKey(key)) return boxTook(w);
    }
    Panel* p = r.hoveredPanel ? r.hoveredPanel() : nullptr;
    if (!w) {
        // A window without its Win: only the hot keys are left.
        if (r.hotKeyDown && !(static_cast<std::uintptr_t>(lp) & (1u << 30)))
            r.hotKeyDown(nullptr, key, keyChord(key, static_cast<std::uint32_t>(lp)), p);
        return 0;
    }
    if (r.watchEditKey && r.watchEditKey(key)) return 0;
    const bool ctrl = os.keyDown(vk::control), shift = os.keyDown(vk::shift), alt = os.keyDown(vk::menu);
    if (p && p->kind == chartPanel) {
        if (r.drawingType && r.drawingType(*p, key)) return 0;
        if (key == vk::space && !ctrl && !shift && !alt) {
            if (r.drawingsClear) r.drawingsClear(*p);
            if (mouseDrag.kind == MouseDrag::Ruler && mouseDrag.panelId == p->id) {
                mouseDrag = {};
                os.releaseCapture();
                w->invalidate();
            }
            if (chartRuler.panel == p->id) {
                chartRuler = {};
                invalidateAll();
            }
            return 0;
        }
        if (hotKeys[actionRuler].key != 0 && key == hotKeys[actionRuler].key) return 0;
        if (key == vk::z && ctrl) {
            if (r.drawingsUndo) r.drawingsUndo(*p);
            return 0;
        }
    }
    if (p && p->kind == ladderPanel && p->key.empty() && key == vk::z && ctrl && r.restoreSymbol &&
        r.restoreSymbol(*p)) {
        layoutDirty = true;
        return 0;
    }
    if (static_cast<std::uintptr_t>(lp) & (1u << 30)) return 0;   // auto-repeat
    if (key == vk::escape && p && r.escAlgoOff && r.escAlgoOff(*p)) return 0;
    if (r.hotKeyDown) r.hotKeyDown(w, key, keyChord(key, static_cast<std::uint32_t>(lp)), p);
    return 0;
}

}  // namespace winproc
