// Top-level windows as the drawing layer and the foundation's helpers see
// them: kind, tabs and their layout trees, the settings-page state a settings
// window keeps for itself, the drawing surface, the primitives, tab captions
// and the window magnet's search. UI thread only.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "settings/settings_pages.h"
#include "ui/canvas.h"
#include "ui/theme_color.h"

struct ID2D1RenderTarget;
struct ID2D1SolidColorBrush;
struct IDXGISwapChain1;
struct ID2D1DeviceContext;
struct ID2D1Bitmap1;
struct ID2D1Bitmap;
struct ID2D1HwndRenderTarget;
struct HMONITOR__;
struct GpuDevice;

struct LayoutNode {
    std::vector<std::int32_t> panelIds;
    LayoutNode* a = nullptr;  // both null in a leaf
    LayoutNode* b = nullptr;
};
// Deletes a node, its panel ids and both subtrees; null is nothing to do.
void freeLayout(LayoutNode* node);

// A rectangle a themed draw covered, in DIPs, and the slot that painted it.
struct HitRegion {
    RectF rect;
    std::int32_t slot = -1;
};
constexpr std::size_t maxHitsPerFrame = 20000;

// Device pixels of one changed rectangle (the layout of a Win32 RECT).
struct RectI {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Win {
    void* hwnd = nullptr;
    std::int32_t kind = 0;                  // 1 and 9: the settings windows, 4: screener settings
    std::vector<LayoutNode*> tabs;          // the shown tab's slot is empty
    std::vector<std::wstring> tabNames;     // own names, empty when unnamed
    LayoutNode* shown = nullptr;
    int activeTab = 0;
    std::set<int> dealTabs;                 // tabs marked for a deal while hidden
    // Own settings page (-1 for none) and own copies of the page state.
    std::int32_t ownPage = -1;
    std::vector<PageItem> itemsA, itemsB;
    float scroll = 0;

    // Drawing surface: target is set exactly when a surface exists; the swap
    // chain and the HWND target are never both set.
    ID2D1RenderTarget* target = nullptr;
    ID2D1SolidColorBrush* brush = nullptr;
    IDXGISwapChain1* swapChain = nullptr;
    ID2D1DeviceContext* deviceContext = nullptr;
    ID2D1Bitmap1* canvas = nullptr;         // keeps the last frame on the swap-chain path
    ID2D1Bitmap1* backBuffer = nullptr;
    ID2D1HwndRenderTarget* hwndTarget = nullptr;
    GpuDevice* device = nullptr;            // not owned
    HMONITOR__* monitor = nullptr;
    bool fullRedraw = true;
    float dpi = 96;
    std::map<int, ID2D1Bitmap*> logoCache;
    ID2D1RenderTarget* logoCacheTarget = nullptr;
    bool dpiChangedWhileMoving = false;
    bool moving = false;
    // What the primitives draw through: the surface's canvas, or one a test set.
    Canvas* cv = nullptr;
    std::unique_ptr<Canvas> ownCanvas;
    std::vector<HitRegion> hits;            // this frame's colour-pick regions

    // Shows tab n; a bad index or the shown tab changes nothing.
    void switchTab(int n);

    // Surfaces (render_device.cpp).
    void createTarget();
    bool recreateTarget();
    void resize(std::uint32_t width, std::uint32_t height);
    void releaseDevice();
    void present(std::int32_t endDrawResult, const std::vector<RectI>& dirty, bool full);

    // Primitives (primitives.cpp); colours are theme colours or {rgb, -1}.
    void fill(const RectF& r, ThemeColor c, float opacity);
    void fillRound(const RectF& r, float radius, ThemeColor c, float opacity);
    void strokeRound(const RectF& r, float radius, ThemeColor c, float width, ID2D1StrokeStyle* stroke);
    void line(float x1, float y1, float x2, float y2, ThemeColor c, float width, ID2D1StrokeStyle* stroke,
              float opacity);
    struct Ellipse {
        float x = 0, y = 0, rx = 0, ry = 0;
    };
    void ellipse(const Ellipse& e, ThemeColor c, float opacity, float strokeWidth);
    void drawArrow(float x, float y, bool open);
    void addHit(const RectF& r, std::int32_t slot);
};

// Every open top-level window, and the one that last had the user's attention.
extern std::vector<Win*> openWindows;
extern Win* currentWin;
bool isOpenWindow(const Win* w);

// Own name of tab n, else "Вкладка n+1".
std::wstring tabCaption(const Win& w, int n);

// Window magnet search: keeps the nearest candidate and its text.
struct MagnetBest {
    long dist = 0x7FFFFFFF;
    long dx = 0, dy = 0;
    std::string text;         // "окно l,t–r,b" of the best candidate
};
struct RectL {
    long left = 0, top = 0, right = 0, bottom = 0;
};
// True when the candidate became the best.
bool winRectText(MagnetBest& best, long dist, long dx, long dy, const RectL& r);
