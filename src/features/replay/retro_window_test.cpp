/*
 * Checks the replay window at two levels: its helpers are called directly with made-up values, and
 * the whole window is painted onto a canvas that records draw calls. A window test fills the index
 * and the summaries, paints, clicks the middle of a text the last paint drew, then looks at the
 * new calls or at the window's globals. Those globals outlive a test, so the fixture puts them
 * back before each one and feeds the window its clock, link and summaries through hooks. The
 * window keeps its lists and last frame between paints, so a test that edits the index after a
 * paint must also raise the data count.
 */
#include "features/replay/retro_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/mono_clock.h"
#include "features/replay/retro_store.h"
#include "core/status_texts.h"
#include "settings/settings_values.h"
#include "ui/primitives.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/replay_range.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

// Cuts milliseconds to whole seconds for the date call. Tests use the result as the day of a
// recording, so both must keep one form.
std::wstring dayText(std::int64_t ms) { return isoDateAt(ms / 1000, false); }

// The hour is local, 0 to 23, the same hour that stands in the file names and picks the column of
// the hour grid.
int hourOf(std::int64_t ms) {
    std::tm t{};
    localFields(ms / 1000, t);
    return t.tm_hour;
}

// Builds a recording with one file per hour. Hours {3, 14} give names ending in _03.rtr and
// _14.rtr, firstHour 3 and lastHour 14; a server copy has -srv before the extension. No file is
// written to disk.
RetroRec rec(const std::wstring& day, const std::wstring& market, const std::wstring& symbol, std::vector<int> hours,
             bool server = false) {
    RetroRec r;
    r.day = day;
    r.market = market;
    r.symbol = symbol;
    for (int h : hours) {
        wchar_t b[160];
        std::swprintf(b, 160, L"C:\\retro\\%ls\\%ls_%ls_%02d%ls.rtr", day.c_str(), market.c_str(), symbol.c_str(), h,
                      server ? L"-srv" : L"");
        r.files.push_back(b);
        r.firstHour = std::min(r.firstHour, h);
        r.lastHour = std::max(r.lastHour, h);
    }
    // Exactly 3 MB whatever the number of hours, which the coin list shows as "3 МБ".
    r.size = 3 * 1048576;
    return r;
}

// Two paints drew the same: kinds, places, colours and texts in order.
bool sameCalls(const std::vector<DrawCall>& a, const std::vector<DrawCall>& b) {
    // Must come first: the loop below indexes b with the length of a.
    if (a.size() != b.size()) return false;
    // Colours are compared by component, opacity included, so a cell that merely fades counts as a
    // different paint.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || !(a[i].rect == b[i].rect) || a[i].text != b[i].text ||
            a[i].colour.r != b[i].colour.r || a[i].colour.g != b[i].colour.g || a[i].colour.b != b[i].colour.b ||
            a[i].colour.a != b[i].colour.a || a[i].format != b[i].format || a[i].align != b[i].align)
            return false;
    return true;
}

// An exit price of NAN makes a deal without an exit, which the table writes as "—". The largest
// size is the same for each deal, as no test here depends on it.
RetroDeal deal(std::int64_t entry, std::int64_t exit, bool isLong, double in, double out) {
    RetroDeal d;
    d.entryMs = entry;
    d.exitMs = exit;
    d.isLong = isLong;
    d.largest = 0.015;
    d.entry = in;
    d.exit = out;
    return d;
}

// The replay window of 1240 x 900 on a recording canvas, over an index and
// summaries of the test's own.
class RetroWindowTest : public ::testing::Test {
protected:
    RecordingCanvas canvas;
    Win win;
    std::map<std::wstring, RetroInfo> infos;   // by recording key
    // The window's clock, read through the nowMs hook. It stands still during a test unless the
    // test moves it.
    std::int64_t nowAt = 0;

