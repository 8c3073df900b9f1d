#include "marketdata/cluster_history_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "core/data_folder.h"
#include "core/format.h"
#include "marketdata/fetch_test_kit.h"

namespace {

// A home-server link that answers every call with one scripted reply.
struct ClsLink final : RelayLink {
    CallReply reply;
    std::vector<std::string> calls;   // fn + " " + the arguments
    std::vector<int64_t> timeouts;
    uint32_t subscribe(const std::string&, bool, bool, Handler) override { return 1; }
    void unsubscribe(uint32_t) override {}
    void resync(const std::string&) override {}
    int32_t state() override { return 0; }
    int64_t pingMs() override { return 0; }
    CallReply call(const std::string& fn, const J& args, int64_t timeoutMs) override {
        calls.push_back(fn + " " + args.dump());
        timeouts.push_back(timeoutMs);
        return reply;
    }
};

// 10:00:30 .. 12:00:30 UTC of 2023-11-14.
constexpr int64_t from1000 = 1699956030000;
constexpr int64_t to1200 = 1699963230000;
constexpr uint32_t minute1000 = 28332600;   // 10:00 as a minute number
constexpr uint32_t minute1201 = 28332721;

struct ClusterLoad : ::testing::Test {
    std::shared_ptr<ClsLink> link = std::make_shared<ClsLink>();
    std::vector<std::string> lines;
    FakeRest rest;
    std::wstring dir;
    std::vector<std::pair<uint32_t, uint32_t>> reads;   // first, end minute of every file read

    void SetUp() override {
        const auto tmp = std::filesystem::temp_directory_path() /
                         ("vd_cls_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(tmp);
        dir = tmp.wstring();
        // A stand-in cluster file: text lines "minute price volume volume".
        setClsFileRead([this](const std::string& path, ClsMinutes& into, uint32_t first, uint32_t end) {
            reads.emplace_back(first, end);
            std::istringstream in(readFile(toWide(path)));
            uint32_t m = 0;
            double price = 0;
            float a = 0, b = 0;
            while (in >> m >> price >> a >> b)
                if (m >= first && m < end) into[m][price] = {a, b};
        });
        std::lock_guard lock(clsResultsMu);
        clsResults.clear();
    }
    void TearDown() override {
        setClsFileRead({});
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(dir), ec);
    }

    ClsHistoryResult run(bool serverFirst) {
        ClsHistoryJob job;
        job.symbol.market = marketByCode("BNF");
        job.symbol.symbol = "BTCUSDT";
        job.panelId = 7;
        job.panelKey = "BNF:BTCUSDT";
        job.startMs = from1000;
        job.endMs = to1200;
        job.serverFirst = serverFirst;
        clsInFlight = 1;
        clusterHistoryLoad(job, {rest.get(), rest.post(), [this](std::string_view l) { lines.emplace_back(l); },
                                 [this] { return std::shared_ptr<RelayLink>(link); }, dir});
        EXPECT_EQ(clsInFlight.load(), 0);
        std::lock_guard lock(clsResultsMu);
        EXPECT_EQ(clsResults.size(), 1u);
        if (clsResults.empty()) return {};
        ClsHistoryResult r = clsResults.front();
        EXPECT_EQ(r.panelId, 7);
        EXPECT_EQ(r.panelKey, "BNF:BTCUSDT");
        return r;
    }
    bool fileLeft() const {
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(dir))) {
            (void)e;
            return true;
        }
        return false;
    }
};

const std::string aggOneTrade =
    R"([{"p":"100","q":"0.5","T":1699956040000,"m":false}])";

}  // namespace

TEST_F(ClusterLoad, ServerMinutesAndNoExchange) {
    link->reply.ok = true;
    link->reply.payload = std::to_string(minute1000) + " 100 1 2\n" + std::to_string(minute1000 + 120) +
                          " 101 3 4\n" + std::to_string(minute1201) + " 102 5 6\n";
    const ClsHistoryResult r = run(true);
    ASSERT_EQ(link->calls.size(), 1u);
    EXPECT_EQ(link->calls[0], "cls {\"k\":\"BNF:BTCUSDT\",\"from\":28332600,\"to\":28332721}");
    EXPECT_EQ(link->timeouts[0], 60000);
    // The minutes 10:00 through 12:00 are read; 12:01 is not.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], std::make_pair(minute1000, minute1000 + 121));
    ASSERT_EQ(r.minutes.size(), 2u);
    EXPECT_EQ(r.minutes.at(minute1000 + 120).at(101), (ClsCell{3, 4}));
    EXPECT_TRUE(r.trades.empty());
    EXPECT_TRUE(rest.asked.empty());
    EXPECT_EQ(lines, std::vector<std::string>{"Кластеры с сервера BNF:BTCUSDT: 2 мин"});
    EXPECT_FALSE(fileLeft());
}

