// Real frames of the busy ladder of the benchmark fixture (Windows build):
// the ladder painted through paintWin onto a window's Direct2D surface, 300
// full frames and 300 partial ones (the ladder's leaf alone), beside a bare
// Direct2D loop in the same process that draws the same rectangles and texts
// of one recorded frame straight onto the same surface, with the texts laid
// out once beforehand. Under Wine the absolute times are the software
// renderer's; the ratio is the drawing layer's own cost. Prints, never fails.
#include <windows.h>

#include <d2d1_1.h>
#include <dwrite.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ladder_scene.h"
#include "test_window.h"

#include "app/ladder_routes.h"
#include "app/paint.h"
#include "app/panel_draw.h"
#include "app/title_bar.h"
#include "app/windows.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/render_win.h"
#include "ui/text_formats.h"
#include "ui/text_layout_cache.h"

namespace {

// Frames of each kind; VD_BENCH_FRAMES sets another count (the software
// renderer under Wine takes most of a second per frame of this ladder).
int frames = 300;

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

D2D1_COLOR_F d2dColor(ColorF c) { return D2D1::ColorF(c.r, c.g, c.b, c.a); }
D2D1_RECT_F d2dRect(const RectF& r) { return D2D1::RectF(r.left, r.top, r.right, r.bottom); }

// One recorded frame and how paintWin presented it.
struct Frame {
    std::vector<DrawCall> calls;
    std::vector<std::pair<std::size_t, bool>> antialiasAt;
    std::vector<RectI> dirty;
    bool full = true;
};

// The recorded frame drawn with plain render-target calls and its texts laid
// out once, then presented as paintWin presented it.
class BareLoop {
public:
    BareLoop(Win& w, const Frame& f) : w_(w), f_(f) {
        w.target->CreateSolidColorBrush(D2D1::ColorF(0, 0, 0, 1), &brush_);
        for (const DrawCall& c : f.calls) {
            IDWriteTextLayout* l = nullptr;
            if (c.kind == DrawCall::Text && c.format && c.format->native) {
                auto* format = static_cast<IDWriteTextFormat*>(c.format->native);
                const DWRITE_TEXT_ALIGNMENT byAlign[] = {DWRITE_TEXT_ALIGNMENT_LEADING, DWRITE_TEXT_ALIGNMENT_TRAILING,
                                                         DWRITE_TEXT_ALIGNMENT_CENTER};
                format->SetTextAlignment(byAlign[c.align >= 0 && c.align <= 2 ? c.align : 0]);
                if (FAILED(dwriteFactory->CreateTextLayout(c.text.data(), static_cast<UINT32>(c.text.size()), format,
                                                           c.rect.right - c.rect.left, c.rect.bottom - c.rect.top,
                                                           &l)))
                    l = nullptr;
            }
            layouts_.push_back(l);
        }
        // The shared formats get back the alignment the layer last gave them.
        for (const DrawCall& c : f.calls)
            if (c.kind == DrawCall::Text && c.format) nativeAlign(const_cast<TextFormat&>(*c.format));
    }
    ~BareLoop() {
        for (IDWriteTextLayout* l : layouts_)
            if (l) l->Release();
        if (brush_) brush_->Release();
    }
    void frame() {
        ID2D1RenderTarget* t = w_.target;
        t->BeginDraw();
        std::size_t next = 0;
        for (std::size_t i = 0; i < f_.calls.size(); ++i) {
            for (; next < f_.antialiasAt.size() && f_.antialiasAt[next].first == i; ++next)
                t->SetAntialiasMode(f_.antialiasAt[next].second ? D2D1_ANTIALIAS_MODE_PER_PRIMITIVE
                                                                : D2D1_ANTIALIAS_MODE_ALIASED);
            const DrawCall& c = f_.calls[i];
            switch (c.kind) {
            case DrawCall::Fill:
                brush_->SetColor(d2dColor(c.colour));
                t->FillRectangle(d2dRect(c.rect), brush_);
                break;
            case DrawCall::FillRound:
                brush_->SetColor(d2dColor(c.colour));
                t->FillRoundedRectangle(D2D1::RoundedRect(d2dRect(c.rect), c.radius, c.radius), brush_);
                break;
            case DrawCall::StrokeRound:
                brush_->SetColor(d2dColor(c.colour));
                t->DrawRoundedRectangle(D2D1::RoundedRect(d2dRect(c.rect), c.radius, c.radius), brush_, c.width,
                                        c.stroke);
                break;
            case DrawCall::Line:
                brush_->SetColor(d2dColor(c.colour));
                t->DrawLine(D2D1::Point2F(c.rect.left, c.rect.top), D2D1::Point2F(c.rect.right, c.rect.bottom), brush_,
                            c.width, c.stroke);
                break;
            case DrawCall::Ellipse:
            case DrawCall::FillEllipse: {
                brush_->SetColor(d2dColor(c.colour));
                const D2D1_ELLIPSE e = D2D1::Ellipse(
                    D2D1::Point2F((c.rect.left + c.rect.right) / 2, (c.rect.top + c.rect.bottom) / 2),
                    (c.rect.right - c.rect.left) / 2, (c.rect.bottom - c.rect.top) / 2);
                if (c.kind == DrawCall::Ellipse)
                    t->DrawEllipse(e, brush_, c.width, nullptr);
                else
                    t->FillEllipse(e, brush_);
                break;
            }
            case DrawCall::Text:
                if (layouts_[i]) {
                    brush_->SetColor(d2dColor(c.colour));
                    t->DrawTextLayout(D2D1::Point2F(c.rect.left, c.rect.top), layouts_[i], brush_,
                                      D2D1_DRAW_TEXT_OPTIONS_CLIP);
                }
                break;
            case DrawCall::Clip: t->PushAxisAlignedClip(d2dRect(c.rect), D2D1_ANTIALIAS_MODE_ALIASED); break;
            case DrawCall::Unclip: t->PopAxisAlignedClip(); break;
            default: break;   // triangles, bitmaps and gradients: the ladder draws none
            }
        }
        w_.present(static_cast<std::int32_t>(t->EndDraw()), f_.dirty, f_.full);
    }

private:
    Win& w_;
    const Frame& f_;
    ID2D1SolidColorBrush* brush_ = nullptr;
    std::vector<IDWriteTextLayout*> layouts_;
};

// A change the ladder shows: one book level and the mouse row move.
void touchLadder(LadderScene& scene, int i) {
    Market& m = *scene.panel->market;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        m.bids[LadderScene::centre - LadderScene::tick * 3] = 1.0 + (i % 5);
    }
    m.version.fetch_add(1);
    hoverY = LadderScene::height / 2 + static_cast<float>((i % 4) * LadderScene::rowHeight);
}

}  // namespace