    // The window's state is global, so whatever an earlier test chose, typed or scrolled is
    // cleared here before the first paint.
    void SetUp() override {
        win.cv = &canvas;
        win.clientRect = {0, 0, 1240, 900};
        canvas.size = {1240, 900};
        hover = Hover{};
        // Rendering and the text formats are set up once and shared by the later tests of the
        // process.
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        retroWinState() = RetroWinState{};
        vidReq() = VidReq{};
        vidDonePath().clear();
        rwVideo = RwVideo{};
        rwSelKey.clear();
        rwSearchText.clear();
        rwFrom = rwTo = 0;
        rwFocus = 0;
        rwWeeksBack = 0;
        rwListScroll = 0;
        rwPeriodError.clear();
        retroIndex().clear();
        // The count goes up as the index is emptied; otherwise lists kept from the test before
        // could still be taken as current.
        retroDataGen().fetch_add(1);
        // No background scan while the tests paint.
        retroLastScanMs() = uptimeMs() + 3600000;
        nowAt = nowMs();
        RetroWinHooks& h = retroWinHooks();
        // Starts from empty hooks, so a test that sets none of its own does not run those of
        // another.
        h = RetroWinHooks{};
        // Stands in for the summary store. The read is counted before the lookup, so a recording
        // without a ready summary counts too, and false leaves out untouched.
        h.info = [this](const RetroRec& r, RetroInfo& out) {
            ++infoReads;
            const auto it = infos.find(retroRecKey(r));
            if (it == infos.end() || !it->second.ready) return false;
            out = it->second;
            return true;
        };
        h.nowMs = [this] { return nowAt; };
        h.linkState = [] { return 0; };
        h.linkStatus = [] { return std::wstring(L"нет связи"); };
        h.linkEnsure = [] {};
        h.recFrom = [] { return std::int64_t(0); };
    }
    // The hooks hold this fixture and references to locals of a test body that has already ended,
    // so they are dropped before the fixture goes.
    void TearDown() override {
        win.cv = nullptr;
        tabClicks.clear();
        retroWinHooks() = RetroWinHooks{};
        retroIndex().clear();
        fieldSystem.keyHeld = nullptr;
        rwVideo = RwVideo{};
    }
    int infoReads = 0;   // summaries the window asked for
    // Replaces the whole summary under the recording's key, so a second call for the same
    // recording overwrites its deals and times. With the default times first and last are both 0.
    void summary(const RetroRec& r, const std::string& base, std::vector<RetroDeal> deals, std::int64_t first = 0,
                 std::int64_t last = 0) {
        RetroInfo& s = infos[retroRecKey(r)];
        retroDataGen().fetch_add(1);   // as the store does when it keeps a summary
        s.ready = true;
        s.base = base;
        s.quote = "USDT";
        s.symbol = base + "USDT";
        s.first = first;
        s.last = last;
        s.deals = std::move(deals);
    }
    // Clears the recorded calls first, so a DrawCall pointer taken before a paint must not be used
    // after it.
    void paint() {
        canvas.calls.clear();
        drawRetroWin(&win);
    }
    bool has(const std::wstring& t) const { return canvas.textCall(t) != nullptr; }
    // The first text call that starts with the text.
    const DrawCall* starting(const std::wstring& t) const {
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text.rfind(t, 0) == 0) return &c;
        return nullptr;
    }
    // Drawn in the left pane (the coins).
    bool inLeft(const std::wstring& t) const {
        // A name may be drawn outside the coin list as well, so the right edge of the text has to
        // lie within the first 300 units.
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text == t && c.rect.right <= 300) return true;
        return false;
    }
    // Clicks the middle of a drawn text.
    void click(const std::wstring& t) {
        // The place comes from the last paint, so the text must already be on the canvas when this
        // is called.
        const DrawCall* c = canvas.textCall(t);
        // A failed ASSERT leaves this helper alone, not the test that called it, so the lines
        // after the click still run.
        ASSERT_NE(c, nullptr) << "no text to click";
        // Both coordinates are worked out before the press. The paint that follows shows the
        // result to the caller and makes c invalid.
        clickTab((c->rect.left + c->rect.right) / 2, (c->rect.top + c->rect.bottom) / 2);
        paint();
    }
    // A filled (round) rectangle of a colour and opacity under a point.
    bool filledAt(float x, float y, ThemeColor c, float opacity) const {
        // Looks through the calls for one that matches, not for the topmost one: a fill that was
        // later painted over is still found.
        for (const DrawCall& d : canvas.calls)
            if ((d.kind == DrawCall::FillRound || d.kind == DrawCall::Fill) && inRect(d.rect, x, y) &&
                d.colour == colorF(c.rgb, opacity))
                return true;
        return false;
    }
};

TEST(RetroWindowRows, DealsWordsFollowTheRussianPlural) {
    // 21 and 101 go by their last digit and take the form of 1.
    for (int n : {1, 21, 101}) EXPECT_EQ(retroDealsWord(n), L"сделка") << n;
    for (int n : {2, 3, 4, 22}) EXPECT_EQ(retroDealsWord(n), L"сделки") << n;
    // 11, 12 and 14 take the third form although they end in 1, 2 and 4, and 111 shows that the
    // last two digits decide, not the whole number.
    for (int n : {5, 11, 12, 14, 111}) EXPECT_EQ(retroDealsWord(n), L"сделок") << n;
}

TEST(RetroWindowRows, TextsOfNumbersLengthsAndDays) {
    EXPECT_EQ(retroPlainNumber(0.015), L"0.015");
    EXPECT_EQ(retroPlainNumber(3), L"3");
    // Too small for the decimals that are kept, so it becomes a bare 0 with no exponent or
    // trailing zeros.
    EXPECT_EQ(retroPlainNumber(0.000000001), L"0");
    EXPECT_EQ(retroLengthText(3600000), L"1 ч");
    // 3900000 ms are 65 minutes, so 1 hour and 5 minutes.
    EXPECT_EQ(retroLengthText(3900000), L"1 ч 5 мин");
    // 740 seconds are 12 × 60 + 20. The next case, an even 300 seconds, leaves the zero seconds
    // out.
    EXPECT_EQ(retroLengthText(740000), L"12 мин 20 с");
    EXPECT_EQ(retroLengthText(300000), L"5 мин");
    EXPECT_EQ(retroLengthText(40000), L"40 с");
    // Today and yesterday are passed in as the second and third day, so the title depends on no
    // clock; another day gets its date alone.
    EXPECT_EQ(retroDayTitle(L"2026-03-05", L"2026-03-05", L"2026-03-04"), L"Сегодня, 05.03");
    EXPECT_EQ(retroDayTitle(L"2026-03-04", L"2026-03-05", L"2026-03-04"), L"Вчера, 04.03");
    EXPECT_EQ(retroDayTitle(L"2026-03-01", L"2026-03-05", L"2026-03-04"), L"01.03");
}

