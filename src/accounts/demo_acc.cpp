/*
 * Simulates an exchange account in memory: orders rest in book, prints from the market fill them,
 * and the money moves between balance and positions. limit, stop and positionSl add to book
 * without filling; onTrade later matches each print against it. market and close fill at once,
 * through takeBook, which spreads a taker's quantity over the shown levels. These paths and
 * onTrade's own limit fills end in applyFill, where fee, profit and average entry are booked. The
 * state is shared under mu, which has to be recursive because methods call one another with it
 * held; bookOf is called before mu is taken.
 */
#include "accounts/demo_acc.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/format.h"
#include "core/journal.h"
#include "core/markets.h"
#include "core/texts.h"

DemoAcc demoAcc;

namespace {

// Fees are fractions of price times quantity: a taker's fill of 1 at 100 costs 0.05, a maker's
// 0.02.
constexpr double takerFee = 0.0005;
constexpr double makerFee = 0.0002;
constexpr double sizeSlack = 1e-9;   // relative: a print "covers" an order it misses by rounding only

const char* sideText(bool buy) { return buy ? "BUY" : "SELL"; }

std::string priceOf(const SymbolInfo& s, double price) {
    return priceText(s.tick, s.sigDigits, s.maxDecimals, price);
}

// A market index outside the table counts as not spot, so the range checks must come before the
// lookup.
bool isSpot(Exch m) { return m >= 0 && m < marketCount && marketTable[m].spot; }

// A price or quantity an order can be booked with.
bool usable(double v) { return std::isfinite(v) && v > 0; }

// The refusal of an order without a usable price or quantity.
std::string noPriceText(const SymbolInfo& s, bool buy, double price, double qty) {
    return "ОШИБКА " + symbolLabel(s) + ": " + sideText(buy) + " — нет цены или объёма (цена " + priceOf(s, price) +
           ", объём " + numStr(qty) + "); заявка не отправлена";
}

// Books a taker's fill of qty against the levels (consumed): one fill per
// level taken; without levels one fill at the fallback price. The average
// price of what was booked.
double takeBook(DemoAcc& acc, const std::string& key, bool buy, double qty, double fallback,
                std::vector<DemoLevel>& levels) {
    // The walk reduces the caller's levels, so a second taker given the same vector gets only what
    // this one left.
    const std::vector<DemoLevel> parts = demoWalk(levels, qty);
    if (parts.empty()) {
        acc.applyFill(key, buy, fallback, qty, takerFee);
        return fallback;
    }
    double cost = 0, taken = 0;
    for (const DemoLevel& part : parts) {
        // Each part is booked separately, so onFill runs once per level and the position's entry
        // averages over the parts.
        acc.applyFill(key, buy, part.price, part.qty, takerFee);
        cost += part.price * part.qty;
        taken += part.qty;
    }
    // The divisor is above zero because demoWalk returns parts of usable quantity only. 0.5 at
    // 100.1 and 0.7 at 100.2 give 120.19 / 1.2, about 100.158.
    return cost / taken;
}

// The shown levels of both sides, asks first, when the hook is installed.
struct BothSides {
    std::vector<DemoLevel> asks, bids;
    // Chosen by the taker's side: a buy takes the asks, a sell the bids.
    std::vector<DemoLevel>& of(bool buy) { return buy ? asks : bids; }
};
BothSides bothSides(const DemoAcc& acc, const SymbolInfo& s) {
    BothSides b;
    if (acc.bookOf) {
        b.asks = acc.bookOf(s, true);
        b.bids = acc.bookOf(s, false);
    }
    return b;
}

// A stop waits for the price to move against its side and a limit for it to come to its side: a
// buy stop at 100 is touched from 100 up, a buy limit at 100 from 100 down. A NaN price fails
// every comparison and touches nothing.
bool touches(const DemoOrder& o, double x) {
    return o.stop ? (o.buy ? x >= o.price : x <= o.price) : (o.buy ? x <= o.price : x >= o.price);
}

}  // namespace

