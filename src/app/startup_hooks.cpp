#include "app/startup_hooks.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "app/app_tick.h"
#include "app/clipboard.h"
#include "app/combo_window.h"
#include "app/hot_key_actions.h"
#include "app/settings_conns.h"
#include "app/hot_keys.h"
#include "app/key_wiring.h"
#include "app/deals_window_wiring.h"
#include "app/screener_wiring.h"
#include "app/news_wiring.h"
#include "app/tg_wiring.h"
#include "app/fin_wiring.h"
#include "app/home_wiring.h"
#include "app/update_wiring.h"
#include "app/lad_panels.h"
#include "app/latched_modes.h"
#include "app/layout_tree.h"
#include "app/layout_file.h"
#include "app/layout_tools.h"
#include "app/main_loop.h"
#include "app/openers.h"
#include "app/paint.h"
#include "app/panel_drag.h"
#include "app/panel_draw.h"
#include "app/panel_menu.h"
#include "app/panel_upkeep.h"
#include "app/redraw.h"
#include "app/scr_set.h"
#include "app/search_open.h"
#include "app/settings_data.h"
#include "app/settings_frame.h"
#include "app/settings_hot_keys.h"
#include "app/settings_scope.h"
#include "app/settings_themes.h"
#include "app/shell_files.h"
#include "app/title_bar.h"
#include "app/tool_input.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "core/format.h"
#include "core/step_timer.h"
#include "features/algos/algo_edit.h"
#include "features/algos/algo_hist_window.h"
#include "features/algos/algo_runtime.h"
#include "features/deals/deal_tones.h"
#include "features/deals/deals_sync.h"
#include "features/deals/deals_window.h"
#include "features/screener/scr_history.h"
#include "features/news/news_window.h"
#include "features/limits/limits_window.h"
#include "features/screener/scr_template.h"
#include "ladder/instrument_search.h"
#include "ladder/ladder_click.h"
#include "ladder/search_draw.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_queries.h"
#include "ladder/pos_view.h"
#include "ui/panel_formulas.h"
#include "settings/lad_cfg.h"
#include "settings/lad_dlg.h"
#include "settings/settings_bundle.h"
#include "settings/settings_hooks.h"
#include "settings/settings_pages.h"
#include "settings/settings_values.h"
#include "settings/tg_bot_state.h"
#include "ui/color_edit.h"
#include "ui/input_box.h"
#include "ui/input_box_draw.h"
#include "ui/notes_window.h"
#include "ui/text_field.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "accounts/conns.h"
#include "accounts/demo_acc.h"
#include "accounts/key_file.h"
#include "accounts/live_acc.h"
#include "accounts/priv_parsers.h"
#include "accounts/unlock.h"
#include "core/market.h"
#include "ladder/order_route.h"
#include "core/day_log.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/symbols.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/feed_starter.h"
#include "marketdata/instrument_lists.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/http.h"
#include "net/proxies.h"
#include "net/socks_bridge.h"
#include "net/ws_rpc.h"
#include "settings/state_files.h"
#include "ui/win.h"
#include "venues/hyperliquid_live.h"
#include "venues/ip_hint.h"
#include "venues/lighter_live.h"

void routeLimitNotice(const std::string& line, Journal& journal) {
    if (line.find("заблокирован") != std::string::npos)
        journal.add(line, true, false, {});
    else
        DayLog::write(line, false);
}

void installEarlyHooks() {
    bridgeTroubleHook = [](const std::string& host) { return bridgeFailedWithin(host, 5000); };
    clockLogHook = [](const std::string& line) { DayLog::write(line, false); };
    installFieldClipboard();   // a failed copy or cut in a text field shows its notice
    dustQuoteOf = dustTableValue;
}

void installJournalListener(Journal& journal) { installLogHooks(journal); }

void installFeedLogHooks() {
    // Through the journal's listener as an ordinary line: the day log, never
    // the list; dropped while no listener is set.
    feedLogHook = [](const std::string& line) {
        if (appJournal.listener) appJournal.listener(line, false);
    };
}

