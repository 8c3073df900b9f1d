/*
 * Exercises window drawing against a real window and real graphics calls, and reads pixels back
 * instead of relying on result codes alone. The DrawWin fixture gives each test a new window,
 * collects log lines, and afterwards resets the global state the tests change. FailingGfx forwards
 * to the real calls but fails chosen steps, which forces the fallback to a plain window target.
 * Further tests cover the text layout cache, symbol glyphs, missing font families and the scaling
 * of dialog controls.
 */
#include <windows.h>

#include <d2d1_1.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/step_timer.h"
#include "settings/settings_values.h"
#include "ui/dialog_controls.h"
#include "ui/primitives.h"
#include "ui/render_device.h"
#include "ui/render_win.h"
#include "ui/text_formats.h"
#include "ui/text_layout_cache.h"
#include "ui/theme_slots.h"
#include "test_window.h"
#include "forwarding_gfx.h"

namespace {

// Step-by-step failures over the real calls.
class FailingGfx : public ForwardingGfx {
public:
    // Holds the names of the steps that should return null. A name has to match the string in its
    // override exactly; any other text makes nothing fail, and an empty set forwards every call.
    std::set<std::string> fail;
    ID3D11Device* createD3d(IDXGIAdapter1* a, Driver d) override {
        return fail.count("d3d") ? nullptr : real.createD3d(a, d);
    }
    ID2D1Device* createD2dDevice(ID3D11Device* d) override {
        return fail.count("d2d") ? nullptr : real.createD2dDevice(d);
    }
    IDXGISwapChain1* createSwapChain(const GpuDevice& d, void* h, std::uint32_t w, std::uint32_t ht) override {
        return fail.count("chain") ? nullptr : real.createSwapChain(d, h, w, ht);
    }
    ID2D1DeviceContext* createDeviceContext(ID2D1Device* d) override {
        return fail.count("dc") ? nullptr : real.createDeviceContext(d);
    }
    ID2D1Bitmap1* bitmapOfBuffer(ID2D1DeviceContext* dc, IDXGISwapChain1* c, float dpi, std::uint32_t& w,
                                 std::uint32_t& h) override {
        return fail.count("back buffer") ? nullptr : real.bitmapOfBuffer(dc, c, dpi, w, h);
    }
    ID2D1Bitmap1* createCanvas(ID2D1DeviceContext* dc, std::uint32_t w, std::uint32_t h, float dpi) override {
        return fail.count("canvas") ? nullptr : real.createCanvas(dc, w, h, dpi);
    }
};

class DrawWin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(startDrawing());
    }
    void SetUp() override {
        // The hook captures this fixture, so TearDown has to clear it; a later log line would
        // otherwise write into a destroyed vector.
        diagHooks().log = [this](const std::string& t, bool) { lines.push_back(t); };
        settings::values.gpumon = false;
        hwnd = testWindow(420, 220, TestWindowStyle::Framed);
        w.hwnd = hwnd;
    }
    void TearDown() override {
        // The window lets go of its target and device while the window they draw to still exists;
        // DestroyWindow comes last.
        w.releaseDevice();
        dropDeviceCache();
        setGfx(nullptr);
        diagHooks().log = nullptr;
        settings::values.gpumon = true;
        DestroyWindow(hwnd);
    }
    // The test picture: background, two bars and a Cyrillic line.
    void paint(Win& on) {
        // The tests sample fixed points of this picture, such as (80, 40) in the first bar and (5,
        // 200) on bare background, so moving a shape means moving those points too.
        on.target->BeginDraw();
        on.fill({0, 0, 420, 220}, th::bg, 1);
        on.fill({20, 20, 140, 60}, {0xE04040, -1}, 1);
        on.fillRound({160, 20, 280, 60}, 6, {0x40C040, -1}, 1);
        drawText(on, L"Проверка текста: стакан 12345", {20, 90, 400, 140}, th::text, uiBold ? uiBold : uiText, 0);
        // Kept in the fixture because the tests both check it and pass it on to present.
        hr = on.target->EndDraw();
    }
    int count(const std::string& line) const {
        int n = 0;
        for (const auto& l : lines) n += l == line;
        return n;
    }
    HWND hwnd = nullptr;
    Win w;
    HRESULT hr = 0;
    std::vector<std::string> lines;
};