std::vector<DemoLevel> demoWalk(std::vector<DemoLevel>& levels, double qty) {
    std::vector<DemoLevel> parts;
    // Counts the levels at the front that are used up or unusable; they are erased together at the
    // end, so indexes stay valid during the walk.
    std::size_t used = 0;
    while (qty > 0 && used < levels.size()) {
        DemoLevel& l = levels[used];
        if (!usable(l.price) || !usable(l.qty)) {
            ++used;
            continue;
        }
        const double take = std::min(qty, l.qty);
        parts.push_back({l.price, take});
        qty -= take;
        l.qty -= take;
        // A level taken in part stays at the front with its remainder. So if qty is still above
        // zero after the loop, no level is left: 5 against {10, 1} and {11, 2} gives {10, 1} and
        // {11, 2}, and the last part then grows to 4.
        if (l.qty <= 0) ++used;
    }
    // Beyond the shown levels (every one used up): the rest at the deepest.
    if (qty > 0 && !parts.empty()) parts.back().qty += qty;
    levels.erase(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(used));
    return parts;
}

bool DemoAcc::isLive() const { return false; }

std::vector<UOrder> DemoAcc::orders(const SymbolInfo& s) {
    std::lock_guard lock(mu);
    const std::string key = s.key();
    std::vector<UOrder> out;
    // The number goes out as text in the id, and cancelList finds the order again by that same
    // text.
    for (const DemoOrder& o : book)
        if (o.key == key)
            out.push_back({std::to_string(o.no), o.buy, o.price, o.qty, o.stop, o.whole, false, false, o.reduce});
    return out;
}

AccPos DemoAcc::position(const SymbolInfo& s) {
    std::lock_guard lock(mu);
    AccPos r;
    r.valid = true;
    // find, not operator[], so that asking about a symbol never traded adds no entry to positions.
    auto it = positions.find(s.key());
    if (it == positions.end()) return r;
    const DemoPos& p = it->second;
    r.qty = p.qty;
    r.realised = p.realised;
    // A flat position leaves here, before the division by its quantity below.
    if (p.qty == 0) return r;
    r.entry = p.entry;
    // The price at which closing would bring back what the position has realised so far, fees
    // included and the closing fee left out. Long 2 from 175 with openRealised 9.47 breaks even at
    // 170.265; the signed quantity makes the same formula work for a short.
    r.breakEven = p.entry - p.openRealised / p.qty;
    const int lev = leverage(s);
    if (!isSpot(s.market) && lev > 0) {
        // The estimate puts liquidation where 95% of the margin is lost: at 10x the distance is
        // 0.095, so an entry of 100 gives 90.5 for a long and 109.5 for a short.
        const double l = 0.95 / lev;
        r.liq = p.qty > 0 ? p.entry * (1 - l) : p.entry * (1 + l);
    }
    return r;
}

// Nothing is matched here: even a limit priced through the market waits in book for the next
// onTrade or onPrice.
void DemoAcc::limit(const SymbolInfo& s, bool buy, double price, double qty, Reduce reduce) {
    std::lock_guard lock(mu);
    if (!usable(price) || !usable(qty)) {
        note(s, noPriceText(s, buy, price, qty), true);
        return;
    }
    book.push_back({nextNo++, s.key(), buy, price, qty, false, false, reduce == Reduce::Yes});
    noteQuiet(s, std::string(sideText(buy)) + " лимит " + symbolLabel(s) + " " + numStr(qty) + " @ " + priceOf(s, price),
              false);
}

void DemoAcc::market(const SymbolInfo& s, bool buy, double qty, double refPrice, Reduce reduce) {
    // Before the account's lock: the hook reads the market under its own.
    std::vector<DemoLevel> levels = bookOf ? bookOf(s, buy) : std::vector<DemoLevel>{};
    std::lock_guard lock(mu);
    // Non-finite first: a NaN or an infinite price fails "> 0" as well, and
    // would go without a word.
    if (!std::isfinite(refPrice) || !std::isfinite(qty)) {
        note(s, noPriceText(s, buy, refPrice, qty), true);
        return;
    }
    if (!(refPrice > 0)) return;
    if (reduce == Reduce::Yes) {
        const DemoPos& p = positions[s.key()];
        const bool closes = (buy && p.qty < 0) || (!buy && p.qty > 0);
        // Reduce-only is capped at the position: selling 3 against a long of 1 becomes 1. When
        // flat, or on the side that would grow the position, it becomes 0 and the next check drops
        // the order without a note.
        qty = closes ? std::min(qty, std::fabs(p.qty)) : 0;
    }
    if (!(qty > 0)) return;
    const double at = takeBook(*this, s.key(), buy, qty, refPrice, levels);
    noteQuiet(s, std::string(sideText(buy)) + " рынок " + symbolLabel(s) + " " + numStr(qty) + " @ " + priceOf(s, at),
              false);
}

