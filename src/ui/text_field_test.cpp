/*
 * Drives the text field without a window system and checks the string, the edit state and the
 * recorded drawing calls. A typical test draws a string as the focused field, sets the selection
 * by hand, offers a press, key or paste, and compares what is left. The drawing has to come first,
 * because the key and press handlers act on the field drawn focused last. The fixture puts a fake
 * keyboard, clipboard, clock and text measure in place of the real ones, so results rest on whole
 * numbers: a unit is 10 px wide and time moves only when a test adds to the tick.
 */
#include "ui/text_field.h"

#include <gtest/gtest.h>

#include "core/step_timer.h"
#include "ui/input_box.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"

namespace {

// With this measure, unit i of a text spans 10i to 10i+10 px from the text's left edge, whatever
// the format, so expected positions can be worked out by hand.
float tenPerUnit(const TextFormat*, const std::wstring& s) { return 10.0f * static_cast<float>(s.size()); }

// The field state, the system side and the tick are process-wide: each test
// gets a fixed tick, no keys held, a clipboard of its own, and leaves
// everything as it found it.
struct Sys {
    // Static because FieldSystem holds plain function pointers, which cannot carry an object. The
    // values therefore outlast a test, and SetUp has to reset them.
    static inline bool shift = false, ctrl = false, caps = false;
    static inline bool clipWorks = true;
    static inline std::wstring clip;
    static inline int puts = 0;
    static bool held(int k) { return (k == vk::shift && shift) || (k == vk::control && ctrl); }
    static bool toggled(int k) { return k == vk::capital && caps; }
    static std::uint32_t dbl() { return 500; }
    static std::wstring get(void*) { return clip; }
    // Counts the attempt before it can fail, so a test can tell a refused put from one that was
    // not tried.
    static bool put(void*, const std::wstring& t) {
        ++puts;
        if (!clipWorks) return false;
        clip = t;
        return true;
    }
};

class Field : public ::testing::Test {
protected:
    std::uint64_t now = 100000;
    Win win;
    RecordingCanvas canvas;
    TextFormat format;
    FieldSystem saved;
    void SetUp() override {
        saved = fieldSystem;
        // The values follow the member order of FieldSystem; the null one is the mouse capture.
        fieldSystem = {Sys::held, Sys::toggled, Sys::dbl, nullptr, Sys::get, Sys::put};
        Sys::shift = Sys::ctrl = Sys::caps = false;
        Sys::clipWorks = true;
        Sys::clip.clear();
        Sys::puts = 0;
        editState = EditState{};
        inputBox = InputBox{};
        textMeasureHook = tenPerUnit;
        // The hook reads the member on each call, so a test moves time by adding to now. It
        // captures this, so TearDown must replace it before the fixture is destroyed.
        diagHooks().tickMs = [this] { return now; };
        win.cv = &canvas;
        format.size = 12;
    }
    void TearDown() override {
        fieldSystem = saved;
        editState = EditState{};
        inputBox = InputBox{};
        textMeasureHook = nullptr;
        diagHooks() = DiagHooks{};
        win.cv = nullptr;
    }
    // In the default rectangle the text starts at x = 100, so with no scroll the caret before unit
    // i stands at 100 + 10i.
    void draw(std::wstring& s, RectF r = {100, 10, 300, 36}, SelectAll all = SelectAll::No,
              const FieldRule& rule = {}, Password pw = Password::No) {
        editText(win, r, s, Focus::Yes, ThemeColor{0xFFFFFF, -1}, &format, pw, all, rule);
    }
    // editKey gets no modifiers as arguments; it asks the field system for them. They are held for
    // this one call and released after it, so they cannot leak into the next key or press.
    bool key(int k, bool ctrl = false, bool shift = false) {
        Sys::ctrl = ctrl;
        Sys::shift = shift;
        const bool taken = editKey(&win, k);
        Sys::ctrl = Sys::shift = false;
        return taken;
    }
    // Writes both ends as given, without clamping. Call it after the drawing, since a first focus
    // places the caret itself and would overwrite them.
    void select(int anchor, int caret) {
        editState.anchor = anchor;
        editState.caret = caret;
    }
};

TEST_F(Field, FirstFocusPutsTheCaretAtTheEndOrSelectsAll) {
    std::wstring s = L"hello";
    draw(s);
    EXPECT_TRUE(fieldActive(s));
    EXPECT_EQ(editState.caret, 5);
    EXPECT_EQ(editState.anchor, 5);
    std::wstring t = L"abc";
    draw(t, {100, 50, 300, 76}, SelectAll::Yes);
    EXPECT_FALSE(fieldActive(s));
    EXPECT_EQ(editState.anchor, 0);
    EXPECT_EQ(editState.caret, 3);
    // Lapses 1500 ms after the last drawing.
    now += 1500;
    // Exactly 1500 ms have passed, which is already too long: the field stays active only while
    // the age is below fieldFocusMs.
    EXPECT_FALSE(fieldActive(t));
}

TEST_F(Field, AMoveOfMoreThanTwoPixelsIsANewFocus) {
    std::wstring s = L"hello";
    draw(s);
    select(1, 1);
    // A shift of exactly 2 px on each axis is still the same field, so the caret stays at 1. The
    // next drawing moves 3 px sideways and counts as a new focus, which sends the caret to the
    // end, 5.
    draw(s, {102, 12, 302, 38});
    EXPECT_EQ(editState.caret, 1);
    draw(s, {105, 12, 305, 38});
    EXPECT_EQ(editState.caret, 5);
}

TEST_F(Field, DrawsSelectionTextAndCaretInsideAClip) {
    std::wstring s = L"abcdef";
    draw(s, {100, 10, 300, 36}, SelectAll::Yes);
    // An assertion that stops the test, because the checks below index up to calls[3].
    ASSERT_GE(canvas.calls.size(), 4u);
    EXPECT_EQ(canvas.calls.front().kind, DrawCall::Clip);
    EXPECT_EQ(canvas.calls.back().kind, DrawCall::Unclip);
    EXPECT_EQ(canvas.calls[1].kind, DrawCall::Fill);
    // Six selected units make 60 px, from 100 to 160; the fill is inset 4 px from the field's top
    // and bottom.
    EXPECT_EQ(canvas.calls[1].rect, (RectF{100, 14, 160, 32}));
    EXPECT_EQ(canvas.texts(), std::vector<std::wstring>{L"abcdef"});
    // now / 265 = 377: bit 1 clear, so the caret shows at x = 160.5.
    EXPECT_EQ(canvas.calls[3].kind, DrawCall::Line);
    EXPECT_FLOAT_EQ(canvas.calls[3].rect.left, 160.5f);
    // A password draws bullets.
    canvas.calls.clear();
    std::wstring pw = L"key";
    draw(pw, {100, 50, 300, 76}, SelectAll::No, {}, Password::Yes);
    EXPECT_EQ(canvas.texts(), std::vector<std::wstring>{std::wstring(3, wchar_t(0x2022))});
}

TEST_F(Field, ScrollKeepsTheCaretInView) {
    std::wstring s(30, L'x');   // 300 px in a 100 px field
    draw(s, {0, 0, 100, 20});
    // The caret stands at 300 px in the text. Scrolled by 204 it shows at 96, which is 4 px inside
    // the right edge.
    EXPECT_FLOAT_EQ(editState.scroll, 204);
    select(0, 0);
    draw(s, {0, 0, 100, 20});
    EXPECT_FLOAT_EQ(editState.scroll, 0);
}

TEST_F(Field, CaretAtXTiesGoRight) {
    struct Case {
        float x;
        int want;
    };
    // The switch to the next caret place comes at the middle of a unit: 4.9 still gives 0 while 5
    // gives 1. Positions before the text or past it are held to 0 and to the length, 3.
    const Case cases[] = {{-5, 0}, {0, 0}, {4.9f, 0}, {5, 1}, {14, 1}, {15, 2}, {29, 3}, {31, 3}, {500, 3}};
    for (const Case& c : cases) EXPECT_EQ(caretAtX(&format, L"abc", c.x), c.want) << c.x;
    EXPECT_EQ(caretAtX(&format, L"", 50), 0);
}

TEST_F(Field, PressesPlaceSelectWordsAndAll) {
    std::wstring s = L"abc_def ghi";
    draw(s);
    // d is the fifth unit: 140..150 from the left edge 100.
    EXPECT_TRUE(editClick(&win, 144, 20));
    EXPECT_EQ(editState.caret, 4);
    EXPECT_TRUE(editState.dragSelect);
    now += 100;
    // 1 px and 100 ms from the first press, so this is a double press. It selects 0 to 7 because
    // the underscore counts as part of the word; the third press takes the whole text.
    EXPECT_TRUE(editClick(&win, 145, 21));
    EXPECT_EQ(editState.anchor, 0);
    EXPECT_EQ(editState.caret, 7);
    now += 100;
    EXPECT_TRUE(editClick(&win, 145, 21));
    EXPECT_EQ(editState.pressCount, 3);
    EXPECT_EQ(editState.caret, 11);
    // 4 px away, or after the double-click time: a new single press.
    now += 100;
    EXPECT_TRUE(editClick(&win, 149, 21));
    EXPECT_EQ(editState.pressCount, 1);
    // Exactly the double-click time of 500 ms, which is already too late to continue the series.
    now += 500;
    EXPECT_TRUE(editClick(&win, 149, 21));
    EXPECT_EQ(editState.pressCount, 1);
    // Outside the field: a pending press for the next drawing under it.
    EXPECT_FALSE(editClick(&win, 400, 20));
    EXPECT_TRUE(editState.pendingPress);
}

TEST_F(Field, DoublePressOnAPasswordSelectsAll) {
    std::wstring s = L"ab cd";
    draw(s, {100, 10, 300, 36}, SelectAll::No, {}, Password::Yes);
    // Two presses at one place and tick make a double press. On a password it takes all 5 units,
    // where plain text would give the word "ab", so the word boundaries are not shown.
    editClick(&win, 105, 20);
    editClick(&win, 105, 20);
    EXPECT_EQ(editState.anchor, 0);
    EXPECT_EQ(editState.caret, 5);
}

TEST_F(Field, PendingPressPlacesTheCaretOnTheNextDrawing) {
    std::wstring a = L"one", b = L"second";
    draw(a);
    // The press is below the first field and is not taken, but it is remembered. At 21 px into the
    // second field's text it gives caret 2, instead of the end that a first focus would choose.
    EXPECT_FALSE(editClick(&win, 121, 60));     // under a field drawn later
    draw(b, {100, 50, 300, 76});
    EXPECT_EQ(editState.caret, 2);
    EXPECT_FALSE(editState.pendingPress);
}

TEST_F(Field, CaretKeys) {
    struct Case {
        const char* name;
        int anchor, caret;
        int key;
        bool ctrl, shift;
        int wantAnchor, wantCaret;
    };
    // "ab cd  ef": words start at 0, 3 and 7; length 9.
    const Case cases[] = {
        {"end", 2, 2, vk::end, false, false, 9, 9},
        {"shift end", 2, 2, vk::end, false, true, 2, 9},
        {"home", 4, 4, vk::home, false, false, 0, 0},
        {"left collapses", 1, 4, vk::left, false, false, 1, 1},
        {"left", 4, 4, vk::left, false, false, 3, 3},
        {"left at 0", 0, 0, vk::left, false, false, 0, 0},
        {"shift left", 4, 4, vk::left, false, true, 4, 3},
        {"right collapses", 4, 1, vk::right, false, false, 4, 4},
        {"right at end", 9, 9, vk::right, false, false, 9, 9},
        {"ctrl left", 8, 8, vk::left, true, false, 7, 7},
        {"ctrl left over blanks", 7, 7, vk::left, true, false, 3, 3},
        {"ctrl right", 1, 1, vk::right, true, false, 3, 3},
        {"ctrl right over blanks", 4, 4, vk::right, true, false, 7, 7},
        {"ctrl shift right", 1, 1, vk::right, true, true, 1, 3},
        {"ctrl right at end collapses", 2, 9, vk::right, true, false, 9, 9},
        {"ctrl shift right at end", 2, 9, vk::right, true, true, 2, 9},
        {"ctrl a", 4, 4, 'A', true, false, 0, 9},
    };
    // Without Shift, Left and Right on a selection go to its lower or upper end, whichever way it
    // was made: anchor 4 and caret 1 end at 4 on Right. With Shift the anchor stays and only the
    // caret moves.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring s = L"ab cd  ef";
        draw(s);
        select(c.anchor, c.caret);
        EXPECT_TRUE(key(c.key, c.ctrl, c.shift));
        EXPECT_EQ(editState.anchor, c.wantAnchor);
        EXPECT_EQ(editState.caret, c.wantCaret);
    }
}