TEST_F(DrawWin, ARepeatedTextIsLaidOutOnceInEachAlignmentAndGoesWithItsFormat) {
    w.createTarget();
    ASSERT_NE(w.target, nullptr);
    TextFormat* f = newTextFormat(L"Segoe UI", 14, 400);
    ASSERT_NE(f, nullptr);
    TextLayoutCache& cache = textLayouts();
    // The cache is shared by the whole process and may already hold other layouts, so the checks
    // compare with these starting values.
    const std::size_t kept = cache.size();
    const std::uint64_t made = cache.made();
    const RectF box{20, 20, 400, 60};
    auto frame = [&](int align) {
        w.target->BeginDraw();
        w.fill({0, 0, 420, 220}, th::bg, 1);
        drawText(w, L"12345", box, th::text, f, align);
        hr = w.target->EndDraw();
        w.present(hr, {}, true);
    };
    for (int i = 0; i < 3; ++i) frame(alignLeading);
    EXPECT_EQ(cache.made(), made + 1);
    // The shared format's alignment changed: the leading layout must not be
    // drawn for it.
    frame(alignTrailing);
    // The second trailing frame must find the layout made by the first, so the total is two new
    // layouts: one leading, one trailing.
    frame(alignTrailing);
    EXPECT_EQ(cache.made(), made + 2);
    PngImage shot;
    ASSERT_TRUE(readCanvas(w, shot));
    const std::uint32_t bg = static_cast<std::uint32_t>(th::bg.rgb);
    // The box runs from 20 to 400, so x = 210 is its middle. Trailing text inks only the right
    // half; a leading layout drawn by mistake would show up on the left.
    int left = 0, right = 0;
    for (int y = 20; y < 60; ++y)
        for (int x = 20; x < 400; ++x)
            if ((shot.px[y * shot.width + x] & 0xFFFFFF) != bg) ++(x < 210 ? left : right);
    EXPECT_EQ(left, 0);
    EXPECT_GT(right, 20);
    // Layouts are keyed by the format's address, so they must go with it: a later format at the
    // same address could otherwise match them.
    freeTextFormat(f);
    EXPECT_EQ(cache.size(), kept);
}

TEST_F(DrawWin, RealChainDrawsThemeBackgroundAndCyrillicText) {
    w.createTarget();
    ASSERT_NE(w.target, nullptr);
    ASSERT_NE(w.swapChain, nullptr) << (lines.empty() ? "" : lines[0]);
    // rfind with position 0 is a test for a prefix: it returns 0 only if the line begins with that
    // text.
    for (const auto& l : lines) EXPECT_NE(l.rfind("Вывод:", 0), 0u) << l;   // no fallback taken
    // A working device reports no removal: a lost target alone keeps the device.
    ASSERT_NE(w.device, nullptr);
    EXPECT_EQ(gfx().deviceRemovedReason(w.device->d3d), S_OK);
    paint(w);
    EXPECT_EQ(hr, S_OK);
    w.present(hr, {}, true);
    // A partial frame with one changed rectangle goes through Present1.
    const std::uint64_t partial = partialPresents;
    // Only the changed rectangle is painted here. The first bar is checked after this frame, which
    // shows that the rest of the canvas survives a partial one.
    w.target->BeginDraw();
    w.fill({300, 20, 400, 60}, {0x4060E0, -1}, 1);
    hr = w.target->EndDraw();
    w.present(hr, {{300, 20, 400, 60}}, false);
    EXPECT_EQ(partialPresents, partial + 1);
    ASSERT_NE(w.target, nullptr);

    PngImage shot;
    ASSERT_TRUE(readCanvas(w, shot, buildFile(L"draw_window.png")));
    const std::vector<std::uint32_t>& px = shot.px;
    const UINT width = shot.width;
    ASSERT_EQ(width, 420u);
    // Drops the top byte, since the canvas ignores alpha and only the colour is meaningful.
    auto at = [&](int x, int y) { return px[y * width + x] & 0xFFFFFF; };
    EXPECT_EQ(at(5, 200), static_cast<std::uint32_t>(th::bg.rgb));
    EXPECT_EQ(at(80, 40), 0xE04040u);
    EXPECT_EQ(at(350, 40), 0x4060E0u);
    // Text pixels: in the text's box some pixels are near the text colour,
    // and outside every drawn thing the background is untouched.
    int inked = 0;
    const int tr = (th::text.rgb >> 16) & 0xFF, tg = (th::text.rgb >> 8) & 0xFF, tb = th::text.rgb & 0xFF;
    for (int y = 90; y < 140; ++y)
        for (int x = 20; x < 400; ++x) {
            const std::uint32_t c = at(x, y);
            const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            // Adds 1 when the three channel differences sum to less than 90, so that softened
            // glyph edges count too: 29 off in each channel gives 87 and counts, 30 in each gives
            // 90 and does not.
            inked += std::abs(r - tr) + std::abs(g - tg) + std::abs(b - tb) < 90;
        }
    EXPECT_GT(inked, 100);

    // Resizing lets go of the buffer bitmaps first, so the chain resizes.
    w.resize(0, 0);
    // A zero size, as a minimised window has, must not cost the window its target.
    EXPECT_NE(w.target, nullptr);
    w.resize(300, 150);
    ASSERT_NE(w.target, nullptr);
    EXPECT_EQ(w.canvas->GetPixelSize().width, 300u);
}

