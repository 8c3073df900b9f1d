#include "marketdata/list_rows.h"

#include <gtest/gtest.h>

#include "core/json.h"

TEST(JsonRows, EachWalksObjectsAndArraysInOrder) {
    std::string seen;
    J::parse(R"({"a":1,"b":[2]})").each([&seen](const std::string& k, const J& v) { seen += k + v.dump() + ";"; });
    EXPECT_EQ(seen, "a1;b[2];");
    seen.clear();
    J::parse("[3,\"x\"]").each([&seen](const std::string& k, const J& v) { seen += "<" + k + ">" + v.str(); });
    EXPECT_EQ(seen, "<>3<>x");
    int calls = 0;
    for (const char* text : {"[]", "{}", "5", "null", "\"s\""})
        J::parse(text).each([&calls](const std::string&, const J&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(JsonRows, AsInt64AndIntOf) {
    struct Case {
        J value;
        long long asInt;
        long long intOf;
    };
    const Case cases[] = {
        {J::parse("\"12abc\""), 12, 12},
        {J::parse("\"abc\""), 0, 0},
        {J::parse("\"  -7x\""), -7, -7},
        {J::parse("1712345678901"), 1712345678901LL, 1712345678901LL},
        {J::parse("9007199254740993"), 9007199254740993LL, 9007199254740993LL},   // beyond double
        {J::parse("1.9"), 1, 1},
        {J(1.9), 1, 1},
        {J(-1.9), -1, -1},
        {J::parse("true"), 0, 0},
        {J(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(c.value.asInt64(), c.asInt);
        EXPECT_EQ(c.value.intOf(), c.intOf);
    }
}

TEST(JsonRows, MoveAssignmentTakesEverythingAndEmptiesTheSource) {
    J target = J::parse(R"({"old":[1,2,3]})");
    J source = J::parse(R"(["a",{"k":"v"}])");
    target = std::move(source);
    EXPECT_EQ(target.dump(), R"(["a",{"k":"v"}])");
    EXPECT_TRUE(target.entries.empty());
    EXPECT_TRUE(source.items.empty());
    EXPECT_TRUE(source.entries.empty());
    EXPECT_TRUE(source.text.empty());
}

TEST(JsonRows, KeyPredicates) {
    SymbolInfo a;
    a.market = 0;
    a.symbol = "BTCUSDT";
    SymbolInfo b = a;
    EXPECT_TRUE(keyIs(a, "BNF:BTCUSDT"));
    EXPECT_FALSE(keyIs(a, "BNF:BTCUSD"));
    EXPECT_FALSE(keyIs(a, "BNS:BTCUSDT"));
    EXPECT_TRUE(sameKey(a, b));
    b.replay = 3;   // the key never carries the replay number
    EXPECT_TRUE(sameKey(a, b));
    b.market = 1;
    EXPECT_FALSE(sameKey(a, b));
}