// Whatever keeps the server's minutes away, the exchange is asked and the
// reason is logged.
TEST_F(ClusterLoad, ServerFallsBackToTheExchange) {
    struct Case {
        const char* name;
        bool ok;
        std::string payload;
        std::string error;
        bool linked;
        const char* reason;
    };
    const Case cases[] = {
        {"seven bytes", true, "1234567", "", true, "пусто"},
        {"minutes outside", true, std::to_string(minute1201) + " 100 1 2\n", "", true, "нет данных"},
        {"silent", false, "", "сервер не ответил", true, "сервер не ответил"},
        {"refused", false, "", "нет доступа", true, "нет доступа"},
        {"no link", false, "", "", false, "сервер Вартена недоступен"},
        {"failed without a text", false, "", "", true, "нет данных"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        rest = FakeRest{{{"/fapi/v1/aggTrades?symbol=BTCUSDT&startTime=1699956030000&endTime=1699959629999"
                          "&limit=1000",
                          aggOneTrade}}};
        link = c.linked ? std::make_shared<ClsLink>() : nullptr;
        if (link) link->reply = {c.ok, J(), c.payload, c.error};
        {
            std::lock_guard lock(clsResultsMu);
            clsResults.clear();
        }
        const ClsHistoryResult r = run(true);
        EXPECT_TRUE(r.minutes.empty());
        ASSERT_EQ(r.trades.size(), 1u);
        EXPECT_EQ(r.trades[0].timeMs, 1699956040000);
        EXPECT_EQ(lines, std::vector<std::string>{std::string("Кластеры с сервера BNF:BTCUSDT: ") + c.reason +
                                                  " — история с биржи"});
        EXPECT_FALSE(fileLeft());
    }
}

TEST_F(ClusterLoad, ExchangeOnlyWithoutServerFirst) {
    rest = FakeRest{{{"/fapi/v1/aggTrades?symbol=BTCUSDT&startTime=1699956030000&endTime=1699959629999&limit=1000",
                      aggOneTrade}}};
    const ClsHistoryResult r = run(false);
    EXPECT_TRUE(link->calls.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(r.trades.size(), 1u);
    // The two hour windows of the range.
    EXPECT_EQ(rest.asked.size(), 2u);
}

// A transport that throws still hands back one (empty) result.
TEST_F(ClusterLoad, ThrowingTransportStillHandsBack) {
    ClsHistoryJob job;
    job.symbol.market = marketByCode("BNF");
    job.symbol.symbol = "X";
    job.startMs = from1000;
    job.endMs = to1200;
    clsInFlight = 1;
    ProtoGet boom = [](const std::string&, const std::string&) -> std::string { throw std::runtime_error("x"); };
    clusterHistoryLoad(job, {boom, {}, [](std::string_view) {}, [] { return std::shared_ptr<RelayLink>(); }, dir});
    EXPECT_EQ(clsInFlight.load(), 0);
    std::lock_guard lock(clsResultsMu);
    ASSERT_EQ(clsResults.size(), 1u);
    EXPECT_TRUE(clsResults[0].trades.empty());
}

// A minute's cells keep the prices in ascending order and add as a map of
// price to cell would, in the order given, whether cells come one by one or
// as a batch in any order (a long one, as a damaged or crafted block gives).
TEST(ClsPricesCells, AddAsAnOrderedMapWould) {
    std::vector<std::vector<ClsPrices::value_type>> batches;
    batches.push_back({{3, {1, 0}}, {1, {2, 0}}, {3, {0.1f, 1}}, {2, {5, 5}}, {-0.0, {1, 1}}, {0.0, {2, 2}}});
    std::vector<ClsPrices::value_type> longOne, ascending;
    for (int i = 0; i < 600; ++i) {
        longOne.push_back({double((i * 7919) % 257) * 0.5, {0.1f * float(i), 1e-3f * float(i)}});
        ascending.push_back({100.0 + i, {1, 2}});
    }
    batches.push_back(longOne);
    batches.push_back(ascending);
    batches.push_back({});
    for (std::size_t start = 0; start < batches.size(); ++start) {
        ClsPrices cells, oneByOne;
        std::map<double, ClsCell> model;
        for (std::size_t k = 0; k < batches.size(); ++k) {
            std::vector<ClsPrices::value_type> batch = batches[(start + k) % batches.size()];
            for (const auto& [price, c] : batch) {
                ClsCell& m = model[price];
                m[0] += c[0];
                m[1] += c[1];
                ClsCell& o = oneByOne[price];
                o[0] += c[0];
                o[1] += c[1];
            }
            cells.addAll(batch);
        }
        ASSERT_EQ(cells.size(), model.size()) << start;
        auto it = model.begin();
        for (const auto& [price, c] : cells) {
            EXPECT_EQ(price, it->first);
            EXPECT_EQ(c, it->second) << price;   // the same float sums, bit for bit
            EXPECT_EQ(cells.at(price), oneByOne.at(price));
            ++it;
        }
        EXPECT_EQ(cells.count(1000), 0u);
        EXPECT_THROW(cells.at(1000), std::out_of_range);
    }
}
