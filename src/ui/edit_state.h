// The text field being typed in: one global EditState, its caret and its
// text as code sets it. UI thread only.
#pragma once
#include <cstdint>
#include <string>

struct TextFormat;  // a text format of the drawing layer

// The field's rectangle in DIPs (the layout of RectF; this header stays free
// of the drawing interface so panel code can include it).
struct FieldRect {
    float left = 0, top = 0, right = 0, bottom = 0;
};

// What a field takes: typed and pasted characters alike go through it.
struct FieldRule {
    int limit = 0;                       // UTF-16 units; 0: the paste cap only
    bool (*accepts)(wchar_t) = nullptr;  // null: every character from ' ' up
};

struct EditState {
    bool focused = false;
    std::wstring* text = nullptr;      // the focused field's text
    const TextFormat* format = nullptr;
    const void* owner = nullptr;       // the window or panel that drew the field
    void* hwnd = nullptr;              // system window of the field's last drawing
    float left = 0;                    // left edge of the field's text
    float scroll = 0;                  // horizontal scroll of the text
    bool password = false;
    std::uint64_t drawnMs = 0;         // tick of its last drawing
    std::uint64_t lastKeyMs = 0;       // tick of its last keystroke
    int caret = 0;
    int anchor = 0;                    // selection anchor
    FieldRect rect;                    // the field at its last drawing
    FieldRule rule;                    // of the field at its last drawing
    // The last left press seen by editClick, and whether one no field took is
    // waiting for the next drawing of a field under it.
    std::uint64_t pressMs = 0;
    float pressX = 0, pressY = 0;
    const void* pressWindow = nullptr;
    int pressCount = 0;
    bool pendingPress = false;
    bool dragSelect = false;           // a press in the field drags a selection
};
extern EditState editState;

// Measures the width of a text in a format; installed by the drawing layer.
using TextMeasureFn = float (*)(const TextFormat*, const std::wstring&);
extern TextMeasureFn textMeasureHook;
// Width of a field's text: through the hook when one is set, else textMetrics.
float fieldTextWidth(const TextFormat* format, const std::wstring& text);

// Index of the character boundary of text nearest to x, measured prefix by
// prefix (0 when nothing measures).
int caretAtX(const TextFormat* format, const std::wstring& text, float x);

// Places the caret of the focused field at a mouse x while a press in it drags
// a selection; false when no selection is dragged, no field is focused, it
// was last drawn 1500 ms or more ago, or owner is given and is not the field's.
bool fieldCaretAt(const void* owner, float x);

// Sets a field's text; when it is the field being typed in and its last
// keystroke was less than 1500 ms ago, caret and anchor move to the end.
void fieldSetText(std::wstring& field, const std::wstring& text);

// Font size for a ladder row of that height: the smaller of height - 1.5 and
// height * "font" / "rowh" (no division when "rowh" is 1 or less), at least 5.
float rowFontSize(float rowHeight);
