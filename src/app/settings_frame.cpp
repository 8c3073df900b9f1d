/*
 * Paints the settings window and turns clicks on its navigation into a choice of page.
 * drawExchanges runs on each paint: in a window with navigation it draws the search field, the
 * sections and either the item tabs or the search results, then the chosen page moved up by its
 * scroll offset. Drawing also registers the click regions, so the lists are emptied before they
 * are filled again. Click handlers change the shared settingsPages and search state, which the
 * next paint reads. The scroll range is measured after the page is drawn, from the regions it
 * registered.
 */
#include "app/settings_frame.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "accounts/conns.h"
#include "app/algos_page.h"
#include "app/hot_keys.h"
#include "app/openers.h"
#include "app/paint.h"
#include "app/settings_conns.h"
#include "app/settings_hot_keys.h"
#include "app/settings_iface.h"
#include "app/settings_lad.h"
#include "app/settings_prog.h"
#include "app/settings_proxies.h"
#include "app/settings_sounds.h"
#include "app/tool_input.h"
#include "app/windows.h"
#include "features/telegram/tg_card.h"
#include "settings/lad_cfg.h"
#include "settings/lad_dlg.h"
#include "settings/set_field.h"
#include "settings/set_nav.h"
#include "settings/settings_pages.h"
#include "ui/display_settings.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/settings_index.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"
#include "ui/win.h"