void DemoAcc::stop(const SymbolInfo& s, bool buy, double trigger, double qty, double, Reduce reduce) {
    std::lock_guard lock(mu);
    if (!usable(trigger) || !usable(qty)) {
        note(s, noPriceText(s, buy, trigger, qty), true);
        return;
    }
    book.push_back({nextNo++, s.key(), buy, trigger, qty, true, false, reduce == Reduce::Yes});
    noteQuiet(s, std::string("Стоп ") + sideText(buy) + " " + symbolLabel(s) + " " + numStr(qty) + " @ " + priceOf(s, trigger),
              false);
}

void DemoAcc::positionSl(const SymbolInfo& s, double trigger, double) {
    std::lock_guard lock(mu);
    const std::string key = s.key();
    const double q = positions[key].qty;
    // Less than half a quantity step counts as no position: with a step of 0.001, anything under
    // 0.0005.
    if (std::fabs(q) < 0.5 * s.step) {
        note(s, "SL: нет позиции", false);
        return;
    }
    // Checked before the old stops are erased, so a refused trigger leaves the existing protection
    // in place.
    if (!usable(trigger)) {
        note(s, noPriceText(s, q < 0, trigger, std::fabs(q)), true);
        return;
    }
    // The stop trades against the position: a short is closed by a buy, a long by a sell.
    const bool buy = q < 0;
    std::erase_if(book, [&](const DemoOrder& o) { return demoSlMatch(o, key, buy); });
    // Flagged as stop, whole and reduce. The quantity is today's position; onTrade brings it up to
    // date later and uses the live position when the stop fires.
    book.push_back({nextNo++, key, buy, trigger, std::fabs(q), true, true, true});
    noteQuiet(s, "SL @ " + priceOf(s, trigger) + " — на всю позицию " + symbolLabel(s), false);
}

// The open upper bound keeps neighbouring ranges apart: an order at 100.2 is outside [100.1,
// 100.2) and inside [100.2, 100.3).
bool demoRangeMatch(const DemoOrder& o, const std::string& key, double lo, double hi, bool stopsOnly) {
    return o.key == key && o.price >= lo && o.price < hi && (!stopsOnly || o.stop);
}

// A whole-position stop matches whatever its side, so one left from a long is also replaced after
// the position has turned short.
bool demoSlMatch(const DemoOrder& o, const std::string& key, bool buy) {
    return o.key == key && (o.whole || (o.stop && o.buy == buy));
}

void DemoAcc::cancelRange(const SymbolInfo& s, double lo, double hi, bool stopsOnly) {
    std::lock_guard lock(mu);
    const std::string key = s.key();
    const auto n = std::erase_if(book, [&](const DemoOrder& o) { return demoRangeMatch(o, key, lo, hi, stopsOnly); });
    if (n > 0) noteQuiet(s, "Снято заявок: " + std::to_string(n), false);
}

void DemoAcc::cancelList(const SymbolInfo& s, const std::vector<UOrder>& list) {
    std::lock_guard lock(mu);
    const std::string key = s.key();
    const auto listed = [&list](const DemoOrder& o) {
        const std::string no = std::to_string(o.no);
        return std::any_of(list.begin(), list.end(), [&no](const UOrder& u) { return u.id == no; });
    };
    // The symbol is checked along with the number; the price and side in the list play no part.
    // Numbers no longer in book are passed over.
    const auto n = std::erase_if(book, [&](const DemoOrder& o) { return o.key == key && listed(o); });
    if (n > 0) noteQuiet(s, "Снято заявок: " + std::to_string(n), false);
}

