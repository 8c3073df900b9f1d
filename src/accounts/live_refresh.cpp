// Refresh and reconciliation of the live account's picture: one routine reads
// a symbol (socket model or REST) and brings the cached orders, position,
// in-flight records and cancel records in line, reporting fills and vanished
// orders; around it the triggers (after jobs, debounced, on account events,
// on the socket model's requests) and the account thread's cycles.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "core/format.h"
#include "core/journal.h"
#include "core/texts.h"
#include "net/clock.h"

namespace {

constexpr std::int64_t pendExpiryMs = 4000;
constexpr std::int64_t vanishQuietMs = 5000;
constexpr std::int64_t readSoonGapMs = 150;
constexpr std::int64_t eventGapMs = 150;
constexpr std::int64_t rateQuietMs = 179999;
constexpr std::int64_t banAheadMaxMs = 3599999;
constexpr std::int64_t breakEvenEveryMs = 60000;
constexpr std::size_t rateTextBytes = 200;
constexpr int sleepsPerCycle = 100;
constexpr std::int64_t sleepStepMs = 20;

bool isFlat(double q) { return std::fabs(q) <= 1e-12; }
bool isLong(double q) { return q > 0; }

bool isBingx(Exch m) { return isMarket(m, "BXF") || isMarket(m, "BXS"); }

bool validMarket(Exch m) { return m >= 0 && m < marketCount; }

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The ban end an exchange names after "banned until " or "unblocked after "
// (ms since 1970); 0 when the text names none.
std::int64_t banEndOf(const std::string& text) {
    const std::string low = lowerAscii(text);
    std::int64_t best = 0;
    for (std::string_view phrase : {std::string_view("banned until "), std::string_view("unblocked after ")}) {
        const std::size_t at = low.find(phrase);
        if (at == std::string::npos) continue;
        const char* first = low.data() + at + phrase.size();
        const char* last = low.data() + low.size();
        std::int64_t t = 0;
        const auto r = std::from_chars(first, last, t);
        if (r.ec == std::errc() && r.ptr != first && t > best) best = t;
    }
    return best;
}

// An order or a position the exchange could not have meant: the read is
// refused whole, so the cache keeps the last good picture.
void checkOrders(const std::vector<UOrder>& list) {
    for (const UOrder& o : list)
        if (!std::isfinite(o.price) || !std::isfinite(o.qty) || o.qty < 0)
            throw LiveError("биржа прислала негодную заявку " + utf8Cut(o.id, 40) + " (цена " + numStr(o.price) +
                            ", объём " + numStr(o.qty) + ") — чтение не принято");
}

void checkPosition(const VenuePos& p) {
    if (!std::isfinite(p.qty))
        throw LiveError("биржа прислала негодную позицию (объём " + numStr(p.qty) + ") — чтение не принято");
}

bool hasId(const std::vector<UOrder>& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const UOrder& o) { return o.id == id; });
}

}  // namespace

