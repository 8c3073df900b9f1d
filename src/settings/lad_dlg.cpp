/*
 * Runs the ladder-settings dialog on a working copy, ladWork, so that edits touch neither the
 * applied store nor the panels until ladDlgApply. ladDlgBegin copies ladApplied and adds values
 * that live elsewhere, such as volumes, the fast model and the shared stop values, mostly under
 * "carrier" keys that start with an underscore. It then snapshots the result as ladBaseline,
 * against which settingDiffers compares. ladDlgApply sends the carriers back to their own homes,
 * replaces ladApplied with the rest, updates the open panels, saves, and begins again from the new
 * state.
 */
#include "settings/lad_dlg.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/globals.h"
#include "core/journal.h"
#include "core/symbols.h"
#include "settings/set_field.h"
#include "settings/settings_file.h"
#include "settings/settings_hooks.h"
#include "settings/settings_shell.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"

LadDlgState ladDlg;
LadCfg ladWork;
LadCfg ladBaseline;

namespace {

// Not owned, and null until setLadPanels is called. allPanels then returns an empty list, so loops
// over panels may use the pointer without a check; other uses must test it.
LadPanels* panelHost = nullptr;

// Looks in exactly one scope, with no fallback. The pointer reaches into ladWork and dies when the
// key is erased or ladDlgBegin replaces the copy.
const double* workFound(std::string_view scope, std::string_view key) {
    const auto s = ladWork.find(scope);
    if (s == ladWork.end()) return nullptr;
    const auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

void put(std::string_view scope, std::string_view key, double v) { ladWork[std::string(scope)][std::string(key)] = v; }

std::string volKey(int k) { return "_v" + std::to_string(k); }

void putVols(std::string_view scope, const Vols& v) {
    for (int k = 0; k < 5; ++k) put(scope, volKey(k), v[k]);
}

// Carrier keys exist only in the working copy and its baseline; ladDlgApply filters them out, so a
// real setting must not start with an underscore.
bool carrier(std::string_view key) { return !key.empty() && key.front() == '_'; }

// Coin scopes are symbol keys: they hold ":" and are neither a connection nor "*".
bool coinScope(std::string_view s) {
    // "BNF:BTCUSDT" passes, while "ex:0" also holds a colon and is refused by its prefix; rfind
    // from position 0 tests only the start.
    return s != "*" && s.find(':') != std::string_view::npos && s.rfind("ex:", 0) != 0;
}

// The value for a symbol in a store: coin, its connection, "*", else def.
double resolve(const LadCfg& cfg, const std::string& key, Exch market, std::string_view name, double def) {
    // The same order as ladSetting, but for a given store and a panel's key and market, so no
    // SymbolInfo is needed.
    for (const std::string& scope : {key, ladConnScope(market), std::string("*")}) {
        const auto s = cfg.find(scope);
        if (s == cfg.end()) continue;
        const auto k = s->second.find(name);
        if (k != s->second.end()) return k->second;
    }
    return def;
}

// Drops the fraction toward zero; the finite check and the clamp come before the cast because a
// double outside the range of int must not be cast.
int intPart(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9));
}

// A missing or non-finite entry keeps the current value instead of turning into a limit.
double limited(const double* v, double current, double lo, double hi) {
    if (!v || !std::isfinite(*v)) return current;
    return std::clamp(*v, lo, hi);
}

std::vector<LadPanelInfo> allPanels() { return panelHost ? panelHost->panels() : std::vector<LadPanelInfo>{}; }

void storeParamsOf(const LadPanelInfo& p) {
    // A replay panel, or one without a symbol key, shows the new values but does not have them
    // stored.
    if (!p.key.empty() && !p.replay) panelHost->storeParams(p.id);
}

}  // namespace

void setLadPanels(LadPanels* p) { panelHost = p; }

// The coin or connection scope can be empty when the dialog has none, so callers have to refuse an
// empty result before writing.
std::string ladScopeKey() {
    if (ladDlg.level == 0) return ladDlg.coinScope;
    if (ladDlg.level == 1) return ladDlg.connScope;
    return "*";
}