// Stops are excluded, so a stop resting at the same price as a limit is not moved in its place.
bool demoMoveMatch(const DemoOrder& o, const SymbolInfo& s, const std::string& key, bool buy, double from) {
    return o.key == key && !o.stop && o.buy == buy && std::fabs(o.price - from) < orderHalfWindow(s, from);
}

void DemoAcc::move(const SymbolInfo& s, bool buy, double from, double to, double qty, Reduce reduce) {
    std::lock_guard lock(mu);
    if (!usable(to) || !usable(qty)) {
        note(s, noPriceText(s, buy, to, qty), true);
        return;
    }
    const std::string key = s.key();
    const auto it =
        std::find_if(book.begin(), book.end(), [&](const DemoOrder& o) { return demoMoveMatch(o, s, key, buy, from); });
    if (it == book.end()) {
        note(s, noOrderToMove(s, from), false);
        return;
    }
    // The order itself moves, with its number: the others at its old price stay.
    it->price = to;
    // The order is changed where it stands in book, so it also keeps its turn when onTrade shares
    // out a print.
    it->qty = qty;
    it->reduce = reduce == Reduce::Yes;
    noteQuiet(s, std::string(sideText(buy)) + " лимит " + symbolLabel(s) + " " + numStr(qty) + ": " + priceOf(s, from) +
                     " → " + priceOf(s, to),
              false);
}

// close and onTrade call this with mu already held. It removes whole-position stops too.
void DemoAcc::cancelAll(const SymbolInfo& s) {
    std::lock_guard lock(mu);
    const std::string key = s.key();
    if (std::erase_if(book, [&](const DemoOrder& o) { return o.key == key; }) > 0)
        noteQuiet(s, "Заявки " + symbolLabel(s) + " сняты", false);
}

void DemoAcc::cancelStops(const SymbolInfo& s) {
    std::lock_guard lock(mu);
    const std::string key = s.key();
    if (std::erase_if(book, [&](const DemoOrder& o) { return o.key == key && o.stop; }) > 0)
        noteQuiet(s, "Стопы " + symbolLabel(s) + " сняты", false);
}

void DemoAcc::close(const SymbolInfo& s, std::function<double(bool)> bookPrice) {
    // Both sides are read because the side needed depends on the position, which is known only
    // once the lock is held.
    BothSides book = bothSides(*this, s);
    std::lock_guard lock(mu);
    // Runs before the position and price are looked at, so the symbol's orders are gone even when
    // nothing can be closed.
    cancelAll(s);
    const std::string key = s.key();
    const double q = positions[key].qty;
    if (q == 0) {
        note(s, "Нет позиции", false);
        return;
    }
    std::vector<DemoLevel>& levels = book.of(q < 0);
    // The best shown level comes first, then the caller's price, then NAN, which fails the test
    // below and leaves the position open.
    const double p = !levels.empty() ? levels.front().price : bookPrice ? bookPrice(q < 0) : NAN;
    if (p > 0 && std::isfinite(p)) {
        const double at = takeBook(*this, key, q < 0, std::fabs(q), p, levels);
        noteQuiet(s, "CLOSE " + symbolLabel(s) + " @ " + priceOf(s, at), false);
    } else if (journal) {
        journal->add("CLOSE: нет цены стакана", true, false, "");
    }
}

void DemoAcc::sync(const SymbolInfo& s) {
    noteQuiet(s, "Демо: позиция и так своя — «Синхр.» нужна в боевом режиме", false);
}

void DemoAcc::hidePosition(const SymbolInfo& s) {
    std::lock_guard lock(mu);
    const std::string key = s.key();
    auto it = positions.find(key);
    if (it == positions.end() || it->second.qty == 0) {
        if (journal) journal->add("Нет позиции", false, false, "");
        return;
    }
    // No fill is booked, so balance and realised stay as they were. openRealised is left too;
    // applyFill clears it when the next position opens.
    it->second.qty = 0;
    it->second.entry = 0;
    std::erase_if(book, [&](const DemoOrder& o) { return o.key == key && o.whole; });
    noteQuiet(s, "Позиция " + symbolLabel(s) + " сброшена без сделки", false);
}

