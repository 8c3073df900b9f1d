/*
 * Implements the UI's drawing and device interfaces on Direct2D, DirectWrite, Direct3D 11 and
 * DXGI. startRender creates the process-wide factories, which the window target, the Direct2D
 * device and new text layouts depend on. The D2dGfx from platformGfx then builds either a swap
 * chain with a device context or a plain window target, and targetOf turns both into the same
 * render target type. prepareTarget makes a brush for that target, and canvasFor joins the two in
 * a D2dCanvas, which paints between beginDraw and endDraw. Calls that create COM objects return
 * null on failure and otherwise give the caller a reference to release.
 */
#include <windows.h>

#include <d2d1_1.h>
#include <d3d11.h>
#include <dxgi1_2.h>

#include "ui/primitives.h"
#include "ui/render_device.h"
#include "ui/render_win.h"
#include "ui/text_formats.h"
#include "ui/text_layout_cache.h"

// Both factories stay null until startRender creates them, so the code that uses them has to test
// for null first.
ID2D1Factory* d2dFactory = nullptr;
IDWriteFactory* dwriteFactory = nullptr;

namespace {
// Nulling the caller's pointer makes a second call harmless, and lets the create methods below
// return the same variable as null after a failure.
template <class T>
void safeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

D2D1_COLOR_F d2dColor(ColorF c) { return D2D1::ColorF(c.r, c.g, c.b, c.a); }
D2D1_RECT_F d2dRect(const RectF& r) { return D2D1::RectF(r.left, r.top, r.right, r.bottom); }

// Sizes the stack array in fillGradient. A longer list draws nothing; it is not cut down to the
// first 16 stops.
constexpr std::size_t maxGradientStops = 16;

// Draws on one render target with the window's one brush, recoloured per call.
class D2dCanvas : public Canvas {
public:
    // Keeps both pointers without AddRef, so the target and the brush must outlive the canvas.
    D2dCanvas(ID2D1RenderTarget* t, ID2D1SolidColorBrush* b) : t_(t), b_(b) {}
    void fillRect(const RectF& r, ColorF c) override {
        // The shared brush keeps its last colour and alpha, so each method that draws with it has
        // to set its own colour first.
        b_->SetColor(d2dColor(c));
        t_->FillRectangle(d2dRect(r), b_);
    }
    void fillRound(const RectF& r, float radius, ColorF c) override {
        b_->SetColor(d2dColor(c));
        t_->FillRoundedRectangle(D2D1::RoundedRect(d2dRect(r), radius, radius), b_);
    }
    // The stroke is centred on the rectangle's edge: with width 2 and left 10 it covers 9 to 11.
    // Callers that must stay inside a box have to inset by half the width. A null style gives a
    // solid line.
    void strokeRound(const RectF& r, float radius, ColorF c, float width, ID2D1StrokeStyle* s) override {
        b_->SetColor(d2dColor(c));
        t_->DrawRoundedRectangle(D2D1::RoundedRect(d2dRect(r), radius, radius), b_, width, s);
    }
    void line(PointF a, PointF p, ColorF c, float width, ID2D1StrokeStyle* s) override {
        b_->SetColor(d2dColor(c));
        t_->DrawLine(D2D1::Point2F(a.x, a.y), D2D1::Point2F(p.x, p.y), b_, width, s);
    }
    void ellipse(PointF o, float rx, float ry, ColorF c, float strokeWidth) override {
        b_->SetColor(d2dColor(c));
        const D2D1_ELLIPSE e = D2D1::Ellipse(D2D1::Point2F(o.x, o.y), rx, ry);
        // A positive width outlines the ellipse; zero or a negative width fills it.
        if (strokeWidth > 0)
            t_->DrawEllipse(e, b_, strokeWidth, nullptr);
        else
            t_->FillEllipse(e, b_);
    }
    // Builds a path geometry for this one call and drops it again. False means that nothing was
    // drawn because a geometry step failed, so the caller can react.
    bool fillTriangle(const PointF (&p)[3], ColorF c) override {
        ID2D1Factory* f = nullptr;
        // GetFactory adds a reference, which the Release at the end gives back. Asking the target
        // for its factory matters because Direct2D resources only work together when they come
        // from the same one.
        t_->GetFactory(&f);
        if (!f) return false;
        ID2D1PathGeometry* g = nullptr;
        ID2D1GeometrySink* sink = nullptr;
        bool drawn = false;
        if (SUCCEEDED(f->CreatePathGeometry(&g)) && SUCCEEDED(g->Open(&sink))) {
            sink->BeginFigure(D2D1::Point2F(p[0].x, p[0].y), D2D1_FIGURE_BEGIN_FILLED);
            sink->AddLine(D2D1::Point2F(p[1].x, p[1].y));
            sink->AddLine(D2D1::Point2F(p[2].x, p[2].y));
            sink->EndFigure(D2D1_FIGURE_END_CLOSED);
            // The geometry cannot be filled until its sink is closed, and Close also reports
            // errors from the figure calls before it, which return nothing themselves.
            if (SUCCEEDED(sink->Close())) {
                b_->SetColor(d2dColor(c));
                t_->FillGeometry(g, b_, nullptr);
                drawn = true;
            }
        }
        safeRelease(sink);
        safeRelease(g);
        f->Release();
        return drawn;
    }
    // DrawText would lay the text out again on every call; a layout of the
    // same text, format and box is drawn from the cache instead.
    void text(std::wstring_view s, const RectF& r, ColorF c, const TextFormat& f) override {
        if (!f.native) return;
        b_->SetColor(d2dColor(c));
        auto* format = static_cast<IDWriteTextFormat*>(f.native);
        const float width = r.right - r.left, height = r.bottom - r.top;
        TextLayoutCache& cache = textLayouts();
        // The key holds the box's size but not its position, so text that only moves still finds
        // its layout. A box from 20 to 400 and 20 to 60 is looked up as 380 by 40. Alignment is a
        // separate part of the key because it can change on the same format object.
        auto* layout = static_cast<IDWriteTextLayout*>(cache.find(s, format, f.align, width, height));
        // A box without area skips layout creation and goes to DrawText below, as does a failed
        // creation. A new layout is not released here: its reference passes to the cache, whose
        // callback in textLayouts releases it.
        if (!layout && dwriteFactory && width > 0 && height > 0 &&
            SUCCEEDED(dwriteFactory->CreateTextLayout(s.data(), static_cast<UINT32>(s.size()), format, width, height,
                                                      &layout)) &&
            layout)
            cache.add(s, format, f.align, width, height, layout);
        if (layout)
            t_->DrawTextLayout(D2D1::Point2F(r.left, r.top), layout, b_, D2D1_DRAW_TEXT_OPTIONS_CLIP);
        else
            t_->DrawText(s.data(), static_cast<UINT32>(s.size()), format, d2dRect(r), b_, D2D1_DRAW_TEXT_OPTIONS_CLIP,
                         DWRITE_MEASURING_MODE_NATURAL);
    }
    // Each push needs its popClip before endDraw, or EndDraw reports an error. The aliased mode
    // cuts at whole pixels, so a clip edge does not blend with what lies beside it.
    void pushClip(const RectF& r) override { t_->PushAxisAlignedClip(d2dRect(r), D2D1_ANTIALIAS_MODE_ALIASED); }
    void popClip() override { t_->PopAxisAlignedClip(); }
    void antialias(bool on) override {
        t_->SetAntialiasMode(on ? D2D1_ANTIALIAS_MODE_PER_PRIMITIVE : D2D1_ANTIALIAS_MODE_ALIASED);
    }
    void beginDraw() override { t_->BeginDraw(); }
    // Drawing calls return nothing, so their failures surface here, including the one that says
    // the target must be recreated. The caller has to look at this value.
    std::int32_t endDraw() override { return static_cast<std::int32_t>(t_->EndDraw()); }
    // The size is in device-independent units, not pixels: 420 pixels at 144 dpi come back as 280.
    PointF frameSize() const override {
        const D2D1_SIZE_F s = t_->GetSize();
        return {s.width, s.height};
    }
    void bitmap(ID2D1Bitmap* b, const RectF& r, float opacity) override {
        if (b) t_->DrawBitmap(b, d2dRect(r), opacity, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR);
    }
    void fillGradient(const RectF& r, PointF start, PointF end, std::span<const GradientStop> stops) override {
        if (stops.empty() || stops.size() > maxGradientStops) return;
        D2D1_GRADIENT_STOP d[maxGradientStops];
        for (std::size_t i = 0; i < stops.size(); ++i) d[i] = {stops[i].position, d2dColor(stops[i].colour)};
        ID2D1GradientStopCollection* coll = nullptr;
        ID2D1LinearGradientBrush* brush = nullptr;
        // Brush and stop collection live only for this call. Clamping extends the end colours over
        // any part of the rectangle that lies before start or beyond end.
        if (SUCCEEDED(t_->CreateGradientStopCollection(d, static_cast<UINT32>(stops.size()), D2D1_GAMMA_2_2,
                                                       D2D1_EXTEND_MODE_CLAMP, &coll)) &&
            SUCCEEDED(t_->CreateLinearGradientBrush(
                D2D1::LinearGradientBrushProperties(D2D1::Point2F(start.x, start.y), D2D1::Point2F(end.x, end.y)), coll,
                &brush)))
            t_->FillRectangle(d2dRect(r), brush);
        // Both pointers began as null, so this cleanup fits whichever creation step failed.
        safeRelease(brush);
        safeRelease(coll);
    }

private:
    ID2D1RenderTarget* t_;
    ID2D1SolidColorBrush* b_;
};

class D2dGfx : public GfxApi {
public:
    // Searches every adapter's outputs for the one showing this monitor. Null means no match, or
    // no factory; otherwise the caller owns a reference to the adapter.
    IDXGIAdapter1* adapterOfMonitor(HMONITOR__* monitor) override {
        if (!monitor) return nullptr;
        IDXGIFactory1* f = nullptr;
        if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&f)))) return nullptr;
        IDXGIAdapter1* found = nullptr;
        for (UINT i = 0; !found; ++i) {
            IDXGIAdapter1* a = nullptr;
            if (f->EnumAdapters1(i, &a) == DXGI_ERROR_NOT_FOUND || !a) break;
            for (UINT j = 0; !found; ++j) {
                IDXGIOutput* o = nullptr;
                if (a->EnumOutputs(j, &o) == DXGI_ERROR_NOT_FOUND || !o) break;
                DXGI_OUTPUT_DESC d{};
                if (SUCCEEDED(o->GetDesc(&d)) && d.Monitor == reinterpret_cast<HMONITOR>(monitor)) {
                    found = a;
                    // Balances the a->Release() at the end of the outer loop, so the adapter
                    // survives for the caller.
                    found->AddRef();
                }
                o->Release();
            }
            a->Release();
        }
        f->Release();
        return found;
    }
    // Leaves id untouched when the description cannot be read.
    bool adapterLuid(IDXGIAdapter1* a, AdapterId& id) override {
        DXGI_ADAPTER_DESC1 d{};
        if (FAILED(a->GetDesc1(&d))) return false;
        id = {d.AdapterLuid.LowPart, d.AdapterLuid.HighPart};
        return true;
    }
    ID3D11Device* createD3d(IDXGIAdapter1* a, Driver driver) override {
        // Direct3D rejects an explicit adapter combined with any driver type but UNKNOWN, so
        // driver only counts when a is null.
        const D3D_DRIVER_TYPE type = a ? D3D_DRIVER_TYPE_UNKNOWN
                                       : driver == Driver::Warp ? D3D_DRIVER_TYPE_WARP : D3D_DRIVER_TYPE_HARDWARE;
        ID3D11Device* d = nullptr;
        // Direct2D can only share a Direct3D device that was created with BGRA support; without
        // the flag createD2dDevice would fail later.
        if (FAILED(D3D11CreateDevice(a, type, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                     D3D11_SDK_VERSION, &d, nullptr, nullptr)))
            safeRelease(d);
        return d;
    }
    // Climbs from device to adapter to factory instead of creating a new factory, because a swap
    // chain has to come from the factory its device belongs to.
    IDXGIFactory2* dxgiFactoryOf(ID3D11Device* d3d) override {
        IDXGIDevice* dev = nullptr;
        IDXGIAdapter* a = nullptr;
        IDXGIFactory2* f = nullptr;
        if (SUCCEEDED(d3d->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dev))) &&
            SUCCEEDED(dev->GetAdapter(&a)))
            if (FAILED(a->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&f)))) safeRelease(f);
        safeRelease(a);
        safeRelease(dev);
        return f;
    }
    // Direct2D devices need the 1.1 factory interface. Where the query for it fails the result is
    // null, as it is before startRender.
    ID2D1Device* createD2dDevice(ID3D11Device* d3d) override {
        IDXGIDevice* dev = nullptr;
        ID2D1Factory1* f1 = nullptr;
        ID2D1Device* d = nullptr;
        if (d2dFactory && SUCCEEDED(d3d->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dev))) &&
            SUCCEEDED(d2dFactory->QueryInterface(__uuidof(ID2D1Factory1), reinterpret_cast<void**>(&f1))))
            if (FAILED(f1->CreateDevice(dev, &d))) safeRelease(d);
        safeRelease(f1);
        safeRelease(dev);
        return d;
    }
    void clientSize(void* hwnd, std::uint32_t& w, std::uint32_t& h) override {
        // Starting from zeros means a failed GetClientRect yields a size of 0 by 0.
        RECT r{};
        GetClientRect(static_cast<HWND>(hwnd), &r);
        w = r.right > r.left ? static_cast<std::uint32_t>(r.right - r.left) : 0;
        h = r.bottom > r.top ? static_cast<std::uint32_t>(r.bottom - r.top) : 0;
    }
    HMONITOR__* monitorOf(void* hwnd) override {
        // Gives the nearest monitor even when the window lies outside all of them.
        return reinterpret_cast<HMONITOR__*>(MonitorFromWindow(static_cast<HWND>(hwnd), MONITOR_DEFAULTTONEAREST));
    }
    IDXGISwapChain1* createSwapChain(const GpuDevice& dev, void* hwnd, std::uint32_t w, std::uint32_t h) override {
        DXGI_SWAP_CHAIN_DESC1 d{};
        d.Width = w;
        d.Height = h;
        d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        d.Stereo = FALSE;
        // Flip-model chains accept no multisampling and need at least two buffers. The sequential
        // effect keeps buffer contents across presents, which the dirty rectangles in present rely
        // on.
        d.SampleDesc = {1, 0};
        d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        d.BufferCount = 2;
        d.Scaling = DXGI_SCALING_STRETCH;
        d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
        d.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
        d.Flags = 0;
        IDXGISwapChain1* c = nullptr;
        if (FAILED(dev.dxgi->CreateSwapChainForHwnd(dev.d3d, static_cast<HWND>(hwnd), &d, nullptr, nullptr, &c)))
            safeRelease(c);
        return c;
    }
    ID2D1DeviceContext* createDeviceContext(ID2D1Device* d2d) override {
        ID2D1DeviceContext* dc = nullptr;
        if (FAILED(d2d->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, &dc))) safeRelease(dc);
        return dc;
    }
    void makeWindowAssociation(IDXGIFactory2* f, void* hwnd) override {
        // Keeps DXGI from watching the window's messages and from switching to full screen on
        // Alt+Enter.
        f->MakeWindowAssociation(static_cast<HWND>(hwnd), DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
    }
    void setDpi(ID2D1DeviceContext* dc, float dpi) override { dc->SetDpi(dpi, dpi); }
    // Wraps buffer 0 of the chain as a drawing target and reports its size in pixels, read from
    // the surface itself. If the buffer cannot be fetched, w and h stay as they were.
    ID2D1Bitmap1* bitmapOfBuffer(ID2D1DeviceContext* dc, IDXGISwapChain1* chain, float dpi, std::uint32_t& w,
                                 std::uint32_t& h) override {
        IDXGISurface* s = nullptr;
        if (FAILED(chain->GetBuffer(0, __uuidof(IDXGISurface), reinterpret_cast<void**>(&s))) || !s) return nullptr;
        // The chain's buffers are created for render target output only, so the bitmap must be
        // marked as not usable as a drawing source.
        const D2D1_BITMAP_PROPERTIES1 p = D2D1::BitmapProperties1(
            D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW,
            D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE), dpi, dpi);
        ID2D1Bitmap1* b = nullptr;
        const HRESULT hr = dc->CreateBitmapFromDxgiSurface(s, &p, &b);
        DXGI_SURFACE_DESC d{};
        s->GetDesc(&d);
        w = d.Width;
        h = d.Height;
        s->Release();
        if (FAILED(hr)) safeRelease(b);
        return b;
    }
    // Uses the same pixel format as the back buffer, which copyCanvas needs because CopyFromBitmap
    // does not convert. Width and height are in pixels; dpi only sets how drawing units map to
    // them.
    ID2D1Bitmap1* createCanvas(ID2D1DeviceContext* dc, std::uint32_t w, std::uint32_t h, float dpi) override {
        const D2D1_BITMAP_PROPERTIES1 p = D2D1::BitmapProperties1(
            D2D1_BITMAP_OPTIONS_TARGET, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE), dpi,
            dpi);
        ID2D1Bitmap1* b = nullptr;
        if (FAILED(dc->CreateBitmap(D2D1::SizeU(w, h), nullptr, 0, &p, &b))) safeRelease(b);
        return b;
    }
    void setTarget(ID2D1DeviceContext* dc, ID2D1Bitmap1* b) override { dc->SetTarget(b); }
    // Both overloads only convert the pointer and add no reference, so the result lives no longer
    // than the argument.
    ID2D1RenderTarget* targetOf(ID2D1DeviceContext* dc) override { return dc; }
    ID2D1RenderTarget* targetOf(ID2D1HwndRenderTarget* t) override { return t; }
    ID2D1HwndRenderTarget* createHwndTarget(void* hwnd, std::uint32_t w, std::uint32_t h, float dpi) override {
        if (!d2dFactory) return nullptr;
        const D2D1_RENDER_TARGET_PROPERTIES rp = D2D1::RenderTargetProperties(
            D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_UNKNOWN, D2D1_ALPHA_MODE_UNKNOWN), dpi,
            dpi);
        // Presenting immediately means EndDraw does not wait for the display's refresh, like the
        // zero sync interval in present.
        const D2D1_HWND_RENDER_TARGET_PROPERTIES hp =
            D2D1::HwndRenderTargetProperties(static_cast<HWND>(hwnd), D2D1::SizeU(w, h), D2D1_PRESENT_OPTIONS_IMMEDIATELY);
        ID2D1HwndRenderTarget* t = nullptr;
        if (FAILED(d2dFactory->CreateHwndRenderTarget(rp, hp, &t))) safeRelease(t);
        return t;
    }
    // The brush belongs to this target and has to be made again with a new one. Its black is only
    // a start value, since the canvas sets a colour before each use.
    ID2D1SolidColorBrush* prepareTarget(ID2D1RenderTarget* t) override {
        t->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_CLEARTYPE);
        ID2D1SolidColorBrush* b = nullptr;
        if (FAILED(t->CreateSolidColorBrush(D2D1::ColorF(0, 0, 0, 1), &b))) safeRelease(b);
        return b;
    }
    std::unique_ptr<Canvas> canvasFor(ID2D1RenderTarget* t, ID2D1SolidColorBrush* b) override {
        return std::make_unique<D2dCanvas>(t, b);
    }
    std::int32_t resizeBuffers(IDXGISwapChain1* c, std::uint32_t w, std::uint32_t h) override {
        // Zero buffers and the unknown format keep the chain's current ones. The call fails while
        // any bitmap from bitmapOfBuffer is still referenced, also as the context's target, so
        // those must go first.
        return c->ResizeBuffers(0, w, h, DXGI_FORMAT_UNKNOWN, 0);
    }
    void resizeHwnd(ID2D1HwndRenderTarget* t, std::uint32_t w, std::uint32_t h) override {
        t->Resize(D2D1::SizeU(w, h));
    }
    void copyCanvas(ID2D1Bitmap1* back, ID2D1Bitmap1* canvas) override { back->CopyFromBitmap(nullptr, canvas, nullptr); }
    std::int32_t present(IDXGISwapChain1* c, const std::vector<RectI>& dirty) override {
        // An empty list presents the whole frame, so a caller with nothing changed should not
        // expect a cheap no-op.
        if (dirty.empty()) return c->Present(0, 0);
        // The cast below reads RectI as RECT. This checks the size only, so RectI must also keep
        // the order left, top, right, bottom.
        static_assert(sizeof(RectI) == sizeof(RECT));
        DXGI_PRESENT_PARAMETERS p{};
        p.DirtyRectsCount = static_cast<UINT>(dirty.size());
        p.pDirtyRects = reinterpret_cast<RECT*>(const_cast<RectI*>(dirty.data()));
        return c->Present1(0, 0, &p);
    }
    std::int32_t deviceRemovedReason(ID3D11Device* d3d) override {
        return static_cast<std::int32_t>(d3d->GetDeviceRemovedReason());
    }
    void release(void* com) override { static_cast<IUnknown*>(com)->Release(); }
    // Expects a square of tightly packed premultiplied BGRA rows: side 32 means 128 bytes per row
    // and 4096 in all. At 96 dpi one pixel equals one drawing unit.
    ID2D1Bitmap* createBitmap(ID2D1RenderTarget* target, const std::uint8_t* bgra, int side) override {
        if (!target || !bgra || side <= 0) return nullptr;
        const D2D1_BITMAP_PROPERTIES props = D2D1::BitmapProperties(
            D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96, 96);
        ID2D1Bitmap* b = nullptr;
        const auto n = static_cast<UINT32>(side);
        if (FAILED(target->CreateBitmap(D2D1::SizeU(n, n), bgra, n * 4, props, &b))) return nullptr;
        return b;
    }
    // Draws the icon with resource id 1 into a memory bitmap and copies its pixels out. On failure
    // bgra keeps its old contents. The upper limit of 1024 caps the copy at 4 MiB.
    bool appIconPixels(int n, std::vector<std::uint8_t>& bgra) override {
        if (n <= 0 || n > 1024) return false;
        HICON icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, n, n, LR_DEFAULTCOLOR));
        if (!icon) return false;
        bool ok = false;
        HDC screen = GetDC(nullptr);
        HDC mem = screen ? CreateCompatibleDC(screen) : nullptr;
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = n;
        bi.bmiHeader.biHeight = -n;   // top-down
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP dib = mem ? CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
        if (dib && bits) {
            HGDIOBJ old = SelectObject(mem, dib);
            if (DrawIconEx(mem, 0, 0, icon, n, n, 0, nullptr, DI_NORMAL)) {
                // GDI may batch its calls, so the bits are only complete after the flush.
                GdiFlush();
                const auto* p = static_cast<const std::uint8_t*>(bits);
                bgra.assign(p, p + static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4);
                ok = true;
            }
            // A bitmap still selected into a device context cannot be deleted, so the old one goes
            // back first.
            SelectObject(mem, old);
        }
        if (dib) DeleteObject(dib);
        if (mem) DeleteDC(mem);
        if (screen) ReleaseDC(nullptr, screen);
        DestroyIcon(icon);
        return ok;
    }
};
}  // namespace

