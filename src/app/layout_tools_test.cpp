/*
 * Exercises the layout operations against a fake pointer system and a clock the tests set by hand.
 * Small helpers build trees and panels directly, and the tests then assign ids to a window's tree
 * or place a free-standing one before reading its geometry. Trees that belong to no window are
 * released by the test that made them. A second fixture adds a recording canvas, lent to a window
 * through its canvas pointer, so that frames and blinks can be checked as draw calls.
 */
#include "app/layout_tools.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/hot_keys.h"
#include "app/pointer_os_fake.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "core/market.h"
#include "core/step_timer.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "ui/edit_state.h"
#include "ui/input_box.h"
#include "ui/recording_canvas.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

// Makes a leaf with the given panel ids as its tabs. The caller owns it until it is put under a
// split or into a window.
LayoutNode* leafOf(std::vector<std::int32_t> ids) {
    LayoutNode* n = makeLayoutNode();
    n->ids = std::move(ids);
    return n;
}

// Joins two subtrees, dir 0 side by side and dir 1 stacked. Both must be non-null, since their
// parent links are set here; freeing the result then frees them as well.
LayoutNode* split(std::uint8_t dir, float ratio, LayoutNode* a, LayoutNode* b) {
    LayoutNode* n = makeLayoutNode();
    n->isSplit = 1;
    n->dir = dir;
    n->ratio = ratio;
    n->a = a;
    n->b = b;
    a->parent = b->parent = n;
    return n;
}

// Returns the id rather than the pointer because leaves list ids; tests fetch the panel with
// panelOf when they need its fields.
std::int32_t panelOfKind(std::int32_t kind, const std::string& key = "") {
    Panel* p = panelCreate("");
    p->kind = kind;
    p->key = key;
    return p->id;
}

// The clock starts at 100000, a multiple of the 250 ms blink phase, and moves only when a test
// changes `now`. The split setting of 2 is part of the expected ratios below.
struct ToolsTest : ::testing::Test {
    PointerShell s;
    std::uint64_t now = 100000;
    void SetUp() override {
        settings::values.split = 2;
        setShellClock({[this] { return now; }, [] { return std::int64_t{0}; }});
    }
    // The clock lambda holds a pointer to this fixture, so it is taken out before the fixture goes
    // away.
    void TearDown() override { setShellClock({}); }
};

TEST_F(ToolsTest, LiningUpGivesEachLadderTheSameWidth) {
    // Side by side: a split of two ladders, then a chart 300 px wide.
    const std::int32_t l1 = panelOfKind(ladderPanel), l2 = panelOfKind(ladderPanel), ch = panelOfKind(chartPanel);
    LayoutNode* ladders = split(0, 0.3f, leafOf({l1}), leafOf({l2}));
    LayoutNode* root = split(0, 0.699f, ladders, leafOf({ch}));
    root->place({0, 0, 1000, 600}, 2);
    // The chart's width is an input to the expected ratio, so the test stops here if placement
    // gives another one.
    ASSERT_FLOAT_EQ(root->b->rect.right - root->b->rect.left, 300);
    equaliseLadders(root, 1000, Axis::Widths);
    // The chart and its gap reserve 302, which leaves 698 of 1000 for the two ladders on the left;
    // inside that part each ladder gets 349, hence 0.5.
    EXPECT_NEAR(root->ratio, 0.698f, 1e-6);
    EXPECT_NEAR(ladders->ratio, 0.5f, 1e-6);
    freeLayout(root);
}