TEST(RetroWindowRows, HourCellsByTabServerFigureAndNow) {
    const std::int64_t now = 100 * 3600000LL;
    const std::int64_t past = now - 2 * 3600000LL;
    // 3240000 ms are 54 minutes, nine tenths of an hour. That is the least that counts as a full
    // hour; one millisecond less is drawn as an hour with gaps, at 0.28 instead of 0.55.
    RwHour full{1000, 3240000}, gaps{1000, 3239999};
    const RetroCellLook f = retroCellLook(RetroTab::Server, past, now, false, &full);
    EXPECT_EQ(f.fill.rgb, th::accent.rgb);
    EXPECT_FLOAT_EQ(f.opacity, 0.55f);
    // The fourth argument says that the hour is on this computer too, which the server tab marks
    // with a green edge.
    const RetroCellLook g = retroCellLook(RetroTab::Server, past, now, true, &gaps);
    EXPECT_FLOAT_EQ(g.opacity, 0.28f);
    EXPECT_TRUE(g.greenEdge);
    // Without a server figure the cell keeps the plain button colour.
    EXPECT_EQ(retroCellLook(RetroTab::Server, past, now, false, nullptr).fill.rgb, th::btn.rgb);
    // An hour still to come is drawn faint even though it is given here as recorded and full: the
    // future is decided before the rest.
    const RetroCellLook future = retroCellLook(RetroTab::Computer, now + 3600000, now, true, &full);
    EXPECT_EQ(future.fill.rgb, th::btn.rgb);
    EXPECT_FLOAT_EQ(future.opacity, 0.35f);
    const RetroCellLook here = retroCellLook(RetroTab::Computer, past, now, true, &full);
    EXPECT_EQ(here.fill.rgb, th::green.rgb);
    EXPECT_FLOAT_EQ(here.opacity, 0.55f);
    // The mirror of the green edge: on the computer tab, an hour that only the server has gets an
    // accent edge.
    EXPECT_TRUE(retroCellLook(RetroTab::Computer, past, now, false, &full).accentEdge);
}

TEST(RetroWindowRows, DealSpansAndTheStretchFigures) {
    std::vector<Deal> deals(3);
    deals[0].key = "BNF:BTCUSDT";
    deals[0].openTime = 5000000;
    deals[0].closeTime = 0;   // open: closes now
    deals[1].key = "BNF:BTCUSDT";
    deals[1].openTime = 1000000;
    deals[1].closeTime = 2000000;
    // Same times as the deal before but another coin, so it must not turn up among the spans.
    deals[2].key = "BNF:ETHUSDT";
    deals[2].openTime = 1000000;
    // The spans come out by start time although the later deal was put in first, and the open deal
    // ends at the given now, 9000000.
    const RetroSpans spans = retroHourRanges(deals, "BNF:BTCUSDT", 9000000);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0], std::make_pair(std::int64_t(1000000), std::int64_t(2000000)));
    EXPECT_EQ(spans[1], std::make_pair(std::int64_t(5000000), std::int64_t(9000000)));
    std::int64_t a = 0, b = 0;
    // Within 0 to 3000000 lies the first deal alone. Five minutes are added on either side:
    // 1000000 - 300000 = 700000 and 2000000 + 300000 = 2300000.
    ASSERT_TRUE(retroAroundDeal(spans, 0, 3000000, a, b));
    EXPECT_EQ(a, 700000);
    EXPECT_EQ(b, 2300000);

    // Hours 0 and 1 on the server, hour 1 also here, hour 2 only here.
    const std::int64_t H = 3600000;
    const std::set<std::int64_t> local{H, 2 * H};
    const std::map<std::int64_t, RwHour> server{{0, {1048576 * 10, H}}, {H, {1048576 * 10, H}}};
    // The stretch starts halfway through hour 0, so that hour gives half of its 10 MB and hour 1
    // gives all of its own: 5 + 10 = 15. Hour 0 still counts as a whole server hour, hours 1 and 2
    // count as here, and both deals overlap the stretch.
    const RetroPick p = retroPickFigures(H / 2, 3 * H, local, server, spans);
    EXPECT_EQ(p.deals, 2);
    EXPECT_EQ(p.here, 2);
    EXPECT_EQ(p.serverOnly, 1);
    EXPECT_NEAR(p.mb, 15.0, 1e-9);
}

TEST(RetroWindowRows, LocalHoursComeFromTheFileNames) {
    const std::wstring day = dayText(nowMs());
    // The second coin's hour 5 must stay out of the result, which is asked for by market and
    // symbol.
    std::vector<RetroRec> index{rec(day, L"BNF", L"BTCUSDT", {3, 14}), rec(day, L"BNF", L"ETHUSDT", {5})};
    const std::set<std::int64_t> hours = retroLocalHours(index, L"BNF", L"BTCUSDT");
    ASSERT_EQ(hours.size(), 2u);
    // The set is ordered, so its first and last entries are the earliest and the latest hour.
    EXPECT_EQ(hourOf(*hours.begin()), 3);
    EXPECT_EQ(hourOf(*hours.rbegin()), 14);
}

