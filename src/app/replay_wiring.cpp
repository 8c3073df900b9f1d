/*
 * Connects the recordings window and the replay to the rest of the program by filling hook structs
 * with functions and small lambdas. installReplayHooks is the entry point and runs
 * installReplayWindow first; after that, control arrives only through the hooks: paint, keys,
 * mouse presses and ticks. Handlers that change what the window shows end in repaintReplayWin, and
 * the repaint comes back through the drawKind hook to paintReplayWin. Scroll offsets exist twice,
 * in the shell's toolState and in the window's own state, and each paint brings the two into line.
 * A finished download hands over its segment through rwOpenReq, a flag plus data under rwMutex.
 */
#include "app/replay_wiring.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_tick.h"
#include "app/dialogs.h"
#include "app/openers.h"
#include "app/paint.h"
#include "app/pointer_os.h"
#include "app/panel_menu.h"
#include "app/redraw.h"
#include "app/retro_open.h"
#include "app/retro_server_dlg.h"
#include "app/settings_data.h"
#include "app/settings_scope.h"
#include "app/tool_input.h"
#include "app/vid_job.h"
#include "app/windows.h"
#include "core/dates.h"
#include "core/markets.h"
#include "features/clusters/cls_store.h"
#include "features/deals/deal_build.h"
#include "features/deals/deals_window.h"
#include "features/replay/retro_clusters.h"
#include "features/replay/retro_play.h"
#include "features/replay/retro_server.h"
#include "features/replay/retro_store.h"
#include "features/replay/retro_tick.h"
#include "features/replay/retro_window.h"
#include "features/replay/rtr_recorder.h"
#include "ladder/ladder_buttons.h"
#include "ladder/ladder_click.h"
#include "ladder/ladder_hash.h"
#include "ladder/panel.h"
#include "marketdata/route_measure.h"
#include "settings/settings_values.h"
#include "ui/replay_range.h"
#include "ui/text_field.h"
#include "ui/widgets.h"
#include "ui/text_table.h"

namespace {
// Does nothing while no replay window is open, so the tick and input hooks call it without
// checking first.
void repaintReplayWin() {
    if (Win* w = toolWinOf(WinKind::replayWin)) w->invalidate();
}

}  // namespace

void paintReplayWin(Win& w) {
    RetroWinState& st = retroWinState();
    ToolState& tool = toolState;
    // The wheel moves the shell's scrolls; what it moved since the last
    // paint moves the window's own (which a new coin or search resets).
    static int tableSeen = 0, listSeen = 0;
    // Unlike the two scrolls below, this one is overwritten: a settingsScroll set between paints
    // is lost unless toolState.replayScroll is set too.
    st.settingsScroll = tool.replayScroll;
    // Only the wheel's movement since the last paint is added. With tableScroll, recordsScroll and
    // tableSeen all 40, a wheel step to 100 gives 40 + 100 - 40 = 100; if the window reset
    // tableScroll to 0 instead, 0 + 40 - 40 keeps the reset.
    st.tableScroll = std::max(0, st.tableScroll + tool.recordsScroll - tableSeen);
    rwListScroll = std::max(0, rwListScroll + tool.otherScroll - listSeen);
    drawRetroWin(&w);
    tool.replayView = st.tab;
    tool.replayScroll = st.settingsScroll;
    // Read back after drawing, because drawing clamps the scroll: 5 with a single row returns as
    // 0. The seen value must take the same number, or the next paint would count this correction
    // as wheel movement.
    tool.recordsScroll = tableSeen = st.tableScroll;
    tool.otherScroll = listSeen = rwListScroll;
    tool.recordsList = st.tableRect;
    // Rebuilt at each paint, so the record menu looks up the rows where they were last drawn.
    recordRows.clear();
    for (const RetroWinState::RecRow& r : st.recRows) recordRows.push_back({r.rect, r.index});
}

namespace {

// The recording settings page on the replay window's settings tab; its
// lowest widget's bottom edge.
float replaySettingsPage(Win& w, float x, float y, float right) {
    SetScope scope(&w);
    // Both lists start empty, so the bottom edge and the shift below cover this page's regions
    // alone.
    widgetClicks.clear();
    fieldClicks.clear();
    drawRetroSettings(w, x, y, right);
    // Starting from y makes a page without widgets return y. The bottom is measured before the
    // shift and so stays in drawn coordinates.
    float bottom = y;
    for (const ClickRegion& c : widgetClicks) bottom = std::max(bottom, c.rect.bottom);
    // The press adds the scroll to the mouse (tool_input_replay.cpp): the
    // regions go where they would be unscrolled.
    const float scroll = retroWinState().settingsScroll;
    // With a scroll of 40, a widget drawn at top 100 is stored at 140; a press at 100 gets 40
    // added and finds it.
    for (std::vector<ClickRegion>* list : {&widgetClicks, &fieldClicks})
        for (ClickRegion& c : *list) {
            c.rect.top += scroll;
            c.rect.bottom += scroll;
        }
    return bottom;
}

}  // namespace

