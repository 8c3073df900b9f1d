/*
 * Runs the one global input box as a small state machine: opening fills inputBox, characters and
 * keys edit the text or form field its kind selects, and Enter hands a copy to inputBoxCommit. The
 * kind decides at each step which characters pass and which keys are taken. Watch-list cells are
 * typed into through panelTypeChar, which keeps its state in the caller's WatchEdit and shares
 * only the low-level edit helpers and the Latin key mapping.
 */
#include "ui/input_box.h"

#include <cstdlib>
#include <limits>

#include "ui/shared_geometry.h"
#include "ui/text_field.h"

InputBox inputBox;
std::function<void(const InputBox&)> inputBoxCommit;

namespace {

bool digit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool numberChar(wchar_t c) { return digit(c) || c == L',' || c == L'.'; }
bool timeChar(wchar_t c) { return digit(c) || c == L' ' || c == L'.' || c == L':'; }
bool watchNumberChar(wchar_t c) { return digit(c) || c == L',' || c == L'-' || c == L'.'; }

// The kinds without a text entry: inputBoxKey takes only Escape for them and returns false for
// other keys.
bool menuKind(int kind) { return kind == 4 || kind == 5 || kind == 6 || kind == 7 || kind == 9 || kind == 10; }

void typeInto(std::wstring& text, wchar_t c, const FieldRule& rule) {
    // The filter runs before the room check, so a refused character leaves the text as it is.
    if (rule.accepts && !rule.accepts(c)) return;
    if (editRoom(text, rule.limit)) editChar(text, c);
}

void commitAndClose() {
    // Closing resets inputBox, so the callback gets a copy. It runs after the close, so a box it
    // opens itself is not wiped.
    const InputBox box = inputBox;
    inputBoxClose();
    if (inputBoxCommit) inputBoxCommit(box);
}

bool shiftHeld() { return fieldSystem.keyHeld && fieldSystem.keyHeld(vk::shift); }

}  // namespace

void inputBoxOpen(int kind, Win* owner, std::int32_t panelId, const RectF& anchor, const std::wstring& text,
                  int sub) {
    // Ends the editing of the previous box and puts every member back to its default, so nothing
    // of it carries over to this one.
    inputBoxClose();
    inputBox.kind = kind;
    inputBox.owner = owner;
    inputBox.panelId = panelId;
    inputBox.anchorRect = anchor;
    inputBox.text = text;
    inputBox.sub = sub;
    // An index outside 0 to 5 falls back to field 0, because b.field later indexes fields without
    // a check.
    if (kind == 8) inputBox.field = sub >= 0 && sub < InputBox::formFields ? sub : 0;
    if (kind == 6) gridPicker = GridPicker{6, 4};
}

FieldRule inputBoxRule(int kind) {
    switch (kind) {
        case 1: case 2: return {inputNumberLimit, digit};
        case 3: case 8: return {inputNumberLimit, numberChar};
        case 11: return {inputTimeLimit, timeChar};
        default: return {0, [](wchar_t) { return false; }};
    }
}

bool inputBoxChar(wchar_t c) {
    InputBox& b = inputBox;
    const FieldRule rule = inputBoxRule(b.kind);
    switch (b.kind) {
        case 1: case 2: case 3:
            typeInto(b.text, c, rule);
            return true;
        case 8:
            typeInto(b.fields[b.field], c, rule);
            return true;
        case 11:
            // A refused character leaves before the prefilled time is touched: typing a letter
            // neither clears it nor resets sub.
            if (!rule.accepts(c)) return true;
            if (b.sub == 1 && !fieldActive(b.text)) b.text.clear();
            // The replacement happens once; from the second accepted character on, text is
            // appended.
            b.sub = 0;
            typeInto(b.text, c, rule);
            return true;
        default:
            return false;
    }
}

void inputBoxClose() {
    // The editing ends for all seven strings before the reset below empties them.
    fieldClose(inputBox.text);
    for (const std::wstring& f : inputBox.fields) fieldClose(f);
    inputBox = InputBox{};
}

