#include "ui/notes_window.h"

#include <gtest/gtest.h>

#include <string>

#include "core/dates.h"
#include "core/journal.h"
#include "settings/settings_values.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

class Notes : public ::testing::Test {
protected:
    Win win;
    RecordingCanvas canvas;
    Journal journal;
    void SetUp() override {
        if (!uiText) makeFixedFormats();
        win.cv = &canvas;
        // Room for exactly 10 rows: trunc((278 - 50 - 8) / 22) = 10.
        win.clientRect = {0, 0, 600, 278};
        journal.clockSec = [] { return std::int64_t{1760000000}; };
        notesErrorsOnly = false;
        notesScroll = 0;
        tabClicks.clear();
        hover = Hover{};
    }
    void TearDown() override {
        win.cv = nullptr;
        tabClicks.clear();
        notesErrorsOnly = false;
        notesScroll = 0;
        settings::values = settings::Values{};
    }
    std::vector<DrawCall> textsIn(float left) const {
        std::vector<DrawCall> out;
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.rect.left == left) out.push_back(c);
        return out;
    }
    void paint() {
        canvas.calls.clear();
        drawNotes(win, journal);
    }
};

TEST_F(Notes, EmptyListTexts) {
    paint();
    ASSERT_EQ(textsIn(14).size(), 2u);   // the "Все" caption is centred in its button, not at 14
    EXPECT_EQ(textsIn(14).back().text, L"Событий пока нет.");
    journal.add("Заявка выставлена");
    clickTab(150, 20);   // "Ошибки"
    EXPECT_TRUE(notesErrorsOnly);
    paint();
    EXPECT_EQ(textsIn(14).back().text, L"Ошибок нет.");
    EXPECT_EQ(textsIn(88).size(), 0u);
}

TEST_F(Notes, NewestFirstScrollClampedAndResetByTheFilter) {
    for (int i = 0; i < 30; ++i) journal.add("e" + std::to_string(i), i % 10 == 0, i == 29);
    notesScroll = 25;
    paint();
    EXPECT_EQ(notesScroll, 20);
    std::vector<DrawCall> rows = textsIn(88);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front().text, L"e9");
    EXPECT_EQ(rows.back().text, L"e0");
    EXPECT_EQ(rows.back().colour, colorF(th::red.rgb, 1));     // an error entry
    EXPECT_EQ(rows.front().colour, colorF(th::text.rgb, 1));
    EXPECT_EQ(rows[3].rect.top, 50 + 3 * 22);
    EXPECT_EQ(textsIn(14)[1].text, clockText(1760000000LL * 1000, false));
    // Every second row is shaded.
    int shaded = 0;
    for (const DrawCall& c : canvas.calls) shaded += c.kind == DrawCall::Fill && c.colour == colorF(th::panel.rgb, 1);
    EXPECT_EQ(shaded, 5);

    notesScroll = 0;
    paint();
    EXPECT_EQ(textsIn(88).front().text, L"e29");   // a quiet entry is listed too
    notesScroll = 7;
    clickTab(150, 20);
    EXPECT_EQ(notesScroll, 0);
    paint();
    rows = textsIn(88);
    ASSERT_EQ(rows.size(), 3u);   // e20, e10, e0
    EXPECT_EQ(rows[0].text, L"e20");
    notesScroll = 5;
    paint();
    EXPECT_EQ(notesScroll, 0);    // fewer entries than rows: no scroll
}

TEST_F(Notes, AWindowShorterThanOneRowStillShowsOne) {
    win.clientRect = {0, 0, 300, 20};
    journal.add("a");
    journal.add("b");
    notesScroll = 9;
    paint();
    EXPECT_EQ(notesScroll, 1);
    ASSERT_EQ(textsIn(88).size(), 1u);
    EXPECT_EQ(textsIn(88)[0].text, L"a");
}

TEST(NotesWheel, ThreeRowsANotchNeverAboveTheNewest) {
    struct Case {
        int start, notches, want;
    };
    const Case cases[] = {{0, -1, 3}, {10, 2, 4}, {2, 3, 0}, {5, 0, 5}, {5, -1, 8}, {0, 1, 0}};
    for (const Case& c : cases) {
        notesScroll = c.start;
        notesWheel(c.notches);
        EXPECT_EQ(notesScroll, c.want) << c.start << " " << c.notches;
    }
    notesScroll = 0;
}

class Plaque : public Notes {};

