// The one way painters draw: the Win primitives (declared with Win), the arrow
// head of chart drawings and the one-line text call. Each recolours the
// window's brush, draws through Win::cv, and records a colour-pick region
// while the pick mode is on. UI thread only.
#pragma once
#include <cstdint>
#include <string>

#include "ui/win.h"

struct TextFormat;

// Colour-pick mode of the colour editor: themed draws record where they drew.
extern bool colorPickMode;
// The shared dashed stroke ({4, 3}, flat caps), made with the render factories.
extern ID2D1StrokeStyle* dashStroke;

// Two strokes at (x2, y2) making an arrow head on the line from (x1, y1).
void drawArrowHead(Win& w, float x1, float y1, float x2, float y2, std::int32_t rgb, float width);

enum TextAlign : int { alignLeading = 0, alignTrailing = 1, alignCentre = 2 };
// One line of text in the rectangle, translated when English is on, clipped.
// An empty text, an empty rectangle or a missing format draws nothing.
void drawText(Win& w, const std::wstring& text, const RectF& r, ThemeColor c, TextFormat* f, int align);
