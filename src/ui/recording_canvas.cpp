/*
 * Each drawing call becomes one DrawCall appended to calls, after being passed to forward when
 * that is set, so the list holds the frame in drawing order. The query methods search that list
 * for text draws. replayCalls walks such a list and issues the matching call on another canvas,
 * undoing the packing done here, such as a line's ends stored in a rectangle. Antialiasing
 * switches leave no record, so a replay that needs them gets them as a separate list of positions.
 */
#include "ui/recording_canvas.h"

#include <algorithm>

#include "ui/text_formats.h"

void RecordingCanvas::fillRect(const RectF& r, ColorF c) {
    if (forward) forward->fillRect(r, c);
    DrawCall d;
    d.kind = DrawCall::Fill;
    d.rect = r;
    d.colour = c;
    calls.push_back(std::move(d));
}

void RecordingCanvas::fillRound(const RectF& r, float radius, ColorF c) {
    if (forward) forward->fillRound(r, radius, c);
    DrawCall d;
    d.kind = DrawCall::FillRound;
    d.rect = r;
    d.radius = radius;
    d.colour = c;
    calls.push_back(std::move(d));
}

void RecordingCanvas::strokeRound(const RectF& r, float radius, ColorF c, float width, ID2D1StrokeStyle* stroke) {
    if (forward) forward->strokeRound(r, radius, c, width, stroke);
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
    if (forward) forward->line(a, b, c, width, stroke);
    DrawCall d;
    d.kind = DrawCall::Line;
    // The ends are stored as given, not sorted, so left may exceed right: a line from (10, 5) to
    // (2, 5) is kept as {10, 5, 2, 5} and replays in the same direction.
    d.rect = {a.x, a.y, b.x, b.y};
    d.colour = c;
    d.width = width;
    d.stroke = stroke;
    calls.push_back(std::move(d));
}

void RecordingCanvas::ellipse(PointF centre, float rx, float ry, ColorF c, float strokeWidth) {
    if (forward) forward->ellipse(centre, rx, ry, c, strokeWidth);
    DrawCall d;
    // A width of zero or less means a filled ellipse, so the kind alone tells replay which form to
    // draw.
    d.kind = strokeWidth > 0 ? DrawCall::Ellipse : DrawCall::FillEllipse;
    // With centre (50, 40), rx 10 and ry 5 the box is {40, 35, 60, 45}; replayCalls halves the
    // sums and differences to get the same centre and radii back.
    d.rect = {centre.x - rx, centre.y - ry, centre.x + rx, centre.y + ry};
    d.colour = c;
    d.width = strokeWidth;
    calls.push_back(std::move(d));
}

bool RecordingCanvas::fillTriangle(const PointF (&p)[3], ColorF c) {
    // With no canvas behind it the triangle counts as made. The record is kept even when the
    // forward canvas reports false.
    const bool made = forward ? forward->fillTriangle(p, c) : true;
    DrawCall d;
    d.kind = DrawCall::Triangle;
    d.colour = c;
    // The bounds start at the first point, since starting from zeros would pull the origin into
    // the box. Points (4, 2), (10, 8) and (6, 1) give {4, 1, 10, 8}.
    d.rect = {p[0].x, p[0].y, p[0].x, p[0].y};
    for (int i = 0; i < 3; ++i) {
        d.points[i] = p[i];
        d.rect.left = std::min(d.rect.left, p[i].x);
        d.rect.top = std::min(d.rect.top, p[i].y);
        d.rect.right = std::max(d.rect.right, p[i].x);
        d.rect.bottom = std::max(d.rect.bottom, p[i].y);
    }
    calls.push_back(std::move(d));
    return made;
}

void RecordingCanvas::text(std::wstring_view s, const RectF& r, ColorF c, const TextFormat& f) {
    if (forward) forward->text(s, r, c, f);
    DrawCall d;
    d.kind = DrawCall::Text;
    d.rect = r;
    d.colour = c;
    // The view may point at a buffer that is gone by the time the record is read, so the
    // characters are copied.
    d.text = std::wstring(s);
    // Only the address is kept, so the format must outlive the record. Its alignment is copied
    // beside it because a shared format can be realigned for a later text.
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

// Matches the whole string exactly. The pointer leads into calls, so a later drawing call can make
// it invalid when the vector grows.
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
    if (forward) forward->pushClip(r);
    DrawCall d;
    d.kind = DrawCall::Clip;
    d.rect = r;
    calls.push_back(std::move(d));
}

