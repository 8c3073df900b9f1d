/*
 * Reads the equity, positions, orders and coin balances of the live markets into one shared
 * snapshot and feeds the capitals found to the PnL book. finTick sets the pace: it starts
 * finReadAll, whose detached thread gives each market a finReadOne, and that one splits into four
 * readers through finReadLists. Results meet in FinSnap under its mutex, and the change counter
 * raised after each write tells the window to repaint. The running flag admits one run at a time,
 * so it has to be cleared on every way out.
 */
#include "features/fin/fin_read.h"

#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>

#include "accounts/conns.h"
#include "accounts/live_acc.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/market.h"
#include "core/mono_clock.h"
#include "core/texts.h"
#include "core/thread_guard.h"
#include "features/deals/deals_journal.h"
#include "ladder/order_route.h"
#include "marketdata/catalogue_lookups.h"
#include "marketdata/feed_starter.h"
#include "venues/exchange_keys.h"
#include "venues/venue.h"

namespace {

// One below the round minute because finTick compares with <=: a gap of 59999 ms still waits,
// 60000 passes. The next constant does the same for five minutes.
constexpr std::int64_t minuteStepMs = 59999;
constexpr std::int64_t closedReadEveryMs = 299999;
constexpr std::int64_t lightReadAgeMs = 600000;   // a spot entry older than this gives no light capital
constexpr const char* pausedText = "биржа на паузе — показано прошлое чтение";

std::int64_t wallNow() { return finWallMs(); }
// Intervals in finTick are measured on this clock, while read times and pauses use wallNow; the
// two must not be mixed.
std::int64_t tickNow() { return finHooks().tickMs ? finHooks().tickMs() : uptimeMs(); }
bool winOpen() { return finHooks().winOpen && finHooks().winOpen(); }

// Rethrows the stored exception to learn its type; something that is not a std::exception has no
// text and gets a fixed one.
std::string messageOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "неизвестная ошибка";
    }
}

// The rows an exchange gave, as kept: rows whose texts cannot stand in a file
// line are left out, and a list stops at maxFinRows.
template <class Row, class In, class Make>
std::vector<Row> keptRows(const std::vector<In>& in, std::size_t& skipped, Make make) {
    // skipped counts both the rows that make refused and all those beyond the limit, so kept plus
    // skipped equals what came in.
    std::vector<Row> out;
    out.reserve(std::min(in.size(), maxFinRows));
    for (const In& r : in) {
        if (out.size() >= maxFinRows) {
            ++skipped;
            continue;
        }
        Row row;
        if (make(r, row))
            out.push_back(std::move(row));
        else
            ++skipped;
    }
    return out;
}

// One read of the four: its body writes only its own part of FinReads, which
// the joining thread reads after the join.
struct Reader {
    // error and ok point at the fields of one FinReads, a different pair for each reader, so the
    // four need no lock between them.
    std::string* error;
    bool* ok;
    const char* prefix;   // "позиции: " ...; none for the equity read
    const char* suffix;   // two blanks after the positions and orders texts
    std::function<void()> read;

    std::string failure(const std::string& message) const { return std::string(prefix) + message + suffix; }
    // The thread gets its own copy of the Reader, yet read still refers to locals of finReadLists,
    // so the threads must be joined there. A failure becomes text in *error, and *ok stays false.
    std::function<void()> body() const {
        return [r = *this] {
            runGuarded("финрез: чтение", [&] {
                try {
                    r.read();
                    *r.ok = true;
                } catch (...) {
                    *r.error = r.failure(messageOf(std::current_exception()));
                }
            });
        };
    }
};

// Looks for a venue that is already there and makes none. Venues are kept by the prefix of the key
// row, so markets sharing a key share one; null when the market has no key row or no venue yet.
std::shared_ptr<Venue> existingVenue(LiveAcc& acc, Exch m) {
    const KeySpec* row = keySpecFor(m);
    if (!row) return nullptr;
    std::lock_guard lock(acc.venueMu);
    const auto it = acc.venues.find(row->prefix);
    return it == acc.venues.end() ? nullptr : it->second;
}

