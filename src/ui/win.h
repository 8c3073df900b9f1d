// Top-level windows: the Win record (kind, tabs and their layout trees, the
// settings-page state a settings window keeps for itself, the drawing surface,
// the redraw bookkeeping), the window list, the primitives, tab captions and
// the window magnet's search. Opening and closing windows is the shell's
// (app/windows.h). UI thread only.
#pragma once
#include <cstdint>
#include <functional>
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

// One node of a tab's panel layout tree: a two-way split or a leaf of panel
// tabs. A node owns its children; freeLayout deletes a tree.
struct LayoutNode {
    std::uint8_t isSplit = 0;
    std::uint8_t dir = 0;                  // 0 side by side (A left), 1 stacked (A above)
    float ratio = 0.5f;                    // share of A along the split axis
    LayoutNode* a = nullptr;               // both set in a split, both null in a leaf
    LayoutNode* b = nullptr;
    std::vector<std::int32_t> ids;         // leaf: panel ids shown as tabs, in tab order
    std::int32_t active = 0;               // leaf: index into ids of the shown panel
    LayoutNode* parent = nullptr;          // not owned; null for a root
    RectF rect;                            // set by place
    // Painting: the key of this leaf while it shows no panel (negative), 0 until given.
    std::int32_t emptyKey = 0;

    // Stores the rectangles of this tree: a split cuts its extent at ratio,
    // gap DIPs between the children (the first form takes the "split" setting).
    void place(const RectF& r);
    void place(const RectF& r, float gap);
    // The dock target of a leaf under a point: 0 none, 1 centre, 2 left,
    // 3 right, 4 top, 5 bottom; an empty leaf gives 1 for any target.
    int dockZone(float x, float y) const;
};
// A new empty leaf.
LayoutNode* makeLayoutNode();
// Deletes a node, its panel ids and both subtrees; null is nothing to do.
void freeLayout(LayoutNode* node);

// A rectangle a themed draw covered, in DIPs, and the slot that painted it.
struct HitRegion {
    RectF rect;
    std::int32_t slot = -1;
};
constexpr std::size_t maxHitsPerFrame = 20000;