// The marks of the ladder and the caption buttons that the UI face lacks are
// drawn from a symbol face: two different marks give two different pictures,
// where a missing glyph would draw the same empty box for both.
TEST_F(DrawWin, MarksTheUiFaceLacksComeFromASymbolFace) {
    w.createTarget();
    ASSERT_NE(w.target, nullptr);
    TextFormat* f = uiFont(24, false);
    ASSERT_NE(f, nullptr);
    // Returns the pixels of the whole canvas with one mark on a fresh background, so two results
    // differ only where the marks do.
    auto picture = [&](const wchar_t* mark) {
        w.target->BeginDraw();
        w.fill({0, 0, 420, 220}, th::bg, 1);
        drawText(w, mark, {20, 20, 120, 100}, th::text, f, 0);
        hr = w.target->EndDraw();
        PngImage shot;
        EXPECT_TRUE(readCanvas(w, shot));
        return shot.px;
    };
    // Marks above U+FFFF are written as two UTF-16 units: D83D DCC8 is 0x10000 + 0x3D * 0x400 +
    // 0xC8 = 0x1F4C8.
    const wchar_t* pairs[][2] = {{L"\xD83D\xDCC8", L"\xD83D\xDCC9"},   // chart up, chart down
                                 {L"\xD83D\xDD52", L"\xD83D\xDD14"},   // clock, bell
                                 {L"\x25B2", L"\x25BC"},                 // triangles up and down
                                 {L"\x2298", L"\x27F3"},                 // slashed circle, turning arrow
                                 {L"\x2699", L"\x23FA"},                 // gear, record
                                 {L"\x2715", L"\x2610"}};                // cross, box
    for (const auto& pair : pairs) {
        const std::vector<std::uint32_t> a = picture(pair[0]), b = picture(pair[1]);
        EXPECT_EQ(hr, S_OK);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        int differing = 0;
        for (std::size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
        // Spells a mark as decimal code units because the failure message is narrow text: the
        // upward triangle becomes " 9650".
        auto units = [](const wchar_t* t) {
            std::string out;
            for (; *t; ++t) out += " " + std::to_string(static_cast<unsigned>(*t));
            return out;
        };
        EXPECT_GT(differing, 20) << "marks" << units(pair[0]) << " and" << units(pair[1]) << " look the same";
    }
}

// Fails one creation step at a time and expects a working window target, one matching log line and
// a clean paint each time.
TEST_F(DrawWin, ScriptedFailuresFallBackToTheOldWay) {
    struct Case {
        const char* fail;
        std::string line;
        // True where the failure concerns the device itself and switches legacyOnly on; false
        // where only this window falls back.
        bool legacy;
    };
    const Case cases[] = {
        {"d3d", "Вывод: DirectX 11 недоступен — старый способ", true},
        {"d2d", "Вывод: Direct2D 1.1 недоступен — старый способ", true},
        {"chain", "Вывод: цепочка кадров не создана — старый способ для окна", false},
        {"dc", "Вывод: цепочка кадров не создана — старый способ для окна", false},
        {"canvas", "Вывод: цепочка кадров не создана — старый способ для окна", false},
    };
    FailingGfx g;
    setGfx(&g);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        g.fail = {c.fail};
        // Cleared for each case, so the count of one below refers to this case alone.
        lines.clear();
        w.createTarget();
        ASSERT_NE(w.target, nullptr);
        EXPECT_EQ(w.swapChain, nullptr);
        EXPECT_NE(w.hwndTarget, nullptr);
        // The flag must not carry over between cases: the d2d case expects it set, and the chain
        // case right after expects it unset.
        EXPECT_EQ(legacyOnly, c.legacy);
        EXPECT_EQ(count(c.line), 1);
        paint(w);
        EXPECT_EQ(hr, S_OK);
        w.present(hr, {}, true);
        w.releaseDevice();
        dropDeviceCache();
    }
}

