/*
 * Holds the program's start and end as lists of named steps, which runSteps carries out in order
 * until one returns false. startSteps goes from the single-instance check through loads, hooks and
 * threads to the main loop; closeSteps, endSessionSteps and quitSteps cover the close, the end of
 * the session and the last work before the process ends. Building a list does no work: its steps
 * call the system through the slots of StartupSys, CloseSys or QuitSys, so that object must
 * outlive the list. Later steps use what earlier ones loaded or installed, so the order matters.
 */
#include "app/news_wiring.h"
#include "app/startup.h"

#include "accounts/demo_acc.h"
#include "accounts/live_acc.h"
#include "accounts/retro_acc.h"
#include "accounts/conns.h"
#include "app/algo_wiring.h"
#include "app/app_tick.h"
#include "app/hot_keys.h"
#include "app/layout_file.h"
#include "app/tg_wiring.h"
#include "app/live_wiring.h"
#include "app/replay_wiring.h"
#include "app/shell_hooks.h"
#include "app/shell_routes.h"
#include "app/shell_files.h"
#include "app/startup_hooks.h"
#include "app/vid_job.h"
#include "app/workers.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/step_timer.h"
#include "core/symbols.h"
#include "core/ui_wake.h"
#include "features/algos/algo_edit.h"
#include "features/algos/algo_hist.h"
#include "features/algos/algo_presets.h"
#include "features/algos/algo_restore.h"
#include "features/deals/algo_marks.h"
#include "features/deals/deals_journal.h"
#include "features/screener/scr_history.h"
#include "features/screener/scr_template.h"
#include "features/fin/fin_view.h"
#include "features/fin/pnl_days.h"
#include "features/replay/rtr_recorder.h"
#include "ladder/drawings.h"
#include "ladder/panel.h"
#include "marketdata/instrument_lists.h"
#include "marketdata/watch_list.h"
#include "settings/lad_cfg.h"
#include "settings/settings_bundle.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "settings/tg_bot_state.h"
#include "net/proxies.h"
#include "ui/text_table.h"

bool quitting = false;
// algoOffReason tests this for the one value that means an update.
std::string closeReason;

namespace {
// An empty slot is passed over; calling an empty std::function would throw.
void call(const std::function<void()>& f) {
    if (f) f();
}

// A step that always goes on: its own work ...
StartStep step(const char* name, std::function<void()>&& f) {
    // A lambda argument makes a temporary std::function and picks this overload, which keeps it in
    // the step. The result is fixed to true, so such a step cannot stop runSteps.
    return {name, [f = std::move(f)] {
                f();
                return true;
            }};
}
// ... or a slot of the system table, read when the step runs.
StartStep step(const char* name, const std::function<void()>& slot) {
    // A slot is an lvalue and comes here. Only a reference is kept: a function put into the slot
    // after the list was built is still the one that runs, and the slot must live as long as the
    // step.
    return {name, [&slot] {
                call(slot);
                return true;
            }};
}
// A slot that starts a thread: a refused thread is a journal error and
// start-up goes on without it.
StartStep threadStep(const char* name, const char* what, const std::function<void()>& slot) {
    return {name, [&slot, what] {
                startOrSkip(what, slot);
                return true;
            }};
}
}  // namespace

std::wstring riskCaption() { return L"Vantrel Dovarin — предупреждение о рисках"; }

std::wstring riskText() {
    return L"Торговля криптовалютой, особенно фьючерсами с плечом, связана с высоким риском: можно быстро "
           L"потерять больше, чем ожидаете, вплоть до всех средств на счёте.\n\n"
           L"Vantrel Dovarin — только инструмент для вашей собственной торговли на ваших аккаунтах бирж. Это не "
           L"биржа, не брокер и не инвестиционный советник; программа не даёт рекомендаций и не хранит ваши "
           L"деньги.\n\n"
           L"Задержки сети, сбои бирж и ошибки программ возможны: всегда проверяйте позиции и заявки на самой "
           L"бирже. Начните с демо-режима. Создавайте ключи API без права вывода.\n\n"
           L"Только для лиц старше 18 лет. Вы торгуете на свой риск.\n\n"
           L"«ОК» — понимаю и принимаю.";
}

