/*
 * Checks the ladder controls by painting them into a recording canvas and comparing the recorded
 * calls with the geometry, colours and texts expected. The fixture replaces the clock and the
 * pointer with its own fields, so a test moves time or the pointer by assigning to them and then
 * paints again. Hooks, hint state and recorded keys are global, so the fixture clears them after
 * each test. Expected widths rest on measured text being 7 px per character. Several tests paint
 * twice, because a hint needs one paint to start its wait and another to show.
 */
#include "ladder/ladder_buttons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "core/dates.h"
#include "core/format.h"
#include "core/market.h"
#include "core/markets.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_hash.h"
#include "ladder/ladder_paint_rig.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

// Stands for broken geometry and panel values; every ordered comparison with it is false, which
// the drawing guards rely on.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Looks the market up by its kind, so the tests don't depend on the order of the table. Falls back
// to 0 if the table has none of that kind.
Exch firstMarket(bool spot) {
    for (Exch m = 0; m < marketCount; ++m)
        if (marketTable[m].spot == spot) return m;
    return 0;
}

// Holds one panel and the fake input its paints see. Tests set the panel's fields, ask for a
// layout, draw, and then search the recorded calls.
class Controls : public PaintRig {
protected:
    Panel panel;
    std::uint64_t tickMs = 1000;
    bool hovered = false;
    LadderPointer pointer;

    void SetUp() override {
        PaintRig::SetUp();
        ladderTickHook = [] { return std::uint64_t{1000}; };
        LadderHashHooks& h = ladderHashHooks();
        // The hook reads the field at each call, so assigning tickMs between two paints is enough
        // to let time pass.
        h.tickMs = [this] { return tickMs; };
        // Answers the same for any window. The position is handed over even when hovered is false,
        // so the code under test has to go by the returned flag.
        h.pointer = [this](const Win&, LadderPointer& at) {
            at = pointer;
            return hovered;
        };
        // A non-zero id, since 0 in the hint state stands for no ladder.
        panel.id = 7;
        panel.key = "BNF:BTCUSDT";
    }
    void TearDown() override {
        ladderTickHook = nullptr;
        // The installed hooks capture this fixture, and some tests add hooks that capture their
        // own locals. They must be gone before another test paints.
        ladderHashHooks() = LadderHashHooks{};
        ladderButtonHooks() = LadderButtonHooks{};
        ladderHintState() = LadderHintState{};
        recordedKeys.clear();
        PaintRig::TearDown();
    }
    void bind(bool spot) {
        SymbolInfo s;
        s.market = firstMarket(spot);
        panel.market = std::make_shared<Market>(s);
        panel.centre = 100;
    }
    // Computed from the panel as it is at the call, so set the panel's fields first and lay out
    // again after changing them.
    LadderGeom layout(float width, float height) {
        LadderGeom g;
        ladderGeometry(g, 0, 0, width, height, panel, 0.01);
        return g;
    }
    // Aims at the centre, well away from the edges, where inclusive and exclusive bounds would
    // matter.
    void pointAt(const RectF& r) {
        hovered = true;
        pointer.x = (r.left + r.right) / 2;
        pointer.y = (r.top + r.bottom) / 2;
    }
    // The filled call (plain or round) of exactly this rectangle, null when none.
    const DrawCall* fillAt(const RectF& r) const {
        // Compares the rectangles exactly, and the first match wins: of several fills on one
        // rectangle, the one painted first is returned.
        for (const DrawCall& c : rec.calls)
            if ((c.kind == DrawCall::Fill || c.kind == DrawCall::FillRound) && c.rect == r) return &c;
        return nullptr;
    }
    // Matches colour and opacity together, so a fill of the right colour with another opacity
    // isn't counted.
    std::vector<DrawCall> callsIn(ThemeColor colour, float opacity) const {
        std::vector<DrawCall> out;
        for (const DrawCall& c : rec.calls)
            if ((c.kind == DrawCall::Fill || c.kind == DrawCall::FillRound) && c.colour == colorF(colour.rgb, opacity))
                out.push_back(c);
        return out;
    }
};

