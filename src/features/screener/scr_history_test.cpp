/*
 * Checks the signal history in two layers: the list and its file through ScrHist, and the painted
 * window through ScrHistWindow, which draws onto a recording canvas. Window tests find a drawn
 * text, click at its recorded position and look at the shared view state or the next paint.
 * History, view, table state, templates and hooks are globals, so the fixtures reset them around
 * each test. File writes are queued, so a test flushes before it looks at the disk.
 */
#include "features/screener/scr_history.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/symbols.h"
#include "features/screener/scan_store.h"
#include "features/screener/scr_template.h"
#include "temp_data_dir.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"

namespace {

constexpr std::int64_t hourMs = 3600000;

// Gives each test its own data folder, an empty history and a fixed time.
class ScrHist : public ::testing::Test {
protected:
    TempDataDir dir;
    std::int64_t now = 0;
    void SetUp() override {
        // Earlier tests may leave entries, a filter or a scroll behind in these globals.
        scrHistory.clear();
        scrHistView = ScrHistView{};
        histTable = HistTable{};
        scrTemplates.clear();
        // A few minutes after a local midnight.
        now = localDayStartMs(1700000000000) + 5 * 60000;
    }
    void TearDown() override {
        scrHistory.clear();
        scrHistView = ScrHistView{};
        histTable = HistTable{};
        scrTemplates.clear();
        // The hooks set by tests hold references to their local variables, which are gone by now.
        scrHistHooks = ScrHistHooks{};
        // Pending writes must finish while the temporary folder still exists; it is removed with
        // the fixture's members after this.
        flushFileWrites();
    }
    // The volume is fixed at 1000, since no test here depends on it beyond its text in the file.
    static ScrHistEntry entry(std::int64_t t, const char* name, const char* key, double change, double price = 0) {
        return {t, name, key, change, 1000, price};
    }
    std::vector<std::string> keys(const std::vector<ScrHistEntry>& list) {
        std::vector<std::string> v;
        for (const ScrHistEntry& e : list) v.push_back(e.key);
        return v;
    }
    std::string file() {
        // Without the flush the read could see the file as it was before the last change.
        flushFileWrites();
        return readFile(scanHistPath());
    }
};

TEST_F(ScrHist, PeriodsFromLocalMidnightAndTwoDays) {
    // The clock stands five minutes past midnight, so the entry of ten minutes ago belongs to
    // yesterday and the one of a minute ago to today.
    scrHistory = {entry(now - 10 * 60000, "T", "BNF:Y", 1), entry(now - 60000, "T", "BNF:A", 2)};
    EXPECT_EQ(keys(scrHistList(now)), (std::vector<std::string>{"BNF:A"}));   // "Сегодня"
    scrHistView.period = 2;
    EXPECT_EQ(keys(scrHistList(now)), (std::vector<std::string>{"BNF:A", "BNF:Y"}));
    scrHistView.period = 0;
    // One millisecond past the hour, so it is left out, while the other two still count although
    // one is from yesterday.
    scrHistory.push_back(entry(now - hourMs - 1, "T", "BNF:old", 3));
    EXPECT_EQ(keys(scrHistList(now)).size(), 2u);
    scrHistView.templateFilter = "other";
    EXPECT_TRUE(scrHistList(now).empty());
}

TEST_F(ScrHist, SortsByTheHeaderColumn) {
    scrHistView.period = 2;
    // Two equal changes of 5 with different times exercise the tie rule, and the three names are
    // in another order than the times.
    scrHistory = {entry(now - 3000, "B", "BYF:X", 5), entry(now - 2000, "A", "BNF:Y", -7),
                  entry(now - 1000, "C", "BNF:Z", 5)};
    histTable.sortColumn = 2;
    histTable.descending = true;
    EXPECT_EQ(keys(scrHistList(now)), (std::vector<std::string>{"BNF:Z", "BYF:X", "BNF:Y"}));
    histTable.descending = false;   // equal changes: the newer first both ways
    EXPECT_EQ(keys(scrHistList(now)), (std::vector<std::string>{"BNF:Y", "BNF:Z", "BYF:X"}));
    histTable.sortColumn = 0;
    EXPECT_EQ(keys(scrHistList(now)), (std::vector<std::string>{"BNF:Y", "BYF:X", "BNF:Z"}));
    histTable.sortColumn = 3;
    histTable.descending = true;
    EXPECT_EQ(keys(scrHistList(now)), (std::vector<std::string>{"BNF:Z", "BNF:Y", "BYF:X"}));
    histTable.sortColumn = 1;   // "Binance: Futures" before "Bybit: Futures"
    histTable.descending = false;
    // Both "BNF" keys share a market name, so the newer Z precedes Y even in ascending order.
    EXPECT_EQ(keys(scrHistList(now)), (std::vector<std::string>{"BNF:Z", "BNF:Y", "BYF:X"}));
}

TEST_F(ScrHist, FileKeepsTwoDaysAndIsCompactedAtStart) {
    const std::int64_t keep = scrHistKeepMs;
    // The limit from both sides: an age of exactly two days is dropped, one millisecond less is
    // kept. Between the full lines stands one with two fields, which the loader must skip without
    // losing its neighbours.
    std::string text = scanHistLine(entry(now - keep, "T", "BNF:gone", 1)) +
                       scanHistLine(entry(now - keep + 1, "T", "BNF:kept", 1.5, 0.000123456789012)) +
                       "short\tline\n" + scanHistLine(entry(now - 1000, "Шаблон", "BNF:new", -2.25, 64000.5));
    queueFileWrite(scanHistPath(), text);
    flushFileWrites();
    scanHistLoad(now);
    EXPECT_EQ(keys(scrHistory), (std::vector<std::string>{"BNF:kept", "BNF:new"}));
    EXPECT_DOUBLE_EQ(scrHistory[0].price, 0.000123456789012);
    // The file itself has shrunk to the two kept lines, not just the list in memory.
    EXPECT_EQ(file(), scanHistLine(scrHistory[0]) + scanHistLine(scrHistory[1]));
    EXPECT_EQ(scanHistLine(scrHistory[1]), std::to_string(now - 1000) + "\tШаблон\tBNF:new\t-2.25\t1000\t64000.5\n");
    // A new entry drops what is more than two days older than it.
    int repaints = 0;
    scrHistHooks.repaint = [&] { ++repaints; };
    // Against this time the kept entry is two days and 1 ms old, one more than allowed. The limit
    // here is two days inclusive, unlike at loading.
    scrHistAdd(entry(now + 2, "T", "BNF:next", 3));
    EXPECT_EQ(keys(scrHistory), (std::vector<std::string>{"BNF:new", "BNF:next"}));
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(file(), scanHistLine(scrHistory[0]) + scanHistLine(scrHistory[1]));
    scrHistClear();
    EXPECT_TRUE(scrHistory.empty());
    // Read after the queued empty write, so clearing reaches the disk and a restart would not
    // bring the entries back.
    EXPECT_EQ(file(), "");
}

TEST_F(ScrHist, MissingFileGivesAnEmptyOne) {
    scanHistLoad(now);
    EXPECT_TRUE(scrHistory.empty());
    flushFileWrites();
    // Loading rewrites even when there was nothing to read, which creates the file.
    EXPECT_TRUE(std::filesystem::exists(fsPath(scanHistPath())));
}

// Adds a window of fixed size whose drawing calls are recorded, so tests can read texts and
// positions back.
class ScrHistWindow : public ScrHist {
protected:
    RecordingCanvas rec;
    Win win;
    void SetUp() override {
        ScrHist::SetUp();
        // The text formats are shared by the whole process, so the first window test makes them
        // and later ones reuse them. Measuring text for the tabs needs them.
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        win.cv = &rec;
        win.kind = 8;
        win.clientRect = {0, 0, 1040, 650};
    }
    void TearDown() override {
        win.cv = nullptr;
        // The catalogue is global too, and the symbol one test puts in would make rows of another
        // test look known.
        replaceMarketRows(0, {});
        ScrHist::TearDown();
    }
    std::vector<std::wstring> draw() {
        // Leaves the calls of the newest paint alone, so a text found afterwards is really on
        // screen now.
        rec.calls.clear();
        drawHist(win, now);
        return rec.texts();
    }
    bool has(const std::vector<std::wstring>& texts, const std::wstring& s) {
        return std::find(texts.begin(), texts.end(), s) != texts.end();
    }
    // The pointer leads into the recorded calls and is invalid after the next draw(), so use its
    // rectangle before drawing again.
    const DrawCall* textCall(const std::wstring& s) const {
        for (const DrawCall& c : rec.calls)
            if (c.kind == DrawCall::Text && c.text == s) return &c;
        return nullptr;
    }
};

TEST_F(ScrHistWindow, EmptyTextsAndTabs) {
    auto t = draw();
    EXPECT_TRUE(has(t, L"Сигналов пока нет — они появятся здесь, когда сработает скринер."));
    EXPECT_TRUE(has(t, L"Сигналов: 0 · клик по заголовку — сортировка, повторный — обратный порядок"));
    EXPECT_TRUE(has(t, L"Время ▼"));
    // Ten minutes ago is yesterday at this clock, so the default period hides the row while its
    // template name still gets a tab.
    scrHistory = {entry(now - 10 * 60000, "Удалён", "BNF:Y", 1)};
    ScrTemplate live;
    live.name = "Живой";
    scrTemplates = {live};
    t = draw();
    EXPECT_TRUE(has(t, L"За выбранный период сигналов нет."));
    // A deleted template is still a tab while its entries remain.
    EXPECT_TRUE(has(t, L"Удалён"));
    EXPECT_TRUE(has(t, L"Живой"));
    const DrawCall* tab = textCall(L"Удалён");
    ASSERT_NE(tab, nullptr);
    clickTab(tab->rect.left + 5, (tab->rect.top + tab->rect.bottom) / 2);
    EXPECT_EQ(scrHistView.templateFilter, "Удалён");
    // The click changed the filter, so the window is drawn again before the next button is looked
    // up.
    draw();
    const DrawCall* two = textCall(L"2 дня");
    ASSERT_NE(two, nullptr);
    clickTab((two->rect.left + two->rect.right) / 2, (two->rect.top + two->rect.bottom) / 2);
    EXPECT_EQ(scrHistView.period, 2);
    t = draw();
    // The row appears once the period reaches into yesterday, with the template filter still set
    // to its name.
    EXPECT_TRUE(has(t, L"+1.00%"));
}

TEST_F(ScrHistWindow, RowsShowTheChangeSinceTheSignal) {
    SymbolInfo s;
    s.market = 0;
    s.symbol = "AUSDT";
    s.base = "A";
    s.quote = "USDT";
    // Only this symbol is in the catalogue, so the second entry takes the path for unknown
    // symbols.
    replaceMarketRows(0, {s});
    // 102 after a rise of 2% means a start of 100. The second entry has no price, so its last
    // column must show a dash.
    scrHistory = {entry(now - 60000, "T", "BNF:AUSDT", 2, 102), entry(now - 30000, "T", "BNF:BUSDT", -1, 0)};
    // The store's price now: 104 against 100 at the window's start.
    scanStore().scanAddTrade(s, now, 104, 1, 1, 1);
    std::string shown;
    int opened = 0;
    scrHistHooks.showPanel = [&](const std::string& key) { shown = key; };
    scrHistHooks.openCoin = [&](const std::string& coin, int market, const std::string& key) {
        ++opened;
        EXPECT_EQ(coin, "A");
        // The two buttons are told apart by their arguments: the first passes market 0 and no key,
        // the second -1 and the key.
        EXPECT_EQ(market, opened == 1 ? 0 : -1);
        EXPECT_EQ(key, opened == 1 ? "" : "BNF:AUSDT");
    };
    const auto t = draw();
    EXPECT_TRUE(has(t, L"+4.00%"));
    EXPECT_TRUE(has(t, L"—"));          // price 0
    EXPECT_TRUE(has(t, L"BUSDT"));      // not in the catalogue: the symbol alone
    EXPECT_TRUE(has(t, L"A/"));
    EXPECT_TRUE(has(t, L"⇄"));
    const DrawCall* pct = textCall(L"+2.00%");
    ASSERT_NE(pct, nullptr);
    const float y = (pct->rect.top + pct->rect.bottom) / 2;
    EXPECT_EQ(scrHistRowKeyAt(pct->rect.left, y), "BNF:AUSDT");
    clickTab(pct->rect.left, y);
    EXPECT_EQ(shown, "BNF:AUSDT");
    // The first button spans 8 to 28 px and the second 30 to 50, so 15 and 40 fall inside them.
    // Both points also lie inside the row's own click area.
    clickTab(15, y);   // ⇄
    clickTab(40, y);   // a new window
    EXPECT_EQ(opened, 2);
    // The store is shared by the process, so the instrument made by the trade above is taken out
    // again.
    scanStore().instruments.erase("BNF:AUSDT");
}

TEST_F(ScrHistWindow, ScrollStaysInTheList) {
    scrHistView.period = 2;
    for (int i = 0; i < 50; ++i) scrHistory.push_back(entry(now - 50000 + i * 1000, "T", "BNF:X", i));
    // Far beyond the end, to be pulled back by the paint.
    histTable.scroll = 1000;
    draw();
    // Repeats the painter's sum: header at 74 plus 22 gives 96, and 548 / 26 is cut to 21. The
    // scroll must then be 29.
    const int visible = static_cast<int>((650 - 96 - 6) / 26);
    EXPECT_EQ(histTable.scroll, 50 - visible);
    const DrawCall* head = textCall(L"Шаблон");
    ASSERT_NE(head, nullptr);
    clickTab(head->rect.left + 2, (head->rect.top + head->rect.bottom) / 2);
    EXPECT_EQ(histTable.sortColumn, 0);
    // A first click on another column starts in descending order and returns to the top.
    EXPECT_TRUE(histTable.descending);
    EXPECT_EQ(histTable.scroll, 0);
    // A scroll other than 0 is needed here, or the check after "Очистить" would pass without
    // proving anything.
    histTable.scroll = 5;
    draw();
    const DrawCall* clear = textCall(L"Очистить");
    ASSERT_NE(clear, nullptr);
    clickTab((clear->rect.left + clear->rect.right) / 2, (clear->rect.top + clear->rect.bottom) / 2);
    EXPECT_TRUE(scrHistory.empty());
    EXPECT_EQ(histTable.scroll, 0);
}

}  // namespace
