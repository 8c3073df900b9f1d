/*
 * Chooses a graphics device for each window, builds the window's surface on it and shows finished
 * frames, all through the calls gfx() returns. createTarget asks deviceFor for a shared device
 * record and makes a swap chain, a context and a canvas bitmap; when that route fails, the window
 * gets an HWND target instead. Drawing goes to the canvas, and present copies it to the back
 * buffer. A failure to make any device sets legacyOnly for the whole process, while a swap chain
 * failure affects one window. After a loss, releaseDevice clears the surface so that createTarget
 * can build a new one.
 */
#include "ui/render_device.h"

#include <algorithm>

#include "core/step_timer.h"
#include "settings/settings_values.h"

// The list owns its records and windows only point at them, so loseDevices clears those pointers
// before dropDeviceCache deletes the records.
std::vector<GpuDevice*> gpuDevices;
// While set, deviceFor returns null at once, so later windows do not repeat creation steps that
// have already failed.
bool legacyOnly = false;
// Failed lookups are kept too, with found false. dropDeviceCache leaves this map alone.
std::map<HMONITOR__*, MonitorAdapter> monitorAdapters;
std::uint64_t fullPresents = 0, partialPresents = 0, dirtyRectCount = 0;

namespace {
GfxApi* current = nullptr;

template <class T>
void drop(T*& p) {
    if (p) gfx().release(p);
    p = nullptr;
}

// An empty client area reports 0, but the surface needs at least one pixel each way: 0 x 300
// becomes 1 x 300.
std::uint32_t atLeast1(std::uint32_t v) { return v ? v : 1; }
}  // namespace

GfxApi& gfx() { return current ? *current : platformGfx(); }
void setGfx(GfxApi* api) { current = api; }

// On false, id is {0, 0}, which stands for the default adapter, so callers may compare it without
// looking at the result.
bool monitorAdapter(HMONITOR__* monitor, AdapterId& id) {
    id = {};
    if (!monitor) return false;
    auto it = monitorAdapters.find(monitor);
    if (it != monitorAdapters.end()) {
        id = it->second.id;
        return it->second.found;
    }
    MonitorAdapter entry;
    IDXGIAdapter1* adapter = nullptr;
    {
        StepTimer step("поиск видеокарты монитора");
        adapter = gfx().adapterOfMonitor(monitor);
    }
    if (adapter) {
        entry.found = gfx().adapterLuid(adapter, entry.id);
        // A failed call may have written part of the id, so it is cleared before being cached.
        if (!entry.found) entry.id = {};
        gfx().release(adapter);
    }
    monitorAdapters[monitor] = entry;
    id = entry.id;
    return entry.found;
}

namespace {
// Returns a record already in gpuDevices, or null. Null with legacyOnly still false means only the
// monitor's own adapter failed, and the default one is worth trying.
GpuDevice* makeDevice(HMONITOR__* monitor, bool found, AdapterId id) {
    StepTimer step("создание устройства видеокарты");
    GfxApi& g = gfx();
    auto* rec = new GpuDevice;
    rec->id = found ? id : AdapterId{};
    IDXGIAdapter1* adapter = nullptr;
    if (found) {
        StepTimer look("поиск видеокарты монитора");
        adapter = g.adapterOfMonitor(monitor);
    }
    if (adapter) {
        // Direct3D 11 requires the unknown driver type when an explicit adapter is passed.
        rec->d3d = g.createD3d(adapter, Driver::Unknown);
        g.release(adapter);
        if (!rec->d3d) {
            delete rec;
            return nullptr;   // the caller falls back to the default adapter
        }
    } else {
        // The adapter could not be had this time, so the record must not carry its id: the device
        // made below is the default one.
        rec->id = {};
        rec->d3d = g.createD3d(nullptr, Driver::Hardware);
        if (!rec->d3d) rec->d3d = g.createD3d(nullptr, Driver::Warp);
        if (!rec->d3d) {
            delete rec;
            diagLog("Вывод: DirectX 11 недоступен — старый способ", false);
            legacyOnly = true;
            return nullptr;
        }
    }
    rec->dxgi = g.dxgiFactoryOf(rec->d3d);
    rec->d2d = g.createD2dDevice(rec->d3d);
    // Without the DXGI factory no swap chain can be made on the device, so it
    // counts as a device that failed.
    if (rec->d2d && rec->dxgi) {
        if (!rec->id.isDefault()) diagLog("Вывод: своя видеокарта для монитора (окна на нём рисует она)", false);
        gpuDevices.push_back(rec);
        return rec;
    }
    drop(rec->d2d);
    drop(rec->dxgi);
    drop(rec->d3d);
    delete rec;
    diagLog("Вывод: Direct2D 1.1 недоступен — старый способ", false);
    legacyOnly = true;
    return nullptr;
}
}  // namespace

