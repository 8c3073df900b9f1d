// Small pieces many windows share: the two click lists that tie drawn widgets
// to their handlers, tab buttons and two square buttons, the copy notice near
// the mouse, and the pixels of the exchange logos. Immediate mode: widgets
// register their regions while they are drawn. UI thread only.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/markets.h"
#include "ui/win.h"

struct TextFormat;

// Settings widgets (the topmost, registered last, wins) and the buttons of the
// tool windows (the first registered wins).
extern std::vector<ClickRegion> widgetClicks;
extern std::vector<ClickRegion> tabClicks;
// The text fields of the settings widgets again (for their clipboard menu),
// and the settings window's navigation column; both topmost first.
extern std::vector<ClickRegion> fieldClicks;
extern std::vector<ClickRegion> navClicks;

// Runs the topmost region of the list under the point (a copy of its
// handler, so the handler may rebuild the list); true when one was hit.
bool clickTopmost(const std::vector<ClickRegion>& list, float x, float y);
// True when a handler ran.
bool clickWidget(float x, float y);
void clickTab(float x, float y);

// While a settings window (kind 1) or the replay window (kind 9) paints or
// handles input, its own widget list stands in for widgetClicks; other kinds
// leave the list alone. The window's list must outlive the scope.
class WidgetScope {
public:
    WidgetScope(std::int32_t kind, std::vector<ClickRegion>& own);
    ~WidgetScope();
    WidgetScope(const WidgetScope&) = delete;
    WidgetScope& operator=(const WidgetScope&) = delete;

private:
    std::vector<ClickRegion>* own_ = nullptr;
};

// The window under the mouse and the mouse there, in its DIPs (kept by the
// window procedure).
struct Hover {
    const Win* win = nullptr;
    float x = 0, y = 0;
};
extern Hover hover;

bool inRect(const RectF& r, float x, float y);

enum class Selected { No, Yes };
void tabButton(Win& w, const RectF& r, const std::wstring& caption, Selected selected, std::function<void()> handler);
// The small "⇄" button and the window-in-front-of-another button; drawn only.
void openButton(Win& w, const RectF& r);
void newWinButton(Win& w, const RectF& r);

// The notice near the mouse ("Скопировано: …") and until when it shows.
extern std::wstring noticeText;
extern std::uint64_t noticeUntil;
// The notice box for a window of that size: 7.2 px a unit plus 16, kept inside.
RectF tooltipRect(std::size_t units, float winWidth, float winHeight, float mouseX, float mouseY);
// Draws the notice when w is under the mouse and it has not expired.
void drawTooltip(Win& w, float winWidth, float winHeight);

// Logos: 32 x 32 premultiplied BGRA, rows top-down.
constexpr int logoSide = 32;
using LogoPixels = std::array<std::uint8_t, logoSide * logoSide * 4>;
constexpr int logoCount = 14;
// The logo of a market (futures and spot of an exchange share one); -1 for none.
int logoIndex(Exch market);
enum class Grey { No, Yes };
// The pixels of a logo, greyed for markets not traded live.
LogoPixels logoPixels(int logo, Grey grey);
struct ID2D1Bitmap;
struct ID2D1RenderTarget;
// A Direct2D bitmap of a logo for that render target (Windows only); null when
// it cannot be made. The caller owns it.
ID2D1Bitmap* logoBitmap(ID2D1RenderTarget* target, const LogoPixels& pixels);
// Cache key of a logo in a window's bitmap cache.
inline int logoKey(int logo, Grey grey) { return logo * 2 + (grey == Grey::Yes ? 1 : 0); }

// The window's logo cache: dropped (every bitmap released) when the window
// draws on another render target than the one it was made for.
void validateLogoCache(Win& w);
// The logo bitmap of a market for the window, from its cache (a failed one is
// cached as null and not tried again until the cache is dropped).
ID2D1Bitmap* exchLogo(Win& w, Exch market, Grey grey);
// Icon pixels as drawn (BGRA): with any alpha, premultiplied; without, every
// non-black pixel opaque and black ones transparent.
void iconAlpha(std::vector<std::uint8_t>& bgra);
// The application icon at n x n for the window, cached like the logos.
ID2D1Bitmap* appIcon(Win& w, int n);
inline int appIconKey(int n) { return -1000 - n; }
// The application logo at the left of the title bar; a "V" without the icon.
void drawLogo(Win& w);
// Whether a market trades on the live account (installed by the ladder
// layer); unset, no market does.
extern std::function<bool(Exch)> liveMarketHook;
// A market's logo and its futures/spot badge: grey and "badge_grey" unless live.
void exchBadge(Win& w, Exch market, float x, float top, float bottom);

// Header cells of the screener's signal-history table: the header's top, the
// sort column and its direction, and the list's scroll a sort resets.
struct HistTable {
    float top = 0;
    int sortColumn = 3;          // the screener history starts by time, newest first
    bool descending = true;
    std::int32_t scroll = 0;
};
extern HistTable histTable;
// A header cell from x0 to x1; column -1 is not sortable, else a click sorts
// by it (again: the other way).
void histHeader(Win& w, float x0, float x1, const std::wstring& caption, int column);
// The deals table as its painter sets it for the row being drawn.
struct DealsTable {
    float x0 = 0, colWidth = 0, rowTop = 0, rowHeight = 0;
    int rowKind = 0;                    // -2 the header row
    TextFormat* header = nullptr;
    TextFormat* body = nullptr;
};
constexpr int dealsHeaderRow = -2;
extern DealsTable dealsTable;
// Cell i (0..6) of the current row of the deals table.
void dealsCell(Win& w, int column, const std::wstring& text, ThemeColor colour);
