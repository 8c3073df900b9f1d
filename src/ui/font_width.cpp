/*
 * Picks the factor by exact, case-sensitive face name; unlisted faces share one default.
 */
#include "ui/font_width.h"

#include "core/globals.h"

float fontWidthFactor(const std::wstring& face) {
    if (face == L"Verdana") return 0.64f;
    if (face == L"Consolas") return 0.55f;
    return 0.56f;
}

float fontWidthFactor() {
    return fontWidthFactor(uiFontFace);
}
