#include "app/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "accounts/demo_acc.h"
#include "accounts/live_acc.h"
#include "accounts/conns.h"
#include "app/app_tick.h"
#include "app/live_wiring.h"
#include "app/panel_draw.h"
#include "app/startup_hooks.h"
#include "app/win_os_fake.h"
#include "app/workers.h"
#include "ladder/panel.h"
#include "marketdata/aster_choice.h"
#include "marketdata/watch_list.h"
#include "settings/lad_cfg.h"
#include "settings/set_field.h"
#include "settings/settings_hooks.h"
#include "ui/color_edit.h"
#include "ui/display_settings.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/step_timer.h"
#include "core/ui_wake.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "temp_data_dir.h"

namespace {
// Start-up with every Windows and later-subsystem slot a recording stand-in.
struct StartRig {
    TempDataDir dir;
    std::vector<std::string> calls;
    StartupSys sys;
    bool acceptRisk = true;
    bool layoutRestored = false;
    std::vector<Exch> panels;
    RectI opened{0, 0, 0, 0};
    std::vector<Conn> savedConns = conns;

    StartRig() {
        conns.clear();
        settings::values = settings::Values{};
        auto rec = [this](const char* what) { return [this, what] { calls.push_back(what); }; };
        for (auto [slot, name] : std::initializer_list<std::pair<std::function<void()>*, const char*>>{
                 {&sys.dpiAwareness, "dpi"}, {&sys.timerBegin, "timeBeginPeriod"},
                 {&sys.renderFactories, "factories"}, {&sys.textFormats, "formats"},
                 {&sys.dashStroke, "dash"}, {&sys.registerClass, "class"}, {&sys.crashHandlers, "crash"},
                 {&sys.enableWerDumps, "wer"}, {&sys.restartRegistration, "restart"},
                 {&sys.newsLoad, "news"}, {&sys.markLoop, "markLoop"}, {&sys.liveAccount, "liveAcc"},
                 {&sys.telegramThreads, "tgThreads"}, {&sys.caretTimer, "caret"},
                 {&sys.tickTimers, "tickTimers"}, {&sys.startWatchdog, "watchdog"}, {&sys.runLoop, "loop"},
                 {&sys.connsSave, "connsSave"}})
            *slot = rec(name);
        // An account of the rig's own, as the program's start-up makes one.
        sys.liveAccount = [this] {
            calls.push_back("liveAcc");
            account = std::make_unique<LiveAcc>(KeyStore{});
            liveAcc = account.get();
        };
        sys.textFormats = [this] {
            calls.push_back("formats");
            diagLog("Шрифт «Verdana» не найден в системе — текст рисуется шрифтом «Liberation Sans»", false);
        };
        sys.askRisk = [this](const std::wstring& caption, const std::wstring& text) {
            calls.push_back("risk");
            EXPECT_EQ(caption, L"Vantrel Dovarin — предупреждение о рисках");
            EXPECT_EQ(text.rfind(L"Торговля криптовалютой", 0), 0u);
            return acceptRisk;
        };
        sys.threadId = [] { return 4242u; };
        sys.layoutLoad = [this] {
            calls.push_back("layoutLoad");
            return layoutRestored;
        };
        sys.openDefaultWindow = [this](const RectI& r) {
            calls.push_back("openWin");
            opened = r;
        };
        sys.panelMarkets = [this] { return panels; };
        sys.keyCheck = [this](Exch m) { calls.push_back("keyCheck " + std::to_string(m)); };
        sys.ensureList = [this](Exch m, bool force, bool quiet) {
            EXPECT_TRUE(force);
            EXPECT_FALSE(quiet);
            calls.push_back("ensureList " + std::to_string(m));
        };
    }
    std::unique_ptr<LiveAcc> account;
    ~StartRig() {
        workers().stopAll();
        liveAcc = nullptr;
        account.reset();
        stopCfgHook = nullptr;
        stopPctHook = nullptr;
        panelDrawHooks() = PanelDrawHooks{};
        settingsHooks = {};
        displayHooks = {};
        fieldHooks = {};
        tickHooks() = TickHooks{};
        conns = savedConns;
        settings::values = settings::Values{};
    }
    std::vector<std::string> names;
    bool run() {
        return runSteps(startSteps(sys), [this](const char* n) { names.push_back(n); });
    }
};
}  // namespace