TEST_F(RetroWindowTest, NoRecordingsSaySoOnBothLists) {
    paint();
    EXPECT_TRUE(has(L"На компьютере · 0 записей"));
    EXPECT_TRUE(has(L"Записей пока нет — включите запись (вкладка «⚙ Настройки») или ⏺ на стакане"));
    EXPECT_TRUE(has(L"Записей пока нет — включите Ретроспективу (⚙ Настройки) или ⏺ на стакане."));
    EXPECT_TRUE(has(L"Выберите монету слева — её записи на этом компьютере."));
    // Compared by its start, as the disk figures that follow are left open.
    EXPECT_TRUE(starting(L"Запись выключена (⏺ на стакане — вручную) · на диске "));
}

TEST_F(RetroWindowTest, CoinsListedWithDealsSizeAndServerMark) {
    const std::wstring day = dayText(nowAt);
    const RetroRec btc = rec(day, L"BNF", L"BTCUSDT", {1, 2});
    const RetroRec eth = rec(day, L"BNF", L"ETHUSDT", {1}, true);
    retroIndex() = {btc, eth};
    // BTCUSDT alone gets a summary; ETHUSDT stays without one to show how such a coin is listed.
    summary(btc, "BTC", {deal(nowAt - 600000, nowAt - 300000, true, 100, 110)});
    paint();
    EXPECT_TRUE(has(L"BTC/USDT"));
    ASSERT_TRUE(has(L"1 сд. · 3 МБ"));
    EXPECT_EQ(canvas.textCall(L"1 сд. · 3 МБ")->colour, colorF(th::rw_deals.rgb, 1));
    // No summary yet: the symbol and the size alone; a server copy only.
    EXPECT_TRUE(has(L"ETHUSDT"));
    EXPECT_TRUE(has(L"3 МБ"));   // the coin without a summary
    // The first text starting with the exchange's name belongs to the coin recorded here, so it
    // must not carry the server mark.
    EXPECT_TRUE(starting(L"Binance") && starting(L"Binance")->text.find(L"с сервера") == std::wstring::npos);
    // The mark is looked for as an ending, since the words before it vary. It is 12 characters
    // long, and the size check keeps size() - 12 from wrapping below zero.
    bool serverMark = false;
    for (const DrawCall& c : canvas.calls)
        serverMark = serverMark || (c.kind == DrawCall::Text && c.text.size() > 12 &&
                                    c.text.compare(c.text.size() - 12, 12, L" · с сервера") == 0);
    EXPECT_TRUE(serverMark);
    // Deals only: the coin without deals goes; a search that finds none says so.
    click(L"Только со сделками");
    EXPECT_FALSE(inLeft(L"ETHUSDT"));
    EXPECT_TRUE(inLeft(L"BTC/USDT"));
    click(L"Все записи");
    rwSearchText = L"doge";
    paint();
    EXPECT_TRUE(has(L"Ничего не нашлось"));
    // Lower case finds the upper-case symbol, and it does so without a summary, by the symbol
    // alone.
    rwSearchText = L"eth";
    paint();
    EXPECT_TRUE(inLeft(L"ETHUSDT"));
    EXPECT_FALSE(inLeft(L"BTC/USDT"));
}

