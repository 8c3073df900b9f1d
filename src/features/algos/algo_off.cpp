/*
 * Takes an algorithm out of the records kept under its panel id and turns those records into
 * cancels. algoOffInto removes the records and appends the cancels to a list, and algoOff sends
 * that list afterwards, so the records are already gone when the requests leave. algoFollowCoin
 * instead files the records under another ladder of the same coin and falls back to algoOff when
 * there is none. The records are global maps keyed by panel id plus one flat list of front orders,
 * so a new kind of record has to be handled in both algoOffInto and algoFollowCoin.
 */
#include "features/algos/algo_off.h"

#include <algorithm>
#include <cmath>

#include "accounts/acc.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/markets.h"
#include "core/mono_clock.h"
#include "features/algos/algo_edit.h"
#include "features/algos/algo_hist.h"
#include "features/algos/algo_runtime.h"
#include "features/algos/algo_state.h"
#include "features/telegram/tg_notices.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"
#include "marketdata/feed_starter.h"
#include "settings/tg_bot_state.h"
#include "ui/shared_geometry.h"
#include "ui/text_table.h"

std::function<bool(void*, const std::wstring&, const std::wstring&)> algoAskHook;

namespace {

// Strict, so a price exactly half away does not match; a NaN on either side gives false too.
bool near(double a, double b, double half) { return std::fabs(a - b) < half; }

// Which of the symbol's orders sit on a level of the ladder: same side,
// neither a stop nor a whole-position stop, strictly within half a step of
// a resting level's price or second price, or of a filled level's price.
std::vector<UOrder> ladderPicks(const SymbolInfo& s, const AlgoLadder& ladder, const std::vector<UOrder>& orders) {
    std::vector<UOrder> picked;
    for (const UOrder& o : orders) {
        if (o.stop || o.whole) continue;
        // The step is taken at the order's own price, not at the level's.
        const double half = algoStep(s, o.price) / 2;
        bool match = std::any_of(ladder.resting.begin(), ladder.resting.end(), [&](const AlgoLevel& l) {
            return l.buy == o.buy && (near(l.price, o.price, half) || (std::isfinite(l.price2) && near(l.price2, o.price, half)));
        });
        if (!match)
            match = std::any_of(ladder.filled.begin(), ladder.filled.end(),
                                [&](const AlgoFilledLevel& l) { return l.buy == o.buy && near(l.price, o.price, half); });
        if (match) picked.push_back(o);
    }
    return picked;
}

// Silent unless the bot is active, a chat is set, the first notify switch is on and the bot did
// not ask for the switch-off itself. A panel without a symbol sends nothing either.
void notifyOff(const Panel& p, std::string_view reason) {
    if (!tgActive.load() || tgState.chat == 0 || !tgState.notify[0] || tgBot.ownOff) return;
    SymbolInfo s;
    if (!panelSymbol(p, s)) return;
    notifyOnce("⏹ <b>" + htmlEscape(algoKindOf(s)) + "</b> выкл. · " + htmlEscape(symbolText(s)) + " — " +
               htmlEscape(reason));
}

// Releases the market state of each watched symbol not yet marked done, so it has to run before
// the watch record is erased.
void giveBack(const AlgoWatch& w) {
    for (const AlgoWatched& x : w.watched)
        if (!x.done) marketStateRelease(algoCoinKey(x.symbol));
}

// Files one entry under another id. The value is moved out and the old entry erased before the
// insert, since an insert may invalidate the iterator in some map types. An entry already under
// the target id is overwritten; with no source entry the target stays as it is.
template <class Map>
void moveEntry(Map& m, std::int32_t from, std::int32_t to) {
    const auto it = m.find(from);
    if (it == m.end()) return;
    auto value = std::move(it->second);
    m.erase(it);
    m.insert_or_assign(to, std::move(value));
}

}  // namespace

// With a step of 0.1, a price of 100 gives lo 99.95 and hi 100.05.
AlgoCancel algoCancelAt(const SymbolInfo& s, double price, AlgoCancel::What what) {
    const double half = algoStep(s, price) / 2;
    AlgoCancel c;
    c.symbol = s;
    c.what = what;
    c.lo = price - half;
    c.hi = price + half;
    return c;
}

