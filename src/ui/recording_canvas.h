// A canvas that keeps every call (kind, rectangle, colour, text, format) so
// tests can check what a painter drew, or a painter can draw its frame again
// (passing each call on to the canvas it draws on as it keeps it). Any build.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/canvas.h"

struct DrawCall {
    enum Kind { Fill, FillRound, StrokeRound, Line, Ellipse, FillEllipse, Triangle, Text, Clip, Unclip, Bitmap,
                // frames
                Begin, End,
                // linear gradients (rect, the line in points[0..1], the stops)
                Gradient };
    Kind kind = Fill;
    RectF rect;            // lines: (x1, y1, x2, y2); ellipses: the bounding box; triangles: the points' bounds
    ColorF colour;
    float width = 0;       // stroke width
    float radius = 0;
    ID2D1StrokeStyle* stroke = nullptr;
    std::wstring text;
    const TextFormat* format = nullptr;
    int align = 0;         // the format's alignment when the text was drawn
    PointF points[3];
    // Bitmap draws: the bitmap (opacity in colour.a).
    ID2D1Bitmap* bitmap = nullptr;
    // Gradient draws: the stops.
    std::vector<GradientStop> stops;
};

class RecordingCanvas : public Canvas {
public:
    std::vector<DrawCall> calls;
    // Where each call also goes as it is kept; null: nowhere.
    Canvas* forward = nullptr;
    // Antialiasing switches are passed on but not kept: a painter that made
    // one cannot be drawn again from the calls.
    bool switchedAntialias = false;
    void antialias(bool on) override;

    void fillRect(const RectF& r, ColorF c) override;
    void fillRound(const RectF& r, float radius, ColorF c) override;
    void strokeRound(const RectF& r, float radius, ColorF c, float width, ID2D1StrokeStyle* stroke) override;
    void line(PointF a, PointF b, ColorF c, float width, ID2D1StrokeStyle* stroke) override;
    void ellipse(PointF centre, float rx, float ry, ColorF c, float strokeWidth) override;
    bool fillTriangle(const PointF (&p)[3], ColorF c) override;
    void text(std::wstring_view s, const RectF& r, ColorF c, const TextFormat& f) override;
    void pushClip(const RectF& r) override;
    void popClip() override;
    // Frames: the size a painter reads and the code endDraw gives back.
    PointF size{1200, 800};
    std::int32_t endResult = 0;
    void beginDraw() override;
    std::int32_t endDraw() override;
    PointF frameSize() const override { return forward ? forward->frameSize() : size; }
    void bitmap(ID2D1Bitmap* b, const RectF& r, float opacity) override;
    void fillGradient(const RectF& r, PointF start, PointF end, std::span<const GradientStop> stops) override;

    // The texts drawn, in order.
    std::vector<std::wstring> texts() const;
    // The first draw of that text, null when none; how many draws of it.
    const DrawCall* textCall(std::wstring_view text) const;
    int textCount(std::wstring_view text) const;
};

// Draws kept calls again onto a canvas, in order (with the antialiasing
// switches when given: before which call, on or off).
void replayCalls(const std::vector<DrawCall>& calls, Canvas& cv,
                 const std::vector<std::pair<std::size_t, bool>>& antialiasAt = {});