TEST_F(Controls, ButtonsShowTheirTextsAndStates) {
    bind(false);
    panel.compression = 5;
    panel.showCountdown = true;
    panel.avgMode = 1;
    panel.volumeIndex = 2;
    panel.volumes[2] = 2500;
    recordedKeys.insert(panel.key);
    // Gives the fill opacity of 0.4 expected below; the texts are still expected at 1.
    settings::values.btna = 40;
    ladderButtonHooks().leverage = [](const Panel&) { return 20; };
    const LadderGeom g = layout(400, 700);
    drawLadderButtons(win, g, panel);

    // The volumes 50, 100, 500 and 1.0K are the panel's defaults; only the third was changed
    // above.
    for (const wchar_t* t : {L"📈", L"⊘", L"⟳", L"x5", L"⚙", L"20x", L"Dyn", L"50", L"100", L"500", L"1.0K"})
        EXPECT_TRUE(drew(t)) << toUtf8(t);
    EXPECT_FALSE(drew(L"Алгоритмы"));   // the algorithms place has no button
    const struct {
        RectF rect;
        ThemeColor colour;
        const wchar_t* text;
        ThemeColor ink;
    } expect[] = {
        {g.chartBtn, th::lb_bg, L"📈", th::lb_text},
        {g.clockBtn, th::lb_on, L"🕒", th::lb_on_text},   // a countdown counts as on
        {g.recordBtn, th::lb_rec, L"⏺", th::lb_text},
        {g.leverageBtn, th::lb_lev, L"20x", th::lb_text},
        {g.avgModeBtn, th::lb_dyn, L"Dyn", th::lb_text},
        {g.volumeBtn[2], th::lb_on, L"2.5K", th::lb_on_text},
        {g.volumeBtn[3], th::lb_bg, L"500", th::lb_text},
    };
    for (const auto& e : expect) {
        SCOPED_TRACE(testing::Message() << "button at " << e.rect.left << "," << e.rect.top);
        // The fill is looked up by rectangle and the text by its content; comparing the text's
        // rectangle with the button's then proves that both belong together.
        const DrawCall* f = fillAt(e.rect);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->kind, DrawCall::FillRound);
        EXPECT_FLOAT_EQ(f->radius, 3);
        EXPECT_EQ(f->colour, colorF(e.colour.rgb, 0.4f));
        const DrawCall* t = textCall(e.text);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->rect, e.rect);
        EXPECT_EQ(t->colour, colorF(e.ink.rgb, 1));
        EXPECT_EQ(t->format, smallText);
    }
}

TEST_F(Controls, LeverageButtonOnlyOnFuturesAndBelowOneReadsDash) {
    // Covers both sides of the limit of 1 on futures. The last two rows offer a leverage of 10
    // that must stay hidden, first because the market is spot, then because there is no market.
    const struct {
        bool market, spot;
        int leverage;
        const wchar_t* shown;   // null: no leverage button
    } cases[] = {{true, false, 0, L"—x"}, {true, false, -3, L"—x"}, {true, false, 1, L"1x"},
                 {true, true, 10, nullptr}, {false, false, 10, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "spot " << c.spot << ", leverage " << c.leverage);
        rec.calls.clear();
        // Drops the market of the previous row, so the row without one really runs without.
        panel.market.reset();
        if (c.market) bind(c.spot);
        const int lev = c.leverage;
        ladderButtonHooks().leverage = [lev](const Panel&) { return lev; };
        const LadderGeom g = layout(400, 700);
        drawLadderButtons(win, g, panel);
        const DrawCall* t = c.shown ? textCall(c.shown) : nullptr;
        if (c.shown) {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->rect, g.leverageBtn);
        }
        // The opacity of 0.5 corresponds to btna at 50. Counting the fills catches a leverage
        // button drawn without its text.
        EXPECT_EQ(callsIn(th::lb_lev, 0.5f).size(), c.shown ? 1u : 0u);
        // The averaging button doesn't depend on the market, so it must be there in each row.
        EXPECT_TRUE(drew(L"Fix"));
    }
}

