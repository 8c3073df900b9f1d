#include "app/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/journal.h"
#include "core/globals.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/data_folder.h"
#include "marketdata/aster_choice.h"
#include "marketdata/mark_prices.h"
#include "net/exchanges.h"
#include "core/format.h"
#include "settings/settings_values.h"
#include "temp_data_dir.h"
#include "ui/text_table.h"

namespace {
// A latch a worker body waits on and the test opens.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard<std::mutex> lock(mu);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [this] { return open; });
    }
};

// Requests the workers send, recorded; the first one opens `asked`.
struct NetLog {
    std::mutex mu;
    std::vector<std::string> hosts;
    Gate asked;
    void add(const std::string& host) {
        {
            std::lock_guard<std::mutex> lock(mu);
            hosts.push_back(host);
        }
        asked.release();
    }
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> lock(mu);
        return hosts;
    }
};
}  // namespace

// A sleeping body wakes at once when the roster lets go, and every worker is
// joined: none is left running.
TEST(Workers, StopWakesSleepersAndJoinsThem) {
    Workers w;
    std::atomic<int> passes{0};
    Gate started;
    w.start("loop", [&](const WorkerStop& stop) {
        started.release();
        while (stop.pause(3'600'000)) ++passes;   // an hour: only the stop ends it
    });
    w.start("short", [](const WorkerStop&) {});
    started.wait();
    EXPECT_EQ(w.stopAll(), 0u);
    EXPECT_EQ(passes.load(), 0);
    EXPECT_TRUE(w.running().empty());
}

// A body that throws ends its thread under the guard, with a log line, and
// counts as ended; one blocked elsewhere is left to end by itself after the
// wait, holding its share of the state.
TEST(Workers, ThrowingBodyEndsAndBlockedOneIsLeftAfterTheWait) {
    TempDataDir dir;
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> sawStop{false};
    auto done = std::make_shared<Gate>();
    {
        Workers w;
        w.start("бросает", [](const WorkerStop&) { throw std::runtime_error("сбой"); });
        w.start("занят", [gate, done, &sawStop](const WorkerStop& stop) {
            gate->wait();
            sawStop = stop.stopped();
            done->release();
        });
        EXPECT_EQ(w.stopAll(50), 1u);
        EXPECT_TRUE(w.running().empty());
        // A new start after the stop has a stop state of its own.
        Gate ran;
        w.start("снова", [&ran](const WorkerStop& stop) {
            if (!stop.stopped()) ran.release();
        });
        ran.wait();
    }   // the roster is gone; the left worker still runs on its own share
    gate->release();
    done->wait();
    EXPECT_TRUE(sawStop.load());
    EXPECT_NE(dir.logText().find("бросает: поток остановлен: сбой"), std::string::npos);
}

// The mark loop runs the real pass over the mark list through the roster's
// requests, and ends with the roster.
TEST(Workers, MarkLoopPollsTheMarkListUntilStopped) {
    auto net = std::make_shared<NetLog>();
    WorkerNet n;
    n.get = [net](const std::string& host, const std::string&) {
        net->add(host);
        return std::string();
    };
    n.post = [net](const std::string& host, const std::string&, const std::string&) {
        net->add(host);
        return std::string();
    };
    setWorkerNet(n);
    SymbolInfo s;
    s.market = 0;   // Binance futures
    s.symbol = "BTCUSDT";
    s.base = "BTC";
    s.quote = "USDT";
    auto m = std::make_shared<Market>(s);
    {
        std::lock_guard<std::mutex> lock(markList().mu);
        markList().markets = {m};
    }
    startMarkLoop();
    net->asked.wait();
    EXPECT_EQ(workers().running(), std::vector<std::string>{"mark loop"});
    EXPECT_EQ(workers().stopAll(), 0u);
    EXPECT_TRUE(workers().running().empty());
    EXPECT_FALSE(net->copy().empty());
    {
        std::lock_guard<std::mutex> lock(markList().mu);
        markList().markets.clear();
    }
    setWorkerNet({});
}