// A first run: every step in its order, the risk question, one main window at
// 80,60–1500,940, the watchdog and the loop last; the start line first in the log.
TEST(Startup, FirstRunGoesThroughAllStepsInOrder) {
    StartRig rig;
    ASSERT_TRUE(rig.run());
    const std::vector<std::string> want = {
        "singleInstance", "dpiAwareness", "timerResolution", "renderFactories", "textFormats", "dashStroke",
        "importApply",
        "hotKeysLoad", "windowClass", "crashHandlers", "earlyHooks", "pruneOldLogs", "startLine", "werDumps",
        "restartedLine", "restartRegistration", "journalListener", "settingsLoad", "newsLoad", "markLoop",
        "proxiesLoad", "fillLoad", "riskWarning", "stateLoads", "pnlDays", "finGoal", "feedLogHooks",
        "symbolHooks", "initLive", "demoJournal", "marketFlags", "fastModelHooks", "spotEntryHook",
        "liveAccount", "liveTrades", "historyLoads", "liveJournal", "netLogHooks", "stopRangeSetting",
        "smallFiles", "asterProbe", "algoLoads", "telegramThreads", "ladcfgLoad", "stopRangesToLive",
        "minNotional", "liveStart", "connsLoad", "layout", "connsFromPanels", "keyChecks", "caretTimer",
        "ensureLists", "tickTimers", "hangWatch", "mainLoop"};
    EXPECT_EQ(rig.names.size(), 56u);
    EXPECT_EQ(rig.names, want);
    const std::vector<std::string> calls = {"dpi", "timeBeginPeriod", "factories", "formats", "dash", "class",
                                            "crash", "wer", "restart", "news", "markLoop", "risk", "liveAcc",
                                            "tgThreads", "layoutLoad", "openWin", "connsSave", "caret",
                                            "tickTimers", "watchdog", "loop"};
    EXPECT_EQ(rig.calls, calls);
    EXPECT_EQ(rig.opened.left, 80);
    EXPECT_EQ(rig.opened.top, 60);
    EXPECT_EQ(rig.opened.right, 1500);
    EXPECT_EQ(rig.opened.bottom, 940);
    EXPECT_TRUE(conns.empty());   // no panel has a market
    EXPECT_TRUE(settings::values.risk);
    flushFileWrites();   // the settings save went to the background writer
    EXPECT_NE(readFile(dataDir() + L"\\settings.txt").find("risk 1"), std::string::npos);
    EXPECT_EQ(demoAcc.journal, &appJournal);
    EXPECT_EQ(uiThreadId.load(), 4242u);
    ASSERT_EQ(liveAcc, rig.account.get());
    EXPECT_EQ(liveAcc->journal, &appJournal);
    ASSERT_TRUE(liveAcc->minNotional);
    Exch okf = -1;
    ASSERT_TRUE(parseMarket("OKF", okf));
    EXPECT_EQ(liveAcc->minNotional(okf), minNotionalOf(okf));   // not the account's own default of 5
    tickRequest = 0;
    liveAcc->changed();
    EXPECT_EQ(tickRequest.load(), 1);   // wakes the UI
    const std::string log = rig.dir.logText();
    // The start line opens the log; the font line of an earlier step follows it.
    ASSERT_GT(log.size(), 13u);
    EXPECT_EQ(log.substr(13, log.find("\r\n") - 13), "=== Vantrel Dovarin 0.99.1 запущен ===") << log;
    EXPECT_NE(log.find("шрифтом «Liberation Sans»"), std::string::npos);
    EXPECT_EQ(log.find("Запущен снова"), std::string::npos);
}

