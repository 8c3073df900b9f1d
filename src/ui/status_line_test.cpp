/*
 * Tests the status plaques by painting two fake windows onto recording canvases and reading back
 * the boxes, colours and texts drawn. The fixture replaces the clock, the journal and the shell
 * callbacks, so a test sets the scene by editing the ladders map, the window under the mouse or
 * nowMs and then calls paint. The message state, the window list, the tick hook and the settings
 * are program-wide, so SetUp and TearDown reset them to keep one test from leaking into the next.
 */
#include "ui/status_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/journal.h"
#include "core/step_timer.h"
#include "settings/settings_values.h"
#include "ui/notes_window.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

// At namespace scope, so the clock lambda in SetUp can read it without a capture.
std::uint64_t nowMs = 100000;

// Two trading windows of ladders: window A split side by side into leaves of
// panels 1 (BNF:BTCUSDT) and 2 (BNF:ETHUSDT), window B one leaf of panel 3
// (BNF:BTCUSDT again).
class StatusLineTest : public ::testing::Test {
protected:
    Win a, b;
    RecordingCanvas ca, cb;
    Journal journal;
    std::map<std::int32_t, StatusLadder> ladders;
    // What hoverWin returns; null stands for no window under the mouse.
    Win* under = nullptr;
    StatusSources src;

    static LayoutNode* leaf(std::int32_t id, RectF r) {
        LayoutNode* n = makeLayoutNode();
        n->ids = {id};
        n->rect = r;
        return n;
    }
    void SetUp() override {
        if (!uiText) makeFixedFormats();
        nowMs = 100000;
        diagHooks().tickMs = [] { return nowMs; };
        // statusMsg outlives the fixture: a message or counter left from an earlier test would
        // hide or replace the one under test.
        statusMsg = StatusMsg{};
        journal.clockSec = [] { return std::int64_t{1760000000}; };
        a.cv = &ca;
        b.cv = &cb;
        a.main = 1;
        b.main = 1;
        LayoutNode* root = makeLayoutNode();
        root->isSplit = 1;
        root->a = leaf(1, {0, 30, 300, 600});
        root->b = leaf(2, {300, 30, 600, 600});
        root->a->parent = root->b->parent = root;
        a.tree = root;
        b.tree = leaf(3, {0, 30, 400, 500});
        ladders[1] = ladder(1, "BNF:BTCUSDT");
        ladders[2] = ladder(2, "BNF:ETHUSDT");
        ladders[3] = ladder(3, "BNF:BTCUSDT");
        // Looks up the leaf's first panel id and copies the entry out. Tests can therefore change
        // or erase a map entry between paints and see the effect at once.
        src.ladderOf = [this](const LayoutNode& n, StatusLadder& out) {
            if (n.ids.empty()) return false;
            auto it = ladders.find(n.ids[0]);
            if (it == ladders.end()) return false;
            out = it->second;
            return true;
        };
        src.hoverWin = [this] { return under; };
        src.journal = &journal;
        // The order counts: b is the last main window, which a message without a symbol falls back
        // to.
        winList = {&a, &b};
    }
    void TearDown() override {
        // The list holds pointers to members of this fixture, so it must be emptied before they
        // are destroyed.
        winList.clear();
        a.cv = b.cv = nullptr;
        statusMsg = StatusMsg{};
        diagHooks().tickMs = nullptr;
        settings::values = settings::Values{};
    }
    static StatusLadder ladder(std::int32_t id, const std::string& key) {
        StatusLadder p;
        p.id = id;
        p.key = key;
        p.hasMarket = true;
        p.pair = L"BTC/USDT";
        return p;
    }
    // Paints a before b, both against the same statusMsg: the first paint picks a new entry and
    // the second one reuses it. The old calls are cleared so that each check sees one pass only.
    void paint() {
        ca.calls.clear();
        cb.calls.clear();
        drawWinStatus(a, 600, 600, src);
        drawWinStatus(b, 400, 500, src);
    }
    // The plaque boxes drawn: their centre x, in drawing order.
    static std::vector<float> boxCentres(const RecordingCanvas& c) {
        // A plaque's box is its rounded fill, so counting those fills counts plaques, and the
        // centre tells which leaf or window each one belongs to.
        std::vector<float> out;
        for (const DrawCall& d : c.calls)
            if (d.kind == DrawCall::FillRound) out.push_back((d.rect.left + d.rect.right) / 2);
        return out;
    }
    static ColorF boxColour(const RecordingCanvas& c) {
        for (const DrawCall& d : c.calls)
            if (d.kind == DrawCall::FillRound) return d.colour;
        // No plaque gives a default colour.
        return {};
    }
};