TEST_F(Field, KeysNotTaken) {
    std::wstring s = L"ab";
    EXPECT_FALSE(key(vk::end));   // nothing focused
    draw(s);
    // Backspace and plain letters are declined here; text is changed through editBackspace and
    // editChar instead.
    for (int k : {vk::up, vk::down, vk::back, int('A'), int('Z')}) EXPECT_FALSE(key(k)) << k;
    EXPECT_FALSE(key('Z', true));
    Win other;
    // The field was drawn in win, so a key from another window is not its own, while a null window
    // matches.
    EXPECT_FALSE(editKey(&other, vk::end));
    EXPECT_TRUE(editKey(nullptr, vk::end));
}

TEST_F(Field, DeleteKeys) {
    struct Case {
        int anchor, caret;
        bool ctrl;
        const wchar_t* want;
        int wantCaret;
    };
    // Ctrl+Delete at 3 removes units 3 to 6, "cd" with both blanks. At the end there is nothing to
    // remove, yet the key still counts as taken.
    const Case cases[] = {
        {1, 4, false, L"ad  ef", 1},   // the selection
        {1, 1, false, L"a cd  ef", 1},
        {1, 1, true, L"acd  ef", 1},   // to the next word start
        {3, 3, true, L"ab ef", 3},
        {9, 9, false, L"ab cd  ef", 9},
    };
    for (const Case& c : cases) {
        std::wstring s = L"ab cd  ef";
        draw(s);
        select(c.anchor, c.caret);
        EXPECT_TRUE(key(vk::del, c.ctrl));
        EXPECT_EQ(s, c.want);
        EXPECT_EQ(editState.caret, c.wantCaret);
        EXPECT_EQ(editState.anchor, c.wantCaret);
    }
}