TEST_F(ToolsTest, LiningUpCountsALadderOverAChartAsOneLadder) {
    const std::int32_t l1 = panelOfKind(ladderPanel), l2 = panelOfKind(ladderPanel), ch = panelOfKind(chartPanel);
    LayoutNode* pair = split(1, 0.8f, leafOf({l2}), leafOf({ch}));
    LayoutNode* root = split(0, 0.2f, leafOf({l1}), pair);
    root->place({0, 0, 1000, 600}, 2);
    equaliseLadders(root, 1000, Axis::Widths);
    // The pair's chart reserves no width, so there are two shares and nothing fixed: 500 of 1000
    // for each side.
    EXPECT_NEAR(root->ratio, 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(pair->ratio, 0.8f);   // the pair itself is left alone
    // Heights: two stacked ladders in the only column.
    LayoutNode* col = split(1, 0.9f, leafOf({panelOfKind(ladderPanel)}), leafOf({panelOfKind(ladderPanel)}));
    col->place({0, 0, 400, 800}, 2);
    equaliseLadders(col, 800, Axis::Heights);
    EXPECT_NEAR(col->ratio, 0.5f, 1e-6);
    // All charts: the shares follow the fixed sizes, kept within 0.03..0.97.
    LayoutNode* charts = split(0, 0.99f, leafOf({panelOfKind(chartPanel)}), leafOf({panelOfKind(chartPanel)}));
    charts->place({0, 0, 1000, 600}, 2);
    equaliseLadders(charts, 1000, Axis::Widths);
    EXPECT_FLOAT_EQ(charts->ratio, 0.97f);
    freeLayout(root);
    freeLayout(col);
    freeLayout(charts);
    equaliseLadders(nullptr, 1000, Axis::Widths);   // an empty tree
}

TEST_F(ToolsTest, ZoomKeepsHalfPixelsWithinFiveToSixty) {
    struct Case {
        float from;
        int steps;
        float to;
    };
    // Worked cases: 11 * 1.1 = 12.1 rounds to 12; 5 / 1.1 = 4.55 rounds to 4.5 and is raised to 5;
    // 60 * 1.1 = 66 is cut to 60; 12.5 / 1.1 = 11.36 rounds to 11.5. Three steps act like one, and
    // 0 steps zoom out.
    const Case cases[] = {{11, 1, 12}, {5, -1, 5}, {11, 0, 10}, {60, 3, 60}, {20, 1, 22}, {12.5f, -1, 11.5f}};
    Win* w = s.trading({0, 0, 800, 600});
    for (const auto& c : cases) {
        const std::int32_t id = panelOfKind(ladderPanel);
        const std::int32_t chart = panelOfKind(chartPanel);
        panelOf(id)->rowHeight = c.from;
        panelOf(chart)->rowHeight = c.from;
        // Zooming the repeated id twice would take the first case from 11 to 12 and on to 13, so
        // the check below would fail. The chart between them has to keep its height.
        w->tree->ids = {id, chart, id};   // listed twice: zoomed once
        layoutDirty = false;
        w->zoomRows(c.steps);
        EXPECT_FLOAT_EQ(panelOf(id)->rowHeight, c.to) << c.from << " by " << c.steps;
        EXPECT_FLOAT_EQ(panelOf(chart)->rowHeight, c.from);
        EXPECT_TRUE(layoutDirty);
        EXPECT_EQ(w->zoomHintUntil, now + 2000);
    }
    const auto stats = panelRowStats(w->tree);
    // The statistics skip the repeated id as well: the leaf lists three ids but holds one ladder.
    EXPECT_EQ(stats.second, 1);
    w->tree->ids.clear();
    w->zoomRows(1);   // nothing to zoom
    freeLayout(w->tree);
    // Cleared after the free so that the next zoom meets a null tree, not a released one. The
    // window gets a fresh node at the end.
    w->tree = nullptr;
    w->zoomRows(1);
    EXPECT_EQ(panelRowStats(nullptr).second, 0);
    w->tree = makeLayoutNode();
}

TEST_F(ToolsTest, ResetColumnsReachesHiddenLadderTabs) {
    const std::int32_t a = panelOfKind(ladderPanel), b = panelOfKind(ladderPanel), c = panelOfKind(chartPanel);
    // Starts from values that differ from the defaults, so a panel the reset missed shows up. The
    // ladder checked afterwards is the second tab, and the chart must keep its 0.5.
    for (std::int32_t id : {a, b, c}) {
        panelOf(id)->columnFractions[0] = 0.5f;
        panelOf(id)->autoColumns = false;
    }
    LayoutNode* t = leafOf({a, b, c});
    resetLadderColumns(t);
    EXPECT_FLOAT_EQ(panelOf(b)->columnFractions[0], 0.22f);
    EXPECT_FLOAT_EQ(panelOf(b)->columnFractions[3], 0.26f);
    EXPECT_TRUE(panelOf(b)->autoColumns);
    EXPECT_FLOAT_EQ(panelOf(c)->columnFractions[0], 0.5f);
    freeLayout(t);
}

TEST_F(ToolsTest, OpenWhereNamesTabsAndCounts) {
    Win* m = s.trading({0, 0, 800, 600}, true);
    Win* other = s.trading({900, 0, 1400, 600});
    const std::string key = "BNF:BTCUSDT";
    // A ladder and a chart of one symbol in the same tab: the ×2 counts panels of either kind.
    m->tree->ids = {panelOfKind(ladderPanel, key), panelOfKind(chartPanel, key)};
    // Goes into the second tab of a window that is not the main one, which accounts for both the
    // "окно" prefix and the number 2 in the expected text.
    other->tabs.push_back(leafOf({panelOfKind(ladderPanel, key)}));
    EXPECT_EQ(openWhereText(key), L"Вкладка 1 ×2, окно, Вкладка 2");
    EXPECT_EQ(openWhereText("BNF:ETHUSDT"), L"");
}

TEST_F(ToolsTest, ShowPanelRestoresSelectsAndPointsAtTheTab) {
    Win* m = s.trading({0, 0, 800, 600}, true);
    Win* w = s.trading({1000, 100, 1800, 700});
    w->dpi = 120;
    const std::string key = "BNF:BTCUSDT";
    const std::int32_t first = panelOfKind(ladderPanel, "BNF:ETHUSDT"), want = panelOfKind(ladderPanel, key);
    // Same symbol behind another prefix: the whole key has to match, so this window is passed
    // over.
    m->tree->ids = {panelOfKind(chartPanel, "BYF:BTCUSDT")};
    // The wanted panel is the second id of a tab that is not active, in a minimised window, so the
    // jump has to restore the window, switch the tab and select the panel.
    w->tabs.push_back(leafOf({first, want}));
    s.os.iconic.insert(w->hwnd);
    ASSERT_TRUE(showPanel(key, 0));
    EXPECT_EQ(w->activeTab, 1);
    EXPECT_EQ(w->tree->active, 1);
    EXPECT_EQ(s.pointer.restored, (std::vector<void*>{w->hwnd}));
    EXPECT_EQ(s.pointer.foregrounded, (std::vector<void*>{w->hwnd}));
    EXPECT_EQ(panelOf(want)->flashUntil, now + 2000);
    // Tab 1 of two in an 800-DIP leaf: 220 wide from 220; x = (220 + 310) / 2,
    // y = 11, scaled by 1.25 and moved to the screen.
    ASSERT_EQ(s.pointer.cursorMoves.size(), 1u);
    // 265 * 1.25 = 331.25 and 11 * 1.25 = 13.75 are cut, not rounded, to 331 and 13; the window's
    // corner at 1000, 100 is then added.
    EXPECT_EQ(s.pointer.cursorMoves[0].x, 1000 + 331);
    EXPECT_EQ(s.pointer.cursorMoves[0].y, 100 + 13);
    ASSERT_EQ(s.pointer.timers.size(), 8u);
    EXPECT_EQ(s.pointer.timers[0], (std::pair<std::uintptr_t, unsigned>{31489, 250}));
    EXPECT_EQ(s.pointer.timers[7], (std::pair<std::uintptr_t, unsigned>{31496, 2000}));
    // The only panel with this key is the excepted one, so the search ends without a target.
    EXPECT_FALSE(showPanel(key, want));   // its own jump button finds no other
    EXPECT_FALSE(showPanel("BNF:NONE", 0));
}

TEST_F(ToolsTest, DuplicateLaddersAreCountedAcrossWindowsNotCharts) {
    Win* a = s.trading({0, 0, 800, 600}, true);
    Win* b = s.trading({900, 0, 1400, 600});
    Win* c = s.trading({0, 700, 800, 1300});
    const std::string key = "BNF:BTCUSDT";
    a->tree->ids = {panelOfKind(ladderPanel, key)};
    b->tree->ids = {panelOfKind(ladderPanel, key)};
    c->tree->ids = {panelOfKind(chartPanel, key), panelOfKind(ladderPanel, "")};
    const auto counts = ladderKeyCounts();
    EXPECT_EQ(counts.at(key), 2);
    // One entry in all: the chart adds nothing to the count of its key, and the empty key gets no
    // entry.
    EXPECT_EQ(counts.size(), 1u);
}

TEST_F(ToolsTest, HoveredPanelOnlyWhileTheMouseIsOverThatWindow) {
    Win* a = s.trading({0, 0, 800, 600}, true);
    Win* b = s.trading({900, 0, 1400, 600});
    const std::int32_t id = panelOfKind(ladderPanel);
    a->tree->ids = {id};
    hoverPanelId = id;
    hoverWin = a;
    s.pointer.cursor = {100, 100};
    EXPECT_EQ(hoveredPanel(), panelOf(id));
    // The hover record still names the first window, but this point lies in the second, so the
    // record alone is not enough.
    s.pointer.cursor = {1000, 100};
    EXPECT_EQ(hoveredPanel(), nullptr);
    hoverWin = b;
    b->close();   // the window under the hover state is gone
    EXPECT_EQ(hoveredPanel(), nullptr);
    // Both are globals that outlive the fixture, so they are cleared for the tests that follow.
    hoverWin = nullptr;
    hoverPanelId = 0;
}

TEST_F(ToolsTest, VideoPanelNeedsABigEnoughEvenSizedLeaf) {
    Win* w = s.trading({0, 0, 800, 600});
    w->dpi = 144;
    const std::string key = "BNF:BTCUSDT";
    Panel* p = panelOf(panelOfKind(ladderPanel, key));
    // A ladder without a market is passed over by the search, whatever its size.
    p->market = std::make_shared<Market>();
    LayoutNode* small = leafOf({p->id});
    // Set by hand instead of by placement. At scale 1.5 the size is 121.5 x 150, and the width
    // rounds to 122.
    small->rect = {0, 0, 81, 100};
    VideoPanel v = videoPanelFind(small, key, false, *w);
    EXPECT_FALSE(v.found);   // 122 x 150: too low
    // 133 * 1.5 = 199.5 rounds to 200, above the limit of 198.
    small->rect = {0, 0, 81, 133};
    v = videoPanelFind(small, key, false, *w);
    EXPECT_TRUE(v.found);
    EXPECT_EQ(v.width, 122);
    EXPECT_EQ(v.height, 200);
    EXPECT_FLOAT_EQ(v.scale, 1.5f);
    EXPECT_FALSE(videoPanelFind(small, key, true, *w).found);   // not a replay panel
    freeLayout(small);
    p->market.reset();
}

}  // namespace

