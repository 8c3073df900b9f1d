#include "ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/step_timer.h"
#include "ui/primitives.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"
#include "ui/theme_slots.h"

std::vector<ClickRegion> widgetClicks;
std::vector<ClickRegion> tabClicks;
std::vector<ClickRegion> fieldClicks;
std::vector<ClickRegion> navClicks;
Hover hover;
std::wstring noticeText;
std::uint64_t noticeUntil = 0;

bool inRect(const RectF& r, float x, float y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

bool clickTopmost(const std::vector<ClickRegion>& list, float x, float y) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!inRect(it->rect, x, y)) continue;
        const std::function<void()> run = it->handler;   // the handler may change the list
        if (run) run();
        return true;
    }
    return false;
}

bool clickWidget(float x, float y) { return clickTopmost(widgetClicks, x, y); }

void clickTab(float x, float y) {
    for (const ClickRegion& c : tabClicks) {
        if (!inRect(c.rect, x, y)) continue;
        const std::function<void()> run = c.handler;
        if (run) run();
        return;
    }
}

WidgetScope::WidgetScope(std::int32_t kind, std::vector<ClickRegion>& own) {
    if (kind != 1 && kind != 9) return;
    own_ = &own;
    std::swap(widgetClicks, own);
}

WidgetScope::~WidgetScope() {
    if (own_) std::swap(widgetClicks, *own_);
}

void tabButton(Win& w, const RectF& r, const std::wstring& caption, Selected selected, std::function<void()> handler) {
    const bool hot = hover.win == &w && inRect(r, hover.x, hover.y);
    const bool on = selected == Selected::Yes;
    w.fillRound(r, 4, on ? th::accent : hot ? th::btn_hot : th::btn, 1);
    drawText(w, caption, r, on ? th::accent_text : th::text, uiText, alignCentre);
    tabClicks.push_back({r, std::move(handler)});
}

void openButton(Win& w, const RectF& r) {
    w.fillRound({r.left, r.top + 2, r.right, r.bottom - 2}, 3, th::btn, 1);
    drawText(w, L"⇄", r, th::text, uiText, alignCentre);
}

void newWinButton(Win& w, const RectF& r) {
    w.fillRound({r.left, r.top + 2, r.right, r.bottom - 2}, 3, th::btn, 1);
    if (!w.cv) return;
    const float cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    const float s = 0.26f * std::min(r.right - r.left, r.bottom - r.top);
    const ColorF ink = colorF(th::text.rgb, 1);
    w.cv->strokeRound({cx - s - 1.5f, cy - s + 1.5f, cx + s - 1.5f, cy + s + 1.5f}, 0, ink, 1, nullptr);
    w.cv->fillRect({cx - s + 1.5f, cy - s - 1.5f, cx + s + 1.5f, cy + s - 1.5f}, ink);
}

RectF tooltipRect(std::size_t units, float winWidth, float winHeight, float mouseX, float mouseY) {
    const float width = 7.2f * static_cast<float>(units) + 16;
    const float left = std::min(winWidth - width - 4, mouseX + 14);
    const float top = std::min(winHeight - 28, mouseY + 18);
    return {left, top, left + width, top + 24};
}

void drawTooltip(Win& w, float winWidth, float winHeight) {
    if (hover.win != &w || diagTickMs() >= noticeUntil) return;
    const RectF r = tooltipRect(utf16Length(noticeText), winWidth, winHeight, hover.x, hover.y);
    w.fillRound(r, 5, th::copy_tip_bg, 0.88f);
    drawText(w, noticeText, r, th::copy_tip_text, uiBold, alignCentre);
}

int logoIndex(Exch market) {
    if (market < 0 || market >= marketCount) return -1;
    switch (market) {
        case 22: return 11;
        case 23: case 24: return 12;
        case 25: return 13;
        default: return market / 2;
    }
}

