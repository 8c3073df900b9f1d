/*
 * Gathers the user's limit orders from open markets and from per-market lists read from the live
 * account, and cancels them. A read runs on detached workers, one thread a market where possible,
 * and each result replaces that market's list under the shared mutex. Collecting joins these lists
 * with the accounts' own orders and sorts the result for display. Cancelling takes one of two
 * ways: rows marked read go straight to the venue on a worker, the others through the account that
 * holds the order. The fin cancels at the end use the same venue route but leave the shared lists
 * alone.
 */
#include "features/limits/limits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>

#include "accounts/acc.h"
#include "accounts/live_acc.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/texts.h"
#include "core/thread_guard.h"
#include "features/fin/fin_read.h"
#include "ladder/order_route.h"
#include "marketdata/feed_starter.h"
#include "net/clock.h"
#include "venues/venue.h"

namespace {

// True from the moment a read is accepted until its worker has joined its threads, or until the
// worker failed to start. It keeps two reads from overlapping.
std::atomic<bool> reading{false};

void readSoon() {
    if (limitHooks().readSoon) limitHooks().readSoon();
}

// Builds the key symbolByKey takes, code and symbol joined by a colon. A market outside the table
// gives an empty code, so "BTCUSDT" becomes ":BTCUSDT" instead of indexing past the table.
std::string codeKey(Exch m, const std::string& symbol) {
    const char* code = m >= 0 && m < marketCount ? marketTable[m].code : "";
    return std::string(code) + ":" + symbol;
}

// The orders of an account's list that are limit orders of the user: no
// stops, no whole-position stops, nothing the program keeps itself.
void addAccountRows(std::vector<LimRow>& out, const SymbolInfo& s, const std::vector<UOrder>& orders, bool demo) {
    for (const UOrder& o : orders) {
        if (o.stop || o.whole || o.local) continue;
        LimRow r;
        r.info = s;
        r.id = o.id;
        r.buy = o.buy;
        r.price = o.price;
        r.qty = o.qty;
        // The filter above leaves stop, whole and local false here. Pending orders do pass and
        // keep their mark. The read flag is not set, which is what later sends the cancel through
        // the account.
        r.stop = o.stop;
        r.whole = o.whole;
        r.reduce = o.reduce;
        r.local = o.local;
        r.pending = o.pending;
        r.demo = demo;
        out.push_back(std::move(r));
    }
}

// Throws when there is no live account, so it has to be called inside a try block. The shared
// pointer keeps the connector alive for the length of the caller's call.
std::shared_ptr<Venue> connectorOf(Exch m) {
    LiveAcc* acc = liveAcc;
    if (!acc) throw LiveError("боевой счёт не создан");
    return acc->venueShared(m);
}

std::string priceWords(const LimRow& r) {
    return priceText(r.info.tick, r.info.sigDigits, r.info.maxDecimals, r.price);
}

// Runs on a worker. Announce silences the success line alone; a failure is journalled either way.
void cancelReadRow(const LimRow& row, bool announce) {
    try {
        connectorOf(row.info.market)->cancel(row.info, row.order());
        if (announce) appJournal.add("Лимитка снята: " + row.pair() + " " + priceWords(row), false, true, {});
    } catch (const std::exception& e) {
        appJournal.add("Лимитка не снята: " + row.pair() + " — " + e.what(), true, false, {});
    }
    // Reached after success and failure alike: limitCancel has already dropped the row from the
    // list, so after a failed cancel another read is what can bring it back.
    readSoon();
}

}  // namespace

// The id alone is not enough, since two instruments may use the same one. Price and quantity are
// left out, so a row still matches after its order was changed.
bool LimRow::operator==(const LimRow& o) const { return id == o.id && info.key() == o.info.key(); }
std::string LimRow::pair() const { return info.base.empty() ? info.symbol : info.base + "/" + info.quote; }
// Filled by position, so the values must stay in the order of UOrder's fields.
UOrder LimRow::order() const { return {id, buy, price, qty, stop, whole, local, pending, reduce}; }

LimitsByAcct& limitsByAcct() {
    static LimitsByAcct l;
    return l;
}

LimitHooks& limitHooks() {
    static LimitHooks h;
    return h;
}

bool limitsReadIdle() { return !reading.load(); }

void limitsReadAcct() {
    if (!liveAcc) return;
    // Test and set in one step: of two callers at once, one goes on and the other returns without
    // queuing anything.
    if (reading.exchange(true)) return;
    std::vector<Exch> markets = finLiveMarkets();
    std::vector<SymbolInfo> symbols = finReadSymbols();
    try {
        startDetached([markets = std::move(markets), symbols = std::move(symbols)] {
            runGuarded("лимитки: чтение счетов", [&] {
                std::vector<std::thread> threads;
                for (Exch m : markets) {
                    try {
                        threads.emplace_back([m, &symbols] {
                            runGuarded("лимитки: чтение счёта", [&] { limitsReadOne(m, symbols); });
                        });
                    } catch (const std::exception&) {
                        // When no thread can be started, the market is read here on the worker,
                        // later than the others but not skipped.
                        limitsReadOne(m, symbols);
                    }
                }
                // The threads hold a reference to this worker's symbols, so they must end before
                // the lambda does.
                for (std::thread& t : threads) t.join();
            });
            // Taken while the run still holds the flag: once it is clear the
            // hooks may change under a finished run.
            const std::function<void()> invalidate = limitHooks().invalidateAll;
            reading = false;
            // Called after the flag is cleared, so a read requested from the hook is not turned
            // away.
            if (invalidate) invalidate();
        });
    } catch (const std::exception&) {
        reading = false;
    }
}