// ---- leaf marks and the frame hash ----------------------------------------

namespace {

struct MarksTest : ToolsTest {
    RecordingCanvas canvas;
    std::vector<DrawCall> strokes() const {
        std::vector<DrawCall> out;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::StrokeRound) out.push_back(c);
        return out;
    }
    // Tests here switch marks off in the global settings, so the defaults come back before the
    // base fixture removes the clock.
    void TearDown() override {
        settings::values = settings::Values{};
        ToolsTest::TearDown();
    }
};

}  // namespace

TEST_F(MarksTest, DuplicateFrameInBothWindowsNotOverACharOrAOnceShownLadder) {
    Win* a = s.trading({0, 0, 800, 600}, true);
    Win* b = s.trading({900, 0, 1400, 600});
    const std::string key = "BNF:BTCUSDT";
    a->tree->ids = {panelOfKind(ladderPanel, key)};
    b->tree->ids = {panelOfKind(ladderPanel, key)};
    Win* c = s.trading({0, 700, 800, 1300});
    c->tree->ids = {panelOfKind(chartPanel, key)};
    // Frames are drawn from the leaf rectangles, so the trees need a placement first.
    for (Win* w : {a, b, c}) w->tree->place(w->clientRect, 2);
    const auto counts = ladderKeyCounts();
    for (Win* w : {a, b}) {
        canvas.calls.clear();
        w->cv = &canvas;
        drawLeafFrames(*w, w->tree, counts);
        const auto st = strokes();
        ASSERT_EQ(st.size(), 1u);
        const RectF& r = w->tree->rect;
        EXPECT_FLOAT_EQ(st[0].width, 2);
        // The 2 wide stroke runs 1 inside the leaf on each side, so none of it falls outside.
        EXPECT_FLOAT_EQ(st[0].rect.left, r.left + 1);
        EXPECT_FLOAT_EQ(st[0].rect.bottom, r.bottom - 1);
        const ColorF want = colorF(0xF9AB00, 1);
        EXPECT_FLOAT_EQ(st[0].colour.r, want.r);
        EXPECT_FLOAT_EQ(st[0].colour.g, want.g);
        w->cv = nullptr;
    }
    canvas.calls.clear();
    c->cv = &canvas;
    drawLeafFrames(*c, c->tree, counts);
    EXPECT_TRUE(canvas.calls.empty());
    c->cv = nullptr;
    // Duplicate marks switched off: no frame.
    settings::values.hl[1] = false;
    // The counts still say two here, so only the setting can remove the frame.
    canvas.calls.clear();
    a->cv = &canvas;
    drawLeafFrames(*a, a->tree, counts);
    EXPECT_TRUE(strokes().empty());
    a->cv = nullptr;
}

