#include "app/openers.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include "accounts/conns.h"
#include "accounts/unlock.h"
#include "app/app_tick.h"
#include "app/hot_keys.h"
#include "app/layout_tree.h"
#include "app/win_proc.h"
#include "app/redraw.h"
#include "app/scr_set.h"
#include "app/layout_file.h"
#include "app/scr_set.h"
#include "app/shell_files.h"
#include "app/title_bar.h"
#include "app/tool_input.h"
#include "app/windows.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/status_texts.h"
#include "core/update_state.h"
#include "features/replay/retro_window.h"
#include "features/screener/scr_template.h"
#include "ladder/instrument_search.h"
#include "ladder/panel.h"
#include "settings/lad_dlg.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "ui/color_edit.h"
#include "ui/edit_state.h"
#include "ui/primitives.h"
#include "ui/replay_range.h"
#include "ui/text_table.h"


namespace {

constexpr std::int32_t algosPage = 5;

// The catalogue's record of a symbol key; none when the catalogue lacks it.
std::optional<SymbolInfo> catalogued(const std::string& key) {
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard<std::mutex> lock(c.mu);
    for (const SymbolInfo& s : c.rows)
        if (s.key() == key) return s;
    return std::nullopt;
}

void resetView(std::int32_t kind) {
    if (openerHooks().viewReset) openerHooks().viewReset(kind);
}
void run(const std::function<void()>& hook) {
    if (hook) hook();
}

// Shows an open window as it was before it was minimised and raises it.
void raise(Win& w) {
    deskOs().showNormal(w.hwnd);
    bringToFront(w.hwnd);
}

Win* winOfHandle(void* hwnd) { return hwnd ? winOf(hwnd) : nullptr; }

// Opens a tool window of a kind unless one is open; true when it opened now.
bool openTool(std::int32_t kind, const wchar_t* title, const RectI& rect) {
    if (Win* open = toolWinOf(kind)) {
        raise(*open);
        return false;
    }
    return openWin(false, rect, false, kind, title) != nullptr;
}

// A rectangle centred on the main window, else the one given.
RectI onMainOr(std::int32_t width, std::int32_t height, const RectI& without) {
    return mainWin() ? newWinRect(width, height) : without;
}

bool userVerified(const char* refusal) {
    if (!settings::values.hello || !anyExchangeKeyStored()) return true;
    Win* m = mainWin();
    if (unlockSettings(m ? m->hwnd : nullptr)) return true;
    appJournal.add(refusal, true);
    return false;
}

bool samePageGroup(std::int32_t a, std::int32_t b) {
    if (a == -1 || b == -1) return a == b;
    return (a == algosPage) == (b == algosPage);
}

// A new trading window holding one new panel of a kind and symbol.
Win* tradingWinWith(const RectI& rect, std::int32_t panelKind, const std::string& key, Panel** made) {
    void* hwnd = openWin(false, rect, false, WinKind::tradingWin, nullptr);
    Win* w = winOfHandle(hwnd);
    if (!w) return nullptr;
    Panel* p = panelCreate(key);
    p->kind = panelKind;
    w->tree->ids = {p->id};
    w->tree->active = 0;
    layoutDirty = true;
    if (made) *made = p;
    return w;
}

// w x h cut to a work area, then the rectangle moved inside it.
RectI inWork(std::int32_t left, std::int32_t top, std::int32_t w, std::int32_t h, const RectI& work) {
    w = std::min(w, work.right - work.left);
    h = std::min(h, work.bottom - work.top);
    return fitToWorkArea({left, top, left + w, top + h}, work);
}

}  // namespace

OpenerHooks& openerHooks() {
    static OpenerHooks hooks;
    return hooks;
}

std::vector<int> versionParse(std::string_view text) {
    std::vector<int> out;
    bool inNumber = false, dot = false;
    long long n = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
            if (n > 1'000'000'000) return {};   // no version number is this long
            inNumber = true;
        } else if (c == '.') {
            if (!inNumber) return {};
            out.push_back(static_cast<int>(n));
            n = 0;
            inNumber = false;
            dot = true;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            return {};
        }
    }
    if (!inNumber || !dot) return {};
    out.push_back(static_cast<int>(n));
    return out;
}

Win* toolWinOf(std::int32_t kind, std::int32_t page) {
    for (Win* w : winList)
        if (w->kind == kind && (kind != WinKind::settingsWin || samePageGroup(w->page, page))) return w;
    return nullptr;
}

