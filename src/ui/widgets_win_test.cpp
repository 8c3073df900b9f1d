#include <windows.h>

#include <d2d1_1.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/journal.h"
#include "settings/settings_values.h"
#include "ui/color_edit.h"
#include "ui/notes_window.h"
#include "ui/primitives.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "png_file.h"
#include "test_window.h"

namespace {

class WidgetsWin : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(startDrawing()); }
    void TearDown() override {
        w.releaseDevice();
        dropDeviceCache();
        settings::values.gpumon = true;
        liveMarketHook = nullptr;
        hover = Hover{};
        tabClicks.clear();
        if (hwnd) DestroyWindow(hwnd);
    }
    HWND hwnd = nullptr;
    Win w;
};

// Every logo, plain and grey, on the window background, and one widget row:
// read back, each logo's pixels match its source blended over the background.
TEST_F(WidgetsWin, LogosAndWidgetsOnTheRealChain) {
    settings::values.gpumon = false;
    hwnd = testWindow(14 * 36 + 8, 140, TestWindowStyle::Popup, L"Логотипы");
    w.hwnd = hwnd;
    w.createTarget();
    ASSERT_NE(w.target, nullptr);
    w.target->BeginDraw();
    w.fill({0, 0, 14 * 36 + 8, 140}, th::bg, 1);
    for (int logo = 0; logo < logoCount; ++logo)
        for (Grey grey : {Grey::No, Grey::Yes}) {
            ID2D1Bitmap* b = logoBitmap(w.target, logoPixels(logo, grey));
            ASSERT_NE(b, nullptr);
            const float x = 8.0f + 36.0f * logo, y = grey == Grey::Yes ? 44.0f : 8.0f;
            w.target->DrawBitmap(b, D2D1::RectF(x, y, x + 32, y + 32), 1, D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR);
            b->Release();
        }
    hover = Hover{&w, 20, 100};
    tabButton(w, {8, 84, 88, 108}, L"Все", Selected::Yes, [] {});
    tabButton(w, {92, 84, 172, 108}, L"Сделки", Selected::No, [] {});
    openButton(w, {180, 84, 204, 108});
    newWinButton(w, {210, 84, 234, 108});
    hover = Hover{};
    tabClicks.clear();
    ASSERT_EQ(w.target->EndDraw(), S_OK);
    w.present(S_OK, {}, true);

    PngImage shot;
    ASSERT_TRUE(readCanvas(w, shot, buildFile(L"logos_window.png")));
    const std::vector<std::uint32_t>& px = shot.px;
    const UINT width = shot.width;
    const int bg[3] = {th::bg.rgb & 0xFF, (th::bg.rgb >> 8) & 0xFF, (th::bg.rgb >> 16) & 0xFF};
    int worst = 0;
    for (int logo = 0; logo < logoCount; ++logo)
        for (Grey grey : {Grey::No, Grey::Yes}) {
            const LogoPixels src = logoPixels(logo, grey);
            const int x0 = 8 + 36 * logo, y0 = grey == Grey::Yes ? 44 : 8;
            for (int i = 0; i < logoSide; ++i)
                for (int j = 0; j < logoSide; ++j) {
                    const std::size_t k = (static_cast<std::size_t>(i) * logoSide + j) * 4;
                    const std::uint32_t got = px[static_cast<std::size_t>(y0 + i) * width + x0 + j];
                    for (int c = 0; c < 3; ++c) {
                        const int want = src[k + c] + bg[c] * (255 - src[k + 3]) / 255;   // premultiplied over
                        const int have = static_cast<int>((got >> (8 * c)) & 0xFF);
                        worst = std::max(worst, std::abs(want - have));
                    }
                }
        }
    EXPECT_LE(worst, 3);
    // The selected tab is filled with the accent, the other with the button colour.
    EXPECT_EQ(px[90 * width + 12] & 0xFFFFFF, static_cast<std::uint32_t>(th::accent.rgb));
    EXPECT_EQ(px[90 * width + 96] & 0xFFFFFF, static_cast<std::uint32_t>(th::btn.rgb));
}

