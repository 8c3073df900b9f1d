// Host stand-in: there is no graphics device and no window surface, so every
// creation step fails and windows stay without a surface; tests draw through
// a recording canvas or a scripted GfxApi instead.
#include "ui/render_device.h"

namespace {
// With these answers createTarget runs through its whole fallback: deviceFor tries the hardware
// and WARP drivers, sets legacyOnly and returns null, then the HWND target fails too and target
// stays null.
class NoGfx : public GfxApi {
public:
    IDXGIAdapter1* adapterOfMonitor(HMONITOR__*) override { return nullptr; }
    bool adapterLuid(IDXGIAdapter1*, AdapterId&) override { return false; }
    ID3D11Device* createD3d(IDXGIAdapter1*, Driver) override { return nullptr; }
    IDXGIFactory2* dxgiFactoryOf(ID3D11Device*) override { return nullptr; }
    ID2D1Device* createD2dDevice(ID3D11Device*) override { return nullptr; }
    // createTarget raises these zeros to 1 x 1 before using them.
    void clientSize(void*, std::uint32_t& w, std::uint32_t& h) override { w = h = 0; }
    HMONITOR__* monitorOf(void*) override { return nullptr; }
    IDXGISwapChain1* createSwapChain(const GpuDevice&, void*, std::uint32_t, std::uint32_t) override {
        return nullptr;
    }
    ID2D1DeviceContext* createDeviceContext(ID2D1Device*) override { return nullptr; }
    void makeWindowAssociation(IDXGIFactory2*, void*) override {}
    void setDpi(ID2D1DeviceContext*, float) override {}
    ID2D1Bitmap1* bitmapOfBuffer(ID2D1DeviceContext*, IDXGISwapChain1*, float, std::uint32_t&,
                                 std::uint32_t&) override {
        return nullptr;
    }
    ID2D1Bitmap1* createCanvas(ID2D1DeviceContext*, std::uint32_t, std::uint32_t, float) override { return nullptr; }
    void setTarget(ID2D1DeviceContext*, ID2D1Bitmap1*) override {}
    ID2D1RenderTarget* targetOf(ID2D1DeviceContext*) override { return nullptr; }
    ID2D1RenderTarget* targetOf(ID2D1HwndRenderTarget*) override { return nullptr; }
    ID2D1HwndRenderTarget* createHwndTarget(void*, std::uint32_t, std::uint32_t, float) override { return nullptr; }
    ID2D1SolidColorBrush* prepareTarget(ID2D1RenderTarget*) override { return nullptr; }
    std::unique_ptr<Canvas> canvasFor(ID2D1RenderTarget*, ID2D1SolidColorBrush*) override { return nullptr; }
    // A negative code counts as failure in Win::resize, in line with the null results above.
    std::int32_t resizeBuffers(IDXGISwapChain1*, std::uint32_t, std::uint32_t) override { return -1; }
    void resizeHwnd(ID2D1HwndRenderTarget*, std::uint32_t, std::uint32_t) override {}
    void copyCanvas(ID2D1Bitmap1*, ID2D1Bitmap1*) override {}
    // Zero is success, so it would neither ask for a full redraw nor count as a device loss.
    std::int32_t present(IDXGISwapChain1*, const std::vector<RectI>&) override { return 0; }
    std::int32_t deviceRemovedReason(ID3D11Device*) override { return 0; }
    // No handle is ever given out, so there is nothing to free.
    void release(void*) override {}
};
}  // namespace

GfxApi& platformGfx() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for gfx() callers.
    static NoGfx g;
    return g;
}

// There are no factories to make here, so start-up succeeds even though every later surface
// creation fails.
bool startRender() { return true; }