bool algoCancelTakes(const AlgoCancel& c, const UOrder& o) {
    switch (c.what) {
        // Half open, so an order priced exactly at hi is left to the range above.
        case AlgoCancel::What::Range: return c.lo <= o.price && o.price < c.hi;
        case AlgoCancel::What::Stops: return (o.stop || o.whole) && c.lo <= o.price && o.price < c.hi;
        case AlgoCancel::What::Listed:
            return std::any_of(c.orders.begin(), c.orders.end(), [&](const UOrder& x) {
                // Once either order has an id, the ids alone decide, and an order with an id never
                // matches one without. Side and exact price count only when both ids are empty.
                if (!x.id.empty() || !o.id.empty()) return x.id == o.id;
                return x.buy == o.buy && x.price == o.price;
            });
    }
    return false;
}

void algoCancelSend(const AlgoCancel& c) {
    Acc& acc = accountOfSymbol(c.symbol);
    if (c.what == AlgoCancel::What::Listed)
        acc.cancelList(c.symbol, c.orders);
    else
        acc.cancelRange(c.symbol, c.lo, c.hi, c.what == AlgoCancel::What::Stops);
}

// Cancels are appended to what the caller's list already holds, in a fixed order: front orders,
// position stop, ladder, exit, watch. Whether the id was on is noted as it is erased, because only
// the history entry and the notice depend on it; records and cancels are handled either way.
void algoOffInto(std::int32_t id, std::string_view reason, std::vector<AlgoCancel>& cancels) {
    const bool wasOn = algoOnSet.erase(id) != 0;
    algoStartedAt.erase(id);
    algoAux.erase(id);
    const Panel* panel = panelOf(id);
    SymbolInfo s;
    // The position, ladder and exit cancels below take their symbol from the panel, so they are
    // left out when it is gone or shows none. Front orders and watches carry their own symbol and
    // need no panel.
    const bool shown = panel && panelSymbol(*panel, s);
    if (panel && wasOn) {
        algoHistAdd(panel, false, reason);
        notifyOff(*panel, reason);
    }
    // Orders in front of densities: each on its own symbol copy.
    for (auto it = algoFrontOrders.begin(); it != algoFrontOrders.end();) {
        if (it->panelId != id) {
            ++it;
            continue;
        }
        // Without a finite price there is no range to cancel, and the record is just dropped.
        if (std::isfinite(it->price)) cancels.push_back(algoCancelAt(it->symbol, it->price, AlgoCancel::What::Range));
        // erase returns the next element, so this branch must not advance the iterator as well.
        it = algoFrontOrders.erase(it);
    }
    if (const auto it = algoPositions.find(id); it != algoPositions.end()) {
        if (shown && std::isfinite(it->second.stopPrice))
            cancels.push_back(algoCancelAt(s, it->second.stopPrice, AlgoCancel::What::Stops));
        algoPositions.erase(it);
    }
    if (const auto it = algoLadders.find(id); it != algoLadders.end()) {
        if (shown) {
            AlgoCancel c;
            c.symbol = s;
            c.what = AlgoCancel::What::Listed;
            // Picked from the account's current orders while the ladder record still exists. The
            // cancel is added even when nothing matched.
            c.orders = ladderPicks(s, it->second, accountOfSymbol(s).orders(s));
            cancels.push_back(std::move(c));
        }
        algoLadders.erase(it);
    }
    if (const auto it = algoExits.find(id); it != algoExits.end()) {
        if (shown && std::isfinite(it->second.price))
            cancels.push_back(algoCancelAt(s, it->second.price, AlgoCancel::What::Range));
        algoExits.erase(it);
    }
    if (const auto it = algoWatches.find(id); it != algoWatches.end()) {
        if (std::isfinite(it->second.price))
            cancels.push_back(algoCancelAt(it->second.symbol, it->second.price, AlgoCancel::What::Range));
        // The order matters: the states are released while the record still lists their symbols,
        // then the record goes, and the rebuild runs on the watches that are left.
        giveBack(it->second);
        algoWatches.erase(it);
        algoWatchedRebuild();
    }
    algoHighlight.erase(id);
    // Written for an algorithm that was not on as well.
    appJournal.add(reason, false, true);
}