TEST_F(RetroWindowTest, ChoosingACoinShowsItsScaleAndTable) {
    const std::wstring day = dayText(nowAt);
    const int hour = hourOf(nowAt);
    const RetroRec btc = rec(day, L"BNF", L"BTCUSDT", {hour});
    retroIndex() = {btc};
    // The second deal has no exit price, to see how the table and its colours treat that.
    summary(btc, "BTC", {deal(nowAt - 600000, nowAt - 300000, true, 100, 110), deal(nowAt - 200000, nowAt, false, 50, NAN)},
            nowAt - 1800000, nowAt);
    paint();
    click(L"BTC/USDT");
    EXPECT_EQ(rwSelKey, "BNF:BTCUSDT");
    EXPECT_TRUE(has(L"Отрезок не выбран"));
    EXPECT_TRUE(has(L"есть на компьютере"));
    EXPECT_TRUE(has(L"2 сделки"));
    // Page 0's bottom row is today, and its recorded hour is green.
    const std::int64_t h = dayHourMs(6, hour);
    EXPECT_EQ(dayText(h), day);
    // The grid's place is known once a paint has laid it out. The halves put the point in the
    // middle of the cell.
    const float cx = rwGrid.left + (hour + 0.5f) * rwGrid.cellW, cy = rwGrid.top + 6.5f * rwGrid.cellH;
    EXPECT_TRUE(filledAt(cx, cy, th::green, 0.55f));
    // "›" on page 0 stays; "‹" goes a week back and "›" comes again.
    click(L"›");
    EXPECT_EQ(rwWeeksBack, 0);
    click(L"‹");
    EXPECT_EQ(rwWeeksBack, 1);
    click(L"›");
    EXPECT_EQ(rwWeeksBack, 0);
    // A press on the hour selects it; Shift on an earlier hour extends it back.
    ASSERT_TRUE(retroGridPress(cx, cy));
    // The test sends no release of the button, so a drag begun by the press is ended by hand
    // before the next one.
    rwDrag = {};
    EXPECT_EQ(rwFrom, h);
    EXPECT_EQ(rwTo, h + hourMs);
    fieldSystem.keyHeld = [](int key) { return key == vk::shift; };
    // Row 5, column 0 is yesterday at 00:00. With Shift held the start moves there and the end
    // stays at the close of today's hour.
    ASSERT_TRUE(retroGridPress(rwGrid.left + 0.5f * rwGrid.cellW, rwGrid.top + 5.5f * rwGrid.cellH));
    fieldSystem.keyHeld = nullptr;
    EXPECT_EQ(rwFrom, dayHourMs(5, 0));
    EXPECT_EQ(rwTo, h + hourMs);
    // The journal's deals of the coin: one in the stretch.
    retroWinHooks().deals = [h] {
        std::vector<Deal> d(1);
        d[0].key = "BNF:BTCUSDT";
        d[0].openTime = h + 60000;
        d[0].closeTime = h + 120000;
        return d;
    };
    // The deal spans are kept between paints. Clearing their time and key makes the next paint ask
    // the new deals hook.
    retroWinState().spansMs = 0;
    retroWinState().spansKey.clear();
    // The recording expanded: its deals with prices; the open one "—" in text.
    rwSetRange(h, h + hourMs);
    paint();
    EXPECT_TRUE(starting(L"Выбрано: "));
    EXPECT_TRUE(has(L"моих сделок 1 · здесь 1 ч"));
    EXPECT_TRUE(has(L"± 5 мин вокруг сделки"));
    click(L"2 сделки");
    EXPECT_TRUE(has(L"вход 100 → выход 110"));
    // A long from 100 to 110 is a gain and takes the winning colour.
    EXPECT_EQ(canvas.textCall(L"вход 100 → выход 110")->colour, colorF(th::rw_win.rgb, 1));
    ASSERT_TRUE(has(L"вход 50 → выход —"));
    // Without an exit price there is neither gain nor loss, so the line keeps the plain text
    // colour.
    EXPECT_EQ(canvas.textCall(L"вход 50 → выход —")->colour, colorF(th::text.rgb, 1));
    // Choosing the same coin keeps the stretch.
    rwSelectCoin("BNF:BTCUSDT", "BTC", "USDT");
    EXPECT_EQ(rwFrom, h);
    // Another coin drops the stretch, which belonged to the coin before.
    rwSelectCoin("BNF:ETHUSDT", "ETH", "USDT");
    EXPECT_EQ(rwFrom, 0);
}

TEST_F(RetroWindowTest, APaintReadsTheSummariesAgainOnlyWhenTheRecordingsChanged) {
    const std::wstring day = dayText(nowAt);
    std::vector<RetroRec> index{rec(day, L"BNF", L"BTCUSDT", {1, 2})};
    // Sixty more coins make a full read stand out: it would ask for 61 summaries, against the two
    // at most allowed below.
    for (int i = 0; i < 60; ++i) index.push_back(rec(day, L"BNF", L"C" + std::to_wstring(i) + L"USDT", {1}));
    retroIndex() = index;
    retroDataGen().fetch_add(1);
    paint();
    click(L"BTCUSDT");
    EXPECT_TRUE(has(L"…"));   // no summary yet
    // Nothing changed: the lists stand, only the table's shown row asks.
    infoReads = 0;
    paint();
    EXPECT_LE(infoReads, 2);
    // A summary kept (the store raises the count): the next paint shows it,
    // in the coin list and in the table.
    summary(index.front(), "BTC", {deal(nowAt - 600000, nowAt - 300000, true, 100, 110)});
    paint();
    EXPECT_TRUE(has(L"1 сд. · 3 МБ"));
    EXPECT_TRUE(has(L"1 сделка"));
    EXPECT_FALSE(has(L"…"));
    // A new index from a scan: a recording gone is gone from the list.
    retroIndex().erase(retroIndex().begin());
    // May move the index to new storage, as a fresh one from a scan would be, so an address kept
    // into the old one would show up as a failure.
    retroIndex().shrink_to_fit();
    retroDataGen().fetch_add(1);
    paint();
    EXPECT_FALSE(inLeft(L"BTC/USDT"));
    EXPECT_TRUE(inLeft(L"C0USDT"));
}

