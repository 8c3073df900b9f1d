/*
 * Paints the panel's own orders beside the book and then the fills that make up its position.
 * Orders come from a list cached for a few milliseconds, are turned into rows, and are merged into
 * one label per row and kind; those beyond the body are summed in counters at its edges. Painting
 * the labels also fills the global hit list and records how far left each row is taken. The fill
 * boxes are painted last, because they start from that record.
 */
#include "ladder/ladder_orders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "accounts/acc.h"
#include "core/format.h"
#include "core/market.h"
#include "core/mono_clock.h"
#include "ladder/order_drag.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"
#include "ladder/pos_guards.h"
#include "ladder/pos_view.h"
#include "settings/settings_values.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

// Shared by all panels. Each paint of a panel drops that panel's entries and adds one for each
// merged label; labels of orders being cancelled get none.
std::vector<OrderLabelHit> orderLabelHits;

namespace {

// A list up to and including 14 ms old is reused; at 15 ms it is read again.
constexpr std::int64_t ordersCacheMs = 14;

std::int64_t tickNow() { return posViewClock ? posViewClock() : uptimeMs(); }

// 0 buy, 1 sell, 2 stop, 3 stop-loss on the whole position.
int labelKind(const UOrder& o) { return o.whole ? 3 : o.stop ? 2 : o.buy ? 0 : 1; }

ThemeColor labelColour(bool buy, bool stop, bool whole) {
    if (whole) return th::plq_sl;
    if (stop) return th::plq_stop;
    return buy ? th::my_buy : th::my_sell;
}

float labelFontSize() { return settings::values.plqfs[1]; }
TextFormat* labelFont() { return uiFont(labelFontSize(), true); }

// "%lld" of the nearest integer; NaN and values beyond the range read 0.
std::wstring dollars(double usd) {
    // Casting a value outside the range of long long is undefined, so the limit stays just under
    // its maximum of about 9.22e18.
    const double r = std::nearbyint(usd);
    const long long v = std::isfinite(r) && std::fabs(r) < 9.2e18 ? static_cast<long long>(r) : 0;
    return std::to_wstring(v);
}

// A NaN let through would spoil the dollar sum of its whole group, not just its own share.
bool usable(const UOrder& o) { return std::isfinite(o.price) && std::isfinite(o.qty); }

// Rows of the body: where an order's label sits.
struct Placer {
    const LadderGeom& g;
    OrderRows rows;
    // The y of the row's centre.
    double y(const UOrder& o) const {
        const double row = orderRow(o.price, rows.step, o.buy);
        return g.body.top + (static_cast<double>(rows.top) - row) * rows.rowHeight + rows.rowHeight / 2.0;
    }
    bool inside(double y) const { return y >= g.body.top && y <= g.body.bottom; }
    std::int64_t bucket(double y) const { return labelBucket(g, rows, y); }
    // Labels are aligned on the right, 1 px before the book column, and grow to the left with
    // their text.
    RectF rect(double y, float w) const {
        const float left = g.bookCol.left;
        const auto cy = static_cast<float>(y);
        return {left - w - 1, cy - rows.rowHeight / 2, left - 1, cy + rows.rowHeight / 2};
    }
};

// Position, price, side and kind are those of the first order put in; the sum, the count and the
// list cover all of them, and local is set as soon as one of them is local.
struct Group {
    double y = 0, price = 0, usd = 0;
    int count = 0;
    bool stop = false, whole = false, buy = false, local = false;
    std::vector<UOrder> orders;
};

}  // namespace

// Expects a y that is not NaN, since a NaN passes through the clamp and cannot be cast; the
// callers here test that first. With rows of 10 px from y 22, a centre at 227 gives 20.5 and so
// bucket 20. Rows of 1 px or less use one bucket per pixel, which merges labels that would land on
// the same pixel.
std::int64_t labelBucket(const LadderGeom& g, const OrderRows& rows, double y) {
    const double d = std::floor(rows.rowHeight > 1 ? (y - g.body.top) / rows.rowHeight : y - g.body.top);
    // Rows far outside the body all read as one bucket beyond the edge.
    return static_cast<std::int64_t>(std::clamp(d, -1e15, 1e15));
}