void RecordingCanvas::popClip() {
    if (forward) forward->popClip();
    DrawCall d;
    d.kind = DrawCall::Unclip;
    calls.push_back(std::move(d));
}

void RecordingCanvas::antialias(bool on) {
    // Set for either value of on and not reset here, so it tells whether a switch has happened at
    // all.
    switchedAntialias = true;
    if (forward) forward->antialias(on);
}

void RecordingCanvas::beginDraw() {
    if (forward) forward->beginDraw();
    DrawCall d;
    d.kind = DrawCall::Begin;
    calls.push_back(std::move(d));
}

// Unlike the other calls, the record goes in before forwarding, because the forward canvas's
// result is returned directly. Without one, endResult lets a test choose the code.
std::int32_t RecordingCanvas::endDraw() {
    DrawCall d;
    d.kind = DrawCall::End;
    calls.push_back(std::move(d));
    return forward ? forward->endDraw() : endResult;
}

void RecordingCanvas::bitmap(ID2D1Bitmap* b, const RectF& r, float opacity) {
    if (forward) forward->bitmap(b, r, opacity);
    DrawCall d;
    d.kind = DrawCall::Bitmap;
    d.rect = r;
    d.colour = {1, 1, 1, opacity};
    // The record takes no reference of its own, so the bitmap must still exist when the calls are
    // replayed.
    d.bitmap = b;
    calls.push_back(std::move(d));
}

void RecordingCanvas::fillGradient(const RectF& r, PointF start, PointF end, std::span<const GradientStop> stops) {
    if (forward) forward->fillGradient(r, start, end, stops);
    DrawCall d;
    d.kind = DrawCall::Gradient;
    d.rect = r;
    d.points[0] = start;
    d.points[1] = end;
    // A span does not own its elements, so the stops are copied into the record.
    d.stops.assign(stops.begin(), stops.end());
    calls.push_back(std::move(d));
}

// antialiasAt must be in ascending order of call index, because next only moves forward. With {{0,
// false}, {3, true}} antialiasing goes off before call 0 and on again before call 3; several
// entries for one index are applied in their listed order.
void replayCalls(const std::vector<DrawCall>& calls, Canvas& cv,
                 const std::vector<std::pair<std::size_t, bool>>& antialiasAt) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        for (; next < antialiasAt.size() && antialiasAt[next].first == i; ++next) cv.antialias(antialiasAt[next].second);
        const DrawCall& c = calls[i];
        switch (c.kind) {
        case DrawCall::Fill: cv.fillRect(c.rect, c.colour); break;
        case DrawCall::FillRound: cv.fillRound(c.rect, c.radius, c.colour); break;
        case DrawCall::StrokeRound: cv.strokeRound(c.rect, c.radius, c.colour, c.width, c.stroke); break;
        case DrawCall::Line: cv.line({c.rect.left, c.rect.top}, {c.rect.right, c.rect.bottom}, c.colour, c.width, c.stroke); break;
        case DrawCall::Ellipse:
        case DrawCall::FillEllipse: {
            const PointF o{(c.rect.left + c.rect.right) / 2, (c.rect.top + c.rect.bottom) / 2};
            // A width of 0 makes the receiving canvas take the filled form, whatever width was
            // stored with a FillEllipse.
            cv.ellipse(o, (c.rect.right - c.rect.left) / 2, (c.rect.bottom - c.rect.top) / 2, c.colour,
                       c.kind == DrawCall::Ellipse ? c.width : 0);
            break;
        }
        case DrawCall::Triangle: cv.fillTriangle(c.points, c.colour); break;
        case DrawCall::Text:
            // As drawText does: the shared format takes the alignment first.
            if (c.format) {
                // Texts sharing one format may have been drawn with different alignments, so each
                // record restores its own before drawing. The format keeps the last alignment set
                // afterwards.
                setTextAlign(const_cast<TextFormat&>(*c.format), c.align);
                cv.text(c.text, c.rect, c.colour, *c.format);
            }
            break;
        case DrawCall::Clip: cv.pushClip(c.rect); break;
        case DrawCall::Unclip: cv.popClip(); break;
        case DrawCall::Bitmap: cv.bitmap(c.bitmap, c.rect, c.colour.a); break;
        case DrawCall::Begin: cv.beginDraw(); break;
        case DrawCall::End: cv.endDraw(); break;
        case DrawCall::Gradient:
            cv.fillGradient(c.rect, {c.points[0].x, c.points[0].y}, {c.points[1].x, c.points[1].y}, c.stops);
            break;
        }
    }
}
