#include "marketdata/hashed_side.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The side against the std::map it stands in for: size, order, the last
// price, each price's quantity, and upper_bound at every price and between.
template <class Before>
void expectSame(const HashedSide<Before>& side, const std::map<double, double, Before>& ref) {
    ASSERT_EQ(side.size(), ref.size());
    ASSERT_EQ(side.empty(), ref.empty());
    std::vector<std::pair<double, double>> got, want(ref.begin(), ref.end());
    for (const auto& [p, q] : side) got.emplace_back(p, q);
    ASSERT_EQ(got, want);
    if (!ref.empty()) {
        EXPECT_EQ(side.lastPrice(), ref.rbegin()->first);
    }
    for (const auto& [p, q] : ref) {
        EXPECT_EQ(side.find(p), q);
        for (const double key : {p, p + 0.05, p - 0.05}) {
            auto it = side.upper_bound(key);
            auto rit = ref.upper_bound(key);
            if (rit == ref.end()) {
                EXPECT_TRUE(it == side.end()) << key;
            } else {
                ASSERT_TRUE(it != side.end()) << key;
                EXPECT_EQ(it->first, rit->first) << key;
                EXPECT_EQ(it->second, rit->second) << key;
            }
        }
    }
}

// One step: set (qty above 0), erase (qty 0), or read the side whole.
struct Step {
    double price;
    double qty;
    bool check;   // compare with the map after this step
};
struct Case {
    const char* name;
    std::vector<Step> steps;
};

const Case cases[] = {
    {"empty", {{0, 0, true}}},
    {"one level", {{100, 1, true}}},
    {"set over a level", {{100, 1, false}, {100, 2, true}}},
    {"erase a level that is not there", {{100, 1, false}, {101, 0, true}}},
    {"erase the only level", {{100, 1, false}, {100, 0, true}}},
    {"erase twice", {{100, 1, false}, {100, 0, false}, {100, 0, true}}},
    {"set again after erase, before any read", {{100, 1, false}, {100, 0, false}, {100, 3, true}}},
    {"set again after erase and a read", {{100, 1, true}, {100, 0, true}, {100, 3, true}}},
    {"erase the last level, the one before is last",
     {{100, 1, false}, {99, 1, false}, {101, 1, false}, {98, 1, true}, {101, 0, true}, {98, 0, true}}},
    {"new levels past the last, between reads", {{100, 1, true}, {102, 1, true}, {101, 1, true}, {103, 1, true}}},
    {"erase the last, then a level past it",
     {{100, 1, false}, {102, 1, true}, {102, 0, false}, {104, 1, true}}},
    {"erase the last, then set it again", {{100, 1, false}, {102, 1, true}, {102, 0, false}, {102, 5, true}}},
    {"erase all, then build again",
     {{1, 1, false}, {2, 1, false}, {3, 1, true}, {1, 0, false}, {2, 0, false}, {3, 0, true}, {2, 7, true}}},
    {"tiny and huge prices", {{1e-8, 1, false}, {1e12, 2, false}, {0.5, 3, true}, {1e-8, 0, true}}},
};

template <class Before>
void runCases() {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HashedSide<Before> side;
        std::map<double, double, Before> ref;
        for (const Step& s : c.steps) {
            if (s.price > 0) {
                if (s.qty > 0) {
                    side.set(s.price, s.qty);
                    ref[s.price] = s.qty;
                } else {
                    EXPECT_EQ(side.erase(s.price), ref.erase(s.price) == 1);
                }
            }
            if (s.check) expectSame(side, ref);
        }
        expectSame(side, ref);
    }
}

TEST(HashedSide, CasesAgainstMapAscending) { runCases<std::less<double>>(); }
TEST(HashedSide, CasesAgainstMapDescending) { runCases<std::greater<double>>(); }

// Many levels on a tick grid: the table grows, removed prices pile up and
// are dropped, and reads come at random points between the writes.
template <class Before>
void runRandom(unsigned seed, int prices, int steps, int readEvery) {
    std::mt19937 rng(seed);
    HashedSide<Before> side;
    std::map<double, double, Before> ref;
    for (int i = 0; i < steps; ++i) {
        const double price = 1000.0 + seed * 1.7 + (rng() % prices) * 0.1;
        if (rng() % 3 == 0) {
            ASSERT_EQ(side.erase(price), ref.erase(price) == 1);
        } else {
            const double qty = 1 + rng() % 1000;
            side.set(price, qty);
            ref[price] = qty;
        }
        if (!ref.empty()) {
            ASSERT_EQ(side.lastPrice(), ref.rbegin()->first) << "step " << i;
        }
        if (rng() % readEvery == 0) {
            ASSERT_NO_FATAL_FAILURE(expectSame(side, ref)) << "step " << i;
        }
    }
    expectSame(side, ref);
}

TEST(HashedSide, RandomWritesMatchMap) {
    runRandom<std::less<double>>(1, 50, 5000, 50);
    runRandom<std::greater<double>>(2, 50, 5000, 50);
    runRandom<std::less<double>>(3, 3000, 30000, 3000);
    runRandom<std::greater<double>>(4, 3000, 30000, 30000);
    // A few prices in the smallest table, read after every write: removals
    // whose probe runs wrap around the table's end.
    for (unsigned seed = 10; seed < 60; ++seed) runRandom<std::less<double>>(seed, 7, 1000, 1);
}

TEST(HashedSide, SetWithNoQuantityRemoves) {
    HashedSide<> side;
    side.set(5, 1);
    side.set(5, 0);
    EXPECT_TRUE(side.empty());
    EXPECT_EQ(side.find(5), 0);
    EXPECT_TRUE(side.begin() == side.end());
}

TEST(HashedSide, CopyMoveAndClear) {
    HashedSide<std::greater<double>> side;
    std::map<double, double, std::greater<double>> ref;
    for (int i = 1; i <= 40; ++i) {
        side.set(i, i * 10);
        ref[i] = i * 10;
    }
    side.erase(40);   // not yet dropped from the order
    ref.erase(40);
    HashedSide<std::greater<double>> copy = side;
    expectSame(copy, ref);
    HashedSide<std::greater<double>> moved = std::move(side);
    expectSame(moved, ref);
    EXPECT_TRUE(side.empty());   // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_TRUE(side.begin() == side.end());
    side = std::move(moved);
    expectSame(side, ref);
    side.clear();
    ref.clear();
    expectSame(side, ref);
    side.set(7, 1);   // the table's slots are reused after clear
    ref[7] = 1;
    expectSame(side, ref);
    copy.set(7, 1);
    EXPECT_EQ(copy.size(), 39u);   // the copy keeps its own levels
}

}  // namespace
