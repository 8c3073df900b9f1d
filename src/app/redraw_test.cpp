#include "app/redraw.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/clipboard.h"
#include "app/layout_tree.h"
#include "app/win_os_fake.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/step_timer.h"
#include "ladder/panel.h"
#include "ladder/order_route.h"
#include "ladder/pos_view.h"
#include "recording_acc.h"
#include "settings/settings_values.h"
#include "ui/edit_state.h"

#include <cmath>

namespace {

struct Redraw : ::testing::Test {
    ShellState shell;
    std::uint64_t now = 100000;
    settings::Values savedValues = settings::values;
    void SetUp() override {
        diagHooks().tickMs = [this] { return now; };
        settings::values.dragfreeze = false;
        sizeMoveActive = false;
        // a copy in an earlier test leaves its notice up on the real clock
        clipNotice = ClipNotice{};
    }
    void TearDown() override {
        diagHooks() = DiagHooks{};
        settings::values = savedValues;
        sizeMoveActive = false;
        editState = EditState{};
        clipNotice = ClipNotice{};
    }
    Win* trading(int panels) {
        openWin(true, {0, 0, 800, 600}, false, tradingWin, nullptr);
        Win* w = winList.back();
        LayoutNode* t = w->tree;
        for (int i = 0; i < panels; ++i) {
            Panel* p = panelCreate(i == 0 ? "BNF:BTCUSDT" : "");
            if (i + 1 == panels) {
                t->ids = {p->id};
                break;
            }
            t->isSplit = 1;
            t->a = makeLayoutNode();
            t->a->parent = t;
            t->a->ids = {p->id};
            t->b = makeLayoutNode();
            t->b->parent = t;
            t = t->b;
        }
        return w;
    }
    int repaints(Win* w) {
        return static_cast<int>(std::count(shell.os.invalidated.begin(), shell.os.invalidated.end(), w->hwnd));
    }
    int decide(Win* w, bool forced = false) {
        const int before = repaints(w);
        redrawDecision({forced, 0});
        return repaints(w) - before;
    }
};

// The content hash changes exactly when what the window shows changes.
TEST_F(Redraw, ContentHashFollowsWhatIsShown) {
    Win* w = trading(2);
    Panel* p = activePanel(w->tree->a);
    std::uint64_t last = w->contentHash();
    auto changed = [&] {
        const std::uint64_t h = w->contentHash();
        const bool diff = h != last;
        last = h;
        return diff;
    };
    EXPECT_FALSE(changed());
    now += 999 - now % 1000;   // still the same second
    EXPECT_FALSE(changed());
    now += 1;
    EXPECT_TRUE(changed());    // every window changes once a second
    p->market->version.fetch_add(1);
    EXPECT_TRUE(changed());
    p->market->state.store(1);
    EXPECT_TRUE(changed());
    p->clusterVersion++;
    EXPECT_TRUE(changed());
    appJournal.changes.fetch_add(1);
    EXPECT_TRUE(changed());
    heldMode = {30, 0, 0, 0};
    EXPECT_TRUE(changed());
    latchedModes[p->id] = {31, 1, p->id, 0};
    EXPECT_TRUE(changed());
    clipNotice.untilMs = now + 500;
    EXPECT_TRUE(changed());
    now += 600 - now % 1000 + 1000;   // notice over, in a later second
    changed();
    // Panels that are not shown do not count; panel order does.
    Panel* hidden = panelCreate("BNF:ETHUSDT");
    w->tree->a->ids.push_back(hidden->id);
    EXPECT_FALSE(changed());   // only the shown panel of a leaf counts
    hidden->market->version.fetch_add(1);
    EXPECT_FALSE(changed());
    w->tree->a->active = 1;
    EXPECT_TRUE(changed());
    // The focused text field of this window: caret, text length, caret phase.
    std::wstring text = L"abc";
    editState.focused = true;
    editState.owner = w;
    editState.text = &text;
    editState.drawnMs = now;
    EXPECT_TRUE(changed());
    editState.caret = 2;
    EXPECT_TRUE(changed());
    text += L"d";
    EXPECT_TRUE(changed());
    editState.owner = nullptr;   // another window's field
    EXPECT_TRUE(changed());
    EXPECT_FALSE(changed());
    // A tool window hashes only the global inputs.
    openWin(false, {0, 0, 300, 200}, false, dealsWin, nullptr);
    Win* tool = winList.back();
    const std::uint64_t t = tool->contentHash();
    p->market->version.fetch_add(1);
    EXPECT_EQ(tool->contentHash(), t);
    clipNotice = ClipNotice{};
    heldMode = {};
}

// The shown ladder's orders and position reach the window's hash through
// the panel's caches: a new order counts once the 14 ms cache ran out, and
// only its price, quantity and stop flag count.
TEST_F(Redraw, ContentHashFoldsCachedOrdersAndPosition) {
    RecordingAcc demo;
    setAccounts({nullptr, &demo, nullptr});
    posViewClock = [this] { return static_cast<std::int64_t>(now); };
    Win* w = trading(1);
    std::uint64_t last = w->contentHash();
    auto changed = [&] {
        const std::uint64_t h = w->contentHash();
        const bool diff = h != last;
        last = h;
        return diff;
    };
    UOrder o;
    o.id = "1";
    o.buy = true;
    o.price = 100;
    o.qty = 2;
    demo.resting = {o};
    now += 14;   // the cached list still serves
    EXPECT_FALSE(changed());
    now += 1;
    EXPECT_TRUE(changed());
    demo.resting[0].id = "2";   // an id or side the window does not show
    demo.resting[0].buy = false;
    now += 15;
    EXPECT_FALSE(changed());
    demo.resting[0].stop = true;
    now += 15;
    EXPECT_TRUE(changed());
    demo.posQty = 3;
    demo.posEntry = 101;
    now += 15;
    EXPECT_TRUE(changed());
    EXPECT_FALSE(changed());
    posViewClock = nullptr;
    setAccounts({});
}

// The clock band's value of NaN with a target set is a slide-in still to run.
TEST_F(Redraw, UnsetClockBandWithATargetKeepsRedrawing) {
    Win* w = trading(1);
    Panel* p = activePanel(w->tree);
    p->clockBand = NAN;
    p->clockBandTarget = true;
    HashMix mix;
    hashTree(w->tree, mix);
    EXPECT_TRUE(mix.keepRedrawing);
    p->clockBandTarget = false;
    HashMix still;
    hashTree(w->tree, still);
    EXPECT_FALSE(still.keepRedrawing);
}

TEST_F(Redraw, ActiveTransitionRepaintsAtEveryDecision) {
    Win* w = trading(1);
    Panel* p = activePanel(w->tree);
    EXPECT_EQ(decide(w), 1);   // a new window: its stored hash is 0
    EXPECT_EQ(decide(w), 0);
    struct Case {
        float a, b;
        bool ta, tb, running;
    };
    const Case cases[] = {{0.5f, 0, true, false, true},  {0, 0.3f, false, false, true}, {0, 0, true, false, true},
                          {0, 1, false, false, true},    {0, 1, true, false, false},    {0, 0, false, false, false},
                          {1, 1, false, true, false}};
    for (const auto& c : cases) {
        p->posBar = c.a;
        p->clockBand = c.b;
        p->posBarTarget = c.ta;
        p->clockBandTarget = c.tb;
        decide(w);
        now += 5;
        const int n = decide(w) + decide(w);
        EXPECT_EQ(n > 0, c.running) << c.a << " " << c.b << " " << c.ta << c.tb;
    }
}

TEST_F(Redraw, ThrottlesManyPanelsMovesAndMinimised) {
    Win* big = trading(25);
    Win* small = trading(1);
    EXPECT_EQ(decide(big), 1);
    Panel* p = activePanel(big->tree->a);
    for (int step = 0; step < 6; ++step) {   // a market update every 10 ms
        now += 10;
        p->market->version.fetch_add(1);
        EXPECT_EQ(decide(big), 0) << step;
    }
    now += 10;   // 70 ms since the last repaint
    p->market->version.fetch_add(1);
    EXPECT_EQ(decide(big), 1);
    now += 10;
    p->market->version.fetch_add(1);
    EXPECT_EQ(decide(big, true), 1);   // a requested tick lifts the limit

    // While a window moves: the mover not at all unless sized, others every 200 ms.
    decide(small);
    sizeMoveActive = true;
    small->moving = 1;
    now += 1000;
    EXPECT_EQ(decide(small), 0);
    small->sizedWhileMoving = 1;
    EXPECT_EQ(decide(small), 1);
    small->moving = 0;
    small->sizedWhileMoving = 0;
    big->moving = 1;
    now += 100;
    activePanel(small->tree)->clusterVersion++;
    EXPECT_EQ(decide(small), 0);
    now += 100;
    EXPECT_EQ(decide(small), 1);
    settings::values.dragfreeze = true;
    now += 1000;
    EXPECT_EQ(decide(small, true), 0);
    sizeMoveActive = false;

    // A minimised window is not hashed; on restore it compares with the old hash.
    shell.os.iconic.insert(small->hwnd);
    now += 1000;
    EXPECT_EQ(decide(small), 0);
    const std::uint64_t stored = small->shownContentHash;
    shell.os.iconic.clear();
    EXPECT_EQ(decide(small), 1);
    EXPECT_NE(small->shownContentHash, stored);
}

TEST_F(Redraw, ForcedRepaintsAndTheCaretTimer) {
    Win* a = trading(1);
    openWin(false, {0, 0, 300, 200}, false, dealsWin, nullptr);
    Win* tool = winList.back();
    const std::uint32_t gen = viewGeneration;
    a->fullRedraw = 0;
    tool->fullRedraw = 0;
    invalidateAll();
    EXPECT_EQ(viewGeneration, gen + 1);
    EXPECT_EQ(repaints(a), 1);
    EXPECT_EQ(repaints(tool), 1);
    invalidateMain();
    EXPECT_TRUE(a->fullRedraw);
    EXPECT_FALSE(tool->fullRedraw);
    EXPECT_EQ(repaints(tool), 1);

    caretTimer();   // no foreground window of ours
    shell.os.fg = a->hwnd;
    caretTimer();   // a trading window without a caret
    EXPECT_EQ(repaints(a), 2);
    editState.focused = true;
    editState.owner = a;
    editState.drawnMs = now - 100;
    caretTimer();
    EXPECT_EQ(repaints(a), 3);
    shell.os.fg = tool->hwnd;
    caretTimer();
    EXPECT_EQ(repaints(tool), 2);
}

}  // namespace