namespace {

// These numbers are compared with NavEntry::page and handed to settingsOpen, so one can't be
// changed here alone.
constexpr int pageConns = 0, pageHotKeys = 1, pageProxies = 2, pageIface = 3, pageProg = 4, pageAlgos = 5,
              pageLadder = 6, pageSounds = 7, pageData = 8;
constexpr int themesSubPage = 3;
// Positions in the navigation's section list: reordering the sections means changing these too.
constexpr int algosSection = 1, appearanceSection = 3;
constexpr ThemeColor white{0xFFFFFF, -1};

// The page drawn through it is moved up by the page's scroll offset.
class ScrolledCanvas : public Canvas {
public:
    ScrolledCanvas(Canvas& inner, float dy) : inner_(inner), dy_(dy) {}
    void fillRect(const RectF& r, ColorF c) override { inner_.fillRect(up(r), c); }
    void fillRound(const RectF& r, float radius, ColorF c) override { inner_.fillRound(up(r), radius, c); }
    void strokeRound(const RectF& r, float radius, ColorF c, float width, ID2D1StrokeStyle* stroke) override {
        inner_.strokeRound(up(r), radius, c, width, stroke);
    }
    void line(PointF a, PointF b, ColorF c, float width, ID2D1StrokeStyle* stroke) override {
        inner_.line(up(a), up(b), c, width, stroke);
    }
    void ellipse(PointF centre, float rx, float ry, ColorF c, float strokeWidth) override {
        inner_.ellipse(up(centre), rx, ry, c, strokeWidth);
    }
    bool fillTriangle(const PointF (&p)[3], ColorF c) override {
        // The caller's points are const, so the shifted ones go into a copy.
        const PointF q[3] = {up(p[0]), up(p[1]), up(p[2])};
        return inner_.fillTriangle(q, c);
    }
    void text(std::wstring_view s, const RectF& r, ColorF c, const TextFormat& f) override { inner_.text(s, up(r), c, f); }
    // Clips a page sets for itself must move with its content, or they would cut it at the
    // unscrolled place.
    void pushClip(const RectF& r) override { inner_.pushClip(up(r)); }
    void popClip() override { inner_.popClip(); }
    void antialias(bool on) override { inner_.antialias(on); }
    PointF frameSize() const override { return inner_.frameSize(); }
    void bitmap(ID2D1Bitmap* b, const RectF& r, float opacity) override { inner_.bitmap(b, up(r), opacity); }
    void fillGradient(const RectF& r, PointF start, PointF end, std::span<const GradientStop> stops) override {
        inner_.fillGradient(up(r), up(start), up(end), stops);
    }

private:
    // Top and bottom move by the same amount, so heights stay: with an offset of 120, what a page
    // draws at y 500 appears at 380.
    RectF up(const RectF& r) const { return {r.left, r.top - dy_, r.right, r.bottom - dy_}; }
    PointF up(PointF p) const { return {p.x, p.y - dy_}; }
    // Held by reference: the real canvas must outlive this wrapper.
    Canvas& inner_;
    float dy_;
};

// The query as the user sees it: the buffer while the search field is edited.
const std::wstring& liveQuery() { return setField.id == fieldId::navSearch ? setField.text : settingsSearch; }
bool searchFocused() { return setField.id == fieldId::navSearch; }

// The hover position is shared by the windows, so the window is compared too; otherwise a mouse
// over another window would light up a row here.
bool hot(const Win& w, const RectF& r) { return hover.win == &w && inRect(r, hover.x, hover.y); }

// The subpage counts only on the interface and program pages. On the others it may hold a value
// left from elsewhere, so it is not compared.
bool itemShown(const NavEntry& e) {
    const SettingsPages& p = settingsPages;
    return e.page == p.page && ((e.page != pageIface && e.page != pageProg) || e.subPage == p.subPage);
}

// Any section, item or search result chosen ends a key capture of the
// hot-keys page, also one that opens another window: its keys would bind.
void captureEnd() {
    hotKeyCapture = -1;
    hotKeyPending = 0;
}

// The item of a section chosen: the field committed, its page shown and the
// connections tab's grid closed.
void chooseItem(int section, int item) {
    const auto& items = setNavSection(section);
    // An empty section must leave here: the clamp below would get an upper bound of -1, under its
    // lower bound of 0.
    if (items.empty()) return;
    // A remembered pick outside the section is brought into range: with three items, 5 becomes 2
    // and -1 becomes 0.
    setNavGo(items[static_cast<std::size_t>(std::clamp(item, 0, static_cast<int>(items.size()) - 1))]);
    addPickerOpen = false;
}

// The algorithms page always goes through settingsOpen, since drawExchanges replaces it with the
// connections page in a window that has the navigation.
void openAlgorithms() { settingsOpen(pageAlgos, openers::AtCursor::Yes); }

// The search is cleared first, as a remaining query would make the next paint show results instead
// of the section. The section reopens at the item last picked in it.
void sectionClick(int section) {
    navSearchClear();
    captureEnd();
    if (section == algosSection) {
        openAlgorithms();
        return;
    }
    chooseItem(section, settingsPages.navPick[section]);
}

void itemClick(int section, int item) {
    captureEnd();
    settingsPages.navPick[section] = item;
    chooseItem(section, item);
}

// The ladder-settings window on all connections, first connection, no coin.
void openLadderSettings() {
    // Starts from a fresh state so nothing stays from an earlier opening. Without connections the
    // market, scope and name keep their defaults.
    ladDlg = LadDlgState{};
    ladDlg.level = 2;
    if (!conns.empty()) {
        ladDlg.market = conns.front().exch;
        ladDlg.connScope = ladConnScope(ladDlg.market);
        ladDlg.marketName = marketName(ladDlg.market);
    }
    // Runs once the fields above are set and before the window opens.
    ladDlgBegin();
    settingsOpen(pageLadder, openers::AtCursor::Yes);
}

// The algorithms, ladder and replay entries open through their own calls and must be sorted out
// first: the last branch uses the section as an index into navPick.
void resultClick(const SearchEntry& e) {
    navSearchClear();
    captureEnd();
    if (e.section == algosSection) {
        openAlgorithms();
    } else if (e.section == ladderSettingsSection) {
        openLadderSettings();
    } else if (e.section == replaySettingsSection) {
        retroWinSettings();
    } else {
        settingsPages.navPick[e.section] = e.item;
        chooseItem(e.section, e.item);
    }
}

void drawSearchField(Win& w) {
    const RectF field{10, 12, 190, 42};
    w.fillRound(field, 5, th::bg, 1);
    if (searchFocused())
        w.strokeRound(field, 5, th::accent, 1.5f, nullptr);
    else
        w.strokeRound(field, 5, th::dim, 1, nullptr);
    const std::wstring& query = liveQuery();
    // Three cases: the hint when there is no query and no focus, the live edit buffer when
    // focused, and otherwise the stored query without focus.
    if (query.empty() && !searchFocused()) {
        drawText(w, L"🔍  Поиск по настройкам", {18, 12, 186, 42}, th::dim, uiText, alignLeading);
    } else if (searchFocused()) {
        editText(w, {18, 12, 164, 42}, setField.text, Focus::Yes, th::text, uiText, Password::No, SelectAll::No,
                 {static_cast<int>(maxFieldChars), nullptr});
    } else {
        // A copy is passed, so drawing the unfocused field can't change the stored query.
        std::wstring shown = settingsSearch;
        editText(w, {18, 12, 164, 42}, shown, Focus::No, th::text, uiText, Password::No, SelectAll::No);
    }
    navClicks.push_back({field, [] { openNavSearch(); }});
    if (!query.empty()) {
        // The cross lies inside the field's own region, so a click on it hits both; their order in
        // navClicks tells them apart. The query text ends at 164, just short of the cross.
        const RectF clear{166, 16, 186, 38};
        drawText(w, L"✕", clear, th::dim, uiText, alignCentre);
        navClicks.push_back({clear, [] { navSearchClear(); }});
    }
}

void drawSections(Win& w, bool searching) {
    // During a search -1 matches no row, so no section is highlighted beside the results.
    const int current = searching ? -1 : setNavCurrent();
    for (int i = 0; i < navSections; ++i) {
        // Rows are 30 high with a gap of 4: section 2 covers 122 to 152.
        const float y = 54 + 34.0f * static_cast<float>(i);
        const RectF row{10, y, 190, y + 30};
        if (i == current)
            w.fillRound(row, 6, th::head, 1);
        else if (hot(w, row))
            w.fillRound(row, 6, th::btn, 0.6f);
        drawText(w, navSectionLabels[i], {22, y, 168, y + 30}, i == current ? th::text : th::dim, uiBold,
                 alignLeading);
        if (i == algosSection) drawText(w, L"↗", {166, y, 184, y + 30}, th::dim, uiText, alignCentre);
        navClicks.push_back({row, [i] { sectionClick(i); }});
    }
}

void drawItemTabs(Win& w, float width) {
    const int section = setNavCurrent();
    const auto& items = setNavSection(section);
    // A section with a single item needs no choice, so neither heading nor tabs are drawn.
    if (items.size() < 2) return;
    drawText(w, navSectionLabels[section], {200, 12, width - 212, 40}, th::text, headBold, alignLeading);
    if (section == appearanceSection) {
        const RectF reset{width - 202, 12, width - 12, 40};
        w.label(reset, L"Сбросить к стандартным", th::btn, th::text);
        navClicks.push_back({reset, [] { displayReset(); }});
    }
    const float available = width - 212;
    // Each tab gets an equal share at most, less the gap of 6. At width 1012 with four items, 800
    // is available and the share is 194; four full tabs with their gaps end at 1000, which is
    // width - 12. A short label takes only its text plus 30.
    const float share = available / static_cast<float>(items.size()) - 6;
    float x = 200;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const NavEntry& e = items[k];
        const float tab = std::min(share, measureText(e.label, uiText) + 30);
        const RectF r{x, 48, x + tab, 78};
        const bool selected = itemShown(e);
        w.fillRound(r, 5, selected ? th::accent : hot(w, r) ? th::btn_hot : th::btn, 1);
        drawText(w, e.label, r, selected ? white : th::text, uiText, alignCentre);
        const int item = static_cast<int>(k);
        // Section and item are captured by value, so the click acts on what was drawn even if the
        // current section has changed since.
        navClicks.push_back({r, [section, item] { itemClick(section, item); }});
        x += tab + 6;
    }
}

