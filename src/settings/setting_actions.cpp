/*
 * Turns a press on a settings control into a changed value, its visible effect and a saved file.
 * The step functions at the top work out a new number within its limits; settingAction and the
 * functions after it store the result in settings::values, settings::tz or the combo and screener
 * lists. Order matters for themes: the fields are set first, then themeLoad runs, then the host
 * applies the palette, and the save and redraw come last. The combo and screener lists have their
 * own saves, and the replay groups have none.
 */
#include "settings/setting_actions.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "core/dates.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/sealed.h"
#include "settings/set_field.h"
#include "settings/settings_file.h"
#include "settings/settings_hooks.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "settings/theme_files.h"

SettingsHooks settingsHooks;
std::set<std::string, std::less<>> retroGroupsOpen;

// The sum is taken in 64 bits, so a value near the int32_t limits cannot wrap before the clamp. A
// value already out of range comes back to the nearer limit: 900 minus 10 within 5..400 gives 400.
int32_t stepWithin(int32_t v, bool plus, int32_t delta, int32_t lo, int32_t hi) {
    const int64_t n = static_cast<int64_t>(v) + (plus ? delta : -delta);
    return static_cast<int32_t>(std::clamp<int64_t>(n, lo, hi));
}

// A NaN would pass through std::clamp unchanged, because its comparisons are false, and would then
// be saved. Such a value, or an infinite one, restarts from lo, so plus gives lo + delta and minus
// gives lo.
float stepWithin(float v, bool plus, float delta, float lo, float hi) {
    if (!std::isfinite(v)) v = lo;
    return std::clamp(plus ? v + delta : v - delta, lo, hi);
}

// Up and down are not mirror images around 10: 10 goes up to 15 and 15 back to 10, but 11 goes
// down to 6, and 6 goes up to 7.
int32_t coarseStep(int32_t v, bool plus, int32_t hi) {
    if (plus) return std::min(v < 10 ? v + 1 : v + 5, hi);
    return std::max(v > 10 ? v - 5 : v - 1, 1);
}

// Both ranges test the start so that the result lands in -720..840; a step that would leave it
// gives tzWindows instead. So 780 goes up to 840 and the next plus returns to the Windows zone,
// while -720 does the same on minus.
int32_t tzStep(int32_t tz, bool plus, int32_t localOffsetMin) {
    const int32_t start = tz == settings::tzWindows ? localOffsetMin : tz;
    if (plus) return start >= -780 && start <= 780 ? start + 60 : settings::tzWindows;
    return start >= -660 && start <= 900 ? start - 60 : settings::tzWindows;
}

std::wstring tzLabel(int32_t tz) {
    // The marker is tested before the division, which would otherwise print it as an hour.
    if (tz == settings::tzWindows) return L"как в Windows";
    wchar_t b[16];
    std::swprintf(b, 16, L"UTC%+d", tz / 60);
    return b;
}

// Breaks one instant into local and UTC fields and subtracts them, or returns 0 when either
// conversion fails.
int32_t localOffsetMin() {
    const int64_t now = nowMs() / 1000;
    std::tm l{}, u{};
    if (!localFields(now, l) || !utcFields(now, u)) return 0;
    // Days differ by at most one either way; the year may too, at New Year.
    int days = l.tm_yday - u.tm_yday;
    // At New Year tm_yday drops back to 0, so its difference would be some 364 days off, and the
    // year decides the sign instead. With 02:00 on 1 January here and 23:00 on 31 December in UTC,
    // days is 1 and the result is 1440 - 1260 = 180.
    if (l.tm_year != u.tm_year) days = l.tm_year > u.tm_year ? 1 : -1;
    return days * 1440 + (l.tm_hour - u.tm_hour) * 60 + (l.tm_min - u.tm_min);
}

float dealsFontNext(float dfs) { return dfs >= 20 ? 12 : dfs + 1; }

// The amount taken off depends on the band the value is in, and a boundary belongs to the lower
// band: 10000 gives 9000, while 10500 gives 500. From 1000 down the result is 0, so a positive
// threshold never turns negative.
double densityMinus(double usd) {
    if (usd <= 1000) return 0;
    if (usd <= 10000) return usd - 1000;
    if (usd <= 100000) return usd - 10000;
    return usd - 100000;
}

namespace {

settings::Values& sv() { return settings::values; }

void themeFollowUp() {
    themeLoad();
    if (ThemeHost* h = themeHost()) h->applyTheme();
}

void flip(bool& b) { b = !b; }

}  // namespace