// Steps 5 to 9 of a run, on its thread.
void runReads(const std::vector<Exch>& markets, const std::vector<SymbolInfo>& symbols) {
    // Guards capitals, which the account threads fill side by side.
    std::mutex runMu;
    CapitalMap capitals;
    std::vector<std::thread> threads;
    for (Exch m : markets) {
        try {
            // symbols, runMu and capitals are taken by reference and stay valid because all
            // threads are joined below, before they go out of scope. The market is copied, as the
            // loop variable changes.
            threads.emplace_back([m, &symbols, &runMu, &capitals] {
                runGuarded("финрез: чтение счёта", [&] { finReadOne(m, symbols, runMu, capitals); });
            });
        } catch (const std::exception&) {
            // No thread to be had: this account is read here, after the others.
            finReadOne(m, symbols, runMu, capitals);
        }
    }
    // The book and the file are written after this, when no thread touches capitals any more.
    for (std::thread& t : threads) t.join();
    PnlDays* book = pnlDays.load();
    // Without a single capital the book is left as it was, so a run in which all reads failed
    // records nothing.
    if (!markets.empty() && !capitals.empty() && book) book->update(capitals, wallNow());
    finSnapWrite(finSnapCopy());
}

}  // namespace

FinHooks& finHooks() {
    static FinHooks h;
    return h;
}

std::int64_t finWallMs() { return finHooks().wallMs ? finHooks().wallMs() : nowMs(); }

FinTickState& finTickState() {
    static FinTickState s;
    return s;
}

// Joined without a separator here: the blanks come from the suffix in each Reader, so two failures
// read as "позиции: ...  лимитки: ...".
std::string FinReads::listErrors() const { return positionsError + ordersError + balancesError; }

// Runs the four requests at once and returns when all have ended, so the wait is about that of the
// slowest. One failing leaves the other three valid. start, when given, makes the threads in place
// of std::thread.
void finReadLists(Venue& venue, Exch market, const std::vector<SymbolInfo>& symbols, FinReads& out,
                  const ReaderStart& start) {
    const auto positions = [&] {
        out.positions = keptRows<FinPos>(venue.positions(market), out.skipped, [](const PosRow& r, FinPos& p) {
            if (!finTextFits(r.symbol)) return false;
            p = {r.symbol, r.qty, r.entry, r.upnl};
            return true;
        });
    };
    // Orders and balances count into their own variables, since the positions thread writes
    // out.skipped at the same time; the three are summed after the join.
    std::size_t orderSkips = 0, balanceSkips = 0;
    const auto orders = [&] {
        out.orders = keptRows<FinOrder>(venue.allOpenOrders(market, symbols), orderSkips,
                                        [](const OpenOrderRow& r, FinOrder& o) {
                                            if (!finTextFits(r.symbol)) return false;
                                            // An order without an id is kept; one whose id cannot
                                            // stand in a file line is dropped.
                                            if (!r.order.id.empty() && !finTextFits(r.order.id)) return false;
                                            o = {r.symbol, r.order.id, r.order.buy, r.order.price, r.order.qty,
                                                 r.order.stop};
                                            return true;
                                        });
    };
    const auto balances = [&] {
        out.balances = keptRows<FinBal>(venue.coinBalances(market), balanceSkips, [](const CoinBal& r, FinBal& b) {
            if (!finTextFits(r.coin)) return false;
            b = {r.coin, r.total, r.free};
            return true;
        });
    };
    const Reader readers[] = {
        {&out.equityError, &out.equityOk, "", "", [&] { out.equity = venue.balance(market); }},
        {&out.positionsError, &out.positionsOk, "позиции: ", "  ", positions},
        {&out.ordersError, &out.ordersOk, "лимитки: ", "  ", orders},
        {&out.balancesError, &out.balancesOk, "балансы: ", "", balances},
    };
    std::thread threads[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const Reader& r = readers[i];
        // Cleared before the thread starts, so a FinReads used before carries no old result and
        // the reader's own write is not overwritten.
        r.error->clear();
        *r.ok = false;
        try {
            threads[i] = start ? start(r.body()) : std::thread(r.body());
        } catch (...) {
            *r.error = r.failure("не удалось запустить поток");
        }
    }
    // A thread that could not be started leaves its slot empty, and joining an empty one would
    // throw.
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    out.skipped += orderSkips + balanceSkips;
}

std::vector<Exch> finLiveMarkets() {
    std::vector<Exch> out;
    for (const Conn& c : conns) {
        if (!c.enabled || !liveMarket(c.exch)) continue;
        // A second connection of a market reads nothing more.
        if (std::find(out.begin(), out.end(), c.exch) == out.end()) out.push_back(c.exch);
    }
    return out;
}

