#include "app/app_tick.h"
#include "app/startup_hooks.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accounts/demo_acc.h"
#include "app/main_loop.h"
#include "core/day_log.h"
#include "core/globals.h"
#include "core/hang_watch.h"
#include "core/journal.h"
#include "core/market.h"
#include "marketdata/feed_starter.h"
#include "net/websocket.h"
#include "temp_data_dir.h"
#include "ui/color_edit.h"
#include "ui/render_device.h"

namespace {
// A fresh tick on a fake clock (uptime and wall), with its own markets in use,
// a socket drop register of its own and an empty journal.
struct TickRig {
    TempDataDir dir;
    std::uint64_t tick = 10'000'000;
    std::int64_t wallMs = 1'800'000'000'000;
    std::int64_t dropTick = 1'000'000;
    EventWindow drops{[this] { return dropTick; }, [this] { return wallMs / 1000; }};

    TickRig() {
        resetTickState();
        resetLoopState();
        tickHooks() = TickHooks{};
        tickHooks().drops = &drops;
        setShellClock({[this] { return tick; }, [this] { return wallMs; }});
        marketSlots.clear();
        std::lock_guard<std::mutex> lock(appJournal.mu);
        appJournal.entries.clear();
    }
    ~TickRig() {
        tickHooks() = TickHooks{};
        setShellClock({});
        marketSlots.clear();
        resetTickState();
    }
    void advance(std::int64_t ms) {
        tick += static_cast<std::uint64_t>(ms);
        wallMs += ms;
    }
    std::shared_ptr<Market> addMarket(Exch e, const std::string& symbol, const std::string& base,
                                      const std::string& quote, int state) {
        SymbolInfo s;
        s.market = e;
        s.symbol = symbol;
        s.base = base;
        s.quote = quote;
        s.tick = 1;
        auto m = std::make_shared<Market>(s);
        m->state = state;
        MarketSlot& slot = marketSlots[s.key()];
        slot.market = m;
        slot.users = 1;
        return m;
    }
    std::vector<JournalEntry> journal() {
        std::lock_guard<std::mutex> lock(appJournal.mu);
        return {appJournal.entries.begin(), appJournal.entries.end()};
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const JournalEntry& e : journal()) out.push_back(e.text);
        return out;
    }
};

void book(Market& m, double bid, double ask, std::int64_t atMs) {
    std::lock_guard<std::mutex> lock(m.mu);
    m.bids[bid] = 1;
    m.asks[ask] = 1;
    m.bookMs = atMs;
}
void trade(Market& m, double price, bool buy, std::int64_t atMs) {
    std::lock_guard<std::mutex> lock(m.mu);
    Trade t;
    t.price = price;
    t.qty = 1;
    t.buy = buy;
    t.timeMs = atMs;
    t.seq = m.tradeSeq = nextTradeSeq();
    m.tape.push_back(t);
}

const std::vector<std::string> everyStep = {
    "такт: режимы Kraken", "такт: ретроспектива", "такт: видео", "такт: окно ретроспективы",
    "такт: поиск записей", "такт: окно лимиток", "такт: алгоритмы после запуска", "такт: новости",
    "такт: новые сделки", "такт: скринер", "такт: финрез", "такт: обновление, сделки, ключи",
    "такт: алгоритмы без стакана", "такт: защита позиций", "такт: трейлинг-стопы", "такт: telegram", "такт: проверка ключей",
    "такт: шапка монеты", "такт: панели", "такт: сохранение раскладки", "такт: список наблюдения",
    "такт: данные рынков", "такт: режимы клика", "такт: сторож стаканов", "такт: отчёт о стаканах",
    "такт: сеть", "такт: уведомления", "такт: приватные потоки", "такт: рынки счёта",
    "такт: история кластеров", "такт: комбо", "такт: маркировка", "такт: кластеры панелей",
    "такт: статистика", "такт: что перерисовать"};
}  // namespace