TEST_F(Controls, NarrowButtonColumnShowsNeitherButtonsNorHint) {
    bind(false);
    LadderGeom g = layout(400, 700);
    // One pixel below the minimum column width, and exactly on it.
    for (float columnWidth : {13.0f, 14.0f}) {
        SCOPED_TRACE(columnWidth);
        rec.calls.clear();
        // Without this the second width would start with whatever wait the first one left behind.
        ladderHintState() = LadderHintState{};
        // Only the column is narrowed and the button rectangles stay valid, so nothing but the
        // width check can hide them.
        g.buttonCol.right = g.buttonCol.left + columnWidth;
        pointAt(g.syncBtn);
        tickMs = 1000;
        drawLadderButtons(win, g, panel);
        // 600 ms after the first paint, which started the wait, so a missing hint at 13 px is due
        // to the column and not to the time.
        tickMs = 1600;
        drawLadderButtons(win, g, panel);
        EXPECT_EQ(drew(L"⟳"), columnWidth >= 14);
        EXPECT_EQ(drew(L"Синхронизация"), columnWidth >= 14);
    }
}

TEST_F(Controls, ButtonsOutsideTheTapeAreaAreLeftOut) {
    bind(false);
    // A short ladder: the volume stack grows above the tape's top.
    const LadderGeom g = layout(400, 120);
    drawLadderButtons(win, g, panel);
    int drawn = 0;
    for (const RectF& r : g.volumeBtn) {
        // The same rule as in drawLadderButton: a button partly outside the tape area is left out
        // whole, not clipped.
        const bool within = r.top >= g.tapeArea.top && r.bottom <= g.tapeArea.bottom;
        EXPECT_EQ(fillAt(r) != nullptr, within) << r.top;
        drawn += within;
    }
    // Both bounds are needed: they prove that the chosen height really gives some buttons inside
    // and some outside, so the loop has tested both cases.
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, 5);

    // One reaching below the tape area's bottom.
    LadderGeom cut = layout(400, 700);
    // Cuts one pixel off the lowest volume button, while the one above it still fits.
    cut.tapeArea.bottom = cut.volumeBtn[4].bottom - 1;
    rec.calls.clear();
    drawLadderButtons(win, cut, panel);
    EXPECT_EQ(fillAt(cut.volumeBtn[4]), nullptr);
    EXPECT_NE(fillAt(cut.volumeBtn[3]), nullptr);
}

TEST_F(Controls, HintAfterHalfASecondInTheInterfaceLanguage) {
    bind(false);
    const LadderGeom g = layout(400, 700);
    pointAt(g.clockBtn);
    drawLadderButtons(win, g, panel);
    EXPECT_FALSE(drew(L"Часы под стаканом"));
    // Exactly 500 ms after the first paint, the earliest moment at which the hint may show.
    tickMs = 1500;
    rec.calls.clear();
    drawLadderButtons(win, g, panel);
    const DrawCall* t = textCall(L"Часы под стаканом");
    ASSERT_NE(t, nullptr);
    // The text has 17 characters of 7 px, plus 16 px of padding: 135 px.
    const float tipWidth = 7.0f * 17 + 16;
    const float left = std::max(g.body.left + 2, std::min(g.body.right - tipWidth - 2, g.clockBtn.right + 6));
    const RectF tip{left, g.clockBtn.top - 2, left + tipWidth, g.clockBtn.top + 22};
    const DrawCall* back = fillAt(tip);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->colour, colorF(th::tip_bg.rgb, 0.95f));
    EXPECT_FLOAT_EQ(back->radius, 4);
    EXPECT_EQ(t->rect, (RectF{tip.left + 8, tip.top, tip.right - 4, tip.bottom}));
    EXPECT_EQ(t->colour, colorF(th::tip_text.rgb, 1));

    // The language is read at each paint, so the hint already showing changes without a new wait.
    settings::values.lang = 1;
    rec.calls.clear();
    drawLadderButtons(win, g, panel);
    EXPECT_TRUE(drew(L"Clock under the ladder"));

    hovered = false;   // the pointer went to another window
    rec.calls.clear();
    drawLadderButtons(win, g, panel);
    EXPECT_FALSE(drew(L"Clock under the ladder"));
}

// The hint is found from the geometry's rectangles and not from what was drawn, so a place without
// a button can have one.
TEST_F(Controls, HintOfTheAlgorithmsPlaceWithoutAButton) {
    bind(false);
    const LadderGeom g = layout(400, 700);
    pointAt(g.algoBtn);
    drawLadderButtons(win, g, panel);
    tickMs = 1600;
    drawLadderButtons(win, g, panel);
    EXPECT_TRUE(drew(L"Алгоритмы"));
}

