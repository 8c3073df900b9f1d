// The algorithm settings map (algos.txt) and the edits of the algorithm pages:
// every control changes one value of a key's AlgoCfg through algoCfgEdit,
// which first gives a key without an entry its own copy of its market's
// default and then rewrites algos.txt. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/symbols.h"
#include "features/algos/algo_cfg.h"

// Coin keys ("BNF:BTCUSDT") and market defaults ("def:" + market index),
// ordered by bytes.
extern std::map<std::string, AlgoCfg, std::less<>> algoCfgs;

// The record a settings text is read into: the values of a fresh entry,
// which show only where a text (of algos.txt or a preset) lacks values.
AlgoCfg algoEntryDefaults();
// The market default of a coin key ("def:" + the index of the code before the
// first ':'), else the built-in default: also for a "def:" key itself, a key
// without ':', a code that is not a market, or a market without a default.
const AlgoCfg& algoCfgMarketDefault(std::string_view key);
// The key's own entry, else algoCfgMarketDefault of it.
const AlgoCfg& algoCfgByKey(std::string_view key);
// The settings that serve a symbol: its coin's entry, else its market's
// default ("def:" + its market index), else the built-in default.
const AlgoCfg& algoCfgFor(const SymbolInfo& s);
// The key's entry, else a copy of its market default in one scratch record
// that the next call overwrites: a key's values shown without making an entry.
const AlgoCfg& algoCfgCopy(std::string_view key);

using AlgoEdit = std::function<void(AlgoCfg&)>;
// Runs the edit on the key's entry (made first as a copy of the key's market
// default when missing), then algosSave.
void algoCfgEdit(std::string_view key, const AlgoEdit& edit);
// A control's click action: the edit bound to the page's key at the time of
// binding (algoPageKey() while the page paints), so a click after the page
// moved on still edits the key that was shown.
std::function<void()> algoBound(AlgoEdit edit);

// The algorithms page's own state (the settings window draws it): the coin
// shown (empty: the list of running algorithms), its market as "ex:" + the
// market index, the market's display name, the coin's pair, and whether the
// market's default set is shown instead of the coin's own. Whether the
// preset-name row is open is presetNaming (settings/set_field.h): the name's
// commit closes the row.
struct AlgoPageState {
    std::string coinKey;
    std::string marketKey;
    std::string marketName;
    std::wstring pairText;
    bool showDefaults = false;
};
extern AlgoPageState algoPage;
// The key the page edits: "def:" + the market index while the default set is
// shown (of a page opened for a coin), else the page's coin key.
std::string algoPageKey();
// Back to the list of running algorithms (the page opened from the menu).
void algoPageReset();

// The 38 values blank-separated, flags as 0 / 1, reals in "%g" form.
std::string algoCfgToText(const AlgoCfg& c);
// algos.txt: per entry in key order the key, a blank, the text form, LF.
std::string algosText();
// Queues algos.txt whole for the file writer (temporary file, then rename; a
// failed write is retried there, the old file kept meanwhile). True once
// queued. Tests count the saves through algosSaveHook.
bool algosSave();
extern std::function<void()> algosSaveHook;
// Reads algos.txt into algoCfgs: a line is taken when its key holds ':', does
// not begin with "ex:" and its values are accepted; a later line of one key
// wins. Lines left out are counted in one day-log line.
void algosLoad();
// The parser behind algosLoad; returns the number of lines left out.
std::size_t algosParse(std::string_view text, std::map<std::string, AlgoCfg, std::less<>>& out);

// --- money amounts ("Плотность не меньше, $")
// Up: + 1000 below 10000, + 10000 below 100000, else + 100000.
double moneyUp(double usd);
// Down by the step that "up" takes from the result: at or below 1000 to 0,
// from 200000 on − 100000, from 20000 on − 10000, else − 1000; so down undoes
// up (100500 → 90500 → 100500).
double moneyDown(double usd);

