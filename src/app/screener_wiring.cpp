#include "app/screener_wiring.h"

#include <cmath>
#include <mutex>

#include "app/app_tick.h"
#include "app/hot_key_actions.h"
#include "app/openers.h"
#include "app/panel_draw.h"
#include "app/panel_menu.h"
#include "app/scr_set.h"
#include "app/tool_input.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "core/data_folder.h"
#include "core/format.h"
#include "core/market.h"
#include "features/clusters/cls_housekeeping.h"
#include "features/clusters/cls_store.h"
#include "features/clusters/cluster_history.h"
#include "features/screener/scr_history.h"
#include "features/screener/scr_step.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "marketdata/cluster_history_load.h"
#include "settings/settings_values.h"

void installScreener() {
    tickHooks().screenerTick = [] { screenerTick(); };
    panelDrawHooks().scrSignals = [](const Panel& p) {
        std::vector<ScrSignal> v;
        v.reserve(p.signals.size());
        for (const auto& [key, s] : p.signals) v.push_back(s);
        return v;
    };
    scrSignalsClear = scrClearSignals;
    procRoutes().screenerResultsClear = scrClearSignals;
    scrHistHooks.openCoin = [](const std::string& coin, int market, const std::string& key) {
        if (hotKeyHooks.marketPicker) hotKeyHooks.marketPicker(coin, market, key);
    };
    scrHistHooks.showPanel = [](const std::string& key) {
        if (procRoutes().showPanel) procRoutes().showPanel(key, 0);
    };
    scrHistHooks.repaint = [] {
        if (Win* w = toolWinOf(WinKind::screenerHistWin)) w->invalidate();
    };
    // The history's rows beside the other list windows' (installed before).
    toolHooks.rowTicker = [other = toolHooks.rowTicker](int kind, float x, float y) {
        if (kind == WinKind::screenerHistWin) return scrHistRowKeyAt(x, y);
        return other ? other(kind, x, y) : std::string();
    };
}

void clsSettingsMirror() {
    ClsStore& s = clsStore();
    s.on.store(settings::values.clstore);
    s.keptDays.store(settings::values.clDays);
    s.limitGb.store(settings::values.clGb);
}

void installClusters() {
    setClsFileRead([](const std::string& path, ClsMinutes& into, std::uint32_t first, std::uint32_t end) {
        clsReadFile(path, into, first, end);
    });
    panelMenuHooks.clusterTrim = [](Panel& p) { clusterTrim(p); };
    tickHooks().clusterHistory = [] {
        clsSettingsMirror();
        // The store's folder and its clean-up, once the settings are read.
        static bool begun = false;
        if (!begun) {
            begun = true;
            clsStore().setFolder(toUtf8(clustersDir()));
            clsHousekeeping();
        }
        clusterHistory();
    };
}

void clsTradesIn(const std::string& key, Market& m, const std::vector<Trade>& fresh) {
    if (!settings::values.clstore || fresh.empty()) return;
    SymbolInfo s;
    {
        std::lock_guard lock(m.mu);
        s = m.info;
    }
    if (s.replay != 0 || key.find("#R") != std::string::npos) return;
    double rate = quoteUsdRate(s);
    if (!std::isfinite(rate) || !(rate > 0)) rate = 1;
    for (const Trade& t : fresh) {
        if (!(t.price > 0) || !(t.qty > 0)) continue;
        clsAddTrade(key, t.timeMs > 0 ? t.timeMs : t.recvMs, t.price, t.qty, rate, t.buy);
    }
}
