#include "app/windows.h"

#include <algorithm>
#include <vector>

#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "core/day_log.h"
#include "ui/text_field.h"
#include "ui/text_table.h"

std::function<void(std::int32_t)> panelCloseHook;
TabRename tabRename;

namespace {
WinOs* currentOs = nullptr;

void followAll(const std::vector<std::int32_t>& ids) {
    if (!panelCloseHook) return;
    for (std::int32_t id : ids) panelCloseHook(id);
}
}  // namespace

WinOs& winOs() { return currentOs ? *currentOs : platformWinOs(); }
void setWinOs(WinOs* os) { currentOs = os; }

RectI fitToWorkArea(const RectI& r, const RectI& work) {
    const std::int32_t w = std::min(r.right - r.left, work.right - work.left);
    const std::int32_t h = std::min(r.bottom - r.top, work.bottom - work.top);
    std::int32_t left = std::max(std::min(r.left, work.right - w), work.left);
    std::int32_t top = std::max(std::min(r.top, work.bottom - h), work.top);
    return {left, top, left + w, top + h};
}

void* openWin(bool main, const RectI& rect, bool maximised, std::int32_t kind, const wchar_t* title) {
    WinOs& os = winOs();
    const RectI fitted = fitToWorkArea(rect, os.workAreaNear(rect));
    auto* w = new Win;
    w->kind = kind;
    w->main = main ? 1 : 0;
    w->tree = makeLayoutNode();
    w->tabs = {nullptr};
    // Listed before the native window exists: messages sent during creation
    // find no Win yet and are left to the default handling.
    winList.push_back(w);
    void* owner = nullptr;
    if (kind != tradingWin)
        if (Win* m = mainWin()) owner = m->hwnd;
    std::wstring text = title ? title : (main ? mainWinTitle : otherWinTitle);
    text = tr(text);
    w->hwnd = os.createWindow(text, fitted, owner);
    if (!w->hwnd) {
        // A Win without a native window would be invalidated and saved as if
        // it were shown; it is not kept.
        DayLog::write("Окно: не удалось создать окно", true);
        winList.erase(std::find(winList.begin(), winList.end(), w));
        delete w;
        return nullptr;
    }
    if (kind == tradingWin) os.extendFrame(w->hwnd);
    os.darkCaption(w->hwnd);
    w->dpi = os.dpiOf(w->hwnd);
    os.show(w->hwnd, maximised);
    if (kind != tradingWin) bringToFront(w->hwnd);
    return w->hwnd;
}

RectI newWinRect(std::int32_t width, std::int32_t height) {
    Win* m = mainWin();
    RectI r;
    bool maximised = false;
    if (!m || !m->hwnd || !winOs().placement(m->hwnd, r, maximised)) return {120, 80, 120 + width, 80 + height};
    const std::int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    return {cx - width / 2, cy - height / 2, cx + width / 2, cy + height / 2};
}

void bringToFront(void* hwnd) {
    if (hwnd) winOs().bringToFront(hwnd);
}

void Win::invalidate() {
    fullRedraw = 1;
    if (hwnd) winOs().invalidate(hwnd);
}

void Win::setTopmost(bool on) {
    topmost = on ? 1 : 0;
    if (hwnd) winOs().setTopmost(hwnd, on);
}

void Win::closeTab(std::int32_t index) {
    const auto count = static_cast<std::int32_t>(tabs.size());
    if (count <= 1 || index < 0 || index >= count) return;
    if (index == activeTab) switchTab(index == 0 ? 1 : index - 1);
    LayoutNode* closing = tabs[static_cast<std::size_t>(index)];
    std::vector<std::int32_t> ids;
    collectPanelIds(closing, ids);
    followAll(ids);
    tabs.erase(tabs.begin() + index);
    freeLayout(closing);
    if (index < static_cast<std::int32_t>(tabNames.size())) tabNames.erase(tabNames.begin() + index);
    // Deal marks name tabs by index: those right of the closed one move down.
    std::set<std::int32_t> notices;
    for (std::int32_t n : tabNotices)
        if (n != index) notices.insert(n > index ? n - 1 : n);
    tabNotices = std::move(notices);
    if (index < activeTab) --activeTab;
    layoutDirty = true;
}

void Win::close() {
    std::vector<std::int32_t> ids;
    collectPanelIds(tree, ids);
    for (LayoutNode* t : tabs) collectPanelIds(t, ids);
    followAll(ids);
    releaseDevice();
    if (tabRename.win == this) tabRenameDrop();
    auto it = std::find(winList.begin(), winList.end(), this);
    if (it != winList.end()) winList.erase(it);
    delete this;
}

void tabRenameCommit() {
    if (isOpenWindow(tabRename.win)) {
        Win& w = *tabRename.win;
        if (w.tabNames.size() < w.tabs.size()) w.tabNames.resize(w.tabs.size());
        if (tabRename.index >= 0 && static_cast<std::size_t>(tabRename.index) < w.tabNames.size())
            w.tabNames[static_cast<std::size_t>(tabRename.index)] = tabRename.text;
        layoutDirty = true;
    }
    tabRenameDrop();
}

void tabRenameDrop() {
    fieldClose(tabRename.text);
    tabRename = {};
}