TEST_F(Field, CopyCutAndPassword) {
    std::wstring s = L"hello world";
    draw(s);
    select(0, 5);
    EXPECT_TRUE(key('C', true));
    EXPECT_EQ(Sys::clip, L"hello");
    EXPECT_EQ(s, L"hello world");
    select(5, 11);
    EXPECT_TRUE(key('X', true));
    EXPECT_EQ(Sys::clip, L" world");
    EXPECT_EQ(s, L"hello");
    std::wstring pw = L"secret";
    draw(pw, {100, 50, 300, 76}, SelectAll::Yes, {}, Password::Yes);
    Sys::puts = 0;
    EXPECT_TRUE(key('C', true));
    EXPECT_TRUE(key('X', true));
    // Both keys are taken, so they do not pass on to another taker, but a password does not reach
    // the clipboard and a cut leaves it whole.
    EXPECT_EQ(Sys::puts, 0);
    EXPECT_EQ(pw, L"secret");
}

TEST_F(Field, CutKeepsTheTextWhenTheClipboardFails) {
    std::wstring s = L"hello world";
    draw(s);
    select(0, 5);
    // A cut may remove the text only after the clipboard has accepted it; on failure the selection
    // stays too, so the user can try again.
    Sys::clipWorks = false;
    EXPECT_TRUE(key('X', true));
    EXPECT_EQ(Sys::puts, 1);
    EXPECT_EQ(s, L"hello world");
    EXPECT_EQ(editState.anchor, 0);
    EXPECT_EQ(editState.caret, 5);
}