TEST_F(StatusLineTest, SymbolMessageOnEveryLadderOfItsSymbolNeverOnTheWindow) {
    journal.add("Заявка выставлена", false, false, "BNF:BTCUSDT");
    under = &a;
    paint();
    EXPECT_EQ(statusMsg.until, 100000u + statusShowMs);   // picked at the first paint after the entry
    // Leaf 1 spans 0 to 300, hence centre 150. A plaque on the ETHUSDT leaf would add 450, one on
    // the window 300.
    EXPECT_EQ(boxCentres(ca), std::vector<float>{150});   // leaf of panel 1 only
    EXPECT_EQ(boxCentres(cb), std::vector<float>{200});   // panel 3 shows the same symbol
    EXPECT_EQ(ca.texts(), std::vector<std::wstring>{L"Заявка выставлена"});

    // Lands exactly on the deadline, which pins that a message is already over at its last
    // millisecond.
    nowMs += statusShowMs;   // the deadline passed: nothing shows any more
    paint();
    EXPECT_TRUE(ca.calls.empty());
    EXPECT_TRUE(cb.calls.empty());
}

// Unlike the ladder case, exactly one window may show this message, so each step checks that the
// other canvas stayed empty.
TEST_F(StatusLineTest, MessageWithoutSymbolOnTheWindowUnderTheMouseElseTheLastMainWindow) {
    journal.add("Нет связи с сервером", true);
    under = &a;
    paint();
    ASSERT_EQ(boxCentres(ca), std::vector<float>{300});   // centred over the whole width
    EXPECT_TRUE(cb.calls.empty());
    EXPECT_EQ(ca.calls[0].colour, colorF(th::plaque_err.rgb, 0.88f));
    // The window plaque is anchored 8 px above the bottom, and the box itself ends 4 px higher.
    EXPECT_FLOAT_EQ(ca.calls[0].rect.bottom, 600 - 8 - 4);
    EXPECT_EQ(statusMsg.until, 100000u + statusErrorShowMs);

    under = nullptr;   // nothing under the mouse: the last main window of the list
    paint();
    EXPECT_TRUE(ca.calls.empty());
    EXPECT_EQ(boxCentres(cb), std::vector<float>{200});
    // Takes b out of the main windows, so the fallback has to move to a.
    b.main = 0;
    paint();
    EXPECT_EQ(boxCentres(ca), std::vector<float>{300});
    EXPECT_TRUE(cb.calls.empty());
}

// The window plaque takes the journal text as it is, whereas a ladder's plaque would cut this
// error to its short phrase.
TEST_F(StatusLineTest, WindowPlaqueShowsTheWholeErrorText) {
    const std::string text = "ОШИБКА BNF — Insufficient margin";
    journal.add(text, true);
    under = &b;
    paint();
    std::wstring shown;
    // Wrapping drops the blank at a line break; joining the lines with one blank restores the
    // sentence wherever the breaks fell.
    for (const std::wstring& t : cb.texts()) shown += (shown.empty() ? L"" : L" ") + t;
    EXPECT_EQ(shown, L"ОШИБКА BNF — Insufficient margin");
}

// The clock stands still, so the message stays active through all rows and each later state has to
// win over it. The fourth row has no market and so names the symbol key instead of the pair.
TEST_F(StatusLineTest, ModeBeforeDisconnectBeforeStaleBookBeforeMessage) {
    journal.add("ОШИБКА BNF — BTCUSDT: Invalid key", true, false, "BNF:BTCUSDT");
    struct Case {
        std::int32_t mode;
        bool down, hasMarket, stale;
        const wchar_t* shown;
        bool error;
    };
    const Case cases[] = {
        {-1, false, true, false, L"BTCUSDT: неверный ключ", true},
        {-1, false, true, true, L"На бирже нет заявок", false},
        {-1, true, true, true, L"Disconnect BTC/USDT", true},
        {-1, true, false, false, L"Disconnect BNF:BTCUSDT", true},
        {3, true, true, true, L"Стоп-маркет", false},
    };
    under = &b;
    for (const Case& c : cases) {
        StatusLadder& p = ladders[3];
        p.modeAction = c.mode;
        p.modeName = L"Стоп-маркет";
        p.down = c.down;
        p.hasMarket = c.hasMarket;
        p.bookStale = c.stale;
        paint();
        std::wstring shown;
        for (const std::wstring& t : cb.texts()) shown += (shown.empty() ? L"" : L" ") + t;
        EXPECT_EQ(shown, c.shown) << c.mode << c.down << c.stale;
        // The colour is checked apart from the text: a disconnect and an error message use the
        // error plaque, the stale book and the mode the normal one.
        EXPECT_EQ(boxColour(cb), colorF((c.error ? th::plaque_err : th::plaque_bg).rgb, 0.88f)) << c.mode << c.down;
    }
}