TEST_F(MarksTest, OwnFrameMarkComesFirstAndGlowsInFadingOnePixelRings) {
    Win* a = s.trading({0, 0, 800, 600}, true);
    Panel* p = panelOf(panelOfKind(ladderPanel, "BNF:ETHUSDT"));
    a->tree->ids = {p->id};
    a->tree->place(a->clientRect, 2);
    a->cv = &canvas;
    // Reports the symbol as a duplicate throughout, so each case also shows the own mark winning
    // over the duplicate mark.
    const std::map<std::string, int> twice{{p->key, 2}};
    struct Case {
        std::int32_t mode;
        float width;
        bool glow;
        std::int32_t rgb;
        std::size_t rings;
        float strokeWidth;
    } cases[] = {
        {2, 3, false, 0xEA4335, 1, 3},
        {1, 0, false, 0x34A853, 1, 1},    // at least one pixel wide
        {1, 1, true, 0x34A853, 4, 1},     // at least four rings
        {2, 2.5f, true, 0xEA4335, 7, 1},  // the integer part of width x 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " width " << c.width);
        p->scrMark = c.mode;
        p->scrMarkWidth = c.width;
        p->scrMarkGlow = c.glow;
        canvas.calls.clear();
        drawLeafFrame(*a, *a->tree, twice);
        const auto st = strokes();
        ASSERT_EQ(st.size(), c.rings);
        EXPECT_FLOAT_EQ(st[0].colour.r, colorF(c.rgb, 1).r);
        EXPECT_FLOAT_EQ(st[0].width, c.strokeWidth);
        if (c.glow) {
            EXPECT_FLOAT_EQ(st[0].rect.left, a->tree->rect.left + 0.5f);
            EXPECT_FLOAT_EQ(st[1].rect.left, a->tree->rect.left + 1.5f);
            EXPECT_NEAR(st[0].colour.a, 0.9f, 1e-6);
            // The last ring is the faintest: with 4 rings it has (1 - 3/4) * 0.9 = 0.225.
            EXPECT_NEAR(st.back().colour.a, (1 - (c.rings - 1.0f) / c.rings) * 0.9f, 1e-6);
        }
    }
    // Frame marks switched off: the duplicate mark shows instead.
    settings::values.hl[2] = false;
    canvas.calls.clear();
    drawLeafFrame(*a, *a->tree, twice);
    ASSERT_EQ(strokes().size(), 1u);
    EXPECT_FLOAT_EQ(strokes()[0].colour.r, colorF(0xF9AB00, 1).r);
    a->cv = nullptr;
}