// A point in pixels (screen or client, as the user of it says).
struct PointI {
    std::int32_t x = 0, y = 0;
};
// Device pixels of one changed rectangle (the layout of a Win32 RECT).
struct RectI {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
inline bool operator==(const RectI& a, const RectI& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A rectangle of a window and what a click in it runs; lists of them tie the
// widgets of one paint to their handlers (ui/widgets.h).
struct ClickRegion {
    RectF rect;
    std::function<void()> handler;
};

// A native window handle and a rectangle of it (glued windows of the magnet).
struct WinRect {
    void* hwnd = nullptr;
    RectI rect;
};

// One top-level window. winList owns it: openWin creates it, Win::close
// destroys it. The destructor frees every tab tree and the expanded tree.
struct Win {
    std::vector<HitRegion> hits;            // this frame's colour-pick regions
    void* hwnd = nullptr;
    std::uint8_t main = 0;                  // the main window (the last marked one counts)
    std::uint8_t combo = 0;                 // a combination of one coin's ladders
    std::uint8_t notSaved = 0;              // layoutSave skips it (replay windows)
    std::int32_t kind = 0;                  // WinKind: 0 trading, 1 and 9 settings, 4 screener settings
    // Settings windows: the page shown (-1 the main settings) and the own
    // copies of the page state swapped in while the window draws (SetScope).
    std::int32_t page = -1;
    std::vector<PageItem> ownClicks, ownClicks2;
    std::int32_t ownWidgetValue = 0;
    float scroll = 0;
    float scrollMax = 0;
    // Its own widget, text-field and navigation regions (swapped in likewise).
    std::vector<ClickRegion> ownWidgetClicks, ownFieldClicks, ownNavClicks;
    LayoutNode* tree = nullptr;             // the active tab's tree
    std::vector<LayoutNode*> tabs;          // per tab; the active tab's entry is null
    std::set<std::int32_t> tabNotices;      // tabs marked by a deal notice
    std::int32_t activeTab = 0;

    // Drawing surface: target is set exactly when a surface exists; the swap
    // chain and the HWND target are never both set.
    ID2D1RenderTarget* target = nullptr;
    ID2D1SolidColorBrush* brush = nullptr;
    IDXGISwapChain1* swapChain = nullptr;
    ID2D1DeviceContext* deviceContext = nullptr;
    ID2D1Bitmap1* canvas = nullptr;         // keeps the last frame on the swap-chain path
    ID2D1Bitmap1* backBuffer = nullptr;
    std::uint32_t bufferWidth = 0, bufferHeight = 0;   // pixels of the back buffer, 0 without one
    ID2D1HwndRenderTarget* hwndTarget = nullptr;
    GpuDevice* device = nullptr;            // not owned
    std::uint64_t lastInvalidate = 0;       // ms, the redraw decision's last invalidation
    HMONITOR__* monitor = nullptr;
    std::uint8_t moving = 0;                // inside the window's own move/size loop
    std::uint8_t dpiChangedWhileMoving = 0;
    std::uint8_t sizedWhileMoving = 0;
    std::vector<WinRect> magnetSnapshot;
    std::uint8_t fullRedraw = 1;
    std::uint64_t shownFrameHash = 0;
    std::uint64_t shownTitleHash = 0;
    std::map<std::int32_t, std::uint64_t> panelHashes;   // leaf key -> hash of its last paint
    std::int32_t shownRedrawCount = -1;
    float dpi = 96;
    RectF clientRect;                       // below the caption, DIPs
    std::map<int, ID2D1Bitmap*> logoCache;
    std::uint8_t topmost = 0;               // pin
    std::uint8_t magnet = 0;
    std::vector<WinRect> glued;
    RectI moveStartRect;
    std::wstring shownTitle;
    std::vector<std::wstring> tabNames;     // own names, empty when unnamed
    std::int32_t hoverButton = -1;
    std::uint64_t zoomHintUntil = 0;
    std::uint64_t shownContentHash = 0;     // content hash at the last invalidation by the decision
    std::int32_t expandedPanel = 0;         // shown alone over the whole window, 0 none
    LayoutNode* expandedTree = nullptr;
    ID2D1RenderTarget* logoCacheTarget = nullptr;

    // What the primitives draw through: the surface's canvas, or one a test set.
    Canvas* cv = nullptr;
    std::unique_ptr<Canvas> ownCanvas;

    Win() = default;
    Win(const Win&) = delete;
    Win& operator=(const Win&) = delete;
    ~Win();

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

    // Settings widgets (ui/settings_kit.cpp): drawn during a paint, each one
    // that can be clicked registers its rectangle and handler in widgetClicks
    // (text fields in fieldClicks too). Colours are theme colours or {rgb, -1}.
    // A rounded plate with a centred text; registers nothing.
    void label(const RectF& r, const std::wstring& text, ThemeColor fill, ThemeColor ink);
    // A box and its label; the whole row takes the click, the handler flips the setting.
    void checkbox(const RectF& r, const std::wstring& text, bool checked, std::function<void()> onClick);
    // A one-line text field. focused: the field being edited owns it (its
    // buffer is drawn, as bullets when value is all bullets). The handler
    // commits the open field and opens this one.
    void button(const RectF& r, const std::wstring& value, bool focused, const std::wstring& placeholder,
                std::function<void()> onFocus);
    // A button or one choice of a group; a custom colour with rgb 0 is none.
    void option(const RectF& r, const std::wstring& text, bool selected, std::function<void()> onClick,
                ThemeColor custom = {0, -1});
    // The replay window's widgets (ui/replay_widgets.cpp); each registers its
    // click in tabClicks. A text field on the caller's string, its
    // placeholder shown while it is empty and not focused.
    void inputField(const RectF& r, std::wstring& text, bool focused, const std::wstring& placeholder,
                    std::function<void()> onClick);
    // A filter chip: accent when chosen, else a plain button.
    void chip(const RectF& r, const std::wstring& label, bool chosen, std::function<void()> onClick);
    // A stepper row 28 px high from x to right at y: label, "−", value, "+".
    void pxField(float x, float right, float y, const std::wstring& text, const std::wstring& value,
                 std::function<void()> onMinus, std::function<void()> onPlus);

    // Shell operations (app/): the tree shown (an expanded panel alone, else
    // tree), a panel leaving the active tree, the content hash of the redraw
    // decision, the repaint request, the pin, closing a tab and the window.
    LayoutNode* shownTree();
    void removePanel(std::int32_t id);
    std::uint64_t contentHash();
    void invalidate();
    void setTopmost(bool on);
    void closeTab(std::int32_t index);
    void close();   // destroys this window: nothing may touch it afterwards

    // Mouse and layout tools of the shell (app/): arming a tab drag at a
    // screen point, a click on the open popup (DIPs), zooming the ladder rows
    // of the active tree by wheel steps.
    void capture(std::int32_t panelId, long screenX, long screenY);
    bool popupClick(float x, float y);
    void zoomRows(int steps);
    // A click in the news window (app/clipboard.cpp): the instrument name
    // drawn under the point goes to the clipboard, as its copy text when the
    // announcement's market lists the coin, else as it stands.
    void copySymbolAt(float x, float y);
    // Title bar hit tests (app/title_bar.cpp): the caption button under a
    // point (-1 none or below the bar), and whether a point is anything but a
    // caption-drag area.
    int captionButtonAt(float x, float y) const;
    bool titleHitsControl(float x, float y) const;
};

// Every top-level window in opening order; the list owns them.
extern std::vector<Win*> winList;
// The window that last had the user's attention.
extern Win* currentWin;
bool isOpenWindow(const Win* w);
// The window of a native handle (a linear search), null when none.
Win* winOf(const void* hwnd);
// The main window: the last one in winList marked main; null when none.
Win* mainWin();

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
