#include "ladder/order_drag.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/acc.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "ladder/ladder_geom.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"

OrderDrag orderDrag;

namespace {

bool inside(const RectF& r, float x, float y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

void refuse(const std::string& text, const std::string& key) { appJournal.add(text, false, false, key); }

// The price on the tick (or significant digit) nearest to p.
double onStep(const SymbolInfo& s, double p) {
    const double step = priceStep(s, p);
    return step > 0 && std::isfinite(step) ? std::round(p / step) * step : p;
}

void cancelLabel(const SymbolInfo& s, const OrderLabelHit& label) {
    const double half = 0.5 * priceStep(s, label.price);
    servingAccount(s).cancelRange(s, label.price - half, label.price + half, label.stop);
}

// The drag's release over the rows: every order of the label shifted by the
// rows between the press and the release.
void moveLabel(Panel& p, const LadderGeom& g, const SymbolInfo& s, const OrderDrag& d, float y) {
    const double shift =
        p.priceAtY(g.body.top, g.body.bottom, y) - p.priceAtY(g.body.top, g.body.bottom, d.pressY);
    if (!std::isfinite(shift) || std::fabs(shift) < 0.5 * priceStep(s, d.label.price)) return;   // the same row
    const bool stop = d.label.stop || std::any_of(d.label.orders.begin(), d.label.orders.end(),
                                                 [](const UOrder& o) { return o.stop || o.whole; });
    if (stop) {
        refuse("Стоп перетаскиванием не переносится — снимите его и поставьте заново", p.key);
        return;
    }
    double bid = NAN, ask = NAN;
    {
        std::lock_guard lock(p.market->mu);
        p.market->bidAsk(bid, ask);
    }
    if (std::isnan(bid) || std::isnan(ask)) {
        refuse("Перенос: цен стакана нет — заявка осталась на месте", p.key);
        return;
    }
    std::vector<Acc::Move> moves;
    for (const UOrder& o : d.label.orders) {
        const double to = onStep(s, o.price + shift);
        if (!(to > 0) || !std::isfinite(to)) return;   // rows at or below 0 take no order
        // On the far side of the book the order would fill at once: a drag
        // moves a resting order, it never trades.
        if (o.buy ? to >= ask : to <= bid) {
            refuse(o.buy ? "Перенос покупки — только ниже аска" : "Перенос продажи — только выше бида", p.key);
            return;
        }
        moves.push_back({o.buy, o.price, to, o.qty, o.reduce ? Reduce::Yes : Reduce::No});
    }
    if (moves.empty()) return;
    Acc& acc = servingAccount(s);
    if (moves.size() == 1) {
        const Acc::Move& m = moves.front();
        acc.move(s, m.buy, m.from, m.to, m.qty, m.reduce);
    } else {
        acc.moveMany(s, moves);
    }
}

}  // namespace

bool orderDragHeld() { return orderDrag.panelId != 0; }

bool orderDragPress(const Panel& p, float x, float y) {
    for (const OrderLabelHit& hit : orderLabelHits) {
        if (hit.panelId != p.id || !inside(hit.rect, x, y)) continue;
        orderDrag = {p.id, hit, x, y, x, y, false};
        return true;
    }
    return false;
}

void orderDragMove(float x, float y) {
    if (!orderDragHeld()) return;
    orderDrag.x = x;
    orderDrag.y = y;
    if (std::hypot(x - orderDrag.pressX, y - orderDrag.pressY) > orderDragSlopPx) orderDrag.moved = true;
}

void orderDragRelease(float left, float top, float right, float bottom, Panel& p, float x, float y) {
    orderDragMove(x, y);
    const OrderDrag d = orderDrag;
    orderDrag = {};
    if (d.panelId == 0 || d.panelId != p.id) return;
    SymbolInfo s;
    if (!panelSymbol(p, s)) return;
    if (!d.moved) {
        cancelLabel(s, d.label);
        return;
    }
    LadderGeom g;
    ladderGeometry(g, left, top, right, bottom, p);
    if (inside(g.body, x, y)) moveLabel(p, g, s, d, y);
}

void orderDragDrop() { orderDrag = {}; }

float orderDragRowY(float bodyTop, float bodyBottom, float rowHeight) {
    if (!(rowHeight > 0)) return orderDrag.y;
    const float rows = std::max(1.0f, std::floor((bodyBottom - bodyTop) / rowHeight));
    const float row = std::clamp(std::floor((orderDrag.y - bodyTop) / rowHeight), 0.0f, rows - 1);
    return bodyTop + (row + 0.5f) * rowHeight;
}
