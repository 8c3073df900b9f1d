/*
 * Keeps algorithm settings in one map and covers their lookup, editing and text file. A lookup
 * goes from the key's own entry to the "def:" entry of its market and then to the built-in
 * defaults, without creating anything. An edit passes through algoCfgEdit, which first copies the
 * inherited values into an entry for that key, then changes it and saves the whole map. The
 * functions in algoEdit are single changes to be passed to it. Changing the kind or the demo flag,
 * or going back to defaults, calls algoOffConcerned before the map is touched.
 */
#include "features/algos/algo_edit.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/globals.h"
#include "core/markets.h"
#include "features/algos/algo_default.h"
#include "features/algos/algo_runtime.h"
#include "settings/settings_hooks.h"
#include "ui/text_table.h"
#include "settings/set_field.h"
#include "settings/setting_actions.h"
#include "settings/text_lines.h"

// std::less<> lets find and count take a string_view without building a string. References to
// entries stay valid until that entry is erased.
std::map<std::string, AlgoCfg, std::less<>> algoCfgs;
// When set, this takes the place of the file write in algosSave.
std::function<void()> algosSaveHook;
std::function<void(std::string_view, std::string_view)> algoOffConcerned;
std::function<int32_t(const std::vector<AlgoMenuItem>&, MenuButton)> algoMenuHook;
AlgoPageState algoPage;

namespace {

constexpr std::string_view defPrefix = "def:";

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Rounding after each step keeps binary fractions from adding up over many clicks.
double tenths(double v) { return std::round(v * 10) / 10; }

}  // namespace

// Start values for a line being parsed, so a record without pairs keeps volumes of 50 to 300. They
// are not the values a coin without an entry uses.
AlgoCfg algoEntryDefaults() {
    AlgoCfg c;
    c.minDensityUsd = 50000;
    const double usd[6] = {50, 100, 150, 200, 250, 300};
    std::copy(usd, usd + 6, c.levelUsd);
    return c;
}

// The part before the colon is turned into a market number, and "def:" plus that number is looked
// up. A "def:" key is itself a market default, so it goes straight to the built-in values.
const AlgoCfg& algoCfgMarketDefault(std::string_view key) {
    const std::size_t colon = key.find(':');
    if (colon == std::string_view::npos || startsWith(key, defPrefix)) return defaultAlgoCfg();
    Exch e = -1;
    if (!parseMarket(key.substr(0, colon), e)) return defaultAlgoCfg();
    const auto it = algoCfgs.find(std::string(defPrefix) + std::to_string(e));
    return it != algoCfgs.end() ? it->second : defaultAlgoCfg();
}

const AlgoCfg& algoCfgByKey(std::string_view key) {
    const auto it = algoCfgs.find(key);
    return it != algoCfgs.end() ? it->second : algoCfgMarketDefault(key);
}

const AlgoCfg& algoCfgFor(const SymbolInfo& s) { return algoCfgByKey(algoCoinKey(s)); }

// Without an entry, the result is one shared scratch object that the next such call overwrites, so
// use or copy it before calling again.
const AlgoCfg& algoCfgCopy(std::string_view key) {
    if (const auto it = algoCfgs.find(key); it != algoCfgs.end()) return it->second;
    static AlgoCfg scratch;
    scratch = algoCfgMarketDefault(key);
    return scratch;
}

std::string algoPageKey() {
    // The first three characters of marketKey are swapped for "def:", so "ex:5" gives "def:5". A
    // shorter marketKey falls back to the coin.
    if (algoPage.showDefaults && algoPage.marketKey.size() > 3) return "def:" + algoPage.marketKey.substr(3);
    return algoPage.coinKey;
}

void algoPageReset() {
    algoPage.coinKey.clear();
    algoPage.marketKey.clear();
}

void algoCfgEdit(std::string_view key, const AlgoEdit& edit) {
    auto it = algoCfgs.find(key);
    // Copy before inserting: the market default is a reference into the map.
    if (it == algoCfgs.end()) it = algoCfgs.emplace(std::string(key), AlgoCfg(algoCfgMarketDefault(key))).first;
    // An empty edit still leaves the new entry in place and saves it.
    if (edit) edit(it->second);
    algosSave();
}