// The program's own account slots: the account is made from the key file,
// takes trades.txt with its save, the settings' stop range (kept within 0..10)
// and stoprange.txt (a negative value is no entry); its thread starts in the
// step after the last of its hooks, never before.
TEST(Startup, LiveAccountGetsItsTablesAndStartsAfterItsHooks) {
    StartRig rig;
    fillLiveSlots(rig.sys);
    writeFileAtomic(dataDir() + L"\\settings.txt", "risk 1\r\nstoprange 12.5 1\r\n");
    writeFileAtomic(dataDir() + L"\\trades.txt", "BNF:BTCUSDT 1700000000123\r\n");
    writeFileAtomic(dataDir() + L"\\stoprange.txt", "BNF:BTCUSDT 1.5\r\nBNF:ETHUSDT -1\r\n");
    auto listening = [] { return liveAcc && liveAcc->thread.joinable(); };
    bool hooksBeforeStart = false, listeningBeforeStart = true;
    const bool ran = runSteps(startSteps(rig.sys), [&](const char* name) {
        if (std::string(name) != "liveStart" || !liveAcc) return;
        hooksBeforeStart = liveAcc->journal && liveAcc->minNotional && liveAcc->saveOpened;
        listeningBeforeStart = listening();
    });
    std::unique_ptr<LiveAcc> made(liveAcc);   // the program never ends it; the test does
    ASSERT_TRUE(ran);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(hooksBeforeStart);
    EXPECT_FALSE(listeningBeforeStart);
    EXPECT_TRUE(listening());
    EXPECT_TRUE(tickHooks().liveAccExists && tickHooks().liveAccExists());
    EXPECT_EQ(made->stopPct.load(), 10);
    EXPECT_TRUE(made->stopKeep.load());
    {
        std::lock_guard<std::mutex> lock(made->stopCfgMu);
        EXPECT_EQ(made->stopPctByKey, (std::map<std::string, double>{{"BNF:BTCUSDT", 1.5}}));
    }
    {
        std::lock_guard<std::recursive_mutex> lock(made->mu);
        EXPECT_EQ(made->openedAt, (std::map<std::string, std::int64_t>{{"BNF:BTCUSDT", 1700000000123}}));
        made->openedAt["BYF:ETHUSDT"] = 1700000000456;
        made->saveOpened(made->openedAt);
    }
    flushFileWrites();
    EXPECT_EQ(readFile(dataDir() + L"\\trades.txt"), "BNF:BTCUSDT 1700000000123\r\nBYF:ETHUSDT 1700000000456\r\n");
    workers().stopAll();
    liveAcc = nullptr;
    stopPctByCoin.clear();
}

// Cancelling the risk warning ends start-up there: no window, nothing saved.
TEST(Startup, RefusedRiskWarningEndsTheProgram) {
    StartRig rig;
    rig.acceptRisk = false;
    EXPECT_FALSE(rig.run());
    EXPECT_EQ(rig.names.back(), "riskWarning");
    EXPECT_EQ(rig.calls.back(), "risk");
    EXPECT_FALSE(settings::values.risk);
    EXPECT_FALSE(std::filesystem::exists(rig.dir.fs() / "settings.txt"));
}

// Accepted once, never asked again; "/restarted" gives the important line.
TEST(Startup, AcceptedRiskIsNotAskedAgainAndRestartIsLogged) {
    StartRig rig;
    writeFileAtomic(dataDir() + L"\\settings.txt", "risk 1\r\n");
    rig.sys.restarted = true;
    ASSERT_TRUE(rig.run());
    EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "risk"), 0);
    EXPECT_NE(rig.dir.logText().find("! Запущен снова Windows после падения программы"), std::string::npos);
}

