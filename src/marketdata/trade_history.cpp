/*
 * Collects the trades of one instrument from startMs up to but not including endMs and returns
 * them in time order. loadTradeHistory looks up the market's TradeHistoryRest description, builds
 * a Walk and runs the paging method that the description names. Each method sends its requests
 * through ask and hands the trades it reads to accept, which applies the range and drops unusable
 * rows. A page without the expected list ends the walk, in the Kraken case after one retry, and
 * the trades gathered so far are still returned.
 */
#include "marketdata/trade_history.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "core/json.h"
#include "marketdata/rest_template.h"
#include "net/exchanges.h"
#include "net/hosts.h"

namespace {

int64_t timeOf(const J& v, TradeTime unit) {
    switch (unit) {
    case TradeTime::Ms: return v.int64();
    case TradeTime::MsNumber: return static_cast<int64_t>(v.num(0));
    // Multiplied before the cast so that fractions of a second survive: 1.5 becomes 1500.
    case TradeTime::Seconds: return static_cast<int64_t>(v.num(0) * 1000);
    case TradeTime::Nanos: return v.int64() / 1000000;
    }
    return 0;
}

// buyText lists whole texts separated by '|', and the comparison is case-sensitive. With buyUnless
// the listed texts mean a sell and any other text, even an empty one, counts as a buy.
bool sideIsBuy(const J& v, const TradeFields& f) {
    const std::string text = v.str();
    std::string_view alts = f.buyText;
    bool match = false;
    while (!match) {
        const std::size_t bar = alts.find('|');
        match = !text.empty() && alts.substr(0, bar) == text;
        if (bar == std::string_view::npos) break;
        alts.remove_prefix(bar + 1);
    }
    return f.buyUnless ? !match : match;
}

// A trade listed in the reply (no range test yet).
Trade tradeOf(const J& row, const TradeFields& f, double mult) {
    Trade t;
    t.timeMs = timeOf(row.get(f.time), f.unit);
    // A price or quantity that cannot be read stays NaN, which accept drops because NaN > 0 is
    // false.
    t.price = row.get(f.price).num(NAN);
    double q = row.get(f.qty).num(NAN);
    if (f.signedQty) {
        // The sign carries the side: -3 becomes a sell of 3.
        t.buy = q > 0;
        q = std::fabs(q);
    } else {
        t.buy = sideIsBuy(row.get(f.side), f);
    }
    // Contracts are turned into units by the multiplier: 5 contracts at 0.01 give 0.05.
    t.qty = f.contracts ? q * mult : q;
    return t;
}

// Holds references to the caller's arguments, so it must not outlive the loadTradeHistory call.
// out grows in page order and is sorted afterwards.
struct Walk {
    const TradeHistoryRest& d;
    const SymbolInfo& s;
    int64_t start;
    int64_t end;
    const ProtoGet& get;
    const ProtoPost& post;
    std::string host;
    std::vector<Trade> out;

    void accept(const Trade& t) {
        if (t.timeMs >= start && t.timeMs < end && t.price > 0 && t.qty > 0) out.push_back(t);
    }
    J ask(RestValues v, bool withCursor = false) {
        const bool posted = *d.postPath != '\0';
        addSymbolValues(v, s.symbol);
        if (posted) {
            // A posted text is JSON, so the symbol has to go in as the inside of a JSON string
            // instead of the form used in a URL.
            for (auto& [name, value] : v)
                if (name == "s") value = jsonInner(s.symbol);
        }
        std::string text = fillRest(d.path, v);
        if (withCursor) text += fillRest(d.cursorQuery, v);
        return J::parse(posted ? post(host, d.postPath, text) : get(host, text));
    }