// Collects the instruments passed to the open-orders request: those of the market slots and those
// the deals journal has anchors for. One that is in both appears twice.
std::vector<SymbolInfo> finReadSymbols() {
    std::vector<SymbolInfo> out;
    for (const auto& [key, slot] : marketSlots) {
        if (!slot.market) continue;
        // The info is copied under the market's own mutex, held for one market at a time.
        std::lock_guard lock(slot.market->mu);
        out.push_back(slot.market->info);
    }
    // Keys are copied out first and looked up after the journal's lock is released, so that lock
    // is not held during catalogue lookups.
    std::vector<std::string> anchored;
    if (DealsJournal* j = dealsJournal) {
        std::lock_guard lock(j->mu);
        for (const auto& [key, at] : j->anchors) anchored.push_back(key);
    }
    for (const std::string& key : anchored) {
        SymbolInfo s = symbolByKey(key);
        // An anchor whose key yields no symbol is left out.
        if (!s.symbol.empty()) out.push_back(std::move(s));
    }
    return out;
}

bool finRunIdle() { return !finSnap().running.load(); }

void finReadAll() {
    if (!liveAcc) return;
    FinSnap& snap = finSnap();
    // exchange sets the flag and tells whether it was set already, in one step, so two callers
    // cannot both start a run.
    if (snap.running.exchange(true)) return;
    // Both lists are gathered on the caller's thread and moved into the run, which then does not
    // read conns or marketSlots itself.
    std::vector<Exch> markets = finLiveMarkets();
    std::vector<SymbolInfo> symbols = finReadSymbols();
    try {
        startDetached([markets = std::move(markets), symbols = std::move(symbols)] {
            runGuarded("финрез: чтение счетов", [&] { runReads(markets, symbols); });
            FinSnap& s = finSnap();
            // Cleared before the counter goes up: the repaint caused by the new count then finds
            // the run finished and not still loading.
            s.running = false;
            ++s.changes;
        });
    } catch (const std::exception& e) {
        // No thread started, so nobody else would clear the flag and later reads would be refused
        // for good.
        snap.running = false;
        DayLog::write(std::string("Финрез: чтение счетов не запущено: ") + e.what(), true);
    }
}

// Reads one account and merges it into the snapshot. Runs side by side with other markets, so
// capitals is touched under runMu and the snapshot under its own mutex, never both at once.
void finReadOne(Exch m, const std::vector<SymbolInfo>& symbols, std::mutex& runMu, CapitalMap& capitals) {
    LiveAcc* acc = liveAcc;
    if (!acc) return;
    FinAcct a;
    // Taken before the requests, so the age finTick checks counts from the start of the read.
    a.readMs = wallNow();
    FinReads reads;
    const bool spot = isSpotMarket(m);
    // Zero means no pause; otherwise the wall time it ends. A paused market sends no request and
    // goes on to the merge with just an error text.
    const std::int64_t pause = acc->pauseUntil(m);
    if (pause != 0 && pause > wallNow()) {
        a.error = pausedText;
    } else {
        std::shared_ptr<Venue> v;
        try {
            // A throw leaves v null, which skips the reads and keeps the message as the account's
            // error.
            v = acc->venueShared(m);
        } catch (const std::exception& e) {
            a.error = e.what();
        }
        if (v) {
            finReadLists(*v, m, symbols, reads);
            if (reads.skipped > 0)
                DayLog::write(std::string("Финрез: ") + marketTable[m].code + ": пропущено строк с негодным текстом: " +
                                  std::to_string(reads.skipped),
                              false);
            if (reads.equityOk) {
                {
                    std::lock_guard lock(acc->mu);
                    acc->equityByExch[m] = reads.equity;
                }
                acc->balanceReadAt[static_cast<std::size_t>(m)] = wallNow();
                a.equity = reads.equity.equity;
                a.available = reads.equity.available;
            }
            a.positions = reads.positions;
            a.orders = reads.orders;
            a.balances = reads.balances;
            const bool unified = v->unifiedWallet();
            // Coins are worth adding just on a spot account of its own; without balance rows the
            // equity stays as the exchange gave it.
            if (spot && !unified && !a.balances.empty())
                a.equity = spotCapital(m, a.equity, v->equityIncludesCoins(), a.balances);
            // An equity failure hides the list errors; they are shown when the equity was read.
            a.error = !reads.equityError.empty() ? reads.equityError : reads.listErrors();
            a.unifiedSpot = spot && unified;
        }
    }
    // A unified spot wallet is left out of the capitals, as is an equity that is not a finite
    // number.
    if (std::isfinite(a.equity) && !a.unifiedSpot) {
        std::lock_guard lock(runMu);
        capitals[marketNameU8(m)] = a.equity;
    }
    FinSnap& snap = finSnap();
    {
        std::lock_guard lock(snap.mu);
        const auto it = snap.accts.find(m);
        // When the read brought an error and no equity, the earlier entry stays whole, with its
        // old read time, and takes over just the new error text. A market not seen before is
        // stored even with an error, so that the error can be shown.
        if (!a.error.empty() && it != snap.accts.end() && std::isnan(a.equity)) {
            it->second.error = a.error;
        } else {
            // A list whose read failed keeps what the last read showed: an
            // empty list would read as "nothing open" on the PnL pages.
            if (it != snap.accts.end()) {
                if (!reads.positionsOk) a.positions = it->second.positions;
                if (!reads.ordersOk) a.orders = it->second.orders;
                if (!reads.balancesOk) a.balances = it->second.balances;
            }
            snap.accts[m] = std::move(a);
        }
    }
    // Raised after the write and outside the lock: whoever sees the new count finds the new data
    // in place.
    ++snap.changes;
}