void algoOff(std::int32_t id, std::string_view reason) {
    std::vector<AlgoCancel> cancels;
    algoOffInto(id, reason, cancels);
    for (const AlgoCancel& c : cancels) algoCancelSend(c);
}

void algoOffConcernedBy(std::string_view key, std::string_view reason) {
    const std::set<std::int32_t> running = algoOnSet;   // switching off changes the set
    for (std::int32_t id : running) {
        const Panel* p = panelOf(id);
        // An id whose panel is gone or shows no market is passed over and stays in the running
        // set.
        if (p && p->market && algoCfgConcerns(key, p->key)) algoOff(id, reason);
    }
}

void algoOffFromList(std::int32_t panelId) { algoOff(panelId, offFromListReason); }

std::int32_t otherLadderOf(std::int32_t panelId, const std::vector<std::int32_t>& excluded) {
    const Panel* self = panelOf(panelId);
    if (!self || !self->market) return 0;
    for (const auto& [id, p] : panelRegistry) {
        if (id == panelId || !p || std::find(excluded.begin(), excluded.end(), id) != excluded.end()) continue;
        if (algoLadderOf(*p, self->key)) return id;
    }
    return 0;
}

void algoFollowCoin(std::int32_t panelId) {
    const auto found = panelRegistry.find(panelId);
    if (found == panelRegistry.end()) return;
    if (algoOnSet.count(panelId)) {
        const std::int32_t other = otherLadderOf(panelId);
        if (other != 0) {
            // A move makes no history entry, notice or cancel: the orders stay on the exchange and
            // only the id their records are filed under changes.
            algoOnSet.erase(panelId);
            algoOnSet.insert(other);
            moveEntry(algoStartedAt, panelId, other);
            moveEntry(algoAux, panelId, other);
            moveEntry(algoHighlight, panelId, other);
            moveEntry(algoPositions, panelId, other);
            moveEntry(algoLadders, panelId, other);
            moveEntry(algoExits, panelId, other);
            moveEntry(algoWatches, panelId, other);
            // Front orders name their panel inside each element, so they are relabelled in place.
            for (AlgoFrontOrder& o : algoFrontOrders)
                if (o.panelId == panelId) o.panelId = other;
            appJournal.add(movedText, false, true);
        } else {
            // Has to run before the panel leaves the registry below: algoOff looks the panel up
            // for the history entry, the notice and the symbol of its cancels.
            algoOff(panelId, lastLadderReason);
        }
    }
    // The panel lets go of its market slot as it is destroyed; a replay
    // panel's player goes with it.
    panelRegistry.erase(panelId);
}

std::wstring algoCloseQuestion(const std::string& coins) {
    if (coins.empty()) return {};
    return L"Работает алгоритм: " + toWide(coins) +
           L".\nДругого стакана этой монеты нет.\n\nЗакрыть, выключить алгоритм и снять его заявки?";
}

bool algoCloseLadderAsk(void* owner, const std::vector<std::int32_t>& ids) {
    std::string coins;
    for (std::int32_t id : ids) {
        const Panel* p = panelOf(id);
        // The whole closing set is passed as excluded, so a ladder that closes in the same go does
        // not count as a place to move to. Panels without a running algorithm add no coin to the
        // question.
        if (!algoOnSet.count(id) || !p || !p->market || otherLadderOf(id, ids) != 0) continue;
        SymbolInfo s;
        panelSymbol(*p, s);
        if (!coins.empty()) coins += ", ";
        coins += s.base.empty() ? s.symbol : s.base + "/" + s.quote;
    }
    if (coins.empty()) return true;
    // With no hook installed the result is false, and the panels stay open.
    return algoAskHook && algoAskHook(owner, tr(algoCloseQuestion(coins)), tr(L"Алгоритмы"));
}
