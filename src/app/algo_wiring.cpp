/*
 * Connects the algorithm framework to the shell, the ladders and the settings by filling their
 * function hooks, so those parts reach it through pointers. installAlgoHooks does the assigning;
 * afterwards the ticks, the Esc route and the ladders' redraw hash call back into the functions
 * here. They share algoOnSet, the ids of the algorithms that are switched on.
 */
#include "app/algo_wiring.h"

#include <set>

#include "accounts/conns.h"
#include "app/app_tick.h"
#include "app/combo_window.h"
#include "app/dialogs.h"
#include "app/layout_tools.h"
#include "app/openers.h"
#include "app/paint.h"
#include "app/redraw.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "core/mono_clock.h"
#include "features/algos/algo_exit.h"
#include "features/algos/algo_hist_window.h"
#include "features/algos/algo_list_page.h"
#include "features/algos/algo_off.h"
#include "features/algos/algo_presets.h"
#include "features/algos/algo_restore.h"
#include "features/algos/algo_runtime.h"
#include "ladder/ladder_hash.h"
#include "ladder/panel.h"
#include "settings/set_field.h"
#include "ui/text_table.h"

namespace {

// The ALG badge of a ladder as its redraw hash sees it: 2 while an algorithm
// serves the panel; while that algorithm shows a highlight, its value, and in
// every other 500-ms phase the blink (in its position colour when the
// algorithm holds one).
double algoBadgeOf(const Panel& p) {
    const std::int32_t id = algoPanelOf(p);
    if (id == 0) return 0;
    const auto it = algoHighlight.find(id);
    if (it == algoHighlight.end()) return 2;
    // The highlight is folded to 32 bits and scaled by 16, which leaves the low four bits free for
    // the 2 and for the blink's 4 or 8: a fold of 3 gives 50, and 54 or 58 in the lit phase. The
    // sum stays far below 2^53, so the double holds it exactly.
    double v = 2 + 16.0 * static_cast<double>(static_cast<std::uint32_t>(it->second ^ (it->second >> 32)));
    if ((static_cast<std::uint64_t>(uptimeMs()) / 500) % 2 == 0) v += algoInPosition(id) ? 8 : 4;
    return v;
}

void orphanAlgos() {
    const std::set<std::int32_t> running = algoOnSet;   // switching off changes the set
    for (std::int32_t id : running)
        if (!panelOf(id)) algoOff(id, noLadderReason);
}

}  // namespace

// The question is worded by the number of running panels and by whether one of them holds a
// position. With none running the close goes on unasked.
bool algosAskOnClose(void* owner) {
    const int running = countAlgoPanels();
    if (running == 0) return true;
    bool inPosition = false;
    for (std::int32_t id : algoOnSet)
        if (panelOf(id) && algoInPosition(id)) inPosition = true;
    return askWarnYesNo(owner, tr(algoExitQuestion(running, inPosition)), L"Vantrel Dovarin");
}

// Returns an empty string when the point hits no row or the row's key resolves to no symbol.
std::string algoHistTicker(float x, float y) {
    const std::string key = ahRowKeyAt(x, y);
    if (key.empty()) return {};
    const SymbolInfo s = symbolByKey(key);
    return s.symbol.empty() ? std::string() : symbolCopyText(s);
}

void installAlgoHooks() {
    algoOffConcerned = algoOffConcernedBy;
    panelCloseHook = algoFollowCoin;
    algoAskHook = askWarnYesNo;
    algoMenuHook = algoTrackMenu;
    algoExitSys.pump = algoExitPump;
    algoHistOpen = [] { openers::algoHistoryWin(); };
    algoWinHooks.showPanel = [](const std::string& key) { showPanel(key, 0); };
    algoWinHooks.openWhere = openWhereText;
    algoWinHooks.marketPicker = [](const std::string& coin, int market, const std::string& key) {
        comboOpen(coin, market, key);
    };

    ProcRoutes& r = procRoutes();
    r.algoCloseLadderAsk = [](const std::vector<std::int32_t>& ids) { return algoCloseLadderAsk(nullptr, ids); };
    // Esc over a ladder switches off the algorithm that serves it.
    r.escAlgoOff = [](Panel& p) {
        // False reports that no algorithm serves this ladder, so nothing was switched off.
        const std::int32_t id = algoPanelOf(p);
        if (id == 0) return false;
        algoOff(id, escOffReason);
        invalidateAll();
        return true;
    };

    TickHooks& t = tickHooks();
    t.orphanAlgos = orphanAlgos;
    t.algoRestoreTick = algoRestoreTick;
    ladderHashHooks().algoBadge = algoBadgeOf;
    openerHooks().algoPageReset = algoPageReset;
    fieldHooks.presetSave = algoPresetSave;
}
