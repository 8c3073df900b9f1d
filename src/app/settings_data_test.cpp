/*
 * Drives the replay window's settings tab as a user would: paint it onto a recording canvas, find
 * a control by its drawn text, click its middle, then check the settings, the saved file or the
 * next paint. A press acts on the rectangles and click lists of the last paint, so each helper
 * that clicks also repaints. The settings, the recordings list and its page number are globals,
 * which SetUp empties and TearDown puts back.
 */
#include "app/settings_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings_page_rig.h"
#include "core/file_writer.h"
#include "core/mono_clock.h"
#include "settings/settings_pages.h"
#include "settings/settings_values.h"
#include "settings/settings_file.h"
#include "settings/state_files.h"
#include "settings_state.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"

namespace {

// The replay window's settings tab on the recording canvas, pressed through
// the window's own click lists at what it drew.
class DataPage : public ::testing::Test, protected SettingsPageRig {
protected:
    SettingsStateGuard state;
    // Copied while the fixture is constructed, before SetUp clears the global list, so TearDown
    // can put the old list back.
    std::vector<RetroRec> savedIndex = retroIndex();

    void SetUp() override {
        // The text formats are global and outlive a test, so they are made only when none exist
        // yet.
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        w.kind = WinKind::replayWin;
        w.clientRect = {0, 0, 1240, 900};
        settings::values = {};
        retroListPage = 0;
        retroIndex().clear();
        // The stamp lies 3600000 ms, one hour, ahead of the clock; TearDown sets it back to 0.
        retroLastScanMs() = uptimeMs() + 3600000;   // no scan replaces the test's list
    }
    void TearDown() override {
        retroIndex() = savedIndex;
        retroLastScanMs() = 0;
        retroListPage = 0;
        settings::values = {};
        // gtest destroys the fixture's members after TearDown, so pending writes are finished here
        // while the state guard still exists.
        flushFileWrites();
    }
    // As the replay window's tab draws it (the window's own click lists are
    // swapped in only for open windows).
    void paintTab() {
        // Recorded calls and click regions pile up from paint to paint; without the clearing a
        // lookup could find a control where it stood before.
        canvas.calls.clear();
        widgetClicks.clear();
        fieldClicks.clear();
        drawRetroSettings(w, 16, 12, w.clientRect.right - 16);
    }
    void pressTabAt(float x, float y) {
        clickWidget(x, y);
        paintTab();
    }
    // n counts equal texts from 0. A failed ASSERT leaves only this helper: the calling test goes
    // on.
    void pressTab(const std::wstring& text, int n = 0) {
        const DrawCall* c = drawn(text, n);
        ASSERT_NE(c, nullptr) << "not drawn";
        pressTabAt((c->rect.left + c->rect.right) / 2, (c->rect.top + c->rect.bottom) / 2);
    }
    // The buttons are found by their distance from the label, whose right edge is 140 short of the
    // row's. A label ending at 300 gives a row end of 440, so plus is pressed at 415 and minus at
    // 323.
    void stepTab(const std::wstring& label, bool plus, int n = 0) {
        const DrawCall* l = drawn(label, n);
        ASSERT_NE(l, nullptr) << "no row";
        const float right = l->rect.right + 140;
        pressTabAt(plus ? right - 25 : right - 117, l->rect.top + 14);
    }
    void load(const std::string& settingsText) {
        state.put("settings.txt", settingsText);
        settingsLoad();
    }
    // The day stays one digit for any n from 0 up, as n % 9 runs from 0 to 8. The size is 1572864
    // bytes, shown as 1.5 МБ, and hours 9 to 11 are shown as 09–12 because the last hour counts in
    // full.
    static RetroRec rec(int n) {
        RetroRec r;
        r.day = L"2026-03-0" + std::to_wstring(1 + n % 9);
        r.market = L"BNF";
        r.symbol = L"C" + std::to_wstring(n) + L"USDT";
        r.size = 3 * 1048576 / 2;
        r.firstHour = 9;
        r.lastHour = 11;
        return r;
    }
};

// The loaded text has no "retro" line, so what the page shows has to come from the defaults.
TEST_F(DataPage, WithoutTheLinesThePageShowsTheDefaults) {
    load("v 1\r\nfont 12\r\n");
    paintTab();
    EXPECT_FALSE(ticked(L"Записывать стаканы (по умолчанию выключено)"));
    EXPECT_TRUE(selected(L"Только сделки"));
    EXPECT_FALSE(selected(L"Все стаканы"));
    EXPECT_EQ(stepperValue(L"До входа"), L"2 мин");
    EXPECT_EQ(stepperValue(L"После закрытия"), L"2 мин");
    EXPECT_EQ(stepperValue(L"Глубина, уровней на сторону"), L"50");
    EXPECT_TRUE(selected(L"4"));
    EXPECT_TRUE(ticked(L"Мои сделки, заявки и позиция"));
    EXPECT_TRUE(ticked(L"Дожимать старое в фоне, когда компьютер свободен"));
    EXPECT_EQ(stepperValue(L"Хранить, дней"), L"2");
    EXPECT_EQ(stepperValue(L"Не больше"), L"20 ГБ");
    EXPECT_TRUE(shows(L"Запись выключена"));
    EXPECT_TRUE(shows(L"Записей пока нет — включите «Записывать стаканы»."));
    // The cluster card alone: no recording card, its own defaults.
    canvas.calls.clear();
    widgetClicks.clear();
    // Both pages have rows named "Хранить, дней" and "Не больше", so the first page's calls must
    // be gone before the cluster card's 30 and 5 ГБ are looked up.
    drawRetroSettings(w, 16, 12, 700, RetroPage::ClustersOnly);
    EXPECT_FALSE(shows(L"Запись"));
    EXPECT_FALSE(shows(L"Хранение"));
    EXPECT_TRUE(ticked(L"Копить кластеры на диске"));
    EXPECT_EQ(stepperValue(L"Хранить, дней"), L"30");
    EXPECT_EQ(stepperValue(L"Не больше"), L"5 ГБ");
    EXPECT_TRUE(shows(L"Пока пусто"));
}

TEST_F(DataPage, ARateOfThreeReadsAsFour) {
    load("v 1\r\nretro 1 0 1 1 5 6 70 3 9 40\r\n");
    paintTab();
    EXPECT_TRUE(selected(L"4"));
    EXPECT_FALSE(selected(L"2"));
    EXPECT_EQ(stepperValue(L"До входа"), L"5 мин");
    EXPECT_EQ(stepperValue(L"Глубина, уровней на сторону"), L"70");
    EXPECT_EQ(stepperValue(L"Не больше"), L"40 ГБ");
    pressTab(L"2");
    EXPECT_EQ(settings::values.retro.perSecond, 2);
    EXPECT_TRUE(selected(L"2"));
}

// The storage limit moves by 5 above 10 and by 1 below it, without rounding to multiples: 10 goes
// up to 15 but down to 9, and 12 goes down to 7. At either end of a range a press leaves the value
// alone.
TEST_F(DataPage, SteppersKeepTheirRangesAndSave) {
    auto& r = settings::values.retro;
    const struct {
        const wchar_t* label;
        int start;
        bool plus;
        int want;
        int* value;
    } cases[] = {
        {L"Не больше", 10, true, 15, &r.maxGb},        {L"Не больше", 10, false, 9, &r.maxGb},
        {L"Не больше", 12, false, 7, &r.maxGb},        {L"Не больше", 2000, true, 2000, &r.maxGb},
        {L"Не больше", 1, false, 1, &r.maxGb},         {L"Глубина, уровней на сторону", 200, true, 200, &r.depth},
        {L"Глубина, уровней на сторону", 10, false, 10, &r.depth},
        {L"Глубина, уровней на сторону", 50, true, 60, &r.depth},
        {L"До входа", 30, true, 30, &r.beforeMin},     {L"После закрытия", 0, false, 0, &r.afterMin},
        {L"Хранить, дней", 365, true, 365, &r.keepDays}, {L"Хранить, дней", 1, false, 1, &r.keepDays},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << row++ << " from " << c.start);
        *c.value = c.start;
        paintTab();
        stepTab(c.label, c.plus);
        EXPECT_EQ(*c.value, c.want);
        // The save is queued, so it must be flushed before the file is read.
        flushFileWrites();
        const std::string line = state.file("settings.txt");
        EXPECT_NE(line.find("\r\nretro "), std::string::npos);   // saved even at the bound
    }
}