void ladDlgBegin() {
    ladWork = ladApplied;
    ladDlg.dirty = false;
    std::optional<LadPanelInfo> panel;
    if (ladDlg.panelId != 0)
        for (const LadPanelInfo& p : allPanels())
            if (p.id == ladDlg.panelId) panel = p;
    // The coin's volumes are taken from the panel the dialog is tied to, so without that panel
    // none are seeded at coin scope.
    if (panel && !ladDlg.coinScope.empty()) {
        putVols(ladDlg.coinScope, panel->vols);
        if (const auto c = clusterMinutes.find(ladDlg.coinScope); c != clusterMinutes.end())
            put(ladDlg.coinScope, "clMin", c->second);
    }
    if (!ladDlg.connScope.empty()) {
        // The market's working volumes count only when the first is above zero; otherwise the
        // panel's own are shown, and the defaults when there is no panel.
        const auto ex = settings::values.exvols.find(ladDlg.market);
        if (ex != settings::values.exvols.end() && ex->second[0] > 0) putVols(ladDlg.connScope, ex->second);
        else if (panel) putVols(ladDlg.connScope, panel->vols);
        else putVols(ladDlg.connScope, defaultVols);
        const bool off = fastOff(ladDlg.market);
        // The sense is turned round: the stored flag means off, while "_fast" 1 means on.
        put(ladDlg.connScope, "_fast", off ? 0 : 1);
    }
    put("*", "_stopPct", settings::values.stoprange);
    put("*", "_stopKeep", settings::values.stoprangeOn ? 1 : 0);
    put("*", "_dust", settings::values.dust);
    // Taken after the seeding above, so seeded values do not count as differences.
    ladBaseline = ladWork;
}

double ladDlgValue(std::string_view scope, std::string_view key, double def) {
    const double* v = workFound(scope, key);
    return v ? *v : def;
}

bool ladKeySet(std::string_view scope, std::string_view key) { return workFound(scope, key) != nullptr; }

double ladDlgEffective(std::string_view scope, std::string_view key, double def) {
    if (const double* v = workFound(scope, key)) return *v;
    // Follows the dialog's level: a coin falls back to its connection and then "*", a connection
    // goes straight to "*", and at the "*" level a missing key gives the default at once.
    if (ladDlg.level == 0 && !ladDlg.connScope.empty())
        if (const double* v = workFound(ladDlg.connScope, key)) return *v;
    if (ladDlg.level == 2) return def;
    const double* v = workFound("*", key);
    return v ? *v : def;
}

bool settingDiffers(std::string_view scope, std::string_view key) {
    const double* w = workFound(scope, key);
    const auto s = ladBaseline.find(scope);
    // Presence counts as well as value: a key added since the snapshot differs even if it equals
    // the default, and so does a removed one.
    if (s == ladBaseline.end()) return w != nullptr;
    const auto k = s->second.find(key);
    if (k == s->second.end()) return w != nullptr;
    if (!w) return true;
    return *w != k->second;
}

void ladDlgSet(std::string_view scope, std::string_view key, double value) {
    if (scope.empty()) return;
    put(scope, key, value);
    ladDlg.dirty = true;
}

VolsRead ladDlgVolumes(std::string_view scope) {
    VolsRead r;
    r.allAboveZero = true;
    for (int k = 0; k < 5; ++k) {
        const double* v = workFound(scope, volKey(k));
        r.v[k] = v ? *v : 0;
        // A missing volume reads as 0 and fails here; written as a negation, the test also catches
        // NaN. ladDlgApply ignores a set that fails.
        if (!(r.v[k] > 0)) r.allAboveZero = false;
    }
    return r;
}

void ladDlgReset() {
    static const wchar_t* const questions[3] = {
        L"Убрать свои значения монеты? Стакан возьмёт значения подключения.",
        L"Убрать свои значения подключения? Его стаканы возьмут значения «Все подключения».",
        L"Вернуть настройки «Все подключения» к стандартным?"};
    const int level = std::clamp<int>(ladDlg.level, 0, 2);
    const std::string scope = ladScopeKey();
    if (scope.empty()) return;
    // Asked before anything is touched, so a refusal leaves both the working copy and the dirty
    // flag as they were.
    if (!settingsShell().askYesNoAs(nullptr, questions[level], L"Стакан")) return;
    if (auto s = ladWork.find(scope); s != ladWork.end()) {
        auto& keys = s->second;
        for (auto k = keys.begin(); k != keys.end();) {
            const std::string& n = k->first;
            // The volumes and "_fast" stay because they mirror values kept outside the store. The
            // stop and dust carriers go too, and at the "*" level they are put back below with
            // their standard values.
            if (!carrier(n) || n == "_stopPct" || n == "_stopKeep" || n == "_dust") k = keys.erase(k);
            else ++k;
        }
    }
    if (level == 2) {
        put("*", "_stopPct", 0);
        put("*", "_stopKeep", 0);
        put("*", "_dust", 0.75);
    }
    // With "ownVols" gone, the coin has to show its connection's volumes rather than its former
    // own.
    if (level == 0) putVols(scope, ladDlgVolumes(ladDlg.connScope).v);
    ladDlg.dirty = true;
}