// The tick is one fixed sequence; steps with a period of their own run at the
// first tick, are left out until their period passed and run again after it.
TEST(AppTick, StepsRunInOrderAndKeepTheirPeriods) {
    TickRig rig;
    std::vector<std::string> seen;
    TickHooks& h = tickHooks();
    h.stepSeen = [&](const char* name) { seen.push_back(name); };
    h.liveAccExists = [] { return true; };
    int keyChecks = 0, layoutSaves = 0;
    h.keyCheck = [&] { ++keyChecks; };
    h.layoutDirty = [] { return true; };
    h.layoutSave = [&] { ++layoutSaves; };

    appTick();
    EXPECT_EQ(seen, everyStep);

    seen.clear();
    rig.advance(10);
    appTick();
    std::vector<std::string> often;
    for (const std::string& s : everyStep)
        if (s != "такт: окно лимиток" && s != "такт: алгоритмы после запуска" && s != "такт: новости" &&
            s != "такт: алгоритмы без стакана" && s != "такт: проверка ключей" &&
            s != "такт: сохранение раскладки" && s != "такт: список наблюдения" &&
            s != "такт: приватные потоки" && s != "такт: рынки счёта" && s != "такт: маркировка")
            often.push_back(s);
    EXPECT_EQ(seen, often);

    seen.clear();
    rig.advance(2000);   // 2010 ms after the first tick
    appTick();
    for (const char* s : {"такт: окно лимиток", "такт: алгоритмы после запуска", "такт: новости",
                          "такт: алгоритмы без стакана", "такт: сохранение раскладки", "такт: приватные потоки",
                          "такт: рынки счёта", "такт: маркировка"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), s), seen.end()) << s;
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "такт: список наблюдения"), seen.end());
    EXPECT_EQ(keyChecks, 1);     // once per run
    EXPECT_EQ(layoutSaves, 2);   // at most once a second
}

// The step function of each subsystem is what runs under its step's name.
TEST(AppTick, EachHookRunsUnderItsStepName) {
    TickRig rig;
    TickHooks& h = tickHooks();
    std::vector<std::pair<std::string, std::string>> calls;   // hook, published step
    auto rec = [&](const char* hook) {
        return [&calls, hook] { calls.push_back({hook, hangWatch().step.load()}); };
    };
    h.krakenModes = rec("krakenModes");
    h.updTick = rec("updTick");
    h.eyeDropTick = rec("eyeDropTick");
    h.tgUpdates = rec("tgUpdates");
    h.sessionsStep = rec("sessionsStep");
    h.privStreams = rec("privStreams");
    h.redrawDecision = rec("redrawDecision");
    h.watchPoll = [&](bool lists) { calls.push_back({lists ? "watchPoll lists" : "watchPoll", hangWatch().step.load()}); };
    h.anyWatchList = [] { return true; };
    appTick();
    const std::vector<std::pair<std::string, std::string>> want = {
        {"krakenModes", "такт: режимы Kraken"},
        {"updTick", "такт: обновление, сделки, ключи"},
        {"eyeDropTick", "такт: обновление, сделки, ключи"},
        {"tgUpdates", "такт: telegram"},
        {"watchPoll lists", "такт: список наблюдения"},
        {"sessionsStep", "такт: данные рынков"},
        {"privStreams", "такт: приватные потоки"},
        {"redrawDecision", "такт: что перерисовать"}};
    EXPECT_EQ(calls, want);
}

// New trades reach the accounts once, oldest first; the recorder sees every
// market every tick, also one without new trades.
TEST(AppTick, TradePassHandsOnlyNewTradesOnce) {
    TickRig rig;
    auto m = rig.addMarket(0, "BTCUSDT", "BTC", "USDT", 1);
    std::vector<std::vector<double>> fed;
    int recorded = 0;
    tickHooks().onTrades = [&](const std::string& key, Market&, const std::vector<Trade>& t) {
        EXPECT_EQ(key, "BNF:BTCUSDT");
        std::vector<double> p;
        for (const Trade& x : t) p.push_back(x.price);
        fed.push_back(p);
    };
    tickHooks().retroRecordStep = [&](const std::string&, Market&, const std::vector<Trade>&) { ++recorded; };
    trade(*m, 100, true, 1000);
    trade(*m, 101, true, 1001);
    tradePass();
    tradePass();
    trade(*m, 102, false, 1002);
    tradePass();
    EXPECT_EQ(fed, (std::vector<std::vector<double>>{{100, 101}, {102}}));
    EXPECT_EQ(recorded, 3);
}