TEST_F(DrawWin, MissingFamilyDrawsWithAFallbackReportedOnce) {
    lines.clear();
    TextFormat* f = newTextFormat(L"Шрифт Которого Нет", 12, 400);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->drawnFamily, f->family);
    EXPECT_FALSE(f->drawnFamily.empty());
    TextFormat* g = newTextFormat(L"Шрифт Которого Нет", 14, 400);
    // Two formats of different sizes share the missing family but leave a single line, so the
    // report goes by family and not by format.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("не найден"), std::string::npos);
    EXPECT_GT(textMetrics(L"Текст", f), 0);
    // Trailing spaces must count towards the measured width.
    EXPECT_GT(textMetrics(L"ab ", f), textMetrics(L"ab", f));
    // A size of zero is refused with null, not replaced by a default.
    EXPECT_EQ(newTextFormat(L"Segoe UI", 0, 400), nullptr);
    freeTextFormat(f);
    freeTextFormat(g);
}

TEST_F(DrawWin, DialogControlOnTheDesignGridAndItsText) {
    // 144 dpi is 1.5 times the design grid of 96, so 16, 12, 568 and 40 become the 24, 18, 852 and
    // 60 expected below.
    const DlgCtx ctx{144, GetModuleHandleW(nullptr), hwnd};
    HWND edit = static_cast<HWND>(reportDlgCtl(ctx, L"EDIT", L"Текст отчёта", 0, 16, 12, 568, 40, 101, 0));
    ASSERT_NE(edit, nullptr);
    RECT r{};
    GetWindowRect(edit, &r);
    // GetWindowRect reports screen coordinates; mapping the rectangle as two points makes them
    // relative to the parent's client area, where the control was placed.
    MapWindowPoints(HWND_DESKTOP, hwnd, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 24);
    EXPECT_EQ(r.top, 18);
    EXPECT_EQ(r.right - r.left, 852);
    EXPECT_EQ(r.bottom - r.top, 60);
    EXPECT_EQ(windowText(edit), L"Текст отчёта");
    EXPECT_EQ(GetDlgCtrlID(edit), 101);
    // Zero would mean that the control was never given a font and still uses the system one.
    EXPECT_NE(SendMessageW(edit, WM_GETFONT, 0, 0), 0);
    HWND empty = static_cast<HWND>(retroDlgCtl(ctx, L"STATIC", L"", 0, 0, 0, 10, 10, 102));
    EXPECT_EQ(windowText(empty), L"");
    EXPECT_EQ(windowText(nullptr), L"");
    // A window class that is not registered must give null.
    EXPECT_EQ(retroDlgCtl(ctx, L"НетТакогоКласса", L"x", 0, 0, 0, 1, 1, 103), nullptr);
    EXPECT_EQ(dialogDpi(hwnd) > 0, true);
}

}  // namespace