// Repeats after ten: connection 12 gets the colour of connection 2, counted from 0.
std::int32_t connColour(std::size_t n) {
    static constexpr std::int32_t palette[10] = {0x1A73E8, 0x34A853, 0xFBBC04, 0xEA4335, 0xA142F4,
                                                 0x24C1E0, 0xF06292, 0x8D6E63, 0x9AA0A6, 0xFF7043};
    return palette[n % 10];
}

// Gives each valid market in the list an enabled, non-demo connection unless conns already has
// one; true when at least one was added. Saving is left to the caller.
bool connsFromPanels(const std::vector<Exch>& markets) {
    bool added = false;
    for (Exch m : markets) {
        // Keeps the index into marketTable below in range.
        if (m < 0 || m >= marketCount) continue;
        bool known = false;
        // Also sees the entries added by this loop, so a market named twice gets one connection.
        for (const Conn& c : conns) known = known || c.exch == m;
        if (known) continue;
        Conn c;
        c.exch = m;
        c.name = marketTable[m].name;
        c.enabled = true;
        c.demo = false;
        // The size before push_back is the new entry's own index: the first connection gets colour
        // 0, the fourth colour 3.
        c.color = connColour(conns.size());
        conns.push_back(std::move(c));
        added = true;
    }
    return added;
}

