#include "ui/recording_canvas.h"

#include <algorithm>

#include "ui/text_formats.h"

void RecordingCanvas::fillRect(const RectF& r, ColorF c) {
    DrawCall d;
    d.kind = DrawCall::Fill;
    d.rect = r;
    d.colour = c;
    calls.push_back(std::move(d));
}

void RecordingCanvas::fillRound(const RectF& r, float radius, ColorF c) {
    DrawCall d;
    d.kind = DrawCall::FillRound;
    d.rect = r;
    d.radius = radius;
    d.colour = c;
    calls.push_back(std::move(d));
}

void RecordingCanvas::strokeRound(const RectF& r, float radius, ColorF c, float width, ID2D1StrokeStyle* stroke) {
    DrawCall d;
    d.kind = DrawCall::StrokeRound;
    d.rect = r;
    d.radius = radius;
    d.colour = c;
    d.width = width;
    d.stroke = stroke;
    calls.push_back(std::move(d));
}

void RecordingCanvas::line(PointF a, PointF b, ColorF c, float width, ID2D1StrokeStyle* stroke) {
    DrawCall d;
    d.kind = DrawCall::Line;
    d.rect = {a.x, a.y, b.x, b.y};
    d.colour = c;
    d.width = width;
    d.stroke = stroke;
    calls.push_back(std::move(d));
}

void RecordingCanvas::ellipse(PointF centre, float rx, float ry, ColorF c, float strokeWidth) {
    DrawCall d;
    d.kind = strokeWidth > 0 ? DrawCall::Ellipse : DrawCall::FillEllipse;
    d.rect = {centre.x - rx, centre.y - ry, centre.x + rx, centre.y + ry};
    d.colour = c;
    d.width = strokeWidth;
    calls.push_back(std::move(d));
}

bool RecordingCanvas::fillTriangle(const PointF (&p)[3], ColorF c) {
    DrawCall d;
    d.kind = DrawCall::Triangle;
    d.colour = c;
    d.rect = {p[0].x, p[0].y, p[0].x, p[0].y};
    for (int i = 0; i < 3; ++i) {
        d.points[i] = p[i];
        d.rect.left = std::min(d.rect.left, p[i].x);
        d.rect.top = std::min(d.rect.top, p[i].y);
        d.rect.right = std::max(d.rect.right, p[i].x);
        d.rect.bottom = std::max(d.rect.bottom, p[i].y);
    }
    calls.push_back(std::move(d));
    return true;
}

void RecordingCanvas::text(std::wstring_view s, const RectF& r, ColorF c, const TextFormat& f) {
    DrawCall d;
    d.kind = DrawCall::Text;
    d.rect = r;
    d.colour = c;
    d.text = std::wstring(s);
    d.format = &f;
    d.align = f.align;
    calls.push_back(std::move(d));
}

std::vector<std::wstring> RecordingCanvas::texts() const {
    std::vector<std::wstring> out;
    for (const auto& c : calls)
        if (c.kind == DrawCall::Text) out.push_back(c.text);
    return out;
}

const DrawCall* RecordingCanvas::textCall(std::wstring_view text) const {
    for (const auto& c : calls)
        if (c.kind == DrawCall::Text && c.text == text) return &c;
    return nullptr;
}

int RecordingCanvas::textCount(std::wstring_view text) const {
    int n = 0;
    for (const auto& c : calls) n += c.kind == DrawCall::Text && c.text == text;
    return n;
}

void RecordingCanvas::pushClip(const RectF& r) {
    DrawCall d;
    d.kind = DrawCall::Clip;
    d.rect = r;
    calls.push_back(std::move(d));
}

void RecordingCanvas::popClip() {
    DrawCall d;
    d.kind = DrawCall::Unclip;
    calls.push_back(std::move(d));
}

void RecordingCanvas::beginDraw() {
    DrawCall d;
    d.kind = DrawCall::Begin;
    calls.push_back(std::move(d));
}

std::int32_t RecordingCanvas::endDraw() {
    DrawCall d;
    d.kind = DrawCall::End;
    calls.push_back(std::move(d));
    return endResult;
}

void RecordingCanvas::bitmap(ID2D1Bitmap* b, const RectF& r, float opacity) {
    DrawCall d;
    d.kind = DrawCall::Bitmap;
    d.rect = r;
    d.colour = {1, 1, 1, opacity};
    d.bitmap = b;
    calls.push_back(std::move(d));
}

void RecordingCanvas::fillGradient(const RectF& r, PointF start, PointF end, std::span<const GradientStop> stops) {
    DrawCall d;
    d.kind = DrawCall::Gradient;
    d.rect = r;
    d.points[0] = start;
    d.points[1] = end;
    d.stops.assign(stops.begin(), stops.end());
    calls.push_back(std::move(d));
}