TEST_F(RetroWindowTest, AKeptFrameIsDrawnAgainOnlyWhileNothingItShowsChanged) {
    const int hour = hourOf(nowAt);
    // Twenty days of one coin, so that the table scrolls, and another coin.
    std::vector<RetroRec> index;
    for (int d = 0; d < 20; ++d) index.push_back(rec(dayText(nowAt - d * 86400000LL), L"BNF", L"BTCUSDT", {hour}));
    // A copy, not a reference: the push_back below may move the elements of the index.
    const RetroRec btc = index.front();
    const RetroRec eth = rec(dayText(nowAt), L"BNF", L"ETHUSDT", {hour});
    index.push_back(eth);
    retroIndex() = index;
    for (const RetroRec& r : index) summary(r, r.symbol == L"BTCUSDT" ? "BTC" : "ETH", {}, nowAt - 1800000, nowAt);
    // Overwrites the empty summary the loop has just given today's recording, so one of the twenty
    // has a deal to unfold.
    summary(btc, "BTC", {deal(nowAt - 600000, nowAt - 300000, true, 100, 110)}, nowAt - 1800000, nowAt);
    bool recOn = false;
    // Reads recOn through a reference, so a case below can switch recording on without setting the
    // hook again.
    retroWinHooks().recording = [&recOn](bool& on, bool& aroundDeals, int& limitGb) {
        on = recOn;
        aroundDeals = false;
        limitGb = 20;
    };
    paint();
    const DrawCall* ethRow = canvas.textCall(L"ETH/USDT");
    ASSERT_NE(ethRow, nullptr);
    // Worked out at once, because the pointer to the row does not outlive the next paint.
    const float ethX = (ethRow->rect.left + ethRow->rect.right) / 2, ethY = (ethRow->rect.top + ethRow->rect.bottom) / 2;
    click(L"BTC/USDT");
    // A paint drawn anew (colour picking keeps no frame) to hold the kept one against.
    const auto fresh = [&] {
        // Copied, since the paint below clears the canvas.
        const std::vector<DrawCall> kept = canvas.calls;
        colorPickMode = true;
        paint();
        colorPickMode = false;
        const bool same = sameCalls(kept, canvas.calls);
        // Paints once more in the ordinary mode, so the check leaves the window as it found it.
        paint();
        return same;
    };
    const std::int32_t accent = th::accent.rgb;
    const std::int64_t hourStart = dayHourMs(6, hour);
    // The changes pile up: nothing is undone between cases, so each one starts from what those
    // before it left, and their order matters.
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"the mouse moved over a coin", [&] { hover = {&win, ethX, ethY}; }},
        {"the recording's deals unfolded", [&] { retroWinState().expanded.insert(retroRecKey(btc)); }},
        {"the table scrolled", [&] { retroWinState().tableScroll = 3; }},
        {"a search typed", [&] { rwSearchText = L"bt"; }},
        {"an hour chosen", [&] { rwSetRange(hourStart, hourStart + hourMs); }},
        {"a time typed", [&] { rwFromText = L"01.02.2026  10:00:00"; }},
        {"a colour edited", [&] { th::accent.rgb = accent ^ 0x102030; }},
        {"the interface in English", [&] { settings::values.lang = 1; }},
        {"an hour passed", [&] { nowAt += hourMs; }},
        {"a summary kept", [&] {
             summary(btc, "BTC", {deal(nowAt - 600000, nowAt - 300000, true, 100, 110),
                                  deal(nowAt - 200000, nowAt - 100000, false, 120, 115)},
                     nowAt - 1800000, nowAt);
         }},
        {"recording switched on", [&] { recOn = true; }},
        {"the disk filled", [&] { retroCounters().totalBytes += 5LL << 30; }},
        {"a download's status", [&] { setRetroStatus(L"скачано 3 из 5 ч"); }},
        {"the window narrowed", [&] {
             win.clientRect.right = 1100;
             canvas.size = {1100, 900};
         }},
    };
    for (const auto& c : cases) {
        // The first paint settles whatever is still due, and the second must then come from the
        // kept frame, which shows as no summary being read.
        paint();
        infoReads = 0;
        paint();
        EXPECT_EQ(infoReads, 0) << "the paint before " << c.what << " built the window";
        const std::vector<DrawCall> before = canvas.calls;
        c.change();
        paint();
        // Two checks are needed: the frame must differ from the old one, and it must also equal a
        // paint made from nothing, which catches a frame renewed in part.
        EXPECT_FALSE(sameCalls(before, canvas.calls)) << c.what << ": the old frame was drawn";
        EXPECT_TRUE(fresh()) << c.what << ": not what a paint anew draws";
    }
    // The kept frame's clicks act as the drawn ones: a coin is chosen.
    hover = {};
    // The search typed in an earlier case would hide the other coin's row.
    rwSearchText.clear();
    paint();
    // The second paint draws the kept frame, so the click below lands on its areas and not on
    // freshly built ones.
    paint();
    click(L"ETH/USDT");
    EXPECT_EQ(rwSelKey, "BNF:ETHUSDT");
    // SetUp does not touch the colour, the language, the status or the disk total, so they are put
    // back here for the tests that follow.
    th::accent.rgb = accent;
    settings::values.lang = 0;
    setRetroStatus(L"");
    retroCounters().totalBytes = 0;
}

