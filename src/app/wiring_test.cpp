// The program's wiring held against the table of members left empty on
// purpose: start-up runs with its real installers (start-up's steps, which
// install the routes, the shell's hooks and the hooks of the layers below),
// and every member of every hook object is either installed or named in the
// table, never both. Each hook struct's member list is checked against the
// struct's field count, so a new member that nobody listed fails the build.
#include "app/unfilled_slots.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "accounts/acc.h"
#include "accounts/conns.h"
#include "accounts/key_file.h"
#include "accounts/unlock.h"
#include "app/app_tick.h"
#include "app/hot_key_actions.h"
#include "app/hot_keys.h"
#include "app/main_loop.h"
#include "app/openers.h"
#include "app/paint.h"
#include "app/panel_drag.h"
#include "app/panel_draw.h"
#include "app/panel_menu.h"
#include "app/scr_set.h"
#include "app/startup.h"
#include "app/title_bar.h"
#include "app/tool_input.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "app/workers.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/markets.h"
#include "core/step_timer.h"
#include "core/symbols.h"
#include "features/algos/algo_edit.h"
#include "features/screener/scr_template.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "marketdata/binance_proto.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/feed_day_open.h"
#include "marketdata/feed_starter.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/http.h"
#include "net/proxies.h"
#include "net/proxy_detect.h"
#include "net/socks_bridge.h"
#include "net/websocket.h"
#include "settings/lad_cfg.h"
#include "settings/set_field.h"
#include "settings/settings_bundle.h"
#include "settings/settings_hooks.h"
#include "settings/settings_values.h"
#include "settings/tg_bot_state.h"
#include "ui/display_settings.h"
#include "ui/edit_state.h"
#include "ui/input_box.h"
#include "ui/panel_formulas.h"
#include "ui/widgets.h"
#include "temp_data_dir.h"

