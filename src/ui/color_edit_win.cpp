// The screen side of the colour picker: a pixel of the screen.
#include <windows.h>

#include "ui/color_edit.h"

std::int32_t screenPixel(int x, int y) {
    HDC dc = GetDC(nullptr);
    if (!dc) return 0;
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(nullptr, dc);
    if (c == CLR_INVALID) return 0;
    return static_cast<std::int32_t>(GetRValue(c)) << 16 | static_cast<std::int32_t>(GetGValue(c)) << 8 |
           static_cast<std::int32_t>(GetBValue(c));
}