void toolWinDestroyed(Win& w) {
    if (w.kind == WinKind::settingsWin && w.page != -1) {
        RectI normal;
        bool maximised = false;
        if (w.hwnd && !winOs().isIconic(w.hwnd) && winOs().placement(w.hwnd, normal, maximised) && !maximised)
            settings::values.secwin[w.page == algosPage ? 0 : 1] = {normal.left, normal.top, normal.right,
                                                                    normal.bottom};
        if (colorEdit.host == &w) colorEditClose();
        if (w.page != algosPage) ladDlgBegin();   // unapplied changes go with the window
        settingsSave();
    } else if (w.kind == WinKind::settingsWin) {
        hotKeyCapture = -1;
        hotKeyPending = 0;
        colorPickMode = false;
        for (Win* o : winList) o->hits.clear();
        if (colorEdit.open && (colorEdit.host == &w || !colorEdit.host)) colorEditClose();
        invalidateAll();
    } else if (w.kind == WinKind::searchWin) {
        searchState.searchTarget = 0;
    } else if (w.kind == WinKind::screenerSetWin) {
        scrFieldCommit();
        scrSetPanel = 0;
    } else if (w.kind == WinKind::replayWin) {
        rwVideo.open = false;   // the video box goes; a running video goes on
        rwVideo.field = 0;
    }
}

bool closeAsk(Win& w, const CloseQuestion& ask) {
    if (w.kind == WinKind::settingsWin && w.page != -1 && w.page != algosPage && ladDlg.dirty) {
        const Reply r = ask ? ask(w.hwnd, tr(L"Применить изменения настроек стакана?"), tr(L"Настройки стакана"))
                            : Reply::Cancel;
        if (r == Reply::Cancel) return true;
        if (r == Reply::Yes)
            ladDlgApply();
        else
            ladDlgBegin();
    }
    if (w.kind != WinKind::tradingWin || w.main) return false;
    std::vector<std::int32_t> ids;
    collectPanelIds(w.tree, ids);   // the active tab's tree; its entry in tabs is null
    for (const LayoutNode* tab : w.tabs)
        if (tab) collectPanelIds(tab, ids);
    const ProcRoutes& r = procRoutes();
    if (r.closeLadderAsk && !r.closeLadderAsk(ids)) return true;
    return r.algoCloseLadderAsk && !r.algoCloseLadderAsk(ids);
}

RectI cursorPlacement(std::int32_t width, std::int32_t height) {
    const PointI c = deskOs().cursor();
    const RectI work = deskOs().workAreaAt(c);
    width = std::min(width, work.right - work.left);
    height = std::min(height, work.bottom - work.top);
    return inWork(c.x - width / 2, c.y - 40, width, height, work);
}

void menuClick(Win& w, float x, float y) {
    const int index = menuItemAt(x, y);
    switch (index) {
        case 0: openers::settingsWin(); break;
        case 1: openers::finWin(); break;
        case 2: openers::dealsWin(); break;
        case 3: limitOrdersWin(); break;
        case 4:
            if (openerHooks().layoutGridPopup) openerHooks().layoutGridPopup(w, menuItemRect(4));
            break;
        case 5: listPanelWin(screenerPanel); break;
        case 6: screenerHistoryWin(); break;
        case 7: listPanelWin(watchPanel); break;
        case 8: algosMenuOpen(); break;   // no room in the bar: never reached by a click
        case 9: notificationsWin(); break;
        case 10: retroWin(); break;
        case 11: newsListWin(); break;
        case 12: {
            const int state = updState.load();
            if (state == updDownloading) break;
            updShown = false;
            updShowReq = true;
            if (state == updNewer) break;
            if (openerHooks().updCheck) openerHooks().updCheck(true);
            appJournal.add("Обновление: проверка…", false, true);
            break;
        }
        case 13: run(openerHooks().reportDialog); break;
        default: break;   // none, or the item that is never shown
    }
}

