// Direct2D side of the exchange logos: a bitmap of a logo's pixels.
#include <d2d1.h>

#include "ui/widgets.h"

ID2D1Bitmap* logoBitmap(ID2D1RenderTarget* target, const LogoPixels& pixels) {
    if (!target) return nullptr;
    const D2D1_BITMAP_PROPERTIES props =
        D2D1::BitmapProperties(D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96, 96);
    ID2D1Bitmap* bitmap = nullptr;
    if (FAILED(target->CreateBitmap(D2D1::SizeU(logoSide, logoSide), pixels.data(), logoSide * 4, props, &bitmap)))
        return nullptr;
    return bitmap;
}
