#include "features/deals/deals_journal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/symbols.h"
#include "marketdata/catalogue_lookups.h"
#include "accounts/fast_model.h"
#include "features/deals/deal_build.h"
#include "features/deals/deals_sync.h"

DealsJournal* dealsJournal = nullptr;

namespace {

constexpr double sameEps = 1e-12;
constexpr std::int64_t idLateMs = 1000;     // a trade seen without and then with its id
constexpr std::int64_t twinNearMs = 5000;   // the same at load

bool samePriceQty(const DealFill& a, const DealFill& b) {
    return std::fabs(a.price - b.price) < sameEps && std::fabs(a.qty - b.qty) < sameEps;
}

// Leading decimal digits (a sign allowed); none: 0.
std::int64_t readInt(std::string_view s) {
    std::int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : 0;
}

// Leading number text; none: 0.
double readDouble(std::string_view s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : 0;
}

void putNum(std::string& out, double v) {
    char b[32];
    const int n = std::snprintf(b, sizeof b, "%.15g", v);
    out.append(b, n > 0 ? std::size_t(n) : 0);
}

void putInt(std::string& out, std::int64_t v) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, r.ptr);
}

// With the lock held: removes the id-less live fills of a key that the same
// trade with its id stands beside (at most 5 s apart), nearest pairs first.
bool dropTwins(std::vector<DealFill>& v) {
    struct Pair {
        std::int64_t gap;
        std::size_t i, j;
    };
    // The fills that may be the one with the id, in time order.
    std::vector<std::size_t> withId;
    for (std::size_t j = 0; j < v.size(); ++j)
        if (!v[j].demo && !v[j].id.empty() && v[j].id.rfind("sync:", 0) != 0) withId.push_back(j);
    if (withId.empty()) return false;
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const DealFill& a = v[i];
        if (a.demo || !a.id.empty()) continue;
        auto it = std::lower_bound(withId.begin(), withId.end(), a.time - twinNearMs,
                                   [&v](std::size_t j, std::int64_t t) { return v[j].time < t; });
        for (; it != withId.end() && v[*it].time - a.time <= twinNearMs; ++it) {
            const DealFill& b = v[*it];
            if (b.buy != a.buy || !samePriceQty(a, b)) continue;
            pairs.push_back({std::abs(b.time - a.time), i, *it});
        }
    }
    if (pairs.empty()) return false;
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.gap < y.gap; });
    std::vector<char> gone(v.size(), 0), taken(v.size(), 0);
    for (const Pair& p : pairs) {
        if (gone[p.i] || taken[p.i] || gone[p.j] || taken[p.j]) continue;
        gone[p.i] = 1;
        taken[p.j] = 1;
    }
    std::size_t w = 0;
    for (std::size_t r = 0; r < v.size(); ++r)
        if (!gone[r]) {
            if (w != r) v[w] = std::move(v[r]);
            ++w;
        }
    v.resize(w);
    return true;
}

std::int64_t anchorNow() { return dealsWallMs() - 2000; }

// With the lock held: anchors the key at its first order action.
void anchorLocked(DealsJournal& j, const std::string& key) {
    if (j.anchors.count(key)) return;
    j.anchors[key] = anchorNow();
    ++j.changes;
    j.dirty = true;
}

}  // namespace

void DealsJournal::add(const std::string& key, DealFill fill) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<DealFill>& list = fills[key];
    // The demo account is the one source of demo fills and never reports one
    // twice; its fills of one order can share a millisecond (two trades of
    // one message), so they are never duplicates of each other.
    if (!fill.demo) {
        for (DealFill& e : list) {
            if (e.demo != fill.demo || e.buy != fill.buy) continue;
            if (!e.id.empty() && !fill.id.empty()) {
                if (e.id == fill.id) return;
                continue;
            }
            if (!samePriceQty(e, fill)) continue;
            const bool oneId = e.id.empty() != fill.id.empty();
            if (e.time != fill.time && !(oneId && std::abs(e.time - fill.time) <= idLateMs)) continue;
            if (e.id.empty() && !fill.id.empty()) {
                e.id = std::move(fill.id);
                ++changes;
                dirty = true;
            }
            return;
        }
    }
    const bool live = !fill.demo;
    // Kept in time order: after every fill of the same time or earlier.
    const auto at = std::upper_bound(list.begin(), list.end(), fill.time,
                                     [](std::int64_t t, const DealFill& f) { return t < f.time; });
    list.insert(at, std::move(fill));
    ++changes;
    dirty = true;
    if (live) lastLiveSeq[key] = ++liveSeq;
}

