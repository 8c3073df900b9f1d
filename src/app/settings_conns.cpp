#include "app/settings_conns.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "accounts/conns.h"
#include "accounts/key_checks.h"
#include "app/key_panel.h"
#include "app/main_loop.h"
#include "app/openers.h"
#include "app/pointer_os.h"
#include "app/tool_input.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "ladder/order_route.h"
#include "marketdata/instrument_lists.h"
#include "net/proxies.h"
#include "settings/lad_dlg.h"
#include "settings/set_field.h"
#include "settings/set_nav.h"
#include "settings/settings_pages.h"
#include "ui/color_edit.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/shared_geometry.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"
#include "venues/exchange_keys.h"

namespace {

constexpr int pageConns = 0, pageHotKeys = 1, pageAppearance = 3, themeSubPage = 3;
const std::wstring emptyHint = L"Подключений нет. «+ Добавить биржу» внизу — выберите биржу и рынок.";
// The tab's fixed texts, made once: a paint passes them without a copy.
const std::wstring handleMark = L"⠿";
const std::wstring offText = L"отключено";
const std::wstring connectingText = L"подключение…";
const std::wstring noLinkText = L"нет связи";
const std::wstring keyText = L"ключ ✓";
const std::wstring noKeyText = L"нет ключа";
const std::wstring demoMark = L"ДЕМО";
const std::wstring notConnected = L"не подключено";
const std::wstring noProxyText = L"без прокси";
const std::wstring disconnectText = L"Отключить";
const std::wstring connectText = L"Подключить";
const std::wstring demoButton = L"Демо";
const std::wstring gearMark = L"⚙";
const std::wstring logTitle = L"Информация";
const std::wstring addText = L"+  Добавить биржу";
const std::wstring connectAllText = L"Подключить все";
const std::wstring disconnectAllText = L"Отключить все";
const std::wstring routeServer = L"сервер Вартена";
const std::wstring routeProxy = L"через прокси";
const std::wstring routeDirect = L"напрямую";
constexpr const wchar_t* needKeys = L"Выберите «Демо» или сохраните ключи (🔑 → Сохранить)";
constexpr std::int32_t dotDemo = 0xE8710A, dotUp = 0x34A853, dotWaiting = 0xF9AB00, dotOff = 0x5F6368;
constexpr std::int32_t keyChipFill = 0x1E3A2A, keyChipText = 0x81C995, demoText = 0x1C1D20;
constexpr std::int32_t connectFill = 0x1E8E3E, logError = 0xF28B82, logFine = 0x81C995;

ThemeColor rgb(std::int32_t v) { return {v, -1}; }
const ThemeColor white{0xFFFFFF, -1};


std::wstring tagged(const Conn& c) { return L"[" + c.name + L"] "; }

bool cardLoaded(Exch m) { return m >= 0 && m < marketCount && listLoaded[m].load(); }
int cardCoins(Exch m) { return m >= 0 && m < marketCount ? listCount[m].load() : 0; }

// Trades on the demo account: switched on and demo, or live without what
// live trading needs.
bool onDemo(const Conn& c) { return c.enabled && (c.demo || !liveMarket(c.exch)); }

const std::wstring& routeName(int route) {
    return route == 2 ? routeServer : route == 1 ? routeProxy : routeDirect;
}

void drawCard(Win& w, int i, const RectF& card, float left, float right) {
    const Conn& c = conns[i];
    const float y = card.top;
    const ConnRowRects rr = connRowRects(left, y, right);
    const RectF& a = rr.name;
    const bool loaded = cardLoaded(c.exch);
    const int coins = cardCoins(c.exch);
    const bool connected = c.enabled && loaded && coins > 0;
    const bool demo = onDemo(c);
    const RectF head{left, y, right, y + 38};
    if (c.enabled)
        w.fillRound(head, 5, connected ? th::row_on : th::row_off, 1);
    else
        w.fillRound(head, 5, hover.win == &w && inRect(a, hover.x, hover.y) ? th::btn : th::panel, 1);
    if (toolState.connDragRow >= 0 && toolState.connDropIndex == i) w.fill({left, y - 2, right, y}, th::accent, 1);
    drawText(w, handleMark, rr.check, th::dim, uiBold, alignCentre);
    w.drawArrow(a.left + 8, y + 19, c.expanded);
    exchBadge(w, c.exch, a.left + 20, y + 6, y + 32);
    const float n = std::min(a.right, a.left + 256);
    drawText(w, c.name, {a.left + 66, y, n, y + 38}, th::text, uiBold, alignLeading);
    if (a.right > n + 14) {
        const std::int32_t dot = demo ? dotDemo : connected ? dotUp : c.enabled ? dotWaiting : dotOff;
        w.ellipse({n + 9, y + 19, 4.5f, 4.5f}, rgb(dot), 1, 0);
    }
    const RectF statusRect{n + 20, y, std::min(a.right, n + 124), y + 38};
    if (c.enabled && loaded && coins > 0)
        drawText(w, std::to_wstring(coins) + L" монет", statusRect, th::dim, smallText, alignLeading);
    else
        drawText(w, !c.enabled ? offText : !loaded ? connectingText : noLinkText, statusRect, th::dim, smallText,
                 alignLeading);
    float x = n + 128;
    if (keySpecFor(c.exch) && a.right > x + 80) {
        const bool keys = hasKeys(c.exch);
        const std::wstring& text = keys ? keyText : noKeyText;
        const float chip = measureText(text, smallText) + 18;
        const RectF r{x, y + 10, x + chip, y + 28};
        w.fillRound(r, 9, keys ? rgb(keyChipFill) : th::btn, 1);
        drawText(w, text, r, keys ? rgb(keyChipText) : th::dim, smallText, alignCentre);
        x += chip + 8;
    }
    if (demo && a.right > x + 60) {
        const RectF r{x, y + 10, x + 54, y + 28};
        w.fillRound(r, 9, rgb(dotDemo), 1);
        drawText(w, demoMark, r, rgb(demoText), smallText, alignCentre);
        x += 62;
    }
    if (a.right > x + 40) {
        std::wstring route;
        if (!c.enabled) {
            route = notConnected;
        } else {
            if (hasProxy(c.exch)) {
                std::int32_t row = proxyRowNone;
                {
                    std::lock_guard<std::mutex> lock(proxyListMutex);
                    const auto it = marketProxies.find(c.exch);
                    if (it != marketProxies.end()) row = it->second.row;
                }
                route = L"прокси " + proxyLabel(row);
            } else {
                route = noProxyText;
            }
            route += L" · стакан и тики: ";
            route += routeName(dataRoute(c.exch, 0));
            if (dataRoute(c.exch, 2) == 2) route += L" · кластеры: сервер";
        }
        drawText(w, route, {x, y, a.right, y + 38}, th::dim, smallText, alignLeading);
    }
    if (c.enabled) {
        w.label({rr.buttons[0].left, rr.buttons[0].top, rr.buttons[1].right, rr.buttons[1].bottom}, disconnectText,
                th::btn, th::text);
    } else {
        w.label(rr.buttons[0], connectText, rgb(connectFill), white);
        w.label(rr.buttons[1], demoButton, rgb(dotDemo), rgb(demoText));
    }
    w.label(rr.buttons[2], gearMark, th::btn, th::text);
    if (c.expanded) drawKeyPanel(w, card.left, card.top, card.right, card.bottom, i);
}

void drawLog(Win& w, const RectF& r) {
    w.fillRound(r, 6, th::bg, 1);
    drawText(w, logTitle, {r.left + 10, r.top + 4, r.right, r.top + 24}, th::dim, uiBold, alignLeading);
    // Only the lines that fit are copied: one per 16 px from top + 26 while
    // the line's bottom stays above the area's.
    const float room = r.bottom - (r.top + 26) - 16;
    const std::size_t fit = room > 0 ? static_cast<std::size_t>(room / 16) + 1 : 0;
    const std::vector<std::wstring> lines = connLogNewest(fit);
    float y = r.top + 26;
    for (auto it = lines.rbegin(); it != lines.rend() && y + 16 < r.bottom; ++it, y += 16) {
        const bool bad = it->find(L"нет связи") != std::wstring::npos || it->find(L"ошибка") != std::wstring::npos;
        drawText(w, *it, {r.left + 10, y, r.right - 6, y + 16}, rgb(bad ? logError : logFine), smallText,
                 alignLeading);
    }
}

bool marketListed(Exch m) {
    return std::any_of(conns.begin(), conns.end(), [m](const Conn& c) { return c.exch == m; });
}

void drawGrid(Win& w, const RectF& page) {
    const RectF first = connBtnRect(page, 0), last = connBtnRect(page, marketCount - 1);
    w.fillRound({page.left - 6, first.top - 8, page.left + 606, last.bottom + 8}, 8, th::panel, 0.98f);
    for (int n = 0; n < marketCount; ++n) {
        const RectF b = connBtnRect(page, n);
        const bool listed = marketListed(n);
        w.fillRound(b, 4, listed ? th::panel : th::btn, 1);
        exchBadge(w, n, b.left + 4, b.top, b.bottom);
        drawText(w, marketTable[n].name, {b.left + 48, b.top, b.left + 190, b.bottom}, listed ? th::dim : th::text,
                 uiText, alignLeading);
    }
}

// ---- clicks ----------------------------------------------------------------

void addConn(Exch m) {
    Conn c;
    c.exch = m;
    c.name = marketTable[m].name;
    c.enabled = true;
    c.color = connPalette[conns.size() % 10];
    c.demo = false;
    c.autoConnect = true;
    c.expanded = false;
    conns.push_back(c);
    connLog(tagged(c) + L"Добавлено");
    ensureList(m, true, false);
    connsSave();
}

void connectAll() {
    for (Conn& c : conns) {
        if (c.enabled) continue;
        if (keysReady(c.exch, c.demo)) {
            c.enabled = true;
            connLog(tagged(c) + (c.demo ? L"Подключение в демо…" : L"Подключение…"));
            ensureList(c.exch, true, false);
            keyCheck(c.exch);
        } else {
            connLog(tagged(c) + L"ошибка: " + needKeys);
            appJournal.add(toUtf8(c.name) + ": " + toUtf8(needKeys), true, false, {});
        }
    }
    connsSave();
}

void disconnectAll() {
    for (Conn& c : conns) {
        if (!c.enabled) continue;
        c.enabled = false;
        connLog(tagged(c) + L"Отключено");
    }
    connsSave();
}

void openLadderSettings(int i) {
    const Conn& c = conns[i];
    fieldCommit();
    ladDlg = LadDlgState{};
    ladDlg.level = 1;
    ladDlg.market = c.exch;
    ladDlg.connScope = "ex:" + std::to_string(c.exch);
    ladDlg.marketName = marketTable[c.exch].name;
    ladDlgBegin();
    settingsOpen(6, openers::AtCursor::No);
}

void cardPress(Win& w, int i, const RectF& card, const RectF& page, float listBottom, float x, float y) {
    const float left = page.left, right = page.right;
    Conn& c = conns[i];
    const ConnRowRects rr = connRowRects(left, card.top, right);
    const RectF& b0 = rr.buttons[0];
    const bool inButtons = y >= b0.top && y < b0.bottom;
    if (inRect(rr.check, x, y)) {
        toolState.connDragRow = toolState.connDropIndex = i;
        pointerOs().captureMouse(w.hwnd);
    } else if (c.enabled && inButtons && x >= b0.left && x < rr.buttons[1].right) {
        c.enabled = false;
        connLog(tagged(c) + L"Отключено");
        connsSave();
    } else if (!c.enabled && inRect(b0, x, y)) {
        if (keysReady(c.exch, false)) {
            c.demo = false;
            c.enabled = true;
            connLog(tagged(c) + L"Подключение…");
            ensureList(c.exch, true, false);
            keyCheck(c.exch);
            connsSave();
        } else {
            connLog(tagged(c) + L"Нет ключей: введите ключи (нажмите на строку биржи) или подключите «Демо»");
            appJournal.add(toUtf8(c.name) + ": нет ключей — введите их или подключите «Демо»", true, false, {});
            c.expanded = true;
        }
    } else if (!c.enabled && inRect(rr.buttons[1], x, y)) {
        c.demo = true;
        c.enabled = true;
        connLog(tagged(c) + L"Подключение в демо: ордера не уходят на биржу…");
        ensureList(c.exch, true, false);
        keyCheck(c.exch);
        connsSave();
    } else if (inRect(rr.buttons[2], x, y)) {
        openLadderSettings(i);
    } else if (inRect(rr.name, x, y)) {
        fieldCommit();
        c.expanded = !c.expanded;
        if (c.expanded && connCardRect(left, page.top, right, i).bottom > listBottom) connsScroll = i;
    }
}

void connsPagePress(Win& w, const ConnsTabRects& t, float left, float top, float right, float bottom, float x,
                    float y) {
    if (addPickerOpen) {
        const RectF page{left, top, right, bottom};
        for (int n = 0; n < marketCount; ++n)
            if (inRect(connBtnRect(page, n), x, y)) {
                addConn(n);
                break;
            }
        addPickerOpen = false;
        return;
    }
    if (clickWidget(x, y)) return;
    if (setField.id == fieldId::connName || setField.id == fieldId::apiKey) fieldCommit();
    if (inRect(t.add, x, y)) {
        addPickerOpen = true;
    } else if (inRect(t.connectAll, x, y)) {
        connectAll();
    } else if (inRect(t.disconnectAll, x, y)) {
        disconnectAll();
    } else if (inRect(t.list, x, y)) {
        for (int i = std::max(connsScroll, 0); i < static_cast<int>(conns.size()); ++i) {
            const RectF card = connCardRect(left, top, right, i);
            if (!inRect(card, x, y)) continue;
            if (y < card.top + 40) cardPress(w, i, card, {left, top, right, bottom}, t.list.bottom, x, y);
            break;
        }
    }
}

}  // namespace

