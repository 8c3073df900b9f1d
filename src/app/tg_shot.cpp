#include "app/tg_shot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/panel_draw.h"
#include "app/windows.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/markets.h"
#include "features/algos/algo_runtime.h"
#include "features/algos/algo_state.h"
#include "features/telegram/tg_api.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"
#include "ui/measure_text.h"
#include "ui/panel_formulas.h"
#include "ui/primitives.h"
#include "ui/shared_geometry.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

namespace {

constexpr int minWidth = 160, minHeight = 200;   // a leaf smaller than this is drawn at the fallback size
constexpr float stampRoom = 14;                   // kept free beside the stamp in the ladder's header

// What the ladder keeps of itself between frames and a paint may change:
// the centre it scrolled to, the slide-ins, the price column's width, and
// where its ticker was drawn.
struct KeptState {
    double centre = NAN;
    float posBar = 0, clockBand = 0;
    std::int32_t priceDigits = 0;
    std::int64_t priceDigitsAt = 0;
    bool hadTicker = false;
    RectF ticker;

    explicit KeptState(const Panel& p)
        : centre(p.centre), posBar(p.posBar), clockBand(p.clockBand), priceDigits(p.priceDigits),
          priceDigitsAt(p.priceDigitsAt) {
        const auto it = tickerRects.find(p.id);
        hadTicker = it != tickerRects.end();
        if (hadTicker) ticker = it->second;
    }
    void putBack(Panel& p) const {
        p.centre = centre;
        p.posBar = posBar;
        p.clockBand = clockBand;
        p.priceDigits = priceDigits;
        p.priceDigitsAt = priceDigitsAt;
        if (hadTicker)
            tickerRects[p.id] = ticker;
        else
            tickerRects.erase(p.id);
    }
};

}  // namespace

TgShotSize tgShotSize(float widthDip, float heightDip, float dpi) {
    const float s = std::max(1.0f, dpi / 96);
    const int width = static_cast<int>(std::lround(widthDip * s));
    const int height = static_cast<int>(std::lround(heightDip * s));
    if (width < minWidth || height < minHeight) return {};
    TgShotSize out;
    out.width = std::min(width, tgShotMaxSide) & ~1;
    out.height = std::min(height, tgShotMaxSide) & ~1;
    out.scale = s;
    return out;
}

TgShotSize tgShotSizeOf(std::int32_t panelId) {
    for (Win* w : winList) {
        if (w->kind != tradingWin || w->tabs.empty()) continue;
        for (std::size_t i = 0; i < w->tabs.size(); ++i) {
            LayoutNode* tree = static_cast<int>(i) == w->activeTab ? w->tree : w->tabs[i];
            if (const LayoutNode* leaf = findPanelLeaf(tree, panelId))
                return tgShotSize(leaf->rect.right - leaf->rect.left, leaf->rect.bottom - leaf->rect.top, w->dpi);
        }
    }
    return {};
}

std::wstring tgShotStamp(std::int64_t wallMs) {
    std::tm t{};
    const int seconds = localFields(wallMs / 1000, t) ? t.tm_sec : 0;
    char tail[8];
    std::snprintf(tail, sizeof tail, ":%02d", seconds);
    return toWide(shortDateTime(wallMs) + tail);
}

std::string tgShotCaption(const Panel& p, std::int64_t wallMs) {
    SymbolInfo s;
    panelSymbol(p, s);
    std::string caption = "<b>" + htmlEscape(symbolText(s)) + "</b> · " + hmText(wallMs, true);
    const std::int32_t algo = algoPanelOf(p);
    if (algo != 0 && algoOnSet.count(algo))
        caption += " · " + htmlEscape(algoKindOf(s)) + ": " + htmlEscape(toUtf8(algoStateText(algo)));
    return caption;
}

void tgShotPaint(Win& w, std::int32_t panelId, const TgShotSize& size, std::int64_t wallMs) {
    const float width = static_cast<float>(size.width) / size.scale;
    const float height = static_cast<float>(size.height) / size.scale;
    freeLayout(w.tree);
    w.tree = makeLayoutNode();
    w.tree->ids = {panelId};
    w.tree->rect = {0, 0, width, height};
    w.clientRect = w.tree->rect;
    w.fill(w.tree->rect, th::bg, 1);
    const std::wstring stamp = tgShotStamp(wallMs);
    const float stampWidth = measureText(stamp, smallText);
    Panel* p = livePanel(panelId);
    if (p) {
        const KeptState kept(*p);
        exportMode = {true, stampWidth + stampRoom};
        drawPanel(w, *w.tree);
        exportMode.on = false;
        kept.putBack(*p);
    }
    exportMode = ExportMode{};
    drawText(w, stamp, {width - stampWidth - 10, 0, width - 4, 22}, th::text, smallText, alignTrailing);
}

void tgLadderShotWith(std::int64_t chat, std::int32_t panelId, const TgShotRender& render) {
    Panel* p = livePanel(panelId);
    if (!p) {
        tgSendMessage(chat, tgShotClosedText);
        return;
    }
    const TgShotSize size = tgShotSizeOf(panelId);
    const std::int64_t now = shellWallMs();
    std::string png;
    const bool made =
        render && render(size, [&](Win& w) { tgShotPaint(w, panelId, size, now); }, png) && !png.empty();
    if (!made) {
        tgSendMessage(chat, std::string("Скрин: ") + htmlEscape(tgShotFailedText));
        return;
    }
    // The drawing may not have left the panel where it was looked up.
    p = livePanel(panelId);
    if (!p) {
        tgSendMessage(chat, tgShotClosedText);
        return;
    }
    tgUpload(chat, "sendPhoto", "photo", "ladder.png", "image/png", std::move(png), "", tgShotCaption(*p, now));
}

void tgLadderShot(std::int64_t chat, std::int32_t panelId) { tgLadderShotWith(chat, panelId, tgShotRenderPng); }