// The second frame of a sweep carries trades of the millisecond the pass has
// already seen, and a late frame an older one: both still reach the accounts.
TEST(AppTick, TradePassKeepsTradesOfASeenMillisecond) {
    TickRig rig;
    auto m = rig.addMarket(0, "BTCUSDT", "BTC", "USDT", 1);
    std::vector<double> fed;
    tickHooks().onTrades = [&](const std::string&, Market&, const std::vector<Trade>& t) {
        for (const Trade& x : t) fed.push_back(x.price);
    };
    m->addTrades({{100, 1, true, 1000, 0}});
    tradePass();
    m->addTrades({{101, 1, true, 1000, 0}});
    tradePass();
    m->addTrades({{99, 1, false, 999, 0}, {98, 1, false, 999, 0}});
    tradePass();
    tradePass();
    EXPECT_EQ(fed, (std::vector<double>{100, 101, 99, 98}));
}

// A market rebuilt under the same key (a ladder closed and opened again)
// hands on its trades from the first one.
// Start-up's trade hook hands every new trade to the demo account, oldest
// first, with its size, whatever the connection mode: a sell filled by the
// oldest trade comes before the buys the newer ones fill, a trade of 1 fills
// 1 of a limit of 2, and a second pass fills nothing again.
TEST(AppTick, StartUpsTradeHookFillsDemoOrdersOnEveryNewTradeOldestFirst) {
    TickRig rig;
    installShellTickHooks();
    auto m = rig.addMarket(0, "BTCUSDT", "BTC", "USDT", 1);
    const SymbolInfo s = m->info;
    Journal journal;
    std::vector<std::pair<bool, double>> fills;
    struct DemoState {
        double balance;
        std::vector<DemoOrder> book;
        std::map<std::string, DemoPos> positions;
        Journal* journal;
        decltype(DemoAcc::onFill) onFill;
    } saved;
    {
        std::lock_guard lock(demoAcc.mu);
        saved = {demoAcc.balance, demoAcc.book, demoAcc.positions, demoAcc.journal, demoAcc.onFill};
        demoAcc.book.clear();
        demoAcc.positions.clear();
        demoAcc.journal = &journal;
        demoAcc.onFill = [&fills](const std::string&, bool buy, double price, double, double) {
            fills.push_back({buy, price});
        };
    }
    demoAcc.limit(s, true, 99.5, 1, Reduce::No);
    demoAcc.limit(s, true, 98.5, 2, Reduce::No);
    demoAcc.limit(s, false, 100.5, 1, Reduce::No);
    trade(*m, 101, true, 1000);
    trade(*m, 99, false, 1001);
    trade(*m, 98, false, 1002);
    tradePass();
    tradePass();
    const std::vector<std::pair<bool, double>> want = {{false, 100.5}, {true, 99.5}, {true, 98.5}};
    EXPECT_EQ(fills, want);
    EXPECT_EQ(demoAcc.lastPx["BNF:BTCUSDT"], 98);
    EXPECT_EQ(demoAcc.position(s).qty, 1);
    const std::vector<UOrder> rest = demoAcc.orders(s);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].price, 98.5);
    EXPECT_EQ(rest[0].qty, 1);
    {
        std::lock_guard lock(demoAcc.mu);
        demoAcc.balance = saved.balance;
        demoAcc.book = saved.book;
        demoAcc.positions = saved.positions;
        demoAcc.journal = saved.journal;
        demoAcc.onFill = saved.onFill;
    }
}

TEST(AppTick, TradePassFollowsAMarketRebuiltUnderItsKey) {
    TickRig rig;
    auto m = rig.addMarket(0, "BTCUSDT", "BTC", "USDT", 1);
    int handed = 0;
    tickHooks().onTrades = [&](const std::string&, Market&, const std::vector<Trade>& t) { handed += int(t.size()); };
    m->addTrades({{100, 1, true, 1000, 0}, {101, 1, true, 1001, 0}, {102, 1, true, 1002, 0}});
    tradePass();
    auto again = rig.addMarket(0, "BTCUSDT", "BTC", "USDT", 1);
    again->addTrades({{103, 1, true, 900, 0}});
    tradePass();
    EXPECT_EQ(handed, 4);
}