std::vector<StartStep> startSteps(StartupSys& sys) {
    StartupSys* s = &sys;
    // Written by the connsLoad step and read by the connsFromPanels step. It is shared because
    // both run after this function has returned.
    auto connsRead = std::make_shared<bool>(false);
    // Diagnostic lines of the first steps (a missing font face) wait for the
    // start line, which opens the run in the day log.
    struct Held {
        std::function<void(const std::string&, bool)> sink;
        std::vector<std::pair<std::string, bool>> lines;
    };
    auto held = std::make_shared<Held>();
    std::vector<StartStep> v;
    // Before anything is read or written: a second program on the same data
    // folder raises the first one's window and ends here.
    v.push_back({"singleInstance", [s] { return !s->singleInstance || s->singleInstance(); }});
    v.push_back(step("dpiAwareness", [s, held] {
        // The old sink is saved before the holding one replaces it; the startLine step puts it
        // back.
        held->sink = diagHooks().log;
        diagHooks().log = [held](const std::string& text, bool important) {
            held->lines.push_back({text, important});
        };
        call(s->dpiAwareness);
    }));
    v.push_back(step("timerResolution", s->timerBegin));
    v.push_back(step("renderFactories", s->renderFactories));
    v.push_back(step("textFormats", s->textFormats));
    v.push_back(step("dashStroke", s->dashStroke));
    v.push_back(step("importApply", [] { importApply(); }));
    v.push_back(step("hotKeysLoad", [] { hotKeysLoad(); }));
    v.push_back(step("windowClass", [s] {
        call(s->registerClass);
        installPlainRoutes();
        installShellHooks();
        installUiHooks();
        installAlgoHooks();
    }));
    v.push_back(step("crashHandlers", s->crashHandlers));
    v.push_back(step("earlyHooks", [] { installEarlyHooks(); }));
    v.push_back(step("pruneOldLogs", [] { pruneOldLogs(); }));
    v.push_back(step("startLine", [held] {
        // The start line goes first, then the real sink returns, then the held lines are sent
        // through it. With the holding hook still set, the lines would be added to the very list
        // being walked.
        writeStartLines(appVersion, false);
        diagHooks().log = held->sink;
        for (const auto& [text, important] : held->lines) diagLog(text, important);
        held->lines.clear();
    }));
    v.push_back(step("werDumps", s->enableWerDumps));
    v.push_back(step("restartedLine", [s] {
        if (s->restarted) DayLog::write("Запущен снова Windows после падения программы", true);
    }));
    v.push_back(step("restartRegistration", s->restartRegistration));
    v.push_back(step("journalListener", [] { installJournalListener(appJournal); }));
    v.push_back(step("settingsLoad", [] { settingsLoad(); }));
    v.push_back(step("newsLoad", s->newsLoad));
    v.push_back(threadStep("markLoop", "цены маркировки", s->markLoop));
    v.push_back(step("proxiesLoad", [] { proxiesLoad(); }));
    v.push_back(step("fillLoad", [] { fillLoad(); }));
    // Stops start-up when the question is refused or there is no askRisk to put it. The flag is
    // looked at after settingsLoad, so an earlier yes is not asked for again, and it is stored
    // only on a yes.
    v.push_back({"riskWarning", [s] {
                     if (settings::values.risk) return true;
                     if (!s->askRisk || !s->askRisk(tr(riskCaption()), tr(riskText()))) return false;
                     settings::values.risk = true;
                     settingsSave();
                     return true;
                 }});
    v.push_back(step("stateLoads", [s] {
        marketsLoad();
        call(s->drawingsLoad);
        call(s->watchLoad);
        call(s->screenersLoad);
        comboLoad();
        installMarketHooks();
    }));
    v.push_back(step("pnlDays", s->pnlDaysLoad));
    v.push_back(step("finGoal", [s] {
        finGoalLoad();
        call(s->finBlocksLoad);
    }));
    v.push_back(step("feedLogHooks", [] { installFeedLogHooks(); }));
    v.push_back(step("symbolHooks", [] { installSymbolHooks(); }));
    v.push_back(step("initLive", [] { initLive(); }));
    v.push_back(step("demoJournal", [] {
        demoAcc.journal = &appJournal;
        demoAcc.bookOf = shownBookLevels;
    }));
    v.push_back(step("marketFlags", s->enableMarketFlags));
    v.push_back(step("fastModelHooks", s->fastModelHooks));
    v.push_back(step("spotEntryHook", s->spotEntryHook));
    v.push_back(threadStep("liveAccount", "счёт биржи", s->liveAccount));
    v.push_back(step("liveTrades", s->liveTrades));
    v.push_back(step("historyLoads", [s] {
        call(s->dealsInit);
        call(s->scanHistLoad);
        call(s->algoHistLoad);
        call(s->algoMarksLoad);
        call(s->appMarksLoad);
    }));
    v.push_back(step("liveJournal", [s] {
        if (liveAcc) liveAcc->journal = &appJournal;
        retroAcc.journal = &appJournal;
        if (s->threadId) uiThreadId.store(s->threadId());
    }));
    v.push_back(step("netLogHooks", [] {
        installNetLogHooks(appJournal);
        installAccountFieldHooks();
        if (liveAcc) liveAcc->changed = [] { wakeUi(); };   // any thread
    }));
    v.push_back(step("stopRangeSetting", s->stopRangeSetting));
    v.push_back(step("smallFiles", [] {
        stopRangeLoad();
        scalesLoad();
        clustersLoad();
        chartMinutesLoad();
        asterWsLoad();
    }));
    v.push_back(threadStep("asterProbe", "проверка потоков Aster", s->asterProbe));
    v.push_back(step("algoLoads", [s] {
        call(s->algosLoad);
        call(s->algoPresetsLoad);
        call(s->tgLoad);
    }));
    v.push_back(threadStep("telegramThreads", "Telegram", s->telegramThreads));
    v.push_back(step("ladcfgLoad", [] { ladcfgLoad(); }));
    v.push_back(step("stopRangesToLive", s->stopRangesToLive));
    v.push_back(step("minNotional", [] {
        if (liveAcc) liveAcc->minNotional = minNotionalOf;
    }));
    // Every hook of the account is in place: its listener and thread start.
    v.push_back(step("liveStart", [] { startLiveAccount(); }));
    // True only when the slot is set and reports success; false leaves the list to the later
    // connsFromPanels step.
    v.push_back(step("connsLoad", [s, connsRead] { *connsRead = s->connsLoad && s->connsLoad(); }));
    v.push_back(step("layout", [s] {
        // A saved layout ends the step; without one the default window opens. This has to run
        // before connsFromPanels, which takes its markets from the panels.
        if (s->layoutLoad && s->layoutLoad()) return;
        if (s->openDefaultWindow) s->openDefaultWindow(defaultMainRect);
    }));
    v.push_back(step("connsFromPanels", [s, connsRead] {
        // Connections that were read stay as they are. Otherwise the list is filled from the
        // panels and saved, even when no panel gave a market.
        if (*connsRead) return;
        const std::vector<Exch> markets = s->panelMarkets ? s->panelMarkets() : std::vector<Exch>{};
        connsFromPanels(markets);
        call(s->connsSave);
    }));
    v.push_back(step("keyChecks", [s] {
        // Runs after the two steps that fill conns, so connections made from panels are checked
        // too. A refused thread skips one check and the loop goes on.
        for (const Conn& c : conns)
            if (c.enabled && s->keyCheck) startOrSkip("проверка ключей", [s, &c] { s->keyCheck(c.exch); });
    }));
    v.push_back(step("caretTimer", s->caretTimer));
    v.push_back(step("ensureLists", [s] {
        for (const Conn& c : conns)
            if (c.enabled && s->ensureList)
                startOrSkip("список монет", [s, &c] { s->ensureList(c.exch, true, false); });
    }));
    v.push_back(step("tickTimers", [s] {
        // The hooks are set before the timers start, so the first timer tick already finds them.
        installShellTickHooks();
        installMarketTickHooks();
        installReplayHooks();
        call(s->tickTimers);
    }));
    v.push_back(threadStep("hangWatch", "сторож зависаний", s->startWatchdog));
    v.push_back(step("mainLoop", s->runLoop));
    return v;
}