TEST_F(Field, PasteDropsControlsAndFollowsTheFieldsRule) {
    struct Case {
        const char* name;
        const wchar_t* clip;
        FieldRule rule;
        const wchar_t* want;
    };
    const FieldRule digits = inputBoxRule(1), numbers = inputBoxRule(3);
    const Case cases[] = {
        {"tab and line break", L"a\tb\r\nc\x7f", {}, L"12abc|"},
        {"digits only", L"1a2,3", digits, L"12123|"},
        {"comma allowed", L"1a2,3", numbers, L"1212,3|"},
        {"limit", L"34567890123456", digits, L"123456789012|"},   // 12 units in all
        {"nothing left", L"\t\n", {}, L"12|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring s = L"12";
        // The rule is handed over with the drawing; the paste key that follows has no other way to
        // learn it.
        draw(s, {100, 10, 300, 36}, SelectAll::No, c.rule);
        Sys::clip = c.clip;
        EXPECT_TRUE(key('V', true));
        // Marking the caret inside the string lets one comparison check both the text and the
        // caret's place.
        std::wstring shown = s;
        shown.insert(static_cast<std::size_t>(editState.caret), L"|");
        EXPECT_EQ(shown, c.want);
    }
}

TEST_F(Field, PasteReplacesTheSelectionWithinTheLimit) {
    std::wstring s = L"123456789012";
    draw(s, {100, 10, 300, 36}, SelectAll::No, inputBoxRule(1));
    // The text is already at its limit of 12, so the room is only what the selection gives back:
    // three of the five nines fit.
    select(0, 3);
    Sys::clip = L"99999";
    EXPECT_TRUE(key('V', true));
    EXPECT_EQ(s, L"999456789012");
}

TEST_F(Field, PasteOfMegabytesIsCutToThePasteCap) {
    std::wstring s;
    draw(s);
    Sys::clip.assign(3u << 20, L'z');
    // A null inside the text ends the Windows clipboard read, but this fake returns the whole
    // string, so the filter itself has to drop it.
    Sys::clip[5] = L'\0';
    EXPECT_TRUE(key('V', true));
    EXPECT_EQ(s.size(), pasteMaxUnits);
    EXPECT_EQ(s.find(L'\0'), std::wstring::npos);
}

TEST_F(Field, PasteNeverSplitsASurrogatePair) {
    const std::wstring clip = {L'a', wchar_t(0xD83D), wchar_t(0xDE00)};
    // Room for two units would hold "a" and the first half of the pair; the pair is left out whole
    // and one unit stays unused.
    EXPECT_EQ(pasteFiltered(clip, {}, 2), L"a");
    EXPECT_EQ(pasteFiltered(clip, {}, 3), clip);
}

TEST_F(Field, InsertBackspaceAndRoom) {
    std::wstring s = L"abcdef";
    editInsert(s, L"X");   // not focused: appended
    EXPECT_EQ(s, L"abcdefX");
    editBackspace(s);
    EXPECT_EQ(s, L"abcdef");
    draw(s);
    select(2, 2);
    editChar(s, L'Z');
    EXPECT_EQ(s, L"abZcdef");
    EXPECT_EQ(editState.caret, 3);
    // The first Backspace removes the Z before caret 3, the second the b before caret 2.
    editBackspace(s);
    editBackspace(s);
    EXPECT_EQ(s, L"acdef");
    select(1, 3);
    editBackspace(s);
    EXPECT_EQ(s, L"aef");
    EXPECT_FALSE(editDeleteSel(s));

    std::wstring twelve = L"123456789012";
    EXPECT_FALSE(editRoom(twelve, 12));
    draw(twelve);
    select(0, 3);
    // Selected units do not count, since typing replaces them: 12 - 3 = 9 is under 12, but not
    // under 9.
    EXPECT_TRUE(editRoom(twelve, 12));
    EXPECT_FALSE(editRoom(twelve, 9));
}

TEST_F(Field, ClipboardTextIsTrimmed) {
    Sys::clip = L"  BTCUSDT\r\n";
    EXPECT_EQ(clipboardText(), L"BTCUSDT");
    Sys::clip = L" \t";
    EXPECT_EQ(clipboardText(), L"");
}

}  // namespace