// Buys round down to a row and sells round up: with a step of 0.05, 100.07 is 2001.4 steps, so a
// buy goes to row 2001 and a sell to row 2002. The small tolerance keeps a price that lies on a
// row there when the division comes out a hair off the whole number.
double orderRow(double price, double step, bool buy) {
    const double r = price / step;
    return buy ? std::floor(r + 1e-9) : std::ceil(r - 1e-9);
}

// Returns a reference to the cache itself, which a later call may clear and refill, so don't hold
// it across calls.
const std::vector<UOrder>& Panel::ordersCached() {
    const std::int64_t now = tickNow();
    // A time of 0 means never read. The check that now is not before the stored time makes a clock
    // that jumped back cause a fresh read rather than a long wait.
    if (ordersAt != 0 && now >= ordersAt && now - ordersAt <= ordersCacheMs) return ordersCache;
    SymbolInfo s;
    if (market) {
        // The paint hash reads this cache and never waits for a market: while
        // a feed holds the market's mutex the last list stays, and the next
        // call tries again.
        std::unique_lock<std::mutex> lock(market->mu, std::try_to_lock);
        if (!lock.owns_lock()) return ordersCache;
        s = market->info;
        // Released before the accounts are asked, so the market's mutex is not held during their
        // calls.
        lock.unlock();
        // Changes the local copy only. A retro panel without a replay number gets its own id, and
        // the accounts below are chosen and asked with that.
        if (s.replay == 0 && retro) s.replay = id;
    }
    // Set only past the lock, so a failed try leaves the old time in place. A panel without a
    // market still gets its time set and its list emptied.
    ordersAt = now;
    ordersCache.clear();
    if (!market) return ordersCache;
    Acc& acc = servingAccount(s);
    ordersCache = acc.orders(s);
    // The coin's algorithm trades the demo account on a live market: its
    // orders show beside the exchange's.
    Acc& algo = accountOfSymbol(s);
    // Comparing addresses keeps one account from being listed twice. The demo orders go behind the
    // others, so in a shared label the serving account's order sets the price and side.
    if (&algo != &acc && liveMarket(s.market)) {
        const std::vector<UOrder> demo = algo.orders(s);
        ordersCache.insert(ordersCache.end(), demo.begin(), demo.end());
    }
    return ordersCache;
}

void drawEdgeCounters(Win& w, const LadderGeom& g, const int (&counts)[2], const double (&usd)[2], bool above) {
    const float h = std::max(12.0f, 1.4f * labelFontSize());
    TextFormat* font = labelFont();
    // Counts the boxes painted, not the sides, so a side without orders leaves no gap. The first
    // box lies at the edge and the next one h + 1 px further in: with a font of 10 the height is
    // 14 and the offset 15.
    int drawn = 0;
    for (int side = 0; side < 2; ++side) {
        if (counts[side] <= 0) continue;
        const std::wstring text = std::wstring(above ? L"▲" : L"▼") + std::to_wstring(counts[side]) + L" · " +
                                  dollars(usd[side]) + L"$";
        const float width = labelWidth(g, text);
        const float step = static_cast<float>(drawn) * (h + 1);
        RectF r{g.bookCol.left - width - 1, 0, g.bookCol.left - 1, 0};
        if (above) {
            r.top = g.body.top + 1 + step;
            r.bottom = r.top + h;
        } else {
            r.bottom = g.infoStrip.top - 1 - step;
            r.top = r.bottom - h;
        }
        w.fillRound(r, 2, side == 0 ? th::edge_buy : th::edge_sell, 1);
        drawText(w, text, r, th::edge_text, font, alignCentre);
        ++drawn;
    }
}

