/*
 * Single-line text editing for fields that are redrawn each frame, with one shared editState for
 * whichever field has the focus. editText claims that state while painting and stamps the time;
 * mouse and key functions act only while the stamp is fresh, so a field that is no longer drawn
 * loses its input by itself. A press that hits no focused field is remembered and placed by the
 * next editText that covers it. The field's string belongs to the caller and is recognised by its
 * address. Caret and anchor are UTF-16 indices into it, and the selection lies between them in
 * either order.
 */
#include "ui/text_field.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "core/step_timer.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

// Without a keyboard hook each key counts as not held.
bool held(int key) { return fieldSystem.keyHeld && fieldSystem.keyHeld(key); }

// Letters and digits (Cyrillic too, whatever the C library's locale) and the
// underscore make words; everything else separates them.
bool wordChar(wchar_t c) {
    return std::iswalnum(static_cast<wint_t>(c)) || c == L'_' || (c >= 0x0400 && c <= 0x04FF);
}

// One bullet per UTF-16 unit, so an index into the shown text is also an index into the real one.
std::wstring displayOf(const std::wstring& text, bool password) {
    return password ? std::wstring(text.size(), wchar_t(0x2022)) : text;
}

int textLen(const std::wstring& s) { return static_cast<int>(s.size()); }

template <class R>
bool inRect(const R& r, float x, float y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The caret one step left or right of i: a pair outside the basic plane is
// one step.
int stepLeft(const std::wstring& s, int i) {
    if (i <= 0) return 0;
    --i;
    // With a pair at indices 0 and 1, a step left from 2 first reaches 1, sees the low half there
    // and goes on to 0.
    if (i > 0 && isLowSurrogate(s[static_cast<std::size_t>(i)]) && isHighSurrogate(s[static_cast<std::size_t>(i - 1)]))
        --i;
    return i;
}
int stepRight(const std::wstring& s, int i) {
    const int n = static_cast<int>(s.size());
    if (i >= n) return n;
    ++i;
    if (i < n && isHighSurrogate(s[static_cast<std::size_t>(i - 1)]) && isLowSurrogate(s[static_cast<std::size_t>(i)]))
        ++i;
    return i;
}

// Guards each use of e.text: the pointer is followed only while the field was drawn less than
// fieldFocusMs ago.
bool focusFresh() {
    const EditState& e = editState;
    return e.focused && e.text && diagTickMs() - e.drawnMs < fieldFocusMs;
}

// Needs a live field and clamped indices; editKey ensures both before calling.
std::wstring selection() {
    const EditState& e = editState;
    const int lo = std::min(e.caret, e.anchor), hi = std::max(e.caret, e.anchor);
    return e.text->substr(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo));
}

// Start of the next word from i: word characters, then separators.
int nextWordStart(const std::wstring& s, int i) {
    const int n = textLen(s);
    while (i < n && wordChar(s[static_cast<std::size_t>(i)])) ++i;
    while (i < n && !wordChar(s[static_cast<std::size_t>(i)])) ++i;
    return i;
}

// Goes back over separators first, then over the word: in "ab cd " from 6 it stops at 3.
int wordStartBefore(const std::wstring& s, int i) {
    while (i > 0 && !wordChar(s[static_cast<std::size_t>(i - 1)])) --i;
    while (i > 0 && wordChar(s[static_cast<std::size_t>(i - 1)])) --i;
    return i;
}

}  // namespace