void initLive() {
    installWsRpcFactory();
    installPrivParsers();   // the Gate private handler's account updates reach the socket state
    installHyperliquidSteps();   // the venue factory's agent approval and connector
    installLighter();       // the signer child and the Lighter steps of makeVenue
    restHook = httpCall;
}

void installNetLogHooks(Journal& journal) {
    bridgeLogHook = [](const std::string& line) { DayLog::write(line, false); };
    // Ban notices are for the user; the limit statistics only for diagnosis.
    hostNoticeHook = [&journal](const std::string& line) { routeLimitNotice(line, journal); };
    netStatsHook = [](const std::string& line) { DayLog::write(line, false); };
    proxyJournalHook = [&journal](const std::string& text) { journal.add(text, true, false, {}); };
    tgRouteSaveHook = [] { tgSave(); };
    installKeyFileHooks(journal);
    installUnlockHooks();   // Windows Hello, else the password, before the key settings open
    installIpHint();

    // Lower layers that read what the upper ones own.
    installConnHooks();   // market names from the user's connections
    // The home-server link installs its feed; until then no server route.
    FeedStarterHooks feeds;
    feeds.connectionOn = [](int market) {
        for (const Conn& c : conns)
            if (c.exch == market && c.enabled) return true;
        return false;
    };
    feeds.listLoaded = [](int market) { return market >= 0 && market < marketCount && listLoaded[market].load(); };
    feeds.ensureList = [](int market, bool force, bool quiet) { ensureList(market, force, quiet); };
    setFeedStarterHooks(std::move(feeds));
}

void installStartupHooks(Journal& journal) {
    installEarlyHooks();
    installJournalListener(journal);
    installFeedLogHooks();
    installSymbolHooks();
    initLive();
    installNetLogHooks(journal);
    proxiesLoad();
}

namespace {
// F1, F2, F3 and F6 of the defaults: a tool window open is destroyed, else opened.
void toggleToolWin(std::int32_t kind) {
    if (Win* open = toolWinOf(kind)) {
        winOs().destroy(open->hwnd);
        return;
    }
    switch (kind) {
        case WinKind::settingsWin: openers::settingsWin(); break;
        case WinKind::finWin: openers::finWin(); break;
        case WinKind::dealsWin: openers::dealsWin(); break;
        case WinKind::noticesWin: notificationsWin(); break;
        default: break;
    }
}

// What the input box of a window shows of its panel, the mouse and the settings.
InputBoxScene inputBoxScene(Win& w) {
    InputBoxScene s;
    s.box = popupSize(w);
    s.winWidth = w.clientRect.right;
    s.winHeight = w.clientRect.bottom;
    s.hovered = hoverWin == &w;
    s.hoverX = hoverX;
    s.hoverY = hoverY;
    s.chartsWithLadders = settings::values.gridch;
    s.dealsOnChart = settings::values.chfills;
    s.volumeProfile = settings::values.volprof;
    s.exchBadge = [](Win& on, Exch m, float x, float y, float bottom) { exchBadge(on, m, x, y, bottom); };
    const Panel* p = panelOf(inputBox.panelId);
    if (!p) return s;
    s.panelExists = true;
    s.panelHasMarket = p->market != nullptr;
    s.panelReplay = p->retro != nullptr;
    s.panelKey = p->key;
    if (panelMenuHooks.leveragePresets) {
        const std::vector<std::int32_t> presets = panelMenuHooks.leveragePresets(*p);
        for (std::size_t i = 0; i < presets.size() && i < std::size(s.leverage); ++i) s.leverage[i] = presets[i];
    }
    if (!p->key.empty()) s.minAuto = ladSetting(symbolByKey(p->key), "minAuto", 1) != 0;
    if (p->market) {
        for (const std::string& key : coinOnMarkets(*p)) {
            const SymbolInfo info = symbolByKey(key);
            std::wstring text = info.market >= 0 && info.market < marketCount ? marketTable[info.market].name : L"";
            s.coinRows.push_back({key, info.market, text + L"   " + toWide(info.base + "/" + info.quote)});
        }
    }
    s.clusterPeriods = chartTimeframes(p->clusterMinutes);
    s.clusterPeriod = p->clusterMinutes;
    s.chartPeriod = p->chartTf;
    return s;
}

// "Авто — минимум биржи" of the fifth working volume: from now on the lowest
// volume follows the exchange's minimum for the symbol, and it is the active one.
void minAutoChosen(Panel& p) {
    if (p.key.empty()) return;
    ladApplied[p.key]["minAuto"] = 1;
    ladcfgSave();
    autoMinVolume(&p);
    p.volumeIndex = 4;
    p.storeParamsIfKeyed();
}

// The zoom badge: the average ladder row height in % of the "rowh" setting.
int zoomPercent(Win& w) {
    const auto [sum, count] = panelRowStats(w.tree);
    if (count == 0) return 100;
    float avg = sum / static_cast<float>(count);
    if (settings::values.rowh > 1) avg /= settings::values.rowh;
    return static_cast<int>(std::lround(avg * 100));
}

// The view state of a tool window kind goes back to its top as it opens.
void resetToolView(std::int32_t kind) {
    ToolState& s = toolState;
    switch (kind) {
        case WinKind::searchWin:
            searchState.connScroll = searchState.groupScroll = searchState.resultScroll = 0;
            searchState.resultSel = 0;
            break;
        case WinKind::noticesWin: notesScroll = 0; break;
        case WinKind::screenerHistWin: histTable.scroll = 0; break;
        case WinKind::limitsWin:
            s.limitsScroll = 0;
            limitCountCache.refreshedAt = 0;   // the next count reads the exchanges anew
            break;
        case WinKind::algoHistWin: ahScroll = 0; break;
        case WinKind::newsWin: newsFirstRow = 0; break;
        case WinKind::replayWin: s.recordsScroll = s.otherScroll = 0, s.replayScroll = 0; break;
        default: break;
    }
}
}  // namespace

