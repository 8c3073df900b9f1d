/*
 * Drives paintWin against a recording canvas and checks both what was drawn and what was handed to
 * the present hook. The fixture opens one trading window, swaps its tree for a row of four leaves
 * and puts a placeholder where the swap chain goes. A typical test paints once to reach a settled
 * state, changes one thing and paints again, so the second frame shows what that change alone
 * costs. Windows, hooks, input box, tab rename and theme colours are globals shared by the tests,
 * so whatever a test alters has to be put back.
 */
#include "app/paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/hot_keys.h"
#include "app/layout_tree.h"
#include "app/panel_draw.h"
#include "app/redraw.h"
#include "app/title_bar.h"
#include "app/win_os_fake.h"
#include "core/step_timer.h"
#include "ladder/panel.h"
#include "ui/input_box.h"
#include "ui/primitives.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

// One call of the present hook. The rectangles are in device pixels, while the canvas calls are
// recorded in DIPs; a full present comes with an empty list.
struct Present {
    std::int32_t hr = 0;
    std::vector<RectI> dirty;
    bool full = false;
};

// A trading window of four leaves side by side (800 x 600 DIPs at 120 dpi),
// painted on a recording canvas with a pretend swap chain.
struct Paint : ::testing::Test {
    ShellState shell;
    RecordingCanvas rec;
    std::vector<Present> presents;
    // The clock painting reads through tickMs. It stands still unless a test moves it, so a
    // deadline of now + 1 stays ahead for the whole test.
    std::uint64_t now = 500000;
    Win* w = nullptr;
    std::vector<Panel*> panels;

    void SetUp() override {
        // Skipped once uiText is set, so the render start-up is not repeated for each test.
        if (!uiText) {
            startRender();   // the text factory of the Windows build
            makeFixedFormats();
        }
        // This hook and the next capture the fixture, so TearDown has to replace both before the
        // fixture goes away.
        diagHooks().tickMs = [this] { return now; };
        paintHooks.present = [this](Win&, std::int32_t hr, const std::vector<RectI>& dirty, bool full) {
            presents.push_back({hr, dirty, full});
        };
        openWin(true, {0, 0, 800, 600}, false, tradingWin, nullptr);
        w = winList.back();
        w->cv = &rec;
        rec.size = {800, 600};
        // Painting only needs the pointer to be non-null here: a null swap chain forces a full
        // frame, which would hide the partial repaints under test.
        w->swapChain = reinterpret_cast<IDXGISwapChain1*>(&rec);   // never called: present is the hook
        freeLayout(w->tree);
        w->tree = row(4);
    }
    void TearDown() override {
        // The canvas is a fixture member and the swap chain pointer is really its address, so
        // neither may stay in a window that outlives the fixture.
        for (Win* x : winList) {
            x->swapChain = nullptr;
            x->cv = nullptr;
        }
        paintHooks = PaintHooks{};
        diagHooks() = DiagHooks{};
        inputBox = InputBox{};
        tabRename = TabRename{};
        colorPickMode = false;
    }
    // Builds a chain of splits: each split holds one leaf in a and the rest of the row in b, and
    // the last node stays a leaf. Only the first panel gets a symbol. Panel ids go into panels in
    // the same left to right order that leaves() returns.
    LayoutNode* row(int n) {
        LayoutNode* root = makeLayoutNode();
        LayoutNode* t = root;
        for (int i = 0; i < n; ++i) {
            Panel* p = panelCreate(i == 0 ? "BNF:BTCUSDT" : "");
            panels.push_back(p);
            if (i + 1 == n) {
                t->ids = {p->id};
                break;
            }
            t->isSplit = 1;
            // Gives a its equal share of what is left. For n = 4 the ratios are 1/4, 1/3 and 1/2,
            // so 800 DIPs split into 200 and 600, then 200 and 400, then 200 and 200.
            t->ratio = 1.0f / static_cast<float>(n - i);
            t->a = makeLayoutNode();
            t->a->parent = t;
            t->a->ids = {p->id};
            t->b = makeLayoutNode();
            t->b->parent = t;
            t = t->b;
        }
        return root;
    }
    std::vector<LayoutNode*> leaves() {
        std::vector<LayoutNode*> out;
        std::vector<LayoutNode*> stack{w->tree};
        while (!stack.empty()) {
            LayoutNode* n = stack.back();
            stack.pop_back();
            if (n->isSplit) {
                // b is pushed first so that a is popped first, which keeps the result in left to
                // right order and lets leaves()[i] match panels[i].
                stack.push_back(n->b);
                stack.push_back(n->a);
            } else {
                out.push_back(n);
            }
        }
        return out;
    }
    void paint() {
        // Both records are emptied first, so the checks after a call see that one frame only.
        rec.calls.clear();
        presents.clear();
        paintWin(*w);
    }
    int count(DrawCall::Kind k) const {
        return static_cast<int>(std::count_if(rec.calls.begin(), rec.calls.end(), [k](const DrawCall& c) { return c.kind == k; }));
    }
};