void editText(Win& w, const RectF& r, std::wstring& text, Focus focused, ThemeColor c, TextFormat* f,
              Password password, SelectAll selectAll, const FieldRule& rule) {
    w.addHit(r, c.slot);
    if (f) setTextAlign(*f, 0);
    const std::wstring display = displayOf(text, password == Password::Yes);
    // Returns without touching editState, as another field may own it during the same frame.
    if (focused == Focus::No) {
        if (w.cv && f && !display.empty()) w.cv->text(display, r, colorF(c.rgb, 1), *f);
        return;
    }
    EditState& e = editState;
    const std::uint64_t now = diagTickMs();
    // The focus counts as new when the string, the window or the place differs, or when drawing
    // paused too long. The place check separates two fields that edit the same string. The negated
    // comparisons also count a NaN position as moved.
    const bool gains = e.text != &text || e.owner != &w || !e.focused || now - e.drawnMs > fieldFocusMs ||
                       !(std::fabs(r.left - e.rect.left) <= 2) || !(std::fabs(r.top - e.rect.top) <= 2);
    if (gains) {
        e.text = &text;
        e.owner = &w;
        e.scroll = 0;
        e.caret = textLen(text);
        // Anchor at 0 and caret at the end select everything; otherwise the two coincide and
        // nothing is selected.
        e.anchor = selectAll == SelectAll::Yes ? 0 : e.caret;
        e.dragSelect = false;
    }
    e.focused = true;
    e.hwnd = w.hwnd;
    e.format = f;
    e.password = password == Password::Yes;
    e.drawnMs = now;
    e.rect = {r.left, r.top, r.right, r.bottom};
    e.left = r.left;
    e.rule = rule;
    const float width = std::max(r.right - r.left, 10.0f);
    // Completes a click that came before this field had the focus. Adding the scroll turns the
    // window position into one within the text. It runs after the focus setup, so a click replaces
    // select-all with a plain caret.
    if (e.pendingPress && e.pressWindow == &w && inRect(r, e.pressX, e.pressY) && now - e.pressMs <= 999) {
        e.pendingPress = false;
        e.caret = e.anchor = caretAtX(f, display, e.pressX - r.left + e.scroll);
    }
    // The caller may have shortened the string since the last frame, so the indices are brought
    // back into range before text is measured with them.
    editClamp();
    const float cx = fieldTextWidth(f, display.substr(0, static_cast<std::size_t>(e.caret)));
    // Scrolls just enough to show the caret: with width 100 and the caret at 150 the scroll
    // becomes 54, which puts the caret at 96, 4 px inside the edge.
    if (cx - e.scroll > width - 4) e.scroll = cx - width + 4;
    if (cx - e.scroll < 0) e.scroll = cx;
    // Written as a negation so that NaN from a measurement is reset to 0 as well.
    if (!(e.scroll >= 0)) e.scroll = 0;
    // Focus, caret and scroll are already updated here, so a pass without a canvas still keeps the
    // field alive.
    if (!w.cv) return;
    w.cv->pushClip(r);
    if (e.anchor != e.caret) {
        const auto lo = static_cast<std::size_t>(std::min(e.caret, e.anchor));
        const auto hi = static_cast<std::size_t>(std::max(e.caret, e.anchor));
        const float x0 = r.left + fieldTextWidth(f, display.substr(0, lo)) - e.scroll;
        const float x1 = r.left + fieldTextWidth(f, display.substr(0, hi)) - e.scroll;
        w.cv->fillRect({x0, r.top + 4, x1, r.bottom - 4}, colorF(th::accent.rgb, 0.35f));
    }
    // The 8000 px wide box lets a long line run past the field; the clip cuts what sticks out.
    if (f && !display.empty())
        w.cv->text(display, {r.left - e.scroll, r.top, r.left - e.scroll + 8000, r.bottom}, colorF(c.rgb, 1), *f);
    // Bit 1 of the count of 265 ms steps: two steps on, two off, so the caret shows for 530 ms and
    // hides for 530 ms.
    if (((now / 265) & 2) == 0) {
        // One px wide and centred on a half pixel, the line fills a single pixel column instead of
        // blurring over two.
        const float x = std::floor(r.left + cx - e.scroll);
        w.cv->line({x + 0.5f, r.top + 5}, {x + 0.5f, r.bottom - 5}, colorF(th::text.rgb, 1), 1, nullptr);
    }
    w.cv->popClip();
}