// A restored layout whose panels show markets, without conns.txt: one
// switched-on live connection per market in panel order, palette colours,
// saved once; then the key checks and the list loads per connection.
TEST(Startup, ConnectionsFromThePanelsWhenConnsTxtIsMissing) {
    StartRig rig;
    rig.layoutRestored = true;
    rig.panels = {2, 0, 2, 22};
    ASSERT_TRUE(rig.run());
    ASSERT_EQ(conns.size(), 3u);
    const Exch markets[] = {2, 0, 22};
    const std::int32_t colours[] = {0x1A73E8, 0x34A853, 0xFBBC04};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(conns[i].exch, markets[i]);
        EXPECT_EQ(conns[i].name, marketTable[markets[i]].name);
        EXPECT_TRUE(conns[i].enabled);
        EXPECT_FALSE(conns[i].demo);
        EXPECT_EQ(conns[i].color, colours[i]);
    }
    EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "openWin"), 0);
    EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "connsSave"), 1);
    auto at = [&](const std::string& s) { return std::find(rig.calls.begin(), rig.calls.end(), s) - rig.calls.begin(); };
    EXPECT_LT(at("keyCheck 2"), at("keyCheck 0"));
    EXPECT_LT(at("keyCheck 22"), at("caret"));
    EXPECT_LT(at("caret"), at("ensureList 2"));
    EXPECT_LT(at("ensureList 22"), at("tickTimers"));
}

// Start-up's own panel markets: the market of each panel's key in panel
// order; a panel without a symbol or with an unknown code adds none.
TEST(Startup, PanelMarketsComeFromThePanelKeys) {
    TempDataDir dir;
    ShellState shell;
    for (const char* key : {"BYF:ETHUSDT", "", "QQQ:ETHUSDT", "BNS:BTCUSDT", "BYF:SOLUSDT"}) panelCreate("")->key = key;
    Exch byf = -1, bns = -1;
    ASSERT_TRUE(parseMarket("BYF", byf));
    ASSERT_TRUE(parseMarket("BNS", bns));
    EXPECT_EQ(panelMarkets(), (std::vector<Exch>{byf, bns, byf}));
    StartupSys sys;
    fillStartupSlots(sys);
    ASSERT_TRUE(sys.panelMarkets);
    EXPECT_EQ(sys.panelMarkets(), panelMarkets());
}

// The real market-data slots and hooks: watch.txt is read, the mark loop and
// the Aster probe run in the worker roster, the layers below get
// their window, account and market hooks, the tick its market-data steps;
// the quit path's stop ends every thread start-up started.
TEST(Startup, StartsTheWorkersAndInstallsTheHooksThatQuitEnds) {
    StartRig rig;
    fillMarketSlots(rig.sys);
    settingsHooks = {};
    displayHooks = {};
    fieldHooks = {};
    tickHooks() = TickHooks{};
    std::atomic<int> probes{0};
    WorkerNet net;
    net.probeGet = [&probes](const std::wstring&) {
        ++probes;
        return std::string();   // no answer: the choice stays
    };
    net.get = [](const std::string&, const std::string&) { return std::string(); };
    setWorkerNet(net);
    watchFilter() = WatchFilter{};
    watchFilter().hidden = {3, 7};
    watchSave();
    watchFilter() = WatchFilter{};
    ASSERT_TRUE(rig.run());
    EXPECT_EQ(watchFilter().hidden, (std::set<int>{3, 7}));   // watch.txt read
    watchFilter() = WatchFilter{};
    const std::vector<std::string> running = workers().running();
    EXPECT_NE(std::find(running.begin(), running.end(), "mark loop"), running.end());
    EXPECT_TRUE(settingsHooks.fullRedraw && settingsHooks.invalidateAll && settingsHooks.layoutChanged &&
                settingsHooks.devicesRebuild);
    EXPECT_TRUE(displayHooks.panelsRowHeight && displayHooks.slotColourEdit);
    EXPECT_TRUE(fieldHooks.storeSecret && fieldHooks.connRename);
    const TickHooks& h = tickHooks();
    EXPECT_TRUE(h.watchPoll && h.anyWatchList && h.krakenLines && h.crossSpread && h.comboWarmup &&
                h.publishMarkList);

    QuitSys quit;
    ASSERT_TRUE(runSteps(quitSteps(quit)));
    EXPECT_TRUE(workers().running().empty());
    EXPECT_EQ(probes.load(), 2 * (1 + latencySamples));   // both hosts asked, the probe done
    setWorkerNet({});
    tickHooks() = TickHooks{};
}