TEST_F(StatusLineTest, StatusLineOnlyForTheStaleBookOrItsOwnMessage) {
    LayoutNode* leaf2 = a.tree->b;   // panel 2: BNF:ETHUSDT
    EXPECT_FALSE(statusLine(a, *leaf2, src));
    journal.add("Заявка выставлена", false, false, "BNF:BTCUSDT");
    // statusLine never picks a message itself. Painting window b does it here, and the shared
    // result then serves window a.
    drawWinStatus(b, 400, 500, src);   // picks
    ca.calls.clear();
    EXPECT_FALSE(statusLine(a, *leaf2, src));
    EXPECT_TRUE(ca.calls.empty());
    EXPECT_TRUE(statusLine(a, *a.tree->a, src));
    ladders[2].bookStale = true;
    EXPECT_TRUE(statusLine(a, *leaf2, src));
    ladders.erase(2);   // not a ladder (or no panel): nothing
    EXPECT_FALSE(statusLine(a, *leaf2, src));
    // An empty std::function must be tested before it is called, since calling it would throw.
    StatusSources none;   // no shell installed: no ladders at all
    EXPECT_FALSE(statusLine(a, *a.tree->a, none));
}

TEST_F(StatusLineTest, PlaqueRisesAboveThePositionLineAndTheBottomBar) {
    settings::values.plqfs[0] = 14.5f;   // round(1.55 x 14.5) = 22
    journal.add("Заявка выставлена", false, false, "BNF:BTCUSDT");
    struct Case {
        float positionFade, barFade, bottom;
    };
    // Leaf 3 ends at 500 and its plaque is anchored 14 px above that. Each fade scales its own
    // lift: at 0.5 and 0.5 the plaque rises by 22 / 2 = 11 and 26 / 2 = 13, giving 462.
    const Case cases[] = {{0, 0, 500 - 14}, {1, 0, 500 - 14 - 22}, {1, 1, 500 - 14 - 22 - 26}, {0.5f, 0.5f, 500 - 14 - 11 - 13}};
    for (const Case& c : cases) {
        ladders[3].positionFade = c.positionFade;
        ladders[3].barFade = c.barFade;
        paint();
        ASSERT_FALSE(cb.calls.empty());
        // The box ends 4 px above the anchor.
        EXPECT_FLOAT_EQ(cb.calls[0].rect.bottom, c.bottom - 4) << c.positionFade << " " << c.barFade;
    }
}

TEST_F(StatusLineTest, WalkVisitsEveryLeafAThenB) {
    // A split whose B side is split again: leaves 1, then 2 and 4 in order.
    LayoutNode* right = a.tree->b;
    LayoutNode* split = makeLayoutNode();
    split->isSplit = 1;
    split->dir = 1;
    // The old B leaf becomes the A side of the new split, so the expected order is 1, 2, 4
    // although leaf 4 was added last.
    split->a = right;
    split->b = leaf(4, {300, 300, 600, 600});
    split->parent = a.tree;
    right->parent = split->b->parent = split;
    a.tree->b = split;
    // A mode plaque shows the ladder's own modeName, so one distinct word per leaf turns the
    // recorded texts into the visiting order.
    for (std::int32_t id : {1, 2}) ladders[id].modeAction = 3;
    ladders[4] = ladder(4, "BNF:SOLUSDT");
    ladders[4].modeAction = 3;
    ladders[1].modeName = L"один";
    ladders[2].modeName = L"два";
    ladders[4].modeName = L"три";
    ca.calls.clear();
    statusWalk(a, a.tree, src);
    EXPECT_EQ(ca.texts(), (std::vector<std::wstring>{L"один", L"два", L"три"}));
    ca.calls.clear();
    statusWalk(a, nullptr, src);
    EXPECT_TRUE(ca.calls.empty());
}

TEST_F(StatusLineTest, NoNewEntryNoNewPick) {
    journal.add("Заявка выставлена", false, false, "BNF:BTCUSDT");
    paint();
    nowMs += 1000;
    journal.add("Подбор цвета: здесь нет цвета темы", false, true);   // quiet: the counter stays
    paint();
    // Had the quiet entry caused a second pick, the deadline would be 1000 ms later.
    EXPECT_EQ(statusMsg.until, 100000u + statusShowMs);   // the deadline counts from the picking paint
}

}  // namespace