// The key is taken now, not when the action runs, so turning to another coin in between does not
// redirect the edit.
std::function<void()> algoBound(AlgoEdit edit) {
    return [key = algoPageKey(), edit = std::move(edit)] { algoCfgEdit(key, edit); };
}

// The order must match readAlgoCfg value for value, since the text has no names. Only d leaves out
// the blank before the first value, so the record has to start with a number written by d.
std::string algoCfgToText(const AlgoCfg& c) {
    std::string o;
    auto d = [&](double v) { o += (o.empty() ? "" : " ") + numG(v); };
    auto i = [&](int32_t v) { o += " " + std::to_string(v); };
    auto f = [&](uint8_t v) { o += v ? " 1" : " 0"; };
    d(c.minDensityUsd);
    d(c.spare);
    f(c.zoneSet);
    d(c.zonePct);
    i(c.offsetTicks);
    f(c.placeWithoutDensity);
    f(c.followDensity);
    f(c.dropWhenGone);
    i(c.delayMs);
    f(c.reverseWithPosition);
    f(c.autoMode);
    i(c.autoSide);
    i(c.stopMode);
    d(c.stopValue);
    f(c.demo);
    i(c.kind);
    i(c.ladderSide);
    i(c.levelCount);
    d(c.replacePct);
    i(c.afterFill);
    for (int n = 0; n < 6; ++n) {
        d(c.levelPct[n]);
        d(c.levelUsd[n]);
    }
    d(c.rangePct);
    d(c.tuneRatio);
    d(c.tuneUsd);
    d(c.tuneLimit);
    f(c.countHeldCoins);
    f(c.fastMoves);
    return o;
}

std::string algosText() {
    std::string o;
    for (const auto& [key, cfg] : algoCfgs) o += key + " " + algoCfgToText(cfg) + "\n";
    return o;
}

// True means that the text was queued or the hook was called, not that it has reached the disk.
bool algosSave() {
    if (algosSaveHook) {
        algosSaveHook();
        return true;
    }
    // Every edit of a value saves: the disk is the writer thread's business.
    queueFileWrite(dataDir() + L"\\algos.txt", algosText());
    return true;
}

// Adds to out without clearing it, and a later line with the same key wins. Returns the number of
// refused lines; blank ones do not count.
std::size_t algosParse(std::string_view text, std::map<std::string, AlgoCfg, std::less<>>& out) {
    std::size_t bad = 0;
    for (std::string_view line : textLines(text)) {
        LineWords w(line);
        std::string_view key;
        if (!w.next(key)) continue;   // blank line
        AlgoCfg c = algoEntryDefaults();
        std::istringstream in{std::string(w.rest())};
        if (key.find(':') == std::string_view::npos || startsWith(key, "ex:") || !readAlgoCfg(in, c)) {
            ++bad;
            continue;
        }
        out[std::string(key)] = c;
    }
    return bad;
}

void algosLoad() {
    const std::size_t bad = algosParse(loadStateFile(dataDir() + L"\\algos.txt").text, algoCfgs);
    if (!bad) return;
    DayLog::write("algos.txt: пропущено строк: " + std::to_string(bad) + " (неверный ключ или значения)", true);
    // The next save writes only what the map holds, so the skipped lines would be lost from the
    // file without this.
    keepAsideBeforeWrite(dataDir() + L"\\algos.txt", "строки пропущены");
}

// The step grows with the amount: 9000 becomes 10000, which then becomes 20000, and 100000 becomes
// 200000.
double moneyUp(double usd) {
    if (usd < 10000) return usd + 1000;
    if (usd < 100000) return usd + 10000;
    return usd + 100000;
}

// The limits are twice those of moneyUp so that a step down undoes a step up: 20000 returns to
// 10000, while 19000 goes to 18000.
double moneyDown(double usd) {
    if (usd <= 1000) return 0;
    if (usd >= 200000) return usd - 100000;
    if (usd >= 20000) return usd - 10000;
    return usd - 1000;
}