void installShellHooks() {
    HotKeyHooks& k = hotKeyHooks;
    k.toggleToolWin = toggleToolWin;
    k.newTradingWin = [] { openers::newTradingWin(); };
    k.listPanelWin = [](std::int32_t kind) { openers::listPanelWin(kind); };
    k.openChartWin = [](Panel& p) { openers::openChartWin(p.id); };
    k.instrumentSearch = [](Panel& p) { instrumentSearchWin(p.id); };
    // The coin's combo window: its pairs on one market, or the coin on every
    // market when none is given.
    k.marketPicker = [](const std::string& coin, int market, const std::string& key) { comboOpen(coin, market, key); };
    k.copyText = copyToClipboard;
    k.clipboardText = [] { return toUtf8(clipboardText()); };
    k.autoMinVolume = autoMinVolume;
    k.spotEntryReset = [](const SymbolInfo& s) { spotEntryReset(s.key()); };
    installKeyHooks();   // the copied symbol text, the key checks of the tick, the connection cards

    OpenerHooks& o = openerHooks();
    o.viewReset = resetToolView;
    o.dealsSyncRecent = dealsSyncOnOpen;
    o.layoutGridPopup = [](Win& w, const RectF& at) {
        inputBoxOpen(6, &w, 0, at, L"", 0);   // sub 0: the grid goes to a new window
        w.invalidate();
    };
    o.screenersSave = screenersSave;
    o.hoverPanelSet = [](std::int32_t panelId) { hoverPanelId = panelId; };
    o.openComboWin = comboWindow;
    o.algoOnPanels = [] { return std::vector<std::int32_t>(algoOnSet.begin(), algoOnSet.end()); };
    // A click on the active tab without a drag opens the instruments for its panel.
    openSearchForPanel = [](std::int32_t panelId) { instrumentSearchWin(panelId); };

    panelMenuHooks.newTradingWin = [] { return openers::newTradingWin(); };
    panelMenuHooks.minAutoVolume = minAutoChosen;
    panelMenuHooks.leveragePresets = [](const Panel& p) {
        const std::array<int, 5> choices = leveragePresets(p.id);
        return std::vector<std::int32_t>(choices.begin(), choices.end());
    };
    // A panel bound to a symbol takes the coin's compression and chart time frame.
    panelCoinTables.compression = &priceScales;
    panelCoinTables.chartTf = &chartMinutes;

    ToolHooks& t = toolHooks;
    t.captureKey = [](int vk, std::uint32_t keyData) { return hotKeyCaptureDown(static_cast<unsigned>(vk), keyData); };
    t.captureRelease = [](int vk, std::uint32_t keyData) { return hotKeyCaptureUp(static_cast<unsigned>(vk), keyData); };
    t.hotKeyRows = [] { return static_cast<int>(hotKeyFilter().size()); };
    t.themeSlotCount = themeListScrollMax;
    t.connsSave = [] { connsSave(); };
    t.connsClick = connsClick;
    hotKeysPageClick = hotKeysClick;
    themeListClick = themeListPress;
    // Inside the window's settings scope: the maximum of its own page.
    t.pageScrollMax = [](int) { return settingsPages.scrollMax; };
    t.closeExchangesList = [] { return std::exchange(addPickerOpen, false); };

    PaintHooks& p = paintHooks;
    p.drop = [] {
        DropShow d;
        d.dragging = dragging;
        d.win = dropTarget.win;
        d.leaf = dropTarget.leaf;
        d.zone = dropTarget.zone;
        d.symbolDrag = searchState.searchDrag.moved;
        return d;
    };
    p.drawSymbolDragMark = [](Win& w) { drawDropMark(w, w.tree, searchState.searchDrag.target); };
    p.zoomPercent = zoomPercent;
    // Only a new entry that is not quiet makes a new status message.
    p.statusPick = [] {
        if (appJournal.freshAdds.load() != statusMsg.seen) statusPick(appJournal, diagTickMs());
    };
    p.drawInputBox = [](Win& w) { drawInputBox(w, inputBoxScene(w)); };
    p.drawKind = [](Win& w, std::int32_t kind) {
        if (kind == WinKind::noticesWin) {
            drawNotes(w);
        } else if (kind == WinKind::screenerSetWin) {
            drawScrSet(w);
        } else if (kind == WinKind::searchWin || kind == 3) {
            drawConnections(w, searchBox(w));
        } else if (kind == WinKind::settingsWin) {
            SetScope scope(&w);
            drawExchanges(w);
        } else if (kind == WinKind::dealsWin) {
            drawDeals(w);
        } else if (kind == WinKind::newsWin) {
            drawNews(w);
        } else if (kind == WinKind::algoHistWin) {
            drawAhist(w);
        } else if (kind == WinKind::limitsWin) {
            drawLimits(w, toolState.limitsScroll);
        } else if (kind == WinKind::screenerHistWin) {
            drawHist(w);
        } else {
            drawStandIn(w, {8, 8, w.clientRect.right - 8, w.clientRect.bottom - 8}, winKindName(kind));
        }
    };

    // The layers below that reach the screener templates, the settings window and the layout.
    settingsHooks.screenersSave = screenersSave;
    settingsHooks.screenerMarkets = []() -> std::set<std::int32_t>* {
        ScrTemplate* t = scrSetTarget();
        return t ? &t->markets : nullptr;
    };
    layoutSaveHook = [] { layoutSave(); };   // the export writes the layout first
    // The drawing layer's badges and the ladders' account choice.
    liveMarketHook = liveMarket;
    algoDemoHook = [](const std::string& key) { return algoCfgByKey(key).demo != 0; };
    // The tab dot of a ladder and the window tab's mark: a plain working order
    // on the account that serves the symbol.
    panelDrawHooks().hasWorkingOrders = [](const SymbolInfo& s) { return hasWorkingOrders(s); };
    titleHooks().treeHasWorkingOrders = [](const LayoutNode* tree) {
        bool found = false;
        treeHasWorkingOrders(tree, found);
        return found;
    };
    installLadDlg();
    installLadPanels();
    installDealsWindow();
    installFinWiring();   // after the deals window: it keeps the deals rows' ticker
    installHomeServer();
    installScreener();
    installClusters();
    installNews();
    installTelegram();
    installUpdates();
}

