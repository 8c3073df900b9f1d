// The drawing interface every primitive draws through: Direct2D on a window's
// surface in the Windows build, a recording canvas in tests. Plain data in,
// nothing out. UI thread only.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "ui/theme_color.h"

struct TextFormat;
struct ID2D1StrokeStyle;
struct ID2D1Bitmap;

struct RectF {
    float left = 0, top = 0, right = 0, bottom = 0;
};
inline bool operator==(const RectF& a, const RectF& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A Direct2D colour: four floats 0..1.
struct ColorF {
    float r = 0, g = 0, b = 0, a = 1;
};
inline bool operator==(const ColorF& x, const ColorF& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }

inline ColorF colorF(std::int32_t rgb, float opacity) {
    return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(rgb & 0xFF) / 255.0f, opacity};
}

struct PointF {
    float x = 0, y = 0;
};

// One stop of a linear gradient: its position 0..1 along the line and colour.
struct GradientStop {
    float position = 0;
    ColorF colour;
};

class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void fillRect(const RectF& r, ColorF c) = 0;
    virtual void fillRound(const RectF& r, float radius, ColorF c) = 0;
    // stroke null: a solid line
    virtual void strokeRound(const RectF& r, float radius, ColorF c, float width, ID2D1StrokeStyle* stroke) = 0;
    virtual void line(PointF a, PointF b, ColorF c, float width, ID2D1StrokeStyle* stroke) = 0;
    // strokeWidth > 0 outlines, else fills
    virtual void ellipse(PointF centre, float rx, float ry, ColorF c, float strokeWidth) = 0;
    // A closed filled figure of three points; false when the geometry could not be made.
    virtual bool fillTriangle(const PointF (&p)[3], ColorF c) = 0;
    // One line of text in the format's current alignment, clipped to the rectangle.
    virtual void text(std::wstring_view s, const RectF& r, ColorF c, const TextFormat& f) = 0;
    // An aliased axis-aligned clip around the draws until the matching pop.
    virtual void pushClip(const RectF& r) { (void)r; }
    virtual void popClip() {}
    // Edges of later draws smoothed (the default) or aliased to whole pixels.
    virtual void antialias(bool on) { (void)on; }
    // One frame: begin, the draws, end with the surface's result code (0 or a
    // failure HRESULT); the size of the surface in DIPs.
    virtual void beginDraw() {}
    virtual std::int32_t endDraw() { return 0; }
    virtual PointF frameSize() const { return {}; }
    // A bitmap stretched into the rectangle with linear interpolation.
    virtual void bitmap(ID2D1Bitmap* b, const RectF& r, float opacity) { (void)b, (void)r, (void)opacity; }
    // The rectangle filled with a linear gradient from start to end: clamped
    // past both ends, interpolated in gamma 2.2.
    virtual void fillGradient(const RectF& r, PointF start, PointF end, std::span<const GradientStop> stops) {
        (void)r, (void)start, (void)end, (void)stops;
    }
};
