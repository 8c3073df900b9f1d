#include "features/fin/fin_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

// A connector whose calls each give a fixed list or throw.
struct FakeVenue : FinVenue {
    enum class Fail { None, Error, Other };
    Fail positionsFail = Fail::None, ordersFail = Fail::None, balancesFail = Fail::None;
    std::atomic<int> calls{0};
    std::vector<std::string> seenSymbols;   // the orders reader's thread only

    static void fail(Fail f, const char* msg) {
        if (f == Fail::Error) throw std::runtime_error(msg);
        if (f == Fail::Other) throw 42;
    }
    std::vector<FinPosition> positions(Exch) override {
        ++calls;
        fail(positionsFail, "HTTP 502");
        return {{"BTCUSDT", 0.5, 60000, 12}};
    }
    std::vector<FinOrder> allOpenOrders(Exch, const std::vector<SymbolInfo>& symbols) override {
        ++calls;
        for (const SymbolInfo& s : symbols) seenSymbols.push_back(s.symbol);
        fail(ordersFail, "Invalid API-key, IP, or permissions for action.");
        return {{"ETHUSDT", "77", true, 3000, 1}, {"BTCUSDT", "78", false, 70000, 0.1}};
    }
    std::vector<FinBalance> coinBalances(Exch) override {
        ++calls;
        fail(balancesFail, "timeout");
        return {{"USDT", 1000, 900}};
    }
};

}  // namespace

// A connector that throws for open orders: the orders' error text, and the
// positions and balances still delivered; the old order list stays.
TEST(FinRead, FinReadersKeepGoingWhenOneFails) {
    FakeVenue v;
    v.ordersFail = FakeVenue::Fail::Error;
    FinLists lists;
    lists.positions = {{"OLD", 1, 1, 1}};
    lists.orders = {{"OLD", "1", true, 1, 1}};
    lists.ordersError = "лимитки: прошлая ошибка  ";
    SymbolInfo s;
    s.symbol = "ETHUSDT";
    finReadLists(v, 0, {s}, lists);
    EXPECT_EQ(v.calls.load(), 3);
    ASSERT_EQ(lists.positions.size(), 1u);
    EXPECT_EQ(lists.positions[0].symbol, "BTCUSDT");
    ASSERT_EQ(lists.balances.size(), 1u);
    EXPECT_EQ(lists.balances[0].coin, "USDT");
    ASSERT_EQ(lists.orders.size(), 1u);
    EXPECT_EQ(lists.orders[0].symbol, "OLD");
    EXPECT_EQ(v.seenSymbols, std::vector<std::string>{"ETHUSDT"});
    EXPECT_EQ(lists.positionsError, "");
    EXPECT_EQ(lists.ordersError, "лимитки: Invalid API-key, IP, or permissions for action.  ");
    EXPECT_EQ(lists.balancesError, "");
    EXPECT_EQ(lists.errorText(), "лимитки: Invalid API-key, IP, or permissions for action.  ");

    // The next read succeeds: the list is replaced and the text cleared.
    v.ordersFail = FakeVenue::Fail::None;
    finReadLists(v, 0, {s}, lists);
    EXPECT_EQ(lists.orders.size(), 2u);
    EXPECT_EQ(lists.errorText(), "");
}

TEST(FinRead, FinReadersErrorTextsOfAllThree) {
    FakeVenue v;
    v.positionsFail = FakeVenue::Fail::Error;
    v.ordersFail = FakeVenue::Fail::Other;
    v.balancesFail = FakeVenue::Fail::Error;
    FinLists lists;
    lists.balances = {{"BTC", 1, 1}};
    finReadLists(v, 3, {}, lists);
    EXPECT_EQ(lists.positionsError, "позиции: HTTP 502  ");
    EXPECT_EQ(lists.ordersError, "лимитки: неизвестная ошибка  ");
    EXPECT_EQ(lists.balancesError, "балансы: timeout");
    EXPECT_EQ(lists.errorText(), "позиции: HTTP 502  лимитки: неизвестная ошибка  балансы: timeout");
    EXPECT_TRUE(lists.positions.empty());
    ASSERT_EQ(lists.balances.size(), 1u);
    EXPECT_EQ(lists.balances[0].coin, "BTC");
}

// The system refuses the orders reader's thread: that read fails, the other
// two run and are joined.
TEST(FinRead, FinReaderWithoutAThreadFails) {
    FakeVenue v;
    FinLists lists;
    int n = 0;
    ReaderStart start = [&](std::function<void()> body) {
        if (n++ == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    finReadLists(v, 0, {}, lists, start);
    EXPECT_EQ(v.calls.load(), 2);
    EXPECT_EQ(lists.ordersError, "лимитки: не удалось запустить поток  ");
    EXPECT_EQ(lists.positions.size(), 1u);
    EXPECT_EQ(lists.balances.size(), 1u);
    EXPECT_TRUE(lists.orders.empty());
    EXPECT_EQ(lists.errorText(), "лимитки: не удалось запустить поток  ");
}
