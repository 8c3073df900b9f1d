#include "app/combo_window.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_set>

#include "accounts/conns.h"
#include "app/desk_os.h"
#include "app/layout_file.h"
#include "app/openers.h"
#include "app/windows.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/mono_clock.h"
#include "ladder/panel.h"
#include "ladder/panel_queries.h"
#include "marketdata/combo_warmup.h"
#include "settings/state_files.h"
#include "ui/win.h"

namespace {

constexpr double sameListingWithin = 0.03;   // a listing under another name

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The coin names of a pairs-file line: blanks, tabs, commas, semicolons and
// "=" separate them.
std::vector<std::string> pairNames(std::string_view line) {
    std::vector<std::string> out;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=' || c == '\r' || c == '\n') {
            if (!word.empty()) out.push_back(upper(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(upper(word));
    return out;
}

// Position of the market's first switched-on connection; -1 when none is on.
int connectionIndex(Exch m) {
    for (std::size_t i = 0; i < conns.size(); ++i)
        if (conns[i].exch == m && conns[i].enabled) return static_cast<int>(i);
    return -1;
}

bool inAllMarkets(Exch m) { return connectionIndex(m) >= 0 && !comboOptions.leftOut.count(m); }

// Every character of the shorter name occurs in the longer in the same order;
// the shorter has 3 characters or more and half the longer's length, and
// both start alike.
bool similarNames(const std::string& x, const std::string& y) {
    const std::string& shorter = x.size() <= y.size() ? x : y;
    const std::string& longer = x.size() <= y.size() ? y : x;
    if (shorter.size() < 3 || shorter.size() * 2 < longer.size() || shorter[0] != longer[0]) return false;
    std::size_t j = 0;
    for (char c : longer)
        if (j < shorter.size() && shorter[j] == c) ++j;
    return j == shorter.size();
}

struct Candidate {
    SymbolInfo s;
    std::string key;
    bool fromPairs = false;
};

}  // namespace

std::vector<SymbolInfo> comboFind(const std::string& base, Exch market, const std::string& originKey) {
    std::vector<SymbolInfo> rows;
    {
        SymbolCatalogue& cat = symbolCatalogue();
        std::lock_guard lock(cat.mu);
        rows.reserve(cat.rows.size());
        for (const SymbolInfo& r : cat.rows)
            if (r.replay == 0) rows.push_back(r);
    }
    Exch hls = -1;
    parseMarket("HLS", hls);
    const bool all = market < 0;

    std::unordered_set<std::string> coins;
    for (const SymbolInfo& r : rows)
        if (r.market != hls) coins.insert(r.base);
    const KnownCoin known = [&coins](std::string_view c) { return coins.count(std::string(c)) != 0; };

    std::vector<std::string> shown(rows.size());
    if (all)
        for (std::size_t i = 0; i < rows.size(); ++i) shown[i] = symbolShownName(known, rows[i]);

    std::string canonical;
    if (all) {
        canonical = coinName(base, StripWrapped::No, known);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].base == base && !comboExcluded.count(rows[i].key())) {
                canonical = shown[i];
                break;
            }
    }

    std::vector<Candidate> list;
    std::set<std::string> taken;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SymbolInfo& r = rows[i];
        const bool match = all ? shown[i] == canonical && inAllMarkets(r.market)
                               : r.market == market && r.base == base && connectionIndex(r.market) >= 0;
        if (!match) continue;
        std::string key = r.key();
        if (!taken.insert(key).second) continue;
        list.push_back({r, std::move(key), false});
    }

    if (all) {
        const std::string ub = upper(base), uc = upper(canonical);
        for (const std::string& line : comboPairs) {
            const std::vector<std::string> names = pairNames(line);
            if (std::find(names.begin(), names.end(), ub) == names.end() &&
                std::find(names.begin(), names.end(), uc) == names.end())
                continue;
            for (const SymbolInfo& r : rows) {
                if (std::find(names.begin(), names.end(), upper(r.base)) == names.end()) continue;
                std::string key = r.key();
                if (comboExcluded.count(key) || !inAllMarkets(r.market) || taken.count(key)) continue;
                taken.insert(key);
                list.push_back({r, std::move(key), true});
            }
        }

        double ref = 0;
        for (const SymbolInfo& r : rows)
            if (!originKey.empty() && r.key() == originKey) {
                if (isStable(r.quote)) ref = coinMidPrice(r);
                break;
            }
        if (!(ref > 0)) {
            std::vector<double> mids;
            for (const Candidate& c : list) {
                if (c.fromPairs || !isStable(c.s.quote)) continue;
                const double mid = coinMidPrice(c.s);
                if (mid > 0) mids.push_back(mid);
            }
            std::sort(mids.begin(), mids.end());
            if (!mids.empty()) ref = mids[mids.size() / 2];
        }

        if (ref > 0) {
            PriceCheck check;
            check.refKey = originKey;
            check.refPrice = ref;
            for (const Candidate& c : list) {
                if (c.fromPairs)
                    check.pass.insert(c.key);
                else
                    ++check.perMarket[c.s.market];
            }
            std::erase_if(list, [&check](const Candidate& c) { return priceMismatch(check, c.s); });
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const SymbolInfo& r = rows[i];
                if (!isStable(r.quote) || shown[i] == canonical || !similarNames(shown[i], canonical)) continue;
                std::string key = r.key();
                if (comboExcluded.count(key) || !inAllMarkets(r.market) || taken.count(key)) continue;
                const double mid = coinMidPrice(r);
                if (!(mid > 0) || std::fabs(mid / ref - 1) > sameListingWithin) continue;
                taken.insert(key);
                list.push_back({r, std::move(key), false});
            }
        }
    }

    std::stable_sort(list.begin(), list.end(),
                     [](const Candidate& a, const Candidate& b) { return a.s.volume24h > b.s.volume24h; });
    if (all && list.size() > static_cast<std::size_t>(std::max(comboOptions.ladders, 1)))
        list.resize(static_cast<std::size_t>(std::max(comboOptions.ladders, 1)));
    std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
        return connectionIndex(a.s.market) < connectionIndex(b.s.market);
    });
    std::vector<SymbolInfo> out;
    out.reserve(list.size());
    for (Candidate& c : list) out.push_back(std::move(c.s));
    return out;
}

