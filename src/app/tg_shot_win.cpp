// The bot's ladder picture on Windows: a WIC bitmap of premultiplied BGRA, a
// Direct2D render target over it on the shared factory, a window that is
// never shown drawing into it, and the PNG encoder writing into a stream on
// global memory. Every object is released on every path.
#include <windows.h>

#include <d2d1.h>
#include <objbase.h>
#include <wincodec.h>

#include <memory>

#include "app/offscreen_win.h"
#include "app/tg_shot.h"
#include "ui/render_device.h"
#include "ui/render_win.h"
#include "ui/win.h"

namespace {

template <class T>
struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p) p->Release();
    }
    T** put() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// COM on this thread for the imaging component, undone when it was done here.
struct ComScope {
    bool mine = false;
    ComScope() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        mine = SUCCEEDED(hr);   // S_FALSE too: the count went up
    }
    ~ComScope() {
        if (mine) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
};

// Draws the picture into the bitmap; false when a step failed.
bool drawInto(IWICBitmap* bitmap, const TgShotSize& size, const std::function<void(Win&)>& paint) {
    if (!d2dFactory) return false;
    const D2D1_RENDER_TARGET_PROPERTIES props = D2D1::RenderTargetProperties(
        D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED),
        0, 0);
    Com<ID2D1RenderTarget> target;
    if (FAILED(d2dFactory->CreateWicBitmapRenderTarget(bitmap, props, target.put())) || !target) return false;
    Com<ID2D1SolidColorBrush> brush;
    if (FAILED(target->CreateSolidColorBrush(D2D1::ColorF(D2D1::ColorF::White), brush.put())) || !brush)
        return false;
    target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
    HRESULT drawn = E_FAIL;
    {
        Win w;
        w.target = target.p;
        w.brush = brush.p;
        w.dpi = 96 * size.scale;
        w.ownCanvas = platformGfx().canvasFor(target.p, brush.p);
        w.cv = w.ownCanvas.get();
        if (w.cv) {
            w.cv->beginDraw();
            target->SetTransform(D2D1::Matrix3x2F::Scale(size.scale, size.scale));
            paint(w);
            drawn = static_cast<HRESULT>(w.cv->endDraw());
        }
        // The window's own cached bitmaps belong to this target; the target
        // and the brush are this function's.
        releaseOffscreenWin(w);
    }
    return SUCCEEDED(drawn);
}

bool encodePng(IWICImagingFactory* wic, IWICBitmap* bitmap, const TgShotSize& size, std::string& png) {
    Com<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())) || !stream) return false;
    Com<IWICBitmapEncoder> encoder;
    if (FAILED(wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) || !encoder) return false;
    if (FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache))) return false;
    Com<IWICBitmapFrameEncode> frame;
    if (FAILED(encoder->CreateNewFrame(frame.put(), nullptr)) || !frame) return false;
    if (FAILED(frame->Initialize(nullptr))) return false;
    if (FAILED(frame->SetSize(static_cast<UINT>(size.width), static_cast<UINT>(size.height)))) return false;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    if (FAILED(frame->SetPixelFormat(&format))) return false;
    if (FAILED(frame->WriteSource(bitmap, nullptr))) return false;
    if (FAILED(frame->Commit()) || FAILED(encoder->Commit())) return false;
    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
    const ULONGLONG total = stat.cbSize.QuadPart;
    if (total == 0 || total > 0x7FFFFFFF) return false;
    LARGE_INTEGER start{};
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return false;
    std::string bytes(static_cast<std::size_t>(total), '\0');
    ULONG read = 0;
    if (FAILED(stream->Read(bytes.data(), static_cast<ULONG>(total), &read)) || read != total) return false;
    png = std::move(bytes);
    return true;
}

}  // namespace

bool tgShotRenderPng(const TgShotSize& size, const std::function<void(Win&)>& paint, std::string& png) {
    png.clear();
    if (size.width <= 0 || size.height <= 0) return false;
    const ComScope com;
    Com<IWICImagingFactory> wic;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(wic.put()))) ||
        !wic)
        return false;
    Com<IWICBitmap> bitmap;
    if (FAILED(wic->CreateBitmap(static_cast<UINT>(size.width), static_cast<UINT>(size.height),
                                 GUID_WICPixelFormat32bppPBGRA, WICBitmapCacheOnLoad, bitmap.put())) ||
        !bitmap)
        return false;
    if (!drawInto(bitmap.p, size, paint)) return false;
    return encodePng(wic.p, bitmap.p, size, png);
}
