/*
 * Keeps numeric ladder settings in one nested map, ladApplied, and finds the value for a symbol by
 * trying its coin, its connection and then the shared scope. Loading parses ladcfg.txt into that
 * map, and saving writes the whole map back. Both advance ladGeneration, which displaySettings
 * compares to tell a stale cache entry, so code that edits ladApplied directly has to save before
 * the display values follow. Panel and stop settings are resolved afresh on each call, without the
 * cache.
 */
#include "settings/lad_cfg.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/symbols.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "settings/text_lines.h"

LadCfg ladApplied;
int ladGeneration = 0;
std::function<void()> ladDlgReseedHook;
std::function<void(const std::string& key, const StopCfg& cfg)> stopCfgHook;

namespace {

// Returns the value when the scope holds the key.
const double* found(std::string_view scope, std::string_view key) {
    // The maps compare with std::less<>, so a string_view is looked up without building a string.
    // The pointer returned reaches into ladApplied and dies when the key is erased or the store is
    // replaced.
    const auto s = ladApplied.find(scope);
    if (s == ladApplied.end()) return nullptr;
    const auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

// Halves go away from zero (1.5 gives 2); the clamp keeps a huge value inside the range of int
// before the cast.
int roundInt(double v) { return static_cast<int>(std::clamp(std::round(v), -1e9, 1e9)); }

}  // namespace

std::string ladConnScope(int32_t exch) { return "ex:" + std::to_string(exch); }

std::string ladcfgText(const LadCfg& cfg) {
    std::string o;
    for (const auto& [scope, keys] : cfg)
        for (const auto& [key, v] : keys) o += scope + " " + key + " " + numExact(v) + "\r\n";
    return o;
}

std::vector<std::size_t> ladcfgParse(std::string_view text, LadCfg& cfg) {
    std::vector<std::size_t> bad;
    const auto lines = textLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        LineWords w(lines[n]);
        std::string_view scope, key;
        while (w.next(scope)) {
            double v = 0;
            // One line may hold several triples, and each is stored as soon as it is read. A blank
            // line yields no scope word, so it is not reported as bad.
            if (!w.next(key) || !nextDouble(w, v)) {
                bad.push_back(n + 1);
                break;
            }
            cfg[std::string(scope)][std::string(key)] = v;
        }
    }
    return bad;
}

std::wstring ladcfgPath() { return dataDir() + L"\\ladcfg.txt"; }

void ladcfgLoad() {
    const auto bad = ladcfgParse(loadStateFile(ladcfgPath()).text, ladApplied);
    for (std::size_t n : bad)
        DayLog::write("ladcfg.txt: строка " + std::to_string(n) + " не прочитана (неверное значение) — пропущена",
                      true);
    // The next save writes only what is in the store, which lacks the skipped lines, so the old
    // file has to be set aside before that.
    if (!bad.empty()) keepAsideBeforeWrite(ladcfgPath(), "строки пропущены");
    ++ladGeneration;
}

bool ladcfgSave() {
    ++ladGeneration;
    // The text is built here, on the calling thread, so the queued write does not read ladApplied
    // while it may be changing.
    queueFileWrite(ladcfgPath(), ladcfgText(ladApplied));   // off the interface thread
    return true;
}

double ladSetting(const SymbolInfo& s, std::string_view key, double def) {
    // Presence decides, not the value: a coin's stored 0 hides a connection's 3000.
    if (const double* v = found(s.key(), key)) return *v;
    if (const double* v = found(ladConnScope(s.market), key)) return *v;
    if (const double* v = found("*", key)) return *v;
    return def;
}

bool ladKeyApplied(std::string_view scope, std::string_view key) { return found(scope, key) != nullptr; }

double ladAllValue(std::string_view key, double def) {
    const double* v = found("*", key);
    return v ? *v : def;
}

void ladAllSet(std::string_view key, double value) {
    // The store must hold the new value before the hook runs, because the dialog re-seeds by
    // copying ladApplied.
    ladApplied["*"][std::string(key)] = value;
    ladcfgSave();
    if (ladDlgReseedHook) ladDlgReseedHook();
}

double ladRangeStep(std::string_view key, bool plus) {
    const double* v = found("*", key);
    // With nothing stored, the step starts from the display defaults, 0 for rngMin and 2 for
    // rngMax, giving 0.5 or 0 and 2.5 or 1.5. Otherwise the result is rounded to tenths and kept
    // within 0 to 50: 0.3 goes up to 0.8 and down to 0.
    if (!v) return key == "rngMin" ? (plus ? 0.5 : 0) : (plus ? 2.5 : 1.5);
    if (plus) return std::min(std::round((*v + 0.5) * 10) / 10, 50.0);
    const double down = std::round((*v - 0.5) * 10) / 10;
    return down > 0 ? down : 0;
}