std::string DealsJournal::textLocked() const {
    std::string out;
    std::size_t n = 0;
    for (const auto& [key, v] : fills) n += v.size() * (key.size() + 96);
    out.reserve(n + anchors.size() * 48 + 32);
    out += "R\t";
    putInt(out, resetTime);
    out += '\n';
    for (const auto& [key, t] : anchors) {
        out += "A\t";
        out += key;
        out += '\t';
        putInt(out, t);
        out += '\n';
    }
    for (const auto& [key, v] : fills)
        for (const DealFill& f : v) {
            out += "F\t";
            out += key;
            out += '\t';
            putInt(out, f.time);
            out += f.demo ? "\t1\t" : "\t0\t";
            out += f.buy ? "1\t" : "0\t";
            putNum(out, f.price);
            out += '\t';
            putNum(out, f.qty);
            out += '\t';
            putNum(out, f.fee);
            out += '\t';
            putNum(out, f.rate);
            out += f.liquidation ? "\t1\t" : "\t0\t";
            out += f.id.empty() ? std::string_view("-") : std::string_view(f.id);
            out += '\n';
        }
    return out;
}

void DealsJournal::save() {
    std::lock_guard<std::mutex> lock(mu);
    if (path.empty() || !dirty) return;
    // Queued, the bytes are the writer's: retried until written, and written
    // before the program ends (flushFileWrites). Handed over under the lock:
    // the writer keeps the bytes queued last, so two saves of two threads
    // must queue in the order they formatted, or the older text would
    // replace the newer one with nothing left dirty to mend it.
    queueFileWrite(path, textLocked());
    dirty = false;
}

std::size_t DealsJournal::parseLocked(const std::string& text) {
    std::vector<std::string_view> f;
    std::size_t badNumbers = 0, lineNo = 0, firstBad = 0;
    std::size_t unread = 0, firstUnread = 0;   // lines that are no record
    const auto notRead = [&] {
        if (unread++ == 0) firstUnread = lineNo;
    };
    std::size_t pos = 0;
    std::vector<DealFill>* list = nullptr;
    std::string listKey;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        ++lineNo;
        f.clear();
        std::size_t s = 0;
        while (true) {
            const std::size_t t = line.find('\t', s);
            if (t == std::string_view::npos) {
                f.push_back(line.substr(s));
                break;
            }
            f.push_back(line.substr(s, t - s));
            s = t + 1;
        }
        if (f[0].size() != 1) {
            if (!line.empty()) notRead();
            continue;
        }
        const char c = f[0][0];
        if (c == 'R' && f.size() >= 2) {
            resetTime = readInt(f[1]);
        } else if (c == 'A' && f.size() >= 3) {
            anchors[std::string(f[1])] = readInt(f[2]);
        } else if (c == 'F' && f.size() >= 9) {
            DealFill d;
            d.time = readInt(f[2]);
            d.demo = f[3] == "1";
            d.buy = f[4] == "1";
            d.price = readDouble(f[5]);
            d.qty = readDouble(f[6]);
            d.fee = readDouble(f[7]);
            d.rate = readDouble(f[8]);
            d.liquidation = f.size() >= 10 && f[9] == "1";
            if (f.size() >= 11 && f[10] != "-") d.id = std::string(f[10]);
            // A number that is no number (NaN, infinite) is no fill: left out
            // of the journal and, at the next save, of the file.
            if (!std::isfinite(d.price) || !std::isfinite(d.qty) || !std::isfinite(d.fee) || !std::isfinite(d.rate)) {
                if (badNumbers++ == 0) firstBad = lineNo;
                ++changes;
                dirty = true;
                continue;
            }
            if (d.demo || d.price > 0) {
                // A key's fills follow each other in the file: its list looked up once.
                if (!list || f[1] != listKey) {
                    listKey = std::string(f[1]);
                    list = &fills[listKey];
                }
                list->push_back(std::move(d));
            } else {
                ++changes;
                dirty = true;
            }
        } else {
            notRead();
        }
    }
    if (badNumbers)
        DayLog::write("deals.txt: " + std::to_string(badNumbers) + " сделок с нечисловой ценой или объёмом пропущено (первая — строка " +
                          std::to_string(firstBad) + ")",
                      true);
    if (unread)
        DayLog::write("deals.txt: " + std::to_string(unread) + " строк не прочитано — пропущены (первая — строка " +
                          std::to_string(firstUnread) + ")",
                      true);
    for (auto& [key, v] : fills) {
        const auto byTime = [](const DealFill& a, const DealFill& b) { return a.time < b.time; };
        // The file is written in order: sorted only when someone else's was not.
        if (!std::is_sorted(v.begin(), v.end(), byTime)) std::stable_sort(v.begin(), v.end(), byTime);
        if (dropTwins(v)) {
            ++changes;
            dirty = true;
        }
    }
    ++changes;
    return unread + badNumbers;
}

void DealsJournal::load() {
    if (path.empty()) return;
    const FileHead h = loadStateFile(path, maxDealsFileBytes);
    std::size_t skipped = 0;
    {
        std::lock_guard<std::mutex> lock(mu);
        skipped = parseLocked(h.text);
    }
    // The next save leaves the skipped lines out: the file as it lies now
    // is kept aside first.
    if (skipped) keepAsideBeforeWrite(path, "строки пропущены");
}

