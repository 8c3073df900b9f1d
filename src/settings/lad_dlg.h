// The ladder-settings dialog model: the dialog context, the working copy of
// the scoped ladder settings with its baseline, the carrier keys ("_v0".."_v4",
// "_fast", "_stopPct", "_stopKeep", "_dust") that bring values kept in other
// files into the window and back, the edits, the reset and the apply that
// hands every value to its home. UI thread only; no locks.
//
// The panels live above this layer: their owner installs a LadPanels.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"
#include "settings/lad_cfg.h"

struct LadDlgState {
    int32_t panelId = 0;        // 0: not opened from a ladder
    int32_t level = 0;          // 0 coin, 1 connection, 2 all connections
    Exch market = 0;
    std::string coinScope;      // symbol key; empty when not opened from a ladder
    std::string connScope;      // "ex:" + market index; empty for all connections
    std::wstring marketName;
    std::wstring pairText;
    bool dirty = false;
};
extern LadDlgState ladDlg;
extern LadCfg ladWork;          // the working copy
extern LadCfg ladBaseline;      // the working copy as ladDlgBegin left it

using Vols = std::array<double, 5>;

// One open panel as the dialog reads it.
struct LadPanelInfo {
    int32_t id = 0;
    std::string key;            // symbol key; empty when none
    bool hasMarket = false;
    Exch market = 0;
    bool ladder = false;
    bool replay = false;
    Vols vols{};
    int32_t dyn = 0;            // averaging mode
    int32_t clusterMin = 0;
};
// What the dialog asks of the panels and of the accounts above this layer.
class LadPanels {
public:
    virtual ~LadPanels() = default;
    virtual std::vector<LadPanelInfo> panels() = 0;
    virtual void setVols(int32_t id, const Vols& v) = 0;
    virtual void setDyn(int32_t id, int32_t mode) = 0;
    // Takes the minutes and trims the panel's cluster data.
    virtual void setClusterMin(int32_t id, int32_t minutes) = 0;
    virtual void storeParams(int32_t id) = 0;
    // Socket-fed account state of the market: supported, and its reset.
    virtual bool fastSupported(Exch market) = 0;
    virtual void fastReset(Exch market) = 0;
    // The live account's stop range, when the account exists.
    virtual void liveStopRange(double pct, bool keep) = 0;
};
// nullptr: no panels (and no account).
void setLadPanels(LadPanels* p);

constexpr Vols defaultVols{50, 100, 250, 500, 1000};

// The scope of the current level: the coin scope, the connection scope or "*".
std::string ladScopeKey();

void ladDlgBegin();
double ladDlgValue(std::string_view scope, std::string_view key, double def);
bool ladKeySet(std::string_view scope, std::string_view key);
double ladDlgEffective(std::string_view scope, std::string_view key, double def);
bool settingDiffers(std::string_view scope, std::string_view key);
void ladDlgSet(std::string_view scope, std::string_view key, double value);
struct VolsRead {
    Vols v{};
    bool allAboveZero = false;
};
VolsRead ladDlgVolumes(std::string_view scope);
// Asks with a yes/no question, then removes the current scope's own values.
void ladDlgReset();

// Edits the window binds to its widgets; each marks the dialog dirty.
void ladDlgRemove(std::string_view scope, std::string_view key);
void ladDlgCoinVolsOff();
// Check boxes and the fast-model and keep-stop boxes: `shownOn` is what the
// window showed before the click.
void ladDlgToggle(std::string_view scope, std::string_view key, bool shownOn);
struct NumberField {
    std::string key;
    std::string scope;
    double lower = 0, upper = 0, step = 1;
    int decimals = 0;
};
void ladDlgStep(const NumberField& f, bool plus);

// "Применить": commits the open text field, then turns the working copy into
// the applied store and carries the values to their homes.
void ladDlgApply();

// Start-up: lets ladAllSet re-seed the working copy while it has no edits.
void installLadDlg();