// A book that stopped while trades go on is rebuilt once, not again within 5 s.
TEST(AppTick, StoppedBookIsRebuiltOnceWithinFiveSeconds) {
    TickRig rig;
    const std::int64_t now = rig.wallMs;
    auto m = rig.addMarket(0, "BTCUSDT", "BTC", "USDT", 1);
    book(*m, 99, 101, now - 1600);
    trade(*m, 100, true, now - 900);
    trade(*m, 100, false, now - 500);
    ladderWatchdog();
    ASSERT_EQ(rig.journal().size(), 1u);
    const JournalEntry e = rig.journal()[0];
    EXPECT_EQ(e.text, "Стакан BTC/USDT (BNF): книга стоит 1.6 с при идущих сделках — пересборка");
    EXPECT_TRUE(e.quiet);
    EXPECT_FALSE(e.error);
    EXPECT_EQ(e.key, "BNF:BTCUSDT");
    EXPECT_TRUE(m->resubscribe.load());
    EXPECT_EQ(m->watchdogMs.load(), now);

    rig.advance(1000);
    trade(*m, 100, true, rig.wallMs - 100);
    ladderWatchdog();
    EXPECT_EQ(rig.journal().size(), 1u);
}

// Table of the watchdog's reasons, each seen after the stated waiting.
TEST(AppTick, WatchdogReasons) {
    struct Case {
        const char* what;
        Exch market;
        bool busy;            // Kraken spot: position or orders open
        double price;
        bool buy;
        std::int64_t tradeAgoMs, bookAgoMs;
        std::int64_t waitMs;  // second look after this
        const char* first;    // expected after the first look ("" none)
        const char* second;   // after the second look
    };
    const Case cases[] = {
        {"buy through the ask", 0, false, 105, true, 800, 1000, 0,
         "Стакан BTC/USD (BNF): сделка прошла мимо книги — пересборка", ""},
        {"sell above the ask, Kraken, position open", krakenSpotMarket, true, 104, false, 100, 200, 1600, "",
         "Стакан BTC/USD (KRS): последняя сделка 1.5 с вне книги — пересборка"},
        {"sell above the ask, Kraken, nothing open", krakenSpotMarket, false, 104, false, 100, 200, 1600, "", ""},
        {"sell above the ask, other market", 0, true, 104, false, 100, 200, 5100, "",
         "Стакан BTC/USD (BNF): последняя сделка 5 с вне книги — пересборка"},
        {"trade inside the book", 0, false, 100, true, 100, 200, 6000, "", ""},
    };
    for (const Case& c : cases) {
        TickRig rig;
        tickHooks().krakenBusy = [&c](const std::string&) { return c.busy; };
        auto m = rig.addMarket(c.market, "BTCUSD", "BTC", "USD", 1);
        book(*m, 99, 101, rig.wallMs - c.bookAgoMs);
        trade(*m, c.price, c.buy, rig.wallMs - c.tradeAgoMs);
        ladderWatchdog();
        std::vector<std::string> t = rig.texts();
        EXPECT_EQ(t.empty() ? "" : t.back(), c.first) << c.what;
        const std::size_t before = t.size();
        rig.advance(c.waitMs);
        ladderWatchdog();
        t = rig.texts();
        EXPECT_EQ(t.size() > before ? t.back() : "", c.second) << c.what;
    }
}