PartsEdge drawOwnOrders(Win& w, const LadderGeom& g, Panel& panel, const OrderRows& rows) {
    const std::int32_t id = panel.id;
    // Done before any early return, so that a panel whose rows cannot be laid out keeps no
    // clickable areas from an earlier paint.
    std::erase_if(orderLabelHits, [id](const OrderLabelHit& h) { return h.panelId == id; });
    PartsEdge edge;
    edge.bookRight = g.bookCol.left - 1;
    // Written as a negated comparison so that NaN is caught together with 0 and negative values.
    if (!(rows.step > 0) || !std::isfinite(rows.step) || !(rows.rowHeight > 0) || !std::isfinite(rows.rowHeight))
        return edge;

    SymbolInfo s;
    const bool bound = panelSymbol(panel, s);
    double rate = bound ? quoteUsdRate(s) : 1.0;
    // An unknown rate counts as 1, which shows amounts in the quote currency instead of turning
    // every sum into 0.
    if (!std::isfinite(rate)) rate = 1.0;
    const Placer at{g, rows};

    std::map<std::pair<std::int64_t, int>, Group> groups;
    int aboveCount[2] = {0, 0}, belowCount[2] = {0, 0};
    double aboveUsd[2] = {0, 0}, belowUsd[2] = {0, 0};
    for (const UOrder& o : panel.ordersCached()) {
        if (!usable(o)) continue;
        const double y = at.y(o);
        if (!std::isfinite(y)) continue;
        const double usd = o.price * o.qty * rate;
        const int side = o.buy ? 0 : 1;
        // Decided by the centre of the row; a centre exactly on an edge is still inside and gets a
        // label. Stops are counted under their buy or sell side.
        if (y < g.body.top) {
            ++aboveCount[side];
            aboveUsd[side] += usd;
            continue;
        }
        if (y > g.body.bottom) {
            ++belowCount[side];
            belowUsd[side] += usd;
            continue;
        }
        Group& grp = groups[{at.bucket(y), labelKind(o)}];
        if (grp.count == 0) {
            // Filled by position, so the order of these values must follow the order of the fields
            // in Group. A count of 0 marks an entry the lookup has just created.
            grp = Group{y, o.price, usd, 1, o.stop, o.whole, o.buy, o.local, {o}};
        } else {
            grp.orders.push_back(o);
            ++grp.count;
            grp.usd += usd;
            grp.local = grp.local || o.local;
        }
    }

    TextFormat* font = labelFont();
    if (bound) {
        for (const UOrder& o : servingAccount(s).cancelling(s)) {
            if (!usable(o)) continue;
            const double y = at.y(o);
            // A cancelling order is left out where a live label of the same kind holds the bucket,
            // as it would be painted over anyway.
            if (!std::isfinite(y) || !at.inside(y) || groups.count({at.bucket(y), labelKind(o)})) continue;
            const std::wstring text = std::wstring(o.stop || o.whole ? L"SL " : L"") + intText(o.price * o.qty * rate);
            const RectF r = at.rect(y, labelWidth(g, text));
            w.fillRound(r, 2, labelColour(o.buy, o.stop, o.whole), 0.5f);
            drawText(w, text, r, th::plq_ghost_text, font, alignCentre);
        }
    }

    // The label being dragged stays faded on its row and follows the mouse
    // on the row under it.
    const bool dragging = orderDrag.panelId == id && orderDrag.moved;
    for (const auto& [key, grp] : groups) {
        std::wstring text = std::wstring(grp.stop || grp.whole ? L"SL " : L"") + dollars(grp.usd);
        if (grp.count >= 2) text += L"(" + std::to_wstring(grp.count) + L")";
        const float width = labelWidth(g, text);
        const RectF r = at.rect(grp.y, width);
        // Several kinds can share a row, so the leftmost edge wins. With the right edge at 200,
        // labels of 50 and 30 px give 148 and 168, and 148 is kept, 2 px clear of the wider label.
        const auto slot = edge.byBucket.try_emplace(key.first, edge.bookRight).first;
        slot->second = std::min(slot->second, edge.bookRight - width - 2);
        // Matched by the exact price of the group's first order plus side and stop flag, not by an
        // order's identity.
        const bool dragged = dragging && orderDrag.label.price == grp.price && orderDrag.label.stop == grp.stop &&
                             orderDrag.label.buy == grp.buy;
        const ThemeColor colour = labelColour(grp.buy, grp.stop, grp.stop && grp.whole);
        w.fillRound(r, 2, colour, dragged ? 0.35f : 1.0f);
        if (grp.local) w.strokeRound(r, 2, th::plq_local_edge, 1, dashStroke);
        drawText(w, text, r, dragged ? th::plq_ghost_text : th::plq_text, font, alignCentre);
        // The clickable area is the label at rest; the copy that follows the mouse is not
        // registered.
        orderLabelHits.push_back({id, r, grp.price, grp.stop, grp.buy, grp.orders});
        if (dragged) {
            const RectF moving = at.rect(orderDragRowY(g.body.top, g.body.bottom, rows.rowHeight), width);
            w.fillRound(moving, 2, colour, 1);
            w.strokeRound(moving, 2, th::plq_local_edge, 1, dashStroke);
            drawText(w, text, moving, th::plq_text, font, alignCentre);
        }
    }

    drawEdgeCounters(w, g, aboveCount, aboveUsd, true);
    drawEdgeCounters(w, g, belowCount, belowUsd, false);
    if (bound) drawPositionParts(w, g, panel, rows, edge);
    return edge;
}

