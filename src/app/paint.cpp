/*
 * Paints one window per call. paintWin chooses the palette, drawWin opens the frame and hands it
 * to the trading or the tool window painter, and the painter ends the frame and presents it. Tool
 * windows are redrawn whole each time, whereas trading windows compare hashes of the layout, the
 * title bar and the panels with those of the last frame and redraw only what changed when nothing
 * calls for a full repaint. The settings windows are drawn in default colours, with the user's
 * colours reachable through livePalette meanwhile. Parts drawn elsewhere come in through
 * paintHooks.
 */
#include "app/paint.h"

#include <cmath>
#include <cstdio>

#include "app/clipboard.h"
#include "app/hot_keys.h"
#include "app/ladder_routes.h"
#include "app/layout_tree.h"
#include "app/panel_draw.h"
#include "app/redraw.h"
#include "app/scr_set.h"
#include "app/status_sources.h"
#include "app/title_bar.h"
#include "app/windows.h"
#include "core/step_timer.h"
#include "ladder/panel.h"
#include "ui/color_edit.h"
#include "ui/input_box.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_palette.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

// The user's colours by theme slot while a settings window is being painted, null at other times.
// It points into an object on the stack of paintWin, so it must not be kept past the paint.
const std::vector<std::int32_t>* livePalette = nullptr;
// Each hook is tested before its call. An unset one is skipped or replaced by a fallback, such as
// 100 for the zoom percentage.
PaintHooks paintHooks;