int main() {
    if (const char* n = std::getenv("VD_BENCH_FRAMES"); n && std::atoi(n) > 0) frames = std::atoi(n);
    if (!startDrawing()) {
        std::printf("ladder frame: no Direct2D here, nothing measured\n");
        return 0;
    }
    installLadderRoutes();
    Win w;
    w.kind = tradingWin;
    LadderScene scene;
    scene.build(w);
    // The window's leaf gets the fixture's 600 x 1000 below the title bar.
    w.tree = makeLayoutNode();
    w.tree->ids = {LadderScene::panelId};
    const int title = titleBarHeight(w);
    HWND hwnd = testWindow(static_cast<int>(LadderScene::width), static_cast<int>(LadderScene::height) + title,
                           TestWindowStyle::Framed, L"Кадры стакана");
    w.hwnd = hwnd;
    w.createTarget();
    if (!w.target || !w.cv) {
        std::printf("ladder frame: no drawing surface, nothing measured\n");
        return 0;
    }
    pumpMessages(2);

    // One full and one partial frame recorded: what the bare loop draws.
    Frame full, partial;
    Canvas* surface = w.cv;
    FrameRecorder rec;
    rec.size = surface->frameSize();
    Frame* into = &full;
    paintHooks.present = [&into](Win&, std::int32_t, const std::vector<RectI>& dirty, bool whole) {
        into->dirty = dirty;
        into->full = whole;
    };
    w.cv = &rec;
    w.fullRedraw = 1;
    paintWin(w);
    full.calls = rec.calls;
    full.antialiasAt = rec.antialiasAt;
    rec.clear();
    into = &partial;
    touchLadder(scene, 1);
    paintWin(w);
    partial.calls = rec.calls;
    partial.antialiasAt = rec.antialiasAt;
    paintHooks.present = nullptr;
    w.cv = surface;

    // The layer's frames and the bare ones take turns, so a change in the
    // machine's load falls on both alike.
    TextLayoutCache& layouts = textLayouts();
    struct Result {
        double layer = 0, bare = 0;
        std::uint64_t made = 0;
    };
    auto measure = [&](const Frame& f, bool whole) {
        BareLoop bare(w, f);
        w.fullRedraw = 1;
        paintWin(w);   // warm: the layouts of this kind of frame
        bare.frame();
        Result r;
        const std::uint64_t madeBefore = layouts.made();
        for (int i = 0; i < frames; ++i) {
            if (whole)
                w.fullRedraw = 1;
            else
                touchLadder(scene, i);
            const auto t0 = Clock::now();
            paintWin(w);
            const auto t1 = Clock::now();
            bare.frame();
            r.layer += seconds(t1 - t0);
            r.bare += seconds(Clock::now() - t1);
        }
        r.made = layouts.made() - madeBefore;
        return r;
    };
    auto us = [](double s) { return s * 1e6 / frames; };
    const Result whole = measure(full, true);
    const double fullTime = whole.layer, fullBare = whole.bare;
    const std::uint64_t fullMade = whole.made;
    std::printf("ladder full frame: %.1f us (%d frames, %zu draw calls, %.2f text layouts made per frame)\n",
                us(fullTime), frames, full.calls.size(), static_cast<double>(fullMade) / frames);
    std::printf("bare D2D full frame: %.1f us\n", us(fullBare));
    std::printf("ladder frame %.2f of bare D2D (full; target at most 1.3)\n", fullBare > 0 ? fullTime / fullBare : 0.0);
    std::fflush(stdout);
    const Result part = measure(partial, false);
    const double partialTime = part.layer, partialBare = part.bare;
    const std::uint64_t partialMade = part.made;
    std::printf("ladder partial frame: %.1f us (%zu draw calls, %zu dirty rectangles, %.2f text layouts made per frame)\n",
                us(partialTime), partial.calls.size(), partial.dirty.size(), static_cast<double>(partialMade) / frames);
    std::printf("bare D2D partial frame: %.1f us\n", us(partialBare));
    std::printf("ladder frame %.2f of bare D2D (partial; target at most 1.3)\n",
                partialBare > 0 ? partialTime / partialBare : 0.0);
    std::printf("text layouts kept: %zu of at most %zu\n", layouts.size(), layouts.capacity());

    w.releaseDevice();
    DestroyWindow(hwnd);
    w.hwnd = nullptr;
    scene.tearDown();
    return 0;
}