void drawPositionParts(Win& w, const LadderGeom& g, Panel& panel, const OrderRows& rows, const PartsEdge& edge) {
    if (!(rows.step > 0) || !std::isfinite(rows.step) || !(rows.rowHeight > 0) || !std::isfinite(rows.rowHeight))
        return;
    SymbolInfo s;
    if (!panelSymbol(panel, s)) return;
    const double qty = posViewCached(panel).qty;
    // Less than half a size step counts as flat: with a step of 0.001 that is anything under
    // 0.0005. The test for 0 is needed for a step of 0, where the first one lets a flat position
    // pass.
    if (!(std::fabs(qty) >= s.step / 2) || qty == 0) return;
    const std::vector<FillMark> marks = fillHistory(panel, true);
    if (marks.empty()) return;
    const bool isLong = qty > 0;

    struct Parts {
        double adds = 0, cuts = 0;
    };
    // Rows are whole numbers held as doubles, so fills rounded to the same row compare equal as
    // keys. Fills use the rounding of orders, buys down and sells up.
    std::map<double, Parts> byRow;
    for (const FillMark& f : marks) {
        if (!std::isfinite(f.price) || !std::isfinite(f.usd)) continue;
        Parts& part = byRow[orderRow(f.price, rows.step, f.buy)];
        (f.adds ? part.adds : part.cuts) += f.usd;
    }
    // NaN equals nothing, so without a next tranche no box is outlined. A known price is rounded
    // as a buy for a long and as a sell for a short, like the fills that add to it.
    double nextRow = NAN;
    if (panel.avgMode > 1) {
        const auto next = nextTranchePrice.find(panel.id);
        if (next != nextTranchePrice.end() && std::isfinite(next->second))
            nextRow = orderRow(next->second, rows.step, isLong);
    }
    TextFormat* font = labelFont();
    for (const auto& [row, part] : byRow) {
        const double y = g.body.top + (static_cast<double>(rows.top) - row) * rows.rowHeight + rows.rowHeight / 2.0;
        if (!std::isfinite(y) || y < g.body.top || y > g.body.bottom) continue;
        // Starts left of the order labels of this row, or at the common right edge where there are
        // none.
        float right = edge.at(labelBucket(g, rows, y));
        const auto cy = static_cast<float>(y);
        const float top = cy - rows.rowHeight / 2, bottom = cy + rows.rowHeight / 2;
        if (part.adds > 0) {
            const std::wstring text = L"+" + dollars(part.adds);
            const float width = labelWidth(g, text);
            const RectF r{right - width, top, right, bottom};
            w.fillRound(r, 2, isLong ? th::fill_add_long : th::fill_add_short, 0.5f);
            if (row == nextRow) w.strokeRound(r, 2, th::fill_next, 2, nullptr);
            drawText(w, text, r, th::fill_text, font, alignCentre);
            // Moves the cuts to the left of the adds: from 148, an add box of 40 px covers 108 to
            // 148 and the cut box ends at 106. Without adds the cuts take the first place.
            right -= width + 2;
        }
        if (part.cuts > 0) {
            const std::wstring text = L"−" + dollars(part.cuts);
            const float width = labelWidth(g, text);
            const RectF r{right - width, top, right, bottom};
            w.fillRound(r, 2, th::fill_cut, 0.5f);
            drawText(w, text, r, th::fill_text, font, alignCentre);
        }
    }
}