    // Goes forward in windows of one hour, both ends included. A full page may hide older trades
    // of the window, so the same window is asked again with its end just before the oldest trade
    // listed: with x = 0 and a full page whose oldest time is 2000000, the next request covers 0
    // to 1999999.
    void hourWindows() {
        int64_t x = start;
        int64_t cursor = 0;
        bool cursorSet = false;
        for (int sentCount = 0; x < end && sentCount < tradePagesMax; ++sentCount) {
            const int64_t w = std::min(end, x + 3599999);
            const int64_t r = cursorSet ? cursor : w;
            const J page = ask({{"startMs", std::to_string(x)}, {"endMs", std::to_string(r)}});
            if (page.kind != J::arrKind) return;
            int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
            for (const J& row : page.items) {
                const int64_t t = timeOf(row.get(d.fields.time), d.fields.unit);
                lo = std::min(lo, t);
                hi = std::max(hi, t);
                // Rows after r belong to a page already read or to a later window.
                if (t <= r) accept(tradeOf(row, d.fields, s.multiplier));
            }
            if (page.items.size() > 999) {
                // With lo at x + 1 or below there is no room to step back. If the end had already
                // been moved, the walk goes on to the next window; on a window's first page it
                // continues after the newest trade listed, or after the window if all rows are
                // older than x.
                if (lo > x + 1) {
                    cursor = lo - 1;
                    cursorSet = true;
                } else if (cursorSet) {
                    x = w + 1;
                    cursorSet = false;
                } else if (hi < x) {
                    x = w + 1;
                } else {
                    x = hi + 1;
                }
            } else {
                x = w + 1;
                cursorSet = false;
            }
        }
    }

    void bitgetBack() {
        int64_t y = end;
        for (int sentCount = 0; start < y && sentCount < tradePagesMax; ++sentCount) {
            const J page = ask({{"startMs", std::to_string(start)}, {"endMs", std::to_string(y)}});
            const J& list = atKeyPath(page, d.listAt);
            if (list.kind != J::arrKind || list.items.empty()) return;
            int64_t lo = std::numeric_limits<int64_t>::max();
            for (const J& row : list.items) {
                const Trade t = tradeOf(row, d.fields, s.multiplier);
                lo = std::min(lo, t.timeMs);
                // Trades at y itself were taken from the page before, so the strict comparison
                // keeps them from being added twice.
                if (t.timeMs < y) accept(t);
            }
            // If lo did not fall below y, the next request would be the same again.
            if (list.items.size() > 999 && lo < y) {
                y = lo;
            } else {
                return;
            }
        }
    }

    void gateBack() {
        int64_t u = end;
        for (int sentCount = 0; start < u && sentCount < tradePagesMax; ++sentCount) {
            const J page = ask({{"startS", std::to_string(start / 1000)}, {"endS", std::to_string(u / 1000)}});
            const J& list = atKeyPath(page, d.listAt);
            if (list.kind != J::arrKind || list.items.empty()) return;
            int64_t lo = std::numeric_limits<int64_t>::max();
            for (const J& row : list.items) {
                const Trade t = tradeOf(row, d.fields, s.multiplier);
                lo = std::min(lo, t.timeMs);
                // The request carries whole seconds, so the exact millisecond bound has to be
                // applied here.
                if (t.timeMs < u) accept(t);
            }
            if (list.items.size() < 1000 || lo >= u) return;
            u = lo;
        }
    }

    // The time range is not part of the request: pages go back by the oldest time seen until one
    // reaches start, and accept discards what lies outside. A range far back therefore uses up
    // pages before its first trade is found.
    void okxCursor() {
        std::string cursor;
        for (int sentCount = 0; sentCount < tradePagesMax; ++sentCount) {
            const J page = ask({{"cursor", cursor}}, sentCount > 0);
            const J& list = atKeyPath(page, d.listAt);
            if (list.kind != J::arrKind || list.items.empty()) return;
            int64_t lo = std::numeric_limits<int64_t>::max();
            for (const J& row : list.items) {
                const Trade t = tradeOf(row, d.fields, s.multiplier);
                lo = std::min(lo, t.timeMs);
                accept(t);
            }
            if (!(start < lo)) return;
            cursor = std::to_string(lo);
        }
    }