// Draws a field whose caret the caller keeps: it neither reads nor changes editState, and the time
// is passed in.
void drawTextCaret(Win& w, const RectF& r, const std::wstring& text, std::size_t caret, bool focused, ThemeColor c,
                   TextFormat* f, std::uint64_t now) {
    constexpr std::uint64_t blinkMs = 265;
    if (!w.cv || !f) return;
    const float width = std::max(r.right - r.left, 4.0f);
    // A caret beyond the end is drawn at the end.
    const float cx = fieldTextWidth(f, text.substr(0, std::min(caret, text.size())));
    // Computed afresh from the caret on each call, as no scroll is stored: width 100 and a caret
    // at 120 shift the text by 22, leaving 2 px for the caret.
    const float shift = std::max(0.0f, cx - width + 2);
    w.cv->pushClip(r);
    if (!text.empty())
        w.cv->text(text, {r.left - shift, r.top, r.left - shift + 8000, r.bottom}, colorF(c.rgb, 1), *f);
    if (focused && ((now / blinkMs) & 2) == 0) {
        const float x = std::floor(r.left + cx - shift) + 0.5f;
        w.cv->line({x, r.top + 5}, {x, r.bottom - 5}, colorF(th::text.rgb, 1), 1, nullptr);
    }
    w.cv->popClip();
}

// Records the press in each case, then returns true if the focused field took it. On false the
// press stays pending for editText.
bool editClick(const Win* w, float x, float y) {
    EditState& e = editState;
    const std::uint64_t now = diagTickMs();
    const std::uint32_t dbl = fieldSystem.doubleClickMs ? fieldSystem.doubleClickMs() : 500;
    // Compares with the previous press, so it must run before the press fields are overwritten
    // below. The count goes on rising while each press follows the last one closely in time and
    // within 4 px.
    const bool again = e.pressCount > 0 && e.pressWindow == w && now - e.pressMs < dbl &&
                       std::fabs(x - e.pressX) < 4 && std::fabs(y - e.pressY) < 4;
    e.pressCount = again ? e.pressCount + 1 : 1;
    e.pressMs = now;
    e.pressX = x;
    e.pressY = y;
    e.pressWindow = w;
    // A null window skips the owner check, but the press must still lie inside the field.
    if (!(focusFresh() && (!w || w == e.owner) && inRect(e.rect, x, y))) {
        e.pendingPress = true;
        return false;
    }
    e.pendingPress = false;
    editClamp();
    const std::wstring display = displayOf(*e.text, e.password);
    const int i = caretAtX(e.format, display, e.scroll + x - e.left);
    // A double click in a password selects the whole field, since bullets show no words to choose
    // from.
    if (e.pressCount >= 3 || (e.pressCount == 2 && e.password)) {
        e.anchor = 0;
        e.caret = textLen(display);
    } else if (e.pressCount == 2) {
        // Grows both ways from the clicked index. Between two separators neither loop moves, so
        // only the caret is placed.
        int start = i, end = i;
        while (start > 0 && wordChar(display[static_cast<std::size_t>(start - 1)])) --start;
        while (end < textLen(display) && wordChar(display[static_cast<std::size_t>(end)])) ++end;
        e.anchor = start;
        e.caret = end;
    } else {
        e.caret = i;
        // With Shift the old anchor stays and the click extends the selection.
        if (!held(vk::shift)) e.anchor = i;
        e.dragSelect = true;
        if (fieldSystem.capture) fieldSystem.capture(e.hwnd);
    }
    return true;
}