// Rounds outwards, so a pixel the rectangle covers only in part still counts. At scale 1.25 a top
// of 33 becomes 41.25 and then 41, and a bottom of 33 becomes 42.
RectI devicePixels(const RectF& r, float s) {
    return {static_cast<std::int32_t>(std::floor(r.left * s)), static_cast<std::int32_t>(std::floor(r.top * s)),
            static_cast<std::int32_t>(std::ceil(r.right * s)), static_cast<std::int32_t>(std::ceil(r.bottom * s))};
}

TEST_F(Paint, FirstPaintIsFullAndPlacesTheTreeBelowTheTitleBar) {
    paint();
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_TRUE(presents[0].full);
    // A full present needs no rectangles, so the list stays empty.
    EXPECT_TRUE(presents[0].dirty.empty());
    EXPECT_EQ(w->fullRedraw, 0);
    // The window remembers the view generation it painted; a later difference is one of the causes
    // of a full frame tested below.
    EXPECT_EQ(w->shownRedrawCount, static_cast<std::int32_t>(viewGeneration));
    const float bar = static_cast<float>(titleBarHeight(*w));
    ASSERT_GE(bar, 30.0f);
    EXPECT_EQ(w->clientRect, (RectF{0, bar, 800, 600}));
    EXPECT_EQ(w->tree->rect.top, bar);
    EXPECT_EQ(w->panelHashes.size(), 4u);
    // Guards the indexed reads below, since an empty record would make them undefined.
    ASSERT_GE(rec.calls.size(), 3u);
    EXPECT_EQ(rec.calls.front().kind, DrawCall::Begin);
    EXPECT_EQ(rec.calls.back().kind, DrawCall::End);
    // The clear in bg, then the title bar.
    EXPECT_EQ(rec.calls[1].rect, (RectF{0, 0, 800, 600}));
    EXPECT_EQ(rec.calls[1].colour, colorF(th::bg.rgb, 1));
    EXPECT_EQ(w->shownTitle, std::wstring(mainCaption));
}

// The frame is still opened and closed when no hash changed, because the result of closing it can
// itself need a present, as the failed end draw test shows.
TEST_F(Paint, UnchangedWindowPresentsNothingButEndsItsFrame) {
    paint();
    paint();
    EXPECT_TRUE(presents.empty());
    EXPECT_EQ(count(DrawCall::Begin), 1);
    EXPECT_EQ(count(DrawCall::End), 1);
    EXPECT_EQ(count(DrawCall::Fill), 0);
}

TEST_F(Paint, TitleChangeAloneRepaintsTheTitleStrip) {
    paint();
    w->hoverButton = 2;   // the mouse over a caption button
    paint();
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_FALSE(presents[0].full);
    // The bar's strip, 800 DIPs wide, at 120 dpi.
    const float bar = static_cast<float>(titleBarHeight(*w));
    ASSERT_EQ(presents[0].dirty.size(), 1u);
    // 800 DIPs times 1.25 gives the 1000 pixels of width; the height is rounded up so the last
    // partly covered row is included.
    EXPECT_EQ(presents[0].dirty[0], (RectI{0, 0, 1000, static_cast<std::int32_t>(std::ceil(bar * 1.25f))}));
    ASSERT_GE(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[1].kind, DrawCall::Clip);
    EXPECT_EQ(rec.calls[1].rect, (RectF{0, 0, 800, bar}));
}