bool LiveAcc::refreshNow(const SymbolInfo& given, bool withPos, bool forceRest) {
    // 1. An instrument the catalogue did not know when the caller copied it.
    SymbolInfo sym = given;
    if (sym.base.empty() && symbolHook) {
        SymbolInfo found = symbolHook(sym.market, sym.symbol);
        if (!found.symbol.empty()) sym = std::move(found);
    }
    if (sym.base.empty() && isSpotMarket(sym.market)) withPos = false;
    const Exch m = sym.market;
    const std::string key = sym.key();
    const std::string label = symbolLabel(sym);

    // 2. Pause gate.
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        auto p = readPauseByExch.find(m);
        if (p != readPauseByExch.end() && nowMs() < p->second) {
            readNoteByKey[key] = "пауза: биржа просит реже";
            return false;
        }
    }

    try {
        // 3. Read, outside mu.
        const std::shared_ptr<Venue> v = venueShared(m);
        if (!v) throw LiveError("нет подключения к бирже");
        std::int64_t t0 = nowMs();
        FastModel& fm = fastModel();
        std::vector<UOrder> list;
        // A read whose stop list failed takes nothing as gone: an order it
        // does not list may still rest.
        bool whole = true;
        std::string missing;
        if (forceRest || !fm.hasRecent(m, sym.symbol, list)) {
            OrdersRead read = v->readOpenOrders(sym);
            list = std::move(read.orders);
            whole = !read.incomplete;
            missing = std::move(read.missing);
            checkOrders(list);
            const std::int64_t r = v->ordersReadAt(sym);
            if (r > 0 && r < t0) t0 = r;
            if (fm.usable(m) && whole) {
                fm.reconcile(m, sym.symbol, list, t0);
                fm.hasRecent(m, sym.symbol, list);
            }
        }
        checkOrders(list);
        VenuePos pos;
        if (withPos) {
            if (forceRest || !fm.position(m, isSpotMarket(m), sym.symbol, sym.base, pos)) pos = v->position(sym);
            checkPosition(pos);
        }
        // Prepared outside mu: the read ids sorted for lookups, the dust value.
        std::vector<std::string> listIds;
        listIds.reserve(list.size());
        for (const UOrder& o : list) listIds.push_back(o.id);
        std::sort(listIds.begin(), listIds.end());
        auto inList = [&](const std::string& id) { return std::binary_search(listIds.begin(), listIds.end(), id); };
        auto mayRest = [&](const std::string& id) { return !whole || inList(id); };
        const double dust = dustQuoteOf ? dustQuoteOf(sym) : 0;
        const bool spot = isSpotMarket(m);
        auto isDust = [&](double q, double price) {
            return spot && price > 0 && dust > 0 && std::fabs(q) < dust / price;
        };

        bool reported = false, stopGone = false, changedForFills = false, oldEmpty = true;
        {
            // 4. The cache update, under mu through the fills.
            std::unique_lock<std::recursive_mutex> lock(mu);
            const std::int64_t now = nowMs();
            if (whole) {
                readErrByKey.erase(key);
            } else if (std::string text = "стоп-заявки не прочитаны (" + missing +
                                          ") — пропавшие из списка заявки считаются стоящими";
                       readErrByKey[key] != text) {
                readErrByKey[key] = text;
                note(sym, label + ": " + text, true);
            }
            if (forceRest) {
                readAtByKey[key] = now;
                orderCountByKey[key] = static_cast<int>(list.size());
            }

            // 5. Orders whose cancel is in flight.
            if (auto c = cancellingByKey.find(key); c != cancellingByKey.end()) {
                std::vector<std::string> openIds = listIds;
                if (!whole)
                    for (const CancelMark& mark : c->second) openIds.push_back(mark.order.id);
                dropSettledCancels(c->second, openIds, now);
                if (c->second.empty()) cancellingByKey.erase(c);
            }

            // 6. Cancel records.
            static const std::vector<UOrder> none;
            auto cached = ordersByKey.find(key);
            const std::vector<UOrder>& old = cached == ordersByKey.end() ? none : cached->second;
            auto cancelling = cancellingByKey.find(key);
            auto isCancelling = [&](const std::string& id) {
                return cancelling != cancellingByKey.end() &&
                       std::any_of(cancelling->second.begin(), cancelling->second.end(),
                                   [&](const CancelMark& c) { return c.order.id == id; });
            };
            for (auto it = cancelSentAt.begin(); it != cancelSentAt.end();) {
                const std::string& id = it->first;
                const std::int64_t age = now - it->second;
                const bool listed = inList(id);
                auto named = cancelIdKey.find(id);
                if (named == cancelIdKey.end() && (listed || hasId(old, id) || isCancelling(id)))
                    named = cancelIdKey.emplace(id, key).first;
                bool keep = age <= cancelKeepMs;
                if (named != cancelIdKey.end() && named->second == key && !mayRest(id)) keep = age < 1001;
                if (keep) {
                    ++it;
                    continue;
                }
                if (named != cancelIdKey.end()) cancelIdKey.erase(named);
                it = cancelSentAt.erase(it);
            }
            for (auto it = cancelIdKey.begin(); it != cancelIdKey.end();)
                it = cancelSentAt.count(it->first) ? std::next(it) : cancelIdKey.erase(it);
            cancelledIds.prune(
                key, mayRest,
                [&](const std::string& id) {
                    auto named = cancelIdKey.find(id);
                    return inList(id) || hasId(old, id) || isCancelling(id) ||
                           (named != cancelIdKey.end() && named->second == key);
                },
                now);

            // 7. The new list: a cancelled order may still be listed for a moment.
            std::vector<UOrder> fresh;
            fresh.reserve(list.size());
            for (const UOrder& o : list)
                if (!cancelSentAt.count(o.id)) fresh.push_back(o);
            if (!whole)
                for (const UOrder& o : old)
                    if (!inList(o.id) && !cancelSentAt.count(o.id)) fresh.push_back(o);

            // 8.
            bool posMoved = false;
            if (auto p = posByKey.find(key); withPos && p != posByKey.end())
                posMoved = std::fabs(p->second.qty - pos.qty) > 0.5 * sym.step;

            // 9. In-flight orders that showed up on the exchange or whose time is up.
            std::vector<UOrder> toCancel;
            for (auto it = pends.begin(); it != pends.end();) {
                if (it->key != key) {
                    ++it;
                    continue;
                }
                const double near = 0.6 * priceStep(sym, it->order.price);
                auto seen = std::find_if(fresh.begin(), fresh.end(), [&](const UOrder& o) {
                    return o.buy == it->order.buy && !o.stop && std::fabs(o.price - it->order.price) <= near &&
                           !hasId(old, o.id);
                });
                bool done = seen != fresh.end();
                if (done && it->cancelWanted && !hasId(toCancel, seen->id)) toCancel.push_back(*seen);
                if (!done)
                    done = (posMoved && it->ackMs > 0 && t0 >= it->ackMs && !it->cancelWanted) ||
                           (it->ackMs > 0 && now - it->ackMs > pendExpiryMs);
                it = done ? pends.erase(it) : std::next(it);
            }
            for (const UOrder& o : toCancel) {
                cancelledIds.insert(o.id, key);
                cancelSentAt[o.id] = now;
                fresh.erase(std::remove_if(fresh.begin(), fresh.end(), [&](const UOrder& f) { return f.id == o.id; }),
                            fresh.end());
            }
            if (!toCancel.empty())
                auxWorkerFor(m)->post([this, toCancel, sym] { cancelFound(toCancel, sym); });

            // 10.
            const std::vector<UOrder> before = std::exchange(ordersByKey[key], std::move(fresh));
            oldEmpty = before.empty();

            // 11. Position.
            if (withPos) {
                auto op = posByKey.find(key);
                const bool hasOld = op != posByKey.end();
                const AccPos oldPos = hasOld ? op->second : AccPos{};
                auto priceOf = [&](double mark, double entry) {
                    return mark > 0 ? mark : entry > 0 ? entry : sym.lastPrice;
                };
                const double newPrice = priceOf(pos.mark, pos.entry);
                const double oldPrice = hasOld ? priceOf(oldPos.mark, oldPos.entry) : 0;
                const bool newFlat = isFlat(pos.qty), newDust = isDust(pos.qty, newPrice);
                const bool oldGone = hasOld && (isFlat(oldPos.qty) || isDust(oldPos.qty, oldPrice));
                const bool sideFlip = hasOld && isLong(pos.qty) != isLong(oldPos.qty);

                // a. Carried deal break-even.
                double be = NAN;
                bool beWanted = false;
                if (!hasOld) beWanted = true;
                else if (!oldGone && !newFlat && !newDust && !sideFlip) be = oldPos.breakEven;
                if (hasOld && std::fabs(oldPos.qty - pos.qty) > 1e-12) {
                    posChangedAt[key] = now;
                    if (journal) {
                        std::lock_guard<std::mutex> jl(journal->mu);
                        journal->tabFills.push_back(key);
                        while (journal->tabFills.size() > Journal::maxTabFills) journal->tabFills.pop_front();
                    }
                    beWanted = changedForFills = true;
                }

                // b. When the position was first seen open.
                const auto pr = posReadAt.find(key);
                const std::int64_t lastRead = pr == posReadAt.end() ? 0 : pr->second;
                if (newFlat || newDust) {
                    if (openedAt.erase(key) && saveOpened) saveOpened(openedAt);
                } else if (hasOld && (oldGone || sideFlip) && lastRead >= 1) {
                    openedAt[key] = lastRead;
                    if (saveOpened) saveOpened(openedAt);
                }

                // c.
                posReadAt[key] = now;
                AccPos& stored = posByKey[key];
                stored = AccPos{};
                stored.qty = pos.qty;
                stored.entry = pos.entry;
                stored.liq = pos.liquidation;
                stored.mark = pos.mark;
                stored.realised = 0;
                stored.valid = true;
                stored.breakEven = be;

                // d. Deal break-even.
                if (!newFlat && !newDust) {
                    const auto br = beReadAt.find(key);
                    if (beWanted || br == beReadAt.end() || now - br->second > breakEvenEveryMs) {
                        beReadAt[key] = now;
                        const double dustQty = spot && dust > 0 && newPrice > 0 ? dust / newPrice : 0;
                        readBreakeven(sym, pos.qty, dustQty);
                    }
                }
            }

            // 12. Fills: what left the list without the program cancelling it.
            // The first read of a symbol reports nothing.
            if (!oldEmpty && whole) {
                const auto pc = posChangedAt.find(key);
                const std::int64_t changedAt = pc == posChangedAt.end() ? 0 : pc->second;
                const bool quietPos = withPos && !changedForFills && now - changedAt > vanishQuietMs;
                for (const UOrder& o : before) {
                    if (inList(o.id) || cancelledIds.count(o.id)) continue;
                    if (o.stop) stopGone = true;
                    const std::string side = o.buy ? "BUY " : "SELL ";
                    const std::string what =
                        numStr(o.qty) + " @ " + priceText(sym.tick, sym.sigDigits, sym.maxDecimals, o.price);
                    if (quietPos) {
                        noteQuiet(sym,
                                  label + ": заявка исчезла, позиция не изменилась (снята вне программы или "
                                          "исполнение ещё не пришло) — " + side + what,
                                  false);
                    } else {
                        // Only a fill is announced as one (tab notice, bot, counter).
                        if (journal) journal->noteFill(key);
                        noteQuiet(sym, label + ": исполнено " + side + (o.stop ? "стоп " : "лимит ") + what, false);
                    }
                    reported = true;
                }
            }
        }
        // 12c. Outside mu; nothing to follow up after a first read of orders alone.
        if (withPos || !oldEmpty) {
            if ((reported || changedForFills) && onFilled) onFilled(sym);
            if (withPos) keepSl(sym, stopGone);
        }
    } catch (const std::exception& e) {
        // 13. Failure.
        const std::string text = e.what();
        std::lock_guard<std::recursive_mutex> lock(mu);
        const std::int64_t now = nowMs();
        readNoteByKey[key] = text;
        if (isRateLimit(text)) {
            auto hitAt = rateHitAt.find(m);
            int& hits = rateHits[m];
            if (hitAt == rateHitAt.end() || now - hitAt->second > rateQuietMs) hits = 1;
            else hits = std::min(hits + 1, 4);
            rateHitAt[m] = now;
            static constexpr std::int64_t pauseMs[] = {12000, 30000, 60000, 120000};
            std::int64_t end = now + pauseMs[std::clamp(hits, 1, 4) - 1];
            const std::int64_t banEnd = banEndOf(text);
            if (now < banEnd && banEnd <= now + banAheadMaxMs && banEnd + 1000 > end) end = banEnd + 1000;
            readPauseByExch[m] = end;
            pauseByExch[m] = end;
            note(sym,
                 label + ": биржа просит реже — пауза " + std::to_string((end - now + 500) / 1000) + " с (" +
                     utf8Cut(text, rateTextBytes) + ")",
                 true);
        } else {
            auto& last = readErrByKey[key];
            if (last != text) {
                last = text;
                note(sym, label + ": " + text, true);
            }
            checkReadRights(sym, text);
        }
        return false;
    }
    // 14.
    changed();
    std::lock_guard<std::recursive_mutex> lock(mu);
    readNoteByKey.erase(key);
    return true;
}

