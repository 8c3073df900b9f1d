// The colour editor of the settings windows: its state, geometry, presses,
// drags, typed fields and keys, and the HSV conversions it works in. The
// drawing is the settings painter's. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "ui/canvas.h"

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

// The screen colour at a screen point as 0xRRGGBB; 0 when it cannot be read.
std::int32_t screenPixel(int x, int y);
