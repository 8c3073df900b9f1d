/*
 * Feeds text records to readAlgoCfg, one complete and the others cut short, out of range or
 * malformed. The complete record checks that values land in the right fields; the table checks
 * which fields keep the caller's values, which get fallbacks and which are limited.
 */
#include "features/algos/algo_cfg.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Many of these values differ from the defaults of AlgoCfg, so a skipped or shifted read shows up
// in the checks.
const char* fullLine =
    "250000 7 1 0.7 4 0 1 0 150 1 "          // 1-10
    "1 2 3 25.5 1 2 4 5 0.75 9 "             // 11-20
    "3 1000 5 2000 8 3000 12 4000 16 5000 20 6000 "   // pairs
    "1.5 6 7000 30 0 1";                     // 33-38

TEST(ReadAlgoCfg, FullRecord) {
    AlgoCfg c;
    std::istringstream in(fullLine);
    ASSERT_TRUE(readAlgoCfg(in, c));
    EXPECT_EQ(c.minDensityUsd, 250000);
    EXPECT_EQ(c.spare, 0);              // never kept from the file
    EXPECT_EQ(c.zoneSet, 1);
    EXPECT_EQ(c.zonePct, 0.7);
    EXPECT_EQ(c.offsetTicks, 4);
    EXPECT_EQ(c.placeWithoutDensity, 0);
    EXPECT_EQ(c.delayMs, 150);
    EXPECT_EQ(c.reverseWithPosition, 1);
    EXPECT_EQ(c.autoSide, 2);
    EXPECT_EQ(c.stopValue, 25.5);
    EXPECT_EQ(c.kind, 2);
    // 4 here and 9 for afterFill are kept as read: among the whole numbers, only kind and
    // levelCount are clamped.
    EXPECT_EQ(c.ladderSide, 4);
    EXPECT_EQ(c.levelCount, 5);
    EXPECT_EQ(c.replacePct, 0.75);
    EXPECT_EQ(c.afterFill, 9);
    const double a[6] = {3, 5, 8, 12, 16, 20}, b[6] = {1000, 2000, 3000, 4000, 5000, 6000};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(c.levelPct[i], a[i]);
        EXPECT_EQ(c.levelUsd[i], b[i]);
    }
    EXPECT_EQ(c.rangePct, 1.5);
    EXPECT_EQ(c.tuneRatio, 6);
    EXPECT_EQ(c.tuneUsd, 7000);
    EXPECT_EQ(c.tuneLimit, 30);
    EXPECT_EQ(c.countHeldCoins, 0);
    EXPECT_EQ(c.fastMoves, 1);
}

TEST(ReadAlgoCfg, ShortAndOutOfRangeRecords) {
    struct Case {
        const char* name;
        std::string line;
        bool ok;
        // The lambdas capture nothing, so they convert to this plain function pointer. It is null
        // where the record is refused.
        void (*check)(const AlgoCfg&);
    };
    const Case cases[] = {
        {"9 values", "1 2 1 0.5 1 1 1 1 100", false, nullptr},
        {"exactly 20 values", "1 2 1 0.5 1 1 1 1 100 0 0 0 0 20 0 0 2 3 0.5 1", true,
         [](const AlgoCfg& c) {
             // The text ends before the pairs, so the failed stream sends values 33 to 38 to their
             // fallbacks.
             EXPECT_EQ(c.rangePct, 0);
             EXPECT_EQ(c.tuneRatio, 5.0);
             EXPECT_EQ(c.tuneUsd, 5000.0);
             EXPECT_EQ(c.tuneLimit, 20);
             EXPECT_EQ(c.countHeldCoins, 1);
             EXPECT_EQ(c.fastMoves, 0);
             EXPECT_EQ(c.levelUsd[0], -1);   // pairs absent: kept as before
         }},
        {"10 values", "1 2 1 0.5 1 1 1 1 100 1", true,
         [](const AlgoCfg& c) {
             EXPECT_EQ(c.ladderSide, -1);            // not read: kept
             EXPECT_EQ(c.levelPct[0], -1);      // value 20 missing: no pairs
             EXPECT_EQ(c.tuneRatio, 5.0);
         }},
        {"value 34 below 1.1", std::string(fullLine).replace(std::string(fullLine).find(" 6 7000"), 7, " 0.5 7000"), true,
         [](const AlgoCfg& c) { EXPECT_EQ(c.tuneRatio, 1.1); }},
        {"value 35 missing: 34 to 36 to defaults",
         "1 2 1 0.5 1 1 1 1 100 0 0 0 0 20 0 0 2 3 0.5 1 3 0 5 0 8 0 12 0 16 0 20 0 2.5 9", true,
         [](const AlgoCfg& c) {
             EXPECT_EQ(c.rangePct, 2.5);
             // The 9 was read as value 34, but it is dropped because value 35 is missing.
             EXPECT_EQ(c.tuneRatio, 5.0);
             EXPECT_EQ(c.tuneUsd, 5000.0);
             EXPECT_EQ(c.tuneLimit, 20);
         }},
        {"limits", "1 2 0 9 1 1 1 1 100 0 0 0 0 20 0 7 2 0 0.5 1 3 0 5 0 8 0 12 0 16 0 20 0 -3 2 -1 -2 1 0", true,
         [](const AlgoCfg& c) {
             EXPECT_EQ(c.zoneSet, 1);      // zone flag off: on, with the zone at 0.5
             EXPECT_EQ(c.zonePct, 0.5);
             // Kind 7 comes down to 4 and level count 0 goes up to 1. The negative values 33, 35
             // and 36 become 0.
             EXPECT_EQ(c.kind, 4);
             EXPECT_EQ(c.levelCount, 1);
             EXPECT_EQ(c.rangePct, 0);
             EXPECT_EQ(c.tuneUsd, 0);
             EXPECT_EQ(c.tuneLimit, 0);
         }},
        {"value 18 above 6", "1 2 1 0.5 1 1 1 1 100 0 0 0 0 20 0 -2 2 9 0.5 1", true,
         [](const AlgoCfg& c) {
             EXPECT_EQ(c.levelCount, 6);
             EXPECT_EQ(c.kind, 0);
         }},
        {"word among the first ten", "1 2 1 x 1 1 1 1 100 0", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlgoCfg cfg;
        // None of these fields has -1 as its default, so a -1 after the call proves that the
        // reader left the field alone.
        cfg.ladderSide = -1;
        for (double& v : cfg.levelPct) v = -1;
        for (double& v : cfg.levelUsd) v = -1;
        std::istringstream in(c.line);
        EXPECT_EQ(readAlgoCfg(in, cfg), c.ok);
        if (c.ok && c.check) c.check(cfg);
    }
}

}  // namespace