TEST_F(Paint, OneChangedLeafPresentsItsRectangleOnly) {
    paint();
    // A copy, because the next paint updates the window's own map.
    const auto before = w->panelHashes;
    // The kind is enough to change this leaf's hash while the rectangles and ids behind the frame
    // hash stay the same.
    panels[2]->kind = watchPanel;
    paint();
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_FALSE(presents[0].full);
    const LayoutNode* leaf = leaves()[2];
    ASSERT_EQ(presents[0].dirty.size(), 1u);
    EXPECT_EQ(presents[0].dirty[0], devicePixels(leaf->rect, 1.25f));
    // The leaf was drawn inside its own clip.
    EXPECT_EQ(count(DrawCall::Clip), 1);
    EXPECT_EQ(w->panelHashes.size(), 4u);
    EXPECT_NE(w->panelHashes[panels[2]->id], before.at(panels[2]->id));
    EXPECT_EQ(w->panelHashes[panels[0]->id], before.at(panels[0]->id));
}

TEST_F(Paint, LeafThatLosesItsPanelGetsANegativeKeyAndIsRepainted) {
    paint();
    LayoutNode* leaf = leaves()[1];
    leaf->ids.clear();
    leaf->active = 0;
    // The frame hash would force a full repaint; keep it fixed to see the leaf walk.
    paintHooks.frameHash = [](Win&) { return std::uint64_t{7}; };
    paint();   // full: the frame hash changed to 7
    // With the frame hash held at 7, only the comparison of leaf hashes can notice this second
    // emptied leaf.
    leaves()[3]->ids.clear();
    paint();
    ASSERT_EQ(presents.size(), 1u);
    ASSERT_EQ(presents[0].dirty.size(), 1u);
    EXPECT_EQ(presents[0].dirty[0], devicePixels(leaves()[3]->rect, 1.25f));
    std::vector<std::int32_t> negative;
    for (const auto& [key, h] : w->panelHashes)
        if (key < 0) negative.push_back(key);
    ASSERT_EQ(negative.size(), 2u);
    // An empty leaf has no panel id to serve as key. Two of them sharing one key would overwrite
    // each other's hash, so each needs its own.
    EXPECT_NE(negative[0], negative[1]);
    EXPECT_EQ(w->panelHashes.count(panels[3]->id), 0u);   // the panel that left dropped out
}

// Each case sets one cause on a settled window and expects exactly one full present. A new cause
// of full repaints belongs in this table, with its undo at the end of the loop if it would
// otherwise stay in force.
TEST_F(Paint, EveryFullRepaintCauseForcesAFullFrame) {
    struct Case {
        const char* what;
        std::function<void(Paint&)> set;
    };
    const Case cases[] = {
        {"fullRedraw", [](Paint& t) { t.w->fullRedraw = 1; }},
        {"no swap chain", [](Paint& t) { t.w->swapChain = nullptr; }},
        {"frame size", [](Paint& t) { t.rec.size = {700, 600}; }},
        {"view generation", [](Paint&) { ++viewGeneration; }},
        {"input box", [](Paint& t) {
             inputBox.kind = 1;
             inputBox.owner = t.w;
         }},
        {"held mode", [](Paint&) { heldMode.action = 3; }},
        {"zoom badge", [](Paint& t) { t.w->zoomHintUntil = t.now + 100; }},
        {"tab rename", [](Paint& t) { tabRename.win = t.w; }},
        {"colour pick", [](Paint&) { colorPickMode = true; }},
        {"status message", [](Paint& t) { statusPickUntilMs = t.now + 1; }},
        {"drag", [](Paint&) { paintHooks.drop = [] { return DropShow{true, nullptr, nullptr, 0, false}; }; }},
    };
    for (const Case& c : cases) {
        // The first paint absorbs what the previous case left behind, such as the 700 DIP width,
        // which is not set back. The second must present nothing, which proves the window is quiet
        // before the cause is set.
        paint();
        paint();
        ASSERT_TRUE(presents.empty()) << c.what;
        c.set(*this);
        paint();
        ASSERT_EQ(presents.size(), 1u) << c.what;
        EXPECT_TRUE(presents[0].full) << c.what;
        EXPECT_EQ(w->panelHashes.size(), 4u) << c.what;
        // Back to the quiet state.
        w->swapChain = reinterpret_cast<IDXGISwapChain1*>(&rec);
        inputBox = InputBox{};
        heldMode = {};
        w->zoomHintUntil = 0;
        tabRename = TabRename{};
        colorPickMode = false;
        statusPickUntilMs = 0;
        paintHooks.drop = nullptr;
    }
}