void fillMarketSlots(StartupSys& sys) {
    sys.markLoop = startMarkLoop;
    sys.watchLoad = watchLoad;
    sys.asterProbe = [] { startAsterWorker(asterWsPath()); };
}

void fillStartupSlots(StartupSys& sys) {
    fillMarketSlots(sys);
    fillLiveSlots(sys);
    sys.dealsInit = dealsInit;
    fillNewsSlots(sys);
    fillTelegramSlots(sys);
    sys.algoMarksLoad = algoMarksLoad;
    sys.pnlDaysLoad = pnlDaysLoad;
    sys.finBlocksLoad = finBlocksLoad;
    sys.spotEntryHook = installSpotEntries;
    sys.layoutLoad = layoutLoad;
    sys.openDefaultWindow = [](const RectI& r) { openDefaultLayout(r); };
    sys.panelMarkets = panelMarkets;
    sys.ensureList = [](Exch m, bool force, bool quiet) { ensureList(m, force, quiet); };
    sys.connsSave = [] { connsSave(); };
    sys.connsLoad = connsLoad;
    sys.algosLoad = [] {
        algosLoad();
        algoRunLoad();   // the coins that ran at the last close wait to go on again
    };
    sys.algoPresetsLoad = algoPresetsLoad;
    sys.algoHistLoad = algoHistLoad;
    sys.tgLoad = tgLoad;
    sys.drawingsLoad = drawingsLoad;
    sys.screenersLoad = screenersLoad;
    sys.scanHistLoad = [] { scanHistLoad(); };
}

// Lists the market of each panel whose key starts with a readable one. A market comes up once per
// panel; connsFromPanels drops the repeats.
std::vector<Exch> panelMarkets() {
    std::vector<Exch> v;
    for (const auto& [id, p] : panelRegistry) {
        Exch m = -1;
        const std::string_view key = p->key;
        // The market is the part before the first colon: of a key "A:B" only "A" is parsed.
        // Without a colon find gives npos and substr takes the whole key.
        if (parseMarket(key.substr(0, key.find(':')), m)) v.push_back(m);
    }
    return v;
}

