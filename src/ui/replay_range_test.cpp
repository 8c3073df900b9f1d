#include "ui/replay_range.h"

#include <gtest/gtest.h>

#include "core/dates.h"
#include "ui/edit_state.h"
#include "ui/text_field.h"

namespace {

bool shift = false;
bool shiftOnly(int k) { return k == vk::shift && shift; }

class Range : public ::testing::Test {
protected:
    FieldSystem saved;
    void SetUp() override {
        saved = fieldSystem;
        fieldSystem = FieldSystem{};
        fieldSystem.keyHeld = shiftOnly;
        shift = false;
        reset();
        // A grid of 20 x 10 px cells at (100, 50); a strip of 1000 px over 1000 s.
        rwGrid = RwGrid{true, 100, 50, 100 + 24 * 20, 50 + 7 * 10, 100, 50, 20, 10};
        rwStrip = RwStrip{0, 200, 1000, 220, 1000000000, 1000000000 + 1000000};
    }
    void TearDown() override {
        fieldSystem = saved;
        reset();
    }
    static void reset() {
        rwFrom = rwTo = 0;
        rwFromText.clear();
        rwToText.clear();
        rwFocus = 0;
        rwPeriodError.clear();
        rwWeeksBack = 0;
        rwVideoBusy = false;
        rwDrag = RwDrag{};
        rwGrid = RwGrid{};
        rwStrip = RwStrip{};
        editState = EditState{};
        rwSearchText.clear();
        rwPaneMode = 0;
        rwListScroll = 0;
        rwSelKey.clear();
        rwSelText1.clear();
        rwSelText2.clear();
        rwChoiceState = 0;
        rwVideo = RwVideo{};
    }
    static void type(const std::wstring& s, std::int64_t now) {
        for (wchar_t c : s) rwTimeChar(c, now);
    }
    static float cellX(int hour) { return 100 + 20.0f * static_cast<float>(hour) + 5; }
    static float cellY(int row) { return 50 + 10.0f * static_cast<float>(row) + 5; }
};

TEST(Round20, HalfUp) {
    EXPECT_EQ(round20(9999), 0);
    EXPECT_EQ(round20(10000), 20000);
    EXPECT_EQ(round20(29999), 20000);
    EXPECT_EQ(round20(30000), 40000);
}

TEST_F(Range, AtLeastTwentySecondsInEitherOrder) {
    rwSetRange(50000, 10000);
    EXPECT_EQ(rwFrom, 10000);
    EXPECT_EQ(rwTo, 50000);
    rwSetRange(70000, 75000);
    EXPECT_EQ(rwTo, 90000);
    EXPECT_EQ(rwToText, dateTimeText(90000));
    // The field being typed in keeps the user's text.
    rwFocus = 1;
    rwFromText = L"20.10";
    rwSetRange(100000, 200000);
    EXPECT_EQ(rwFromText, L"20.10");
    EXPECT_EQ(rwToText, dateTimeText(200000));
}

TEST_F(Range, GridDragCoversWholeHoursBothWays) {
    // Row 5 is yesterday, row 4 the day before: a drag from 10:00 of the later
    // day back to 08:00 of the earlier one.
    ASSERT_TRUE(rwGridClick(cellX(10), cellY(5)));
    EXPECT_EQ(rwFrom, dayHourMs(5, 10));
    EXPECT_EQ(rwTo, dayHourMs(5, 10) + hourMs);
    EXPECT_TRUE(rwDragRange(cellX(8), cellY(4)));
    EXPECT_EQ(rwFrom, dayHourMs(4, 8));
    EXPECT_EQ(rwTo, dayHourMs(5, 11));
    // Beyond the grid the drag stays on its edge cells.
    rwDragRange(-500, 900);
    EXPECT_EQ(rwFrom, dayHourMs(5, 10));
    EXPECT_EQ(rwTo, dayHourMs(6, 1));
    EXPECT_EQ(dayHourMs(6, 0), daysAgoMs(0));
}

TEST_F(Range, ShiftClickExtendsOrStartsAnHour) {
    shift = true;
    rwGridClick(cellX(3), cellY(2));
    EXPECT_EQ(rwFrom, dayHourMs(2, 3));   // no range yet: a new hour
    EXPECT_EQ(rwDrag.mode, 1);
    rwDrag = RwDrag{};
    rwGridClick(cellX(6), cellY(2));
    EXPECT_EQ(rwFrom, dayHourMs(2, 3));
    EXPECT_EQ(rwTo, dayHourMs(2, 7));
    EXPECT_EQ(rwDrag.mode, 0);
}

TEST_F(Range, PressesOutsideTheGridCellsAndWhileAVideoRuns) {
    rwGrid.x1 += 40;   // a box wider than 24 columns
    EXPECT_FALSE(rwGridClick(100 + 24 * 20 + 5, cellY(1)));
    rwVideoBusy = true;
    EXPECT_FALSE(rwGridClick(cellX(1), cellY(1)));
}

TEST_F(Range, StripEdgesWholeRangeAndNearerEdge) {
    const std::int64_t t0 = rwStrip.t0;
    rwSetRange(t0 + 300000, t0 + 600000);   // x 300 to 600
    struct Case {
        float x;
        int mode;
    };
    const Case cases[] = {{307, 2}, {593, 3}, {308, 4}, {450, 4}};
    for (const Case& c : cases) {
        EXPECT_TRUE(rwGridClick(c.x, 210));
        EXPECT_EQ(rwDrag.mode, c.mode) << c.x;
    }
    rwSetRange(t0 + 300000, t0 + 306000);   // both edges within 7 px
    rwGridClick(303, 210);
    EXPECT_EQ(rwDrag.mode, 2);
    rwSetRange(t0 + 300000, t0 + 600000);
    rwGridClick(100.5f, 210);                // outside: the nearer edge moves there
    EXPECT_EQ(rwDrag.mode, 0);
    EXPECT_EQ(rwFrom, t0 + 100000 + 0);     // round20(t0 + 100500) with t0 on a 20-s boundary
    EXPECT_EQ(rwTo, t0 + 600000);
    EXPECT_FALSE(rwGridClick(500, 240));     // below the strip
}

TEST_F(Range, EdgeDragsSnapAndKeepTwentySeconds) {
    const std::int64_t t0 = rwStrip.t0;
    rwSetRange(t0 + 300000, t0 + 600000);
    rwGridClick(300, 210);                 // the left edge
    rwDragRange(900, 210);                 // far past the right edge
    EXPECT_EQ(rwFrom, t0 + 580000);
    EXPECT_EQ(rwTo, t0 + 600000);
    rwDragRange(310.5f, 210);             // +10.5 s: to the nearest 20-s mark
    EXPECT_EQ(rwFrom, t0 + 320000);
    rwDrag = RwDrag{};
    EXPECT_FALSE(rwDragRange(0, 0));
    rwGridClick(450, 210);                 // the whole range
    rwDragRange(400, 210);
    EXPECT_EQ(rwFrom, t0 + 280000);
    EXPECT_EQ(rwTo, t0 + 560000);
}

TEST_F(Range, DurationButtons) {
    const std::int64_t now = 1760000012345LL;
    rwDuration(5, now);
    EXPECT_EQ(rwFrom, round20(now - 300000));
    EXPECT_EQ(rwTo - rwFrom, 300000);
    const std::int64_t start = rwFrom;
    rwDuration(60, now + 999999);
    EXPECT_EQ(rwFrom, start);
    EXPECT_EQ(rwTo - rwFrom, 3600000);
}

// A whole local second far from any change of daylight saving.
constexpr std::int64_t typedNow = 1760000000000LL;

TEST_F(Range, TypedPeriodAppliesOnEnterInCanonicalForm) {
    rwFocusFrom(typedNow);
    EXPECT_EQ(rwFromText, dateTimeText(round20(typedNow - 900000)));   // empty fields start as the last 15 min
    rwFromText.clear();
    const std::wstring from = dateTimeText(typedNow - 600000), to = dateTimeText(typedNow);
    type(from, typedNow);
    EXPECT_EQ(rwFromText, from);
    EXPECT_TRUE(rwTimeKey(vk::tab, typedNow));
    EXPECT_EQ(rwFocus, 2);
    // Letters never reach a time field; the period is checked after each character.
    type(L"x" + to + L"y", typedNow);
    EXPECT_EQ(rwToText, to);
    EXPECT_TRUE(rwPeriodError.empty());
    EXPECT_EQ(rwFrom, typedNow - 600000);
    EXPECT_EQ(rwTo, typedNow);
    EXPECT_TRUE(rwTimeKey(vk::enter, typedNow));
    EXPECT_EQ(rwFocus, 0);
    EXPECT_EQ(rwFromText, dateTimeText(typedNow - 600000));
    EXPECT_FALSE(rwTimeKey('A', typedNow));
}

// A field with impossible values is refused: the range stays, Enter does not
// apply it, Esc puts back both fields from the stored range.
TEST_F(Range, ImpossibleTimesAreRefusedAndEscRestores) {
    rwSetRange(typedNow - 600000, typedNow);
    const std::wstring storedFrom = rwFromText, storedTo = rwToText;
    const std::wstring bad[] = {
        L"32.10.2025  10:00:00", L"29.02.2025  10:00:00", L"10.13.2025  10:00:00", L"10.10.2025  24:00:00",
        L"10.10.2025  10:60:00", L"10.10.2025  10:00:60", L"10.10.1969  10:00:00", L"99999999999999999999999",
        L"-1.-1.-1  -1:-1:-1",   L"::::::",               L"",
    };
    for (const std::wstring& text : bad) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        rwFocus = 1;
        rwFromText = text;
        rwTimeKey(vk::enter, typedNow);
        EXPECT_EQ(rwFocus, 1);
        EXPECT_EQ(rwPeriodError, L"не понял время — например 20.10.2026 14:20:00");
        EXPECT_EQ(rwFrom, typedNow - 600000);
        EXPECT_EQ(rwTo, typedNow);
        EXPECT_TRUE(rwTimeKey(vk::escape, typedNow));
        EXPECT_EQ(rwFocus, 0);
        EXPECT_TRUE(rwPeriodError.empty());
        EXPECT_EQ(rwFromText, storedFrom);
        EXPECT_EQ(rwToText, storedTo);
    }
    // Typed character by character, every prefix is checked as it comes; a
    // prefix that reads as a time may take the range, an impossible one never.
    for (const std::wstring& text : bad) {
        rwFocus = 1;
        rwFromText.clear();
        type(text, typedNow);
        EXPECT_LE(rwFromText.size(), 24u);
        EXPECT_LE(rwFrom, rwTo - 1);
    }
    rwFocus = 0;
    rwSetRange(typedNow - 600000, typedNow);
    // "to" not after "from": refused with its own text.
    rwFocus = 2;
    rwToText.clear();
    type(dateTimeText(typedNow - 600000), typedNow);
    EXPECT_EQ(rwPeriodError, L"«По» должно быть позже «С»");
    EXPECT_EQ(rwTo, typedNow);
    // The field holds at most 24 characters.
    type(L"1111111111111111111111111111", typedNow);
    EXPECT_EQ(rwToText.size(), 24u);
    // Backspace edits and checks again.
    rwToText = dateTimeText(typedNow + 60000) + L"0";
    EXPECT_TRUE(rwTimeKey(vk::back, typedNow));
    EXPECT_TRUE(rwPeriodError.empty());
    EXPECT_EQ(rwTo, typedNow + 60000);
}