TEST(LadderButtonHint, ShowsAfterHalfASecondOnTheSameButton) {
    // This test runs without the fixture, so it has to clear the shared state itself.
    ladderHintState() = LadderHintState{};
    Panel p, q;
    p.id = 1;
    q.id = 2;
    LadderButtons b;
    // A row of touching 10 px buttons: button 1 covers x from 10 up to but not including 20,
    // button 2 starts at 20.
    for (int i = 0; i < ladderButtonCount; ++i) b.r[i] = {10.0f * i, 90, 10.0f * i + 10, 100};
    b.r[7] = {0, 90, 0, 100};   // not placed: never counts
    const RectF area{0, 0, 100, 100};
    EXPECT_EQ(ladderButtonAt(true, 15, 95, b, area, p, 1000), -1);   // arrived
    EXPECT_EQ(ladderButtonAt(true, 15, 95, b, area, p, 1499), -1);
    EXPECT_EQ(ladderButtonAt(true, 15, 95, b, area, p, 1500), 1);
    EXPECT_EQ(ladderButtonAt(true, 25, 95, b, area, p, 1600), -1);   // another button: the wait restarts
    EXPECT_EQ(ladderButtonAt(true, 25, 95, b, area, p, 2000), -1);
    EXPECT_EQ(ladderButtonAt(true, 25, 95, b, area, p, 2100), 2);
    // The pointer is on the same button number, but the panel differs, which alone must restart
    // the wait, now from 2200.
    EXPECT_EQ(ladderButtonAt(true, 25, 95, b, area, q, 2200), -1);   // another ladder
    // x = 20 is the edge shared by buttons 1 and 2 and belongs to 2. That button has been waiting
    // since 2200, so 600 ms have passed.
    EXPECT_EQ(ladderButtonAt(true, 20, 95, b, area, q, 2800), 2);    // left edge inclusive
    EXPECT_EQ(ladderButtonAt(false, 20, 95, b, area, q, 2900), -1);  // another window under the pointer
    EXPECT_EQ(ladderHintState().button, -1);
    // The area ends at 95 and the buttons at 100. Each is skipped although the pointer at y = 92
    // is inside both, so no wait begins and a second later there is still no hint.
    const RectF low{0, 0, 100, 95};   // the buttons reach below the panel
    EXPECT_EQ(ladderButtonAt(true, 15, 92, b, low, p, 3000), -1);
    EXPECT_EQ(ladderButtonAt(true, 15, 92, b, low, p, 4000), -1);
    EXPECT_STREQ(ladderButtonHint(3, false), "Синхронизация");
    EXPECT_STREQ(ladderButtonHint(7, true), "Record the ladder");
    EXPECT_STREQ(ladderButtonHint(8, false), "");
}

TEST_F(Controls, ClockBandSlidesInAndDrawsTheTime) {
    panel.showClock = true;
    // Each step adds 30% of what is left: 0 + 0.3, then 0.3 + 0.7 * 0.3 = 0.51, then 0.51 + 0.49 *
    // 0.3 = 0.657.
    const float steps[] = {0.3f, 0.51f, 0.657f};
    for (float expected : steps) {
        LadderGeom g = layout(300, 500);
        drawClockBand(win, g, panel);
        EXPECT_NEAR(panel.clockBand, expected, 1e-5);
    }
    // More than enough paints: the remainder falls below 0.02 at the 11th in all, where the band
    // snaps to exactly 1. This is why the check below can ask for equality.
    for (int i = 0; i < 20; ++i) {
        LadderGeom g = layout(300, 500);
        drawClockBand(win, g, panel);
    }
    EXPECT_EQ(panel.clockBand, 1.0f);   // settles on the target

    rec.calls.clear();
    const LadderGeom g = layout(300, 500);
    drawClockBand(win, g, panel);
    ASSERT_FALSE(rec.calls.empty());
    // The order matters here: background, clip, text, unclip. A text drawn before the clip could
    // spill over the ladder while the band is low.
    EXPECT_EQ(rec.calls[0].rect, g.clockBand);
    EXPECT_EQ(rec.calls[0].colour, colorF(th::clock_bg.rgb, 1));
    EXPECT_EQ(rec.calls[1].kind, DrawCall::Clip);
    EXPECT_EQ(rec.calls[2].kind, DrawCall::Text);
    EXPECT_EQ(rec.calls[2].text.size(), 8u);   // hh:mm:ss
    EXPECT_EQ(rec.calls[2].rect, (RectF{g.clockBand.left, g.clockBand.bottom - 26, g.clockBand.right,
                                        g.clockBand.bottom}));
    EXPECT_EQ(rec.calls[2].colour, colorF(th::clock_text.rgb, 1));
    EXPECT_EQ(rec.calls[2].format, bigBold);
    EXPECT_EQ(rec.calls.back().kind, DrawCall::Unclip);
}