void drawResults(Win& w, float width, float height) {
    const std::wstring& query = liveQuery();
    drawText(w, L"Поиск: " + query, {200, 12, width - 12, 40}, th::text, headBold, alignLeading);
    const std::vector<std::size_t> hits = searchSettings(query);
    if (hits.empty()) {
        drawText(w, L"Ничего не нашлось — попробуйте другое слово.", {200, 50, width - 12, 74}, th::dim, uiText,
                 alignLeading);
        return;
    }
    const auto index = settingsIndex();
    float y = 50;
    for (std::size_t n : hits) {
        // A row is drawn only if 32 fits above the bottom margin of 12. At height 200 the rows at
        // 50, 84, 118 and 152 fit, and at 186 the closing line takes the place of the remaining
        // hits.
        if (height - 12 < y + 32) {
            drawText(w, L"… и ещё — уточните поиск", {200, y, width - 12, y + 22}, th::dim, smallText, alignLeading);
            return;
        }
        const SearchEntry& e = index[n];
        const RectF row{200, y, width - 12, y + 30};
        w.fillRound(row, 5, hot(w, row) ? th::btn_hot : th::panel, 1);
        drawText(w, e.label, {212, y, width - 312, y + 30}, th::text, uiText, alignLeading);
        drawText(w, entryPlace(e), {width - 308, y, width - 22, y + 30}, th::dim, smallText, alignTrailing);
        // The handler keeps a reference to the entry, not a copy, so the index entries must live
        // on after this paint until the click.
        navClicks.push_back({row, [&e] { resultClick(e); }});
        y += 34;
    }
}