GpuDevice* deviceFor(HMONITOR__* monitor) {
    if (legacyOnly) return nullptr;
    StepTimer step("выбор видеокарты окна");
    AdapterId id;
    // With gpumon off no lookup is made and found stays false, so every window shares the default
    // record.
    const bool found = settings::values.gpumon && monitorAdapter(monitor, id);
    for (GpuDevice* d : gpuDevices)
        if (found ? d->id == id : d->id.isDefault()) return d;
    GpuDevice* made = makeDevice(monitor, found, id);
    // monitorAdapter returns false for a null monitor, so the second call has found false and the
    // recursion ends there.
    if (!made && found && !legacyOnly) return deviceFor(nullptr);
    return made;
}

void dropDeviceCache() {
    for (GpuDevice* d : gpuDevices) {
        drop(d->d2d);
        drop(d->dxgi);
        drop(d->d3d);
        delete d;
    }
    gpuDevices.clear();
    // Lets the next deviceFor try the graphics card again after an earlier failure.
    legacyOnly = false;
}

void Win::createTarget() {
    if (target) return;
    StepTimer step("создание поверхности окна");
    GfxApi& g = gfx();
    std::uint32_t width = 0, height = 0;
    g.clientSize(hwnd, width, height);
    width = atLeast1(width);
    height = atLeast1(height);
    monitor = g.monitorOf(hwnd);
    device = deviceFor(monitor);
    if (device) {
        swapChain = g.createSwapChain(*device, hwnd, width, height);
        if (swapChain) {
            deviceContext = g.createDeviceContext(device->d2d);
            g.makeWindowAssociation(device->dxgi, hwnd);
        }
        if (swapChain && deviceContext) {
            g.setDpi(deviceContext, dpi);
            // target is set only when both the back buffer and the canvas exist, so a half-built
            // surface falls into the cleanup below.
            if (recreateTarget()) target = g.targetOf(deviceContext);
        }
        if (!target) {
            diagLog("Вывод: цепочка кадров не создана — старый способ для окна", false);
            // Clears whatever part was made, so a window does not hold a swap chain and an HWND
            // target together.
            releaseDevice();
        }
    }
    if (!target) {
        hwndTarget = g.createHwndTarget(hwnd, width, height, dpi);
        if (!hwndTarget) {
            // With target still null, the next createTarget call tries again from the start.
            fullRedraw = true;
            return;
        }
        target = g.targetOf(hwndTarget);
    }
    brush = g.prepareTarget(target);
    if (brush) {
        ownCanvas = g.canvasFor(target, brush);
        cv = ownCanvas.get();
    }
    fullRedraw = true;
}

// On false some bitmaps may remain; both callers then call releaseDevice, which drops them.
bool Win::recreateTarget() {
    GfxApi& g = gfx();
    // Nothing may hold the back buffer while the chain is resized or rebuilt.
    if (deviceContext) g.setTarget(deviceContext, nullptr);
    drop(backBuffer);
    drop(canvas);
    bufferWidth = bufferHeight = 0;
    if (!swapChain || !deviceContext) return false;
    std::uint32_t width = 0, height = 0;
    backBuffer = g.bitmapOfBuffer(deviceContext, swapChain, dpi, width, height);
    if (!backBuffer) return false;
    canvas = g.createCanvas(deviceContext, width, height, dpi);
    if (!canvas) return false;
    g.setTarget(deviceContext, canvas);
    // The size comes from the buffer itself, and present clips dirty rectangles to it.
    bufferWidth = width;
    bufferHeight = height;
    fullRedraw = true;
    return true;
}

void Win::resize(std::uint32_t width, std::uint32_t height) {
    if (!target) return;
    GfxApi& g = gfx();
    if (hwndTarget) {
        g.resizeHwnd(hwndTarget, width, height);
        fullRedraw = true;
        return;
    }
    if (!swapChain) return;
    // recreateTarget lets go of these as well, but it runs after resizeBuffers, which needs them
    // gone already.
    g.setTarget(deviceContext, nullptr);
    drop(backBuffer);
    drop(canvas);
    const std::int32_t hr = g.resizeBuffers(swapChain, atLeast1(width), atLeast1(height));
    if (hr < 0 || !recreateTarget()) releaseDevice();
}