TEST_F(Controls, CountdownShowsItsTextAndSwitchesItselfOffWhenGone) {
    std::wstring left = L"-00:05";
    // Captures the text by reference, so changing the local changes what the next paint gets.
    ladderButtonHooks().countdownText = [&left](const Panel&) { return left; };
    panel.showCountdown = true;
    panel.clockBand = 1;
    const LadderGeom g = layout(300, 500);
    drawClockBand(win, g, panel);
    ASSERT_NE(textCall(L"-00:05"), nullptr);
    EXPECT_EQ(textCall(L"-00:05")->colour, colorF(th::clock_cd.rgb, 1));
    EXPECT_EQ(rec.calls[0].colour, colorF(th::lad.rgb, 1));
    EXPECT_TRUE(panel.showCountdown);

    // An empty text is how the hook reports that the countdown is over.
    left.clear();
    drawClockBand(win, g, panel);
    EXPECT_FALSE(panel.showCountdown);
    // With the clock off as well the target falls to 0 in this same paint: 1 - 0.3 * 1 = 0.7.
    EXPECT_NEAR(panel.clockBand, 0.7f, 1e-6);   // heading out
}

TEST_F(Controls, ClockBandTooLowOrGoneDrawsNothing) {
    // In order: a band of exactly 2 px, which is still too low; a closed band that stays closed; a
    // NaN band that jumps to its target of 1; NaN in both; and a NaN height.
    const struct {
        float band;       // Panel::clockBand before the paint
        bool clock;
        float height;     // of the band rectangle
    } cases[] = {{1, true, 2}, {0, false, 26}, {nan, true, 26}, {nan, false, nan}, {1, true, nan}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.band << " " << c.clock << " " << c.height);
        rec.calls.clear();
        panel.clockBand = c.band;
        panel.showClock = c.clock;
        LadderGeom g{};
        g.clockBand = {0, 100, 300, 100 + c.height};
        drawClockBand(win, g, panel);
        EXPECT_TRUE(std::isfinite(panel.clockBand));
        // Of these rows only the third may draw: its band is repaired to 1 and its height is 26.
        EXPECT_TRUE(rec.calls.empty() || (c.height > 2 && panel.clockBand > 0));
        if (c.height == 2) {
            EXPECT_TRUE(rec.calls.empty());
        }
    }
}

// Adds a one-hour recording with the replay clock in its middle, so positions on the timeline are
// easy to work out by hand.
class ReplayBar : public Controls {
protected:
    RetroView view;
    void SetUp() override {
        Controls::SetUp();
        view.startMs = 1'760'000'000'000;
        view.endMs = view.startMs + 3'600'000;
        view.nowMs = view.startMs + 1'800'000;
        // Hands out the fixture's own view, so the rectangles the bar stores can be read back from
        // it after a paint.
        ladderButtonHooks().replayView = [this](const Panel&) { return &view; };
    }
    LadderGeom body(float width) {
        LadderGeom g{};
        // The body starts away from the origin, so a position that forgets the offset shows up as
        // a wrong number.
        g.body = {10, 22, 10 + width, 600};
        return g;
    }
};