void LiveAcc::cancelFound(const std::vector<UOrder>& toCancel, const SymbolInfo& s) {
    const std::int64_t t0 = nowMs();
    for (const UOrder& o : toCancel) {
        try {
            venueShared(s.market)->cancel(s, o);
        } catch (...) {
            // Still resting: a later fill of it must read as a fill.
            unmarkCancelled(o.id);
        }
    }
    noteQuiet(s,
              symbolLabel(s) + ": Отменено заявок: " + std::to_string(toCancel.size()) + " (найдены при чтении) — " +
                  std::to_string(nowMs() - t0) + " мс",
              false);
}

void LiveAcc::refreshSoon(const SymbolInfo& s) {
    reader.post([this, s] { refreshNow(s, true, false); });
    const std::int64_t now = nowMs();
    for (std::int64_t afterMs : {300, 1000, 2000, 4000}) timed.add(now + afterMs, [this, s] { readSoon(s); });
}

void LiveAcc::readSoon(const SymbolInfo& s) {
    const std::string key = s.key();
    {
        std::lock_guard<std::mutex> lock(readSoonMu);
        const std::int64_t now = nowMs();
        auto it = readSoonAt.find(key);
        if (now - (it == readSoonAt.end() ? 0 : it->second) < readSoonGapMs) return;
        readSoonAt[key] = now;
    }
    reader.post([this, s] { refreshNow(s, true, false); });
}