namespace {

// Puts the live colours back however the paint ends.
class DefaultPalette {
public:
    // The order matters. The live colours are saved before the first slot is overwritten, and
    // linked slots are copied last so that they take the values left by the defaults and
    // applyUiMode. Only one such object may exist at a time: a second would save the defaults as
    // live colours, and its end would clear livePalette for the first.
    DefaultPalette() {
        registerThemeSlots();
        auto& slots = themeSlots();
        saved_.reserve(slots.size());
        for (const ThemeSlot& s : slots) saved_.push_back(s.variable->rgb);
        for (ThemeSlot& s : slots) s.variable->rgb = s.defaultRgb;
        // The grid colour is a setting of its own, never a palette default.
        if (th::grid.slot >= 0 && static_cast<std::size_t>(th::grid.slot) < saved_.size())
            th::grid.rgb = saved_[static_cast<std::size_t>(th::grid.slot)];
        applyUiMode();
        for (ThemeSlot& s : slots)
            if (s.linked) s.variable->rgb = s.linked->rgb;
        livePalette = &saved_;
    }
    // The pointer is cleared first because saved_ is about to go. The loop stops at the shorter
    // list, so a slot added since the save keeps its value.
    ~DefaultPalette() {
        livePalette = nullptr;
        auto& slots = themeSlots();
        for (std::size_t i = 0; i < slots.size() && i < saved_.size(); ++i) slots[i].variable->rgb = saved_[i];
    }
    DefaultPalette(const DefaultPalette&) = delete;
    DefaultPalette& operator=(const DefaultPalette&) = delete;

private:
    std::vector<std::int32_t> saved_;
};

void presentFrame(Win& w, std::int32_t hr, const std::vector<RectI>& dirty, bool full) {
    if (paintHooks.present)
        paintHooks.present(w, hr, dirty, full);
    else
        w.present(hr, dirty, full);
}

// Covers what moves panels around: the tree, the tabs and the client size. A window going from 800
// to 801 wide gets another hash and so a full repaint. The contents of panels are left to their
// own hashes.
std::uint64_t frameHashOf(Win& w) {
    if (paintHooks.frameHash) return paintHooks.frameHash(w);
    std::uint64_t h = hashBasis;
    layoutHash(w.shownTree(), h);
    HashMix mix;
    mix.h = h;
    mix.num(static_cast<double>(w.tabs.size()));
    mix.num(w.activeTab);
    mix.num(w.clientRect.right);
    mix.num(w.clientRect.bottom);
    return mix.h;
}

// True when the last frame cannot be built upon: the layout or the view generation changed, or
// something is shown on top of the panels. Overlays such as the drop zones, the zoom badge and the
// input box are drawn only in the full path, so a new kind of overlay needs a condition here too.
bool needsFullRepaint(Win& w, std::uint64_t frameHash, const DropShow& drop) {
    const std::uint64_t now = diagTickMs();
    return w.fullRedraw || !w.swapChain || frameHash != w.shownFrameHash ||
           static_cast<std::int32_t>(viewGeneration) != w.shownRedrawCount ||
           (inputBox.kind != 0 && inputBox.owner == &w) ||
           drop.dragging || drop.symbolDrag || heldMode.action >= 0 || now < statusPickUntilMs ||
           now < w.zoomHintUntil ||
           (hover.win == &w && (now < noticeUntil || now < clipNotice.untilMs)) || tabRename.win == &w ||
           colorPickMode;
}

// The highlighted drop area of the leaf and the five zone squares.
void drawDropTarget(Win& w, const DropShow& drop) {
    if (!drop.dragging || drop.win != &w || !drop.leaf) return;
    const RectF r = drop.leaf->rect;
    const float midX = (r.left + r.right) / 2, midY = (r.top + r.bottom) / 2;
    RectF area = r;
    // Zones 2 to 5 are the left, right, top and bottom half of the leaf, and zone 1 is all of it.
    // For a leaf from 0 to 400, zone 2 ends at 200 and the highlight, inset by 4, runs from 4 to
    // 196. Another zone value gets no highlight, but the five squares still appear.
    switch (drop.zone) {
    case 2: area.right = midX; break;
    case 3: area.left = midX; break;
    case 4: area.bottom = midY; break;
    case 5: area.top = midY; break;
    default: break;
    }
    if (drop.zone >= 1 && drop.zone <= 5) {
        const RectF in{area.left + 4, area.top + 4, area.right - 4, area.bottom - 4};
        w.fillRound(in, 8, th::accent, 0.28f);
        w.strokeRound(in, 8, th::accent, 2, nullptr);
    }
    // Entry z - 1 belongs to zone z. The squares are 26 wide with centres 32 apart, which leaves a
    // gap of 6.
    static const float offsets[5][2] = {{0, 0}, {-32, 0}, {32, 0}, {0, -32}, {0, 32}};
    for (int z = 1; z <= 5; ++z) {
        const float cx = midX + offsets[z - 1][0], cy = midY + offsets[z - 1][1];
        w.fillRound({cx - 13, cy - 13, cx + 13, cy + 13}, 5, z == drop.zone ? th::accent : th::head, 0.95f);
    }
}

void drawZoomBadge(Win& w, float width, float height) {
    if (diagTickMs() >= w.zoomHintUntil) return;
    const int pct = paintHooks.zoomPercent ? paintHooks.zoomPercent(w) : 100;
    const RectF r{width - 70, height - 30, width - 8, height - 8};
    w.fillRound(r, 5, th::zoom_bg, 0.8f);
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", pct);
    drawText(w, std::wstring(text, text + std::char_traits<char>::length(text)), r, th::zoom_text, uiBold, alignCentre);
}

// Runs on each paint of a trading window, so the system is called only when the text differs from
// the last one.
void setCaption(Win& w) {
    std::wstring title = w.main ? std::wstring(mainCaption) : tabCaption(w, w.activeTab);
    if (title == w.shownTitle) return;
    w.shownTitle = title;
    if (w.hwnd) winOs().setTitle(w.hwnd, title);
}

void drawToolWin(Win& w, float width, float height) {
    w.fill({0, 0, width, height}, th::bg, 1);
    w.clientRect = {0, 0, width, height};
    // A set drawKind takes over all tool window kinds, the screener settings included; the
    // branches below serve only when it is empty.
    if (paintHooks.drawKind)
        paintHooks.drawKind(w, w.kind);
    else if (w.kind == screenerSetWin)
        drawScrSet(w);
    else
        drawStandIn(w, {8, 8, width - 8, height - 8}, winKindName(w.kind));
    if (w.kind == settingsWin) drawColorEditor(w);   // over the page, in the window's palette
    drawTooltip(w, width, height);
    if (paintHooks.drawColorPick) paintHooks.drawColorPick(w, width, height);
    presentFrame(w, w.cv->endDraw(), {}, true);
}

void drawTradingWin(Win& w, float width, float height) {
    setCaption(w);
    const float t = static_cast<float>(titleBarHeight(w));
    // clientRect has to be set before the tree is placed and before frameHashOf, since both use
    // it.
    w.clientRect = {0, t, width, height};
    LayoutNode* tree = w.shownTree();
    if (tree) tree->place(w.clientRect);
    const std::uint64_t frameHash = frameHashOf(w);
    const DropShow drop = paintHooks.drop ? paintHooks.drop() : DropShow{};
    // Decided before the shown values below are updated; afterwards the comparison would find them
    // equal and the change would be lost.
    const bool full = needsFullRepaint(w, frameHash, drop);
    w.shownFrameHash = frameHash;
    w.shownRedrawCount = static_cast<std::int32_t>(viewGeneration);
    w.fullRedraw = 0;
    const std::uint64_t title = titleHash(w);
    if (paintHooks.statusPick) paintHooks.statusPick();
    if (full) {
        w.fill({0, 0, width, height}, th::bg, 1);
        drawTitleBar(w, static_cast<int>(width));
        w.shownTitleHash = title;
        w.panelHashes.clear();
        // From here on the order is the stacking order: what is drawn later covers the panels and
        // what came before it.
        drawAllPanels(tree, w);
        drawDropTarget(w, drop);
        if (paintHooks.drawInputBox) paintHooks.drawInputBox(w);
        drawTooltip(w, width, height);
        drawZoomBadge(w, width, height);
        if (paintHooks.drawLeafFrames) paintHooks.drawLeafFrames(w, tree);
        if (drop.symbolDrag && paintHooks.drawSymbolDragMark) paintHooks.drawSymbolDragMark(w);
        drawWinStatus(w, width, height, shellStatusSources());
        if (paintHooks.drawColorPick) paintHooks.drawColorPick(w, width, height);
        presentFrame(w, w.cv->endDraw(), {}, true);
        return;
    }
    const float s = w.dpi / 96;
    std::vector<RectI> dirty;
    if (title != w.shownTitleHash) {
        w.shownTitleHash = title;
        // The clip keeps the title bar's drawing off the panels below, which may not be repainted
        // in this frame.
        w.cv->pushClip({0, 0, width, t});
        drawTitleBar(w, static_cast<int>(width));
        w.cv->popClip();
        // Dirty rectangles are in pixels and rounded up. With s = 1.25 a width of 801 gives
        // 1001.25, and 1002 keeps the last, partly covered column.
        dirty.push_back({0, 0, static_cast<std::int32_t>(std::ceil(width * s)),
                         static_cast<std::int32_t>(std::ceil(t * s))});
    }
    // The walk fills a new map, and it replaces panelHashes only afterwards. The old hashes stay
    // readable during the walk, and entries that it does not write again disappear.
    std::map<std::int32_t, std::uint64_t> hashes;
    PaintWalk walk{&w, &hashes, s, &dirty};
    drawChangedPanels(tree, walk);
    w.panelHashes = std::move(hashes);
    const std::int32_t hr = w.cv->endDraw();
    // With nothing changed there is nothing to present. A failed endDraw is still passed on, so
    // that the present step gets the error code.
    if (!dirty.empty() || hr < 0) presentFrame(w, hr, dirty, false);
}

}  // namespace