namespace {
// The rule of spotCoinPrice over `first`, the first stable-quoted price of
// the coin on one market (0: none): the market itself, then the markets of
// the same key row in their order.
template <class First>
double spotPriceBy(Exch m, std::string_view coin, const First& first) {
    // Stable coins count as one dollar without a lookup.
    if (isStable(coin)) return 1;
    if (const double p = first(m); p > 0) return p;
    // The first key row holding m decides. Its markets are tried in order, and when none has a
    // price the answer is NaN; other rows are not searched.
    for (const KeySpec& keys : keySpecs()) {
        if (std::find(keys.markets.begin(), keys.markets.end(), m) == keys.markets.end()) continue;
        for (Exch other : keys.markets)
            if (const double p = first(other); p > 0) return p;
        return NAN;
    }
    return NAN;
}

// Zero stands for no usable price, which is why the callers test for > 0.
double stablePrice(const SymbolInfo& s) { return isStable(s.quote) && s.lastPrice > 0 ? s.lastPrice : 0.0; }
}  // namespace

double spotCoinPrice(Exch m, std::string_view coin) {
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lock(c.mu);
    return spotPriceBy(m, coin, [&](Exch market) {
        for (const SymbolInfo& s : c.rows)
            if (s.market == market && s.base == coin && stablePrice(s) > 0) return s.lastPrice;
        return 0.0;
    });
}

SpotPrices::SpotPrices(const FinAccts& accts) {
    // Only the coins the accounts hold, on their markets and the markets of
    // the same key rows: one pass over a catalogue of every market.
    std::uint32_t markets = 0;
    // Stable coins are not collected, since their price is fixed.
    std::unordered_set<std::string> coins;
    for (const auto& [m, a] : accts) {
        if (m < 0 || m >= marketCount) continue;
        // One bit for each market: market 3 sets the value 8. The mask holds 32 markets at most.
        markets |= 1u << m;
        if (const KeySpec* keys = keySpecFor(m))
            for (Exch other : keys->markets)
                if (other >= 0 && other < marketCount) markets |= 1u << other;
        for (const FinBal& b : a.balances)
            if (!isStable(b.coin)) coins.insert(b.coin);
    }
    // With nothing to price, the catalogue is neither locked nor walked.
    if (coins.empty()) return;
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lock(c.mu);
    for (const SymbolInfo& s : c.rows) {
        if (s.market < 0 || s.market >= marketCount || !(markets >> s.market & 1u)) continue;
        const double p = stablePrice(s);
        // try_emplace keeps the first price met and ignores later ones, the same choice
        // spotCoinPrice makes by returning at its first match.
        if (p > 0 && coins.count(s.base)) first_.try_emplace({s.market, s.base}, p);
    }
}