TEST_F(MarksTest, AJumpedToLadderBlinksItsTabStripEveryOtherQuarterSecond) {
    Win* a = s.trading({0, 0, 800, 600}, true);
    Panel* p = panelOf(panelOfKind(ladderPanel, "BNF:ETHUSDT"));
    a->tree->ids = {p->id};
    a->tree->place(a->clientRect, 2);
    a->cv = &canvas;
    p->flashUntil = 101000;
    // Tells whether the strip is filled at the given time, and checks its height and opacity when
    // it is. The empty counts keep a duplicate frame out of the picture.
    auto blinks = [&](std::uint64_t at) {
        now = at;
        canvas.calls.clear();
        drawLeafFrame(*a, *a->tree, {});
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Fill) {
                EXPECT_FLOAT_EQ(c.rect.bottom - c.rect.top, 22);
                EXPECT_NEAR(c.colour.a, 0.6f, 1e-6);
                return true;
            }
        return false;
    };
    EXPECT_TRUE(blinks(100000));    // 400th quarter: even
    EXPECT_FALSE(blinks(100250));
    EXPECT_TRUE(blinks(100500));
    // 101000 / 250 = 404 is even and would be a lit phase, so this shows that the deadline itself
    // is exclusive.
    EXPECT_FALSE(blinks(101000));   // over
    a->cv = nullptr;
}