// Two minutes without network: one loss line, the markets that went down are
// counted instead of a line each, and one recovery line with the counts.
TEST(AppTick, NetworkLossIsReportedOnceAndItsRecoveryWithCounts) {
    TickRig rig;
    auto a = rig.addMarket(0, "BTCUSDT", "BTC", "USDT", 1);
    auto b = rig.addMarket(2, "ETHUSDT", "ETH", "USDT", 1);
    appTick();
    for (const char* host : {"fstream.binance.com", "stream.bybit.com", "ws.okx.com"}) rig.drops.drop(host, true);
    rig.drops.drop("ws.okx.com", true);
    a->state = -1;
    b->state = -1;
    for (int s = 0; s < 120; ++s) {
        rig.advance(1000);
        appTick();
    }
    a->state = 1;
    b->state = 1;
    rig.advance(1000);
    appTick();
    const std::vector<JournalEntry> j = rig.journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_TRUE(j[0].error);
    EXPECT_EQ(j[0].text.rfind("Оборвались прямые соединения с биржами (через прокси — нет) — в ", 0), 0u) << j[0].text;
    EXPECT_NE(j[0].text.find("; жду связь"), std::string::npos);
    EXPECT_FALSE(j[1].error);
    EXPECT_EQ(j[1].text.rfind("Сеть компьютера вернулась в ", 0), 0u) << j[1].text;
    EXPECT_NE(j[1].text.find(", 121 с; стаканов без связи было 2, обрывов сокетов 1)"), std::string::npos)
        << j[1].text;
    EXPECT_EQ(rig.drops.outage().at, 0);   // the register starts over
}

TEST(AppTick, NetworkBackButOneMarketDownAfterThreeMinutes) {
    TickRig rig;
    auto a = rig.addMarket(0, "BTCUSDT", "BTC", "USDT", 1);
    auto b = rig.addMarket(2, "ETHUSDT", "ETH", "USDT", 1);
    appTick();
    for (const char* host : {"a.example", "b.example", "c.example"}) rig.drops.drop(host, false);
    a->state = -1;
    b->state = -1;
    for (int s = 0; s < 30; ++s) {
        rig.advance(1000);
        appTick();
    }
    a->state = 1;   // back; b stays down
    for (int s = 0; s < 160; ++s) {
        rig.advance(1000);
        appTick();
    }
    const std::vector<std::string> t = rig.texts();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].rfind("Оборвались все соединения с биржами через прокси — в ", 0), 0u) << t[0];
    EXPECT_EQ(t[1], "Сеть: связи нет уже 3 мин — дальше по каждому стакану");
    EXPECT_EQ(t[2], "Disconnect Bybit: Futures (BYF): ETH/USDT");
    EXPECT_TRUE(rig.journal()[2].quiet);
}

// Without a network loss a market down for more than 2 s gets its own line,
// and its return one more.
TEST(AppTick, SingleDisconnectAndItsReturn) {
    TickRig rig;
    auto a = rig.addMarket(0, "BTCUSDT", "BTC", "USDT", 1);
    appTick();
    a->state = -1;
    rig.advance(100);
    appTick();
    rig.advance(2000);
    appTick();
    EXPECT_TRUE(rig.texts().empty());
    rig.advance(1);
    appTick();
    a->state = 1;
    rig.advance(100);
    appTick();
    const std::vector<JournalEntry> j = rig.journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].text, "Disconnect Binance: Futures (BNF): BTC/USDT");
    EXPECT_TRUE(j[0].error);
    EXPECT_EQ(j[1].text, "Связь восстановлена Binance: Futures: BTC/USDT");
    EXPECT_FALSE(j[1].error);
}

TEST(AppTick, OnlineReportsAtOneAndThreeMinutes) {
    TickRig rig;
    auto a = rig.addMarket(0, "BTCUSDT", "BTC", "USDT", 1);
    book(*a, 1, 2, rig.wallMs);
    auto b = rig.addMarket(2, "ETHUSDT", "ETH", "USDT", -1);
    {
        std::lock_guard<std::mutex> lock(b->mu);
        b->status = L"нет связи";
    }
    auto c = rig.addMarket(6, "SOL-USDT-SWAP", "SOL", "USDT", 0);
    {
        std::lock_guard<std::mutex> lock(c->mu);
        c->status.clear();
    }
    tickState().firstSeen = rig.tick;
    onlineReport(rig.tick);
    rig.advance(60000);
    onlineReport(rig.tick);   // exactly 60 s: not yet
    rig.advance(1);
    onlineReport(rig.tick);
    rig.advance(1000);
    onlineReport(rig.tick);
    rig.advance(120000);
    onlineReport(rig.tick);
    rig.advance(1000000);
    onlineReport(rig.tick);
    const std::string log = rig.dir.logText();
    EXPECT_NE(log.find("Стаканы через 1 мин после запуска: онлайн 1 из 3; «нет связи»: BYF ETH/USDT; "
                       "«нет данных»: OKF SOL/USDT\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Стаканы через 3 мин после запуска: онлайн 1 из 3;"), std::string::npos);
    EXPECT_EQ(log.find("Стаканы через", log.find("Стаканы через 3") + 1), std::string::npos);
}