// One cache serves all canvases of the process. Its callback gives back the reference that
// D2dCanvas::text handed over with each layout.
TextLayoutCache& textLayouts() {
    // Never destroyed: releasing layouts while the process ends would call
    // into DirectWrite after it may have shut down.
    static auto* cache = new TextLayoutCache(maxTextLayouts, [](void* l) { static_cast<IUnknown*>(l)->Release(); });
    return *cache;
}

GfxApi& platformGfx() {
    static D2dGfx g;
    return g;
}

// Each step skips what already exists, so a repeated call retries only what failed before. A
// missing dash style does not count as failure, because strokes with a null style are still drawn,
// as solid lines.
bool startRender() {
    if (!d2dFactory &&
        FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                                 reinterpret_cast<void**>(&d2dFactory))))
        d2dFactory = nullptr;
    if (!dwriteFactory && FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                                     reinterpret_cast<IUnknown**>(&dwriteFactory))))
        dwriteFactory = nullptr;
    if (d2dFactory && !dashStroke) {
        // Dash lengths are multiples of the stroke width: a line of width 2 gets 8 units drawn and
        // 6 left out.
        const float dashes[] = {4, 3};
        const D2D1_STROKE_STYLE_PROPERTIES p = D2D1::StrokeStyleProperties(
            D2D1_CAP_STYLE_FLAT, D2D1_CAP_STYLE_FLAT, D2D1_CAP_STYLE_FLAT, D2D1_LINE_JOIN_MITER, 10,
            D2D1_DASH_STYLE_CUSTOM, 0);
        if (FAILED(d2dFactory->CreateStrokeStyle(p, dashes, 2, &dashStroke))) dashStroke = nullptr;
    }
    return d2dFactory && dwriteFactory;
}