bool inputBoxKey(int key) {
    InputBox& b = inputBox;
    if (b.kind == 0) return false;
    if (key == vk::escape) {
        inputBoxClose();
        return true;
    }
    if (menuKind(b.kind)) return false;
    if (b.kind == 8) {
        constexpr int n = InputBox::formFields;
        switch (key) {
            case vk::back: editBackspace(b.fields[b.field]); break;
            // Adding n - 1 steps back without a negative remainder: from field 0, (0 + 5) % 6 = 5.
            case vk::tab: b.field = (b.field + (shiftHeld() ? n - 1 : 1)) % n; break;
            case vk::up: b.field = (b.field + n - 1) % n; break;
            case vk::down: b.field = (b.field + 1) % n; break;
            case vk::del: b.fields[b.field].clear(); break;
            case vk::enter: commitAndClose(); break;
            default: break;
        }
        // The form takes every key, even one it does nothing with, so the caller does not act on
        // it as well.
        return true;
    }
    if (key == vk::back) editBackspace(b.text);
    else if (key == vk::enter) commitAndClose();
    return true;
}

bool panelTypeChar(WatchEdit& edit, std::int32_t hoverPanelId, wchar_t c, std::uint32_t keyData) {
    // Typing goes to the cell only while the mouse is over the panel being edited and a positive
    // column is selected.
    if (edit.panel == 0 || edit.column == 0 || edit.column < 0 || edit.panel != hoverPanelId) return false;
    if (c < L' ') return true;
    if (edit.column == 1) {
        // Column 1 is stored in Latin letters: typing й on the Q key adds q. ASCII characters stay
        // as typed.
        if (c >= 128) c = latinKey(c, keyData);
    } else if (!watchNumberChar(c)) {
        // Taken although refused, so a letter typed over a number column goes no further.
        return true;
    }
    std::wstring& text = edit.focused();
    if (editRoom(text, watchEditLimit)) editChar(text, c);
    return true;
}

namespace {

bool cyrillicCapital(wchar_t c) { return (c >= 0x0410 && c <= 0x042F) || c == 0x0401; }

// Set-1 scan codes of the letter rows.
wchar_t scanLetter(std::uint32_t scan) {
    static constexpr char top[] = "qwertyuiop", middle[] = "asdfghjkl", bottom[] = "zxcvbnm";
    if (scan >= 16 && scan <= 25) return static_cast<wchar_t>(top[scan - 16]);
    if (scan >= 30 && scan <= 38) return static_cast<wchar_t>(middle[scan - 30]);
    if (scan >= 44 && scan <= 50) return static_cast<wchar_t>(bottom[scan - 44]);
    return 0;
}

}  // namespace

wchar_t latinKey(wchar_t c, std::uint32_t keyData) {
    const wchar_t letter = scanLetter((keyData >> 16) & 0xFF);
    // Keys outside the three letter rows, such as those of х or ю, are mapped by character instead
    // of by scan code.
    if (!letter) return ruToLatinKey(c);
    bool upper = cyrillicCapital(c);
    if (!upper) {
        const bool caps = fieldSystem.keyToggled && fieldSystem.keyToggled(vk::capital);
        // Caps Lock and Shift cancel each other out, so exactly one of them gives a capital.
        upper = caps != shiftHeld();
    }
    return upper ? static_cast<wchar_t>(letter - 32) : letter;
}

wchar_t ruToLatinKey(wchar_t c) {
    // The Latin key of а (U+0430) to я (U+044F), in alphabet order.
    static constexpr wchar_t keys[32] = {L'f', L',', L'd', L'u', L'l', L't', L';', L'p', L'b', L'q', L'r',
                                         L'k', L'v', L'y', L'j', L'g', L'h', L'c', L'n', L'e', L'a', L'[',
                                         L'w', L'x', L'i', L'o', L']', L's', L'm', L'\'', L'.', L'z'};
    const bool capital = cyrillicCapital(c);
    wchar_t small = c;
    if (c >= 0x0410 && c <= 0x042F) small = static_cast<wchar_t>(c + 0x20);
    // Ё lies outside the contiguous А to Я range, so the 0x20 offset does not apply to it.
    if (c == 0x0401) small = 0x0451;
    wchar_t out = 0;
    if (small >= 0x0430 && small <= 0x044F) out = keys[small - 0x0430];
    else if (small == 0x0451) out = L'`';
    else return c;
    // Only letters have a capital 32 below: Ф gives F, while Х keeps the plain [.
    if (capital && out >= L'a' && out <= L'z') out = static_cast<wchar_t>(out - 32);
    return out;
}

double readNum(std::istream& in) {
    // Reading a word first lets "nan" through without the stream failure that extracting a double
    // would cause. An exhausted stream gives 0, as does a word that is no number.
    std::string word;
    if (!(in >> word)) return 0;
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
    return std::atof(word.c_str());
}
