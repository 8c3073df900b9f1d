// The start-up of a new combo window: its panels bound to their symbols in
// two waves (the ladders at once, the charts once no ladder has been bound
// for 300 ms), and one day-log line on how long its ladders took to come
// online. The tick step comboWarmup; UI thread only, like the queues below,
// which the combo window opener fills.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/market.h"

constexpr int64_t comboChartWaitMs = 300;     // quiet time after the last ladder bound
constexpr int64_t comboWatchMs = 30000;       // how long a new window is followed

struct ComboBind {
    int panelId = 0;
    std::string key;   // catalogue key of the panel's symbol
};

struct ComboWatch {
    std::string name;               // base coin of the window's first symbol
    int64_t openedMs = 0;           // system tick at opening
    std::vector<int> panelIds;      // the window's ladders, in column order
    std::map<int, int64_t> firstOnline;   // panel id -> tick first seen online
};

// What the step sees of a panel; `exists` false for a closed one.
struct ComboPanel {
    bool exists = false;
    bool chart = false;             // a candle chart (else a ladder)
    std::string key;                // empty until bound
    std::shared_ptr<Market> market; // null until bound
};

// The panel layer installs these at start-up (panels live above this layer).
struct ComboHooks {
    std::function<ComboPanel(int panelId)> panel;
    std::function<void(int panelId, const std::string& key)> bind;   // sets the panel's symbol
    std::function<void()> layoutChanged;                             // have the layout saved
    std::function<int64_t()> nowMs;                                  // system tick; default uptimeMs
    std::function<void(std::string_view line)> log;                  // default the daily log
};
void setComboHooks(ComboHooks hooks);
// The hooks as they were installed, before the defaults fill the empty ones.
const ComboHooks& comboHooks();

extern std::deque<ComboBind> comboBinds;
extern std::vector<ComboWatch> comboWatches;
extern int64_t comboLastBindMs;   // tick of the last step that bound a ladder

// The tick step "такт: комбо". Does nothing while both lists are empty.
void comboWarmup();