TEST_F(DataPage, AllBooksDimsTheMinuteSteppersWhichStillChange) {
    paintTab();
    EXPECT_TRUE(shows(L"новый вход в эти минуты — тот же отрезок."));
    pressTab(L"Все стаканы");
    EXPECT_FALSE(settings::values.retro.dealsOnly);
    EXPECT_TRUE(selected(L"Все стаканы"));
    EXPECT_FALSE(shows(L"новый вход в эти минуты — тот же отрезок."));
    EXPECT_TRUE(shows(L"Пишутся все открытые стаканы, пока они на экране."));
    const DrawCall* before = drawn(L"До входа");
    ASSERT_NE(before, nullptr);
    bool dimmed = false;
    // The dimming is recognised by its size: a fill that starts above the "До входа" label and
    // ends more than 34 below it.
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::Fill && c.rect.top < before->rect.top && c.rect.bottom > before->rect.bottom + 34)
            dimmed = true;
    EXPECT_TRUE(dimmed);
    // The default of 2 minutes must become 3, which shows that the dimming takes no clicks.
    stepTab(L"До входа", true);
    EXPECT_EQ(settings::values.retro.beforeMin, 3);
}

// A page holds eight recordings, so 17 split into 8, 8 and 1.
TEST_F(DataPage, SeventeenRecordingsMakeThreePages) {
    for (int i = 0; i < 17; ++i) retroIndex().push_back(rec(i));
    paintTab();
    EXPECT_TRUE(shows(L"1 / 3"));
    EXPECT_TRUE(shows(L"02.03   C1USDT  BNF   09–12 ч   1.5 МБ"));
    pressTab(L"›");
    pressTab(L"›");
    EXPECT_TRUE(shows(L"3 / 3"));
    int rows = 0;
    for (const DrawCall& c : canvas.calls)
        if (c.kind == DrawCall::Text && c.text == L"▶") ++rows;
    EXPECT_EQ(rows, 1);
    pressTab(L"›");   // past the last page: the next paint shows the last again
    EXPECT_TRUE(shows(L"3 / 3"));
    // A list that shrinks takes the page back.
    retroIndex().resize(5);
    // The page index still points at the third page; this paint has to bring it back to the first.
    paintTab();
    EXPECT_TRUE(shows(L"1 / 1"));
    // "▶" opens its own recording.
    std::wstring opened;
    retroOpenHook = [&opened](const RetroRec& r) { opened = r.symbol; };
    pressTab(L"▶", 2);
    // The hook refers to the local string, so it is emptied before the test returns.
    retroOpenHook = nullptr;
    EXPECT_EQ(opened, L"C2USDT");
}

TEST_F(DataPage, UnderSevenHundredPixelsTheCardsStack) {
    paintTab();
    const RectF wideRecord = card(L"Запись"), wideStore = card(L"Хранение");
    EXPECT_EQ(wideRecord.top, wideStore.top);
    EXPECT_GT(wideStore.left, wideRecord.right);
    // The tab is now painted from 16 to 674; the storage card must take the recording card's left
    // and right edges and lie below "Что писать".
    w.clientRect = {0, 0, 690, 1400};
    paintTab();
    const RectF record = card(L"Запись"), content = card(L"Что писать"), store = card(L"Хранение");
    EXPECT_EQ(store.left, record.left);
    EXPECT_EQ(store.right, record.right);
    EXPECT_GT(store.top, content.bottom);
}

}  // namespace