namespace {

// The number of fields of an aggregate: the most initializers it takes.
struct AnyField {
    template <class T>
    operator T() const;
};
template <class S, class... A>
consteval std::size_t fieldCount() {
    if constexpr (requires { S{A{}..., AnyField{}}; })
        return fieldCount<S, A..., AnyField>();
    else
        return sizeof...(A);
}

template <class S>
struct Member {
    const char* name;
    bool (*set)(const S&);
};
#define MEMBER(S, m) \
    Member<S> { #m, [](const S& s) { return static_cast<bool>(s.m); } }

// One hook object: what it has installed, and how the test empties it and
// puts it back.
struct Slots {
    std::string name;
    std::function<std::vector<std::pair<std::string, bool>>()> read;
    std::function<void()> save, clear, restore;
};

// A hook struct reached through get (a reference) and assigned whole by put.
template <class S, std::size_t N, class Get, class Put>
Slots structSlots(const char* name, const Member<S> (&members)[N], Get get, Put put) {
    static_assert(std::is_aggregate_v<S>);
    auto saved = std::make_shared<S>();
    Slots s;
    s.name = name;
    s.read = [name, &members, get] {
        std::vector<std::pair<std::string, bool>> v;
        const S& obj = get();
        for (const Member<S>& m : members) v.push_back({std::string(name) + "::" + m.name, m.set(obj)});
        return v;
    };
    s.save = [saved, get] { *saved = get(); };
    s.clear = [put] { put(S{}); };
    s.restore = [saved, put] { put(*saved); };
    return s;
}
#define HOOK_STRUCT(S, members, get, put)                                                            \
    static_assert(std::extent_v<decltype(members)> == fieldCount<S>(), #S " has a member not listed"); \
    all.push_back(structSlots<S>(#S, members, get, put))

// A function object of its own (a global hook).
template <class T>
Slots globalSlots(const char* name, T& g) {
    auto saved = std::make_shared<T>();
    Slots s;
    s.name = name;
    s.read = [name, &g] { return std::vector<std::pair<std::string, bool>>{{name, static_cast<bool>(g)}}; };
    s.save = [saved, &g] { *saved = g; };
    s.clear = [&g] { g = T{}; };
    s.restore = [saved, &g] { g = *saved; };
    return s;
}
Slots globalSlots(const char* name, WsLinkSlot& g) {
    auto saved = std::make_shared<WsLinkFactory>();
    Slots s;
    s.name = name;
    s.read = [name, &g] { return std::vector<std::pair<std::string, bool>>{{name, static_cast<bool>(g)}}; };
    s.save = [saved, &g] { *saved = g; };
    s.clear = [&g] { g = WsLinkFactory{}; };
    s.restore = [saved, &g] { g = *saved; };
    return s;
}
Slots globalSlots(const char* name, ProxyChoiceSlot& g) {
    auto saved = std::make_shared<ProxyChoiceSlot>();
    Slots s;
    s.name = name;
    s.read = [name, &g] { return std::vector<std::pair<std::string, bool>>{{name, static_cast<bool>(g)}}; };
    s.save = [saved, &g] { *saved = g; };
    s.clear = [&g] { g = ProxyChoiceFn{}; };
    s.restore = [saved, &g] { g = *saved; };
    return s;
}
#define GLOBAL(g) all.push_back(globalSlots(#g, g))

const Member<ProcRoutes> procMembers[] = {
    MEMBER(ProcRoutes, inputWin), MEMBER(ProcRoutes, paintWin), MEMBER(ProcRoutes, hotKeyDown),
    MEMBER(ProcRoutes, hotKeyUp), MEMBER(ProcRoutes, actionHeld), MEMBER(ProcRoutes, heldModeEnd),
    MEMBER(ProcRoutes, titleBarHeight), MEMBER(ProcRoutes, captionButtonAt), MEMBER(ProcRoutes, titleHitsControl),
    MEMBER(ProcRoutes, menuItemAt), MEMBER(ProcRoutes, menuClick), MEMBER(ProcRoutes, newTabButtonRect),
    MEMBER(ProcRoutes, titleTabRect), MEMBER(ProcRoutes, titleTextRect), MEMBER(ProcRoutes, cancelAllLimits),
    MEMBER(ProcRoutes, inputBoxOpen), MEMBER(ProcRoutes, popupClick), MEMBER(ProcRoutes, inputBoxAt),
    MEMBER(ProcRoutes, inputBoxKey), MEMBER(ProcRoutes, inputBoxChar), MEMBER(ProcRoutes, editKey),
    MEMBER(ProcRoutes, editClick), MEMBER(ProcRoutes, fieldCaretAt), MEMBER(ProcRoutes, fieldSelectEnd),
    MEMBER(ProcRoutes, watchEditKey), MEMBER(ProcRoutes, panelTypeChar), MEMBER(ProcRoutes, hoveredPanel),
    MEMBER(ProcRoutes, zoomRows), MEMBER(ProcRoutes, showPanel), MEMBER(ProcRoutes, moveToMarket),
    MEMBER(ProcRoutes, screenerSettingsWin), MEMBER(ProcRoutes, instrumentSearchWin),
    MEMBER(ProcRoutes, closeLadderAsk), MEMBER(ProcRoutes, algoCloseLadderAsk), MEMBER(ProcRoutes, escAlgoOff),
    MEMBER(ProcRoutes, restoreSymbol), MEMBER(ProcRoutes, clickLadder), MEMBER(ProcRoutes, clickList),
    MEMBER(ProcRoutes, clickScreener), MEMBER(ProcRoutes, marketPickerDblClick), MEMBER(ProcRoutes, ladderRowsArea),
    MEMBER(ProcRoutes, ladderFirstColumn), MEMBER(ProcRoutes, drawingsMouse), MEMBER(ProcRoutes, drawingType),
    MEMBER(ProcRoutes, drawingTakesChar), MEMBER(ProcRoutes, drawingsClear), MEMBER(ProcRoutes, drawingsUndo),
    MEMBER(ProcRoutes, drawingToolActive), MEMBER(ProcRoutes, panelDragStart), MEMBER(ProcRoutes, panelDragActive),
    MEMBER(ProcRoutes, panelDragMove), MEMBER(ProcRoutes, panelDragEnd), MEMBER(ProcRoutes, winDragMoving),
    MEMBER(ProcRoutes, winDragDrop), MEMBER(ProcRoutes, pickSlotAt), MEMBER(ProcRoutes, screenPickerActive),
    MEMBER(ProcRoutes, closeMain), MEMBER(ProcRoutes, closeAsk), MEMBER(ProcRoutes, endSession),
    MEMBER(ProcRoutes, toolDestroyed),
    MEMBER(ProcRoutes, runTick), MEMBER(ProcRoutes, chartPointAt), MEMBER(ProcRoutes, drawingDragActive),
    MEMBER(ProcRoutes, drawingDragMove), MEMBER(ProcRoutes, drawingDragEnd), MEMBER(ProcRoutes, ladderGeometry),
    MEMBER(ProcRoutes, screenerResultsClear),
};
const Member<TitleHooks> titleMembers[] = {
    MEMBER(TitleHooks, treeHasWorkingOrders), MEMBER(TitleHooks, limitsReadAcct),
    MEMBER(TitleHooks, limitsCollectCount), MEMBER(TitleHooks, nowSec), MEMBER(TitleHooks, tickMs),
};
const Member<PaintHooks> paintMembers[] = {
    MEMBER(PaintHooks, frameHash), MEMBER(PaintHooks, drawLeafFrames), MEMBER(PaintHooks, drawLeafFrame),
    MEMBER(PaintHooks, drop), MEMBER(PaintHooks, drawSymbolDragMark), MEMBER(PaintHooks, zoomPercent),
    MEMBER(PaintHooks, statusPick), MEMBER(PaintHooks, drawColorPick), MEMBER(PaintHooks, drawInputBox),
    MEMBER(PaintHooks, drawKind), MEMBER(PaintHooks, present),
};
const Member<TickHooks> tickMembers[] = {
    MEMBER(TickHooks, krakenModes), MEMBER(TickHooks, retroTick), MEMBER(TickHooks, videoTick),
    MEMBER(TickHooks, replayRepaint), MEMBER(TickHooks, scanRepaint), MEMBER(TickHooks, limitWinRepaint),
    MEMBER(TickHooks, algoRestoreTick), MEMBER(TickHooks, newsTick), MEMBER(TickHooks, onTrades),
    MEMBER(TickHooks, retroRecordStep), MEMBER(TickHooks, screenerTick), MEMBER(TickHooks, finTick),
    MEMBER(TickHooks, updTick), MEMBER(TickHooks, dealsTick), MEMBER(TickHooks, keysRejected),
    MEMBER(TickHooks, eyeDropTick), MEMBER(TickHooks, orphanAlgos), MEMBER(TickHooks, trailingStop),
    MEMBER(TickHooks, tgUpdates), MEMBER(TickHooks, liveAccExists), MEMBER(TickHooks, keyCheck),
    MEMBER(TickHooks, coinHeaderHover), MEMBER(TickHooks, panelUpkeep), MEMBER(TickHooks, layoutSave),
    MEMBER(TickHooks, layoutDirty), MEMBER(TickHooks, watchPoll), MEMBER(TickHooks, anyWatchList),
    MEMBER(TickHooks, krakenLines), MEMBER(TickHooks, sessionsStep), MEMBER(TickHooks, crossSpread),
    MEMBER(TickHooks, latchedModes), MEMBER(TickHooks, krakenBusy), MEMBER(TickHooks, dealToast),
    MEMBER(TickHooks, playTone), MEMBER(TickHooks, privStreams), MEMBER(TickHooks, trackSymbols),
    MEMBER(TickHooks, clusterHistory), MEMBER(TickHooks, comboWarmup), MEMBER(TickHooks, publishMarkList),
    MEMBER(TickHooks, panelClusters), MEMBER(TickHooks, viewCounts), MEMBER(TickHooks, procUsage),
    MEMBER(TickHooks, redrawDecision), MEMBER(TickHooks, drops), MEMBER(TickHooks, stepSeen),
};
const Member<ToolHooks> toolMembers[] = {
    MEMBER(ToolHooks, searchKeys), MEMBER(ToolHooks, searchClick), MEMBER(ToolHooks, openSymbolFromSearch),
    MEMBER(ToolHooks, connsClick), MEMBER(ToolHooks, connsSave),
    MEMBER(ToolHooks, finDayValue), MEMBER(ToolHooks, captureKey), MEMBER(ToolHooks, captureRelease),
    MEMBER(ToolHooks, closeExchangesList), MEMBER(ToolHooks, replayKey), MEMBER(ToolHooks, replayChar),
    MEMBER(ToolHooks, replayGridPress), MEMBER(ToolHooks, replayGridDouble), MEMBER(ToolHooks, rowTicker),
    MEMBER(ToolHooks, pageScrollMax), MEMBER(ToolHooks, themeSlotCount), MEMBER(ToolHooks, hotKeyRows),
    MEMBER(ToolHooks, replayScrollMax), MEMBER(ToolHooks, recordCount), MEMBER(ToolHooks, recordFiles),
    MEMBER(ToolHooks, retroDelete),
};
const Member<PanelDrawHooks> panelDrawMembers[] = {
    MEMBER(PanelDrawHooks, hasWorkingOrders), MEMBER(PanelDrawHooks, pauseUntil),
    MEMBER(PanelDrawHooks, serverRouteUntil), MEMBER(PanelDrawHooks, scrSignals),
};
const Member<HotKeyHooks> hotKeyMembers[] = {
    MEMBER(HotKeyHooks, toggleToolWin), MEMBER(HotKeyHooks, newTradingWin), MEMBER(HotKeyHooks, listPanelWin),
    MEMBER(HotKeyHooks, openChartWin), MEMBER(HotKeyHooks, instrumentSearch), MEMBER(HotKeyHooks, marketPicker),
    MEMBER(HotKeyHooks, closeLadderAsk), MEMBER(HotKeyHooks, priceUnderMouse), MEMBER(HotKeyHooks, autoMinVolume),
    MEMBER(HotKeyHooks, spotEntryReset), MEMBER(HotKeyHooks, symbolCopyText), MEMBER(HotKeyHooks, copyText),
    MEMBER(HotKeyHooks, clipboardText), MEMBER(HotKeyHooks, panelLeaveOk), MEMBER(HotKeyHooks, exchangeKey),
};
const Member<OpenerHooks> openerMembers[] = {
    MEMBER(OpenerHooks, finSnapLoad), MEMBER(OpenerHooks, finReadAll), MEMBER(OpenerHooks, dealsSyncRecent),
    MEMBER(OpenerHooks, retroIndexRefresh), MEMBER(OpenerHooks, viewReset), MEMBER(OpenerHooks, layoutGridPopup),
    MEMBER(OpenerHooks, updCheck), MEMBER(OpenerHooks, reportDialog), MEMBER(OpenerHooks, screenersSave),
    MEMBER(OpenerHooks, hoverPanelSet), MEMBER(OpenerHooks, algoPageReset), MEMBER(OpenerHooks, algoOnPanels),
    MEMBER(OpenerHooks, openComboWin),
};
const Member<PanelMenuHooks> panelMenuMembers[] = {
    MEMBER(PanelMenuHooks, panelLeaveOk), MEMBER(PanelMenuHooks, newTradingWin), MEMBER(PanelMenuHooks, clusterTrim),
    MEMBER(PanelMenuHooks, minAutoVolume), MEMBER(PanelMenuHooks, leveragePresets),
};
const Member<DisplayHooks> displayMembers[] = {
    MEMBER(DisplayHooks, panelsRowHeight), MEMBER(DisplayHooks, everyPanelRowHeight),
    MEMBER(DisplayHooks, showThemesPage), MEMBER(DisplayHooks, slotColourEdit),
};
const Member<FieldHooks> fieldMembers[] = {
    MEMBER(FieldHooks, connRename), MEMBER(FieldHooks, keyEntry), MEMBER(FieldHooks, storeSecret),
    MEMBER(FieldHooks, algoValue), MEMBER(FieldHooks, presetSave), MEMBER(FieldHooks, proxyDetect),
};
const Member<SettingsHooks> settingsMembers[] = {
    MEMBER(SettingsHooks, fullRedraw), MEMBER(SettingsHooks, invalidateAll), MEMBER(SettingsHooks, layoutChanged),
    MEMBER(SettingsHooks, devicesRebuild), MEMBER(SettingsHooks, screenerMarkets),
    MEMBER(SettingsHooks, screenersSave),
};
const Member<UnlockHooks> unlockMembers[] = {
    MEMBER(UnlockHooks, anyExchangeKey), MEMBER(UnlockHooks, verifyUser),
};
const Member<DiagHooks> diagMembers[] = {
    MEMBER(DiagHooks, perfMs), MEMBER(DiagHooks, tickMs), MEMBER(DiagHooks, log),
};
const Member<FeedStarterHooks> feedStarterMembers[] = {
    MEMBER(FeedStarterHooks, connectionOn), MEMBER(FeedStarterHooks, listLoaded),
    MEMBER(FeedStarterHooks, ensureList), MEMBER(FeedStarterHooks, serverFeed),
};
const Member<DayOpenHooks> dayOpenMembers[] = {
    MEMBER(DayOpenHooks, wallMs), MEMBER(DayOpenHooks, price), MEMBER(DayOpenHooks, sleepMs),
};

// Every hook object of the program.
std::vector<Slots> programSlots() {
    std::vector<Slots> all;
    HOOK_STRUCT(ProcRoutes, procMembers, [] { return std::cref(procRoutes()); },
                [](ProcRoutes v) { procRoutes() = std::move(v); });
    HOOK_STRUCT(TitleHooks, titleMembers, [] { return std::cref(titleHooks()); },
                [](TitleHooks v) { titleHooks() = std::move(v); });
    HOOK_STRUCT(PaintHooks, paintMembers, [] { return std::cref(paintHooks); },
                [](PaintHooks v) { paintHooks = std::move(v); });
    HOOK_STRUCT(TickHooks, tickMembers, [] { return std::cref(tickHooks()); },
                [](TickHooks v) { tickHooks() = std::move(v); });
    HOOK_STRUCT(ToolHooks, toolMembers, [] { return std::cref(toolHooks); },
                [](ToolHooks v) { toolHooks = std::move(v); });
    HOOK_STRUCT(PanelDrawHooks, panelDrawMembers, [] { return std::cref(panelDrawHooks()); },
                [](PanelDrawHooks v) { panelDrawHooks() = std::move(v); });
    HOOK_STRUCT(HotKeyHooks, hotKeyMembers, [] { return std::cref(hotKeyHooks); },
                [](HotKeyHooks v) { hotKeyHooks = std::move(v); });
    HOOK_STRUCT(OpenerHooks, openerMembers, [] { return std::cref(openerHooks()); },
                [](OpenerHooks v) { openerHooks() = std::move(v); });
    HOOK_STRUCT(PanelMenuHooks, panelMenuMembers, [] { return std::cref(panelMenuHooks); },
                [](PanelMenuHooks v) { panelMenuHooks = std::move(v); });
    HOOK_STRUCT(DisplayHooks, displayMembers, [] { return std::cref(displayHooks); },
                [](DisplayHooks v) { displayHooks = std::move(v); });
    HOOK_STRUCT(FieldHooks, fieldMembers, [] { return std::cref(fieldHooks); },
                [](FieldHooks v) { fieldHooks = std::move(v); });
    HOOK_STRUCT(SettingsHooks, settingsMembers, [] { return std::cref(settingsHooks); },
                [](SettingsHooks v) { settingsHooks = std::move(v); });
    HOOK_STRUCT(UnlockHooks, unlockMembers, [] { return std::cref(unlockHooks()); },
                [](UnlockHooks v) { unlockHooks() = std::move(v); });
    HOOK_STRUCT(DiagHooks, diagMembers, [] { return std::cref(diagHooks()); },
                [](DiagHooks v) { diagHooks() = std::move(v); });
    HOOK_STRUCT(FeedStarterHooks, feedStarterMembers, [] { return std::cref(feedStarterHooks()); },
                [](FeedStarterHooks v) { setFeedStarterHooks(std::move(v)); });
    // A copy: the day-open hooks are read under their own lock.
    HOOK_STRUCT(DayOpenHooks, dayOpenMembers, [] { return dayOpenHooks(); },
                [](DayOpenHooks v) { setDayOpenHooks(std::move(v)); });

    // core
    GLOBAL(netLogHook);
    GLOBAL(atomicWriteStepHook);
    GLOBAL(shellOpenHook);
    GLOBAL(connNameHook);
    GLOBAL(symbolHook);
    GLOBAL(krakenPairHook);
    // net
    GLOBAL(proxySessionOpener);
    GLOBAL(httpLogHook);
    GLOBAL(restHook);
    GLOBAL(bridgeTroubleHook);
    GLOBAL(clockLogHook);
    GLOBAL(systemMsHook);
    GLOBAL(restSleepHook);
    GLOBAL(proxyTestProbeHook);
    GLOBAL(proxyChoiceHook);
    GLOBAL(proxiesWriteHook);
    GLOBAL(proxyAskHook);
    GLOBAL(proxyJournalHook);
    GLOBAL(hostNoticeHook);
    GLOBAL(netStatsHook);
    GLOBAL(bridgeLogHook);
    GLOBAL(bridgeClock);
    GLOBAL(wsLinkFactory);
    // market data, settings
    GLOBAL(feedLogHook);
    GLOBAL(streamLagHook);
    GLOBAL(tgSaveHook);
    GLOBAL(layoutSaveHook);
    GLOBAL(ladDlgReseedHook);
    GLOBAL(stopCfgHook);
    // ui
    GLOBAL(spotEntryHook);
    GLOBAL(inputBoxCommit);
    GLOBAL(liveMarketHook);
    GLOBAL(textMeasureHook);
    // accounts, ladders, features
    GLOBAL(keysWriteHook);
    GLOBAL(keyFileJournalHook);
    GLOBAL(algoDemoHook);
    GLOBAL(orderRouteClock);
    GLOBAL(algosSaveHook);
    GLOBAL(algoOffConcerned);
    GLOBAL(screenersSaveHook);
    // shell
    GLOBAL(ladderStateHash);
    GLOBAL(hotKeyHoverPanel);
    GLOBAL(hotKeyClock);
    GLOBAL(algoFollowCoin);
    GLOBAL(openSearchForPanel);
    GLOBAL(scrSignalsClear);
    GLOBAL(connLogHook);
    static const char* const drawerNames[4] = {"panelDrawers[ladder]", "panelDrawers[chart]", "panelDrawers[watch]",
                                               "panelDrawers[screener]"};
    static_assert(std::extent_v<decltype(panelDrawers)> == 4);
    static_assert(ladderPanel == 0 && chartPanel == 1 && watchPanel == 2 && screenerPanel == 3);
    for (int i = 0; i < 4; ++i) all.push_back(globalSlots(drawerNames[i], panelDrawers[i]));
    return all;
}

// Start-up as the program runs it, with no Windows side: every step with its
// real installers, the Windows slots and the main loop empty.
struct WiredProgram {
    TempDataDir dir;
    std::vector<Slots> slots = programSlots();
    std::vector<ConnEntry> savedConns = connsList;

    // The file writer's thread reads some of the hooks (the atomic write's
    // step hook): the queue is written out before they change.
    WiredProgram() {
        flushFileWrites();
        for (Slots& s : slots) {
            s.save();
            s.clear();
        }
        connsList.clear();
        settings::values = settings::Values{};
        StartupSys sys;
        sys.askRisk = [](const std::wstring&, const std::wstring&) { return true; };
        started = runSteps(startSteps(sys));
    }
    ~WiredProgram() {
        workers().stopAll();
        flushFileWrites();
        for (Slots& s : slots) s.restore();
        connsList = savedConns;
        settings::values = settings::Values{};
    }
    bool started = false;

    // Member name -> installed, for every member of every hook object.
    std::map<std::string, bool> installed() const {
        std::map<std::string, bool> m;
        for (const Slots& s : slots)
            for (auto& [name, set] : s.read()) m[name] = set;
        return m;
    }
};

}  // namespace

// Every member is installed by start-up or named in the table of unfilled
// slots with its owner, never both; the table names only members that exist.
TEST(Wiring, EveryHookIsInstalledOrListedAsUnfilled) {
    WiredProgram program;
    ASSERT_TRUE(program.started);
    const std::map<std::string, bool> installed = program.installed();
    std::map<std::string, std::string> unfilled;
    for (const UnfilledSlot& u : unfilledSlots()) {
        EXPECT_TRUE(unfilled.emplace(u.member, u.owner).second) << u.member << " is listed twice";
        EXPECT_TRUE(installed.count(u.member)) << u.member << " is listed but no hook object has it";
    }
    std::string missing, both;
    for (const auto& [name, set] : installed) {
        const bool listed = unfilled.count(name) != 0;
        if (!set && !listed) missing += "  " + name + "\n";
        if (set && listed) both += "  " + name + " (listed for " + unfilled[name] + ")\n";
    }
    EXPECT_TRUE(missing.empty()) << "neither installed by start-up nor in the table of unfilled slots:\n" << missing;
    EXPECT_TRUE(both.empty()) << "installed by start-up although the table lists it as unfilled:\n" << both;
}

// Each table entry names its owner.
TEST(Wiring, EveryUnfilledSlotNamesItsOwner) {
    for (const UnfilledSlot& u : unfilledSlots()) {
        SCOPED_TRACE(u.member);
        ASSERT_NE(u.owner, nullptr);
        EXPECT_GT(std::string(u.owner).size(), 2u);
    }
}
