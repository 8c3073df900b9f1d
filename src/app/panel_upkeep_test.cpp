#include "app/panel_upkeep.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell_files.h"
#include "core/data_folder.h"
#include "core/market.h"
#include "features/replay/retro_play.h"
#include "ladder/panel.h"
#include "temp_data_dir.h"

namespace {

// Ladders of their own in a fresh data folder; the compression map and the
// upkeep's state start empty and are emptied again.
class Upkeep : public ::testing::Test {
protected:
    void SetUp() override {
        panelRegistry.clear();
        priceScales.clear();
        scalesState() = ScalesState{};
    }
    void TearDown() override {
        panelRegistry.clear();
        priceScales.clear();
        scalesState() = ScalesState{};
        atomicWriteStepHook = nullptr;
    }
    Panel& ladder(std::int32_t id, const char* key, std::int32_t compression) {
        auto p = std::make_unique<Panel>();
        p->id = id;
        p->key = key;
        p->market = std::make_shared<Market>();
        p->compression = compression;
        Panel& ref = *p;
        panelRegistry[id] = std::move(p);
        return ref;
    }
    static std::string scalesFile() { return readFile(dataDir() + L"\\scales.txt"); }

    TempDataDir dir;
};

// scales.txt was read at start but never written: a compression set on a
// ladder was lost at the next start.
TEST_F(Upkeep, CompressionsReachScalesTxtAtMostEveryFiveSeconds) {
    std::vector<std::string> steps;
    atomicWriteStepHook = [&steps](const char* step) { steps.push_back(step); };
    Panel& btc = ladder(1, "BNF:BTCUSDT", 10);
    ladder(2, "BNF:ETHUSDT", 5);
    Panel& replay = ladder(3, "BNF:XRPUSDT", 7);
    replay.retro = std::make_shared<RetroState>();
    Panel& chart = ladder(4, "BNF:SOLUSDT", 3);
    chart.kind = chartPanel;
    ladder(5, "", 9);   // no symbol
    std::uint64_t now = 60000;
    panelUpkeep(now);
    EXPECT_EQ(scalesFile(), "BNF:BTCUSDT 10\nBNF:ETHUSDT 5\n");
    // Through a temporary file, flushed, then renamed over the old one.
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps.front(), "flushed");
    EXPECT_EQ(steps.back(), "replaced");

    btc.compression = 20;
    now += scalesWriteEveryMs;   // not more than 5 s yet
    panelUpkeep(now);
    EXPECT_EQ(scalesFile(), "BNF:BTCUSDT 10\nBNF:ETHUSDT 5\n");
    EXPECT_TRUE(scalesState().dirty);
    now += 1;
    panelUpkeep(now);
    EXPECT_EQ(scalesFile(), "BNF:BTCUSDT 20\nBNF:ETHUSDT 5\n");
    EXPECT_FALSE(scalesState().dirty);

    // Nothing changed: nothing written.
    steps.clear();
    now += 10 * scalesWriteEveryMs;
    panelUpkeep(now);
    EXPECT_TRUE(steps.empty());
    // A closed ladder's value stays in the map and the file.
    panelRegistry.erase(1);
    ladder(2, "BNF:ETHUSDT", 50);
    now += 10 * scalesWriteEveryMs;
    panelUpkeep(now);
    EXPECT_EQ(scalesFile(), "BNF:BTCUSDT 20\nBNF:ETHUSDT 50\n");
}

TEST_F(Upkeep, AFailedWriteIsTriedAgainAfterThePeriod) {
    ladder(1, "BNF:BTCUSDT", 10);
    int tries = 0;
    bool works = false;
    const auto save = [&] {
        ++tries;
        return works && scalesSave();
    };
    std::uint64_t now = 60000;
    panelUpkeep(now, save);
    EXPECT_EQ(tries, 1);
    EXPECT_TRUE(scalesState().dirty);
    panelUpkeep(now + 1000, save);
    EXPECT_EQ(tries, 1);   // not before the period
    panelUpkeep(now + scalesWriteEveryMs + 1, save);
    EXPECT_EQ(tries, 2);
    works = true;
    panelUpkeep(now + 2 * scalesWriteEveryMs + 2, save);
    EXPECT_EQ(tries, 3);
    EXPECT_FALSE(scalesState().dirty);
    EXPECT_EQ(scalesFile(), "BNF:BTCUSDT 10\n");
    const std::string log = dir.logText();
    EXPECT_EQ(log.find("scales.txt не записан"), log.rfind("scales.txt не записан")) << "logged once";
    EXPECT_NE(log.find("scales.txt не записан"), std::string::npos);
}

TEST_F(Upkeep, AScreenerHighlightEndsAtItsTime) {
    Panel& p = ladder(1, "BNF:BTCUSDT", 1);
    p.scrMark = 2;
    p.scrMarkUntil = 70000;
    panelUpkeep(69999, [] { return true; });
    EXPECT_EQ(p.scrMark, 2);
    panelUpkeep(70000, [] { return true; });
    EXPECT_EQ(p.scrMark, 0);
    EXPECT_EQ(p.scrMarkUntil, 0);
}

}  // namespace