// A character outside the basic plane is two units; the caret steps over it
// and Delete takes it whole, so no half of the pair is left or cut off.
TEST_F(Field, LeftRightAndDeleteKeepSurrogatePairsWhole) {
    // The literal is split because a hex escape takes in every hex digit after it, and b is one.
    std::wstring s = L"a\xD83D\xDE00" L"b";   // a, U+1F600, b
    draw(s);
    select(1, 1);
    key(vk::right);
    EXPECT_EQ(editState.caret, 3);
    key(vk::left);
    EXPECT_EQ(editState.caret, 1);
    key(vk::right, false, true);   // Shift: selects the whole pair
    EXPECT_EQ(editState.anchor, 1);
    EXPECT_EQ(editState.caret, 3);
    select(3, 3);
    key(vk::left, false, true);
    EXPECT_EQ(editState.caret, 1);
    select(1, 1);
    key(vk::del);
    EXPECT_EQ(s, L"ab");
    EXPECT_EQ(editState.caret, 1);
}

TEST_F(Field, FieldPasteKeepsTheRuleAndTheRoomOfAnyField) {
    Sys::clip = L"12\t34\r\n" + std::wstring(2'000'000, L'5');   // a multi-megabyte clipboard
    const FieldRule digits{6, [](wchar_t c) { return c >= L'0' && c <= L'9'; }};
    std::wstring unfocused = L"9";
    // This field was not drawn, so the paste is appended. One unit is there already, which leaves
    // room for five under the limit of 6.
    fieldPaste(unfocused, digits, nullptr);
    EXPECT_EQ(unfocused, L"912345");
    std::wstring focused = L"ab";
    draw(focused);
    select(0, 1);   // "a" is replaced
    // With no limit in the rule the cap covers the whole text: the b that stays takes one unit, so
    // 1023 pasted units go in before it.
    fieldPaste(focused, {}, nullptr);
    EXPECT_EQ(focused.size(), pasteMaxUnits);
    EXPECT_EQ(focused.substr(0, 5), L"12345");
    EXPECT_EQ(focused.back(), L'b');
}