namespace {
// The trade pass's new trades of one market, oldest first, on the accounts:
// the demo account fills on every market, whatever the connection mode, and
// the live account fires the stops and takes it keeps on a live market; then
// the price alerts; and every trade into the cluster store.
void tradesToAccounts(const std::string& key, Market& m, const std::vector<Trade>& fresh) {
    clsTradesIn(key, m, fresh);
    SymbolInfo s;
    {
        std::lock_guard lock(m.mu);
        s = m.info;
    }
    const bool live = liveMarket(s.market);
    for (const Trade& t : fresh) {
        demoAcc.onTrade(s, t.price, t.qty);
        if (live && liveAcc) liveAcc->onPrice(s, t.price);
    }
    if (priceAlertsCrossed(key, s, fresh) && displaySettings(s).lvlSound && tickHooks().playTone)
        tickHooks().playTone(1);
}
}  // namespace

std::vector<DemoLevel> shownBookLevels(const SymbolInfo& s, bool buy) {
    std::vector<DemoLevel> out;
    const auto it = marketSlots.find(s.key());
    if (it == marketSlots.end() || !it->second.market) return out;
    Market& m = *it->second.market;
    std::lock_guard lock(m.mu);
    const auto copy = [&out](const auto& side) {
        for (const auto& [price, qty] : side) {
            if (out.size() >= demoBookDepth) break;
            out.push_back({price, qty});
        }
    };
    if (buy) copy(m.asks);
    else copy(m.bids);
    return out;
}