TEST(AppTick, StatisticsEveryMinuteWithTheProcessLoad) {
    TickRig rig;
    tickHooks().viewCounts = [] {
        ViewCounts v;
        v.ladders = 4;
        v.charts = 1;
        v.lists = 2;
        v.windows = 3;
        v.swapChainWindows = 2;
        v.clusterCells = 1048576 / 72 * 10;
        return v;
    };
    std::int64_t cpu = 5000;
    tickHooks().procUsage = [&] {
        ProcUsage p;
        p.privateBytes = 200.0 * 1048576;
        p.workingSetBytes = 300.4 * 1048576;
        p.cpuMs = cpu;
        p.cores = 4;
        return p;
    };
    fullPresents = 7;
    partialPresents = 12;
    dirtyRectCount = 30;
    appTick();
    rig.advance(59999);
    appTick();
    EXPECT_EQ(rig.dir.logText().find("Вывод за минуту"), std::string::npos);
    rig.advance(1);
    appTick();
    EXPECT_EQ(fullPresents + partialPresents + dirtyRectCount, 0u);
    cpu += 30000;   // 30 s of processor time in 60 s on 4 cores
    rig.advance(60000);
    appTick();
    const std::string log = rig.dir.logText();
    EXPECT_NE(log.find("Вывод за минуту: окон целиком 7, частично 12 (стаканов 30); окон на DirectX 11: 2 из 3"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Нагрузка: память 200 МБ (как в Диспетчере задач; всего с общими 300 МБ; кластеры ~10 МБ), "
                       "процессор 0.0 % (ядер 4), стаканов 4, графиков 1, списков 2, окон 3"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("процессор 12.5 % (ядер 4)"), std::string::npos) << log;
}

// The screen colour picker's step runs after the key rejections and before
// the orphan-algorithm step: a colour picked between two ticks reaches the
// open editor at that place of the next tick, and only once.
TEST(AppTick, EyedropperStepRunsAfterTheKeyRejections) {
    TickRig rig;
    installShellTickHooks();
    const PickerSystem savedPicker = pickerSystem();
    pickerSystem() = PickerSystem{};   // no screen: the step only takes the pick
    std::vector<std::uint32_t> reported;
    colorEditOpen(L"Сетка", 0x336699, [&reported](std::uint32_t c) { reported.push_back(c); }, nullptr);
    std::vector<std::string> order;
    TickHooks& h = tickHooks();
    h.updTick = [&] { order.push_back("upd"); };
    h.dealsTick = [&] { order.push_back("deals"); };
    h.keysRejected = [&] { order.push_back(reported.empty() ? "keys, not yet" : "keys, already"); };
    h.orphanAlgos = [&] { order.push_back(reported.empty() ? "orphans, not yet" : "orphans, taken"); };
    pickedColor = 0x654321;
    appTick();
    EXPECT_EQ(order, (std::vector<std::string>{"upd", "deals", "keys, not yet", "orphans, taken"}));
    EXPECT_EQ(reported, std::vector<std::uint32_t>{0x654321});
    EXPECT_EQ(pickedColor.load(), -1);
    rig.advance(50);
    appTick();
    EXPECT_EQ(reported.size(), 1u);
    colorEditClose();
    pickerSystem() = savedPicker;
}

// The stale-book reason gives the book's age in tenths of a second, whole
// tenths only: 12.3 s is "12.3", not the cut "12.".
TEST(AppTick, StaleBookAgeHasOneDecimal) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {1600, "1.6"}, {1649, "1.6"}, {12345, "12.3"}, {9999, "9.9"}, {100000, "100.0"}, {1501, "1.5"}};
    for (auto [ms, text] : cases)
        EXPECT_EQ(bookStaleReason(ms), std::string("книга стоит ") + text + " с при идущих сделках") << ms;
}