TEST(Startup, MinimumOrderValuePerMarket) {
    const std::pair<const char*, double> cases[] = {{"BNF", 5}, {"BYS", 5}, {"HLF", 10}, {"HLS", 10}, {"OKF", 1},
                                                    {"BGF", 5}, {"BGS", 1}, {"GTF", 1}, {"GTS", 3},  {"BXF", 2},
                                                    {"KCS", 1}, {"ASS", 5}, {"LTF", 1}, {"KRS", 1},  {"PLS", 1}};
    for (auto [code, value] : cases) {
        Exch e = -1;
        ASSERT_TRUE(parseMarket(code, e)) << code;
        EXPECT_EQ(minNotionalOf(e), value) << code;
    }
}

// The main window's close: the algorithm question can keep the program
// running with nothing saved; otherwise saves in order and posts the quit.
TEST(Startup, CloseAsksThenSavesAndQuits) {
    TempDataDir dir;
    std::vector<std::string> calls;
    bool goOn = false;
    CloseSys sys;
    sys.algosAsk = [&] {
        calls.push_back("ask");
        return goOn;
    };
    sys.closeAlgoOrders = [&](const std::string& reason) { calls.push_back("algos: " + reason); };
    sys.hideWindows = [&] { calls.push_back("hide"); };
    sys.tgBeatExit = [&] { calls.push_back("tg"); };
    sys.layoutSave = [&] { calls.push_back("layout"); };
    sys.connsSave = [&] { calls.push_back("conns"); };
    sys.dealsSave = [&] { calls.push_back("deals"); };
    sys.postQuit = [&] { calls.push_back(quitting ? "quit" : "quit before quitting"); };
    quitting = false;
    EXPECT_FALSE(runSteps(closeSteps(sys)));
    EXPECT_EQ(calls, (std::vector<std::string>{"ask"}));
    EXPECT_FALSE(std::filesystem::exists(dir.fs() / "settings.txt"));

    calls.clear();
    goOn = true;
    EXPECT_TRUE(runSteps(closeSteps(sys)));
    EXPECT_EQ(calls, (std::vector<std::string>{"ask",
                                               "algos: Алгоритм: выключен — программа закрывается (включится после "
                                               "запуска)",
                                               "hide", "tg", "layout", "conns", "deals", "hide", "quit"}));
    EXPECT_TRUE(std::filesystem::exists(dir.fs() / "settings.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir.fs() / "markets.txt"));
    quitting = false;

    closeReason = "обновление";
    EXPECT_EQ(algoOffReason(), "Алгоритм: выключен — обновление программы (включится после запуска)");
    closeReason.clear();
    EXPECT_EQ(algoOffReason(), "Алгоритм: выключен — программа закрывается (включится после запуска)");
}

// A second program on the same data folder ran the whole start-up: the
// pending import, the settings and every state file were read and written by
// two programs at once.
TEST(Startup, ASecondProgramEndsBeforeAnythingIsRead) {
    StartRig rig;
    rig.sys.singleInstance = [] { return false; };
    EXPECT_FALSE(rig.run());
    EXPECT_EQ(rig.names, std::vector<std::string>{"singleInstance"});
    EXPECT_TRUE(rig.calls.empty());
}

// The end of the Windows session ran none of the close's saves: the system
// ends the process right after WM_ENDSESSION, and everything since the last
// background write was lost.
TEST(Startup, EndOfSessionSavesEverythingToTheDisk) {
    TempDataDir dir;
    std::vector<std::string> calls;
    CloseSys sys;
    sys.algosAsk = [&] {
        calls.push_back("ask");
        return false;
    };
    sys.layoutSave = [&] {
        calls.push_back("layout");
        queueFileWrite(dir.path() + L"\\layout.txt", "L\r\n");
    };
    sys.connsSave = [&] { calls.push_back("conns"); };
    sys.dealsSave = [&] { calls.push_back("deals"); };
    sys.postQuit = [&] { calls.push_back("quit"); };
    settings::values.rowh = 17;
    std::vector<std::string> names;
    ASSERT_TRUE(runSteps(endSessionSteps(sys), [&](const char* n) { names.push_back(n); }));
    EXPECT_EQ(names, (std::vector<std::string>{"saveState", "recordersExit", "closedLine"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"layout", "conns", "deals"}));   // no question, no quit message
    // On the disk when the steps return, without a flush of the test's own.
    EXPECT_EQ(readFile(dir.path() + L"\\layout.txt"), "L\r\n");
    EXPECT_NE(readFile(dir.path() + L"\\settings.txt").find("\r\nrowh 17\r\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.fs() / "markets.txt"));
    settings::values = settings::Values{};
}

// The quit path: cluster flush (only with the store on), the recorders' open
// blocks, the closing line, the signer, the timer resolution, then the
// process ends.
TEST(Startup, QuitPathOrderAndTheClosingLineLast) {
    for (bool store : {true, false}) {
        TempDataDir dir;
        settings::values = settings::Values{};
        settings::values.clstore = store;
        std::vector<std::string> calls;
        QuitSys sys;
        sys.clusterFlush = [&] { calls.push_back("flush"); };
        sys.signerEnd = [&] { calls.push_back("signer"); };
        sys.timerEnd = [&] { calls.push_back("timeEndPeriod"); };
        sys.terminate = [&] { calls.push_back("terminate"); };
        std::vector<std::string> names;
        DayLog::write("=== Vantrel Dovarin 0.99.1 запущен ===", false);
        ASSERT_TRUE(runSteps(quitSteps(sys), [&](const char* n) { names.push_back(n); }));
        EXPECT_EQ(names, (std::vector<std::string>{"clusterFlush", "recordersExit", "videoStop", "workersStop",
                                                   "fileWrites", "closedLine", "signerEnd", "timerResolution",
                                                   "terminate"}));
        std::vector<std::string> want = {"signer", "timeEndPeriod", "terminate"};
        if (store) want.insert(want.begin(), "flush");
        EXPECT_EQ(calls, want);
        const std::string log = dir.logText();
        ASSERT_GE(log.size(), 20u);
        EXPECT_EQ(log.substr(log.size() - std::string("=== закрыто ===\r\n").size()), "=== закрыто ===\r\n");
    }
    settings::values = settings::Values{};
}

// Every step that a later subsystem fills calls its slot at its place: the
// news, the drawings, watch list and screeners, the PnL days and blocks, the
// connectors' flags and hooks, the live account and its trades, the deals
// and histories, the algorithms and Telegram, the connections read and their
// key checks and list loads.
TEST(Startup, LaterSubsystemSlotsRunAtTheirPlaces) {
    StartRig rig;
    auto rec = [&rig](const char* what) { return [&rig, what] { rig.calls.push_back(what); }; };
    for (auto [slot, name] : std::initializer_list<std::pair<std::function<void()>*, const char*>>{
             {&rig.sys.drawingsLoad, "drawings"}, {&rig.sys.watchLoad, "watch"},
             {&rig.sys.screenersLoad, "screeners"}, {&rig.sys.pnlDaysLoad, "pnlDays"},
             {&rig.sys.finBlocksLoad, "finBlocks"}, {&rig.sys.enableMarketFlags, "marketFlags"},
             {&rig.sys.fastModelHooks, "fastModel"}, {&rig.sys.spotEntryHook, "spotEntry"},
             {&rig.sys.liveTrades, "liveTrades"}, {&rig.sys.dealsInit, "dealsInit"},
             {&rig.sys.scanHistLoad, "scanHist"}, {&rig.sys.algoHistLoad, "algoHist"},
             {&rig.sys.algoMarksLoad, "algoMarks"}, {&rig.sys.appMarksLoad, "appMarks"},
             {&rig.sys.stopRangeSetting, "stopRangeSetting"}, {&rig.sys.asterProbe, "aster"},
             {&rig.sys.algosLoad, "algos"}, {&rig.sys.algoPresetsLoad, "algoPresets"},
             {&rig.sys.tgLoad, "tgLoad"}, {&rig.sys.stopRangesToLive, "stopRangesToLive"}})
        *slot = rec(name);
    rig.sys.connsLoad = [&rig] {
        rig.calls.push_back("connsLoad");
        Conn c;
        c.exch = 6;
        c.name = L"OKX";
        c.enabled = true;
        conns.push_back(c);
        return true;   // conns.txt was read: nothing is added from the panels
    };
    rig.panels = {0};
    ASSERT_TRUE(rig.run());
    const std::vector<std::string> want = {
        "dpi", "timeBeginPeriod", "factories", "formats", "dash", "class", "crash", "wer", "restart",
        "news", "markLoop", "risk", "drawings", "watch", "screeners", "pnlDays", "finBlocks", "marketFlags",
        "fastModel", "spotEntry", "liveAcc", "liveTrades", "dealsInit", "scanHist", "algoHist", "algoMarks",
        "appMarks", "stopRangeSetting", "aster", "algos", "algoPresets", "tgLoad", "tgThreads",
        "stopRangesToLive", "connsLoad", "layoutLoad", "openWin", "keyCheck 6", "caret", "ensureList 6",
        "tickTimers", "watchdog", "loop"};
    EXPECT_EQ(rig.calls, want);
    ASSERT_EQ(conns.size(), 1u);   // the panel's market got no second connection
}

// A thread the system will not start never ends the program: the refused
// workers and thread steps each leave one journal error and start-up goes
// on to the loop.
TEST(Startup, RefusedThreadsAreLoggedAndStartUpGoesOn) {
    StartRig rig;
    fillMarketSlots(rig.sys);
    WorkerNet net;
    net.probeGet = [](const std::wstring&) { return std::string(); };
    net.get = [](const std::string&, const std::string&) { return std::string(); };
    setWorkerNet(net);
    {
        std::lock_guard<std::mutex> lock(appJournal.mu);
        appJournal.entries.clear();
    }
    auto refuse = [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
    workers().setStarter([refuse](std::function<void()>) -> std::thread { refuse(); return {}; });
    rig.sys.telegramThreads = [&rig, refuse] {
        rig.calls.push_back("tgThreads");
        refuse();
    };
    rig.sys.startWatchdog = [&rig, refuse] {
        rig.calls.push_back("watchdog");
        refuse();
    };
    rig.sys.connsLoad = [] {
        Conn c;
        c.exch = 2;
        c.name = L"Bybit";
        c.enabled = true;
        conns = {c, c};
        conns[1].exch = 0;
        return true;
    };
    int checks = 0;
    rig.sys.keyCheck = [&checks, refuse](Exch) {
        ++checks;
        refuse();   // the first connection's check is refused, the second still asked
    };
    const bool ran = rig.run();
    workers().setStarter({});
    setWorkerNet({});
    ASSERT_TRUE(ran);
    EXPECT_EQ(rig.names.back(), "mainLoop");
    EXPECT_EQ(rig.calls.back(), "loop");
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(workers().running().empty());
    std::vector<std::string> errors;
    {
        std::lock_guard<std::mutex> lock(appJournal.mu);
        for (const JournalEntry& e : appJournal.entries)
            if (e.error) errors.push_back(e.text.substr(0, e.text.find("»") + std::string("»").size()));
        appJournal.entries.clear();
    }
    const std::vector<std::string> want = {
        "Не удалось запустить поток «mark loop»", "Не удалось запустить поток «проверка потоков Aster»",
        "Не удалось запустить поток «Telegram»", "Не удалось запустить поток «проверка ключей»",
        "Не удалось запустить поток «проверка ключей»", "Не удалось запустить поток «сторож зависаний»"};
    EXPECT_EQ(errors, want);
    // Each also reaches the day log as an important line.
    EXPECT_NE(rig.dir.logText().find("! Не удалось запустить поток «сторож зависаний»"), std::string::npos);
}

// Start-up gives the tick its screen-colour-picker step.
TEST(Startup, TickGetsTheEyedropperStep) {
    StartRig rig;
    ASSERT_TRUE(rig.run());
    EXPECT_TRUE(tickHooks().eyeDropTick);
}