namespace openers {

void algosMenuOpen() {
    run(openerHooks().algoPageReset);
    settingsOpen(algosPage, AtCursor::No);
}

Win* algoLaddersWin() {
    std::vector<std::int32_t> ids = openerHooks().algoOnPanels ? openerHooks().algoOnPanels() : std::vector<std::int32_t>{};
    std::sort(ids.begin(), ids.end());
    std::vector<SymbolInfo> symbols;
    std::set<std::string> seen;
    for (std::int32_t id : ids) {
        const Panel* p = panelOf(id);
        if (!p || p->key.empty() || !seen.insert(p->key).second) continue;
        if (std::optional<SymbolInfo> s = catalogued(p->key)) symbols.push_back(std::move(*s));
    }
    if (symbols.empty()) {
        appJournal.add("Алгоритмы не работают", true);
        return nullptr;
    }
    Win* w = openerHooks().openComboWin ? openerHooks().openComboWin(symbols) : nullptr;
    if (!w) return nullptr;
    w->combo = 0;
    w->tabNames.resize(std::max<std::size_t>(w->tabNames.size(), 1));
    w->tabNames[0] = L"Алгоритмы";
    layoutDirty = true;
    return w;
}

void settingsWin() {
    if (Win* open = toolWinOf(WinKind::settingsWin, -1)) {
        raise(*open);
        return;
    }
    if (!userVerified("Настройки не открыты: вход не подтверждён (Windows Hello / пароль Windows)")) return;
    void* hwnd = openWin(false, onMainOr(900, 660, {100, 100, 1000, 760}), false, WinKind::settingsWin,
                         L"Настройки — Vantrel Dovarin");
    if (Win* w = winOfHandle(hwnd)) w->page = -1;
}

void finWin() {
    if (!openTool(WinKind::finWin, L"Финрез — Vantrel Dovarin", onMainOr(880, 740, {120, 80, 1000, 820}))) return;
    run(openerHooks().finSnapLoad);
    run(openerHooks().finReadAll);
}

void dealsWin() {
    if (openTool(WinKind::dealsWin, L"Сделки — Vantrel Dovarin", newWinRect(1080, 700)))
        run(openerHooks().dealsSyncRecent);
}

void limitOrdersWin() {
    if (openTool(WinKind::limitsWin, L"Лимитки — Vantrel Dovarin", newWinRect(980, 560))) resetView(WinKind::limitsWin);
}

void screenerHistoryWin() {
    if (openTool(WinKind::screenerHistWin, L"История скринера — Vantrel Dovarin", newWinRect(1040, 680)))
        resetView(WinKind::screenerHistWin);
}

void notificationsWin() {
    if (openTool(WinKind::noticesWin, L"Уведомления — Vantrel Dovarin", newWinRect(820, 640)))
        resetView(WinKind::noticesWin);
}

void retroWin() {
    if (openTool(WinKind::replayWin, L"Ретроспектива — Vantrel Dovarin", newWinRect(1240, 900)))
        run(openerHooks().retroIndexRefresh);
}

void retroWinSettings() {
    retroWinState().tab = 2;
    toolState.replayView = 2;
    retroWin();
    if (Win* r = toolWinOf(WinKind::replayWin)) r->invalidate();
}

void newsListWin() {
    if (openTool(WinKind::newsWin, L"Новости — Vantrel Dovarin", newWinRect(1180, 640))) resetView(WinKind::newsWin);
}

void algoHistoryWin() {
    if (openTool(WinKind::algoHistWin, L"История алгоритмов — Vantrel Dovarin", newWinRect(1100, 680)))
        resetView(WinKind::algoHistWin);
}

void instrumentSearchWin(std::int32_t targetPanelId) {
    // The filters and dividers stay; the query and the selection start anew.
    searchState.searchText.clear();
    searchState.searchCaret = caretAtEnd;
    searchState.resultSel = 0;
    searchState.searchTarget = targetPanelId;
    // The dividers as settings.txt keeps them ("pkw"); 0 or less: automatic.
    const float pane = settings::values.pkw[0], share = settings::values.pkw[1];
    searchState.paneWidth = pane > 0 ? pane : 0;
    searchState.connFrac = share > 0 ? std::clamp(share, 0.1f, 0.8f) : 0;
    resetView(WinKind::searchWin);
    if (Win* open = toolWinOf(WinKind::searchWin)) {
        raise(*open);
        open->invalidate();
        return;
    }
    const PointI c = deskOs().cursor();
    openWin(false, {c.x - 470, c.y - 200, c.x + 470, c.y + 480}, false, WinKind::searchWin,
            L"Инструменты — Vantrel Dovarin");
}

void screenerSettingsWin(std::int32_t panelId) {
    screenerEditDrop();      // a field of the panel before is abandoned
    scrSetPanel = panelId;   // the panel the window paints and edits
    editState = {};
    if (Win* open = toolWinOf(WinKind::screenerSetWin)) {
        raise(*open);
        open->invalidate();
        return;
    }
    const PointI c = deskOs().cursor();
    openWin(false, {c.x - 330, c.y - 40, c.x + 330, c.y + 660}, false, WinKind::screenerSetWin,
            L"Скринер — настройки");
}

void settingsOpen(std::int32_t page, AtCursor atCursor) {
    const bool algos = page == algosPage;
    const settings::ScreenRect& stored = settings::values.secwin[algos ? 0 : 1];
    const std::int32_t storedW = stored.right - stored.left, storedH = stored.bottom - stored.top;
    // The algorithms page's two card columns keep their hint lines whole from 1100 on.
    const std::int32_t width = storedW > 0 ? storedW : (algos ? 1100 : 860);
    const std::int32_t height = storedH > 0 ? storedH : 680;
    if (Win* open = toolWinOf(WinKind::settingsWin, page)) {
        if (atCursor == AtCursor::Yes && !deskOs().isZoomed(open->hwnd)) {
            const RectI now = deskOs().windowRect(open->hwnd);
            const RectI to = cursorPlacement(now.right - now.left, now.bottom - now.top);
            deskOs().moveTo(open->hwnd, to.left, to.top);
        }
        open->invalidate();
        raise(*open);
        return;   // its page stays
    }
    if (algos && !userVerified("Алгоритмы не открыты: вход не подтверждён (Windows Hello / пароль Windows)")) return;
    RectI rect;
    if (stored.set() && atCursor == AtCursor::No)
        rect = {stored.left, stored.top, stored.right, stored.bottom};
    else
        rect = cursorPlacement(width, height);
    void* hwnd = openWin(false, rect, false, WinKind::settingsWin,
                         algos ? L"Алгоритмы — Vantrel Dovarin" : L"Настройки стакана — Vantrel Dovarin");
    if (Win* w = winOfHandle(hwnd)) {
        w->page = page;
        w->invalidate();
    }
}

Win* newTradingWin() {
    Panel* p = nullptr;
    Win* w = tradingWinWith(cursorPlacement(960, 720), ladderPanel, "", &p);
    if (w && openerHooks().hoverPanelSet) openerHooks().hoverPanelSet(p->id);
    return w;
}

Win* listPanelWin(std::int32_t panelKind) {
    const bool screener = panelKind == screenerPanel;
    Panel* p = nullptr;
    Win* w = tradingWinWith(cursorPlacement(screener ? 560 : 780, 640), panelKind, "", &p);
    if (!w) return nullptr;
    if (screener) {
        if (scrTemplates.empty()) {
            ScrTemplate first;
            first.name = "Шаблон 1";
            for (const Conn& c : conns)
                if (c.enabled && c.exch >= 0 && c.exch < marketCount) first.markets.insert(c.exch);
            scrTemplates.push_back(first);
            run(openerHooks().screenersSave);
        }
        p->scrName = scrTemplates.front().name;
        p->scrOn = true;
    }
    tickState().watchAt = 0;   // the watchlist refresh is due at once
    return w;
}

Win* openSymbolWin(const std::string& key) {
    const PointI c = deskOs().cursor();
    const RectI mon = deskOs().monitorAt(c);
    const RectI work = deskOs().workAreaAt(c);
    const std::int32_t monW = mon.right - mon.left, monH = mon.bottom - mon.top;
    const std::int32_t width = monW >= 2088 ? monW / 8 : 260;
    const std::int32_t height = monH * 2 / 3;
    const std::int32_t top = std::max(c.y - 60, work.top);
    return tradingWinWith(inWork(c.x - width / 2, top, width, height, work), ladderPanel, key, nullptr);
}

Win* openChartWin(std::int32_t sourcePanelId) {
    Panel* source = panelOf(sourcePanelId);
    if (!source) return nullptr;
    const std::string key = source->key;
    const PointI c = deskOs().cursor();
    const RectI work = deskOs().workAreaAt(c);
    Panel* chart = nullptr;
    Win* w = tradingWinWith(inWork(c.x + 20, c.y - 175, 400, 350, work), chartPanel, key, &chart);
    if (!w) return nullptr;
    const auto tf = chartMinutes.find(key);
    chart->chartTf = tf != chartMinutes.end() ? tf->second : 5;
    if (source->link == 0) source->link = linkCounter++;
    chart->link = source->link;
    w->setTopmost(true);
    return w;
}

}  // namespace openers

void Panel::openChartWin() { openers::openChartWin(id); }