bool replayWinKey(int key) {
    if (rwVideo.open) {
        if (key == vk::escape) {
            rwVideo.open = false;
            rwVideo.field = 0;
            repaintReplayWin();
            return true;
        }
        // Fields 1 to 3 edit text[0] to text[2]. With field 0 there is no text to edit, and
        // Backspace goes on to rwTimeKey like the other keys the box does not take.
        if (rwVideo.field >= 1 && rwVideo.field <= 3 && key == vk::back) {
            editBackspace(rwVideo.text[rwVideo.field - 1]);
            rwVideo.replaceOnKey = false;
            repaintReplayWin();
            return true;
        }
    }
    const bool taken = rwTimeKey(key, nowMs());
    if (taken) repaintReplayWin();
    return taken;
}

namespace {

void installReplayWindow() {
    RetroWinHooks& h = retroWinHooks();
    h.open = [](const RetroRec& rec, std::int64_t ms) { retroOpen(rec, ms, false); };
    h.openSegment = retroOpenSegment;
    // The window is looked up at each call, not at install time, since it can be closed and
    // reopened in between; with none open the owner is null.
    h.remove = [](const RetroRec& rec) {
        Win* w = toolWinOf(WinKind::replayWin);
        retroDelete(w ? w->hwnd : nullptr, rec);
    };
    h.removeDeal = [](const RetroRec& rec, const RetroDeal& d) {
        Win* w = toolWinOf(WinKind::replayWin);
        retroDeleteTrade(w ? w->hwnd : nullptr, rec, d);
    };
    h.serverDialog = retroServerDialog;
    // Without a journal the window gets an empty list of deals.
    h.deals = [] { return dealsJournal ? dealsFor(*dealsJournal, false) : std::vector<Deal>{}; };
    h.drawSettings = replaySettingsPage;
    // Reads the settings at each call, so a change made on the settings page shows at the next
    // query.
    h.recording = [](bool& on, bool& aroundDeals, int& limitGb) {
        const settings::RetroCfg& c = settings::values.retro;
        on = c.on;
        aroundDeals = c.dealsOnly;
        limitGb = c.maxGb;
    };
    h.showInFolder = [](const std::wstring& path) { pointerOs().showInFolder(path); };
    // The video job: the box's "Начать", its progress and "Отмена".
    h.vidStart = vidStart;
    h.vidJob = vidJobView;
    h.vidCancel = vidCancel;

    toolHooks.replayKey = replayWinKey;
    toolHooks.replayChar = [](wchar_t c) {
        rwTimeChar(c, nowMs());
        repaintReplayWin();
    };
    toolHooks.replayGridPress = [](float x, float y) {
        const bool taken = retroGridPress(x, y);
        if (taken) repaintReplayWin();
        return taken;
    };
    toolHooks.replayGridDouble = [](float x, float y) {
        const bool taken = retroGridDouble(x, y);
        if (taken) repaintReplayWin();
        return taken;
    };
    toolHooks.replayScrollMax = [] { return retroWinState().settingsMax; };
    PaintHooks& paint = paintHooks;
    // The earlier drawKind is moved into the new one, which passes it each kind except the replay
    // window's. Assigning without keeping it would stop those windows from painting. A later plain
    // assignment to drawKind would drop this link in the same way.
    auto kinds = std::move(paint.drawKind);
    paint.drawKind = [kinds = std::move(kinds)](Win& w, std::int32_t kind) {
        if (kind == WinKind::replayWin)
            paintReplayWin(w);
        else if (kinds)
            kinds(w, kind);
    };
}

}  // namespace

void retroTakeOpenReq() {
    // The exchange claims the request, so a second call returns here until the flag is raised
    // again. The key and time must be written before the flag is set.
    if (!rwOpenReq.flag.exchange(false)) return;
    std::string key;
    std::int64_t ms = 0;
    {
        // The request is copied under the lock and opened after its release, so rwMutex is not
        // held while the segment is looked up.
        std::lock_guard<std::mutex> lock(rwMutex);
        key = rwOpenReq.key;
        ms = rwOpenReq.ms;
    }
    retroOpenSegment(key, ms);
}