namespace {

void putPixel(LogoPixels& p, int i, int j, int r, int g, int b, int a) {
    const std::size_t at = (static_cast<std::size_t>(i) * logoSide + static_cast<std::size_t>(j)) * 4;
    p[at] = static_cast<std::uint8_t>(b);
    p[at + 1] = static_cast<std::uint8_t>(g);
    p[at + 2] = static_cast<std::uint8_t>(r);
    p[at + 3] = static_cast<std::uint8_t>(a);
}

bool htxWhite(int i, int j) {
    return i >= 8 && i <= 23 && ((j >= 9 && j <= 12) || (j >= 19 && j <= 22) || (i >= 14 && i <= 17 && j >= 9 && j <= 22));
}

bool poloniexWhite(int i, int j) {
    if (i >= 7 && i <= 24 && j >= 10 && j <= 13) return true;
    return i >= 7 && i <= 17 && j >= 14 && j <= 22 && !(i >= 11 && i <= 13 && j <= 18);
}

// A disc of the base colour with white where the mark says, its edge
// antialiased over one pixel.
LogoPixels disc(std::uint32_t base, bool (*white)(int, int)) {
    LogoPixels p{};
    for (int i = 0; i < logoSide; ++i)
        for (int j = 0; j < logoSide; ++j) {
            const double d = std::sqrt((j - 15.5) * (j - 15.5) + (i - 15.5) * (i - 15.5));
            const double t = 15.5 - d;
            double coverage = 0;
            int alpha = 0;
            if (t >= 1) {
                coverage = 1;
                alpha = 255;
            } else if (t > 0) {
                coverage = t;
                alpha = static_cast<int>(t * 255);
            }
            const bool w = white(i, j);
            const int r = w ? 255 : static_cast<int>((base >> 16) & 0xFF);
            const int g = w ? 255 : static_cast<int>((base >> 8) & 0xFF);
            const int b = w ? 255 : static_cast<int>(base & 0xFF);
            putPixel(p, i, j, static_cast<int>(r * coverage), static_cast<int>(g * coverage),
                     static_cast<int>(b * coverage), alpha);
        }
    return p;
}

// The built-in logos: a rounded square in the exchange's colour of the market
// table with a light bar, opaque; Hyperliquid's is a disc with transparent
// corners.
LogoPixels builtIn(int logo) {
    const std::uint32_t rgb = marketTable[std::min(logo * 2, marketCount - 1)].color;
    if (logo == 2) return disc(rgb, [](int i, int j) { return i >= 13 && i <= 18 && j >= 8 && j <= 23; });
    LogoPixels p{};
    for (int i = 0; i < logoSide; ++i)
        for (int j = 0; j < logoSide; ++j) {
            const bool mark = i >= 12 && i <= 19 && j >= 8 && j <= 23;
            const int r = mark ? 255 : static_cast<int>((rgb >> 16) & 0xFF);
            const int g = mark ? 255 : static_cast<int>((rgb >> 8) & 0xFF);
            const int b = mark ? 255 : static_cast<int>(rgb & 0xFF);
            putPixel(p, i, j, r, g, b, 255);
        }
    return p;
}

}  // namespace

LogoPixels logoPixels(int logo, Grey grey) {
    LogoPixels p{};
    if (logo < 0 || logo >= logoCount) return p;
    if (logo == 12) p = disc(0x1F7BF2, htxWhite);
    else if (logo == 13) p = disc(0x00A87E, poloniexWhite);
    else p = builtIn(logo);
    if (grey == Grey::Yes)
        for (std::size_t at = 0; at < p.size(); at += 4) {
            const int b = p[at], g = p[at + 1], r = p[at + 2], a = p[at + 3];
            const int lum = (30 * r + 59 * g + 11 * b) / 100;
            const auto v = static_cast<std::uint8_t>(std::min(a, static_cast<int>(0.6 * lum + 0.2 * a)));
            p[at] = p[at + 1] = p[at + 2] = v;
        }
    return p;
}

std::function<bool(Exch)> liveMarketHook;
HistTable histTable;
DealsTable dealsTable;

void validateLogoCache(Win& w) {
    if (w.logoCacheTarget == w.target) return;
    for (auto& [key, bitmap] : w.logoCache)
        if (bitmap) gfx().release(bitmap);
    w.logoCache.clear();
    w.logoCacheTarget = w.target;
}

