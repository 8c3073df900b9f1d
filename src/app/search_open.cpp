#include "app/search_open.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/combo_window.h"
#include "app/dialogs.h"
#include "app/hot_key_actions.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/openers.h"
#include "app/panel_menu.h"
#include "app/tool_input.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "ladder/instrument_search.h"
#include "ladder/panel.h"
#include "ladder/panel_switch.h"
#include "ladder/search_draw.h"
#include "accounts/conns.h"
#include "app/layout_tools.h"
#include "marketdata/catalogue_lookups.h"
#include "marketdata/instrument_lists.h"
#include "ui/measure_text.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"

void openSymbolFromSearch(const std::string& key, bool newPanel) {
    const std::int32_t target = searchState.searchTarget;
    searchState.searchTarget = 0;
    if (Win* search = toolWinOf(WinKind::searchWin)) winOs().destroy(search->hwnd);
    Panel* panel = panelOf(target);
    LayoutNode* leaf = nullptr;
    for (Win* w : winList) {
        if (!w || !w->tree) continue;
        if ((leaf = findPanelLeaf(w->tree, target)) != nullptr) break;
    }
    if (!panel || !leaf) return;
    if (!newPanel) {
        if (!panelLeaveOk(panel, key)) return;
        panelSetSymbol(*panel, key);
    } else {
        Panel* added = panelCreate(key);
        leaf->ids.push_back(added->id);
        leaf->active = static_cast<std::int32_t>(leaf->ids.size()) - 1;
    }
    layoutDirty = true;
}

bool searchWinKey(Win& w, int virtualKey) {
    // Only the selection and Enter need the result rows.
    const bool rows = virtualKey == vk::up || virtualKey == vk::down || virtualKey == vk::enter;
    const bool ctrl = fieldSystem.keyHeld && fieldSystem.keyHeld(vk::control);
    const SearchKeyAct act =
        searchKey(searchState, virtualKey, ctrl, rows ? symbolSearch(searchState) : std::vector<SymbolInfo>{});
    if (act.close) {
        winOs().destroy(w.hwnd);
        return true;
    }
    if (!act.openKey.empty()) {
        openSymbolFromSearch(act.openKey, act.newPanel);
        return true;
    }
    if (act.taken) w.invalidate();
    return act.taken;
}

RectF searchBox(const Win& w) {
    const RectF c = w.clientRect;
    if (w.kind == WinKind::searchWin) return c;
    const float width = std::min(c.right - c.left, 940.0f), height = std::min(c.bottom - c.top, 680.0f);
    const float left = c.left + (c.right - c.left - width) / 2, top = c.top + (c.bottom - c.top - height) / 2;
    return {left, top, left + width, top + height};
}

void searchWinClick(Win& w, float x, float y, bool right) {
    SearchState& st = searchState;
    const SearchLists lists = searchLists(st);
    const SearchLayout l =
        searchLayout(searchBox(w), st, static_cast<int>(lists.conns.size()) - 1, chipWidths(st, lists));
    const SearchClickAct act = searchClick(st, l, lists, x, y, right);
    if (!act.showKey.empty()) showPanel(act.showKey, 0);
    if (act.reload)
        for (const Conn& c : conns)
            if (c.enabled && c.exch >= 0) ensureList(c.exch, true, false);
    if (!act.comboKey.empty()) {
        // The window goes first: nothing of it is touched after its destroy.
        const SymbolInfo s = symbolByKey(act.comboKey);
        winOs().destroy(w.hwnd);
        comboOpen(s.base, act.comboAllMarkets ? -1 : s.market, act.comboKey);
        return;
    }
    w.invalidate();
}

void installSwitchRoutes() {
    LeaveHooks& h = leaveHooks();
    if (!h.ask) h.ask = askWarnYesNo;
    if (!h.layoutChanged) h.layoutChanged = [] { layoutDirty = true; };

    ProcRoutes& r = procRoutes();
    // The procedure's closes come from the window the user works in.
    if (!r.closeLadderAsk)
        r.closeLadderAsk = [](const std::vector<std::int32_t>& ids) { return closeLadderAsk(winOs().foreground(), ids); };
    if (!r.moveToMarket) r.moveToMarket = [](Panel& p) { p.moveToMarket(); };
    if (!hotKeyHooks.closeLadderAsk)
        hotKeyHooks.closeLadderAsk = [](Win* w, const std::vector<std::int32_t>& ids) {
            return closeLadderAsk(w ? w->hwnd : nullptr, ids);
        };
    if (!hotKeyHooks.panelLeaveOk)
        hotKeyHooks.panelLeaveOk = [](Panel& p, const std::string& key) { return panelLeaveOk(&p, key); };
    if (!panelMenuHooks.panelLeaveOk)
        panelMenuHooks.panelLeaveOk = [](Panel& p, const std::string& key) { return panelLeaveOk(&p, key); };
    if (!toolHooks.openSymbolFromSearch) toolHooks.openSymbolFromSearch = openSymbolFromSearch;
    if (!searchDrawHooks().openWhere) searchDrawHooks().openWhere = openWhereText;
    if (!toolHooks.searchClick) toolHooks.searchClick = searchWinClick;
    if (!toolHooks.searchKeys) toolHooks.searchKeys = [](Win& w, int virtualKey, bool) { return searchWinKey(w, virtualKey); };
}