// Returns true when the key was used, even if nothing changed, as with Delete at the end. False
// leaves the key to the caller; letters without Ctrl come back that way.
bool editKey(const Win* w, int key) {
    EditState& e = editState;
    if (!focusFresh() || (w && w != e.owner)) return false;
    editClamp();
    const bool shift = held(vk::shift), ctrl = held(vk::control);
    std::wstring& s = *e.text;
    const int n = textLen(s);
    const int lo = std::min(e.caret, e.anchor), hi = std::max(e.caret, e.anchor);
    switch (key) {
        case vk::end:
            e.caret = n;
            if (!shift) e.anchor = n;
            return true;
        case vk::home:
            e.caret = 0;
            if (!shift) e.anchor = 0;
            return true;
        case vk::left:
            if (ctrl) {
                e.caret = wordStartBefore(s, e.caret);
                if (!shift) e.anchor = e.caret;
            } else if (!shift && lo != hi) {
                // A plain arrow with a selection only collapses it to that side, without a further
                // step.
                e.caret = e.anchor = lo;
            } else {
                e.caret = stepLeft(s, e.caret);
                if (!shift) e.anchor = e.caret;
            }
            return true;
        case vk::right:
            if (ctrl) {
                if (e.caret >= n) {
                    if (!shift) e.anchor = e.caret;
                    return true;
                }
                e.caret = nextWordStart(s, e.caret);
                if (!shift) e.anchor = e.caret;
            } else if (!shift && lo != hi) {
                e.caret = e.anchor = hi;
            } else {
                e.caret = stepRight(s, e.caret);
                if (!shift) e.anchor = e.caret;
            }
            return true;
        case vk::del:
            if (editDeleteSel(s)) return true;
            if (e.caret < n) {
                // With Ctrl the separators after the word go too: in "ab  cd" from 0 four units
                // are erased and "cd" remains.
                const int to = ctrl ? nextWordStart(s, e.caret) : stepRight(s, e.caret);
                s.erase(static_cast<std::size_t>(e.caret), static_cast<std::size_t>(to - e.caret));
                e.anchor = e.caret;
            }
            return true;
        default:
            break;
    }
    if (!ctrl) return false;
    switch (key) {
        case 'A':
            e.anchor = 0;
            e.caret = n;
            return true;
        case 'C':
            // A password is never copied, yet the key still counts as used.
            if (!e.password && lo != hi && fieldSystem.clipPut) fieldSystem.clipPut(e.hwnd, selection());
            return true;
        case 'X':
            // The selection goes only once the clipboard holds it; the put
            // shows the failure notice otherwise.
            if (!e.password && lo != hi && fieldSystem.clipPut && fieldSystem.clipPut(e.hwnd, selection()))
                editDeleteSel(s);
            return true;
        case 'V':
            fieldPaste(s, e.rule, e.hwnd);
            return true;
        default:
            return false;
    }
}

// Call before using caret or anchor as an index: the caller owns the string and can change it
// between calls.
void editClamp() {
    EditState& e = editState;
    if (!e.text) return;
    const int n = textLen(*e.text);
    e.caret = std::clamp(e.caret, 0, n);
    e.anchor = std::clamp(e.anchor, 0, n);
}

// Compares addresses, not contents, so two fields holding equal text stay apart.
bool fieldActive(const std::wstring& text) { return editState.text == &text && focusFresh(); }

bool fieldLive() { return focusFresh(); }

// Call it before the string is destroyed or moved: editState keeps its address, and a still fresh
// focus would follow it. A string that is not the one being edited is ignored.
void fieldClose(const std::wstring& text) {
    EditState& e = editState;
    if (e.text != &text) return;
    // The press bookkeeping stays: a double click counts across the close.
    e.focused = false;
    e.text = nullptr;
    e.owner = nullptr;
    e.format = nullptr;
    e.caret = e.anchor = 0;
    e.scroll = 0;
    e.password = false;
    e.rule = {};
    e.dragSelect = false;
}

// True only when something was erased; Delete and Backspace rely on false to go on and remove a
// single character.
bool editDeleteSel(std::wstring& text) {
    EditState& e = editState;
    if (!fieldActive(text)) return false;
    editClamp();
    if (e.caret == e.anchor) return false;
    const int lo = std::min(e.caret, e.anchor), hi = std::max(e.caret, e.anchor);
    text.erase(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo));
    e.caret = e.anchor = lo;
    return true;
}

