// The video frame on Windows: a WIC bitmap of premultiplied BGRA, cached on
// load, a Direct2D render target over it on the shared factory with a white
// brush and grayscale text, and a window record that is never shown drawing
// into it. Every object is released with the frame.
#include <windows.h>

#include <d2d1.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstring>

#include "app/offscreen_win.h"
#include "app/vid_frame.h"
#include "ui/render_device.h"
#include "ui/render_win.h"

namespace {

class WicFrame final : public VidFrame {
public:
    // Builds the chain factory, bitmap, target, brush, canvas. On a failure it just returns: the
    // members made so far are released by the destructor.
    bool make(int width, int height, float scale) {
        width_ = width;
        height_ = height;
        scale_ = scale;
        // S_FALSE, COM already open on this thread, also counts as success and needs its own
        // CoUninitialize. A refused mode change fails and must not be balanced.
        comMine_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        if (!d2dFactory) return false;
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(&wic_))) ||
            !wic_)
            return false;
        if (FAILED(wic_->CreateBitmap(static_cast<UINT>(width), static_cast<UINT>(height),
                                      GUID_WICPixelFormat32bppPBGRA, WICBitmapCacheOnLoad, &bitmap_)) ||
            !bitmap_)
            return false;
        // The pixel format and alpha mode match the bitmap's. DPI 0, 0 means the default, so the
        // scaling comes from the transform set in begin.
        const D2D1_RENDER_TARGET_PROPERTIES props = D2D1::RenderTargetProperties(
            D2D1_RENDER_TARGET_TYPE_DEFAULT,
            D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 0, 0);
        if (FAILED(d2dFactory->CreateWicBitmapRenderTarget(bitmap_, props, &target_)) || !target_) return false;
        if (FAILED(target_->CreateSolidColorBrush(D2D1::ColorF(D2D1::ColorF::White), &brush_)) || !brush_)
            return false;
        target_->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
        win_.target = target_;
        win_.brush = brush_;
        win_.dpi = 96 * scale;
        win_.ownCanvas = platformGfx().canvasFor(target_, brush_);
        win_.cv = win_.ownCanvas.get();
        return win_.cv != nullptr;
    }

    // The window record goes first, as its canvas draws through the target and brush; COM is
    // closed last, after the objects that depend on it.
    ~WicFrame() override {
        releaseOffscreenWin(win_);
        if (brush_) brush_->Release();
        if (target_) target_->Release();
        if (bitmap_) bitmap_->Release();
        if (wic_) wic_->Release();
        if (comMine_) CoUninitialize();
    }

    Win& win() override { return win_; }

    bool begin() override {
        win_.cv->beginDraw();
        target_->SetTransform(D2D1::Matrix3x2F::Scale(scale_, scale_));
        return true;
    }

    bool endAndRead(std::vector<std::uint8_t>& bgra) override {
        // Drawing must have ended before the lock, or the bitmap may not hold the frame yet.
        if (FAILED(static_cast<HRESULT>(win_.cv->endDraw()))) return false;
        const WICRect all{0, 0, width_, height_};
        IWICBitmapLock* lock = nullptr;
        if (FAILED(bitmap_->Lock(&all, WICBitmapLockRead, &lock)) || !lock) return false;
        UINT stride = 0, size = 0;
        BYTE* data = nullptr;
        const std::size_t row = static_cast<std::size_t>(width_) * 4;
        // The stride may be wider than a row, and the last row needs no padding. For 120 x 80
        // pixels a row is 480 bytes, so with a stride of 512 at least 512 * 79 + 480 = 40928 bytes
        // are required.
        bool ok = SUCCEEDED(lock->GetStride(&stride)) && SUCCEEDED(lock->GetDataPointer(&size, &data)) && data &&
                  stride >= row && static_cast<std::size_t>(size) >= stride * static_cast<std::size_t>(height_ - 1) + row;
        if (ok) {
            bgra.resize(row * height_);
            // Copying row by row leaves the padding out, so the result is tightly packed.
            for (int y = 0; y < height_; ++y) std::memcpy(&bgra[row * y], data + static_cast<std::size_t>(stride) * y, row);
        }
        // The data pointer is valid only while the lock is held, so the release follows the copy,
        // and it happens on a failed check too.
        lock->Release();
        return ok;
    }

private:
    Win win_;
    IWICImagingFactory* wic_ = nullptr;
    IWICBitmap* bitmap_ = nullptr;
    ID2D1RenderTarget* target_ = nullptr;
    ID2D1SolidColorBrush* brush_ = nullptr;
    int width_ = 0, height_ = 0;
    float scale_ = 1;
    bool comMine_ = false;
};

}  // namespace

std::unique_ptr<VidFrame> vidFrameMake(int width, int height, float scale) {
    auto f = std::make_unique<WicFrame>();
    // Dropping f here releases whatever make had created.
    if (!f->make(width, height, scale)) return nullptr;
    return f;
}