TEST_F(Range, CoinSearchTakesCharactersWithoutATimeField) {
    rwListScroll = 7;
    type(L"bt", typedNow);
    EXPECT_EQ(rwFocus, 3);
    EXPECT_EQ(rwSearchText, L"bt");
    EXPECT_EQ(rwListScroll, 0);
    rwPaneMode = 1;
    type(L"с\x01", typedNow);   // Cyrillic "с" is the C key; control characters are dropped
    EXPECT_EQ(rwSearchText, L"btc");
    rwListScroll = 3;
    EXPECT_TRUE(rwTimeKey(vk::back, typedNow));
    EXPECT_EQ(rwSearchText, L"bt");
    EXPECT_EQ(rwListScroll, 0);
    type(std::wstring(40, L'x'), typedNow);
    EXPECT_EQ(rwSearchText.size(), 24u);
    EXPECT_TRUE(rwTimeKey(vk::escape, typedNow));   // clears, the focus stays
    EXPECT_TRUE(rwSearchText.empty());
    EXPECT_EQ(rwFocus, 3);
    EXPECT_TRUE(rwTimeKey(vk::escape, typedNow));   // leaves the empty field
    EXPECT_EQ(rwFocus, 0);
    rwSearchText = L"eth";
    EXPECT_TRUE(rwTimeKey(vk::escape, typedNow));   // no focus: Esc still clears a search
    EXPECT_TRUE(rwSearchText.empty());
    EXPECT_FALSE(rwTimeKey(vk::escape, typedNow));
}

