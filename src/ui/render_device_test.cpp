/*
 * Runs the surface code of render_device against scripted graphics calls, so its decisions can be
 * checked without a graphics card. The Device fixture installs ScriptGfx through setGfx; windows
 * then create, resize and present as usual while the script notes step names and live handles. A
 * test makes a step fail through failAt or sets a result code, then checks the window's pointers,
 * the log lines and the counters. TearDown releases the windows before the device records and
 * expects no live handle, so each test also checks ownership.
 */
#include "ui/render_device.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/step_timer.h"
#include "settings/settings_values.h"
#include "ui/recording_canvas.h"

namespace {

// Scripted device calls: hands out fake handles, fails the step named in
// failAt, and checks that every handle is released once.
class ScriptGfx : public GfxApi {
public:
    // Names must match the strings given to make, or "resize"; a name that matches nothing makes
    // no step fail.
    std::set<std::string> failAt;
    std::set<void*> live;
    // Each handle is 0x10 above the last, starting at 0x1010, so no two are equal. They are only
    // compared, never dereferenced.
    std::uintptr_t next = 0x1000;
    // The chain size is the last one accepted. bitmapOfBuffer reports it back, which is how a
    // test's size reaches the clipping in present.
    std::uint32_t clientW = 0, clientH = 0, chainW = 0, chainH = 0;
    std::uint32_t hwndW = 0, hwndH = 0;
    std::vector<std::string> steps;
    std::int32_t presentResult = 0;
    std::vector<RectI> presented;
    int resizes = 0;