RetroMinutes retroClusterMinutes(const std::string& key, std::int64_t firstMinute, std::int64_t endMinute) {
    RetroMinutes out;
    constexpr std::int64_t most = std::numeric_limits<std::uint32_t>::max();
    // The store numbers minutes in 32 bits, so both ends are clamped before the casts: -5 would
    // otherwise wrap to 4294967291. The range -10 to -1 becomes 0 to -1 and returns empty.
    firstMinute = std::max<std::int64_t>(firstMinute, 0);
    endMinute = std::min(endMinute, most);
    if (endMinute <= firstMinute) return out;
    const ClsMinutes read =
        clsLoadRange(key, static_cast<std::uint32_t>(firstMinute), static_cast<std::uint32_t>(endMinute));
    for (const auto& [minute, prices] : read) {
        // Widened before multiplying, as the product exceeds 32 bits: minute 28333340 starts at
        // 1700000400000 ms. In each stored pair c[0] is the bought and c[1] the sold volume.
        auto& into = out[static_cast<std::int64_t>(minute) * 60000];
        for (const auto& [price, c] : prices) into[price] = ClusterCell{c[0], c[1]};
    }
    return out;
}

void installReplayHooks() {
    installReplayWindow();
    TickHooks& h = tickHooks();
    h.retroTick = retroTick;
    h.videoTick = videoTick;
    h.retroRecordStep = [](const std::string& key, Market& m, const std::vector<Trade>& fresh) {
        retroRecordStep(key, m, fresh);
    };
    // The replay window shows the summaries and the index scans' results.
    h.replayRepaint = [] {
        // Clearing the flag while reading it gives one repaint per change. The open request is
        // polled on each call, whether or not anything was repainted.
        if (retroInfoChanged().exchange(false)) repaintReplayWin();
        retroTakeOpenReq();
    };
    h.scanRepaint = [] {
        // Here nothing is cleared: the window repaints on each call for as long as a scan is
        // waited for.
        if (retroScanWaiting()) repaintReplayWin();
    };
    openerHooks().retroIndexRefresh = retroIndexRefresh;
    // "▶" of the recordings list: the recording from its start.
    retroOpenHook = [](const RetroRec& rec) { retroOpen(rec, -1, false); };
    toolHooks.recordCount = [] { return static_cast<int>(retroIndex().size()); };
    // The index can be replaced after the rows were painted, so i is checked against its present
    // size; out of range gives no files.
    toolHooks.recordFiles = [](int i) {
        const auto& index = retroIndex();
        return i >= 0 && i < static_cast<int>(index.size()) ? index[i].files : std::vector<std::wstring>{};
    };
    toolHooks.retroDelete = [](int i) {
        const auto& index = retroIndex();
        if (i < 0 || i >= static_cast<int>(index.size())) return;
        const RetroRec rec = index[i];   // the delete replaces the index
        retroDelete(nullptr, rec);
    };
    retroAsk = [](void* owner, const std::wstring& text) {
        return askWarnYesNo(owner, tr(text), tr(L"Ретроспектива"));
    };

    // The replay ladders: their player bar, seeks and clock, the record
    // button's way to a coin's recording and the deals window's "▶".
    ladderButtonHooks().replayView = [](const Panel& p) -> RetroView* { return p.retro.get(); };
    ladderClickHooks().retroSeek = [](Panel& p, std::int64_t ms) { retroSeek(p, ms); };
    ladderClickHooks().openRecording = [](const SymbolInfo& s, const std::string& fileSymbol) {
        // The range check must come first, as the market number indexes marketTable; an unknown
        // market returns false without a lookup.
        const bool known = s.market >= 0 && s.market < marketCount;
        return known && retroOpenNewest(marketTable[s.market].code, fileSymbol);
    };
    // A panel without a replay gives a constant 0, so this input leaves its hash unchanged.
    ladderHashHooks().replayClockMs = [](const Panel& p) { return p.retro ? p.retro->nowMs : std::int64_t(0); };
    dealsHooks.retroOpenDeal = [](const Deal& d) { retroOpenDeal(d.key, d.openTime); };
    retroClusterHooks().loadRange = retroClusterMinutes;
    // Downloads from the home server: the too-large question, the redraws,
    // and the route probe of the replay-from-server dialog.
    rwHooks().ask = retroServerAsk;
    rwHooks().invalidateAll = invalidateAll;
    setRouteHooks({postRouteText, [] { routeProbeBusy.store(false); }});
    // The clusters' trim reaches the replay through the panel menu's hook
    // that the cluster store fills.
    retroClusterHooks().trim = [](Panel& p) {
        if (panelMenuHooks.clusterTrim) panelMenuHooks.clusterTrim(p);
    };
}