TEST_F(ReplayBar, ShownFromSixtyPixelsAndNeverOffscreen) {
    // One pixel on each side of the 60 px minimum, a wide body held back by the offscreen hook,
    // and two unusable widths.
    const struct {
        float width;
        bool offscreen, shown;
    } cases[] = {{59, false, false}, {60, false, true}, {600, true, false}, {nan, false, false}, {0, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        rec.calls.clear();
        const bool off = c.offscreen;
        ladderButtonHooks().offscreen = [off] { return off; };
        drawReplayBar(win, body(c.width), panel);
        EXPECT_EQ(!rec.calls.empty(), c.shown);
    }
    ladderButtonHooks().replayView = nullptr;   // not a replay panel
    ladderButtonHooks().offscreen = nullptr;
    rec.calls.clear();
    drawReplayBar(win, body(600), panel);
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(ReplayBar, ButtonsTimeAndTimelineAreStoredWhereDrawn) {
    view.playing = true;
    view.speedIndex = 0;
    const LadderGeom g = body(400);
    drawReplayBar(win, g, panel);
    EXPECT_EQ(view.bar, (RectF{10, 22, 410, 64}));
    // Buttons start 3 px inside the body and are 3 px apart: 10 + 3 = 13, and 13 + 26 + 3 = 42 for
    // the next one.
    EXPECT_EQ(view.rewindBtn, (RectF{13, 24, 39, 44}));
    EXPECT_EQ(view.playBtn, (RectF{42, 24, 68, 44}));
    EXPECT_EQ(view.forwardBtn, (RectF{71, 24, 97, 44}));
    EXPECT_EQ(view.speedBtn, (RectF{100, 24, 134, 44}));
    // The last button ends at 134; adding the gap of 3 and 2 more gives 139. The right end is 4 px
    // inside the body's edge at 410.
    EXPECT_EQ(view.timeBox, (RectF{139, 24, 406, 44}));
    EXPECT_EQ(view.timeline, (RectF{16, 49, 404, 59}));
    ASSERT_NE(textCall(L"⏸"), nullptr);
    // Playing shows as a lit button, while its neighbour keeps the plain colour.
    EXPECT_EQ(fillAt(view.playBtn)->colour, colorF(th::rp_btn_on.rgb, 1));
    EXPECT_EQ(fillAt(view.rewindBtn)->colour, colorF(th::rp_btn.rgb, 1));
    EXPECT_TRUE(drew(L"x0.25"));
    EXPECT_TRUE(drew(stampText(view.nowMs, true)));
    EXPECT_EQ(fillAt({12, 24, 408, 64})->colour, colorF(th::rp_bar.rgb, 0.92f));
    EXPECT_EQ(callsIn(th::rp_frame, 1).size(), 4u);
    // The cursor at the middle of the timeline.
    EXPECT_NE(fillAt({209, 46, 211, 62}), nullptr);

    view.playing = false;
    view.speedIndex = 6;
    rec.calls.clear();
    // Uses the rectangle stored by the first paint, so that paint has to come before this line.
    pointAt(view.forwardBtn);
    drawReplayBar(win, g, panel);
    EXPECT_TRUE(drew(L"▶"));
    EXPECT_TRUE(drew(L"x16"));
    EXPECT_EQ(fillAt(view.forwardBtn)->colour, colorF(th::rp_btn_hot.rgb, 1));
}

TEST_F(ReplayBar, PausesLongerThanFiveSecondsAndDeals) {
    const std::int64_t ten = view.startMs + 600'000;   // "10:00:00" of the test
    // Tries both sides of the limit and the limit itself: a gap of exactly 5000 ms must not be
    // marked.
    for (std::int64_t gapMs : {6000, 5000, 4000}) {
        SCOPED_TRACE(gapMs);
        rec.calls.clear();
        view.spans = {{view.startMs, ten}, {ten + gapMs, view.endMs}};
        drawReplayBar(win, body(400), panel);
        EXPECT_EQ(callsIn(th::rp_pause, 0.9f).size(), gapMs > 5000 ? 1u : 0u);
    }
    // The first position opens and closes at the same moment and would have no width. The second
    // lasts half of the recording and so takes half of the 388 px track.
    view.stretches = {{ten, ten}, {ten, ten + 1'800'000}};
    rec.calls.clear();
    drawReplayBar(win, body(400), panel);
    const std::vector<DrawCall> deals = callsIn(th::rp_deal, 1);
    ASSERT_EQ(deals.size(), 2u);
    EXPECT_FLOAT_EQ(deals[0].rect.right - deals[0].rect.left, 2);   // at least 2 px
    EXPECT_FLOAT_EQ(deals[1].rect.right - deals[1].rect.left, 388.0f / 2);
    EXPECT_FLOAT_EQ(deals[0].rect.top, view.timeline.top + 1);
}

TEST_F(ReplayBar, TimelineHoverShowsTheTimeUnderThePointer) {
    drawReplayBar(win, body(400), panel);   // stores the timeline
    hovered = true;
    // 97 of 388 px is a quarter of the hour, hence the 900000 ms expected below. y = 54 is inside
    // the track, which runs from 49 to 59.
    pointer = {view.timeline.left + 97, 54, 0};   // a quarter in
    rec.calls.clear();
    drawReplayBar(win, body(400), panel);
    const std::wstring at = stampText(view.startMs + 900'000, false);
    const DrawCall* t = textCall(at);
    ASSERT_NE(t, nullptr);
    // The tip is the text at 7 px per character plus 10 px of padding, centred on the pointer.
    const float tipWidth = 7.0f * static_cast<float>(at.size()) + 10;
    const float left = pointer.x - tipWidth / 2;
    EXPECT_EQ(t->rect, (RectF{left + 5, 66, left + tipWidth, 84}));
    EXPECT_EQ(fillAt({left, 66, left + tipWidth, 84})->colour, colorF(th::rp_tip_bg.rgb, 0.95f));

    // Centring on x = 17 would put the tip beyond the body's left edge at 10, so it must stop at
    // 12.
    pointer.x = view.timeline.left + 1;   // kept inside the bar's left edge
    rec.calls.clear();
    drawReplayBar(win, body(400), panel);
    bool kept = false;
    for (const DrawCall& c : callsIn(th::rp_tip_bg, 0.95f)) kept = c.rect.left == 12;
    EXPECT_TRUE(kept);
}

TEST_F(ReplayBar, EmptyRecordingNeverDividesByZero) {
    view.endMs = view.startMs;
    view.nowMs = view.startMs;
    // Blocks without length and without a gap between them, so no pause is marked either.
    view.spans = {{view.startMs, view.startMs}, {view.startMs, view.startMs}};
    view.stretches = {{view.startMs, view.startMs}};
    // Far beyond the speed table; it is clamped to the last entry, hence "x16".
    view.speedIndex = 99;
    hovered = true;
    // Over the timeline, so that the step from pixel back to time is also run on an empty
    // recording.
    pointer = {200, 54, 0};
    drawReplayBar(win, body(400), panel);
    EXPECT_TRUE(drew(L"x16"));
    for (const DrawCall& c : rec.calls) {
        // A division by zero would show up here as an infinite or NaN edge.
        EXPECT_TRUE(std::isfinite(c.rect.left) && std::isfinite(c.rect.right)) << c.text.size();
    }
}

TEST_F(Controls, BadGeometryOrNoMarketNeverCrashes) {
    LadderGeom zero{};
    LadderGeom nans;
    // at() is read-only here, so the cast is needed to overwrite each rectangle in turn.
    for (int i = 0; i < LadderGeom::count; ++i) const_cast<RectF&>(nans.at(i)) = {nan, nan, nan, nan};
    RetroView view;
    ladderButtonHooks().replayView = [&view](const Panel&) { return &view; };
    panel.rowHeight = nan;
    panel.compression = 0;
    panel.volumes[0] = nan;
    // Outside the four known modes; the last part of the test expects it to read "Fix".
    panel.avgMode = 9;
    panel.clockBand = nan;
    panel.showClock = true;
    hovered = true;
    for (LadderGeom* g : {&zero, &nans}) {
        drawClockBand(win, *g, panel);
        drawLadderButtons(win, *g, panel);
        drawReplayBar(win, *g, panel);
    }
    // With zero or NaN rectangles each of the three functions must leave before its first drawing
    // call.
    EXPECT_TRUE(rec.calls.empty());
    // Real layouts of hopeless sizes. Whether anything is drawn isn't checked; the calls just have
    // to return.
    for (float size : {0.0f, 1.0f, nan}) {
        const LadderGeom g = layout(size, size);
        drawClockBand(win, g, panel);
        drawLadderButtons(win, g, panel);
        drawReplayBar(win, g, panel);
    }
    // With a usable layout the buttons must appear in spite of the odd fields, and the leverage
    // button is missing because no market is bound.
    const LadderGeom g = layout(400, 700);   // no market, odd fields
    rec.calls.clear();
    drawLadderButtons(win, g, panel);
    EXPECT_TRUE(drew(L"Fix"));
    EXPECT_TRUE(drew(L"x0"));
    EXPECT_FALSE(drew(L"—x"));
}

}  // namespace