void ladDlgRemove(std::string_view scope, std::string_view key) {
    if (auto s = ladWork.find(scope); s != ladWork.end()) {
        // This may leave an empty scope in ladWork, which does no harm: ladDlgApply creates a
        // scope only when it copies a key into it.
        if (auto k = s->second.find(key); k != s->second.end()) s->second.erase(k);
    }
    ladDlg.dirty = true;
}

void ladDlgCoinVolsOff() {
    if (ladDlg.coinScope.empty()) return;
    ladDlgRemove(ladDlg.coinScope, "ownVols");
    // At the next apply the missing "ownVols" also lets the connection's volumes reach the coin's
    // panels.
    putVols(ladDlg.coinScope, ladDlgVolumes(ladDlg.connScope).v);
    ladDlg.dirty = true;
}

// Takes the state on screen rather than the stored one, so a setting that is on only by default
// turns to 0 at the first click.
void ladDlgToggle(std::string_view scope, std::string_view key, bool shownOn) { ladDlgSet(scope, key, shownOn ? 0 : 1); }

void ladDlgStep(const NumberField& f, bool plus) {
    if (f.scope.empty() || !(f.step > 0)) return;
    const double* cur = workFound(f.scope, f.key);
    const double a = cur && std::isfinite(*cur) ? *cur : 0;
    // Snaps to multiples of the step: with step 0.5, 1.3 goes up to 2.0 (1.8 / 0.5 = 3.6, rounded
    // to 4) and down to 1.0 (0.8 / 0.5 = 1.6, rounded to 2).
    const double n = std::round((plus ? a + f.step : a - f.step) / f.step);
    const double scale = std::pow(10.0, std::clamp(f.decimals, 0, 12));
    // Removes binary residue: 0.1 * 3 is slightly above 0.3 and becomes 0.3 again. The clamp comes
    // last, so a limit holds even when it is no multiple of the step.
    const double v = std::round(f.step * n * scale) / scale;
    ladDlgSet(f.scope, f.key, std::clamp(v, f.lower, f.upper));
}

