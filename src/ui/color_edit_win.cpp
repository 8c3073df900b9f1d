// The screen side of the colour picker: a pixel of the screen, copied from
// the screen's device context into a one-pixel bitmap of our own.
#include <windows.h>

#include "ui/color_edit.h"

std::int32_t screenPixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    if (!screen) return 0;
    std::int32_t rgb = 0;
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 1;
    bi.bmiHeader.biHeight = -1;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = mem ? CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (dib && bits) {
        HGDIOBJ old = SelectObject(mem, dib);
        if (BitBlt(mem, 0, 0, 1, 1, screen, x, y, SRCCOPY)) {
            GdiFlush();
            rgb = static_cast<std::int32_t>(*static_cast<const std::uint32_t*>(bits) & 0xFFFFFF);   // BGRA: 0xRRGGBB
        }
        SelectObject(mem, old);
    }
    if (dib) DeleteObject(dib);
    if (mem) DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return rgb;
}