// A case only changes the value in memory; the shared tail saves once and asks for a full redraw
// where the case set the flag. A new case that needs the redraw has to set it itself.
void settingAction(SetCtl c, bool plus) {
    settings::Values& v = sv();
    bool redraw = false;
    switch (c) {
    case SetCtl::GridLines: flip(v.gridLines); break;
    case SetCtl::Bright: flip(v.bright); break;
    case SetCtl::Ruler0: flip(v.hruler[0]); break;
    case SetCtl::Ruler1: flip(v.hruler[1]); break;
    case SetCtl::Ruler2: flip(v.hruler[2]); break;
    case SetCtl::RowHeight: v.rowh = stepWithin(v.rowh, plus, 1.f, 9.f, 28.f); break;
    // The zone is held outside settings::Values. The computer's offset is taken anew at each
    // press, so a step away from the Windows zone starts from the offset in force now.
    case SetCtl::Zone: settings::tz = tzStep(settings::tz.load(), plus, localOffsetMin()); break;
    case SetCtl::Split: v.split = stepWithin(v.split, plus, 1.f, 1.f, 8.f); redraw = true; break;
    case SetCtl::Magnet: v.magnetpx = stepWithin(v.magnetpx, plus, 10, 5, 400); break;
    case SetCtl::ButtonAlpha: v.btna = stepWithin(v.btna, plus, 10, 10, 100); redraw = true; break;
    case SetCtl::MarkWidth: v.markw = stepWithin(v.markw, plus, 1, 1, 6); redraw = true; break;
    case SetCtl::MarkAlpha: v.markAlpha = stepWithin(v.markAlpha, plus, 10, 10, 100); redraw = true; break;
    case SetCtl::ScreenerFont: v.scrfs = stepWithin(v.scrfs, plus, 0.5f, 8.f, 24.f); break;
    case SetCtl::DealsFont: v.dfs = stepWithin(v.dfs, plus, 1.f, 10.f, 24.f); break;
    case SetCtl::PositionFont: v.plqfs[0] = stepWithin(v.plqfs[0], plus, 0.5f, 9.f, 24.f); break;
    case SetCtl::OrderPlateFont: v.plqfs[1] = stepWithin(v.plqfs[1], plus, 0.5f, 7.f, 20.f); break;
    case SetCtl::OtherPlateFont: v.plqfs[2] = stepWithin(v.plqfs[2], plus, 0.5f, 8.f, 20.f); break;
    case SetCtl::TabDealSound: flip(v.hl[4]); break;
    case SetCtl::TabDealNotice: flip(v.hl[5]); break;
    case SetCtl::LevelSound: flip(v.hl2.levelSound); break;
    case SetCtl::ClusterStore: flip(v.clstore); break;
    case SetCtl::ClusterDays: v.clDays = stepWithin(v.clDays, plus, 1, 1, 365); break;
    case SetCtl::ClusterGb: v.clGb = coarseStep(v.clGb, plus, 500); break;
    case SetCtl::Record: flip(v.retro.on); break;
    case SetCtl::RecordBefore: v.retro.beforeMin = stepWithin(v.retro.beforeMin, plus, 1, 0, 30); break;
    case SetCtl::RecordAfter: v.retro.afterMin = stepWithin(v.retro.afterMin, plus, 1, 0, 30); break;
    case SetCtl::RecordDepth: v.retro.depth = stepWithin(v.retro.depth, plus, 10, 10, 200); break;
    case SetCtl::OwnDeals: flip(v.retro.ownOrders); break;
    case SetCtl::RecordDays: v.retro.keepDays = stepWithin(v.retro.keepDays, plus, 1, 1, 365); break;
    case SetCtl::RecordGb: v.retro.maxGb = coarseStep(v.retro.maxGb, plus, 2000); break;
    case SetCtl::Squeeze: flip(v.retro.squeeze); break;
    case SetCtl::Hello: flip(v.hello); break;
    case SetCtl::DragFreeze: flip(v.dragfreeze); break;
    // Leaves before the shared tail because it has its own sequence: the choice is saved, the
    // devices are rebuilt, and only then are the windows invalidated.
    case SetCtl::GpuMonitor:
        flip(v.gpumon);
        settingsSave();
        // Each window builds its device again on the adapter the setting selects.
        if (settingsHooks.devicesRebuild) settingsHooks.devicesRebuild();
        invalidateAllWindows();
        return;
    case SetCtl::FinHide: flip(v.finhide); break;
    case SetCtl::NewsLead: v.newslead = coarseStep(v.newslead, plus, 240); break;
    // Shares dfs with the DealsFont stepper, which reaches 24, but ignores plus and wraps: a size
    // of 22 set by the stepper becomes 12 here.
    case SetCtl::DealsFontButton: v.dfs = dealsFontNext(v.dfs); break;
    }
    settingsSave();
    if (redraw) requestFullRedraw();
}

// Every window shows the new palette in full: the panels' own hashes do not
// hold their colours.
void themeBuiltIn(int32_t theme) {
    // The name goes before the load in themeFollowUp, so the built-in number is what remains
    // selected.
    sv().themename.clear();
    sv().theme = std::clamp(theme, 0, 2);
    themeFollowUp();
    settingsSave();
    requestFullRedraw();
}

// themeLoad reports a refusal by leaving themename empty, which is what the check after it relies
// on.
void themeNamed(const std::string& nameUtf8) {
    const std::string before = sv().themename;
    sv().themename = nameUtf8;
    themeLoad();
    if (sv().themename.empty()) {
        // The file went or holds no colour of ours: the theme in use stays.
        sv().themename = before;
        // The failed load is undone by loading again under the old name. If that name was empty, a
        // built-in theme was in use, and its number has not been touched.
        themeLoad();
        appJournal.add("В файле нет цветов темы", true);
    }
    if (ThemeHost* h = themeHost()) h->applyTheme();
    settingsSave();
    requestFullRedraw();
}