// The name of a page whose painter is not built in yet.
std::wstring pageName() {
    // The algorithms and ladder pages are named directly; for the others the first navigation
    // entry that itemShown accepts gives the name.
    const SettingsPages& p = settingsPages;
    if (p.page == pageAlgos) return L"Алгоритмы";
    if (p.page == pageLadder) return L"Настройки стакана";
    for (int s = 0; s < navSections; ++s)
        for (const NavEntry& e : setNavSection(s))
            if (itemShown(e)) return e.label;
    return L"Настройки";
}

void drawPage(Win& w, const ContentRect& r) {
    if (settingsPages.page == pageProxies)
        drawProxies(w, r.left, r.top, r.right, r.bottom);
    else if (settingsPages.page == pageLadder)
        drawLadSettings(w, r);
    else if (settingsPages.page == pageSounds)
        drawSounds(w, r);
    else if (settingsPages.page == pageIface)
        drawInterface(w, r);
    else if (settingsPages.page == pageAlgos)
        drawAlgos(w, {r.left, r.top, r.right, r.bottom});
    else if (settingsPages.page == pageProg)
        drawGeneral(&w, {r.left, r.top, r.right, r.bottom});
    else
        drawStandIn(w, {r.left, r.top, r.right, r.bottom}, pageName());
}

// The painters don't report their height, so a page's end is taken from its lowest click region.
// With no regions the result is top, which means nothing to scroll.
float contentBottom(float top) {
    float bottom = top;
    for (const auto* list : {&widgetClicks, &fieldClicks})
        for (const ClickRegion& c : *list) bottom = std::max(bottom, c.rect.bottom);
    return bottom;
}

}  // namespace

