#include <windows.h>

#include <d2d1_1.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "settings/settings_values.h"
#include "ui/color_edit.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

HWND plainWindow(int width, int height) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VdWidgetTest";
        RegisterClassW(&wc);
        registered = true;
    }
    HWND h = CreateWindowExW(WS_EX_TOPMOST, L"VdWidgetTest", L"Логотипы", WS_POPUP | WS_VISIBLE, 60, 60, width,
                             height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(h, SW_SHOWNOACTIVATE);
    UpdateWindow(h);
    return h;
}

std::wstring buildFile(const wchar_t* name) {
    const char* dir = std::getenv("VD_BINARY_DIR");
    std::wstring out = L"Z:";
    for (const char* c = dir ? dir : "."; *c; ++c) out += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return out + L"\\" + name;
}

// Copies the window's canvas into memory (BGRA rows) and saves it as a PNG to look at.
bool readBack(Win& w, std::vector<std::uint32_t>& px, UINT& width, UINT& height, const std::wstring& png) {
    if (!w.deviceContext || !w.canvas) return false;
    const D2D1_SIZE_U size = w.canvas->GetPixelSize();
    width = size.width;
    height = size.height;
    const D2D1_BITMAP_PROPERTIES1 props = D2D1::BitmapProperties1(
        D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW,
        D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96, 96);
    ID2D1Bitmap1* cpu = nullptr;
    if (FAILED(w.deviceContext->CreateBitmap(size, nullptr, 0, props, &cpu))) return false;
    const D2D1_POINT_2U origin{0, 0};
    const D2D1_RECT_U all{0, 0, width, height};
    D2D1_MAPPED_RECT map{};
    bool ok = SUCCEEDED(cpu->CopyFromBitmap(&origin, w.canvas, &all)) && SUCCEEDED(cpu->Map(D2D1_MAP_OPTIONS_READ, &map));
    if (ok) {
        px.resize(static_cast<std::size_t>(width) * height);
        for (UINT y = 0; y < height; ++y)
            std::memcpy(&px[static_cast<std::size_t>(y) * width], map.bits + static_cast<std::size_t>(y) * map.pitch, width * 4);
        cpu->Unmap();
    }
    cpu->Release();
    if (!ok) return false;
    IWICImagingFactory* wic = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* enc = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&wic))) &&
        SUCCEEDED(wic->CreateStream(&stream)) && SUCCEEDED(stream->InitializeFromFilename(png.c_str(), GENERIC_WRITE)) &&
        SUCCEEDED(wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, &enc)) &&
        SUCCEEDED(enc->Initialize(stream, WICBitmapEncoderNoCache)) && SUCCEEDED(enc->CreateNewFrame(&frame, nullptr)) &&
        SUCCEEDED(frame->Initialize(nullptr)) && SUCCEEDED(frame->SetSize(width, height))) {
        WICPixelFormatGUID fmt = GUID_WICPixelFormat32bppBGR;
        frame->SetPixelFormat(&fmt);
        if (SUCCEEDED(frame->WritePixels(height, width * 4, width * height * 4, reinterpret_cast<BYTE*>(px.data()))))
            frame->Commit(), enc->Commit();
    }
    for (IUnknown* u : std::initializer_list<IUnknown*>{frame, enc, stream, wic})
        if (u) u->Release();
    return true;
}

class WidgetsWin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        registerThemeSlots();
        ASSERT_TRUE(startRender());
        makeFixedFormats();
    }
    void TearDown() override {
        w.releaseDevice();
        dropDeviceCache();
        settings::values.gpumon = true;
        if (hwnd) DestroyWindow(hwnd);
    }
    HWND hwnd = nullptr;
    Win w;
};

// Every logo, plain and grey, on the window background, and one widget row:
// read back, each logo's pixels match its source blended over the background.
TEST_F(WidgetsWin, LogosAndWidgetsOnTheRealChain) {
    settings::values.gpumon = false;
    hwnd = plainWindow(14 * 36 + 8, 140);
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

    std::vector<std::uint32_t> px;
    UINT width = 0, height = 0;
    ASSERT_TRUE(readBack(w, px, width, height, buildFile(L"logos_window.png")));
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

// The eyedropper's screen read: a window painted in a known colour is read
// back at its screen position.
TEST(ScreenPixel, PicksTheColourOfAPaintedWindow) {
    HWND h = plainWindow(120, 80);
    ASSERT_NE(h, nullptr);
    // Let the window be mapped before it is painted and read.
    for (int i = 0; i < 20; ++i) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        Sleep(10);
    }
    HDC dc = GetDC(h);
    HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x9A, 0xE4));
    RECT all{0, 0, 120, 80};
    FillRect(dc, &all, brush);
    GdiFlush();
    DeleteObject(brush);
    ReleaseDC(h, dc);
    HDC own = GetDC(h);
    const COLORREF inWindow = GetPixel(own, 60, 40);
    ReleaseDC(h, own);
    POINT p{60, 40};
    ClientToScreen(h, &p);
    ASSERT_EQ(inWindow, RGB(0x12, 0x9A, 0xE4));
    // The window system shows the painted surface when it gets to it: read
    // until it is there (a slow machine only waits longer).
    std::int32_t seen = 0;
    for (int i = 0; i < 500 && seen != 0x129AE4; ++i) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        Sleep(20);
        seen = screenPixel(p.x, p.y);
    }
    EXPECT_EQ(seen, 0x129AE4);
    DestroyWindow(h);
}

}  // namespace