namespace {

// The PnL window shows no clock: the seconds pass without a repaint, and the
// caret timer repaints it only while one of its fields is edited; what it
// shows changing (a journal entry here) still repaints it.
TEST_F(Redraw, ThePnlWindowRepaintsOnChangesOnly) {
    openWin(false, {0, 0, 880, 740}, false, finWin, nullptr);
    Win* fin = winList.back();
    openWin(false, {0, 0, 300, 200}, false, dealsWin, nullptr);
    Win* deals = winList.back();
    EXPECT_EQ(decide(fin), 1);   // a new window
    for (int s = 0; s < 3; ++s) {
        now += 1000;
        const int dealsBefore = repaints(deals);
        EXPECT_EQ(decide(fin), 0);
        EXPECT_EQ(repaints(deals), dealsBefore + 1) << "other windows keep their second";
    }
    appJournal.changes.fetch_add(1);
    EXPECT_EQ(decide(fin), 1);

    shell.os.fg = fin->hwnd;
    const int before = repaints(fin);
    caretTimer();
    EXPECT_EQ(repaints(fin), before);
    std::wstring text = L"5";
    editState.focused = true;
    editState.owner = fin;
    editState.text = &text;
    editState.drawnMs = now - 100;
    caretTimer();
    EXPECT_EQ(repaints(fin), before + 1);
}

}  // namespace