void comboOpen(const std::string& base, Exch market, const std::string& originKey) {
    const std::vector<SymbolInfo> symbols = comboFind(base, market, originKey);
    if (symbols.empty()) {
        appJournal.add("Нет рынков " + base + " на включённых подключениях", true, false, "");
        return;
    }
    comboWindow(symbols);
}

void comboLeaf(LayoutNode& leaf, const SymbolInfo& s, ComboWatch& watch) {
    const std::string key = s.key();
    Panel* ladder = panelCreate("");
    ladder->kind = ladderPanel;
    comboBinds.push_back({ladder->id, key});
    watch.panelIds.push_back(ladder->id);
    if (comboOptions.chartPos != 1 && comboOptions.chartPos != 2) {
        leaf.ids = {ladder->id};
        leaf.active = 0;
        return;
    }
    Panel* chart = panelCreate("");
    chart->kind = chartPanel;
    comboBinds.push_back({chart->id, key});
    ladder->link = chart->link = linkCounter++;
    LayoutNode* a = makeLayoutNode();
    LayoutNode* b = makeLayoutNode();
    a->parent = b->parent = &leaf;
    const bool chartAbove = comboOptions.chartPos == 1;
    a->ids = {chartAbove ? chart->id : ladder->id};
    b->ids = {chartAbove ? ladder->id : chart->id};
    const float chartShare = static_cast<float>(std::clamp(comboOptions.chartPct, 5, 80)) / 100.0f;
    leaf.ids.clear();
    leaf.active = 0;
    leaf.isSplit = 1;
    leaf.dir = 1;
    leaf.ratio = chartAbove ? chartShare : 1.0f - chartShare;
    leaf.a = a;
    leaf.b = b;
}

Win* comboWindow(const std::vector<SymbolInfo>& symbols) {
    if (symbols.empty()) return nullptr;
    const auto n = static_cast<std::int32_t>(symbols.size());
    const PointI c = deskOs().cursor();
    const RectI mon = deskOs().monitorAt(c);
    const RectI work = deskOs().workAreaAt(c);
    const std::int32_t workW = work.right - work.left, workH = work.bottom - work.top;
    const Win* main = mainWin();
    const float dpi = main ? winOs().dpiOf(main->hwnd) : 96.0f;
    const float scale = dpi > 0 ? dpi / 96.0f : 1.0f;
    std::int32_t column = static_cast<std::int32_t>(std::lround(comboOptions.widthPx * scale));
    if (n > 1) column = std::min(column, (workW - 16) / n);
    column = std::max(column, 40);
    const std::int32_t width = n * column + 16;
    const std::int32_t height = comboOptions.heightPx == 0
                                    ? (mon.bottom - mon.top) / 2
                                    : std::min(static_cast<std::int32_t>(std::lround(comboOptions.heightPx * scale)), workH);
    void* hwnd = openWin(false, cursorPlacement(width, height), false, WinKind::tradingWin, nullptr);
    Win* w = hwnd ? winOf(hwnd) : nullptr;
    if (!w) return nullptr;
    w->combo = 1;
    w->tabNames.resize(std::max<std::size_t>(w->tabNames.size(), 1));
    w->tabNames[0] = toWide(symbols.front().base);

    ComboWatch watch;
    watch.name = symbols.front().base;
    watch.openedMs = comboHooks().nowMs ? comboHooks().nowMs() : uptimeMs();
    LayoutNode* leaf = w->tree;
    for (std::int32_t i = 0; i < n; ++i) {
        if (i + 1 < n) {
            LayoutNode* a = makeLayoutNode();
            LayoutNode* b = makeLayoutNode();
            a->parent = b->parent = leaf;
            leaf->ids.clear();
            leaf->active = 0;
            leaf->isSplit = 1;
            leaf->dir = 0;
            leaf->ratio = 1.0f / static_cast<float>(n - i);
            leaf->a = a;
            leaf->b = b;
            comboLeaf(*a, symbols[static_cast<std::size_t>(i)], watch);
            leaf = b;
        } else {
            comboLeaf(*leaf, symbols[static_cast<std::size_t>(i)], watch);
        }
    }
    if (comboOptions.pinned) w->setTopmost(true);
    comboWatches.push_back(std::move(watch));
    layoutDirty = true;
    return w;
}
