// The colour editor of the settings windows: its state, geometry, presses,
// drags, typed fields and keys, and the HSV conversions it works in. The
// drawing is the settings painter's. UI thread only.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "ui/canvas.h"
#include "ui/win.h"

struct Win;

struct ColorEdit {
    bool open = false;
    std::wstring title;
    std::int32_t initial = 0;            // 0xRRGGBB given at opening
    float hue = 0;                       // degrees, 0..359.9 on the bar
    float saturation = 0, value = 0;     // 0..1
    int dragMode = 0;                    // 0 none, 1 the square, 2 the hue bar
    int field = -1;                      // -1 none, 0 HEX, 1 R, 2 G, 3 B
    std::wstring fieldText;
    std::function<void(std::uint32_t)> onChange;
    Win* host = nullptr;
};
extern ColorEdit colorEdit;

constexpr float hueBarEnd = 359.9f;
constexpr int hexFieldLimit = 6, channelFieldLimit = 3;

// 0xRRGGBB of hue (degrees), saturation and value (0..1).
std::int32_t hsvToRgb(float h, float s, float v);
// Writes the editor's hue, saturation and value from 0xRRGGBB; a grey keeps the hue.
void rgbToHsv(std::int32_t rgb);

// Opens the editor (an open one is replaced without a call of its callback).
void colorEditOpen(const std::wstring& title, std::int32_t rgb, std::function<void(std::uint32_t)> onChange,
                   Win* host);
// Closes it and resets every field but the host.
void colorEditClose();
// Takes a colour and reports exactly it.
void colorEditSet(std::int32_t rgb);

struct ColorEditRects {
    RectF popup, square, hueBar, was, now, fields[4], cancel, done;
};
// The popup centred in a window of w x h DIPs.
ColorEditRects colorEditRects(float w, float h);
// Moves the dragged control to (x, y) and reports the colour.
void colorEditDrag(const ColorEditRects& r, float x, float y);
// Applies the typed field: R, G, B clamped to 0..255, HEX only with six digits.
void colorEditApply();
// A left press in the host window while open; the press never reaches the page.
void colorEditPress(const ColorEditRects& r, float x, float y);
// A typed character; dropped without a focused field or when the field refuses it.
void colorEditChar(wchar_t c);
// Enter, Esc, Backspace and Tab; true for every key while open in that window
// (a null window: any).
bool colorEditKey(const Win* w, int virtualKey);

// Opens the editor for theme slot `slot` shown in rgb: every change becomes the
// slot's own colour, and choosing exactly rgb again gives the slot back what
// it had at opening (an own value or none); then the palette is applied,
// saved to the current theme and every window redrawn.
void slotColorEdit(std::int32_t slot, std::int32_t rgb, const std::wstring& title, Win* host);

// The popup over the window it belongs to (or over any window while it
// belongs to none), drawn after the window's content; nothing while closed.
void drawColorEditor(Win& w);

// Fills the rectangle with a linear gradient from start to end (clamped
// ends, gamma 2.2); the stops are in order of position.
void gradientFill(Win& w, const RectF& r, PointF start, PointF end, std::span<const GradientStop> stops);
// The editor's saturation/value square in the current hue (white to the hue
// rightwards, darkening to black downwards) and its hue bar (hue 0 at the
// top, growing downwards).
void drawColorSquare(Win& w, const ColorEditRects& r);

// The screen colour at a screen point as 0xRRGGBB; 0 when it cannot be read.
std::int32_t screenPixel(int x, int y);

// The screen colour picker: while the editor is open, the program is in front
// and Alt is held, a small window follows the mouse over the whole screen and
// a left press anywhere takes that screen pixel into the editor; a low-level
// mouse hook consumes the press and its release.
struct ScreenPoint {
    int x = 0, y = 0;
};
extern std::atomic<std::int32_t> pickedColor;   // -1 nothing; the hook writes, the tick takes
extern bool pickerActive;
extern bool pressSwallowed;                     // a consumed press waits for its release
extern ScreenPoint cursorPoint;

// What the picker asks of the system: the Windows edge fills it, the host
// build leaves it empty; tests replace members. A null member does nothing
// (or answers false).
struct PickerSystem {
    bool (*ownAppInFront)() = nullptr;
    bool (*altHeld)() = nullptr;
    bool (*ensureWindow)() = nullptr;           // registers the class and creates the window once
    bool (*windowExists)() = nullptr;
    void (*hideWindow)() = nullptr;
    bool (*hookInstalled)() = nullptr;
    void (*installHook)() = nullptr;
    void (*removeHook)() = nullptr;
    void (*releaseAltQuietly)() = nullptr;      // the 0xE8 key press and release
    bool (*cursorPos)(ScreenPoint& p) = nullptr;
    void (*crossCursor)() = nullptr;
    bool (*monitorRect)(ScreenPoint p, RectI& r) = nullptr;   // the whole monitor nearest p
    void (*placeWindow)(ScreenPoint topLeft) = nullptr;       // 176 x 72, topmost, shown, repainted
};
PickerSystem& pickerSystem();

constexpr int pickerWidth = 176, pickerHeight = 72;
// The picker's top-left beside the point, flipped to the other side near the
// monitor's right or bottom edge.
ScreenPoint pickerPlace(ScreenPoint p, const RectI& monitor);
// Records the point and moves the picker window next to it.
void colorPickMove(ScreenPoint p);
enum class MouseEvent { Move, LeftDown, LeftUp, Other };
// One low-level mouse event; true when it is consumed.
bool eyeDropMouse(MouseEvent e, ScreenPoint p);
// Run by every main tick: takes a picked colour into the editor, and shows or
// hides the picker and its hook.
void eyeDropTick();
