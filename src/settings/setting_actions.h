// What the check boxes, option buttons, plus / minus steppers and colour
// swatches of the settings pages and a few windows do: each changes one
// setting, applies it (theme, full redraw) and saves. The pages register
// these as their controls' actions while painting. UI thread only.
#pragma once
#include <cstdint>
#include <set>
#include <string>

// --- the steps themselves (pure)
// v + or - delta, stopping at the limit it would cross.
int32_t stepWithin(int32_t v, bool plus, int32_t delta, int32_t lo, int32_t hi);
float stepWithin(float v, bool plus, float delta, float lo, float hi);
// Gigabytes, days, minutes that grow by 1 below 10 and by 5 from 10 on, up to
// hi; down by 5 above 10, else by 1, to 1.
int32_t coarseStep(int32_t v, bool plus, int32_t hi);
// The ladder clock's zone (tzWindows for the Windows zone); localOffsetMin is
// the computer's offset east of UTC, where a step from tzWindows starts.
int32_t tzStep(int32_t tz, bool plus, int32_t localOffsetMin);
// "как в Windows" or "UTC%+d".
std::wstring tzLabel(int32_t tz);
// The computer's current offset east of UTC, minutes.
int32_t localOffsetMin();
// The deals window's font button: + 1, from 20 on back to 12.
float dealsFontNext(float dfs);
// The algorithms page's density-threshold minus.
double densityMinus(double usd);

// --- controls
enum class SetCtl {
    // "Внешний вид"
    GridLines, Bright, Ruler0, Ruler1, Ruler2, RowHeight, Zone, Split, Magnet, ButtonAlpha, MarkWidth,
    MarkAlpha, ScreenerFont, DealsFont, PositionFont, OrderPlateFont, OtherPlateFont,
    // "Сигналы и звуки"
    TabDealSound, TabDealNotice, LevelSound,
    // recordings and the cluster store
    ClusterStore, ClusterDays, ClusterGb, Record, RecordBefore, RecordAfter, RecordDepth, OwnDeals,
    RecordDays, RecordGb, Squeeze,
    // "Программа"
    Hello, DragFreeze, GpuMonitor,
    // other windows
    FinHide, NewsLead, DealsFontButton,
};
// A toggle ignores `plus`; a stepper goes up for plus, else down.
void settingAction(SetCtl c, bool plus = true);

// Theme buttons: built-in theme 0..2, a named theme, the interface mode 0 / 1.
// A named theme whose file holds no colour is refused (the journal says so)
// and the theme in use stays. Every window is redrawn in full.
void themeBuiltIn(int32_t theme);
void themeNamed(const std::string& nameUtf8);
void uiModeSet(int32_t mode);
// The colour the editor of "Свой цвет" reports (the button itself changes nothing).
void uiColourChosen(int32_t rgb);
void languageSet(int32_t lang);
// "Все стаканы" (0) / "Только сделки" (1); "Стакан, раз в секунду" 1, 2 or 4.
void recordTradesOnly(bool tradesOnly);
void recordRate(int32_t perSecond);

// Highlight rows 0..3.
void hlToggle(int32_t row);
void hlThickness(int32_t row, bool plus);
void hlGradient(int32_t row);
void hlColour(int32_t row, int32_t rgb);
void hlFallColour(int32_t rgb);

// A folded card's mark: unfolds it.
void cardUnfold(const std::wstring& title);
// "Подключения в комбо:" option of a market.
void comboMarketToggle(int32_t market);
// The delete mark of combo pair line n (ends an edit of that line unsaved).
void comboPairDelete(int32_t n);
// A market option of the screener template page: toggles the market in the
// template being edited, then screeners.txt is written (settings.txt is not);
// nothing while no template is being edited.
void screenerMarketToggle(int32_t market);

// The replay window's expanded groups of the recordings table, by group key;
// a group header toggles its key. Kept for the run only: nothing is saved.
extern std::set<std::string, std::less<>> retroGroupsOpen;
void retroGroupToggle(const std::string& key);