// The Aster probe times both stream hosts through the roster's requests and
// keeps its choice in the file it was given.
TEST(Workers, AsterProbeTimesBothHostsAndStoresTheChoice) {
    TempDataDir dir;
    auto net = std::make_shared<NetLog>();
    WorkerNet n;
    n.probeGet = [net](const std::wstring& host) {
        net->add(std::string(host.begin(), host.end()));
        return std::string("ok");
    };
    setWorkerNet(n);
    const std::wstring path = dir.path() + L"\\aster_ws.txt";
    startAsterWorker(path);
    EXPECT_EQ(workers().stopAll(), 0u);   // the probe ends by itself; the stop only waits
    setWorkerNet({});
    Exch asf = -1;
    ASSERT_TRUE(parseMarket("ASF", asf));
    const MarketNet* an = marketNet(asf);
    ASSERT_TRUE(an);
    const std::vector<std::string> hosts = net->copy();
    const auto count = [&](const std::string& h) { return std::count(hosts.begin(), hosts.end(), h); };
    EXPECT_EQ(count(an->at(HostRole::PublicStream).host), 1 + latencySamples);
    EXPECT_EQ(count(an->altPublicStream.host), 1 + latencySamples);
    const std::string choice = readFile(path);
    EXPECT_TRUE(choice == "0" || choice == "1") << choice;
}

namespace {
std::vector<JournalEntry> journalCopy() {
    std::lock_guard<std::mutex> lock(appJournal.mu);
    return {appJournal.entries.begin(), appJournal.entries.end()};
}
void clearJournal() {
    std::lock_guard<std::mutex> lock(appJournal.mu);
    appJournal.entries.clear();
}
std::system_error refusal() { return std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }
}  // namespace

// A thread the system refuses: the start says so, the journal gets one error
// naming the worker, nothing is listed as running, and the roster goes on:
// the next start (the system willing again) runs and stops as usual.
TEST(Workers, RefusedThreadIsAJournalErrorAndTheRosterGoesOn) {
    TempDataDir dir;
    clearJournal();
    Workers w;
    bool refuse = true;
    int asked = 0;
    w.setStarter([&](std::function<void()> run) {
        ++asked;
        if (refuse) throw refusal();
        return std::thread(std::move(run));
    });
    bool ran = false;
    EXPECT_FALSE(w.start("цены маркировки", [&ran](const WorkerStop&) { ran = true; }));
    EXPECT_TRUE(w.running().empty());
    const std::vector<JournalEntry> j = journalCopy();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_TRUE(j[0].error);
    EXPECT_TRUE(j[0].key.empty());
    EXPECT_EQ(j[0].text, threadFailText("цены маркировки", refusal().what()));
    EXPECT_EQ(j[0].text.rfind("Не удалось запустить поток «цены маркировки»: ", 0), 0u);
    refuse = false;
    Gate started;
    EXPECT_TRUE(w.start("снова", [&started](const WorkerStop& stop) {
        started.release();
        while (stop.pause(3'600'000)) {
        }
    }));
    started.wait();
    EXPECT_EQ(w.running(), std::vector<std::string>{"снова"});
    EXPECT_EQ(w.stopAll(), 0u);
    EXPECT_FALSE(ran);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(journalCopy().size(), 1u);
    clearJournal();
}

// startOrSkip: a start that throws a refusal is caught and logged; any other
// failure is not a thread refusal and is not swallowed; an empty start is fine.
TEST(Workers, StartOrSkipCatchesOnlyRefusedThreads) {
    TempDataDir dir;
    clearJournal();
    EXPECT_TRUE(startOrSkip("пусто", {}));
    EXPECT_TRUE(startOrSkip("ничего", [] {}));
    EXPECT_FALSE(startOrSkip("сторож зависаний", [] { throw refusal(); }));
    EXPECT_THROW(startOrSkip("другое", [] { throw std::runtime_error("x"); }), std::runtime_error);
    const std::vector<JournalEntry> j = journalCopy();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_TRUE(j[0].error);
    EXPECT_EQ(j[0].text.rfind("Не удалось запустить поток «сторож зависаний»: ", 0), 0u);
    EXPECT_EQ(j[0].text.substr(j[0].text.size() - std::string(" — работаем без него").size()),
              " — работаем без него");
    clearJournal();
}

// The English interface reads the refusal in its words; the reason, which
// the system gives, stays as it is.
TEST(Workers, RefusalTextInEnglish) {
    settings::values.lang = 1;
    const std::string text = threadFailText("сторож зависаний", "Resource temporarily unavailable");
    EXPECT_EQ(tr(toWide(text)),
              L"Could not start the thread «hang watchdog»: Resource temporarily unavailable — going on without it");
    settings::values.lang = 0;
}
