#include "ladder/coin_params.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_writer.h"
#include "ladder/panel.h"
#include "marketdata/feed_clock.h"
#include "marketdata/feed_starter.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "replay_mark.h"
#include "temp_data_dir.h"
#include "ui/input_box.h"

namespace {

const std::string btc = "BNF:BTCUSDT";

// Panels without markets unless a test binds one; the data folder and the
// per-coin tables are the test's own.
class CoinParams : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        setFeedClock(FeedClock{[this] { return now.load(); }, {}, {}});
        stopPctHook = [this](const std::string& key) { told.push_back(key); };
    }
    void TearDown() override {
        reset();
        setFeedClock(FeedClock{});
        stopPctHook = nullptr;
    }
    void reset() {
        panelRegistry.clear();
        marketSlots.clear();
        panelIdCounter = 1;
        panelMemos.clear();
        stopPctByCoin.clear();
        ladApplied.clear();
        ++ladGeneration;
        settings::values = settings::Values{};
        inputBoxClose();
    }
    static Panel* ladder(const std::string& key) {
        Panel* p = panelCreate("");
        p->key = key;
        return p;
    }
    static InputBox form(const Panel& p, std::vector<std::wstring> fields) {
        InputBox b;
        b.kind = 8;
        b.panelId = p.id;
        for (std::size_t i = 0; i < fields.size() && i < InputBox::formFields; ++i) b.fields[i] = fields[i];
        return b;
    }
    std::string file(const char* name) const {
        flushFileWrites();
        std::ifstream in(dir.fs() / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempDataDir dir;
    std::atomic<std::int64_t> now{100000};
    std::vector<std::string> told;
};

// A coin's line holds the active volume, the averaging mode and the five
// volumes; a later store rewrites it, and the mode comes back after a
// restart with the symbol.
TEST_F(CoinParams, StoredValuesReadBackAfterARestart) {
    Panel* p = ladder(btc);
    p->volumeIndex = 4;
    p->avgMode = 2;
    p->storeParams();
    EXPECT_EQ(file("markets.txt"), "BNF:BTCUSDT 4 2 50 100 250 500 1000\r\n");

    p->avgMode = 1;
    p->volumes[2] = 0.1 + 0.2;
    p->storeParamsIfKeyed();
    panelMemos.clear();
    marketsLoad();
    ASSERT_EQ(panelMemos.count(btc), 1u);
    EXPECT_EQ(panelMemos[btc].vols[2], 0.1 + 0.2);

    Panel* again = panelCreate("");
    panelSetSymbol(*again, btc);
    EXPECT_EQ(again->avgMode, 1);
    EXPECT_EQ(again->volumeIndex, 4);
    EXPECT_EQ(again->volumes[2], 0.1 + 0.2);
}

// A replay panel and a panel without a coin never reach markets.txt.
TEST_F(CoinParams, ReplayAndEmptyPanelsStoreNothing) {
    Panel* replay = ladder(btc + "#R3");
    replay->storeParamsIfKeyed();
    Panel* played = ladder(btc);
    played->retro = replayMark();
    played->storeParamsIfKeyed();
    ladder("")->storeParams();
    EXPECT_TRUE(panelMemos.empty());
    EXPECT_EQ(file("markets.txt"), "");
}

// The six-field form: "1,5" is 1.5, a stop percentage of 80 is kept as 50,
// empty, zero and text leave a volume alone; the coin's other ladder takes
// the five volumes and keeps its own active volume.
TEST_F(CoinParams, FormCommitSetsTheCoinsVolumesAndStop) {
    Panel* a = ladder(btc);
    Panel* b = ladder(btc);
    Panel* other = ladder("BNF:ETHUSDT");
    a->volumeIndex = 1;
    b->volumeIndex = 3;
    EXPECT_TRUE(panelInputCommit(form(*a, {L"80", L"1,5", L"", L"0", L"abc", L"7.25"})));
    const double want[5] = {1.5, 100, 250, 500, 7.25};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(a->volumes[i], want[i]) << i;
        EXPECT_EQ(b->volumes[i], want[i]) << i;
    }
    EXPECT_EQ(b->volumeIndex, 3);
    EXPECT_EQ(other->volumes[0], 50);
    EXPECT_EQ(stopPctByCoin[btc], 50);
    EXPECT_EQ(told, std::vector<std::string>{btc});
    EXPECT_EQ(file("markets.txt"), "BNF:BTCUSDT 1 0 1.5 100 250 500 7.25\r\n");
    EXPECT_EQ(file("stoprange.txt"), "BNF:BTCUSDT 50\r\n");

    // Text where the stop belongs reads as 0 and is kept; a cleared field
    // or a negative number removes the coin.
    struct Case {
        const wchar_t* typed;
        bool kept;
        double pct;
    } cases[] = {{L"x", true, 0}, {L"2,5", true, 2.5}, {L"", false, 0}, {L"3", true, 3}, {L"-1", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed, c.typed + wcslen(c.typed)));
        EXPECT_TRUE(panelInputCommit(form(*a, {c.typed})));
        ASSERT_EQ(stopPctByCoin.count(btc), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(stopPctByCoin[btc], c.pct);
        }
    }
    EXPECT_EQ(file("stoprange.txt"), "");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a->volumes[i], want[i]) << i;
}

// The box is closed before its values act; a box whose panel is gone or
// shows no coin changes nothing.
TEST_F(CoinParams, FormOfAGoneOrEmptyPanelChangesNothing) {
    Panel* a = ladder(btc);
    inputBoxOpen(8, nullptr, a->id, {}, L"", 1);
    inputBox.fields[0] = L"5";
    inputBox.fields[1] = L"9";
    EXPECT_TRUE(panelInputCommit(inputBox));
    EXPECT_EQ(inputBox.kind, 0);
    EXPECT_EQ(a->volumes[0], 9);

    Panel* empty = ladder("");
    EXPECT_FALSE(panelInputCommit(form(*empty, {L"5", L"11"})));
    EXPECT_EQ(empty->volumes[0], 50);
    InputBox gone = form(*a, {L"1", L"12"});
    panelRegistry.erase(a->id);
    EXPECT_FALSE(panelInputCommit(gone));
    EXPECT_EQ(stopPctByCoin[btc], 5);
    EXPECT_EQ(told.size(), 1u);
}

// A replay ladder takes the typed volumes but leaves markets.txt alone.
TEST_F(CoinParams, ReplayFormKeepsItsVolumesOutOfTheFile) {
    Panel* r = ladder(btc);
    r->retro = replayMark();
    EXPECT_TRUE(panelInputCommit(form(*r, {L"", L"3"})));
    EXPECT_EQ(r->volumes[0], 3);
    EXPECT_TRUE(panelMemos.empty());
}

}  // namespace