namespace algoEdit {

void flipDensityDown(AlgoCfg& c) { c.minDensityUsd = densityMinus(c.minDensityUsd); }
// A negative threshold counts as 0, so the first step gives 1000.
void densityUp(AlgoCfg& c) { c.minDensityUsd = moneyUp(std::max(c.minDensityUsd, 0.0)); }
void exitDensityDown(AlgoCfg& c) { c.minDensityUsd = moneyDown(c.minDensityUsd); }
// The zone never drops below 0.1, as a zone of 0 would cover nothing.
void zoneDown(AlgoCfg& c) { c.zonePct = std::max(0.1, tenths(c.zonePct - 0.1)); }
void zoneUp(AlgoCfg& c) { c.zonePct = std::max(0.1, tenths(c.zonePct + 0.1)); }
void rangeDown(AlgoCfg& c) { c.rangePct = std::max(0.0, tenths(c.rangePct - 0.5)); }
void rangeUp(AlgoCfg& c) { c.rangePct = std::max(0.0, tenths(c.rangePct + 0.5)); }
// The plus steps have no upper limit of their own; they only stop short of
// overflowing the stored 32-bit value.
void offsetDown(AlgoCfg& c) { c.offsetTicks = std::max(0, c.offsetTicks - 1); }
void offsetUp(AlgoCfg& c) {
    if (c.offsetTicks < INT32_MAX) ++c.offsetTicks;
}
void delayDown(AlgoCfg& c) { c.delayMs = std::max(0, c.delayMs - 50); }
void delayUp(AlgoCfg& c) {
    if (c.delayMs <= INT32_MAX - 50) c.delayMs += 50;
}
void fastMovesToggle(AlgoCfg& c) { c.fastMoves = c.fastMoves ? 0 : 1; }
void placeWithoutDensityToggle(AlgoCfg& c) { c.placeWithoutDensity = c.placeWithoutDensity ? 0 : 1; }
void followDensityToggle(AlgoCfg& c) { c.followDensity = c.followDensity ? 0 : 1; }
void dropWhenGoneToggle(AlgoCfg& c) { c.dropWhenGone = c.dropWhenGone ? 0 : 1; }
void countHeldCoinsToggle(AlgoCfg& c) { c.countHeldCoins = c.countHeldCoins ? 0 : 1; }
void reverseToggle(AlgoCfg& c) { c.reverseWithPosition = c.reverseWithPosition ? 0 : 1; }
void autoModeToggle(AlgoCfg& c) { c.autoMode = c.autoMode ? 0 : 1; }

AlgoEdit autoSideSet(int32_t side) {
    return [side](AlgoCfg& c) { c.autoSide = side; };
}
AlgoEdit stopModeSet(int32_t mode) {
    return [mode](AlgoCfg& c) {
        c.stopMode = mode;
        // The old distance means nothing in the new unit, so it is replaced: 20 for ticks, 0.5 for
        // the other modes.
        c.stopValue = mode == 1 ? 20.0 : 0.5;
    };
}
AlgoEdit ladderSideSet(int32_t side) {
    return [side](AlgoCfg& c) { c.ladderSide = side; };
}
AlgoEdit afterFillSet(int32_t option) {
    return [option](AlgoCfg& c) { c.afterFill = option; };
}

// The new level lies 3 further out with the same volume. With 3, 5, 8 in use, the fourth becomes
// 11 and overwrites the 12 stored there.
void levelAdd(AlgoCfg& c) {
    if (c.levelCount >= 6) return;
    if (c.levelCount <= 0) {
        c.levelPct[0] = 3;
        c.levelUsd[0] = 50;
        c.levelCount = 1;
        return;
    }
    const int last = c.levelCount - 1;
    c.levelPct[last + 1] = c.levelPct[last] + 3;
    c.levelUsd[last + 1] = c.levelUsd[last];
    ++c.levelCount;
}

// n counts from 0, and the last remaining level cannot be removed. Unused slots move too: removing
// 1 from 3, 5, 8, 12, 16, 20 leaves 3, 8, 12, 16, 20, 20.
AlgoEdit levelRemove(int32_t n) {
    return [n](AlgoCfg& c) {
        if (n < 0 || n >= c.levelCount || c.levelCount <= 1) return;
        for (int i = n; i < 5; ++i) {
            c.levelPct[i] = c.levelPct[i + 1];
            c.levelUsd[i] = c.levelUsd[i + 1];
        }
        --c.levelCount;
    };
}

}  // namespace algoEdit