void ladDlgApply() {
    // Must come before ladWork is read, so that whatever the commit changes there is part of this
    // apply.
    fieldCommit();
    settings::Values& sv = settings::values;
    // Guards the index into marketTable and keeps volumes from being filed under a market that
    // does not exist.
    const bool marketOk = ladDlg.market >= 0 && ladDlg.market < marketCount;
    // 2. working volumes of the connection
    bool volsStored = false;
    Vols connVols{};
    if (!ladDlg.connScope.empty() && marketOk) {
        const VolsRead r = ladDlgVolumes(ladDlg.connScope);
        // All five or none: with one volume at zero, the market keeps its earlier set and step 4
        // is skipped.
        if (r.allAboveZero) {
            sv.exvols[ladDlg.market] = r.v;
            connVols = r.v;
            volsStored = true;
        }
    }
    // 3. the new store: everything but the carrier keys
    LadCfg fresh;
    for (const auto& [scope, keys] : ladWork)
        for (const auto& [key, v] : keys)
            if (!carrier(key)) fresh[scope][key] = v;
    // Asks the new store, not ladWork, so carriers are never found.
    auto holds = [&](const std::string& scope, std::string_view key) {
        const auto s = fresh.find(scope);
        return s != fresh.end() && s->second.find(key) != s->second.end();
    };
    // One snapshot serves all the steps; the dyn and clusterMin compared in step 10 are therefore
    // the values from before this apply.
    const std::vector<LadPanelInfo> panels = allPanels();
    // 4. the connection's volumes reach its panels that have no own volumes
    if (volsStored)
        for (const LadPanelInfo& p : panels) {
            if (!p.hasMarket || p.market != ladDlg.market || holds(p.key, "ownVols")) continue;
            panelHost->setVols(p.id, connVols);
            storeParamsOf(p);
        }
    // 5. the coin's own volumes and cluster period
    if (!ladDlg.coinScope.empty()) {
        const std::string& coin = ladDlg.coinScope;
        const VolsRead cv = ladDlgVolumes(coin);
        if (holds(coin, "ownVols") && cv.allAboveZero)
            for (const LadPanelInfo& p : panels) {
                if (p.key != coin) continue;
                panelHost->setVols(p.id, cv.v);
                storeParamsOf(p);
            }
        if (holds(coin, "clMin")) {
            auto& keys = fresh[coin];
            const auto it = keys.find("clMin");
            // The coin's period lives in clusterMinutes, so it is limited to 1..1440, moved there
            // and taken out of the new store. It has to be read before the erase, which
            // invalidates the iterator.
            clusterMinutes[coin] = std::clamp(intPart(it->second), 1, 1440);
            keys.erase(it);
            if (keys.empty()) fresh.erase(coin);
        } else {
            // No "clMin" at the coin means it follows its connection or "*" again.
            clusterMinutes.erase(coin);
        }
        clustersSave();
    }
    // 6. the fast model of the connection
    if (!ladDlg.connScope.empty() && marketOk && panelHost && panelHost->fastSupported(ladDlg.market)) {
        const double* f = workFound(ladDlg.connScope, "_fast");
        const bool off = (f ? *f : 1) <= 0;
        std::atomic<bool>* flag = fastOffFlag ? fastOffFlag(ladDlg.market) : nullptr;
        // Only a real change resets the fast model, and the flag is stored first so that the reset
        // already meets the new state.
        if (flag && off != flag->load()) {
            flag->store(off);
            panelHost->fastReset(ladDlg.market);
        }
    }
    // 7. shared values of "*"
    sv.stoprange = limited(workFound("*", "_stopPct"), sv.stoprange, 0, 10);
    const double* keep = workFound("*", "_stopKeep");
    sv.stoprangeOn = keep && *keep > 0;
    sv.dust = limited(workFound("*", "_dust"), sv.dust, 0, 50);
    if (panelHost) panelHost->liveStopRange(sv.stoprange, sv.stoprangeOn);
    // 8. a shared averaging mode replaces the coins' own
    const std::string edited = ladDlg.level == 1 ? ladDlg.connScope : "*";
    if ((ladDlg.level == 1 || ladDlg.level == 2) && !edited.empty() && holds(edited, "dyn")) {
        const std::string code = marketOk ? std::string(marketTable[ladDlg.market].code) : std::string();
        for (auto s = fresh.begin(); s != fresh.end();) {
            auto& [scope, keys] = *s;
            // The part before the colon names the market, so "BNF:BTCUSDT" is compared as "BNF".
            // At the "*" level the coins of all markets qualify.
            const bool mine = ladDlg.level == 2 || scope.substr(0, scope.find(':')) == code;
            if (coinScope(scope) && mine) keys.erase("dyn");
            // erase returns the next element, so the loop advances by hand; a coin whose only key
            // was "dyn" disappears entirely.
            s = keys.empty() ? fresh.erase(s) : std::next(s);
        }
    }
    // 9.
    ladApplied = std::move(fresh);
    // 10. the open panels follow
    for (const LadPanelInfo& p : panels) {
        if (!p.hasMarket) continue;
        const bool chosen = ladDlg.level == 2 || (ladDlg.level == 1 && p.market == ladDlg.market) ||
                            (ladDlg.level == 0 && p.key == ladDlg.coinScope);
        if (!chosen) continue;
        // Reads the store just replaced, from which step 8 may already have removed the coin's own
        // mode. If one is still there, an edit at a wider level leaves that panel alone.
        const bool ownDyn = ladKeyApplied(p.key, "dyn");
        if (!(ladDlg.level != 0 && ownDyn)) {
            // -1 means no scope sets a mode, and the panel keeps the one it has.
            const double d = resolve(ladApplied, p.key, p.market, "dyn", -1);
            if (d >= 0 && intPart(d) != p.dyn) {
                panelHost->setDyn(p.id, intPart(d));
                storeParamsOf(p);
            }
        }
        const auto cm = clusterMinutes.find(p.key);
        // The same precedence as in coinSettings, except that a period set nowhere gives 0 and
        // leaves the panel unchanged instead of falling back to 15.
        const int c = cm != clusterMinutes.end() ? cm->second : intPart(resolve(ladApplied, p.key, p.market, "clMin", 0));
        if (c > 0 && p.ladder && c != p.clusterMin) panelHost->setClusterMin(p.id, c);
    }
    // 11.
    ladcfgSave();
    settingsSave();
    markLayoutChanged();
    // Every open panel with a market is covered, not only those chosen above, and this has to
    // follow the store's replacement because stopCfgPush resolves from ladApplied.
    for (const LadPanelInfo& p : panels)
        if (!p.key.empty() && p.hasMarket) stopCfgPush(symbolByKey(p.key));
    // 12.
    ladDlgBegin();
    appJournal.add("Настройки стакана применены", false, true);
}

void installLadDlg() {
    ladDlgReseedHook = [] {
        // With unsaved edits the working copy stays as it is; otherwise it is taken anew from the
        // store that ladAllSet has just changed.
        if (!ladDlg.dirty) ladDlgBegin();
    };
}