// Must run after the page is drawn, as it measures the regions registered by that paint. Only keys
// 0 to 23 may index pageScroll; for others, and for the themes subpage, the range is 0.
void pageScrollRange(Win& w, const ContentRect& r, float width) {
    SettingsPages& p = settingsPages;
    const int key = setPageKey();
    if ((p.page == pageIface && p.subPage == themesSubPage) || key < 0 || key >= 24) {
        p.scrollMax = 0;
        return;
    }
    float& offset = p.pageScroll[key];
    // Regions are in unscrolled page coordinates, so the offset plays no part. With the area
    // ending at 690 and the lowest region at 874, the overflow is 874 + 16 - 690 = 200.
    const float overflow = contentBottom(r.top) + 16 - r.bottom;
    if (!(overflow > 0)) {
        p.scrollMax = 0;
        if (offset > 0) offset = 0;
        return;
    }
    p.scrollMax = overflow;
    // A page that got shorter may leave the offset too large; the corrected one moves the page
    // from the next paint on.
    offset = std::clamp(offset, 0.0f, overflow);
    const float h = r.bottom - r.top;
    if (!(h > 0)) return;
    // The thumb takes the visible share of the page: 600 visible and 200 overflow give 600 * 600 /
    // 800 = 450. At offset 100 it starts 150 * 100 / 200 = 75 below the top, and at the full
    // offset it ends at the bottom edge.
    const float thumb = std::max(30.0f, h * h / (h + overflow));
    const float top = r.top + (h - thumb) * offset / overflow;
    w.fillRound({width - 7, top, width - 3, top + thumb}, 2, th::dim, 0.6f);
}

void drawSetNav(Win& w) {
    // The functions called below only append, so regions of the last paint must go first.
    navClicks.clear();
    const float width = w.clientRect.right, height = w.clientRect.bottom;
    w.fill({0, 0, 196, height}, th::tab_off, 1);
    drawSearchField(w);
    const bool searching = !liveQuery().empty();
    drawSections(w, searching);
    if (searching)
        drawResults(w, width, height);
    else
        drawItemTabs(w, width);
}

void drawExchanges(Win& w) {
    const float width = w.clientRect.right, height = w.clientRect.bottom;
    const bool onePage = w.page >= 0;
    SettingsPages& p = settingsPages;
    if (!onePage) {
        // These three pages are not shown beside the navigation, so the shared page number falls
        // back to connections before anything reads it.
        if (p.page == pageAlgos || p.page == pageLadder || p.page == pageData) p.page = pageConns;
        drawSetNav(w);
        if (!liveQuery().empty()) {
            // The results fill the content area: no region of the page stays.
            widgetClicks.clear();
            fieldClicks.clear();
            p.scrollMax = 0;
            return;
        }
    }
    const ContentRect r = setContentRect(width, height, onePage);
    if (p.page == pageConns) {
        p.scrollMax = 0;
        drawConnsTab(w, r.left, r.top, r.right, r.bottom);
        return;
    }
    // Cleared before the page draws: leftover regions would take clicks for controls that are gone
    // and would also stretch the height contentBottom measures.
    widgetClicks.clear();
    fieldClicks.clear();
    if (p.page == pageHotKeys) {
        p.scrollMax = 0;
        drawHotKeys(w);
        return;
    }
    const float scroll = setPageScroll();
    Canvas* surface = w.cv;
    // Lives in this function because w.cv points into it while the page is drawn.
    std::optional<ScrolledCanvas> shifted;
    if (surface) {
        // Set on the real canvas, so the clip stays with the window while the content moves under
        // it.
        surface->pushClip({r.left - 8, r.top - 12, width, r.bottom + 12});
        w.cv = &shifted.emplace(*surface, scroll);
    }
    const float hoverY = hover.y;
    // Pages compare the mouse with their unscrolled rectangles: at offset 120 a mouse at y 380 has
    // to count as 500. The shared value is put back right after the page is drawn.
    hover.y += scroll;
    drawPage(w, r);
    hover.y = hoverY;
    // The real canvas must be back before the wrapper is destroyed, and before the scroll bar is
    // drawn, which must not move with the page.
    w.cv = surface;
    if (surface) surface->popClip();
    pageScrollRange(w, r, width);
}