ID2D1Bitmap* exchLogo(Win& w, Exch market, Grey grey) {
    validateLogoCache(w);
    const int logo = logoIndex(market);
    if (logo < 0) return nullptr;
    const int key = logoKey(logo, grey);
    if (auto it = w.logoCache.find(key); it != w.logoCache.end()) return it->second;
    ID2D1Bitmap* b = w.target ? gfx().createBitmap(w.target, logoPixels(logo, grey).data(), logoSide) : nullptr;
    w.logoCache[key] = b;
    return b;
}

void iconAlpha(std::vector<std::uint8_t>& px) {
    bool alpha = false;
    for (std::size_t at = 3; at < px.size(); at += 4) alpha = alpha || px[at] != 0;
    for (std::size_t at = 0; at + 3 < px.size(); at += 4) {
        if (alpha) {
            const unsigned a = px[at + 3];
            for (std::size_t c = 0; c < 3; ++c) px[at + c] = static_cast<std::uint8_t>(px[at + c] * a / 255);
        } else {
            px[at + 3] = px[at] || px[at + 1] || px[at + 2] ? 255 : 0;
        }
    }
}

ID2D1Bitmap* appIcon(Win& w, int n) {
    validateLogoCache(w);
    const int key = appIconKey(n);
    if (auto it = w.logoCache.find(key); it != w.logoCache.end()) return it->second;
    ID2D1Bitmap* b = nullptr;
    std::vector<std::uint8_t> px;
    if (w.target && n > 0 && gfx().appIconPixels(n, px) &&
        px.size() == static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4) {
        iconAlpha(px);
        b = gfx().createBitmap(w.target, px.data(), n);
    }
    w.logoCache[key] = b;
    return b;
}

void drawLogo(Win& w) {
    if (ID2D1Bitmap* b = appIcon(w, 32)) {
        if (w.cv) w.cv->bitmap(b, {7, 5, 27, 25}, 1);
        return;
    }
    const RectF r{8, 6, 26, 24};
    w.fillRound(r, 4, th::title_logo, 1);
    drawText(w, L"V", r, th::title_logo_text, uiBold, alignCentre);
}

void exchBadge(Win& w, Exch market, float x, float top, float bottom) {
    if (market < 0 || market >= marketCount) return;
    const bool live = liveMarketHook && liveMarketHook(market);
    if (ID2D1Bitmap* b = exchLogo(w, market, live ? Grey::No : Grey::Yes)) {
        const float s = std::min(bottom - top - 2, 18.0f);
        const float y = (bottom + top - s) / 2;
        if (w.cv) w.cv->bitmap(b, {x + 1, y, x + 1 + s, y + s}, 1);
    }
    const bool spot = marketTable[market].spot;
    w.fillRound({x + 23, top + 3, x + 39, bottom - 3}, 3, !live ? th::badge_grey : spot ? th::badge_spot : th::badge_fut, 1);
    drawText(w, spot ? L"S" : L"F", {x + 23, top, x + 39, bottom}, th::badge_text, uiBold, alignCentre);
}

void histHeader(Win& w, float x0, float x1, const std::wstring& caption, int column) {
    HistTable& t = histTable;
    const bool sorted = column != -1 && column == t.sortColumn;
    const std::wstring shown = sorted ? caption + (t.descending ? L" ▼" : L" ▲") : caption;
    drawText(w, shown, {x0 + 4, t.top, x1, t.top + 22}, sorted ? th::text : th::dim, smallText, alignLeading);
    if (column == -1) return;
    tabClicks.push_back({{x0, t.top, x1, t.top + 22}, [column] {
                             HistTable& h = histTable;
                             if (h.sortColumn == column) h.descending = !h.descending;
                             else {
                                 h.sortColumn = column;
                                 h.descending = true;
                             }
                             h.scroll = 0;
                         }});
}

void dealsCell(Win& w, int column, const std::wstring& text, ThemeColor colour) {
    const DealsTable& t = dealsTable;
    const float i = static_cast<float>(column);
    drawText(w, text, {t.x0 + i * t.colWidth + 12, t.rowTop, t.x0 + (i + 1) * t.colWidth - 4, t.rowTop + t.rowHeight},
             colour, t.rowKind == dealsHeaderRow ? t.header : t.body, alignLeading);
}