double SpotPrices::of(Exch m, std::string_view coin) const {
    // Built once for the call; just the market in it changes from one try to the next.
    std::pair<Exch, std::string> key{m, std::string(coin)};
    return spotPriceBy(m, coin, [&](Exch market) {
        key.first = market;
        const auto it = first_.find(key);
        return it == first_.end() ? 0.0 : it->second;
    });
}

// Gives a spot account's capital in dollars. Take 500 USDT and coins worth 600. If the exchange's
// figure x leaves coins out and is 500, the result is 600 + 500 = 1100; with x missing, the stable
// balances stand in for it. If x includes coins, the larger of x and 1100 is taken: 900 becomes
// 1100, 1200 stays.
double spotCapital(Exch m, double x, bool coinsIncluded, const std::vector<FinBal>& balances) {
    if (balances.empty()) return x;
    double stable = 0, coins = 0;
    bool counted = false;
    for (const FinBal& b : balances) {
        // Written as a negation so that NaN is skipped along with zero and negative totals.
        if (!(b.total > 0)) continue;
        if (isStable(b.coin)) {
            stable += b.total;
            counted = true;
            continue;
        }
        double p = spotCoinPrice(m, b.coin);
        if (!std::isfinite(p)) {
            const double usd = coinUsd(m, b.coin);
            // A rate of exactly 1 is not accepted for a coin that is not stable; it then counts as
            // having no price and adds nothing.
            if (std::isfinite(usd) && usd != 1.0) p = usd;
        }
        if (std::isfinite(p) && p > 0) {
            coins += p * b.total;
            counted = true;
        }
    }
    // No balance could be valued, so x goes back unchanged, even when it is NaN.
    if (!counted) return x;
    if (!coinsIncluded) return std::isfinite(x) ? coins + x : coins + stable;
    const double full = stable + coins;
    return !std::isfinite(x) || x < full ? full : x;
}

// Meant to be called often: most calls end at the minute check. While the window is open each due
// minute makes a full read; while it is closed a full read comes every five minutes, and the
// minutes between update the book from figures already held.
void finTick() {
    PnlDays* book = pnlDays.load();
    if (!book) return;
    FinTickState& st = finTickState();
    FinSnap& snap = finSnap();
    const bool open = winOpen();
    // seenCount stands still while the window is closed, so the first tick after opening repaints
    // if anything changed meanwhile.
    if (open && snap.changes.load() != st.seenCount) {
        st.seenCount = snap.changes.load();
        if (finHooks().repaint) finHooks().repaint();
    }
    const std::int64_t now = tickNow();
    const std::int64_t last = st.lastRun.load();
    // Zero means no run so far, so the first tick goes ahead at once.
    if (last != 0 && now - last <= minuteStepMs) return;
    st.lastRun = now;
    if (open) {
        finReadAll();
        return;
    }
    // After a full read at 0, the ticks at 60000 to 240000 ms take this light way, and the one at
    // 300000 reads in full again.
    if (st.lastClosedRead != 0 && now - st.lastClosedRead <= closedReadEveryMs) {
        LiveAcc* acc = liveAcc;
        if (!acc) return;
        CapitalMap capitals;
        for (Exch m : finLiveMarkets()) {
            double value = acc->equity(m).equity;
            if (!std::isfinite(value)) continue;
            if (isSpotMarket(m)) {
                std::vector<FinBal> balances;
                {
                    // Balances are copied under the lock and valued after it. A spot market with
                    // no entry, a unified wallet or a read older than ten minutes is passed over,
                    // so the book gets no figure from it this minute.
                    std::lock_guard lock(snap.mu);
                    const auto it = snap.accts.find(m);
                    if (it == snap.accts.end() || it->second.unifiedSpot ||
                        it->second.readMs < wallNow() - lightReadAgeMs)
                        continue;
                    balances = it->second.balances;
                }
                const std::shared_ptr<Venue> v = existingVenue(*acc, m);
                // Without a venue the equity is taken as not including coins, so their worth is
                // added to it.
                value = spotCapital(m, value, v && v->equityIncludesCoins(), balances);
            }
            capitals[marketNameU8(m)] = value;
        }
        if (!capitals.empty()) book->update(capitals, wallNow());
        return;
    }
    // Set when the read is requested, not when it ends, and not by reads made with the window
    // open; closing the window after a long look therefore soon brings a full read.
    st.lastClosedRead = now;
    finReadAll();
}
