/*
 * Pins the settings that apply when neither a coin nor its market has an entry, and checks that
 * repeated calls return the same object.
 */
#include "features/algos/algo_default.h"

#include <gtest/gtest.h>

namespace {

TEST(DefaultAlgoCfg, TheBuiltInValues) {
    const AlgoCfg& d = defaultAlgoCfg();
    EXPECT_EQ(&d, &defaultAlgoCfg());   // made once
    EXPECT_EQ(d.zoneSet, 1);
    EXPECT_DOUBLE_EQ(d.zonePct, 0.5);
    EXPECT_EQ(d.delayMs, 100);
    EXPECT_DOUBLE_EQ(d.stopValue, 20);
    EXPECT_EQ(d.ladderSide, 2);
    EXPECT_EQ(d.levelCount, 3);
    EXPECT_EQ(d.afterFill, 1);
    // The distances are preset while the volumes stay 0, unlike algoEntryDefaults, whose volumes
    // run from 50 to 300.
    const double pct[6] = {3, 5, 8, 12, 16, 20};
    for (int i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(d.levelPct[i], pct[i]);
        EXPECT_DOUBLE_EQ(d.levelUsd[i], 0);
    }
    EXPECT_DOUBLE_EQ(d.tuneRatio, 5);
    EXPECT_DOUBLE_EQ(d.tuneUsd, 5000);
    EXPECT_DOUBLE_EQ(d.tuneLimit, 20);
    EXPECT_EQ(d.countHeldCoins, 1);
    EXPECT_EQ(d.fastMoves, 0);
}

}  // namespace
