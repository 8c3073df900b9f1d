/*
 * Binds panels to the markets of their symbols and undoes the binding. A panel's key and market
 * belong together: the slot found under a key is released under that same key, on a re-bind or in
 * the destructor. A switch stamps the feed clock into switchFeedMs, which ladderReadyLine uses up
 * once the book has something to show. Linked panels follow by recursion through the registry.
 */
#include "ladder/panel.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <limits>
#include <mutex>

#include "accounts/retro_acc.h"
#include "core/market.h"
#include "core/markets.h"
#include "marketdata/book_stages.h"
#include "marketdata/feed_clock.h"
#include "marketdata/feed_starter.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "ui/edit_state.h"


std::map<std::int32_t, std::unique_ptr<Panel>> panelRegistry;
std::int32_t panelIdCounter = 1;
std::int32_t linkCounter = 1;
PanelCoinTables panelCoinTables;

namespace {

constexpr std::int32_t defaultChartTf = 5;

}  // namespace

// coinSettings works on a copy primed with the panel's present values, so a value it leaves alone
// goes back unchanged. The symbol record is copied under the market's mutex, and coinSettings runs
// after the lock is gone.
void applyCoinSettings(Panel& p) {
    CoinPanel c;
    c.ticksPerRow = p.compression;
    c.clusterMin = p.clusterMinutes;
    std::copy(std::begin(p.volumes), std::end(p.volumes), c.vols.begin());
    c.volIdx = p.volumeIndex;
    c.dyn = p.avgMode;
    static const std::map<std::string, std::int32_t> none;
    const auto& scales = panelCoinTables.compression ? *panelCoinTables.compression : none;
    if (p.market) {
        SymbolInfo info;
        {
            std::lock_guard lock(p.market->mu);
            info = p.market->info;
        }
        coinSettings(p.key, &info, scales, c);
    } else {
        coinSettings(p.key, nullptr, scales, c);
    }
    p.compression = c.ticksPerRow;
    p.clusterMinutes = c.clusterMin;
    std::copy(c.vols.begin(), c.vols.end(), std::begin(p.volumes));
    p.volumeIndex = c.volIdx;
    p.avgMode = c.dyn;
}

namespace {

std::int32_t storedChartTf(const std::string& key) {
    if (!panelCoinTables.chartTf) return defaultChartTf;
    const auto it = panelCoinTables.chartTf->find(key);
    return it == panelCoinTables.chartTf->end() ? defaultChartTf : it->second;
}

}  // namespace

Panel::~Panel() {
    if (market) marketStateRelease(key);
    if (retro) retroAccEntries.erase(id);   // the replay ends with its panel
}

Panel* panelOf(std::int32_t id) {
    auto it = panelRegistry.find(id);
    return it == panelRegistry.end() ? nullptr : it->second.get();
}

void panelSetSymbol(Panel& panel, const std::string& key) {
    if (panel.kind != ladderPanel && panel.kind != chartPanel) return;
    if (panel.retro) return;
    // The same key alone does not end the call: without a market the binding is tried again.
    if (key == panel.key && panel.market) return;
    const std::string old = panel.key;
    const bool held = panel.market != nullptr;
    panel.key = key;
    // The new market first: a key bound again keeps its slot (and feed).
    panel.market = key.empty() ? nullptr : marketStateFind(key);
    panel.switchFeedMs = panel.market && panel.kind == ladderPanel ? feedNowMs() : 0;
    if (held) marketStateRelease(old);
    applyCoinSettings(panel);
    panel.centre = NAN;
    // The price column takes the new symbol's width with its first centre:
    // the old symbol's would hold for the shrink delay and then lay every
    // row's text out again.
    panel.priceDigits = 0;
    panel.priceDigitsAt = 0;
    panel.clusterBars.clear();
    panel.clusters.clear();
    panel.clsKey.clear();
    // With 0 here clusterPass ignores clsLastSeq and looks through the new market's whole tape.
    panel.clsLastTrade = 0;
    // A chart bound again to the same key keeps its time frame and scroll.
    if (panel.kind == chartPanel && !key.empty() && key != old) {
        panel.chartTf = storedChartTf(key);
        panel.chartScroll = 0;
    }
    if (panel.link == 0) return;
    // panel.key is already set, so the recursion ends: with charts 1, 2 and 4 linked, 1 switches
    // 2, that call switches 4, and back in the first loop 4 has the key and is skipped.
    for (auto& [id, other] : panelRegistry)
        if (other && other.get() != &panel && other->link == panel.link && other->key != key)
            panelSetSymbol(*other, key);
}

Panel* panelCreate(const std::string& key) {
    auto p = std::make_unique<Panel>();
    p->rowHeight = settings::values.rowh;
    p->id = panelIdCounter++;
    p->key = key;
    if (!key.empty()) {
        p->market = marketStateFind(key);
        p->switchFeedMs = feedNowMs();
    }
    Panel* raw = p.get();
    panelRegistry[raw->id] = std::move(p);   // an earlier panel under the id goes
    return raw;
}

std::string ladderReadyLine(Panel& p, std::int64_t nowMs) {
    if (p.switchFeedMs == 0 || p.kind != ladderPanel || !p.market) return {};
    Market& m = *p.market;
    std::string label;
    {
        std::lock_guard lock(m.mu);
        if (m.bids.empty() && m.asks.empty()) return {};
        label = symbolLabel(m.info);
    }
    const std::int64_t from = p.switchFeedMs;
    // Cleared so that later paints give no second line; an empty book returned above with the wait
    // still running. A switch at 5000 painted at 5240 reports 240 ms, and a negative span reports
    // 0.
    p.switchFeedMs = 0;
    return bookReadyLine(label, std::max<std::int64_t>(nowMs - from, 0), stageTimesSince(m.stages, from));
}

double panelInputNumber(const std::wstring& typed) {
    if (typed.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::wstring t = typed;
    for (auto& c : t)
        if (c == L',') c = L'.';
    // Reading stops at the first character that does not fit: "12,5" gives 12.5, "1,234" gives
    // 1.234, and letters alone such as "abc" give 0.
    return std::wcstod(t.c_str(), nullptr);
}

std::wstring orderKindName(int kind) {
    switch (kind) {
        case 30: return L"Отложенная заявка";
        case 31: return L"Заявка на закрытие 1";
        case 32: return L"Заявка на закрытие 2";
        case 34: return L"Стоп  —  SL / тейк";
        case 38: return L"Сигнальный уровень";
        default: return {};
    }
}