ConnsTabRects connsTabRects(float left, float top, float right, float bottom) {
    const float f = bottom - 150;
    ConnsTabRects r;
    r.add = {left, f - 40, left + 200, f - 10};
    r.connectAll = {right - 290, f - 40, right - 150, f - 10};
    r.disconnectAll = {right - 140, f - 40, right, f - 10};
    r.list = {left, top, right, f - 48};
    r.log = {left, f, right, bottom};
    return r;
}

int dataRoute(Exch market, int kind) {
    if (kind == 2) {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        const auto it = serverRoutes.find(market);
        return it != serverRoutes.end() && it->second.clusters ? 2 : 0;
    }
    if (srvRelayUntil && srvRelayUntil(market) > shellWallMs()) return 2;
    bool data = true;   // a market without a saved choice routes its data through its proxy
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        const auto it = marketProxies.find(market);
        if (it != marketProxies.end()) data = it->second.data;
    }
    return data && hasProxy(market) ? 1 : 0;
}

void drawConnsTab(Win& w, float left, float top, float right, float bottom) {
    widgetClicks.clear();
    fieldClicks.clear();
    const ConnsTabRects t = connsTabRects(left, top, right, bottom);
    w.label(t.add, addText, th::accent, white);
    w.label(t.connectAll, connectAllText, th::btn, th::text);
    w.label(t.disconnectAll, disconnectAllText, th::btn, th::text);
    if (w.cv) w.cv->pushClip(t.list);
    if (conns.empty()) drawText(w, emptyHint, {left, top, right, top + 40}, th::dim, uiText, alignLeading);
    toolState.connRowTops.clear();
    for (int i = std::max(connsScroll, 0); i < static_cast<int>(conns.size()); ++i) {
        const RectF card = connCardRect(left, top, right, i);
        toolState.connRowTops.push_back(card.top);
        if (card.top > t.list.bottom) continue;
        if (card.bottom < top) continue;
        drawCard(w, i, card, left, right);
    }
    if (w.cv) w.cv->popClip();
    drawLog(w, t.log);
    if (addPickerOpen) drawGrid(w, {left, top, right, bottom});
}