void uiModeSet(int32_t mode) {
    // Any value but 1 counts as 0, and uilight is kept in step with the mode. Mode 2 is set by
    // uiColourChosen, along with its colour.
    sv().uimode = mode == 1 ? 1 : 0;
    sv().uilight = mode == 1;
    themeFollowUp();
    settingsSave();
    requestFullRedraw();
    invalidateAllWindows();
}

void uiColourChosen(int32_t rgb) {
    sv().uilight = false;
    sv().uimode = 2;
    // Only the low 24 bits are colour: 0x7F123456 is stored as 0x123456.
    sv().uicolor = rgb & 0xFFFFFF;
    themeFollowUp();
    settingsSave();
    requestFullRedraw();
    invalidateAllWindows();
}

void languageSet(int32_t lang) {
    sv().lang = lang == 1 ? 1 : 0;
    settingsSave();
    requestFullRedraw();
}

void recordTradesOnly(bool tradesOnly) {
    sv().retro.dealsOnly = tradesOnly;
    settingsSave();
}

void recordRate(int32_t perSecond) {
    // Another rate returns before the field is touched, so nothing is saved either.
    if (perSecond != 1 && perSecond != 2 && perSecond != 4) return;
    sv().retro.perSecond = perSecond;
    settingsSave();
}

namespace {

// Points at the fields of one highlight row inside the settings, so the functions below can treat
// differently named fields alike. A null grad or rgb means the row has no such control, and
// callers must test it before writing.
struct HlRow {
    int32_t* width;
    int32_t max;
    bool* grad;
    int32_t* rgb;
};

// Row 0 takes the connection's own colour; rows 1..3 have their own.
HlRow hlRow(int32_t row) {
    settings::Highlights& h = sv().hl2;
    // The default branch is row 3, so a number outside 0..3 would change that row; callers check
    // with hlRowOk first.
    switch (row) {
    case 0: return {&h.width0, 12, &h.grad0, nullptr};
    case 1: return {&h.width1, 12, &h.grad1, &h.rgb1};
    case 2: return {&h.width2, 12, &h.grad2, &h.rise2};
    default: return {&h.size3, 6, nullptr, &h.rgb3};
    }
}

void hlDone() {
    settingsSave();
    requestFullRedraw();
}

bool hlRowOk(int32_t row) { return row >= 0 && row <= 3; }

}  // namespace

void hlToggle(int32_t row) {
    if (!hlRowOk(row)) return;
    // hl also holds the tab deal sound and notice at 4 and 5, which the row check keeps out of
    // reach here.
    flip(sv().hl[row]);
    hlDone();
}

void hlThickness(int32_t row, bool plus) {
    if (!hlRowOk(row)) return;
    const HlRow r = hlRow(row);
    *r.width = stepWithin(*r.width, plus, 1, 1, r.max);
    hlDone();
}

void hlGradient(int32_t row) {
    // The row is checked before hlRow is asked. Row 3 has no gradient and returns without a save
    // or redraw.
    if (!hlRowOk(row) || !hlRow(row).grad) return;
    flip(*hlRow(row).grad);
    hlDone();
}

void hlColour(int32_t row, int32_t rgb) {
    if (!hlRowOk(row) || !hlRow(row).rgb) return;
    *hlRow(row).rgb = rgb & 0xFFFFFF;
    hlDone();
}

// Row 2 has two colours: hlColour sets the rising one, and this sets the falling one.
void hlFallColour(int32_t rgb) {
    sv().hl2.fall2 = rgb & 0xFFFFFF;
    hlDone();
}

void cardUnfold(const std::wstring& title) {
    sv().sfold.erase(title);
    settingsSave();
}

void comboMarketToggle(int32_t market) {
    auto& out = comboOptions.leftOut;
    // The set holds the markets left out, so erasing one brings it back into the combo. erase
    // returns 0 when the market was not there, and only then is it inserted.
    if (!out.erase(market)) out.insert(market);
    comboSave();
}

void comboPairDelete(int32_t n) {
    // The open edit ends before the range check, so it closes even when n names no pair. Its text
    // is wiped before the field is reset.
    if (setField.id == fieldId::comboPair) {
        wipe(setField.text);
        setField = SetField{};
    }
    if (n < 0 || n >= static_cast<int32_t>(comboPairs.size())) return;
    comboPairs.erase(comboPairs.begin() + n);
    comboPairsSave();
}

void screenerMarketToggle(int32_t market) {
    // The hook hands out the template's own set, so the change is made in place; a missing hook
    // counts as no open template.
    std::set<int32_t>* markets = settingsHooks.screenerMarkets ? settingsHooks.screenerMarkets() : nullptr;
    if (!markets) return;
    if (!markets->erase(market)) markets->insert(market);
    if (settingsHooks.screenersSave) settingsHooks.screenersSave();
}

void retroGroupToggle(const std::string& key) {
    if (!retroGroupsOpen.erase(key)) retroGroupsOpen.insert(key);
}
