#include "app/replay_wiring.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/globals.h"
#include "core/journal.h"
#include "features/clusters/cls_store.h"
#include "app/openers.h"
#include "app/tool_input.h"
#include "core/dates.h"
#include "core/mono_clock.h"
#include "features/replay/retro_server.h"
#include "features/replay/retro_store.h"
#include "features/replay/retro_window.h"
#include "temp_data_dir.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/replay_range.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"

namespace {

void clearLive() {
    ClsStore& s = clsStore();
    std::lock_guard lock(s.mu);
    s.live.clear();
}

// The store's minutes come keyed by their start in ms, with both volumes;
// the range ends before endMinute, and one reaching before 1970 is cut
// there.
TEST(ReplayWiring, StoredClusterMinutesByTheirStart) {
    clearLive();
    constexpr std::uint32_t m0 = 28333340;   // 14.11.2023 10:20
    {
        ClsStore& s = clsStore();
        std::lock_guard lock(s.mu);
        ClsMinutes& m = s.live["BNF:BTCUSDT"];
        m[m0][100.5] = {250, 40};
        m[m0 + 1][100.0] = {0, 75};
        m[m0 + 2][99.5] = {10, 10};
        s.live["BNF:ETHUSDT"][m0][2000] = {1, 1};
    }
    const RetroMinutes got = retroClusterMinutes("BNF:BTCUSDT", m0, m0 + 2);
    ASSERT_EQ(got.size(), 2u);
    const std::int64_t start = std::int64_t(m0) * 60000;
    ASSERT_EQ(got.count(start), 1u);
    EXPECT_EQ(got.at(start).at(100.5).buyUsd, 250);
    EXPECT_EQ(got.at(start).at(100.5).sellUsd, 40);
    EXPECT_EQ(got.at(start + 60000).at(100.0).sellUsd, 75);

    EXPECT_EQ(retroClusterMinutes("BNF:BTCUSDT", -5, std::int64_t(m0) + 1).size(), 1u);
    EXPECT_EQ(retroClusterMinutes("BNF:BTCUSDT", m0 + 2, m0 + 10).size(), 1u);
    EXPECT_TRUE(retroClusterMinutes("BNF:BTCUSDT", m0 + 2, m0 + 2).empty());
    EXPECT_TRUE(retroClusterMinutes("BNF:BTCUSDT", -10, -1).empty());
    clearLive();
}

// A finished server download's open request is taken once: the segment is
// looked up (here it is not on the computer, which the journal says).
TEST(ReplayWiring, AServerDownloadsOpenRequestIsTakenOnce) {
    TempDataDir tmp;
    {
        std::lock_guard lock(rwMutex);
        rwOpenReq.key = "BNF:BTCUSDT";
        rwOpenReq.ms = 1700042400000;
    }
    rwOpenReq.flag.store(true);
    const std::uint32_t before = appJournal.changes.load();
    retroTakeOpenReq();
    EXPECT_FALSE(rwOpenReq.flag.load());
    ASSERT_EQ(appJournal.changes.load() - before, 1u);
    {
        std::lock_guard lock(appJournal.mu);
        EXPECT_EQ(appJournal.entries.back().text.rfind("Ретроспектива: этого отрезка нет на компьютере", 0), 0u);
    }
    retroTakeOpenReq();
    EXPECT_EQ(appJournal.changes.load() - before, 1u);
}

// The replay window's paint hands the shell the recording rows (for the
// record menu) and the table (for the wheel); Esc closes the video box
// before it closes the window, and closing the window closes the box.
TEST(ReplayWiring, TheWindowsRowsKeysAndClose) {
    if (!uiText) {
        startRender();
        makeFixedFormats();
    }
    RetroRec r;
    r.day = isoDateAt(nowMs() / 1000, false);
    r.market = L"BNF";
    r.symbol = L"BTCUSDT";
    r.files = {L"C:\\retro\\" + r.day + L"\\BNF_BTCUSDT_10.rtr"};
    r.firstHour = r.lastHour = 10;
    retroIndex() = {r};
    retroDataGen().fetch_add(1);
    retroLastScanMs() = uptimeMs() + 3600000;
    retroWinState() = RetroWinState{};
    retroWinHooks().info = [](const RetroRec&, RetroInfo&) { return false; };
    rwSelKey.clear();
    rwSearchText.clear();
    rwFocus = 0;
    RecordingCanvas canvas;
    Win w;
    w.cv = &canvas;
    w.kind = WinKind::replayWin;
    w.clientRect = {0, 0, 1240, 900};
    toolState.recordsScroll = 5;   // more than the rows: the paint clamps it
    paintReplayWin(w);
    ASSERT_EQ(recordRows.size(), 1u);
    EXPECT_EQ(recordRows[0].index, 0);
    EXPECT_GT(recordRows[0].rect.bottom, recordRows[0].rect.top);
    EXPECT_EQ(toolState.recordsScroll, 0);
    EXPECT_GT(toolState.recordsList.bottom, toolState.recordsList.top);
    EXPECT_EQ(toolState.replayView, 0);

    retroVideoOpen(r, -1);
    rwVideo.field = 3;
    fieldSetText(rwVideo.text[2], L"25");
    EXPECT_TRUE(replayWinKey(vk::back));
    EXPECT_EQ(rwVideo.text[2], L"2");
    EXPECT_TRUE(replayWinKey(vk::escape));
    EXPECT_FALSE(rwVideo.open);
    EXPECT_FALSE(replayWinKey(vk::escape));   // nothing left: the window closes
    retroVideoOpen(r, -1);
    toolWinDestroyed(w);
    EXPECT_FALSE(rwVideo.open);

    w.cv = nullptr;
    tabClicks.clear();
    recordRows.clear();
    retroIndex().clear();
    retroWinHooks() = RetroWinHooks{};
    rwVideo = RwVideo{};
    toolState = ToolState{};
}

}  // namespace
