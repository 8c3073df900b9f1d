#include "app/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/journal.h"
#include "core/globals.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/data_folder.h"
#include "marketdata/aster_choice.h"
#include "marketdata/mark_prices.h"
#include "net/exchanges.h"
#include "temp_data_dir.h"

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