void LiveAcc::onAccountEvent(Exch m) {
    if (!validMarket(m)) return;
    std::vector<SymbolInfo> syms;
    std::int64_t now = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        now = nowMs();
        auto e = eventAt.find(m);
        if (e != eventAt.end() && now - e->second < eventGapMs) return;
        eventAt[m] = now;
        balanceDirty[m] = true;
        for (const auto& [key, s] : symbols)
            if (s.market == m) syms.push_back(s);
    }
    for (const SymbolInfo& s : syms) reader.post([this, s] { refreshNow(s, true, false); });
    for (std::int64_t afterMs : {400, 1200})
        timed.add(now + afterMs, [this, syms] {
            for (const SymbolInfo& s : syms) readSoon(s);
        });
}

void LiveAcc::drainRefresh() {
    if (!wantFlag.exchange(false)) return;
    std::set<std::string> keys;
    {
        std::lock_guard<std::mutex> lock(wantMu);
        keys.swap(wantKeys);
    }
    std::vector<SymbolInfo> syms;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        for (const std::string& k : keys)
            if (auto it = symbols.find(k); it != symbols.end()) syms.push_back(it->second);
    }
    for (const SymbolInfo& s : syms)
        if (fastModel().usable(s.market)) refreshNow(s, true, false);
}

