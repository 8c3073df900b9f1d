// The text field being typed in: one global EditState, its caret and its
// text as code sets it. UI thread only.
#pragma once
#include <cstdint>
#include <string>

struct TextFormat;  // a text format of the drawing layer

struct EditState {
    bool focused = false;
    std::wstring* text = nullptr;      // the focused field's text
    const TextFormat* format = nullptr;
    const void* owner = nullptr;       // the window or panel that drew the field
    float left = 0;                    // left edge of the field's text
    float scroll = 0;                  // horizontal scroll of the text
    bool password = false;
    std::uint64_t drawnMs = 0;         // tick of its last drawing
    std::uint64_t lastKeyMs = 0;       // tick of its last keystroke
    int caret = 0;
    int anchor = 0;                    // selection anchor
};
extern EditState editState;

// Measures the width of a text in a format; installed by the drawing layer.
using TextMeasureFn = float (*)(const TextFormat*, const std::wstring&);
extern TextMeasureFn textMeasureHook;

// Index of the character boundary of text nearest to x, measured prefix by
// prefix (0 when nothing measures).
int caretAtX(const TextFormat* format, const std::wstring& text, float x);

// Places the caret of the focused field at a mouse x; false when no field is
// focused, it was last drawn 1500 ms or more ago, or owner is given and is not
// the field's.
bool fieldCaretAt(const void* owner, float x);

// Sets a field's text; when it is the field being typed in and its last
// keystroke was less than 1500 ms ago, caret and anchor move to the end.
void fieldSetText(std::wstring& field, const std::wstring& text);

// Font size for a ladder row of that height: the smaller of height - 1.5 and
// height * "font" / "rowh" (no division when "rowh" is 1 or less), at least 5.
float rowFontSize(float rowHeight);
