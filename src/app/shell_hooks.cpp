#include "app/shell_hooks.h"

#include <memory>
#include <string>
#include <vector>

#include "accounts/conns.h"
#include "accounts/field_hooks.h"
#include "app/app_tick.h"
#include "app/desk_os.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/openers.h"
#include "app/redraw.h"
#include "app/settings_scope.h"
#include "app/tool_input.h"
#include "app/win_proc.h"
#include "app/windows.h"
#include "app/workers.h"
#include "core/globals.h"
#include "features/algos/algo_edit.h"
#include "ladder/panel.h"
#include "marketdata/combo_warmup.h"
#include "marketdata/ladder_marks.h"
#include "marketdata/tickers.h"
#include "marketdata/watch_list.h"
#include "net/http.h"
#include "settings/set_field.h"
#include "settings/settings_hooks.h"
#include "settings/settings_pages.h"
#include "settings/theme_files.h"
#include "ui/color_edit.h"
#include "ui/display_settings.h"
#include "ui/render_device.h"
#include "ui/theme_palette.h"
#include "ui/text_field.h"
#include "ui/win.h"

namespace {
bool isLadder(const Panel* p) { return p && p->kind == ladderPanel && p->market; }

LadderRef refOf(const Panel& p) { return {p.id, p.market, p.retro != nullptr}; }

// A split's first child, then its second; a leaf's selected tab.
void shownLadders(const LayoutNode* n, std::vector<LadderRef>& out) {
    if (!n) return;
    if (n->isSplit) {
        shownLadders(n->a, out);
        shownLadders(n->b, out);
        return;
    }
    if (Panel* p = activePanel(n); isLadder(p)) out.push_back(refOf(*p));
}

std::vector<std::vector<LadderRef>> windowLadders() {
    std::vector<std::vector<LadderRef>> v;
    for (Win* w : winList) {
        if (w->kind != 0) continue;
        v.emplace_back();
        shownLadders(w->shownTree(), v.back());
    }
    return v;
}

std::vector<LadderRef> panelLadders() {
    std::vector<LadderRef> v;
    for (const auto& [id, p] : panelRegistry)
        if (isLadder(p.get())) v.push_back(refOf(*p));
    return v;
}
}  // namespace

void installUiHooks() {
    settingsHooks.fullRedraw = [] { invalidateAll(); };
    settingsHooks.invalidateAll = [] { invalidateAll(); };
    settingsHooks.layoutChanged = [] { layoutDirty = true; };
    settingsHooks.devicesRebuild = [] {
        for (Win* w : winList) w->releaseDevice();
        dropDeviceCache();
        invalidateAll();
    };
    displayHooks.panelsRowHeight = [](float rowHeight) {
        for (auto& [id, p] : panelRegistry)
            if (p->kind == ladderPanel) p->rowHeight = rowHeight;
        layoutDirty = true;
    };
    // "Применить высоту ко всем стаканам".
    displayHooks.everyPanelRowHeight = [](float rowHeight) {
        for (auto& [id, p] : panelRegistry)
            if (p) p->rowHeight = rowHeight;
        layoutDirty = true;
    };
    // A colour pick shows what it found on the themes page, from the top of its list.
    displayHooks.showThemesPage = [] {
        Win* w = toolWinOf(WinKind::settingsWin);
        if (!w) return;
        {
            SetScope scope(w);
            settingsPages.page = 3;      // "Оформление"
            settingsPages.subPage = 3;   // its themes
            settingsPages.scroll = 0;
        }
        toolState.themeSlotFirst = 0;
        deskOs().showNormal(w->hwnd);
        bringToFront(w->hwnd);
        w->invalidate();
    };
    // The editor of a picked colour opens over the settings window, which the
    // pick has just brought forward on its themes page.
    displayHooks.slotColourEdit = [](int32_t slot, int32_t rgb, const std::wstring& title) {
        slotColorEdit(slot, rgb, title, toolWinOf(WinKind::settingsWin));
    };
    // The palette hosts the theme files before settings.txt names a theme.
    installThemeHost([] { invalidateAll(); });
}

// The settings text fields: the account fields and the typed algorithm values.
void installAccountFieldHooks() {
    installFieldHooks();
    // The algorithms page's typed values go to the coin the page shows.
    fieldHooks.algoValue = [](int32_t n, double value) { return algoValueSet(algoPageKey(), n, value); };
}

void installMarketHooks() {
    LadderSource src;
    src.windows = windowLadders;
    src.panels = panelLadders;
    setLadderSource(std::move(src));

    WatchPollHooks poll;
    poll.enabledMarkets = [] {
        std::vector<int> v;
        for (const Conn& c : conns)
            if (c.enabled) v.push_back(c.exch);
        return v;
    };
    // On the poll thread: the requests as the worker net has them.
    poll.tickers = [](int market) {
        const WorkerNet n = workerNet();
        ProtoGet get = n.get ? n.get : ProtoGet(winGet);
        ProtoPost post = n.post ? n.post : ProtoPost(winPost);
        return loadTickers24h(market, get, post);
    };
    setWatchPollHooks(std::move(poll));
    WatchUiHooks ui;
    // Escape closes the market chips only over their own panel.
    ui.hoverPanelId = [] { return static_cast<int>(hoverPanelId); };
    ui.invalidateAll = [] { invalidateAll(); };
    ui.backspace = [](std::wstring& text) { editBackspace(text); };
    setWatchUiHooks(std::move(ui));

    ComboHooks combo;
    combo.panel = [](int id) {
        ComboPanel c;
        if (const Panel* p = panelOf(id)) {
            c.exists = true;
            c.chart = p->kind == chartPanel;
            c.key = p->key;
            c.market = p->market;
        }
        return c;
    };
    combo.bind = [](int id, const std::string& key) {
        if (Panel* p = panelOf(id)) panelSetSymbol(*p, key);
    };
    combo.layoutChanged = [] { layoutDirty = true; };
    setComboHooks(std::move(combo));

    // The EUR/USD rate fetches run as short workers, so the quit path ends them.
    KrakenRateDeps rate;
    rate.get = workerNet().get;
    rate.start = [](std::function<void()> job) {
        workers().start("курс EUR/USD", [job = std::move(job)](const WorkerStop&) { job(); });
    };
    setKrakenRateDeps(std::move(rate));
}

void installMarketTickHooks() {
    TickHooks& h = tickHooks();
    h.watchPoll = [](bool anyWatchList) { watchPoll(anyWatchList); };
    h.anyWatchList = [] {
        for (const auto& [id, p] : panelRegistry)
            if (p->kind == watchPanel) return true;
        return false;
    };
    h.krakenLines = krakenLines;
    h.crossSpread = crossSpread;
    h.comboWarmup = comboWarmup;
    h.publishMarkList = markListUpdate;   // the tick keeps its 1 s period
}