void paintWin(Win& w) {
    if (!w.cv) return;
    StepTimer step("рисование окна");
    if (w.kind == settingsWin || w.kind == screenerSetWin) {
        // Must live until drawWin has returned; its destructor puts the live colours back, also
        // when the drawing throws.
        DefaultPalette palette;
        drawWin(w);
        return;
    }
    // Emptied before the draw, so that the write after it concerns this frame alone. The settings
    // windows return earlier and leave both calls out.
    readyLinesForget();
    drawWin(w);
    // The frame is on its way to the screen: the ladders that showed their
    // first book in it say so.
    readyLinesWrite();
}

void drawWin(Win& w) {
    // A window without a surface (never made, or released) draws nothing.
    if (!w.cv) return;
    // Emptied before the painters run, so that entries of earlier frames do not pile up.
    w.hits.clear();
    // Each path through the two painters ends with exactly one endDraw; a new early return in them
    // has to keep that pairing.
    w.cv->beginDraw();
    const PointF size = w.cv->frameSize();
    if (w.kind == tradingWin)
        drawTradingWin(w, size.x, size.y);
    else
        drawToolWin(w, size.x, size.y);
}

std::wstring winKindName(std::int32_t kind) {
    switch (kind) {
    case settingsWin: return L"Настройки";
    case screenerSetWin: return L"Скринер";
    case finWin: return L"Финрез";
    case dealsWin: return L"Сделки";
    case noticesWin: return L"Уведомления";
    case screenerHistWin: return L"История";
    case replayWin: return L"Ретроспектива";
    case limitsWin: return L"Лимитки";
    case algoHistWin: return L"Алгоритмы";
    case newsWin: return L"Новости";
    default: return L"Инструменты";
    }
}