TEST_F(RetroWindowTest, TableLeavesOutWhatIsNotReady) {
    const std::wstring day = dayText(nowAt);
    const RetroRec a = rec(day, L"BNF", L"BTCUSDT", {1});
    const RetroRec b = rec(day, L"BNF", L"ETHUSDT", {2});
    std::vector<RetroRec> index{a, b};
    // Ready but without deals, and with equal first and last times; the other recording gets no
    // summary at all.
    summary(a, "BTC", {}, 5000, 5000);
    const RetroInfoRead info = retroWinHooks().info;
    std::set<std::wstring> expanded{retroRecKey(a), retroRecKey(b)};
    // Expanding a recording without deals adds nothing; one not ready has no deal rows.
    std::vector<RetroListRow> rows = retroListRows(index, info, false, L"", L"", expanded);
    // Both recordings are of one day, so there is a single row of kind 0 for the day and a row of
    // kind 1 for each of them, though both are marked as expanded.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].kind, 0);
    EXPECT_EQ(rows[1].kind, 1);
    EXPECT_EQ(rows[2].kind, 1);
    // Deals only: neither the one without deals nor the one not ready.
    EXPECT_TRUE(retroListRows(index, info, true, L"", L"", expanded).empty());
    // A recording with equal first and last time draws the track, no bars.
    retroIndex() = {a};
    paint();
    EXPECT_TRUE(has(L"без сделок"));
    int greens = 0;
    // Counts round fills in green at full opacity, so the fainter green of an hour cell would not
    // be taken for a bar.
    for (const DrawCall& c : canvas.calls)
        greens += c.kind == DrawCall::FillRound && c.colour == colorF(th::green.rgb, 1);
    EXPECT_EQ(greens, 0);
}

TEST_F(RetroWindowTest, VideoBoxStepsDealsAndFillsTimes) {
    const std::wstring day = dayText(nowAt);
    const RetroRec btc = rec(day, L"BNF", L"BTCUSDT", {1});
    retroIndex() = {btc};
    summary(btc, "BTC",
            {deal(nowAt - 900000, nowAt - 800000, true, 1, 2), deal(nowAt - 600000, nowAt - 500000, false, 1, 2)},
            nowAt - 1800000, nowAt);
    // An index of -1 opens the box on the last deal: index 1 of two, shown as "2 из 2" since the
    // text counts from one.
    retroVideoOpen(btc, -1);
    EXPECT_EQ(vidReq().dealIdx, 1);
    paint();
    EXPECT_TRUE(starting(L"2 из 2 · "));
    // A step past the last deal goes round to the first.
    click(L"›");
    EXPECT_TRUE(starting(L"1 из 2 · "));
    click(L"‹");
    EXPECT_TRUE(starting(L"2 из 2 · "));
    // From 2 the two steps back go to 1 and then round to 2 again.
    click(L"‹");
    click(L"‹");
    EXPECT_TRUE(starting(L"2 из 2 · "));   // "‹" on the first goes to the last
    // "По времени": both fields from the deal ± 2 min; one cleared is filled again alone.
    click(L"По времени");
    EXPECT_FALSE(rwVideo.text[0].empty());
    EXPECT_FALSE(rwVideo.text[1].empty());
    // Kept to show that refilling the cleared start leaves the end as it was.
    const std::wstring to = rwVideo.text[1];
    rwVideo.text[0].clear();
    paint();
    EXPECT_FALSE(rwVideo.text[0].empty());
    EXPECT_EQ(rwVideo.text[1], to);
    // The press under the box goes to nothing beneath it.
    rwSelKey.clear();
    clickTab(20, 200);
    EXPECT_TRUE(rwSelKey.empty());
    click(L"Отмена");
    EXPECT_FALSE(rwVideo.open);
}

// A stretch over midnight, watched ("▶ Смотреть") or made a video of ("🎬
// Видео из отрезка"): the recording of either day, the first day's where both
// were written, and watched from the second day's midnight when only it was;
// neither day: no box opens, and the watch goes to the opener (which says
// that the stretch is not on the computer).
TEST_F(RetroWindowTest, AStretchOverMidnightPlaysTheRecordingOfEitherDay) {
    const std::int64_t midnight = dayHourMs(6, 0);   // today's
    const std::int64_t from = midnight - hourMs, to = midnight + hourMs;
    // Hour 23 of one day and hour 0 of the next: each recording covers one half of the stretch
    // from 23:00 to 01:00.
    const RetroRec yesterday = rec(dayText(from), L"BNF", L"BTCUSDT", {23});
    const RetroRec today = rec(dayText(midnight), L"BNF", L"BTCUSDT", {0});
    std::int64_t watchedAt = -1;
    // In the second case today's recording comes first in the index, so yesterday's must win by
    // its day and not by its place.
    const struct {
        std::vector<RetroRec> index;
        const RetroRec* opened;
        std::int64_t watchAt;
    } cases[] = {{{today}, &today, midnight},
                 {{today, yesterday}, &yesterday, from},
                 {{yesterday}, &yesterday, from},
                 {{}, nullptr, from}};
    for (const auto& c : cases) {
        retroWinHooks().openSegment = [&](const std::string& key, std::int64_t ms) {
            EXPECT_EQ(key, "BNF:BTCUSDT");
            watchedAt = ms;
        };
        // Closes the box left open by the round before, which would otherwise take the click meant
        // for the window.
        rwVideo = RwVideo{};
        retroIndex() = c.index;
        retroDataGen().fetch_add(1);
        rwSelectCoin("BNF:BTCUSDT", "BTC", "USDT");
        rwSetRange(from, to);
        paint();
        // Set back after the paint, so the value checked can come from the click alone.
        watchedAt = -1;
        click(L"▶ Смотреть");
        EXPECT_EQ(watchedAt, c.watchAt) << c.index.size() << " recordings";
        retroVideoSegment("BNF:BTCUSDT", from, to, true);
        ASSERT_EQ(rwVideo.open, c.opened != nullptr) << c.index.size() << " recordings";
        // With no recording there is no box, and the request still holds what an earlier round put
        // there.
        if (!c.opened) continue;
        EXPECT_EQ(vidReq().rec.day, c.opened->day);
        EXPECT_EQ(vidReq().what, 2);
        // The first six characters depend on the day of the run, so the clock time alone is
        // compared.
        EXPECT_EQ(rwVideo.text[0].substr(6), L"23:00:00");
        EXPECT_EQ(rwVideo.text[1].substr(6), L"01:00:00");
    }
}