void installShellTickHooks() {
    TickHooks& h = tickHooks();
    h.onTrades = tradesToAccounts;
    h.krakenModes = krakenModes;
    h.sessionsStep = [] { sessionsStep(static_cast<std::int64_t>(shellTickMs()), shellWallMs()); };
    h.layoutDirty = [] { return layoutDirty; };
    h.layoutSave = [] { layoutSave(); };
    h.redrawDecision = [] { redrawDecision({tickForced, tickState().announcedDown.size()}); };
    h.procUsage = processUsage;
    h.latchedModes = latchedModesStep;
    h.panelClusters = panelClusterStep;   // the ladders' minutes and bars from the tape
    h.panelUpkeep = [] { panelUpkeep(shellTickMs()); };   // highlights, scales.txt
    h.coinHeaderHover = [] {
        if (coinHeaderHoverStep(shellTickMs())) invalidateAll();
    };
    h.eyeDropTick = eyeDropTick;   // the screen colour picker, after the key rejections
    h.playTone = playTone;
    h.dealsTick = dealsTick;   // the journal's save and the trade-history reads due
    // A fill on a key shown in a background tab marks the tab.
    h.dealToast = [] {
        DealToastDeps d;
        d.treeHasKey = treeHasKey;
        d.playTone = playTone;
        d.sound = settings::values.hl[4];
        d.notice = settings::values.hl[5];
        dealToast(appJournal, winList, d);
    };
    h.viewCounts = [] {
        ViewCounts v;
        v.windows = static_cast<int>(winList.size());
        for (const Win* w : winList) v.swapChainWindows += w->swapChain ? 1 : 0;
        return v;
    };
}

double minNotionalOf(Exch e) {
    // BNF BNS BYF BYS HLF HLS OKF OKS BGF BGS GTF GTS MXF MXS BXF BXS KCF KCS ASF ASS
    static constexpr double first[20] = {5, 5, 5, 5, 10, 10, 1, 1, 5, 1, 1, 3, 1, 1, 2, 2, 1, 1, 5, 5};
    if (e >= 0 && e < 20) return first[e];
    return 1;   // LTF and every later market
}

void installSpotEntries() {
    spotEntryLoad();
    spotEntryHook = spotEntryOf;
}