TEST_F(Paint, FailedEndDrawReachesPresentEvenWithNothingChanged) {
    paint();
    // The top bit marks a failed result, so the value is negative as a signed 32-bit number.
    // Present has to receive it even without a dirty rectangle, since otherwise the failure would
    // go unnoticed.
    rec.endResult = static_cast<std::int32_t>(0x8899000C);
    paint();
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_EQ(presents[0].hr, static_cast<std::int32_t>(0x8899000C));
    EXPECT_FALSE(presents[0].full);
    EXPECT_TRUE(presents[0].dirty.empty());
}

TEST_F(Paint, DropTargetHighlightsTheZoneAndDrawsFiveSquares) {
    LayoutNode* leaf = nullptr;
    int zone = 0;
    // Captures leaf and zone by reference, so the assignments below steer later paints without
    // installing the hook again. In the first paint the leaf is still null, because no rectangle
    // has been placed yet.
    paintHooks.drop = [&] { return DropShow{true, w, leaf, zone, false}; };
    paint();   // places the tree
    leaf = leaves()[0];
    const RectF r = leaf->rect;
    const float midX = (r.left + r.right) / 2, midY = (r.top + r.bottom) / 2;
    // The whole leaf, one vertical half and one horizontal half, each 4 DIPs inside its edges. For
    // a leaf from 0 to 200 across, midX is 100 and the left zone spans 4 to 96.
    const std::vector<std::pair<int, RectF>> areas = {
        {0, {}},
        {1, {r.left + 4, r.top + 4, r.right - 4, r.bottom - 4}},
        {2, {r.left + 4, r.top + 4, midX - 4, r.bottom - 4}},
        {5, {r.left + 4, midY + 4, r.right - 4, r.bottom - 4}},
    };
    for (const auto& [z, area] : areas) {
        zone = z;
        paint();
        std::vector<DrawCall> accentAreas, squares;
        for (const DrawCall& c : rec.calls) {
            // The corner radius tells the shapes apart: 8 for the highlighted area, 5 together
            // with a width of 26 for the zone squares.
            if (c.kind == DrawCall::FillRound && c.radius == 8) accentAreas.push_back(c);
            if (c.kind == DrawCall::FillRound && c.radius == 5 && c.rect.right - c.rect.left == 26) squares.push_back(c);
        }
        EXPECT_EQ(squares.size(), 5u) << z;
        // Over a leaf but in no zone, the five squares still show where a drop is possible, all in
        // the head colour and without a highlighted area.
        if (z == 0) {
            EXPECT_TRUE(accentAreas.empty());
            for (const DrawCall& s : squares) EXPECT_EQ(s.colour, colorF(th::head.rgb, 0.95f));
            continue;
        }
        ASSERT_EQ(accentAreas.size(), 1u) << z;
        EXPECT_EQ(accentAreas[0].rect, area) << z;
        EXPECT_EQ(accentAreas[0].colour, colorF(th::accent.rgb, 0.28f));
        const int accented = static_cast<int>(std::count_if(squares.begin(), squares.end(), [](const DrawCall& s) {
            return s.colour == colorF(th::accent.rgb, 0.95f);
        }));
        EXPECT_EQ(accented, 1) << z;
    }
}