void limitsReadOne(Exch m, const std::vector<SymbolInfo>& symbols) {
    LiveAcc* acc = liveAcc;
    if (!acc) return;
    const std::int64_t pause = acc->pauseUntil(m);
    // A market under a pause is not asked until the pause has run out; its previous list stays.
    if (pause != 0 && pause > systemNowMs()) return;
    std::vector<OpenOrderRow> got;
    try {
        got = acc->venueShared(m)->allOpenOrders(m, symbols);
    } catch (const std::exception&) {
        return;   // the previous list stays; the next read tries again
    }
    std::vector<LimRow> rows;
    for (const OpenOrderRow& o : got) {
        if (o.order.stop || !(o.order.price > 0) || !std::isfinite(o.order.price)) continue;
        // The limit counts rows kept, not orders received, so skipped stops take no room.
        if (rows.size() >= maxFinRows) break;
        SymbolInfo s = symbolByKey(codeKey(m, o.symbol));
        // A record without a base is the catalogue's default: no such instrument.
        if (s.symbol.empty() || s.base.empty()) continue;
        LimRow r;
        r.info = std::move(s);
        r.id = o.order.id;
        r.buy = o.order.buy;
        r.price = o.order.price;
        r.qty = o.order.qty;
        r.read = true;
        rows.push_back(std::move(r));
    }
    // The venue was asked and the rows were built before locking, so collectors wait just for the
    // swap. An empty answer also replaces the list, which clears orders that are gone.
    LimitsByAcct& l = limitsByAcct();
    std::lock_guard lock(l.mu);
    l.rows[m] = std::move(rows);
}

std::vector<LimRow> limitsCollect() {
    // Remembers the answer for each market during one collection, so liveMarket is asked once a
    // market and the rows of one market are all judged alike.
    std::array<std::int8_t, marketCount> liveOf{};   // 0 not asked, 1 live, 2 not
    const auto isLive = [&liveOf](Exch m) {
        if (m < 0 || m >= marketCount) return false;
        std::int8_t& v = liveOf[static_cast<std::size_t>(m)];
        if (v == 0) v = liveMarket(m) ? 1 : 2;
        return v == 1;
    };
    std::vector<LimRow> rows;
    {
        // Room for every read row and a few orders a market in use, so the
        // rows are not moved while the list grows.
        std::size_t read = 0;
        LimitsByAcct& l = limitsByAcct();
        std::lock_guard lock(l.mu);
        for (const auto& [m, list] : l.rows) read += list.size();
        rows.reserve(read + 8 * marketSlots.size());
    }
    Acc& demo = demoAccount();
    for (const auto& [key, slot] : marketSlots) {
        if (!slot.market) continue;
        SymbolInfo s;
        {
            // The instrument is copied and the lock released before any account is asked for
            // orders.
            std::lock_guard lock(slot.market->mu);
            s = slot.market->info;
        }
        Acc& acc = s.replay != 0 ? servingAccount(s) : isLive(s.market) ? accountFor(s.market) : demo;
        const bool live = acc.isLive();
        // On a market served by the live account the demo orders are added separately and marked
        // demo. Otherwise the first call has already marked its rows so, and adding demo again
        // would list them twice.
        addAccountRows(rows, s, acc.orders(s), !live);
        if (live) addAccountRows(rows, s, demo.orders(s), true);
    }
    {
        LimitsByAcct& l = limitsByAcct();
        std::lock_guard lock(l.mu);
        for (const auto& [m, list] : l.rows) {
            // An instrument with an open slot already gave its orders through the account, so its
            // read rows are left out to avoid duplicates. Lists of markets no longer live are kept
            // but not shown.
            if (list.empty() || !isLive(m)) continue;
            for (const LimRow& r : list)
                if (!marketSlots.count(r.info.key())) rows.push_back(r);
        }
    }
    // The sort key is the pair, then the market code and symbol: BTC, USDT and BTCUSDT give
    // "BTC/USDT|code:BTCUSDT". The vector gets its full size first because the sort records point
    // into it.
    std::vector<std::string> keys(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const LimRow& r = rows[i];
        std::string& k = keys[i];
        k.reserve(r.info.base.size() + r.info.quote.size() + r.info.symbol.size() + 8);
        if (r.info.base.empty()) {
            k += r.info.symbol;
        } else {
            k += r.info.base;
            k += '/';
            k += r.info.quote;
        }
        k += '|';
        k += r.info.market >= 0 && r.info.market < marketCount ? marketTable[r.info.market].code : "";
        k += ':';
        k += r.info.symbol;
    }
    // Sorted as small records side by side, the rows moved once at the end.
    struct Sorted {
        const std::string* key;
        double price;
        std::size_t row;
    };
    std::vector<Sorted> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) order[i] = {&keys[i], rows[i].price, i};
    std::stable_sort(order.begin(), order.end(), [](const Sorted& a, const Sorted& b) {
        const int c = a.key->compare(*b.key);
        if (c != 0) return c < 0;
        // Within one instrument the highest price comes first, as in a ladder: 105, 101, 99. Equal
        // prices keep the order they were collected in.
        return a.price > b.price;
    });
    std::vector<LimRow> out;
    out.reserve(rows.size());
    for (const Sorted& o : order) out.push_back(std::move(rows[o.row]));
    return out;
}

