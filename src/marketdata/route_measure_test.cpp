#include "marketdata/route_measure.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "feed_fakes.h"
#include "marketdata/feed.h"
#include "marketdata/feed_starter.h"
#include "marketdata/relay_link.h"
#include "marketdata/server_feed.h"

namespace {

TEST(RouteResult, Cases) {
    struct Case {
        const char* name;
        std::vector<int64_t> diffs;
        const char* want;
    };
    const Case cases[] = {
        {"median 0 is early by 0", {0, -5, 3},
         "замер BTCUSDT (3 сделок): сервер раньше на 0 мс (медиана), 95%: 3 мс; пинг сервера 7 мс"},
        {"server later", {40, 10, 20, 30},
         "замер BTCUSDT (4 сделок): сервер позже на 30 мс (медиана), 95%: 40 мс; пинг сервера 7 мс"},
        {"server earlier", {-12},
         "замер BTCUSDT (1 сделок): сервер раньше на 12 мс (медиана), 95%: -12 мс; пинг сервера 7 мс"},
        {"quiet market", {},
         "замер BTCUSDT: общих сделок нет (сервер 2, напрямую 5) — рынок тихий или сервер не отдаёт его"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(routeResult("BTCUSDT", c.diffs, 2, 5, 7), c.want);
    }
}

struct TradeLink final : RelayLink {
    std::mutex mu;
    std::map<uint32_t, Handler> handlers;
    std::vector<std::string> subs;
    std::vector<uint32_t> unsubs;
    uint32_t subscribe(const std::string& key, bool book, bool trades, Handler h) override {
        std::lock_guard lock(mu);
        subs.push_back(key + (book ? " book" : "") + (trades ? " trades" : ""));
        handlers[1] = std::move(h);
        return 1;
    }
    void unsubscribe(uint32_t handle) override {
        std::lock_guard lock(mu);
        unsubs.push_back(handle);
        handlers.erase(handle);
    }
    void resync(const std::string&) override {}
    int32_t state() override { return 2; }
    int64_t pingMs() override { return 9; }
    void push(const char* json) {
        Handler h;
        {
            std::lock_guard lock(mu);
            h = handlers[1];
        }
        if (h) h(J::parse(json));
    }
};

struct IdleFeed final : Feed {
    using Feed::Feed;
};

TEST(RouteMeasure, CommonTradesAreComparedAndTheDirectMarketStaysPrivate) {
    FakeFeedClock clock;
    auto link = std::make_shared<TradeLink>();
    setRelayLink(link);
    std::shared_ptr<Market> direct;
    setDirectFeedMaker([&](std::shared_ptr<Market> m) -> std::unique_ptr<Feed> {
        direct = m;
        return std::make_unique<IdleFeed>(std::move(m));
    });
    std::atomic<int> naps{0};
    clock.mark = [&] {
        if (naps++ == 0) {
            link->push(R"({"op":"t","t":[[1000,"10","1",1],[2000,"10","2",0]]})");
            std::vector<Trade> t(2);
            t[0] = Trade{10, 1, true, 1000, 0};
            t[1] = Trade{11, 1, true, 3000, 0};
            direct->addTrades(t);
        }
        return 0;
    };
    std::vector<std::wstring> posts;
    bool done = false;
    setRouteHooks({[&](const std::wstring& t) { posts.push_back(t); }, [&] { done = true; }});
    const auto before = appJournal.changes.load();

    SymbolInfo s;
    s.market = 0;
    s.symbol = "BTCUSDT";
    routeMeasure(s);

    setRouteHooks({});
    setDirectFeedMaker({});
    setRelayLink(nullptr);
    EXPECT_EQ(naps.load(), routeSeconds);
    ASSERT_EQ(posts.size(), 62u);
    EXPECT_EQ(posts[0], L"замер: подключение…");
    EXPECT_EQ(posts[1], L"замер: 60 с…");
    EXPECT_EQ(posts[60], L"замер: 1 с…");
    // The server's push came first: "раньше на" whatever the milliseconds.
    EXPECT_EQ(posts[61].rfind(L"замер BTCUSDT (1 сделок): сервер раньше на ", 0), 0u) << toUtf8(posts[61]);
    EXPECT_TRUE(done);
    EXPECT_GT(appJournal.changes.load(), before);
    EXPECT_EQ(link->subs, std::vector<std::string>{"BNF:BTCUSDT trades"});
    EXPECT_EQ(link->unsubs, std::vector<uint32_t>{1});
    EXPECT_EQ(marketSlots.count("BNF:BTCUSDT"), 0u);
}

}  // namespace
