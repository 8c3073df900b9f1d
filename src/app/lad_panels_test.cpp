#include "app/lad_panels.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "temp_data_dir.h"
#include "recording_acc.h"   // before the rig, which uses it
#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "app/hot_key_rig.h"
#include "app/installed_hooks_rig.h"
#include "app/app_tick.h"
#include "app/layout_file.h"
#include "app/live_wiring.h"
#include "app/openers.h"
#include "app/panel_drag.h"
#include "app/panel_draw.h"
#include "app/panel_menu.h"
#include "app/paint.h"
#include "app/title_bar.h"
#include "app/tool_input.h"
#include "app/startup_hooks.h"
#include "core/file_writer.h"
#include "settings/lad_cfg.h"
#include "settings/lad_dlg.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "ui/input_box.h"
#include "ui/text_field.h"

namespace {

const std::string btc = "BNF:BTCUSDT";

// Start-up's hooks over ladders with books, and a live account that is never
// started.
struct LadPanelsTest : ::testing::Test {
    HotKeyRig keys;
    LiveAcc account{KeyStore{}};
    void SetUp() override {
        clearTables();
        liveAcc = &account;
        installShellHooks();
        installLiveHooks();
    }
    void TearDown() override {
        inputBoxClose();
        liveAcc = nullptr;
        clearInstalledHooks();
        ladDlg = LadDlgState{};
        ladWork.clear();
        ladBaseline.clear();
        flushFileWrites();
        clearTables();
        fastModel().disabled[0] = false;
    }
    static void clearTables() {
        ladApplied.clear();
        clusterMinutes.clear();
        panelMemos.clear();
        stopPctByCoin.clear();
        settings::values = settings::Values{};
        layoutDirty = false;
    }
    std::string file(const char* name) const {
        flushFileWrites();
        std::ifstream in(keys.dir.fs() / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The dialog as the settings button of a ladder opens it.
    static void openCoin(const Panel& p) {
        ladDlg = LadDlgState{};
        ladDlg.panelId = p.id;
        ladDlg.level = 0;
        ladDlg.market = 0;
        ladDlg.coinScope = p.key;
        ladDlg.connScope = "ex:0";
        ladDlgBegin();
    }
};

// The coin's own volumes and cluster period reach both of its ladders (and
// markets.txt), not the other coin's; the shared stop range reaches the live
// account.
TEST_F(LadPanelsTest, ApplyReachesTheCoinsLaddersAndTheLiveAccount) {
    Panel& a = keys.ladder("BTCUSDT", 100, 102);
    Panel& b = keys.ladder("BTCUSDT", 100, 102);
    Panel& eth = keys.ladder("ETHUSDT", 10, 11);
    a.volumeIndex = 2;
    b.volumeIndex = 4;
    openCoin(a);
    ladDlgSet(btc, "ownVols", 1);
    for (int k = 0; k < 5; ++k) ladDlgSet(btc, "_v" + std::to_string(k), 10 + k);
    ladDlgSet(btc, "clMin", 5);
    ladDlgSet("*", "_stopPct", 3.5);
    ladDlgSet("*", "_stopKeep", 1);
    ladDlgApply();

    for (const Panel* p : {&a, &b}) {
        for (int k = 0; k < 5; ++k) EXPECT_EQ(p->volumes[k], 10 + k) << k;
        EXPECT_EQ(p->clusterMinutes, 5);
    }
    // The other coin keeps the connection's volumes, stored as its own.
    EXPECT_EQ(eth.volumes[0], 50);
    EXPECT_EQ(eth.clusterMinutes, 15);
    EXPECT_EQ(file("markets.txt"),
              "BNF:BTCUSDT 4 0 10 11 12 13 14\r\nBNF:ETHUSDT 0 0 50 100 250 500 1000\r\n");
    EXPECT_EQ(account.stopPct.load(), 3.5);
    EXPECT_TRUE(account.stopKeep.load());
}

// Enter in a ladder's six-field box commits it: the stop percentage goes to
// stoprange.txt and the live account's copy, the volumes to the coin's
// ladders, and the layout is marked changed.
TEST_F(LadPanelsTest, EnterCommitsTheSixFieldBox) {
    Panel& a = keys.ladder("BTCUSDT", 100, 102);
    Panel& b = keys.ladder("BTCUSDT", 100, 102);
    inputBoxOpen(8, nullptr, a.id, {}, L"", 0);
    for (const wchar_t* f : {L"80", L"1,5", L"", L"", L"", L"2000"}) {
        inputBox.fields[inputBox.field] = f;
        inputBoxKey(vk::tab);
    }
    EXPECT_TRUE(inputBoxKey(vk::enter));
    EXPECT_EQ(inputBox.kind, 0);
    EXPECT_TRUE(layoutDirty);
    EXPECT_EQ(a.volumes[0], 1.5);
    EXPECT_EQ(b.volumes[0], 1.5);
    EXPECT_EQ(b.volumes[4], 2000);
    EXPECT_EQ(file("stoprange.txt"), "BNF:BTCUSDT 50\r\n");
    {
        std::lock_guard lock(account.stopCfgMu);
        EXPECT_EQ(account.stopPctByKey[btc], 50);
    }

    // A cleared stop field takes the coin out of the account's copy too.
    inputBoxOpen(8, nullptr, b.id, {}, L"", 0);
    EXPECT_TRUE(inputBoxKey(vk::enter));
    EXPECT_EQ(file("stoprange.txt"), "");
    std::lock_guard lock(account.stopCfgMu);
    EXPECT_EQ(account.stopPctByKey.count(btc), 0u);
}

// Other kinds are not the form's: a leverage box sets the leverage of the
// panel's account and leaves the panels' values and the layout alone.
TEST_F(LadPanelsTest, OnlyTheFormKindCommitsVolumes) {
    Panel& a = keys.ladder("BTCUSDT", 100, 102);
    inputBoxOpen(2, nullptr, a.id, {}, L"77", 0);
    inputBoxKey(vk::enter);
    EXPECT_EQ(a.volumes[0], 50);
    EXPECT_FALSE(layoutDirty);
    EXPECT_TRUE(panelMemos.empty());
    EXPECT_EQ(keys.demo.calls, std::vector<std::string>{"setLeverage " + a.key + " 77"});
}

// A ladder's working-volume and compression boxes commit what was typed.
TEST_F(LadPanelsTest, VolumeAndCompressionBoxesCommitTheTypedValue) {
    Panel& a = keys.ladder("BTCUSDT", 100, 102);
    inputBoxOpen(3, nullptr, a.id, {}, L"77", 1);
    inputBoxKey(vk::enter);
    EXPECT_EQ(a.volumes[1], 77);
    EXPECT_EQ(a.volumeIndex, 1);
    EXPECT_TRUE(layoutDirty);
    EXPECT_EQ(panelMemos.at(a.key).vols[1], 77);
    layoutDirty = false;
    inputBoxOpen(1, nullptr, a.id, {}, L"25", 0);
    inputBoxKey(vk::enter);
    EXPECT_EQ(a.compression, 25);
    EXPECT_TRUE(layoutDirty);
}

}  // namespace