TEST_F(RetroWindowTest, VideoBoxWithoutDealsAndTheFinishedBar) {
    const std::wstring day = dayText(nowAt);
    const RetroRec btc = rec(day, L"BNF", L"BTCUSDT", {1});
    retroIndex() = {btc};
    // The summary is ready but empty, so the box cannot open on a deal and the request falls back
    // to 1.
    summary(btc, "BTC", {}, nowAt - 1800000, nowAt);
    retroVideoOpen(btc, -1);
    paint();
    EXPECT_EQ(vidReq().what, 1);
    EXPECT_TRUE(has(L"Сделок в записи нет: нужна галочка «Мои сделки, заявки и позиция» (Ретроспектива → ⚙ Настройки)."));
    bool started = false;
    // Replaces the start of the job, so no video is made and the box is still open for the next
    // step.
    retroWinHooks().vidStart = [&] { started = true; };
    click(L"Начать");
    EXPECT_TRUE(started);
    // The bar shows only once neither the box nor a job is there.
    vidDonePath() = L"C:\\Videos\\Vantrel\\BTC-USDT.mp4";
    paint();
    EXPECT_FALSE(has(L"🎬 Готово: C:\\Videos\\Vantrel\\BTC-USDT.mp4"));
    click(L"Отмена");
    EXPECT_TRUE(has(L"🎬 Готово: C:\\Videos\\Vantrel\\BTC-USDT.mp4"));
    click(L"Скрыть");
    EXPECT_TRUE(vidDonePath().empty());
}

TEST_F(RetroWindowTest, ServerTabShowsTheLinkAndSearch) {
    // Answers the search with an empty reply, so the test needs no link to a server.
    rwHooks().call = [](const std::string&, const J&, std::int64_t) { return RelayLink::CallReply{}; };
    paint();
    click(L"На сервере");
    EXPECT_EQ(retroWinState().tab, 1);
    EXPECT_TRUE(has(L"Сервер Вартена: нет связи"));
    EXPECT_TRUE(has(L"Выберите монету слева — поиск по всем монетам, которые пишет сервер Вартена."));
    EXPECT_TRUE(has(L"F + S"));
    EXPECT_EQ(rwPaneMode, 1);
    // The search runs in the background and uses the call hook. Up to 2000 × 5 ms = 10 seconds are
    // given for it to end before the hook is taken away.
    for (int i = 0; i < 2000 && rwFindBusy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    paint();
    // The fixture does not reset this hook, so the test does it itself.
    rwHooks().call = nullptr;
}

TEST_F(RetroWindowTest, SettingsTabScrollsItsPageAlone) {
    float drawnAt = 0;
    // Stands in for the settings page: it notes where the page starts and returns where it ends,
    // from which the window works out how far it can scroll.
    retroWinHooks().drawSettings = [&](Win&, float x, float y, float right) {
        EXPECT_EQ(x, 14);
        EXPECT_EQ(right, 1240 - 14);
        drawnAt = y;
        return y + 1500;   // taller than the window
    };
    paint();
    click(L"⚙ Настройки");
    EXPECT_EQ(retroWinState().tab, 2);
    EXPECT_EQ(drawnAt, 54);
    EXPECT_FALSE(has(L"Отрезок не выбран"));   // no panes, no box
    EXPECT_FALSE(has(L"Выберите монету слева — её записи на этом компьютере."));
    // 54 + 1500 + 16 = 1570 is the page's end with its margin, and 900 - 8 = 892 is the lower edge
    // of the view, so the page can scroll by 678.
    const float most = 54 + 1500 + 16 - (900 - 8);
    EXPECT_FLOAT_EQ(retroWinState().settingsMax, most);
    // 728 is past the end, and the paint brings it down to 678.
    retroWinState().settingsScroll = most + 50;   // lowered to the largest
    paint();
    EXPECT_FLOAT_EQ(retroWinState().settingsScroll, most);
    // The page's height is known once it has been drawn, so another paint is made before its place
    // is checked: 54 - 678 = -624.
    paint();
    EXPECT_FLOAT_EQ(drawnAt, 54 - most);
}

}  // namespace
