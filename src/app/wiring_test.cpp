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
#include <utility>
#include <vector>

#include "accounts/acc.h"
#include "accounts/conns.h"
#include "accounts/demo_acc.h"
#include "accounts/fast_model.h"
#include "accounts/key_file.h"
#include "accounts/live_acc.h"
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
#include "app/settings_data.h"
#include "app/settings_prog.h"
#include "app/startup.h"
#include "app/title_bar.h"
#include "app/tool_input.h"
#include "app/settings_conns.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "app/workers.h"
#include "features/deals/deals_window.h"
#include "features/fin/fin_window.h"
#include "features/news/news_hooks.h"
#include "features/replay/retro_clusters.h"
#include "features/replay/retro_server.h"
#include "features/replay/retro_store.h"
#include "features/replay/retro_window.h"
#include "features/replay/rtr_writer.h"
#include "homeserver/relay_routes.h"
#include "homeserver/support.h"
#include "homeserver/update.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/markets.h"
#include "core/step_timer.h"
#include "core/symbols.h"
#include "features/algos/algo_edit.h"
#include "features/algos/algo_exit.h"
#include "features/algos/algo_hist_cells.h"
#include "features/algos/algo_list_page.h"
#include "features/algos/algo_off.h"
#include "features/screener/scr_history.h"
#include "features/screener/scr_template.h"
#include "features/telegram/tg_hooks.h"
#include "ladder/chart_deals.h"
#include "ladder/ladder_buttons.h"
#include "ladder/ladder_click.h"
#include "ladder/ladder_draw.h"
#include "ladder/ladder_lines.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_hash.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_switch.h"
#include "ladder/search_draw.h"
#include "ladder/pos_view.h"
#include "marketdata/binance_proto.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/combo_warmup.h"
#include "marketdata/feed_day_open.h"
#include "marketdata/feed_starter.h"
#include "marketdata/gate_priv.h"
#include "marketdata/ladder_marks.h"
#include "marketdata/route_measure.h"
#include "marketdata/watch_list.h"
#include "net/clock.h"
#include "venues/onchain_steps.h"
#include "venues/signer_proc.h"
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
#include "settings/state_files.h"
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
    // Converts to whatever type a field asks for, so one kind of argument fits fields of different
    // types. It is declared without a body because it is used only inside a requires expression,
    // which is never evaluated.
    template <class T>
    operator T() const;
};
// Counts by trying: while S accepts one more AnyField than the pack already holds, the function
// calls itself with the longer pack. For a struct of two fields, S{x} and S{x, x} compile and S{x,
// x, x} does not, so the recursion stops with two types in the pack and returns 2.
template <class S, class... A>
consteval std::size_t fieldCount() {
    // A failed initialization inside requires gives false instead of a compile error, which is
    // what lets the recursion end.
    if constexpr (requires { S{A{}..., AnyField{}}; })
        return fieldCount<S, A..., AnyField>();
    else
        return sizeof...(A);
}

