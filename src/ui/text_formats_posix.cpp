// Host stand-in of the DirectWrite side: every family exists, a format is its
// record alone, and a text is 0.5 x size wide per code unit (blanks count).
#include "ui/text_formats.h"

bool nativeFormat(TextFormat& f) {
    f.drawnFamily = f.family;
    f.native = &f;
    return true;
}

void nativeFree(TextFormat& f) { f.native = nullptr; }

void nativeAlign(TextFormat&) {}

bool nativeWidth(const TextFormat& f, std::wstring_view text, float maxWidth, float, float& width) {
    if (!f.native) return false;
    width = 0.5f * f.size * static_cast<float>(text.size());
    (void)maxWidth;   // a layout box limits wrapping, not the measured width
    return true;
}