// Checks neither length nor allowed characters, so the caller does that first, as fieldPaste does.
// Without focus the text is appended.
void editInsert(std::wstring& text, const std::wstring& s) {
    EditState& e = editState;
    if (!fieldActive(text)) {
        text += s;
        return;
    }
    // Replaces the selection: in "abcd" with 1 to 3 selected, inserting "X" gives "aXd" and a
    // caret at 2.
    editDeleteSel(text);
    editClamp();
    text.insert(static_cast<std::size_t>(e.caret), s);
    e.caret += textLen(s);
    e.anchor = e.caret;
    e.lastKeyMs = diagTickMs();
}

void editChar(std::wstring& text, wchar_t c) { editInsert(text, std::wstring(1, c)); }

void editBackspace(std::wstring& text) {
    EditState& e = editState;
    if (!fieldActive(text)) {
        if (!text.empty()) text.pop_back();
        return;
    }
    if (editDeleteSel(text)) return;
    editClamp();
    if (e.caret <= 0) return;
    // A character outside the basic plane goes as a whole.
    int from = e.caret - 1;
    if (from > 0 && isLowSurrogate(text[static_cast<std::size_t>(from)]) &&
        isHighSurrogate(text[static_cast<std::size_t>(from - 1)]))
        --from;
    text.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(e.caret - from));
    e.caret = e.anchor = from;
    e.lastKeyMs = diagTickMs();
}

bool editRoom(const std::wstring& text, int limit) {
    std::size_t used = text.size();
    if (fieldActive(text)) {
        editClamp();
        // Selected units count as free because typing replaces them: 10 units with 3 selected are
        // 7, which fits a limit of 10.
        used -= static_cast<std::size_t>(std::abs(editState.caret - editState.anchor));
    }
    // A limit of 0 or less means no room here, while fieldPaste reads it as pasteMaxUnits.
    return limit > 0 && used < static_cast<std::size_t>(limit);
}

void fieldPaste(std::wstring& text, const FieldRule& rule, void* hwnd) {
    const std::wstring clip = fieldSystem.clipGet ? fieldSystem.clipGet(hwnd) : std::wstring();
    const std::size_t limit = rule.limit > 0 ? static_cast<std::size_t>(rule.limit) : pasteMaxUnits;
    std::size_t used = text.size();
    if (fieldActive(text)) {
        editClamp();
        used -= static_cast<std::size_t>(std::abs(editState.caret - editState.anchor));
    }
    // The comparison comes before the subtraction because the sizes are unsigned: a text already
    // over the limit would wrap to a huge room instead of 0.
    const std::wstring s = pasteFiltered(clip, rule, used < limit ? limit - used : 0);
    // If nothing survives the filter the selection stays, as editInsert would delete it first.
    if (!s.empty()) editInsert(text, s);
}

// Trims blanks at both ends; a clipboard of blanks alone makes the two indices meet and gives an
// empty string.
std::wstring clipboardText() {
    const std::wstring clip = fieldSystem.clipGet ? fieldSystem.clipGet(editState.hwnd) : std::wstring();
    std::size_t a = 0, b = clip.size();
    while (a < b && std::iswspace(static_cast<wint_t>(clip[a]))) ++a;
    while (b > a && std::iswspace(static_cast<wint_t>(clip[b - 1]))) --b;
    return clip.substr(a, b - a);
}

// Room is spent on accepted units only, so dropped ones cost nothing. Control characters, tabs and
// line breaks among them, go before the rule is asked, and a rule without accepts lets the rest
// through.
std::wstring pasteFiltered(const std::wstring& clip, const FieldRule& rule, std::size_t room) {
    std::wstring out;
    for (wchar_t c : clip) {
        if (out.size() >= room) break;
        if (c < 32 || c == 0x7F) continue;
        if (rule.accepts && !rule.accepts(c)) continue;
        out += c;
    }
    // A cut never leaves half of a surrogate pair behind.
    if (!out.empty() && isHighSurrogate(out.back())) out.pop_back();
    return out;
}