TEST_F(Range, VideoFieldsTakeTheirCharacters) {
    rwVideo.open = true;
    rwVideo.field = 3;
    type(L"1.5:0", typedNow);
    EXPECT_EQ(rwVideo.text[2], L"150");
    rwVideo.field = 1;
    rwVideo.text[0] = L"old";
    rwVideo.replaceOnKey = true;
    type(L"20.10.2026 14:20:00x", typedNow);
    EXPECT_EQ(rwVideo.text[0], L"20.10.2026 14:20:00");
    EXPECT_FALSE(rwVideo.replaceOnKey);
    type(L"1234567", typedNow);
    EXPECT_EQ(rwVideo.text[0].size(), 22u);
    EXPECT_TRUE(rwVideo.text[1].empty());
    EXPECT_TRUE(rwSearchText.empty());   // nothing went to the pane under it
}

TEST_F(Range, ChoosingAnotherRowClearsTheRange) {
    rwSelect("BNF:BTCUSDT", L"BTC", L"USDT");
    rwSetRange(typedNow - 600000, typedNow);
    rwChoiceState = 4;
    rwFocus = 3;
    rwSelect("BNF:BTCUSDT", L"BTC", L"USDT");   // the same row keeps everything but the search focus
    EXPECT_EQ(rwFrom, typedNow - 600000);
    EXPECT_EQ(rwChoiceState, 4);
    EXPECT_EQ(rwFocus, 0);
    rwSelect("BYF:ETHUSDT", L"ETH", L"USDT");
    EXPECT_EQ(rwSelKey, "BYF:ETHUSDT");
    EXPECT_EQ(rwSelText1, L"ETH");
    EXPECT_EQ(rwFrom, 0);
    EXPECT_EQ(rwTo, 0);
    EXPECT_TRUE(rwFromText.empty());
    EXPECT_TRUE(rwToText.empty());
    EXPECT_EQ(rwChoiceState, 0);
}

}  // namespace