void LiveAcc::threadLoop() {
    FastModel& fm = fastModel();
    for (std::int64_t i = 0; !stopping; ++i) {
        // 1.
        std::vector<SymbolInfo> list;
        {
            std::lock_guard<std::recursive_mutex> lock(mu);
            list.reserve(symbols.size());
            for (const auto& [key, s] : symbols) list.push_back(s);
        }

        // 2. Symbol pass.
        std::array<int, marketCount> forced{};
        for (const SymbolInfo& s : list) {
            if (stopping) return;
            try {
                drainRefresh();
                const Exch m = s.market;
                if (!validMarket(m)) continue;
                if (fm.usable(m)) {
                    const std::int64_t staleMs = isBingx(m) ? 60000 : 15000;
                    const int forcedMax = isBingx(m) ? 1 : 3;
                    bool stale = true;
                    {
                        std::lock_guard<std::mutex> lock(fm.mu);
                        const auto& seen = fm.slots[m].listedAt;
                        auto it = seen.find(s.symbol);
                        stale = it == seen.end() || nowMs() - it->second > staleMs;
                    }
                    if (stale && forced[m] < forcedMax) {
                        ++forced[m];
                        refreshNow(s, true, true);
                    } else {
                        refreshNow(s, true, false);
                    }
                    continue;
                }
                bool cached = false, streamUp = false;
                {
                    std::lock_guard<std::recursive_mutex> lock(mu);
                    cached = posByKey.count(s.key()) > 0;
                    streamUp = streamsUp.count(m) > 0;
                }
                if (streamUp && i % 10 != 0) {
                    if (!cached) refreshNow(s, true, false);
                } else {
                    refreshNow(s, !isSpotMarket(m) || !cached || i % 5 == 0 || streamUp, false);
                }
            } catch (...) {
                // refreshNow journals its own failures; anything else costs
                // this symbol its turn, never the thread.
            }
        }

        // 3. Balance pass.
        auto dueDirty = [&](Exch m) {
            const std::int64_t ageMs = isMarket(m, "KRS") ? 60000 : 10000;
            return balanceDirty[m].load() && nowMs() - balanceReadAt[m].load() >= ageMs;
        };
        const bool allDue = i % 30 == 0;
        bool anyDirty = false;
        for (const SymbolInfo& s : list)
            if (validMarket(s.market) && dueDirty(s.market)) anyDirty = true;
        if (allDue || anyDirty) {
            std::vector<Exch> done;
            for (const SymbolInfo& s : list) {
                const Exch m = s.market;
                if (!validMarket(m) || std::find(done.begin(), done.end(), m) != done.end()) continue;
                done.push_back(m);
                if (!allDue && !dueDirty(m)) continue;
                balanceDirty[m] = false;
                balanceReadAt[m] = nowMs();
                try {
                    const AccEquity b = venueShared(m)->balance(m);
                    std::lock_guard<std::recursive_mutex> lock(mu);
                    equityByExch[m] = b;
                } catch (...) {
                }
            }
            changed();
        }

        // 4. Sleep, answering the socket model's requests meanwhile.
        for (int k = 0; k < sleepsPerCycle && !stopping; ++k) {
            try {
                drainRefresh();
            } catch (...) {
            }
            sleepMs(sleepStepMs);
        }
    }
}

void LiveAcc::setStream(Exch m, bool up) {
    if (!validMarket(m)) return;
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        const bool was = streamsUp.count(m) > 0;
        if (up) {
            if (!was) streamSince[m] = nowMs();
            streamSeen[m] = true;
            streamsUp.insert(m);
        } else {
            if (was) streamSince[m] = nowMs();
            streamsUp.erase(m);
        }
    }
    // The market's socket picture starts over with every connect and loss.
    fastModel().setStreamUp(m, up);
}
