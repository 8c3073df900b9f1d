#include "app/live_wiring.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "accounts/fast_model.h"
#include "accounts/key_checks.h"
#include "accounts/key_file.h"
#include "accounts/live_acc.h"
#include "accounts/priv_stream.h"
#include "app/app_tick.h"
#include "app/panel_draw.h"
#include "app/startup.h"
#include "app/win_proc.h"
#include "core/day_log.h"
#include "core/market.h"
#include "core/symbols.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"

namespace {
// The coin's entry of the account's copy from the program's table: gone when
// the table has none or a negative one. With stopCfgMu held.
void copyStopPct(LiveAcc& a, const std::string& key) {
    const auto it = stopPctByCoin.find(key);
    if (it == stopPctByCoin.end() || it->second < 0)
        a.stopPctByKey.erase(key);
    else
        a.stopPctByKey[key] = it->second;
}

void makeAccount() {
    // Made once; the panels, the workers and the streams hold it for the
    // whole run, so it is never destroyed (the quit path ends the process).
    if (!liveAcc) liveAcc = new LiveAcc(keyFileStore());
}

void giveTrades() {
    if (!liveAcc) return;
    const DealStarts read = tradesLoad();
    {
        std::lock_guard<std::recursive_mutex> lock(liveAcc->mu);
        liveAcc->openedAt.insert(read.begin(), read.end());
    }
    // On the thread that changed the table, under the account's mutex: the
    // save only queues the file.
    liveAcc->saveOpened = [](const std::map<std::string, std::int64_t>& t) {
        tradesSave(DealStarts(t.begin(), t.end()));
    };
}

void giveStopRange() {
    if (!liveAcc) return;
    const double pct = settings::values.stoprange;
    liveAcc->stopPct = std::isnan(pct) ? 0 : std::clamp(pct, 0.0, 10.0);
    liveAcc->stopKeep = settings::values.stoprangeOn;
}

void giveStopPcts() {
    if (!liveAcc) return;
    for (const auto& [key, pct] : stopPctByCoin) {
        std::lock_guard<std::mutex> lock(liveAcc->stopCfgMu);
        copyStopPct(*liveAcc, key);
    }
}

SymbolInfo infoOf(Market& m) {
    std::lock_guard<std::mutex> lock(m.mu);
    return m.info;
}
}  // namespace

void fillLiveSlots(StartupSys& sys) {
    // The socket-fed account state writes its discrepancy lines to the day log.
    sys.fastModelHooks = [] { fastModel().onLog = [](const std::string& text) { DayLog::write(text, false); }; };
    sys.liveAccount = makeAccount;
    sys.liveTrades = giveTrades;
    sys.stopRangeSetting = giveStopRange;
    sys.stopRangesToLive = giveStopPcts;
    sys.enableMarketFlags = enableMarketFlags;
    sys.keyCheck = keyCheck;
}

void installLiveHooks() {
    stopCfgHook = [](const std::string& key, const StopCfg& cfg) {
        if (!liveAcc) return;
        std::lock_guard<std::mutex> lock(liveAcc->stopCfgMu);
        liveAcc->stopCfgByKey[key] = cfg;
    };
    stopPctHook = [](const std::string& key) {
        if (!liveAcc) return;
        std::lock_guard<std::mutex> lock(liveAcc->stopCfgMu);
        copyStopPct(*liveAcc, key);
    };
    panelDrawHooks().pauseUntil = [](Exch m) -> std::int64_t { return liveAcc ? liveAcc->pauseUntil(m) : 0; };
    TickHooks& h = tickHooks();
    h.liveAccExists = [] { return liveAcc != nullptr; };
    h.trackSymbols = [] {
        if (liveAcc) liveAcc->useMarkets(liveSymbolsInUse());
    };
    h.krakenBusy = krakenBusy;
    h.privStreams = privStreamsTick;
}

void startLiveAccount() {
    installLiveHooks();
    if (liveAcc) liveAcc->start();
}

std::vector<SymbolInfo> liveSymbolsInUse() {
    std::vector<SymbolInfo> out;
    std::set<std::string> seen;
    auto add = [&](const Panel* p) {
        if (!p || !p->market || p->retro) return;
        const SymbolInfo s = infoOf(*p->market);
        if (!liveMarket(s.market) || !seen.insert(s.key()).second) return;
        out.push_back(s);
    };
    add(panelOf(hoverPanelId));
    for (const auto& [id, p] : panelRegistry) add(p.get());
    return out;
}

void privStreamsTick() {
    std::set<Exch> wanted;
    for (const auto& [id, p] : panelRegistry) {
        if (!p || !p->market) continue;
        const Exch m = infoOf(*p->market).market;
        if (liveMarket(m)) wanted.insert(m);
    }
    privStreamsStep(wanted);
}

bool krakenBusy(const std::string& key) {
    const SymbolInfo s = symbolByKey(key);
    Acc& a = accountFor(s.market);
    if (!a.orders(s).empty()) return true;
    const double qty = std::fabs(a.position(s).qty);
    if (!(qty > 0) || (s.step > 0 && qty < s.step / 2)) return false;
    return !isDust(s, qty, s.lastPrice);
}
