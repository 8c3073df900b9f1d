// The baseline of the paint benchmarks: the primitives a paint recorded drawn
// again, one call each, onto another recording canvas.
#pragma once
#include <vector>

#include "ui/recording_canvas.h"

inline void replayCalls(const std::vector<DrawCall>& calls, RecordingCanvas& to) {
    for (const DrawCall& c : calls) {
        switch (c.kind) {
            case DrawCall::Fill: to.fillRect(c.rect, c.colour); break;
            case DrawCall::FillRound: to.fillRound(c.rect, c.radius, c.colour); break;
            case DrawCall::StrokeRound: to.strokeRound(c.rect, c.radius, c.colour, c.width, c.stroke); break;
            case DrawCall::Line: to.line({c.rect.left, c.rect.top}, {c.rect.right, c.rect.bottom}, c.colour, c.width, c.stroke); break;
            case DrawCall::Ellipse:
            case DrawCall::FillEllipse:
                to.ellipse({(c.rect.left + c.rect.right) / 2, (c.rect.top + c.rect.bottom) / 2},
                           (c.rect.right - c.rect.left) / 2, (c.rect.bottom - c.rect.top) / 2, c.colour, c.width);
                break;
            case DrawCall::Triangle: to.fillTriangle(c.points, c.colour); break;
            case DrawCall::Text:
                if (c.format) to.text(c.text, c.rect, c.colour, *c.format);
                break;
            case DrawCall::Clip: to.pushClip(c.rect); break;
            case DrawCall::Unclip: to.popClip(); break;
            case DrawCall::Gradient: to.fillGradient(c.rect, c.points[0], c.points[1], c.stops); break;
            default: break;
        }
    }
}