void connsClick(Win& w, float x, float y) {
    const float width = w.clientRect.right, height = w.clientRect.bottom;
    if (colorEdit.open && (colorEdit.host == &w || !colorEdit.host)) {
        colorEditPress(colorEditRects(width, height), x, y);
        return;
    }
    const bool mainSettings = w.page < 0;
    if (mainSettings) {
        if (clickTopmost(navClicks, x, y)) return;
        const std::wstring& query = setField.id == fieldId::navSearch ? setField.text : settingsSearch;
        if (!query.empty()) return;
    }
    if (setField.id == fieldId::navSearch) fieldCommit();
    const ContentRect c = setContentRect(width, height, !mainSettings);
    const SettingsPages& pg = settingsPages;
    if (pg.page == pageHotKeys) {
        if (hotKeysPageClick) hotKeysPageClick(w, x, y);
        return;
    }
    if (pg.page != pageConns) {
        if (pg.page == pageAppearance && pg.subPage == themeSubPage && y >= c.top + 78) {
            if (!clickWidget(x, y) && themeListClick) themeListClick(x, y);
            return;
        }
        if (y < c.top - 12 || y >= c.bottom + 12) return;
        if (!clickWidget(x, y + setPageScroll()) && setField.id != 0) fieldCommit();
        return;
    }
    const ConnsTabRects t = connsTabRects(c.left, c.top, c.right, c.bottom);
    connsPagePress(w, t, c.left, c.top, c.right, c.bottom, x, y);
}