// One row of a member table. S is part of the type, so a table made for one hook struct cannot be
// passed along with another.
template <class S>
struct Member {
    // The bare member name. structSlots puts the struct's name in front of it to form the key used
    // in the table of unfilled slots.
    const char* name;
    // A plain function pointer is enough, since the member to read is fixed at compile time and
    // nothing has to be captured.
    bool (*set)(const S&);   // null: a plain value, not a slot
};
// Picks the reader for one member. The pointer to member is a template argument, so the lambda
// below needs no capture and converts to a plain function pointer.
template <class S, auto field>
constexpr bool (*readerOf())(const S&) {
    using T = std::remove_cvref_t<decltype(std::declval<const S&>().*field)>;
    // Numbers and bools have no empty state to test: a 0 could be a proper setting. They get a
    // null reader, yet still take a row in the table, so that its length matches fieldCount. Other
    // types must convert to bool, as std::function and pointers do, with false meaning empty.
    if constexpr (std::is_arithmetic_v<T>)
        return nullptr;
    else
        return [](const S& s) { return static_cast<bool>(s.*field); };
}
// The member's spelling becomes both the text and the pointer to member, so a renamed or misspelt
// member fails to compile instead of leaving a stale name.
#define MEMBER(S, m) \
    Member<S> { #m, readerOf<S, &S::m>() }
// The member table of a hook struct from its members' names:
// MEMBERS(S, table, a, b) stands for const Member<S> table[] = {MEMBER(S, a), MEMBER(S, b)}.
#define MEMBERS(S, table, ...) const Member<S> table[] = {MEMBER_LIST(S, __VA_ARGS__)}
// An empty list expands to nothing. Otherwise the first MEMBER_NEXT step is started inside
// MEMBER_EXPAND, whose repeated rescans drive the remaining steps.
#define MEMBER_LIST(S, ...) __VA_OPT__(MEMBER_EXPAND(MEMBER_NEXT(S, __VA_ARGS__)))
// Emits one row and, if names remain, a postponed call for the rest. With (S, a, b) the first pass
// leaves MEMBER(S, a), MEMBER_AGAIN () (S, b); the next rescan turns the tail into MEMBER_NEXT(S,
// b), which gives MEMBER(S, b) and stops because nothing follows b.
#define MEMBER_NEXT(S, m, ...) MEMBER(S, m) __VA_OPT__(, MEMBER_AGAIN MEMBER_PARENS(S, __VA_ARGS__))
// The preprocessor does not expand a macro inside its own expansion, so MEMBER_NEXT cannot name
// itself directly. Going through this macro brings the name back in a later rescan, when it may be
// expanded again.
#define MEMBER_AGAIN() MEMBER_NEXT
// Holds the parentheses back for one scan. Written directly after MEMBER_AGAIN they would call it
// at once, still within MEMBER_NEXT, and the recursion would stop there.
#define MEMBER_PARENS ()
// Rescans enough for 256 members.
#define MEMBER_EXPAND(...) MEMBER_EXPAND3(MEMBER_EXPAND3(MEMBER_EXPAND3(MEMBER_EXPAND3(__VA_ARGS__))))
// Each level wraps the next one four times, so the number of rescans grows by multiplication while
// the macros stay short.
#define MEMBER_EXPAND3(...) MEMBER_EXPAND2(MEMBER_EXPAND2(MEMBER_EXPAND2(MEMBER_EXPAND2(__VA_ARGS__))))
#define MEMBER_EXPAND2(...) MEMBER_EXPAND1(MEMBER_EXPAND1(MEMBER_EXPAND1(MEMBER_EXPAND1(__VA_ARGS__))))
#define MEMBER_EXPAND1(...) __VA_ARGS__

// One hook object: what it has installed, and how the test empties it and
// puts it back.
struct Slots {
    std::string name;
    // Gives pairs of full member name and whether it is set, read from the object at the moment of
    // the call. The same Slots can therefore be asked before and after start-up.
    std::function<std::vector<std::pair<std::string, bool>>()> read;
    // The three work on one hidden copy: save fills it, clear empties the real object, restore
    // writes the copy back. Save has to come before clear, or restore would put back an empty
    // object.
    std::function<void()> save, clear, restore;
};

// A hook struct reached through get (a reference) and assigned whole by put.
template <class S, std::size_t N, class Get, class Put>
Slots structSlots(const char* name, const Member<S> (&members)[N], Get get, Put put) {
    // Both the field count and the S{} used for clearing rest on S being an aggregate.
    static_assert(std::is_aggregate_v<S>);
    // Shared, because save and restore are separate function objects, and Slots itself is copied
    // into vectors; they must all see the same saved value.
    auto saved = std::make_shared<S>();
    Slots s;
    s.name = name;
    // The member table is captured by reference, so it has to outlive the Slots. The MEMBERS
    // tables are at namespace scope and do; a table local to a function would not.
    s.read = [name, &members, get] {
        std::vector<std::pair<std::string, bool>> v;
        // For some objects get returns a copy and not a reference. Binding it to a const reference
        // keeps that copy alive until the loop has read each member from the one snapshot.
        const S& obj = get();
        for (const Member<S>& m : members)
            if (m.set) v.push_back({std::string(name) + "::" + m.name, m.set(obj)});
        return v;
    };
    s.save = [saved, get] { *saved = get(); };
    // Assigns a fresh S, so plain values also go back to their defaults, not just the hooks.
    s.clear = [put] { put(S{}); };
    s.restore = [saved, put] { put(*saved); };
    return s;
}
// Ties the table to the struct at compile time: if a struct with five fields has four rows, 4 == 5
// fails and the message names the struct. The macro expands to two statements and appends to a
// vector that must be called all in the calling scope.
#define HOOK_STRUCT(S, members, get, put)                                                            \
    static_assert(std::extent_v<decltype(members)> == fieldCount<S>(), #S " has a member not listed"); \
    all.push_back(structSlots<S>(#S, members, get, put))
// A hook object that is a variable (or a function giving one) ...
#define HOOK_OBJECT(S, members, object) \
    HOOK_STRUCT(S, members, []() -> const S& { return object; }, [](S v) { object = std::move(v); })
// ... or one behind a getter (a reference, or a copy taken under its lock) and a setter.
#define HOOK_SETTER(S, members, getter, setter) \
    HOOK_STRUCT(S, members, []() -> decltype(auto) { return getter(); }, [](S v) { setter(std::move(v)); })

// A function object of its own (a global hook).
template <class T>
Slots globalSlots(const char* name, T& g) {
    // For a hook that stands alone, the value itself is the slot, and its name alone is the key,
    // without a struct prefix. The lambdas keep a reference to g, so g must live as long as the
    // Slots made here; a temporary cannot be passed, since T& does not bind to one.
    auto saved = std::make_shared<T>();
    Slots s;
    s.name = name;
    s.read = [name, &g] { return std::vector<std::pair<std::string, bool>>{{name, static_cast<bool>(g)}}; };
    s.save = [saved, &g] { *saved = g; };
    s.clear = [&g] { g = T{}; };
    s.restore = [saved, &g] { g = *saved; };
    return s;
}
// This overload is not a template, so it wins over the general one for a WsLinkSlot. The copy is
// held as a WsLinkFactory, the type the slot can be read into and assigned from, and clearing
// assigns an empty factory instead of a new slot.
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
// Here the copy is a whole slot, but clearing goes through an empty ProxyChoiceFn, which is
// assigned into the existing slot.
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

// A hook behind a getter and a setter of its own.
template <class Get, class Set>
Slots setterSlots(const char* name, Get get, Set set) {
    using T = decltype(get());
    // T is exactly what get returns, so get must return by value: a reference type could not be
    // stored here. The name passed in serves as the key; for the Gate account parser that is the
    // setter's name, setGateAccountParse, and the table of unfilled slots has to use the same
    // spelling.
    auto saved = std::make_shared<T>();
    Slots s;
    s.name = name;
    s.read = [name, get] { return std::vector<std::pair<std::string, bool>>{{name, static_cast<bool>(get())}}; };
    s.save = [saved, get] { *saved = get(); };
    s.clear = [set] { set(T{}); };
    s.restore = [saved, set] { set(*saved); };
    return s;
}
// The expression is also the key, exactly as written, so home::relayLogHook is listed with its
// namespace.
#define GLOBAL(g) all.push_back(globalSlots(#g, g))

// The live account's hooks: start-up makes the account, so before it runs
// there is nothing to empty; each reads as not installed while there is none.
Slots liveAccSlots() {
    using Read = bool (*)(const LiveAcc&);
    // These rows are written by hand and no field count guards them, so a new hook in LiveAcc is
    // checked only once it has a row here. The array is static, which lets the read lambda use it
    // without a capture and after this function has returned.
    static const std::pair<const char*, Read> members[] = {
        {"LiveAcc::journal", [](const LiveAcc& a) { return a.journal != nullptr; }},
        {"LiveAcc::onSend", [](const LiveAcc& a) { return static_cast<bool>(a.onSend); }},
        {"LiveAcc::minNotional", [](const LiveAcc& a) { return static_cast<bool>(a.minNotional); }},
        {"LiveAcc::changed", [](const LiveAcc& a) { return static_cast<bool>(a.changed); }},
        {"LiveAcc::venueMaker", [](const LiveAcc& a) { return static_cast<bool>(a.venueMaker); }},
        {"LiveAcc::saveOpened", [](const LiveAcc& a) { return static_cast<bool>(a.saveOpened); }},
        {"LiveAcc::beforeJob", [](const LiveAcc& a) { return static_cast<bool>(a.beforeJob); }},
        {"LiveAcc::onFilled", [](const LiveAcc& a) { return static_cast<bool>(a.onFilled); }},
        {"LiveAcc::onSynced", [](const LiveAcc& a) { return static_cast<bool>(a.onSynced); }},
    };
    Slots s;
    s.name = "LiveAcc";
    s.read = [] {
        std::vector<std::pair<std::string, bool>> v;
        // The null test comes first, so without an account each row reads as false and no reader
        // is called on a null pointer.
        for (const auto& [name, read] : members) v.push_back({name, liveAcc && read(*liveAcc)});
        return v;
    };
    // Nothing to save or put back: the account begins empty with start-up, and WiredProgram
    // deletes it at the end together with its hooks.
    s.save = s.clear = s.restore = [] {};
    return s;
}

// The order of the names in these tables is free, since each row carries its own pointer to
// member. What must match the struct is the number of rows, checked where the table is passed to
// HOOK_OBJECT or HOOK_SETTER.
MEMBERS(ProcRoutes, procMembers, inputWin, paintWin, hotKeyDown, hotKeyUp, actionHeld, heldModeEnd, titleBarHeight,
        captionButtonAt, titleHitsControl, menuItemAt, menuClick, newTabButtonRect, titleTabRect, titleTextRect,
        cancelAllLimits, inputBoxOpen, popupClick, inputBoxAt, inputBoxKey, inputBoxChar, editKey, editClick,
        fieldCaretAt, fieldSelectEnd, watchEditKey, panelTypeChar, hoveredPanel, zoomRows, showPanel, moveToMarket,
        screenerSettingsWin, instrumentSearchWin, closeLadderAsk, algoCloseLadderAsk, escAlgoOff, restoreSymbol,
        clickLadder, clickList, clickScreener, panelDblClick, ladderRowsArea, ladderFirstColumn, drawingsMouse,
        drawingType, drawingTakesChar, drawingsClear, drawingsUndo, drawingToolActive, panelDragStart, panelDragActive,
        panelDragMove, panelDragEnd, winDragMoving, winDragDrop, pickSlotAt, screenPickerActive, closeMain, closeAsk,
        endSession, toolDestroyed, runTick, chartPointAt, drawingDragActive, drawingDragMove, drawingDragEnd,
        ladderGeometry, screenerResultsClear);
MEMBERS(TitleHooks, titleMembers, treeHasWorkingOrders, limitsReadAcct, limitsCollectCount, nowSec, tickMs);
MEMBERS(PaintHooks, paintMembers, frameHash, drawLeafFrames, drawLeafFrame, drop, drawSymbolDragMark, zoomPercent,
        statusPick, drawColorPick, drawInputBox, drawKind, present);
MEMBERS(TickHooks, tickMembers, krakenModes, retroTick, videoTick, replayRepaint, scanRepaint, limitWinRepaint,
        algoRestoreTick, newsTick, onTrades, retroRecordStep, screenerTick, finTick, updTick, dealsTick, keysRejected,
        eyeDropTick, orphanAlgos, positionGuards, trailingStop, tgUpdates, liveAccExists, keyCheck, coinHeaderHover, panelUpkeep,
        layoutSave, layoutDirty, watchPoll, anyWatchList, krakenLines, sessionsStep, crossSpread, latchedModes,
        krakenBusy, dealToast, playTone, privStreams, trackSymbols, clusterHistory, comboWarmup, publishMarkList,
        panelClusters, viewCounts, procUsage, redrawDecision, drops, stepSeen);
MEMBERS(ToolHooks, toolMembers, searchKeys, searchClick, openSymbolFromSearch, connsClick, connsSave, finDayValue,
        captureKey, captureRelease, closeExchangesList, replayKey, replayChar, replayGridPress, replayGridDouble,
        rowTicker, pageScrollMax, themeSlotCount, hotKeyRows, replayScrollMax, recordCount, recordFiles, retroDelete);
MEMBERS(LadderHashHooks, ladderHashMembers, pointer, buttonAt, algoBadge, replayClockMs, marks, chartState, listState,
        tickMs, wallMs);
MEMBERS(LadderButtonHooks, ladderButtonMembers, countdownText, leverage, replayView, offscreen);
// Both this struct and TickHooks have a playTone. They are separate slots with separate keys,
// LadderDrawHooks::playTone and TickHooks::playTone, and installing one says nothing about the
// other.
MEMBERS(LadderDrawHooks, ladderDrawMembers, playTone);
MEMBERS(LadderLineHooks, ladderLineMembers, chartLevels);
MEMBERS(LadderClickHooks, ladderClickMembers, clickMode, settingsOpen, retroSeek, openRecording, tickMs);
MEMBERS(RetroClusterHooks, retroClusterMembers, loadRange, trim);
MEMBERS(RetroWinHooks, retroWinMembers, info, nowMs, linkState, linkStatus, linkEnsure, recFrom, open, openSegment,
        remove, removeDeal, serverDialog, deals, drawSettings, recording, vidStart, vidJob, vidCancel, showInFolder);
MEMBERS(PanelDrawHooks, panelDrawMembers, hasWorkingOrders, pauseUntil, serverRouteUntil, scrSignals);
MEMBERS(HotKeyHooks, hotKeyMembers, toggleToolWin, newTradingWin, listPanelWin, openChartWin, instrumentSearch,
        marketPicker, closeLadderAsk, priceUnderMouse, autoMinVolume, spotEntryReset, symbolCopyText, copyText,
        clipboardText, panelLeaveOk, exchangeKey);
MEMBERS(OpenerHooks, openerMembers, finSnapLoad, finReadAll, dealsSyncRecent, retroIndexRefresh, viewReset,
        layoutGridPopup, updCheck, reportDialog, screenersSave, hoverPanelSet, algoPageReset, algoOnPanels,
        openComboWin);
MEMBERS(PanelMenuHooks, panelMenuMembers, panelLeaveOk, newTradingWin, clusterTrim, minAutoVolume, leveragePresets);
MEMBERS(PanelCoinTables, panelCoinTableMembers, compression, chartTf);
MEMBERS(LeaveHooks, leaveMembers, ask, layoutChanged);
MEMBERS(SearchDrawHooks, searchDrawMembers, openWhere, connectionUp);
MEMBERS(FinWinHooks, finWinMembers, openCoin, openSettings, copyText, ask);
MEMBERS(DealsHooks, dealsWindowMembers, retroOpenDeal, refresh, confirmReset, nowMs);
MEMBERS(ScrHistHooks, scrHistMembers, openCoin, showPanel, repaint);
MEMBERS(NewsHooks, newsMembers, get, nowMs, invalidateAll, marketPicker, showPanel);
MEMBERS(DisplayHooks, displayMembers, panelsRowHeight, everyPanelRowHeight, showThemesPage, slotColourEdit);
MEMBERS(FieldHooks, fieldMembers, connRename, keyEntry, keyPending, storeSecret, algoValue, presetSave, proxyDetect);
MEMBERS(SettingsHooks, settingsMembers, fullRedraw, invalidateAll, layoutChanged, devicesRebuild, screenerMarkets,
        screenersSave);
MEMBERS(UnlockHooks, unlockMembers, anyExchangeKey, verifyUser);
MEMBERS(DiagHooks, diagMembers, perfMs, tickMs, log);
MEMBERS(FeedStarterHooks, feedStarterMembers, connectionOn, listLoaded, ensureList, serverFeed);
MEMBERS(DayOpenHooks, dayOpenMembers, wallMs, price, sleepMs);
MEMBERS(ComboHooks, comboMembers, panel, bind, layoutChanged, nowMs, log);
MEMBERS(RouteHooks, routeMembers, post, done);
MEMBERS(RwHooks, rwMembers, call, ask, invalidateAll, recFromMs);
MEMBERS(WatchUiHooks, watchUiMembers, hoverPanelId, invalidateAll, backspace);
MEMBERS(WatchPollHooks, watchPollMembers, enabledMarkets, tickers);
MEMBERS(LadderSource, ladderSourceMembers, windows, panels);
MEMBERS(KrakenRateDeps, krakenRateMembers, get, nowMs, start);
MEMBERS(ConnHooks, connHookMembers, ask, clearPanels, layoutChanged);
MEMBERS(OnChainSteps, onChainMembers, makeAgentKey, approveAgent, hyperliquid, accountByWallet, registerKey, lighter,
        sleepMs);
MEMBERS(AlgoExitSys, algoExitMembers, tickMs, wallMs, pump, sleepMs);
MEMBERS(UpdHooks, updMembers, closeForUpdate, ask, tickMs, sleepMs, programPath, startProgram, maxWorkers);
MEMBERS(RepHooks, repMembers, daySec, tickMs);
MEMBERS(AlgoWinHooks, algoWinMembers, showPanel, openWhere, marketPicker, nowMs);
MEMBERS(TgHooks, tgMembers, tgCommand, tgCallback, tgReadAccounts, tgAccountsText, tgDailyReport, retroVideo, ladderShot,
        pnlReads, invalidateAll, nowMs, wallMs, sleepMs, random, localTime, transport, beatCall);
// These rows are read from startupSlots(), which holds what the filler installed, and not from the
// reduced StartupSys that WiredProgram runs with. A step left out of the run can therefore still
// count as installed.
MEMBERS(StartupSys, startupSysMembers, singleInstance, dpiAwareness, timerBegin, renderFactories, textFormats,
        dashStroke, registerClass, crashHandlers, enableWerDumps, restartRegistration, restarted, askRisk, threadId,
        layoutLoad, openDefaultWindow, panelMarkets, caretTimer, tickTimers, startWatchdog, runLoop, ensureList,
        newsLoad, markLoop, drawingsLoad, watchLoad, screenersLoad, pnlDaysLoad, finBlocksLoad, enableMarketFlags,
        fastModelHooks, spotEntryHook, liveAccount, liveTrades, dealsInit, scanHistLoad, algoHistLoad, algoMarksLoad,
        appMarksLoad, stopRangeSetting, asterProbe, algosLoad, algoPresetsLoad, tgLoad, telegramThreads,
        stopRangesToLive, connsLoad, connsSave, keyCheck);

// Start-up's system slots as the program's filler leaves them. Start-up runs
// without them (their threads would reach the exchanges), except the live
// account's: without keys it reaches none, and the spot entries' (a file of
// the test's data folder).
StartupSys& startupSlots() {
    // One object for the whole test program, made at the first call. It has to outlast
    // programSlots, whose lambdas reach it again through startupSlots() each time they read, clear
    // or restore.
    static StartupSys sys;
    return sys;
}

// Every hook object of the program.
std::vector<Slots> programSlots() {
    // The macros below append to this vector by name. A new hook object has to be added here by
    // hand: one that is missing is neither emptied before start-up nor checked after it.
    std::vector<Slots> all;
    // The object's expression is pasted into lambdas and evaluated afresh at each read or write,
    // so a function call such as procRoutes() works as well as a plain variable, provided that it
    // gives a reference that can be assigned.
    HOOK_OBJECT(ProcRoutes, procMembers, procRoutes());
    HOOK_OBJECT(TitleHooks, titleMembers, titleHooks());
    HOOK_OBJECT(PaintHooks, paintMembers, paintHooks);
    HOOK_OBJECT(DealsHooks, dealsWindowMembers, dealsHooks);
    HOOK_OBJECT(ScrHistHooks, scrHistMembers, scrHistHooks);
    HOOK_OBJECT(FinWinHooks, finWinMembers, finWinHooks());
    HOOK_OBJECT(NewsHooks, newsMembers, newsHooks);
    HOOK_OBJECT(TickHooks, tickMembers, tickHooks());
    HOOK_OBJECT(ToolHooks, toolMembers, toolHooks);
    HOOK_OBJECT(PanelDrawHooks, panelDrawMembers, panelDrawHooks());
    HOOK_OBJECT(LadderHashHooks, ladderHashMembers, ladderHashHooks());
    HOOK_OBJECT(LadderButtonHooks, ladderButtonMembers, ladderButtonHooks());
    HOOK_OBJECT(LadderDrawHooks, ladderDrawMembers, ladderDrawHooks());
    HOOK_OBJECT(LadderLineHooks, ladderLineMembers, ladderLineHooks());
    HOOK_OBJECT(LadderClickHooks, ladderClickMembers, ladderClickHooks());
    HOOK_OBJECT(RetroClusterHooks, retroClusterMembers, retroClusterHooks());
    HOOK_OBJECT(RwHooks, rwMembers, rwHooks());
    HOOK_OBJECT(RetroWinHooks, retroWinMembers, retroWinHooks());
    HOOK_OBJECT(HotKeyHooks, hotKeyMembers, hotKeyHooks);
    HOOK_OBJECT(OpenerHooks, openerMembers, openerHooks());
    HOOK_OBJECT(PanelMenuHooks, panelMenuMembers, panelMenuHooks);
    HOOK_OBJECT(PanelCoinTables, panelCoinTableMembers, panelCoinTables);
    HOOK_OBJECT(LeaveHooks, leaveMembers, leaveHooks());
    HOOK_OBJECT(SearchDrawHooks, searchDrawMembers, searchDrawHooks());
    HOOK_OBJECT(DisplayHooks, displayMembers, displayHooks);
    HOOK_OBJECT(FieldHooks, fieldMembers, fieldHooks);
    HOOK_OBJECT(SettingsHooks, settingsMembers, settingsHooks);
    HOOK_OBJECT(UnlockHooks, unlockMembers, unlockHooks());
    HOOK_OBJECT(DiagHooks, diagMembers, diagHooks());
    // The objects from here to KrakenRateDeps are read and replaced whole through their functions,
    // so the test doesn't touch a member of the real object directly.
    HOOK_SETTER(FeedStarterHooks, feedStarterMembers, feedStarterHooks, setFeedStarterHooks);
    HOOK_SETTER(DayOpenHooks, dayOpenMembers, dayOpenHooks, setDayOpenHooks);
    HOOK_SETTER(ComboHooks, comboMembers, comboHooks, setComboHooks);
    HOOK_SETTER(RouteHooks, routeMembers, routeHooks, setRouteHooks);
    HOOK_SETTER(WatchUiHooks, watchUiMembers, watchUiHooks, setWatchUiHooks);
    HOOK_SETTER(WatchPollHooks, watchPollMembers, watchPollHooks, setWatchPollHooks);
    HOOK_SETTER(LadderSource, ladderSourceMembers, ladderSource, setLadderSource);
    HOOK_SETTER(KrakenRateDeps, krakenRateMembers, krakenRateDeps, setKrakenRateDeps);
    // The start-up slots are a hook object too: they are emptied with the others, then filled
    // again by WiredProgram before the steps run.
    HOOK_OBJECT(StartupSys, startupSysMembers, startupSlots());
    HOOK_OBJECT(AlgoExitSys, algoExitMembers, algoExitSys);
    HOOK_OBJECT(AlgoWinHooks, algoWinMembers, algoWinHooks);
    HOOK_OBJECT(TgHooks, tgMembers, tgHooks);
    HOOK_OBJECT(ConnHooks, connHookMembers, connHooks);
    HOOK_OBJECT(OnChainSteps, onChainMembers, onChainSteps());
    HOOK_OBJECT(UpdHooks, updMembers, updHooks());
    HOOK_OBJECT(RepHooks, repMembers, repHooks());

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
    GLOBAL(tgRouteSaveHook);
    GLOBAL(hostNoticeHook);
    GLOBAL(netStatsHook);
    GLOBAL(bridgeLogHook);
    GLOBAL(bridgeClock);
    GLOBAL(wsLinkFactory);
    // venues
    GLOBAL(signerHook);
    // market data, settings
    GLOBAL(feedLogHook);
    GLOBAL(streamLagHook);
    GLOBAL(tgSaveHook);
    GLOBAL(layoutSaveHook);
    GLOBAL(ladDlgReseedHook);
    GLOBAL(stopCfgHook);
    GLOBAL(stopPctHook);
    // ui
    GLOBAL(spotEntryHook);
    GLOBAL(inputBoxCommit);
    GLOBAL(liveMarketHook);
    GLOBAL(textMeasureHook);
    // accounts, ladders, features
    all.push_back(setterSlots("setGateAccountParse", gateAccountParse, setGateAccountParse));
    GLOBAL(keysWriteHook);
    GLOBAL(keyFileJournalHook);
    GLOBAL(algoDemoHook);
    GLOBAL(orderRouteClock);
    GLOBAL(dealsOpenCostHook);
    GLOBAL(dealsLatestHook);
    GLOBAL(chartDealsHook);
    GLOBAL(posViewClock);
    GLOBAL(ladderMeasureHook);
    GLOBAL(ladderTickHook);
    GLOBAL(algosSaveHook);
    GLOBAL(algoOffConcerned);
    GLOBAL(algoAskHook);
    GLOBAL(algoMenuHook);
    GLOBAL(algoHistOpen);
    GLOBAL(screenersSaveHook);
    GLOBAL(retroAsk);
    GLOBAL(rtrWriteHook);
    // Members of a larger object are passed with a written name, since GLOBAL would use the
    // variable's spelling, demoAcc.onFill, as the key.
    all.push_back(globalSlots("DemoAcc::onFill", demoAcc.onFill));
    all.push_back(globalSlots("DemoAcc::bookOf", demoAcc.bookOf));
    all.push_back(globalSlots("FastModel::onDeal", fastModel().onDeal));
    all.push_back(liveAccSlots());
    // shell
    GLOBAL(fastOffFlag);
    GLOBAL(hotKeyHoverPanel);
    GLOBAL(hotKeyClock);
    GLOBAL(panelCloseHook);
    GLOBAL(openSearchForPanel);
    GLOBAL(scrSignalsClear);
    GLOBAL(connLogHook);
    GLOBAL(srvRelayUntil);
    GLOBAL(srvRouteChanged);
    GLOBAL(srvLinkText);
    GLOBAL(home::relayLogHook);
    GLOBAL(hotKeysPageClick);
    GLOBAL(themeListClick);
    GLOBAL(retroOpenHook);
    // An array element has no spelling of its own to use as a key, so each gets a name by its
    // position.
    static const char* const drawerNames[4] = {"panelDrawers[ladder]", "panelDrawers[chart]", "panelDrawers[watch]",
                                               "panelDrawers[screener]"};
    // A fifth drawer would otherwise go unchecked, because the names and the loop below both stop
    // at four.
    static_assert(std::extent_v<decltype(panelDrawers)> == 4);
    // Pins the panel kinds to the order of drawerNames. If watchPanel and screenerPanel changed
    // places, drawer 2 would be reported under the wrong name; this stops the build instead.
    static_assert(ladderPanel == 0 && chartPanel == 1 && watchPanel == 2 && screenerPanel == 3);
    for (int i = 0; i < 4; ++i) all.push_back(globalSlots(drawerNames[i], panelDrawers[i]));
    return all;
}

// Start-up as the program runs it, with no Windows side: every step with its
// real installers, the Windows slots and the main loop empty.
struct WiredProgram {
    // Declared first, so it is made before the other members and destroyed after them, once the
    // destructor's body has written out the file queue.
    TempDataDir dir;
    std::vector<Slots> slots = programSlots();
    // Copied while the members are being initialized, before the constructor's body clears conns.
    std::vector<Conn> savedConns = conns;

    // The file writer's thread reads some of the hooks (the atomic write's
    // step hook): the queue is written out before they change.
    WiredProgram() {
        flushFileWrites();
        // Emptying the hooks first is what gives the test its meaning: a hook left over from an
        // earlier test would otherwise look as if start-up had installed it.
        for (Slots& s : slots) {
            s.save();
            s.clear();
        }
        // With no connections and default settings, the steps start from the same state whatever
        // ran before.
        conns.clear();
        settings::values = settings::Values{};
        // Has to follow the loop above, which has just emptied these slots.
        fillStartupSlots(startupSlots());
        // A second, empty set for the run itself. Only the members assigned below do anything,
        // while startupSlots() keeps the complete set for the check.
        StartupSys sys;
        // Answers yes in place of a dialog, so the run doesn't wait for a person.
        sys.askRisk = [](const std::wstring&, const std::wstring&) { return true; };
        const StartupSys& filled = startupSlots();
        // These are copied from the filled set, so the hooks they install come from the program's
        // own code and not from a substitute written for the test.
        sys.liveAccount = filled.liveAccount;
        sys.liveTrades = filled.liveTrades;
        sys.stopRangeSetting = filled.stopRangeSetting;
        sys.stopRangesToLive = filled.stopRangesToLive;
        sys.spotEntryHook = filled.spotEntryHook;
        sys.dealsInit = filled.dealsInit;   // deals.txt of the test's data folder
        started = runSteps(startSteps(sys));
    }
    ~WiredProgram() {
        // Comes first, so that work on other threads has ended before the account is deleted and
        // the hooks are changed beneath it.
        workers().stopAll();
        delete liveAcc;   // the program keeps it to the end; a test ends it
        // liveAccSlots tests this pointer before reading through it, so it must not be left
        // pointing at the deleted account.
        liveAcc = nullptr;
        // The same rule as in the constructor: the writer's queue is emptied before the hooks
        // change, this time by being restored.
        flushFileWrites();
        for (Slots& s : slots) s.restore();
        conns = savedConns;
        // The settings go back to their defaults, not to what they held before the test; unlike
        // conns, they are not saved.
        settings::values = settings::Values{};
    }
    // The initializer runs before the constructor's body although it stands below it in the text,
    // so the result of runSteps is not overwritten.
    bool started = false;

    // Member name -> installed, for every member of every hook object.
    std::map<std::string, bool> installed() const {
        // Names are the keys, so two slots with one name would merge and the later would hide the
        // earlier. The struct prefix prevents this for members such as nowMs, which several
        // structs have. The map also keeps the failure lists in alphabetical order.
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
    // Must stay alive until the hooks have been read, since its destructor puts the old ones back.
    // It also runs when an ASSERT below leaves the test early.
    WiredProgram program;
    // Stops here if start-up did not finish: the hooks of steps that never ran would only fill the
    // report with false gaps.
    ASSERT_TRUE(program.started);
    ASSERT_NE(liveAcc, nullptr);   // start-up made the live account
    const std::map<std::string, bool> installed = program.installed();
    std::map<std::string, std::string> unfilled;
    for (const UnfilledSlot& u : unfilledSlots()) {
        // emplace refuses a key it already has, so a repeated member shows up as false, and the
        // first owner is kept.
        EXPECT_TRUE(unfilled.emplace(u.member, u.owner).second) << u.member << " is listed twice";
        // Catches entries whose member was renamed or removed, as well as a key spelt differently
        // from the one programSlots builds.
        EXPECT_TRUE(installed.count(u.member)) << u.member << " is listed but no hook object has it";
    }
    // Names are gathered first and reported together, so one run shows the complete list and not
    // just the first mismatch.
    std::string missing, both;
    for (const auto& [name, set] : installed) {
        const bool listed = unfilled.count(name) != 0;
        // Of the four combinations two are right: set and not listed, or listed and not set. This
        // line takes the slot that is neither, and the next the slot that is both.
        if (!set && !listed) missing += "  " + name + "\n";
        // Indexing the map cannot add an entry here, because listed has already shown that the
        // name is in it.
        if (set && listed) both += "  " + name + " (listed for " + unfilled[name] + ")\n";
    }
    EXPECT_TRUE(missing.empty()) << "neither installed by start-up nor in the table of unfilled slots:\n" << missing;
    EXPECT_TRUE(both.empty()) << "installed by start-up although the table lists it as unfilled:\n" << both;
}

// Each table entry names its owner.
TEST(Wiring, EveryUnfilledSlotNamesItsOwner) {
    for (const UnfilledSlot& u : unfilledSlots()) {
        // Adds the member's name to each failure below, which would otherwise not tell which entry
        // of the loop it came from.
        SCOPED_TRACE(u.member);
        // Has to stop the test, since building a std::string from a null pointer on the next line
        // is undefined.
        ASSERT_NE(u.owner, nullptr);
        // Asks for at least three characters, so an empty text or a two-letter mark does not pass
        // as an owner.
        EXPECT_GT(std::string(u.owner).size(), 2u);
    }
}