// Editing "def:5" concerns a coin of market 5 only while the coin has no entry of its own, because
// its own entry hides the default.
bool algoCfgConcerns(std::string_view editedKey, std::string_view coinKey) {
    if (coinKey == editedKey) return true;
    if (!startsWith(editedKey, defPrefix) || algoCfgs.count(coinKey)) return false;
    Exch e = -1;
    return parseMarket(coinKey.substr(0, coinKey.find(':')), e) &&
           editedKey.substr(defPrefix.size()) == std::to_string(e);
}

void algoDemoToggle(std::string_view key) {
    if (algoOffConcerned) algoOffConcerned(key, demoChangedReason);
    algoCfgEdit(key, [](AlgoCfg& c) { c.demo = c.demo ? 0 : 1; });
}

// Commands count from 1 and kinds from 0, so 1 to 3 select kinds 0 to 2. A command of 0 means
// nothing was chosen. Choosing the current kind neither stops nor saves anything.
bool algoChooseKind(std::string_view key, int32_t command) {
    const int32_t kind = command - 1;
    if (command <= 0 || kind > 2 || kind == algoCfgByKey(key).kind) return false;
    if (algoOffConcerned) algoOffConcerned(key, kindChangedReason);
    algoCfgEdit(key, [kind](AlgoCfg& c) { c.kind = kind; });
    return true;
}

void algoKindMenu(std::string_view key) {
    const std::vector<AlgoMenuItem> items = {
        {1, tr(L"Перекидка"), {}}, {2, tr(L"Прострелы"), {}}, {3, tr(L"Выход"), {}}};
    const int32_t command = algoMenuHook ? algoMenuHook(items, MenuButton::Right) : 0;
    if (algoChooseKind(key, command)) invalidateAllWindows();
}

void algoUseDefault() {
    // Has to come before the erase, since a later commit that edits this key would create the
    // entry again.
    fieldCommit();
    const std::string key = algoPage.coinKey;
    if (algoOffConcerned) algoOffConcerned(key, useDefaultReason);
    algoCfgs.erase(key);
    algosSave();
}

// Sets one value by number and refuses numbers without a field, such as 1, 8 and 9. From 10 to 21,
// even numbers are distances and odd ones volumes: 12 and 13 both belong to the second level.
bool algoValueSet(std::string_view key, int32_t n, double value) {
    if (key.find(':') == std::string_view::npos || startsWith(key, "ex:")) return false;
    double AlgoCfg::*real = nullptr;
    int32_t AlgoCfg::*whole = nullptr;
    switch (n) {
    case 0: real = &AlgoCfg::minDensityUsd; break;
    case 2: real = &AlgoCfg::zonePct; break;
    case 3: whole = &AlgoCfg::offsetTicks; break;
    case 4: whole = &AlgoCfg::delayMs; break;
    case 5: real = &AlgoCfg::stopValue; break;
    case 6: real = &AlgoCfg::replacePct; break;
    case 7: real = &AlgoCfg::rangePct; break;
    default:
        if (n < 10 || n > 21) return false;
    }
    // Whole fields drop the fraction, and the value is clamped first because converting one
    // outside the 32-bit range is undefined.
    algoCfgEdit(key, [&](AlgoCfg& c) {
        if (real) c.*real = value;
        else if (whole) c.*whole = static_cast<int32_t>(std::clamp(value, double(INT32_MIN), double(INT32_MAX)));
        else if (n % 2 == 0) c.levelPct[(n - 10) / 2] = value;
        else c.levelUsd[(n - 11) / 2] = value;
    });
    return true;
}