std::string DealsJournal::spotCoin(const std::string& key) const {
    if (isSpotKey && coinOf && isSpotKey(key)) return coinOf(key);
    return {};
}

std::vector<std::string> DealsJournal::sameCoinKeys(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> v{key};
    const std::string coin = spotCoin(key);
    if (coin.empty()) return v;
    for (const auto& [k, list] : fills)
        if (k != key && spotCoin(k) == coin) v.push_back(k);
    return v;
}

std::int64_t DealsJournal::latestLiveSeq(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu);
    std::int64_t best = 0;
    if (const auto it = lastLiveSeq.find(key); it != lastLiveSeq.end()) best = it->second;
    const std::string coin = spotCoin(key);
    if (coin.empty()) return best;
    for (const auto& [k, seq] : lastLiveSeq)
        if (k != key && seq > best && spotCoin(k) == coin) best = seq;
    return best;
}

int DealsJournal::closeOpen(const std::string& key, double usd, std::int64_t now) {
    if (!(usd > 0)) return 0;
    std::lock_guard<std::mutex> lock(mu);
    const std::string coin = spotCoin(key);
    const std::vector<Deal> deals = dealsBuild(*this, true);
    int count = 0;
    for (const Deal& d : deals) {
        if (!d.open() || d.demo || !(d.openQty > sameEps)) continue;
        if (d.key != key && (coin.empty() || spotCoin(d.key) != coin)) continue;
        DealFill f;
        f.time = d.legs.empty() ? now : std::max(now, d.legs.back().time + 1);
        f.buy = !d.isLong;
        f.price = d.rate > 0 ? usd / d.rate : usd;
        f.qty = d.openQty;
        f.rate = d.rate > 0 ? d.rate : 1.0;
        f.id = "sync:" + std::to_string(f.time);
        std::vector<DealFill>& list = fills[d.key];
        list.push_back(std::move(f));
        std::stable_sort(list.begin(), list.end(), [](const DealFill& a, const DealFill& b) { return a.time < b.time; });
        lastLiveSeq[d.key] = ++liveSeq;
        ++changes;
        dirty = true;
        ++count;
    }
    return count;
}

void DealsJournal::resetNow(std::int64_t now) {
    std::lock_guard<std::mutex> lock(mu);
    resetTime = now;
    ++changes;
    dirty = true;
}

bool dealsSpotKey(std::string_view key) {
    const std::string_view code = key.substr(0, key.find(':'));
    Exch e = -1;
    return parseMarket(code, e) && marketTable[e].spot;
}

DealsJournal* dealsSwapJournal(DealsJournal* j) { return std::exchange(dealsJournal, j); }

double dealsQuoteRate(const std::string& key) {
    const SymbolInfo s = symbolByKey(key);
    if (isStable(s.quote)) return 1.0;
    return coinUsd(s.market, s.quote);
}

void dealsOnDemoFill(const std::string& key, bool buy, double price, double qty, double fee) {
    DealsJournal* j = dealsJournal;
    if (!j) return;
    DealFill f;
    f.time = nowMs();
    f.demo = true;
    f.buy = buy;
    f.price = price;
    f.qty = qty;
    f.rate = dealsQuoteRate(key);
    f.fee = fee * f.rate;
    j->add(key, std::move(f));
}

void dealsOnFill(Exch market, const std::string& symbol, const StreamDeal& deal) {
    DealsJournal* j = dealsJournal;
    if (!j || market < 0 || market >= marketCount) return;
    const std::string key = std::string(marketTable[market].code) + ":" + symbol;
    std::map<std::string, std::int64_t> anchors;
    {
        std::lock_guard<std::mutex> lock(j->mu);
        anchors = j->anchors;
    }
    const auto a = anchors.find(key);
    if (a == anchors.end() || deal.ms < a->second) return;
    // An instrument the catalogue does not list (its defaults have no coins).
    const SymbolInfo s = symbolByKey(key);
    if (s.symbol.empty() || (s.base.empty() && s.quote.empty())) return;
    DealFill f;
    f.time = deal.ms;
    f.buy = deal.buy;
    f.price = deal.price;
    f.qty = deal.qty;
    std::string asset = deal.feeAsset;
    f.fee = s.feeUsd(deal.fee, asset, deal.price);
    f.rate = dealsQuoteRate(key);
    f.liquidation = deal.liquidation;
    f.id = deal.id;
    j->add(key, std::move(f));
}

void dealsOnOrder(const SymbolInfo& si) {
    DealsJournal* j = dealsJournal;
    if (!j) return;
    std::lock_guard<std::mutex> lock(j->mu);
    anchorLocked(*j, si.key());
}

void dealsOnFillSeen(const SymbolInfo& si) {
    DealsJournal* j = dealsJournal;
    if (!j) return;
    dealsOnOrder(si);
    // The exchange's history shows a fill a moment after the stream: read
    // twice, soon and once more a little later.
    dealsSchedule(si.key(), {3000, 15000});
}