const LadView& displaySettings(const SymbolInfo& s) {
    // The map is never destroyed and its entries are never erased. Since unordered_map keeps
    // elements in place when it rehashes, a returned reference stays valid and shows the new
    // values after a rebuild.
    static auto* cache = [] {
        auto* m = new std::unordered_map<std::string, LadView>;
        m->max_load_factor(1.0f);
        return m;
    }();
    LadView& e = (*cache)[s.key()];
    // A new entry carries generation 0, so it is filled only once ladGeneration has moved past 0,
    // as ladcfgLoad makes it do.
    if (e.generation == ladGeneration) return e;
    e.fillMode = roundInt(ladSetting(s, "fillMode", 0));
    // Truncated first, then raised to at least 1: a stored 0.5 becomes 0 and ends as 1.
    const double bigN = std::trunc(ladSetting(s, "bigN", 10));
    e.bigN = bigN <= 0 ? 1 : static_cast<int>(std::min(bigN, 1e9));
    e.ruler = roundInt(ladSetting(s, "ruler", 0));
    const double bigK = ladSetting(s, "bigK", 1);
    e.bigK = bigK > 0.01 ? bigK : 0.01;
    e.fullUsd = ladSetting(s, "fullUsd", 1000);
    e.bigUsd = ladSetting(s, "bigUsd", 1000);
    e.big2Usd = ladSetting(s, "big2Usd", 2000);
    // The fallback lives outside the store, so a change of settings::values.dust shows only after
    // the generation advances.
    const double dust = ladSetting(s, "dustUsd", settings::values.dust);
    e.dustUsd = dust > 0 ? dust : 0;
    e.rngMin = ladSetting(s, "rngMin", 0);
    e.rngMax = ladSetting(s, "rngMax", 2);
    const double clFull = ladSetting(s, "clFull", 1000);
    e.clFull = clFull > 1 ? clFull : 1;
    e.notify1 = ladSetting(s, "notify1", 0) > 0;
    e.notify2 = ladSetting(s, "notify2", 0) > 0;
    e.autoScroll = ladSetting(s, "autoScroll", 0) > 0;
    e.clFill = ladSetting(s, "clFill", 0) > 0;
    e.clHist = ladSetting(s, "clHist", 1) > 0;
    e.lvlSound = ladSetting(s, "lvlSound", 1) > 0;
    e.generation = ladGeneration;
    return e;
}

void coinSettings(const std::string& key, const SymbolInfo* s, const std::map<std::string, int32_t>& scales,
                  CoinPanel& p) {
    if (const auto it = scales.find(key); it != scales.end()) p.ticksPerRow = it->second;
    if (key.empty()) return;
    // The coin's own period wins; without it the scoped "clMin" applies, and without a symbol the
    // plain 15.
    if (const auto it = clusterMinutes.find(key); it != clusterMinutes.end())
        p.clusterMin = it->second;
    else
        p.clusterMin = s ? static_cast<int32_t>(ladSetting(*s, "clMin", 15)) : 15;
    const auto dynMode = [](double v) { return static_cast<int32_t>(std::clamp(std::trunc(v), 0.0, 3.0)); };
    const auto& exvols = settings::values.exvols;
    // A remembered panel state is the base here, and connection or shared values then replace
    // parts of it. Without one, volumes come from the market and the mode from the scopes, while
    // volIdx keeps what the caller passed.
    const auto memo = panelMemos.find(key);
    if (memo != panelMemos.end()) {
        p.vols = memo->second.vols;
        p.volIdx = memo->second.volIdx;
        p.dyn = memo->second.dyn;
        if (!s) return;
        const std::string coin = s->key();
        // A coin's own "dyn" leaves the stored mode in force.
        if (!ladKeyApplied(coin, "dyn")) {
            // -1 stands for "set nowhere", which leaves the remembered mode alone.
            const double v = ladSetting(*s, "dyn", -1);
            if (v >= 0) p.dyn = dynMode(v);
        }
        const auto ex = exvols.find(s->market);
        if (ex != exvols.end() && ex->second[0] > 0 && !ladKeyApplied(coin, "ownVols")) p.vols = ex->second;
        return;
    }
    if (!s) return;
    if (const auto ex = exvols.find(s->market); ex != exvols.end()) p.vols = ex->second;
    p.dyn = dynMode(ladSetting(*s, "dyn", 0));
}

StopCfg stopCfgFor(const SymbolInfo& s) {
    StopCfg c;
    c.slLocal = ladSetting(s, "slWhere", 1) == 0;
    c.stLocal = ladSetting(s, "stWhere", 1) == 0;
    // A negative mode gives -1, mode 1 gives a slip of 0, and other modes take the stored slip or
    // 1.95. The pending pair below follows the same rule.
    const double m = ladSetting(s, "slMode", -1);
    c.slSlip = m < 0 ? -1 : m == 1 ? 0 : ladSetting(s, "slSlip", 1.95);
    const double p = ladSetting(s, "pendMode", -1);
    c.pendSlip = p < 0 ? -1 : p == 1 ? 0 : ladSetting(s, "pendSlip", 1.95);
    return c;
}

void stopCfgPush(const SymbolInfo& s) {
    if (stopCfgHook) stopCfgHook(s.key(), stopCfgFor(s));
}