// Frees the surface but keeps the device pointer and the shared record. Calling it again is
// harmless, since each member is nulled.
void Win::releaseDevice() {
    // These bitmaps belong to the old render target and cannot be drawn on a new one.
    for (auto& [key, bmp] : logoCache) drop(bmp);
    logoCache.clear();
    logoCacheTarget = nullptr;
    cv = nullptr;
    ownCanvas.reset();
    if (deviceContext && (backBuffer || canvas)) gfx().setTarget(deviceContext, nullptr);
    drop(brush);
    drop(backBuffer);
    drop(canvas);
    drop(deviceContext);
    drop(swapChain);
    drop(hwndTarget);
    bufferWidth = bufferHeight = 0;
    // targetOf lends this pointer from the context or the HWND target, so it is cleared and not
    // released.
    target = nullptr;
    fullRedraw = true;
}

namespace {
// Dirty rectangles are rounded outward to whole pixels, so the last row or
// column can stick out of the buffer; Present1 refuses such a list. The parts
// inside are kept, and rectangles left empty are dropped.
std::vector<RectI> clipToBuffer(const std::vector<RectI>& dirty, std::uint32_t width, std::uint32_t height) {
    const auto w = static_cast<std::int32_t>(width), h = static_cast<std::int32_t>(height);
    std::vector<RectI> out;
    out.reserve(dirty.size());
    for (RectI r : dirty) {
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        r.right = std::min(r.right, w);
        r.bottom = std::min(r.bottom, h);
        // In a 100 x 50 buffer {95, 45, 101, 51} becomes {95, 45, 100, 50}, while {100, 0, 110,
        // 10} shrinks to zero width and is dropped.
        if (r.right > r.left && r.bottom > r.top) out.push_back(r);
    }
    return out;
}
}  // namespace

void loseDevices(Win& from) {
    diagLog("Вывод: видеокарта сброшена — пересоздание", false);
    // from may be missing from winList; it is then released separately, or it would keep a pointer
    // to a deleted record.
    bool listed = false;
    for (Win* w : winList) {
        w->releaseDevice();
        w->device = nullptr;   // the record is freed just below
        listed = listed || w == &from;
    }
    if (!listed) {
        from.releaseDevice();
        from.device = nullptr;
    }
    dropDeviceCache();
}

void Win::present(std::int32_t endDrawResult, const std::vector<RectI>& dirty, bool full) {
    const bool whole = full || dirty.empty();
    // The counters take the request as it came, before clipping and before any failure is known.
    if (whole) {
        ++fullPresents;
    } else {
        ++partialPresents;
        dirtyRectCount += dirty.size();
    }
    GfxApi& g = gfx();
    if (endDrawResult == hrRecreateTarget) {
        // EndDraw says the same when the device itself is gone; keeping that
        // device would put every later window on the old way for good.
        if (device && device->d3d && g.deviceRemovedReason(device->d3d) < 0) {
            loseDevices(*this);
            return;
        }
        releaseDevice();
        return;
    }
    // A window on an HWND target stops here: Direct2D has already shown its frame in EndDraw.
    if (!swapChain || !backBuffer || !canvas) return;
    g.copyCanvas(backBuffer, canvas);
    static const std::vector<RectI> none;
    // If clipping removes every rectangle the list is empty, and an empty list presents the whole
    // frame.
    const std::vector<RectI> inside = whole ? none : clipToBuffer(dirty, bufferWidth, bufferHeight);
    const std::int32_t hr = g.present(swapChain, inside);
    if (isDeviceLoss(hr)) {
        loseDevices(*this);
        return;
    }
    // The screen may not show this frame: the next one is drawn and shown whole.
    if (hr < 0) fullRedraw = true;
}

// A moving window returns before monitor is updated, so the change is still noticed once the move
// ends.
bool checkWindowAdapter(Win& w, HMONITOR__* nowOn) {
    if (!settings::values.gpumon || !w.swapChain || w.moving) return false;
    if (nowOn == w.monitor) return false;
    w.monitor = nowOn;
    AdapterId id;
    monitorAdapter(nowOn, id);
    // A monitor without a found adapter yields {0, 0}, so a window on device {7, 0} is released
    // while one on the default device stays.
    if (w.device && !(w.device->id == id)) {
        w.releaseDevice();
        return true;
    }
    return false;
}