    template <class T>
    T* make(const std::string& step) {
        // Noted before the failure check, so a failed attempt can be counted as well.
        steps.push_back(step);
        if (failAt.count(step)) return nullptr;
        void* p = reinterpret_cast<void*>(next += 0x10);
        live.insert(p);
        return static_cast<T*>(p);
    }
    IDXGIAdapter1* adapterOfMonitor(HMONITOR__*) override { return make<IDXGIAdapter1>("adapter"); }
    bool adapterLuid(IDXGIAdapter1*, AdapterId& id) override {
        // Every monitor gets this one adapter, and the nonzero id keeps it apart from the default
        // {0, 0}.
        id = {7, 0};
        return true;
    }
    ID3D11Device* createD3d(IDXGIAdapter1* a, Driver d) override {
        // Three names let a test fail the monitor's adapter, the hardware driver and WARP
        // separately.
        return make<ID3D11Device>(a ? "d3d adapter" : d == Driver::Hardware ? "d3d hardware" : "d3d warp");
    }
    IDXGIFactory2* dxgiFactoryOf(ID3D11Device*) override { return make<IDXGIFactory2>("dxgi"); }
    ID2D1Device* createD2dDevice(ID3D11Device*) override { return make<ID2D1Device>("d2d"); }
    void clientSize(void*, std::uint32_t& w, std::uint32_t& h) override {
        w = clientW;
        h = clientH;
    }
    HMONITOR__* monitorOf(void*) override { return reinterpret_cast<HMONITOR__*>(0x77); }
    IDXGISwapChain1* createSwapChain(const GpuDevice&, void*, std::uint32_t w, std::uint32_t h) override {
        chainW = w;
        chainH = h;
        return make<IDXGISwapChain1>("chain");
    }
    ID2D1DeviceContext* createDeviceContext(ID2D1Device*) override { return make<ID2D1DeviceContext>("dc"); }
    // No handle is made here, so only the step name is kept.
    void makeWindowAssociation(IDXGIFactory2*, void*) override { steps.push_back("associate"); }
    void setDpi(ID2D1DeviceContext*, float) override {}
    ID2D1Bitmap1* bitmapOfBuffer(ID2D1DeviceContext*, IDXGISwapChain1*, float, std::uint32_t& w,
                                 std::uint32_t& h) override {
        w = chainW;
        h = chainH;
        return make<ID2D1Bitmap1>("back buffer");
    }
    ID2D1Bitmap1* createCanvas(ID2D1DeviceContext*, std::uint32_t, std::uint32_t, float) override {
        return make<ID2D1Bitmap1>("canvas");
    }
    ID2D1Bitmap1* heldTarget = nullptr;
    void setTarget(ID2D1DeviceContext*, ID2D1Bitmap1* b) override { heldTarget = b; }
    // The same address is returned without a new entry in live, as the target is only lent.
    // Releasing it beside the context would fail the check in release.
    ID2D1RenderTarget* targetOf(ID2D1DeviceContext* dc) override { return reinterpret_cast<ID2D1RenderTarget*>(dc); }
    ID2D1RenderTarget* targetOf(ID2D1HwndRenderTarget* t) override { return reinterpret_cast<ID2D1RenderTarget*>(t); }
    ID2D1HwndRenderTarget* createHwndTarget(void*, std::uint32_t w, std::uint32_t h, float) override {
        hwndW = w;
        hwndH = h;
        return make<ID2D1HwndRenderTarget>("hwnd target");
    }
    ID2D1SolidColorBrush* prepareTarget(ID2D1RenderTarget*) override { return make<ID2D1SolidColorBrush>("brush"); }
    std::unique_ptr<Canvas> canvasFor(ID2D1RenderTarget*, ID2D1SolidColorBrush*) override {
        // It has no forward canvas, so drawing on it only fills its list.
        return std::make_unique<RecordingCanvas>();
    }
    std::int32_t resizeBuffers(IDXGISwapChain1*, std::uint32_t w, std::uint32_t h) override {
        ++resizes;
        // As on Windows: the resize fails while a bitmap over the buffer is held.
        if (heldTarget || failAt.count("resize")) return static_cast<std::int32_t>(0x887A0001);
        chainW = w;
        chainH = h;
        return 0;
    }
    void resizeHwnd(ID2D1HwndRenderTarget*, std::uint32_t w, std::uint32_t h) override {
        hwndW = w;
        hwndH = h;
    }
    void copyCanvas(ID2D1Bitmap1*, ID2D1Bitmap1*) override { steps.push_back("copy"); }
    std::int32_t present(IDXGISwapChain1*, const std::vector<RectI>& dirty) override {
        presented = dirty;
        // Follows the GfxApi rule that an empty list presents the whole frame.
        steps.push_back(dirty.empty() ? "present" : "present1");
        return presentResult;
    }
    std::int32_t removedReason = 0;
    std::int32_t deviceRemovedReason(ID3D11Device*) override { return removedReason; }
    void release(void* p) override {
        // erase returns how many entries it removed, so a repeated or unknown handle gives 0.
        EXPECT_EQ(live.erase(p), 1u) << "released twice or never made";
    }
};

class Device : public ::testing::Test {
protected:
    void SetUp() override {
        setGfx(&g);
        // Collects each line for the tests and checks that none is marked important. The lambda
        // captures the fixture, so TearDown removes it before the fixture goes.
        diagHooks().log = [this](const std::string& t, bool important) {
            lines.push_back(t);
            EXPECT_FALSE(important);
        };
        // Tests start on the shared default device; those about separate adapters switch this on
        // themselves.
        settings::values.gpumon = false;
        // The counters are global and would otherwise carry over from the test before.
        fullPresents = partialPresents = dirtyRectCount = 0;
    }
    void TearDown() override {
        // Release goes through gfx(), so this must happen while the script is still installed;
        // otherwise the handles would go to the platform's calls and stay in live.
        for (Win* x : {&w, &w2}) x->releaseDevice();
        dropDeviceCache();
        // dropDeviceCache keeps the monitor lookups, so they are cleared here to keep tests
        // independent.
        monitorAdapters.clear();
        EXPECT_TRUE(g.live.empty()) << g.live.size() << " handles not released";
        setGfx(nullptr);
        diagHooks().log = nullptr;
        settings::values.gpumon = true;
    }
    int count(const std::string& line) const {
        int n = 0;
        for (const auto& l : lines) n += l == line;
        return n;
    }
    ScriptGfx g;
    Win w, w2;
    std::vector<std::string> lines;
};

// These must equal the logged texts in full, because count compares whole lines.
const std::string noDx = "Вывод: DirectX 11 недоступен — старый способ";
const std::string noD2d = "Вывод: Direct2D 1.1 недоступен — старый способ";
const std::string noChain = "Вывод: цепочка кадров не создана — старый способ для окна";
const std::string ownGpu = "Вывод: своя видеокарта для монитора (окна на нём рисует она)";
const std::string reset = "Вывод: видеокарта сброшена — пересоздание";

TEST_F(Device, ZeroClientMakesOneByOneChainThatResizesToAtLeastOne) {
    w.createTarget();
    ASSERT_NE(w.target, nullptr);
    EXPECT_NE(w.swapChain, nullptr);
    EXPECT_EQ(w.hwndTarget, nullptr);
    EXPECT_EQ(g.chainW, 1u);
    EXPECT_EQ(g.chainH, 1u);
    EXPECT_NE(w.cv, nullptr);
    EXPECT_TRUE(lines.empty());
    // Cleared so that the check below shows the resize itself setting it.
    w.fullRedraw = false;
    w.resize(0, 300);
    EXPECT_EQ(g.chainW, 1u);
    EXPECT_EQ(g.chainH, 300u);
    EXPECT_NE(w.target, nullptr);     // the held canvas was let go before the resize
    EXPECT_TRUE(w.fullRedraw);
    // The context ends up aimed at the new canvas. Had it held the old one during the resize,
    // resizeBuffers would have failed and the target would be null.
    EXPECT_EQ(g.heldTarget, w.canvas);
}

TEST_F(Device, OneDefaultRecordServesEveryWindow) {
    w.createTarget();
    w2.createTarget();
    EXPECT_EQ(gpuDevices.size(), 1u);
    EXPECT_EQ(w.device, w2.device);
    EXPECT_TRUE(w.device->id.isDefault());
}

TEST_F(Device, ScriptedFailuresFallBackOnceWithTheirLine) {
    struct Case {
        std::set<std::string> fail;
        std::string line;      // empty: none
        bool legacy, chain;
    };
    // legacy is the expected process-wide flag and chain tells whether a swap chain is still made.
    // Device failures set the flag, while failures from the chain onward leave it clear.
    const Case cases[] = {
        {{"d3d hardware"}, "", false, true},                      // WARP takes over
        {{"d3d hardware", "d3d warp"}, noDx, true, false},
        {{"d2d"}, noD2d, true, false},
        {{"dxgi"}, noD2d, true, false},
        {{"chain"}, noChain, false, false},
        {{"dc"}, noChain, false, false},
        {{"back buffer"}, noChain, false, false},
        {{"canvas"}, noChain, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + " / " + *c.fail.begin());
        g.failAt = c.fail;
        lines.clear();
        w.createTarget();
        w2.createTarget();
        ASSERT_NE(w.target, nullptr);
        EXPECT_EQ(w.swapChain != nullptr, c.chain);
        EXPECT_EQ(w.hwndTarget == nullptr, c.chain);
        // A window must never have both kinds of surface at once.
        EXPECT_FALSE(w.swapChain && w.hwndTarget);
        EXPECT_EQ(legacyOnly, c.legacy);
        // A process-wide fallback is written once; a window's once per window.
        const int want = c.line.empty() ? 0 : c.line == noChain ? 2 : 1;
        if (!c.line.empty()) {
            EXPECT_EQ(count(c.line), want);
        }
        // Comparing the total as well catches extra lines with another text.
        EXPECT_EQ(static_cast<int>(lines.size()), want);
        // Only the back buffer and canvas cases pass this condition. In both, the chain and
        // context exist, so the window association has to come before the bitmaps are tried.
        if (c.fail.count("chain") == 0 && c.fail.count("dc") == 0 && !c.legacy && !c.chain) {
            EXPECT_NE(std::find(g.steps.begin(), g.steps.end(), "associate"), g.steps.end());
        }
        w.releaseDevice();
        w2.releaseDevice();
        // Clears the records and legacyOnly, so the next case starts with a fresh attempt.
        dropDeviceCache();
        EXPECT_FALSE(legacyOnly);
        g.steps.clear();
    }
}

TEST_F(Device, LegacyOnlyHoldsUntilTheCacheIsDropped) {
    g.failAt = {"d3d hardware", "d3d warp"};
    w.createTarget();
    // Forgets the first window's steps, so the count below covers only the second window.
    g.steps.clear();
    w2.createTarget();
    EXPECT_EQ(std::count(g.steps.begin(), g.steps.end(), "d3d hardware"), 0);   // no second attempt
    EXPECT_NE(w2.hwndTarget, nullptr);
    // createTarget does nothing while a target exists, so the HWND target has to go before the
    // retry.
    w2.releaseDevice();
    dropDeviceCache();
    g.failAt.clear();
    w2.createTarget();
    EXPECT_NE(w2.swapChain, nullptr);
    // The second window was turned away by the flag alone, without a second line in the log.
    EXPECT_EQ(count(noDx), 1);
}

TEST_F(Device, NoSurfaceAtAllLeavesTheWindowForTheNextPaint) {
    // Both drivers and the HWND target fail, which leaves no route to a surface.
    g.failAt = {"d3d hardware", "d3d warp", "hwnd target"};
    w.fullRedraw = false;
    w.createTarget();
    EXPECT_EQ(w.target, nullptr);
    EXPECT_EQ(w.cv, nullptr);
    EXPECT_TRUE(w.fullRedraw);
    w.resize(10, 10);   // without a target: nothing
    // Without a swap chain present stops before any copy, although the frame is still counted.
    w.present(0, {}, true);
}

TEST_F(Device, HwndTargetGetsTheClientSizeAndResizesUnchanged) {
    g.failAt = {"chain"};
    g.clientW = 0;
    g.clientH = 40;
    w.createTarget();
    EXPECT_EQ(g.hwndW, 1u);
    EXPECT_EQ(g.hwndH, 40u);
    // Creation raised 0 x 40 to 1 x 40, but a resize passes the size through as given, so the
    // width becomes 0.
    w.resize(0, 0);
    EXPECT_EQ(g.hwndW, 0u);
}

TEST_F(Device, OwnAdapterPerMonitorAndFallbackToDefault) {
    settings::values.gpumon = true;
    w.createTarget();
    EXPECT_EQ(count(ownGpu), 1);
    EXPECT_EQ(w.device->id, (AdapterId{7, 0}));
    dropDeviceCache();
    w.releaseDevice();
    lines.clear();
    // Forces a new lookup, so the size check at the end shows the result being cached again.
    monitorAdapters.clear();
    // The adapter is found but its device cannot be made, which sends deviceFor to the default
    // one.
    g.failAt = {"d3d adapter"};
    w.createTarget();
    ASSERT_NE(w.device, nullptr);
    EXPECT_TRUE(w.device->id.isDefault());
    EXPECT_EQ(count(ownGpu), 0);
    // The fallback passes a null monitor, which is never cached, so the window's real monitor is
    // the only entry.
    EXPECT_EQ(monitorAdapters.size(), 1u);
}

TEST_F(Device, MonitorOfAnotherAdapterReleasesOnlyThen) {
    settings::values.gpumon = true;
    w.createTarget();
    // Filled in beforehand because the script would report {7, 0} for any monitor, and a monitor
    // on another adapter could not be shown.
    monitorAdapters[reinterpret_cast<HMONITOR__*>(0x88)] = {true, {7, 0}};
    monitorAdapters[reinterpret_cast<HMONITOR__*>(0x99)] = {false, {}};
    EXPECT_FALSE(checkWindowAdapter(w, reinterpret_cast<HMONITOR__*>(0x88)));
    // The monitor is updated even when the adapter is the same and the surface stays.
    EXPECT_EQ(w.monitor, reinterpret_cast<HMONITOR__*>(0x88));
    EXPECT_NE(w.target, nullptr);
    // No adapter was found for this monitor, so its id is {0, 0}, which differs from the device's
    // {7, 0}.
    EXPECT_TRUE(checkWindowAdapter(w, reinterpret_cast<HMONITOR__*>(0x99)));
    EXPECT_EQ(w.target, nullptr);
}

TEST_F(Device, PresentCountsAndChoosesPresentOrPresent1) {
    g.clientW = g.clientH = 100;
    w.createTarget();
    const std::vector<RectI> two = {{0, 0, 5, 5}, {10, 10, 20, 20}};
    // full wins over the list: the two rectangles are neither presented nor counted.
    w.present(0, two, true);
    EXPECT_EQ(g.steps.back(), "present");
    w.present(0, two, false);
    EXPECT_EQ(g.steps.back(), "present1");
    EXPECT_EQ(g.presented.size(), 2u);
    w.present(0, {}, false);
    EXPECT_EQ(fullPresents, 2u);
    EXPECT_EQ(partialPresents, 1u);
    // Of the three frames, the first and third count as whole and the second as partial, so only
    // its two rectangles are added.
    EXPECT_EQ(dirtyRectCount, 2u);

    g.steps.clear();
    // removedReason is 0 here, meaning the device still works, so only this window's surface is
    // released.
    w.present(hrRecreateTarget, two, false);
    EXPECT_TRUE(g.steps.empty());       // not presented
    EXPECT_EQ(w.target, nullptr);
    EXPECT_TRUE(w.fullRedraw);
    EXPECT_EQ(gpuDevices.size(), 1u);   // the device stays
}

TEST_F(Device, DeviceLossReleasesEveryWindowAndTheDevices) {
    EXPECT_TRUE(isDeviceLoss(hrDeviceRemoved));
    // Clearing bit 1 turns 0x887A0007 into 0x887A0005, so both codes match; 0x887A0001 has that
    // bit clear already and stays different.
    EXPECT_TRUE(isDeviceLoss(hrDeviceReset));
    EXPECT_FALSE(isDeviceLoss(static_cast<std::int32_t>(0x887A0001)));
    w.createTarget();
    w2.createTarget();
    // loseDevices reaches the second window only through this list; that window presents nothing
    // itself.
    winList = {&w, &w2};
    g.presentResult = hrDeviceReset;
    w.present(0, {}, true);
    // The list is global and points at fixture members, so it is emptied before an assertion can
    // end the test.
    winList.clear();
    EXPECT_EQ(w.target, nullptr);
    EXPECT_EQ(w2.target, nullptr);
    EXPECT_TRUE(gpuDevices.empty());
    EXPECT_EQ(count(reset), 1);
    g.presentResult = static_cast<std::int32_t>(0x887A0001);   // other errors are ignored
    w.createTarget();
    w.present(0, {}, true);
    EXPECT_NE(w.target, nullptr);
}

TEST_F(Device, RecreateTargetOnARemovedDeviceDropsTheDevices) {
    w.createTarget();
    w2.createTarget();
    winList = {&w, &w2};
    // The same EndDraw code now comes with a removed device, so present takes the path that drops
    // every surface and record.
    g.removedReason = hrDeviceRemoved;
    w.present(hrRecreateTarget, {}, true);
    winList.clear();
    EXPECT_EQ(w.target, nullptr);
    EXPECT_EQ(w2.target, nullptr);
    // The record is deleted, so a window that did not present must lose its pointer too.
    EXPECT_EQ(w2.device, nullptr);
    EXPECT_TRUE(gpuDevices.empty());
    EXPECT_EQ(count(reset), 1);
    // The next paint makes a new device and a swap chain, not the old way.
    g.removedReason = 0;
    w.createTarget();
    EXPECT_NE(w.swapChain, nullptr);
    EXPECT_EQ(gpuDevices.size(), 1u);
}

TEST_F(Device, DirtyRectanglesStayInsideTheBackBuffer) {
    g.clientW = 100;
    g.clientH = 50;
    w.createTarget();
    // Rounded outward from DIPs: a rectangle may pass the edges by a pixel.
    w.present(0, {{-1, -1, 101, 51}, {100, 0, 110, 10}, {10, 10, 20, 20}}, false);
    EXPECT_EQ(g.steps.back(), "present1");
    // The first rectangle is cut to the 100 x 50 buffer, the second starts at the right edge and
    // disappears, and the third is unchanged.
    EXPECT_EQ(g.presented, (std::vector<RectI>{{0, 0, 100, 50}, {10, 10, 20, 20}}));
    // Nothing left inside: the frame is presented whole.
    w.present(0, {{100, 50, 102, 52}}, false);
    EXPECT_EQ(g.steps.back(), "present");
    // After a resize the new size bounds them.
    w.resize(60, 30);
    w.present(0, {{50, 20, 80, 40}}, false);
    // The buffer is now 60 x 30, so the right edge goes from 80 to 60 and the bottom from 40 to
    // 30.
    EXPECT_EQ(g.presented, (std::vector<RectI>{{50, 20, 60, 30}}));
}

TEST_F(Device, FailedPresentDrawsTheNextFrameWhole) {
    w.createTarget();
    w.fullRedraw = false;
    // The top bit makes this negative as a signed number, so it counts as a failure, but it is not
    // one of the device loss codes.
    g.presentResult = static_cast<std::int32_t>(0x80070057);   // E_INVALIDARG
    w.present(0, {{0, 0, 1, 1}}, false);
    EXPECT_TRUE(w.fullRedraw);
    EXPECT_NE(w.target, nullptr);   // the surface stays
    // The top bit is clear, so the value is positive and no full redraw is asked for.
    g.presentResult = 0x087A0001;   // DXGI_STATUS_OCCLUDED: shown later, not failed
    w.fullRedraw = false;
    w.present(0, {{0, 0, 1, 1}}, false);
    EXPECT_FALSE(w.fullRedraw);
}

TEST_F(Device, FailedResizeReleasesTheSurface) {
    w.createTarget();
    // resizeBuffers returns a negative code, and resize then releases the whole surface instead of
    // keeping a chain without bitmaps.
    g.failAt = {"resize"};
    w.resize(100, 100);
    EXPECT_EQ(w.target, nullptr);
    EXPECT_EQ(w.swapChain, nullptr);
}

}  // namespace