// An infinite size is never used up, so each limit the price touches fills whole.
void DemoAcc::onPrice(const SymbolInfo& s, double x) { onTrade(s, x, std::numeric_limits<double>::infinity()); }

// Fires touched orders one at a time, going back to the start of book after each, because a fill
// changes the position that reduce-only and whole-position orders are measured against. The loop
// ends because each firing either erases its order or uses up the print, after which no limit
// fires.
void DemoAcc::onTrade(const SymbolInfo& s, double x, double size) {
    const std::string key = s.key();
    // The book is read before the account's lock, and only when a stop fires.
    bool stopFires = false;
    if (bookOf) {
        std::lock_guard lock(mu);
        for (const DemoOrder& o : book) stopFires = stopFires || (o.key == key && o.stop && touches(o, x));
    }
    BothSides levels = stopFires ? bothSides(*this, s) : BothSides{};
    std::lock_guard lock(mu);
    // Recorded even when no order is touched: equity values open positions at this price.
    lastPx[key] = x;
    double left = size > 0 ? size : 0;   // of the print, for the limits; NaN: none
    bool wholeFired = false;
    // Whether the last pass over the book, the one that fired nothing, met a
    // whole-position stop of the symbol: without one the follow-up below has
    // nothing to do, and a trade that fills nothing reads the book once.
    bool wholeResting = false;
    for (std::size_t i = 0; i < book.size();) {
        const DemoOrder& o = book[i];
        if (o.key != key) {
            ++i;
            continue;
        }
        if (!touches(o, x) || (!o.stop && !(left > 0))) {
            wholeResting = wholeResting || o.whole;
            ++i;
            continue;
        }
        // A copy, because the erase below would leave the reference pointing at a different order
        // or past the end.
        const DemoOrder fired = o;
        DemoPos& p = positions[key];
        // A whole-position stop goes by the live position, since its stored quantity may lag
        // behind a fill made after the last update.
        double q = fired.whole ? std::fabs(p.qty) : fired.qty;
        if (fired.reduce) {
            const bool reduces = fired.buy ? p.qty < 0 : p.qty > 0;
            // An order that cannot reduce gets 0: it still leaves book and is noted with quantity
            // 0, but no fill is booked.
            q = reduces ? std::min(q, std::fabs(p.qty)) : 0;
        }
        // A limit takes no more than the print has left (within rounding);
        // the rest rests.
        const bool rests = !fired.stop && q > left * (1 + sizeSlack);
        if (rests) q = left;
        if (rests) book[i].qty -= q;
        else book.erase(book.begin() + static_cast<std::ptrdiff_t>(i));
        // Stops do not use up the print. The floor at 0 is needed because the slack lets q exceed
        // left by a hair.
        if (!fired.stop) left = std::max(0.0, left - q);
        double fillPx = fired.stop ? x : fired.price;
        if (q > 0) {
            // levels is shared by all stops fired by this print, so a later one takes what the
            // earlier ones left.
            if (fired.stop) fillPx = takeBook(*this, key, fired.buy, q, x, levels.of(fired.buy));
            else applyFill(key, fired.buy, fillPx, q, makerFee);
            if (journal) journal->noteFill(key);
        }
        const char* kind = fired.whole ? "SL сработал " : fired.stop ? "Стоп сработал " : "Исполнено ";
        noteQuiet(s,
                  std::string(kind) + (fired.buy ? "BUY " : "SELL ") + symbolLabel(s) + " " + numStr(q) + " @ " +
                      priceOf(s, fillPx) + (rests ? ", осталось " + numStr(fired.qty - q) : ""),
                  false);
        wholeFired = wholeFired || fired.whole;
        wholeResting = false;
        i = 0;
    }
    if (wholeFired) cancelAll(s);
    const double a = positions[key].qty;
    if (wholeFired || !wholeResting) return;
    // The whole-position stop follows the position: a long of 2 that sold 0.5 gets a stop of 1.5,
    // and a flat symbol loses its stop.
    if (std::fabs(a) < 1e-12)
        std::erase_if(book, [&](const DemoOrder& o) { return o.key == key && o.whole; });
    else
        for (DemoOrder& o : book)
            if (o.key == key && o.whole) o.qty = std::fabs(a);
}