// The logo cache, the badges, the title logo, a table header and plaques drawn
// by the window's own canvas, compared with the reference picture kept with
// the tests. A run that differs leaves its picture in the build folder.
TEST_F(WidgetsWin, BadgesAndWidgetsMatchTheReferencePicture) {
    settings::values.gpumon = false;
    constexpr int width = 360, height = 150;
    hwnd = testWindow(width, height, TestWindowStyle::Popup, L"Значки бирж");
    w.hwnd = hwnd;
    w.createTarget();
    ASSERT_NE(w.target, nullptr);
    ASSERT_NE(w.cv, nullptr);
    liveMarketHook = [](Exch m) { return m % 3 != 0; };
    w.target->BeginDraw();
    w.fill({0, 0, width, height}, th::bg, 1);
    drawLogo(w);   // no icon resource in the test program: the letter
    const Exch badged[] = {0, 1, 3, 23, 24, 25};
    for (int k = 0; k < 6; ++k) exchBadge(w, badged[k], 40.0f + 52.0f * static_cast<float>(k), 4, 30);
    for (Exch m = 0; m < marketCount; m += 2) {
        const float x = 8.0f + 26.0f * static_cast<float>(m / 2);
        if (ID2D1Bitmap* b = exchLogo(w, m, m % 4 ? Grey::No : Grey::Yes)) w.cv->bitmap(b, {x, 38, x + 24, 62}, 1);
    }
    hover = Hover{&w, 100, 80};
    tabButton(w, {8, 70, 80, 96}, L"Все", Selected::Yes, [] {});
    tabButton(w, {86, 70, 158, 96}, L"Ошибки", Selected::No, [] {});
    openButton(w, {164, 70, 188, 96});
    newWinButton(w, {194, 70, 218, 96});
    histTable = HistTable{70, 1, true, 0};
    histHeader(w, 226, 290, L"Цена", 1);
    histHeader(w, 290, 356, L"Объём", 2);
    drawPlaque(w, 0, 180, 146, L"Заявка выставлена", PlaqueKind::Normal, th::plaque_text);
    drawPlaque(w, 180, 360, 146, L"недостаточно средств", PlaqueKind::Error, th::plaque_text);
    hover = Hover{};
    ASSERT_EQ(w.target->EndDraw(), S_OK);
    w.present(S_OK, {}, true);
    // Drawn again on the same target, the cache hands out the same bitmaps.
    ID2D1Bitmap* first = exchLogo(w, 23, Grey::No);
    EXPECT_EQ(exchLogo(w, 24, Grey::No), first);
    EXPECT_EQ(w.logoCacheTarget, w.target);

    PngImage shot, want;
    ASSERT_TRUE(readCanvas(w, shot, buildFile(L"widgets_render.png")));
    std::string why;
    ASSERT_TRUE(readPng(std::filesystem::path(sourceFile(L"tests/fixtures/widgets_reference.png")), want, why)) << why;
    const PngDiff d = comparePng(shot, want, 12);
    EXPECT_EQ(d.over, 0u) << "worst channel difference " << d.worst << "; this run's picture is widgets_render.png";
    EXPECT_GE(d.worst, 0) << "the picture's size differs from the reference";
}

// The colour editor's gradients on the real chain: past both ends of the line
// the end colours are kept, and between them the stored values are blended
// (gamma 2.2), so white to red is half-way at about 128 in green and blue.
TEST_F(WidgetsWin, GradientFillClampsItsEndsAndBlendsInGamma22) {
    settings::values.gpumon = false;
    constexpr int width = 200, height = 40;
    hwnd = testWindow(width, height, TestWindowStyle::Popup, L"Градиент");
    w.hwnd = hwnd;
    w.createTarget();
    ASSERT_NE(w.target, nullptr);
    ASSERT_NE(w.cv, nullptr);
    w.target->BeginDraw();
    w.fill({0, 0, width, height}, th::bg, 1);
    const GradientStop stops[] = {{0, colorF(0xFFFFFF, 1)}, {1, colorF(0xFF0000, 1)}};
    gradientFill(w, {0, 0, width, height}, {20, 0}, {180, 0}, stops);
    ASSERT_EQ(w.target->EndDraw(), S_OK);
    w.present(S_OK, {}, true);
    PngImage shot;
    ASSERT_TRUE(readCanvas(w, shot, buildFile(L"gradient_window.png")));
    auto at = [&](int x) { return shot.px[static_cast<std::size_t>(20) * shot.width + static_cast<std::size_t>(x)] & 0xFFFFFF; };
    EXPECT_EQ(at(4), 0xFFFFFFu);
    EXPECT_EQ(at(196), 0xFF0000u);
    const std::uint32_t mid = at(100);
    EXPECT_EQ(mid >> 16, 0xFFu);
    EXPECT_NEAR(static_cast<int>((mid >> 8) & 0xFF), 128, 12);
    EXPECT_NEAR(static_cast<int>(mid & 0xFF), 128, 12);
}

// The eyedropper's screen read: a window painted in a known colour is read
// back at its screen position.
void paintSolid(HWND h, COLORREF c, int width, int height) {
    HDC dc = GetDC(h);
    HBRUSH brush = CreateSolidBrush(c);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, brush);
    GdiFlush();
    DeleteObject(brush);
    ReleaseDC(h, dc);
}