    void krakenForward(const PauseMs& pause) {
        // Six zeros turn milliseconds into nanoseconds.
        std::string cursor = std::to_string(start) + "000000";
        for (int pages = 1;; ++pages) {
            J page = ask({{"cursor", cursor}});
            if (page.get("result").kind != J::objKind) {
                // No pause or retry once the page limit is reached.
                if (pages >= tradePagesMax) return;
                pause(krakenRetryMs);
                page = ask({{"cursor", cursor}});
                if (page.get("result").kind != J::objKind) return;
            }
            std::size_t listed = 0;
            int64_t hi = std::numeric_limits<int64_t>::min();
            std::string next = cursor;
            for (const auto& [key, rows] : page.get("result").entries) {
                // The result object holds the next cursor beside the trade lists, so any other
                // entry that is an array is read as trades, whatever its key.
                if (key == "last") {
                    next = rows.str();
                    continue;
                }
                if (rows.kind != J::arrKind) continue;
                for (const J& row : rows.items) {
                    // These rows are arrays without field names, so tradeOf cannot read them.
                    Trade t;
                    t.price = row.at(0).num(NAN);
                    t.qty = row.at(1).num(NAN);
                    t.timeMs = static_cast<int64_t>(row.at(2).num(0) * 1000);
                    t.buy = row.at(3).str() == "b";
                    ++listed;
                    hi = std::max(hi, t.timeMs);
                    accept(t);
                }
            }
            // An unchanged cursor would fetch the same page again, and a newest trade at or past
            // end means the range is covered.
            const bool more = listed > 999 && next != cursor && hi < end && pages < tradePagesMax;
            if (!more) return;
            cursor = next;
            pause(krakenPageGapMs);
        }
    }

    // A single request without a range, so only the part of the range that this page reaches is
    // returned.
    void recent() {
        const J page = ask({});
        const J& list = atKeyPath(page, d.listAt);
        if (list.kind != J::arrKind) return;
        for (const J& row : list.items) accept(tradeOf(row, d.fields, s.multiplier));
    }
};

}  // namespace

std::vector<Trade> loadTradeHistory(const SymbolInfo& s, int64_t startMs, int64_t endMs, const ProtoGet& get,
                                    const ProtoPost& post, const PauseMs& pause) {
    // Tested before the lookup, so tradeHistoryRest gets no number outside the market list, and an
    // empty or reversed range sends nothing.
    if (s.market < 0 || s.market >= marketCount || startMs >= endMs) return {};
    const TradeHistoryRest* d = tradeHistoryRest(s.market);
    if (!d || d->walk == TradeWalk::None) return {};
    // The values follow the order of Walk's members, so moving a member there means changing this
    // line too.
    Walk w{*d, s, startMs, endMs, get, post, exchangeHost(s.market, HostRole::PublicRest), {}};
    switch (d->walk) {
    case TradeWalk::None: break;
    case TradeWalk::HourWindows: w.hourWindows(); break;
    case TradeWalk::BitgetBack: w.bitgetBack(); break;
    case TradeWalk::GateBack: w.gateBack(); break;
    case TradeWalk::OkxCursor: w.okxCursor(); break;
    case TradeWalk::KrakenForward: w.krakenForward(pause); break;
    case TradeWalk::Recent: w.recent(); break;
    }
    // Some walks run backwards, so out is not in time order yet. The stable sort keeps trades of
    // the same millisecond in the order they were read.
    std::stable_sort(w.out.begin(), w.out.end(), [](const Trade& a, const Trade& b) { return a.timeMs < b.timeMs; });
    // out is a member of w and not a local variable itself, so it would be copied without the
    // move.
    return std::move(w.out);
}

std::vector<Trade> loadTradeHistory(const SymbolInfo& s, int64_t startMs, int64_t endMs, const ProtoGet& get,
                                    const ProtoPost& post) {
    // The pauses of the Kraken walk block the calling thread here; the overload above lets the
    // caller replace them.
    return loadTradeHistory(s, startMs, endMs, get, post,
                            [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}