// True when the list was run to its end, also for an empty list. A step that returns false ends
// the run, and the ones after it never start.
bool runSteps(const std::vector<StartStep>& steps, const std::function<void(const char*)>& seen) {
    for (const StartStep& st : steps) {
        // Called before the step runs, so the last name reported is the step that stopped or hung.
        if (seen) seen(st.name);
        if (!st.run()) return false;
    }
    return true;
}

// The comparison is exact: any other reason, an empty one too, gives the closing text.
std::string algoOffReason() {
    return closeReason == "обновление" ? "Алгоритм: выключен — обновление программы (включится после запуска)"
                                       : "Алгоритм: выключен — программа закрывается (включится после запуска)";
}

// Shared by the ordinary close and the end of the session. Empty slots are passed over, but
// settings and markets are saved in both cases.
void saveAllState(CloseSys& s) {
    call(s.layoutSave);
    settingsSave();
    call(s.connsSave);
    marketsSave();
    call(s.dealsSave);
    // The saves above only queue their files: on the disk before the close goes on.
    flushFileWrites();
}

std::vector<StartStep> endSessionSteps(CloseSys& sys) {
    CloseSys* s = &sys;
    std::vector<StartStep> v;
    // No questions: the session ends whatever the answer, and the system
    // ends the process soon after this message is answered.
    v.push_back(step("saveState", [s] { saveAllState(*s); }));
    // Comes after saveState, so the state files have been flushed before the recorders take their
    // time.
    v.push_back(step("recordersExit", [] { retroRecordersExit(); }));
    v.push_back(step("closedLine", [] { writeExitLine(); }));
    return v;
}

std::vector<StartStep> closeSteps(CloseSys& sys) {
    CloseSys* s = &sys;
    std::vector<StartStep> v;
    // The question comes first, while nothing is changed yet: a no ends the list before orders,
    // windows or files are touched. Without algosAsk the close proceeds.
    v.push_back({"algorithms", [s] { return !s->algosAsk || s->algosAsk(); }});
    v.push_back(step("algoOrders", [s] {
        // The reason is made when the step runs, so a closeReason set after the list was built
        // still counts.
        if (s->closeAlgoOrders) s->closeAlgoOrders(algoOffReason());
    }));
    v.push_back(step("hideWindows", s->hideWindows));
    v.push_back(step("tgBeatExit", s->tgBeatExit));
    v.push_back(step("saveState", [s] { saveAllState(*s); }));
    v.push_back(step("postQuit", [s] {
        call(s->hideWindows);
        // Set before postQuit, so whatever the posted quit sets off finds it true.
        quitting = true;
        call(s->postQuit);
    }));
    return v;
}

// No step here can refuse, so the list runs through to terminate, which has to stay last.
std::vector<StartStep> quitSteps(QuitSys& sys) {
    QuitSys* s = &sys;
    std::vector<StartStep> v;
    v.push_back(step("clusterFlush", [s] {
        if (settings::values.clstore) call(s->clusterFlush);
    }));
    // The open blocks of the recorders writing to disk: the last seconds of
    // the user's own trading would be lost otherwise.
    v.push_back(step("recordersExit", [] { retroRecordersExit(); }));
    // A video being made stops; its unfinished file goes.
    v.push_back(step("videoStop", [] { vidDrop(); }));
    // The wait is given a limit, workersQuitWaitMs. Placed after fileWrites, this step could leave
    // a worker's last file out of the final flush.
    v.push_back(step("workersStop", [] { workers().stopAll(workersQuitWaitMs); }));
    // Whatever was queued since the close (a worker's last save) reaches the disk.
    v.push_back(step("fileWrites", [] { flushFileWrites(); }));
    v.push_back(step("closedLine", [] { writeExitLine(); }));
    v.push_back(step("signerEnd", s->signerEnd));
    // The counterpart of the step of the same name in startSteps, which calls timerBegin.
    v.push_back(step("timerResolution", s->timerEnd));
    v.push_back(step("terminate", s->terminate));
    return v;
}