// The window system shows the painted surface when it gets to it: read until
// it is there (a slow machine only waits longer).
std::int32_t settledPixel(POINT p, std::int32_t want) {
    std::int32_t seen = 0;
    for (int i = 0; i < 500 && seen != want; ++i) {
        pumpMessages(2);
        seen = screenPixel(p.x, p.y);
    }
    return seen;
}

TEST(ScreenPixel, PicksTheColourOfAPaintedWindow) {
    HWND h = testWindow(120, 80, TestWindowStyle::Popup, L"Пиксель");
    ASSERT_NE(h, nullptr);
    pumpMessages(20);   // let the window be mapped before it is painted and read
    paintSolid(h, RGB(0x12, 0x9A, 0xE4), 120, 80);
    HDC own = GetDC(h);
    const COLORREF inWindow = GetPixel(own, 60, 40);
    ReleaseDC(h, own);
    POINT p{60, 40};
    ClientToScreen(h, &p);
    ASSERT_EQ(inWindow, RGB(0x12, 0x9A, 0xE4));
    EXPECT_EQ(settledPixel(p, 0x129AE4), 0x129AE4);
    DestroyWindow(h);
}

std::atomic<int> pressesSeen{0};
LRESULT CALLBACK countingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) ++pressesSeen;
    if (msg == WM_ERASEBKGND) return 1;
    return DefWindowProcW(h, msg, wp, lp);
}

// With the editor open, the program in front and Alt held, the picker shows
// and its low-level hook takes a left press anywhere: the pixel under it goes
// into the editor and neither the press nor its release reaches the window
// under the mouse. Letting Alt go hides the picker and removes the hook.
TEST(EyedropperWin, PicksAPaintedColourThroughTheMouseHook) {
    HWND h = testWindow(160, 120, TestWindowStyle::Popup, L"Пипетка");
    ASSERT_NE(h, nullptr);
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(countingProc));
    pumpMessages(20);
    paintSolid(h, RGB(0x3C, 0x8D, 0x2F), 160, 120);
    POINT p{50, 60};
    ClientToScreen(h, &p);
    ASSERT_EQ(settledPixel(p, 0x3C8D2F), 0x3C8D2F);

    std::vector<std::uint32_t> reported;
    colorEditOpen(L"Проверка", 0x101010, [&](std::uint32_t c) { reported.push_back(c); }, nullptr);
    PickerSystem& sys = pickerSystem();
    const PickerSystem real = sys;
    static bool alt = true;
    alt = true;
    sys.ownAppInFront = [] { return true; };
    sys.altHeld = [] { return alt; };
    SetCursorPos(p.x, p.y);
    pumpMessages(5);
    eyeDropTick();
    EXPECT_TRUE(pickerActive);
    EXPECT_TRUE(real.hookInstalled());
    ASSERT_TRUE(real.windowExists());
    HWND tip = FindWindowW(L"VtlEyeTip", nullptr);
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(IsWindowVisible(tip));
    RECT tr{};
    GetWindowRect(tip, &tr);
    EXPECT_EQ(tr.right - tr.left, pickerWidth);
    EXPECT_EQ(cursorPoint.x, p.x);

    pressesSeen = 0;
    std::thread clicker([] {
        INPUT in[2]{};
        in[0].type = in[1].type = INPUT_MOUSE;
        in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(1, &in[0], sizeof(INPUT));
        Sleep(50);
        SendInput(1, &in[1], sizeof(INPUT));
    });
    // The hook runs on this thread while it takes messages.
    for (int i = 0; i < 1000 && (pickedColor.load() < 0 || pressSwallowed); ++i) pumpMessages(1);
    clicker.join();
    pumpMessages(20);
    EXPECT_FALSE(pressSwallowed);
    eyeDropTick();
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), 0x3C8D2Fu);
    EXPECT_EQ(pickedColor.load(), -1);
    EXPECT_EQ(pressesSeen.load(), 0);   // the window under the mouse never saw the press

    alt = false;
    eyeDropTick();
    EXPECT_FALSE(pickerActive);
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_FALSE(real.hookInstalled());
    // Without the picker the press reaches the window again.
    std::thread again([] {
        INPUT in[2]{};
        in[0].type = in[1].type = INPUT_MOUSE;
        in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(2, in, sizeof(INPUT));
    });
    again.join();
    for (int i = 0; i < 300 && pressesSeen.load() < 2; ++i) pumpMessages(1);
    EXPECT_EQ(pressesSeen.load(), 2);

    sys = real;
    colorEditClose();
    DestroyWindow(h);
}

}  // namespace