// --- editors of the algorithm cards, one per control; each takes the
// AlgoCfg of the card's key (bind it with algoCfgEdit).
namespace algoEdit {
// "Перекидка", card "Плотность": the density threshold's minus (densityMinus:
// 10500 gives 500) and its plus (moneyUp).
void flipDensityDown(AlgoCfg& c);
void densityUp(AlgoCfg& c);
// "Выход": the money stepper down.
void exitDensityDown(AlgoCfg& c);
// "Зона поиска от клика, %": ± 0.1 rounded to 0.1, not below 0.1.
void zoneDown(AlgoCfg& c);
void zoneUp(AlgoCfg& c);
// "Дальность, % (0 — везде)": ± 0.5 rounded to 0.1, not below 0.
void rangeDown(AlgoCfg& c);
void rangeUp(AlgoCfg& c);
// "Отступ от плотности, тиков": − 1 not below 0, + 1 without a limit.
void offsetDown(AlgoCfg& c);
void offsetUp(AlgoCfg& c);
// "Задержка реакции, мс": − 50 not below 0, + 50 without a limit.
void delayDown(AlgoCfg& c);
void delayUp(AlgoCfg& c);
// "Быстрые переезды и снятия" of the "Перекидка" and "Выход" cards.
void fastMovesToggle(AlgoCfg& c);
// Check boxes of the "Перекидка" page.
void placeWithoutDensityToggle(AlgoCfg& c);
void followDensityToggle(AlgoCfg& c);
void dropWhenGoneToggle(AlgoCfg& c);
void countHeldCoinsToggle(AlgoCfg& c);
void reverseToggle(AlgoCfg& c);
void autoModeToggle(AlgoCfg& c);
// Option buttons: the automatic mode's side; the stop mode, which also sets
// the stop value (20 for ticks, else 0.5).
AlgoEdit autoSideSet(int32_t side);
AlgoEdit stopModeSet(int32_t mode);
// "Прострелы": the ladder's side, the after-fill option, adding a level (the
// first {3 %, 50 $}, then the last one's copy 3 % further, at most 6) and
// removing level n (the later ones move up; at least one level stays).
AlgoEdit ladderSideSet(int32_t side);
AlgoEdit afterFillSet(int32_t option);
void levelAdd(AlgoCfg& c);
AlgoEdit levelRemove(int32_t n);
}  // namespace algoEdit

// --- changes that first switch off the running algorithms they concern
// Whether a change of the edited key's settings concerns the algorithm
// running on a coin: the coin's own key, or, for a market default "def:N",
// a coin of market N that has no entry of its own (the coins of other
// markets take other defaults and keep running).
bool algoCfgConcerns(std::string_view editedKey, std::string_view coinKey);
// Switches off, with the reason, every running algorithm that
// algoCfgConcerns the key. Installed by the owner of the running algorithms;
// empty: none run.
extern std::function<void(std::string_view key, std::string_view reasonUtf8)> algoOffConcerned;
constexpr const char* demoChangedReason = "Алгоритм выключен — сменён счёт (Демо)";
constexpr const char* kindChangedReason = "Алгоритм выключен — сменён на другой";
constexpr const char* useDefaultReason = "Алгоритм выключен — монета берёт «По умолчанию»";
// "Демо: торговать демо-счётом": switch off, then flip `demo` of the key.
void algoDemoToggle(std::string_view key);
// The kind menu's command c (> 0: kind c − 1). Nothing for c <= 0, a kind
// outside 0..2 or the key's current kind; else switch off, then store it.
// True when the kind changed (the caller then redraws every window).
bool algoChooseKind(std::string_view key, int32_t command);
// The kind button: a menu at the cursor offers the three kinds (commands 1
// to 3); the choice goes to algoChooseKind and, when the kind changed, every
// window is redrawn.
void algoKindMenu(std::string_view key);
// "Брать «По умолчанию»": commits the field being edited, switches off the
// algorithms of the page's coin, drops the coin's own entry and saves.
void algoUseDefault();

// One item of a popup menu of the algorithms page: a command of 0 is a
// separator when its text is empty, else a submenu of its sub items (which
// may be none).
struct AlgoMenuItem {
    int32_t command = 0;
    std::wstring text;
    std::vector<AlgoMenuItem> sub;
};
enum class MenuButton { Left, Right };
// Tracks a popup menu at the cursor and returns the chosen command (0 for
// none). Installed by the shell; empty: no choice is made.
extern std::function<int32_t(const std::vector<AlgoMenuItem>& items, MenuButton button)> algoMenuHook;

// The typed entry of the algorithms page: stores value n (0 density, 2 zone,
// 3 offset, 4 delay, 5 stop, 6 re-place, 7 range, 10 + 2j / 11 + 2j level j's
// distance / volume) through algoCfgEdit of the key; false for a key that is
// no coin or market default (the page shows none) and for other n. The field
// commit has applied the lower limits and the rounding already.
bool algoValueSet(std::string_view key, int32_t n, double value);