void limitCancel(const LimRow& row, bool announce) {
    if (!row.read) {
        // The row's own order, by its id: a cancel over its price would take
        // every order of the account there, stops included. A replay row is
        // the replay account's, which answers for itself.
        Acc& acc = row.info.replay != 0 ? servingAccount(row.info)
                   : row.demo          ? demoAccount()
                                       : accountFor(row.info.market);
        acc.cancelList(row.info, {row.order()});
        return;
    }
    {
        LimitsByAcct& l = limitsByAcct();
        std::lock_guard lock(l.mu);
        std::vector<LimRow>& list = l.rows[row.info.market];
        // Removed before the venue answers, so the next collection no longer offers the row for a
        // second cancel.
        list.erase(std::remove(list.begin(), list.end(), row), list.end());
    }
    try {
        // The row is captured by value, as the caller's reference may be gone when the worker
        // runs.
        startDetached([row, announce] { runGuarded("лимитки: отмена", [&] { cancelReadRow(row, announce); }); });
    } catch (const std::exception& e) {
        appJournal.add("Лимитка не снята: " + row.pair() + " — " + e.what(), true, false, {});
        readSoon();
    }
}

void limitRowCancel(const LimRow& row) { limitCancel(row, true); }

void cancelAllLimits(void* owner) {
    // One snapshot serves both the question and the loop, so just the orders counted in the
    // question are cancelled, not ones placed while it was open.
    const std::vector<LimRow> rows = limitsCollect();
    if (rows.empty()) {
        appJournal.add("Лимиток нет", false, false, {});
        return;
    }
    const std::wstring question = L"Снять все лимитки: " + std::to_wstring(rows.size()) + L"?";
    const auto& ask = limitHooks().askWarn;
    // Without a hook to ask the user nothing is cancelled, the same as a refusal.
    if (!ask || !ask(owner, question, L"Лимитки")) return;
    for (const LimRow& r : rows) limitCancel(r);
    appJournal.add("Сняты все лимитки: " + std::to_string(rows.size()), false, false, {});
}

void finLimitCancelOne(Exch market, const SymbolInfo& info, const FinOrder& order) {
    const auto body = [market, info, order] {
        runGuarded("финрез: отмена", [&] {
            try {
                connectorOf(market)->cancel(info, UOrder{order.id, order.buy, order.price, order.qty, order.stop});
                appJournal.add("Снята: " + info.base + "/" + info.quote + (order.buy ? " BUY @ " : " SELL @ ") +
                                   numStr(order.price),
                               false, false, {});
            } catch (const std::exception& e) {
                appJournal.add(std::string("Не снята: ") + e.what(), true, false, {});
            }
        });
        // Outside the guarded part, so it follows a failed cancel as well as a successful one.
        finTickState().lastRun = 0;
    };
    try {
        startDetached(body);
    } catch (const std::exception& e) {
        appJournal.add(std::string("Не снята: ") + e.what(), true, false, {});
    }
}

// Cancels one after another on a single worker. Each order has its own try block, so a failure
// does not stop the rest: with 5 orders and 2 failures the journal says 3 of 5 and the line
// carries the failure flag.
void finLimitsCancelAll(const std::vector<std::pair<Exch, FinOrder>>& list) {
    const auto body = [list] {
        std::size_t done = 0;
        runGuarded("финрез: отмена всех", [&] {
            for (const auto& [market, order] : list) {
                try {
                    const SymbolInfo s = symbolByKey(codeKey(market, order.symbol));
                    connectorOf(market)->cancel(s, UOrder{order.id, order.buy, order.price, order.qty, order.stop});
                    ++done;
                } catch (const std::exception&) {
                    // counted below
                }
            }
        });
        appJournal.add("Финрез: снято лимиток " + std::to_string(done) + " из " + std::to_string(list.size()),
                       done < list.size(), false, {});
        finTickState().lastRun = 0;
    };
    try {
        startDetached(body);
    } catch (const std::exception& e) {
        appJournal.add(std::string("Финрез: лимитки не сняты: ") + e.what(), true, false, {});
    }
}