// The badge is 62 by 22 DIPs and sits 8 from the right and bottom edges: 800 - 8 = 792 and 600 - 8
// = 592.
TEST_F(Paint, ZoomBadgeWithoutLaddersShowsOneHundred) {
    w->zoomHintUntil = now + 500;
    paint();
    const auto texts = rec.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), L"100%"), texts.end());
    bool badge = false;
    for (const DrawCall& c : rec.calls)
        badge = badge || (c.kind == DrawCall::FillRound && c.rect == RectF{730, 570, 792, 592});
    EXPECT_TRUE(badge);
}

TEST_F(Paint, ToolKindsPaintWholeAndUnknownKindsAsTheInstrumentsWindow) {
    for (std::int32_t kind : {2, 5, 13, 14, 99}) {
        w->kind = kind;
        paint();
        ASSERT_EQ(presents.size(), 1u) << kind;
        EXPECT_TRUE(presents[0].full);
        // Tool windows get no title bar from this painting, so their client area starts at 0 and
        // not below the bar.
        EXPECT_EQ(w->clientRect, (RectF{0, 0, 800, 600}));
        if (kind >= 14 || kind == 2) {
            const auto texts = rec.texts();
            EXPECT_NE(std::find(texts.begin(), texts.end(), L"Инструменты"), texts.end()) << kind;
        }
    }
    w->kind = tradingWin;
}

TEST_F(Paint, SettingsWindowsPaintInTheDefaultPaletteWithTheLiveGrid) {
    registerThemeSlots();
    auto& slots = themeSlots();
    // The slot variables are process-wide, so their values are saved here and written back at the
    // end for the tests that follow.
    std::vector<std::int32_t> before;
    for (const ThemeSlot& s : slots) before.push_back(s.variable->rgb);
    // A live palette unlike the defaults, a linked slot included.
    std::vector<std::int32_t> live;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Gives every slot a different value, 0x010203 for the first and 0x010204 for the second,
        // so a colour restored into the wrong slot shows up.
        slots[i].variable->rgb = static_cast<std::int32_t>(0x010203 + i);
        live.push_back(slots[i].variable->rgb);
    }
    const ThemeSlot* linked = nullptr;
    for (const ThemeSlot& s : slots)
        if (s.linked && !linked) linked = &s;
    ASSERT_NE(linked, nullptr);
    std::int32_t gridSeen = -1, linkedSeen = -1, linkTargetSeen = -1, accentSeen = -1;
    bool paletteSeen = false;
    // The default palette is in place only while the window is being painted, so the colours must
    // be sampled from inside the drawer and compared afterwards.
    paintHooks.drawKind = [&](Win&, std::int32_t) {
        gridSeen = th::grid.rgb;
        linkedSeen = linked->variable->rgb;
        linkTargetSeen = linked->linked->rgb;
        accentSeen = th::accent.rgb;
        paletteSeen = livePalette && (*livePalette) == live;
    };
    w->kind = settingsWin;
    paint();
    // The grid keeps its live colour, the linked slot follows the slot it is linked to, and the
    // accent changes to its default.
    EXPECT_EQ(gridSeen, live[static_cast<std::size_t>(th::grid.slot)]);
    EXPECT_EQ(linkedSeen, linkTargetSeen);
    EXPECT_NE(accentSeen, live[static_cast<std::size_t>(th::accent.slot)]);
    EXPECT_TRUE(paletteSeen);
    // After painting, the pointer must be null again and every slot must hold its live value, or
    // other windows would be drawn in the settings palette.
    EXPECT_EQ(livePalette, nullptr);
    for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i].variable->rgb, live[i]) << slots[i].key;
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i].variable->rgb = before[i];
    w->kind = tradingWin;
}

TEST_F(Paint, WindowWithoutSurfaceOrTooSmallNeverBreaks) {
    w->cv = nullptr;
    paintWin(*w);
    EXPECT_TRUE(presents.empty());
    w->cv = &rec;
    // The title bar takes at least 30 DIPs, so a height of 31 leaves at most one for the tree, and
    // the smaller sizes leave nothing. Each size still has to end in one full present.
    for (PointF size : {PointF{10, 10}, PointF{0, 0}, PointF{200, 31}}) {
        rec.size = size;
        paint();
        ASSERT_EQ(presents.size(), 1u);
        EXPECT_TRUE(presents[0].full);
    }
}

}  // namespace
