/*
 * Drives SockOrders from one thread with invented times, so ages are exact without waiting:
 * replace lists a symbol, put and drop change it, and recent, multiplier or the public maps show
 * the result.
 */
#include "marketdata/sock_orders.h"

#include <gtest/gtest.h>

#include "order_rows.h"

namespace {


TEST(SockOrders, RestReadAnswersFor15Seconds) {
    SockOrders c;
    std::vector<UOrder> out{orderRow("old", true, 1, 1)};
    EXPECT_FALSE(c.recent("BTC_USDT", 0, out));
    c.put("BTC_USDT", "1", true, 100, 1);   // never read: ignored
    EXPECT_TRUE(c.orders.empty());
    c.replace("BTC_USDT", {orderRow("s", false, 120, 1, true), orderRow("b", true, 100, 2), orderRow("a", true, 99, 1)}, 1000,
              0.01);
    EXPECT_TRUE(c.recent("BTC_USDT", 16000, out));
    EXPECT_EQ(idsOf(out), (std::vector<std::string>{"a", "b", "s"}));   // plain orders by id, stops last
    // The read began at 1000, so 16000 is exactly 15000 ms old and still answers; one more ms does
    // not.
    EXPECT_FALSE(c.recent("BTC_USDT", 16001, out));
    // multiplier has no age limit and answers although the list has just expired.
    EXPECT_EQ(c.multiplier("BTC_USDT"), 0.01);
    EXPECT_FALSE(c.multiplier("ETH_USDT").has_value());
}

TEST(SockOrders, SocketReportsChangePlainOrdersOnly) {
    SockOrders c;
    c.replace("BTC_USDT", {orderRow("s", false, 120, 1, true), orderRow("a", true, 99, 1)}, 0, 1);
    c.put("BTC_USDT", "s", false, 0, 0);   // a stop's id: the stop stays
    c.put("BTC_USDT", "a", true, 98, 0.5);
    c.put("BTC_USDT", "c", false, 101, 3);
    std::vector<UOrder> out;
    ASSERT_TRUE(c.recent("BTC_USDT", 10, out));
    EXPECT_EQ(idsOf(out), (std::vector<std::string>{"a", "c", "s"}));
    EXPECT_EQ(out[0].price, 98);
    EXPECT_EQ(out[0].qty, 0.5);
    c.put("BTC_USDT", "a", true, 98, 0);
    // Infinity passes the test for more than 0, so this covers the separate isinf check.
    c.put("BTC_USDT", "c", true, 98, std::numeric_limits<double>::infinity());
    ASSERT_TRUE(c.recent("BTC_USDT", 10, out));
    EXPECT_EQ(idsOf(out), std::vector<std::string>{"s"});
}

TEST(SockOrders, DropSendsTheNextReadToRest) {
    SockOrders c;
    c.replace("A", {}, 0, 1);
    c.replace("B", {}, 0, 1);
    std::vector<UOrder> out;
    c.drop("A");
    EXPECT_FALSE(c.recent("A", 1, out));
    EXPECT_TRUE(c.recent("B", 1, out));
    c.drop("");
    EXPECT_FALSE(c.recent("B", 1, out));
    c.put("B", "1", true, 1, 1);   // unlisted again: ignored
    // drop keeps the inner map that replace created, so it is checked for being empty, not for
    // being absent.
    EXPECT_TRUE(c.orders["B"].empty());
}

}  // namespace