AccEquity DemoAcc::equity(Exch) {
    std::lock_guard lock(mu);
    double e = balance;
    for (const auto& [key, p] : positions) {
        if (p.qty == 0) continue;
        auto px = lastPx.find(key);
        // The signed quantity serves both directions: short 2 from 100 with the last price at 95
        // adds 10. A symbol with no price seen yet adds nothing.
        if (px != lastPx.end()) e += p.qty * (px->second - p.entry);
    }
    return {e, balance};
}

void DemoAcc::setLeverage(const SymbolInfo& s, int n) {
    {
        std::lock_guard lock(mu);
        leverageByKey[s.key()] = n;
    }
    note(s, "Плечо " + symbolLabel(s) + ": " + std::to_string(n) + "x", false);
}

int DemoAcc::leverage(const SymbolInfo& s) {
    std::lock_guard lock(mu);
    auto it = leverageByKey.find(s.key());
    // A leverage that was set wins on spot as well; the defaults apply only to symbols without
    // one.
    if (it != leverageByKey.end()) return it->second;
    return isSpot(s.market) ? 1 : 10;
}

// Needs a quantity above zero, which the callers check. Worked through for a flip: long 1 from
// 100, then a sell of 2 at 110, closes 1 for a profit of 10 and leaves a short of 1 with entry
// 110.
void DemoAcc::applyFill(const std::string& key, bool buy, double price, double qty, double feeRate) {
    std::lock_guard lock(mu);
    const double notional = price * qty;
    const double fee = notional * feeRate;
    // The hook runs with mu held and before balance and position change, so it sees the state from
    // before the fill.
    if (onFill) onFill(key, buy, price, qty, fee);
    DemoPos& p = positions[key];
    // A full close and hidePosition both leave the old figure in place; it is cleared here, before
    // the opening fee is charged to the new position.
    if (p.qty == 0) p.openRealised = 0;
    balance -= fee;
    p.realised -= fee;
    p.openRealised -= fee;
    const double sgn = buy ? qty : -qty;
    if (p.qty == 0 || (p.qty > 0) == (sgn > 0)) {
        // Weighted average: 1 at 100 plus 3 at 200 gives 700 / 4 = 175. From flat the old part is
        // zero and the entry is the fill price.
        p.entry = (p.entry * std::fabs(p.qty) + notional) / (qty + std::fabs(p.qty));
        p.qty += sgn;
        return;
    }
    // Only the part that offsets the position earns profit; anything beyond it opens the other
    // side.
    const double closed = std::min(std::fabs(p.qty), std::fabs(sgn));
    double pnl = (price - p.entry) * closed;
    if (p.qty < 0) pnl = -pnl;
    balance += pnl;
    p.realised += pnl;
    p.openRealised += pnl;
    p.qty += sgn;
    // Snaps rounding residue to an exact 0, which the qty == 0 tests elsewhere rely on: 0.3 - 0.1
    // - 0.2 does not come out as 0 in doubles.
    if (std::fabs(p.qty) < 1e-12) {
        p.qty = 0;
        p.entry = 0;
    } else if ((p.qty > 0) == (sgn > 0)) {
        // The fill went past zero, so what remains is a new position at this price. The whole
        // fill's fee stays in realised and is not carried into the new break-even.
        p.entry = price;
        p.openRealised = 0;
    }
}

void DemoAcc::reset() {
    Journal* j;
    {
        std::lock_guard lock(mu);
        // Leverage, last prices and nextNo are kept, so order numbers from before the reset are
        // not used again.
        balance = startBalance;
        book.clear();
        positions.clear();
        // The pointer is copied under the lock so that it can be used after the lock is released.
        j = journal;
    }
    // Outside the account's lock: the journal's listener writes the log.
    if (j) j->add("Демо-счёт сброшен", false, true, "");
}

void demoResetAnswered(Answer answer) {
    if (answer == Answer::Yes) demoAcc.reset();
}
