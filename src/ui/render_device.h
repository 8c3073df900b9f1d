// The graphics devices windows draw on (one record per graphics adapter), the
// process-wide fallback to HWND render targets, and the present counters. The
// surface algorithms (Win::createTarget and the rest) run here over GfxApi,
// the Direct2D / Direct3D 11 calls they need; tests put a scripted one in.
// UI thread only.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ui/win.h"

struct ID3D11Device;
struct ID2D1Device;
struct IDXGIFactory2;
struct IDXGIAdapter1;

struct AdapterId {
    std::uint32_t low = 0;
    std::int32_t high = 0;
    bool operator==(const AdapterId& o) const { return low == o.low && high == o.high; }
    bool isDefault() const { return low == 0 && high == 0; }
};

struct GpuDevice {
    AdapterId id;                    // {0, 0}: the default adapter
    ID3D11Device* d3d = nullptr;
    ID2D1Device* d2d = nullptr;
    IDXGIFactory2* dxgi = nullptr;   // swap chains are made from it
};

struct MonitorAdapter {
    bool found = false;
    AdapterId id;
};

extern std::vector<GpuDevice*> gpuDevices;
extern bool legacyOnly;
extern std::map<HMONITOR__*, MonitorAdapter> monitorAdapters;
extern std::uint64_t fullPresents, partialPresents, dirtyRectCount;

constexpr std::int32_t hrRecreateTarget = static_cast<std::int32_t>(0x8899000C);
constexpr std::int32_t hrDeviceRemoved = static_cast<std::int32_t>(0x887A0005);
constexpr std::int32_t hrDeviceReset = static_cast<std::int32_t>(0x887A0007);
// DXGI_ERROR_DEVICE_REMOVED or _RESET: the same code with bit 1 cleared.
inline bool isDeviceLoss(std::int32_t hr) {
    return (static_cast<std::uint32_t>(hr) & ~2u) == static_cast<std::uint32_t>(hrDeviceRemoved);
}

enum class Driver { Unknown, Hardware, Warp };

// Each call is one creation or drawing step; a failed step gives null (or a
// failure code) and leaves nothing behind for the caller to release.
struct ID2D1Bitmap;

class GfxApi {
public:
    virtual ~GfxApi() = default;
    virtual IDXGIAdapter1* adapterOfMonitor(HMONITOR__* monitor) = 0;   // one reference for the caller
    virtual bool adapterLuid(IDXGIAdapter1* adapter, AdapterId& id) = 0;
    virtual ID3D11Device* createD3d(IDXGIAdapter1* adapter, Driver driver) = 0;
    virtual IDXGIFactory2* dxgiFactoryOf(ID3D11Device* d3d) = 0;
    virtual ID2D1Device* createD2dDevice(ID3D11Device* d3d) = 0;
    virtual void clientSize(void* hwnd, std::uint32_t& width, std::uint32_t& height) = 0;
    virtual HMONITOR__* monitorOf(void* hwnd) = 0;
    virtual IDXGISwapChain1* createSwapChain(const GpuDevice& dev, void* hwnd, std::uint32_t width,
                                             std::uint32_t height) = 0;
    virtual ID2D1DeviceContext* createDeviceContext(ID2D1Device* d2d) = 0;
    virtual void makeWindowAssociation(IDXGIFactory2* factory, void* hwnd) = 0;
    virtual void setDpi(ID2D1DeviceContext* dc, float dpi) = 0;
    // Bitmap over buffer 0, and the buffer's pixel size.
    virtual ID2D1Bitmap1* bitmapOfBuffer(ID2D1DeviceContext* dc, IDXGISwapChain1* chain, float dpi,
                                         std::uint32_t& width, std::uint32_t& height) = 0;
    virtual ID2D1Bitmap1* createCanvas(ID2D1DeviceContext* dc, std::uint32_t width, std::uint32_t height,
                                       float dpi) = 0;
    virtual void setTarget(ID2D1DeviceContext* dc, ID2D1Bitmap1* bitmap) = 0;
    virtual ID2D1RenderTarget* targetOf(ID2D1DeviceContext* dc) = 0;
    virtual ID2D1RenderTarget* targetOf(ID2D1HwndRenderTarget* t) = 0;
    virtual ID2D1HwndRenderTarget* createHwndTarget(void* hwnd, std::uint32_t width, std::uint32_t height,
                                                    float dpi) = 0;
    // ClearType text and the window's brush, black.
    virtual ID2D1SolidColorBrush* prepareTarget(ID2D1RenderTarget* target) = 0;
    virtual std::unique_ptr<Canvas> canvasFor(ID2D1RenderTarget* target, ID2D1SolidColorBrush* brush) = 0;
    virtual std::int32_t resizeBuffers(IDXGISwapChain1* chain, std::uint32_t width, std::uint32_t height) = 0;
    virtual void resizeHwnd(ID2D1HwndRenderTarget* t, std::uint32_t width, std::uint32_t height) = 0;
    virtual void copyCanvas(ID2D1Bitmap1* backBuffer, ID2D1Bitmap1* canvas) = 0;
    // An empty list presents whole (Present), else Present1 with the rectangles.
    virtual std::int32_t present(IDXGISwapChain1* chain, const std::vector<RectI>& dirty) = 0;
    // S_OK while the device works, else why it was removed or reset.
    virtual std::int32_t deviceRemovedReason(ID3D11Device* d3d) = 0;
    virtual void release(void* com) = 0;
    // Logo and icon bitmaps: side x side premultiplied BGRA pixels, rows top
    // down, as a bitmap of the target (null when it cannot be made); the
    // pixels of icon resource 1 drawn at n x n (false when there is none).
    virtual ID2D1Bitmap* createBitmap(ID2D1RenderTarget* target, const std::uint8_t* bgra, int side) {
        (void)target, (void)bgra, (void)side;
        return nullptr;
    }
    virtual bool appIconPixels(int n, std::vector<std::uint8_t>& bgra) {
        (void)n, (void)bgra;
        return false;
    }
};

// The platform's calls (Direct2D in the Windows build; on the host every step fails).
GfxApi& platformGfx();
// The calls in use; a test sets its own and null puts the platform's back.
GfxApi& gfx();
void setGfx(GfxApi* api);

bool monitorAdapter(HMONITOR__* monitor, AdapterId& id);
GpuDevice* deviceFor(HMONITOR__* monitor);
void dropDeviceCache();
// A lost device: every window lets go of its surface, then the records go.
void loseDevices(Win& from);
// The redraw decision's check of a window on a monitor with another adapter:
// true when the surface was released (the window needs a paint).
bool checkWindowAdapter(Win& w, HMONITOR__* nowOn);

// Start-up: the Direct2D and DirectWrite factories and the dashed stroke.
bool startRender();