TEST_F(Plaque, WrapsIntoAtMostFourLinesInABoxAboveTheBottom) {
    settings::values.plqfs[2] = 10.5f;   // s = 1: 7.2 px a character, 18 px a line
    // 200 px wide: m = trunc((192 - 16) / 7.2) = 24.
    EXPECT_EQ(plaqueLineChars(0, 200), 24u);
    EXPECT_EQ(plaqueLineChars(0, 40), 4u);   // a very narrow panel still wraps at 4
    drawPlaque(win, 0, 200, 500, std::wstring(60, L'x'), PlaqueKind::Error, th::plaque_text);
    ASSERT_FALSE(canvas.calls.empty());
    const DrawCall& box = canvas.calls[0];
    EXPECT_EQ(box.kind, DrawCall::FillRound);
    EXPECT_EQ(box.colour, colorF(th::plaque_err.rgb, 0.88f));
    EXPECT_FLOAT_EQ(box.rect.bottom, 496);
    EXPECT_FLOAT_EQ(box.rect.top, 496 - (3 * 18 + 8));
    EXPECT_FLOAT_EQ(box.rect.right - box.rect.left, 192);   // 7.2 x 24 + 24 is wider than the room
    const std::vector<std::wstring> texts = canvas.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], std::wstring(24, L'x'));
    EXPECT_EQ(texts[2], std::wstring(12, L'x'));

    canvas.calls.clear();
    drawPlaque(win, 0, 200, 500, std::wstring(24 * 5, L'y'), PlaqueKind::Normal, th::plaque_text);
    EXPECT_EQ(canvas.calls[0].colour, colorF(th::plaque_bg.rgb, 0.88f));
    ASSERT_EQ(canvas.texts().size(), 4u);
    EXPECT_EQ(canvas.texts()[3], std::wstring(24, L'y') + L"…");
    // The box never grows wider than the room between the edges.
    EXPECT_LE(canvas.calls[0].rect.right - canvas.calls[0].rect.left, 192);

    canvas.calls.clear();
    drawPlaque(win, 100, 300, 500, L"ab  cd", PlaqueKind::Normal, th::plaque_text);
    EXPECT_FLOAT_EQ(canvas.calls[0].rect.left, 200 - (7.2f * 5 + 24) / 2);
    EXPECT_FLOAT_EQ(canvas.calls[0].rect.top, 496 - 26);
    EXPECT_EQ(canvas.texts(), std::vector<std::wstring>{L"ab cd"});

    canvas.calls.clear();
    drawPlaque(win, 0, 200, 500, L"   ", PlaqueKind::Normal, th::plaque_text);
    EXPECT_TRUE(canvas.calls.empty());   // nothing to say: no empty box
}

}  // namespace

namespace {

TEST(StatusPick, NewestNotQuietEntryForItsTime) {
    Journal j;
    j.clockSec = [] { return std::int64_t{1760000000}; };
    statusPick(j, 1000);
    EXPECT_TRUE(statusMsg.text.empty());
    EXPECT_FALSE(statusActive(1000));
    j.add("Заявка выставлена", false, false, "BNF:BTCUSDT");
    j.add("Подбор цвета: здесь нет цвета темы", false, true);   // quiet: never a plaque
    statusPick(j, 1000);
    EXPECT_EQ(statusMsg.text, "Заявка выставлена");
    EXPECT_EQ(statusMsg.key, "BNF:BTCUSDT");
    EXPECT_EQ(statusMsg.seen, j.freshAdds.load());
    EXPECT_EQ(statusMsg.until, 3500u);
    EXPECT_TRUE(statusActive(3499));
    EXPECT_FALSE(statusActive(3500));
    j.add("ОШИБКА BNF — Insufficient margin", true);
    statusPick(j, 2000);
    EXPECT_TRUE(statusMsg.isError);
    EXPECT_EQ(statusMsg.until, 6500u);
    statusMsg = StatusMsg{};
}

TEST(MessagePlaque, ScreenerErrorsAndPlainTexts) {
    struct Case {
        const char* text;
        bool error;
        const wchar_t* shown;
        PlaqueKind kind;
        ThemeColor colour;
    };
    const Case cases[] = {
        {"Скринер BNF BTCUSDT -3.5%", false, L"-3.5%", PlaqueKind::Normal, th::plaque_scr_dn},
        {"Скринер BNF BTCUSDT +3.5%", false, L"+3.5%", PlaqueKind::Normal, th::plaque_scr_up},
        {"Скринер BNF BTCUSDT 3.5%", false, L"3.5%", PlaqueKind::Normal, th::plaque_scr_up},
        {"Скринер ", false, L"", PlaqueKind::Normal, th::plaque_scr_up},
        {"Заявка выставлена", false, L"Заявка выставлена", PlaqueKind::Normal, th::plaque_text},
        {"ОШИБКА BNF — Insufficient margin", true, L"недостаточно средств", PlaqueKind::Error, th::plaque_text},
        {"Нет связи — биржа", true, L"Нет связи — биржа", PlaqueKind::Error, th::plaque_text},
    };
    for (const Case& c : cases) {
        const MessagePlaque p = messagePlaque(c.text, c.error);
        EXPECT_EQ(p.text, c.shown) << c.text;
        EXPECT_EQ(p.kind, c.kind) << c.text;
        EXPECT_EQ(p.colour.rgb, c.colour.rgb) << c.text;
    }
}

TEST(LeafPlaque, RisesAboveThePositionLineAndTheBottomBar) {
    settings::values.plqfs[0] = 14.5f;   // round(22.475) = 22
    EXPECT_FLOAT_EQ(leafPlaqueBottom(500, 0, 0), 486);
    EXPECT_FLOAT_EQ(leafPlaqueBottom(500, 1, 1), 486 - 22 - 26);
    settings::values.plqfs[0] = 20;      // 31 px
    EXPECT_FLOAT_EQ(leafPlaqueBottom(500, 0.5f, 0), 486 - 15.5f);
    settings::values = settings::Values{};
}

}  // namespace