// Each change is applied, compared with the base hash and undone. The clock stands still, so the
// caret's blink cannot cause a difference by itself.
TEST_F(MarksTest, FrameHashFollowsWhatTheFrameShowsAndNothingElse) {
    Win* a = s.trading({0, 0, 800, 600}, true);
    Win* b = s.trading({900, 0, 1400, 600});
    const std::int32_t l1 = panelOfKind(ladderPanel, "BNF:ETHUSDT");
    a->tree->ids = {l1};
    a->tree->place(a->clientRect, 2);
    std::wstring text = L"abc";
    struct Change {
        const char* what;
        std::function<void()> apply, undo;
        bool changes;
    } changes[] = {
        {"size", [&] { a->clientRect.right = 700; }, [&] { a->clientRect.right = 800; }, true},
        {"expanded", [&] { a->expandedPanel = l1; }, [&] { a->expandedPanel = 0; }, true},
        {"tab name", [&] { a->tabNames = {L"Мой"}; }, [&] { a->tabNames.clear(); }, true},
        {"renaming here", [&] { tabRename = {a, 0, L"x"}; }, [&] { tabRename = {}; }, true},
        {"renaming elsewhere", [&] { tabRename = {b, 0, L"x"}; }, [&] { tabRename = {}; }, false},
        {"input box here", [&] { inputBox.kind = 4, inputBox.owner = a; }, [&] { inputBox = {}; }, true},
        {"input box elsewhere", [&] { inputBox.kind = 4, inputBox.owner = b; }, [&] { inputBox = {}; }, false},
        {"fresh typing",
         [&] {
             editState = {};
             editState.focused = true, editState.text = &text, editState.owner = a, editState.caret = 2;
             editState.lastKeyMs = diagTickMs();
         },
         [&] { editState = {}; }, true},
        {"stale typing",
         [&] {
             editState = {};
             editState.focused = true, editState.text = &text, editState.owner = a, editState.caret = 2;
             // Five seconds is past the 1500 ms for which typing counts as fresh, so the caret no
             // longer enters the hash.
             editState.lastKeyMs = diagTickMs() - 5000;
         },
         [&] { editState = {}; }, false},
        {"held mode", [&] { heldMode.action = 26; }, [&] { heldMode = {}; }, true},
        {"latched mode", [&] { latchedModes[l1] = {27, 1, l1, 0}; }, [&] { latchedModes.clear(); }, true},
        {"ratio of the tree", [&] { a->tree->rect.right = 500; }, [&] { a->tree->place(a->clientRect, 2); }, true},
        {"duplicate ladder",
         [&] {
             // Only the other window changes, yet this one's ladder becomes a duplicate and gains
             // a frame, so its hash has to follow.
             b->tree->ids = {panelOfKind(ladderPanel, "BNF:ETHUSDT")};
         },
         [&] { b->tree->ids.clear(); }, true},
        {"once shown elsewhere",
         [&] { b->tree->ids = {panelOfKind(ladderPanel, "BNF:XRPUSDT")}; },
         [&] { b->tree->ids.clear(); }, false},
    };
    const std::uint64_t base = frameHash(*a);
    EXPECT_EQ(frameHash(*a), base);
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.apply();
        EXPECT_EQ(frameHash(*a) != base, c.changes);
        c.undo();
        // Shows that the undo was complete; otherwise a leftover would make the next case differ
        // for the wrong reason.
        EXPECT_EQ(frameHash(*a), base);
    }
}
