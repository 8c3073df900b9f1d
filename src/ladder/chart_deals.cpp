/*
 * Collects the user's fills for a panel's symbol and paints them as boxes on the chart. Painting
 * asks for the cached marks, which are rebuilt from the journal and then topped up from one newer
 * source, chosen by whether the market is traded live. The newest journal time is the border
 * between the two, so that a fill is not counted twice. The marks are then summed per candle and
 * side, and groups outside the plot are dropped.
 */
#include "ladder/chart_deals.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "accounts/fast_model.h"
#include "core/format.h"
#include "core/market.h"
#include "ladder/chart_view.h"
#include "ladder/ladder_hash.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/pos_guards.h"
#include "settings/state_files.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

std::function<std::vector<DealRow>()> chartDealsHook;
std::map<std::string, DealMarks> dealMarkCache;

namespace {

// Both ends are inclusive, and only the start has slack: a period of 100000 to 200000 accepts
// 95000 to 200000.
bool inRunPeriod(std::int64_t t) {
    return std::any_of(runPeriods.begin(), runPeriods.end(),
                       [t](const RunPeriod& r) { return r.startMs - 5000 <= t && t <= r.endMs; });
}

std::vector<DealMark> buildMarks(const SymbolInfo& info) {
    const std::string key = info.key();
    const bool live = liveMarket(info.market);
    std::vector<DealMark> marks = chartDealsHook ? journalMarks(chartDealsHook(), key, live) : std::vector<DealMark>{};
    // Stays 0 when the journal gives no marks, which lets the whole history of the second source
    // in.
    std::int64_t newest = 0;
    for (const DealMark& m : marks) newest = std::max(newest, m.timeMs);
    if (live) {
        const double rate = quoteUsdRate(info);
        for (const FastFill& f : fastModel().fillsOf(info.market, info.symbol, newest + 1))
            marks.push_back({f.ms, f.price, f.qty * f.price * rate, static_cast<std::uint8_t>(f.buy ? 1 : 0), 1});
    } else if (const auto it = fillMarks.find(key); it != fillMarks.end()) {
        // Fills up to 5 s after the newest journal mark are left out, as the two sources may time
        // one fill differently. With newest at 100000, a fill at 105000 is dropped and one at
        // 105001 kept.
        for (const FillMark& f : it->second)
            if (f.timeMs > newest + 5000)
                marks.push_back({f.timeMs, f.price, f.usd, static_cast<std::uint8_t>(f.buy ? 1 : 0),
                                 static_cast<std::uint8_t>(f.adds ? 1 : 0)});
    }
    return marks;
}

}  // namespace

std::vector<DealMark> journalMarks(const std::vector<DealRow>& rows, const std::string& key, bool live) {
    std::vector<DealMark> marks;
    for (const DealRow& row : rows) {
        if (row.flag == (live ? 1 : 0)) continue;
        for (const DealRowFill& f : row.fills) {
            // Rows with another flag skip the run period test.
            if (row.flag == 0 && !inRunPeriod(f.timeMs)) continue;
            if ((f.key.empty() ? row.key : f.key) != key) continue;
            marks.push_back({f.timeMs, f.price, f.usd, f.side, f.flag});
        }
    }
    return marks;
}

// The reference points into dealMarkCache: it stays valid until the entry is erased, but a later
// rebuild replaces the contents.
const std::vector<DealMark>& dealMarksOf(const Panel& p, std::uint64_t tickMs) {
    SymbolInfo info;
    if (p.market) {
        // The info is copied so that the market's lock is released before the marks are built.
        std::lock_guard<std::mutex> lock(p.market->mu);
        info = p.market->info;
    }
    DealMarks& entry = dealMarkCache[info.key()];
    // Without built, a first call at tick 500 would look fresh against builtMs 0 and return an
    // empty list.
    if (!entry.built || tickMs - entry.builtMs >= 2000) {
        entry.marks = buildMarks(info);
        entry.builtMs = tickMs;
        entry.built = true;
    }
    return entry.marks;
}

void drawDealMarks(Win& w, const Panel& p, const PanelView& v) {
    if (!p.market || v.periodMs <= 0) return;
    const std::uint64_t tick = ladderHashHooks().tickMs ? ladderHashHooks().tickMs() : 0;
    const std::vector<DealMark>& marks = dealMarksOf(p, tick);
    if (marks.empty()) return;
    struct Group {
        double usd = 0;
        double price = 0;
    };
    std::map<std::pair<std::int64_t, int>, Group> groups;
    for (const DealMark& m : marks) {
        // Rounds down to the candle's start, also for negative times: with a period of 60000,
        // 125000 gives 120000 and -1 gives -60000.
        const std::int64_t candle = m.timeMs - ((m.timeMs % v.periodMs) + v.periodMs) % v.periodMs;
        Group& g = groups[{candle, m.side == 1 ? 1 : 0}];
        g.usd += m.usd;
        // The last mark in list order sets the price, while the amounts add up.
        g.price = m.price;
    }
    if (w.cv) w.cv->pushClip(v.plot());
    const float least = measureText(L"000", tinyBold);
    for (const auto& [at, g] : groups) {
        const float x = v.xOfTime(static_cast<double>(at.first));
        if (x < v.plotLeft || x > v.plotRight) continue;
        const bool buy = at.second == 1;
        const std::wstring text = std::wstring(buy ? L"▲" : L"▼") + shortNum(g.usd);
        // Half the box width, with 6 of padding in all: a text 14 wide gives 10, so a box of 20.
        // Short texts are widened to that of three digits.
        const float h = (6 + std::max(measureText(text, tinyBold), least)) / 2;
        const float y = v.yOfPrice(g.price);
        const RectF box = buy ? RectF{x - h, y + 4, x + h, y + 17} : RectF{x - h, y - 17, x + h, y - 4};
        w.fillRound(box, 3, buy ? th::ch_deal_buy : th::ch_deal_sell, 0.92f);
        drawText(w, text, box, th::ch_deal_text, tinyBold, alignCentre);
    }
    if (w.cv) w.cv->popClip();
}
