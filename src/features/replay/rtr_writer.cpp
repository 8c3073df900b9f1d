/*
 * Turns sampled books, trades, positions and orders into compact binary records, grouped in blocks
 * that are packed with zstd and appended to hourly files. Records gather in buf, times and prices
 * stored as differences from earlier ones, so each block opens with a full snapshot and decodes
 * without the one before it. closeBlock packs the buffer and either holds the result in queue or
 * hands it to writeBlock, depending on keepAround and keepUntil. flushOld moves keepUntil forward
 * and sends the held blocks to disk. The sets of files in use are shared by all writers behind one
 * mutex.
 */
#include "features/replay/rtr_writer.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "features/replay/rtr_os.h"
#include "features/replay/rtr_reader.h"

std::function<std::size_t(const void* data, std::size_t size, std::FILE* f)> rtrWriteHook;

RtrFileUse& rtrFileUse() {
    static RtrFileUse u;
    return u;
}

bool recUsed(const std::string& path) {
    RtrFileUse& u = rtrFileUse();
    std::lock_guard lock(u.mu);
    return u.writing.count(path) || u.compressing.count(path) || u.replaying.count(path);
}

namespace {

// The day folder (made) and the stem "<market>_<symbol>_<hour>" of a time.
std::string hourStem(const SymbolInfo& s, std::int64_t ms, std::string& dir) {
    std::int64_t sec = ms / 1000;
    // Division rounds toward zero, so times before 1970 are moved down to the second they lie in:
    // -1500 ms gives -1, then -2.
    if (ms < 0 && ms % 1000) --sec;
    std::tm t{};
    localFields(sec, t);
    char date[16], hour[8];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::snprintf(hour, sizeof hour, "%02d", t.tm_hour);
    const std::wstring day = retroDir() + L"\\" + toWide(date);
    makeDir(day);
    dir = toUtf8(day);
    const char* code = s.market >= 0 && s.market < marketCount ? marketTable[s.market].code : "";
    return std::string(code) + "_" + fileSafe(s.symbol) + "_" + hour;
}

// The path with "-<tag>" in place of its last ".rtr" (appended without one).
std::string variant(const std::string& path, const std::string& tag) {
    const std::size_t dot = path.rfind(".rtr");
    if (dot == std::string::npos) return path + "-" + tag + ".rtr";
    return path.substr(0, dot) + "-" + tag + ".rtr" + path.substr(dot + 4);
}

std::size_t writeBytes(const std::string& b, std::FILE* f) {
    return rtrWriteHook ? rtrWriteHook(b.data(), b.size(), f) : std::fwrite(b.data(), 1, b.size(), f);
}

// One compression context per thread, kept: a context made for every block
// (as ZSTD_compress does) costs about as much as compressing a 20 s block.
ZSTD_CCtx* blockContext() {
    struct Held {
        ZSTD_CCtx* c = ZSTD_createCCtx();
        ~Held() { ZSTD_freeCCtx(c); }
    };
    thread_local Held held;
    return held.c;
}

void putOrder(std::string& b, const RtrOrder& o) {
    std::uint8_t flags = (o.buy ? 1 : 0) | (o.stopOrWhole ? 2 : 0);
    // The third flag is dropped for a stop: a buy with third set gives 1 + 4 = 5, a stop sell with
    // it set gives just 2.
    if (!o.stopOrWhole && o.third) flags |= 4;
    b += static_cast<char>(flags);
    putF64(b, o.price);
    putF64(b, o.qty);
}

// Best-first levels into an ascending list of units; two levels of one unit:
// the later one in the source order stays.
void toUnits(const std::vector<std::pair<double, double>>& best, bool descending, double pu, double qu,
             std::vector<std::pair<std::int64_t, std::int64_t>>& out) {
    out.clear();
    const RtrScale price(pu), quantity(qu);
    for (const auto& [pv, qv] : best) {
        const std::int64_t p = price(pv);
        // Quantities go out as unsigned varints, where a negative one would turn into a huge
        // number, hence the floor at 0.
        const std::int64_t q = std::max<std::int64_t>(0, quantity(qv));
        if (!out.empty() && out.back().first == p) out.back().second = q;
        else out.push_back({p, q});
    }
    // Bids come highest first: 100.0 and 99.9 at a unit of 0.01 become 10000, 9990 and are turned
    // round to 9990, 10000. sideChanges and snapshot both rely on ascending lists.
    if (descending) std::reverse(out.begin(), out.end());
    const auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (std::is_sorted(out.begin(), out.end(), less)) return;
    // Not best-first after all: order it, the later source level winning.
    std::stable_sort(out.begin(), out.end(), less);
    std::vector<std::pair<std::int64_t, std::int64_t>> kept;
    for (const auto& l : out) {
        if (!kept.empty() && kept.back().first == l.first) kept.back() = l;
        else kept.push_back(l);
    }
    out.swap(kept);
}

// The changes from one side to the other, in the file's order: new or changed
// levels ascending, then the levels gone, ascending. One walk over both
// lists; the prices of the levels gone wait in `gone`.
int sideChanges(const std::vector<std::pair<std::int64_t, std::int64_t>>& was,
                const std::vector<std::pair<std::int64_t, std::int64_t>>& now, int side, std::int64_t& prev,
                std::string& out, std::vector<std::int64_t>& gone) {
    int n = 0;
    const auto entry = [&](std::int64_t price, std::int64_t qty) {
        // The low bit carries the side, the rest the zigzagged price step: an ask 10 units above
        // prev zigzags to 20 and is stored as 41.
        putVarint(out, (zigzag(price - prev) << 1) | static_cast<std::uint64_t>(side));
        putVarint(out, static_cast<std::uint64_t>(qty));
        prev = price;
        ++n;
    };
    gone.clear();
    std::size_t i = 0, j = 0;
    // With was = 99:1, 100:2 and now = 100:3, 101:1, level 99 goes to gone, 100 is written with 3
    // and 101 with 1; the loop after the walk then writes 99 with 0, so n is 3.
    while (j < now.size()) {
        if (i < was.size() && was[i].first < now[j].first) {
            gone.push_back(was[i++].first);
        } else if (i < was.size() && was[i].first == now[j].first) {
            if (was[i].second != now[j].second) entry(now[j].first, now[j].second);
            ++i;
            ++j;
        } else {
            entry(now[j].first, now[j].second);
            ++j;
        }
    }
    for (; i < was.size(); ++i) gone.push_back(was[i].first);
    for (const std::int64_t price : gone) entry(price, 0);
    return n;
}

}  // namespace

std::string rtrPath(const SymbolInfo& s, std::int64_t ms) {
    std::string dir;
    const std::string stem = hourStem(s, ms, dir);
    std::string path = dir + "\\" + stem + ".rtr";
    RtrFileUse& u = rtrFileUse();
    // The check for compaction and the entry in writing happen under one lock, so nothing else
    // that takes this mutex can claim the file in between.
    std::lock_guard lock(u.mu);
    if (u.compressing.count(path)) path = dir + "\\" + stem + "-2.rtr";
    u.writing.insert(path);
    return path;
}

std::string rtrSrvPath(const SymbolInfo& s, std::int64_t ms) {
    std::string dir;
    const std::string stem = hourStem(s, ms, dir);
    return dir + "\\" + stem + "-srv.rtr";
}

// Tries the plain name, then "-b" to "-f", passing over names in skip. path changes to the name
// opened on success and stays as it was when all six fail.
std::FILE* rtrOpenAppend(std::string& path, const std::set<std::string>* skip) {
    static const char* const letters[] = {"", "b", "c", "d", "e", "f"};
    for (const char* letter : letters) {
        const std::string name = *letter ? variant(path, letter) : path;
        if (skip && skip->count(name)) continue;
        if (std::FILE* f = rtros::openAppendShared(utf8Path(name))) {
            // Unbuffered: a block goes out in one write, and a failed write
            // leaves nothing behind in a buffer that a later close would add.
            std::setvbuf(f, nullptr, _IONBF, 0);
            path = name;
            return f;
        }
    }
    return nullptr;
}

// Closes the file only: an open block and the held queue are dropped with the object, so
// closeBlock has to come first if the open block matters.
RtrWriter::~RtrWriter() { closeFile(); }

void RtrWriter::closeFile() {
    if (file) std::fclose(file);
    file = nullptr;
}

std::uint64_t RtrWriter::heldBytes() const {
    std::uint64_t n = buf.size();
    for (const Held& h : queue) n += h.packed.size();
    return n;
}

void RtrWriter::event(std::int64_t t, std::uint8_t tag) {
    buf += static_cast<char>(tag);
    // A time earlier than the last one is stored as a step of 0 and lastTime stays put: after
    // 1300, an event at 1200 reads back as 1300.
    putVarint(buf, t > lastTime ? static_cast<std::uint64_t>(t - lastTime) : 0);
    lastTime = std::max(lastTime, t);
}

void RtrWriter::snapshot(std::int64_t t) {
    if (open) closeBlock();
    // The length is fixed for the whole block here, so a change of blockMs takes effect from the
    // next block.
    curBlockMs = blockMs;
    open = true;
    buf.clear();
    t0 = lastTime = t;
    // The base is the best bid, else the best ask, else the last trade price. Trades and book
    // changes of the block count from it, so it is stored first.
    std::int64_t base = lastTradePrice;
    if (!book.bids.empty()) base = book.bids.back().first;
    else if (!book.asks.empty()) base = book.asks.front().first;
    basePrice = lastTradePrice = base;
    putZigzag(buf, base);
    event(t, rtrBook);
    std::int64_t prev = base;
    putVarint(buf, book.bids.size());
    for (auto it = book.bids.rbegin(); it != book.bids.rend(); ++it) {
        putZigzag(buf, it->first - prev);
        putVarint(buf, static_cast<std::uint64_t>(it->second));
        prev = it->first;
    }
    // The asks go on from the lowest bid: bids 10000, 9990 and ask 10010 give the steps 0, -10 and
    // +20 from base 10000.
    putVarint(buf, book.asks.size());
    for (const auto& [price, qty] : book.asks) {
        putZigzag(buf, price - prev);
        putVarint(buf, static_cast<std::uint64_t>(qty));
        prev = price;
    }
    if (ownState) {
        event(t, rtrPosition);
        putF64(buf, posQty);
        putF64(buf, posEntry);
        putF64(buf, posExtra);
        orders(t);
    }
}

void RtrWriter::closeBlock() {
    if (!open) return;
    open = false;
    Held h{t0, lastTime, static_cast<std::uint32_t>(buf.size()), {}};
    // A block the readers would refuse is not kept.
    bool packed = buf.size() <= rtrMaxRawBytes;
    if (packed) {
        h.packed.resize(ZSTD_compressBound(buf.size()));
        ZSTD_CCtx* c = blockContext();
        const std::size_t n = c ? ZSTD_compressCCtx(c, h.packed.data(), h.packed.size(), buf.data(), buf.size(), level)
                                : ZSTD_compress(h.packed.data(), h.packed.size(), buf.data(), buf.size(), level);
        packed = !ZSTD_isError(n);
        if (packed) h.packed.resize(n);
    }
    buf.clear();
    if (!packed) return;
    // A fill at 10:05:00 with two minutes after sets keepUntil to 10:07:00. The block starting at
    // 10:07:00 is still written; the one starting at 10:07:20 is held.
    if (keepAround && h.t0 > keepUntil && h.t1 > keepUntil) {
        queue.push_back(std::move(h));
        // Age is measured from the newest block's end, and a block exactly keepBeforeMs older
        // stays: with two minutes and regular 20 s blocks, seven are held.
        const std::int64_t newest = queue.back().t1;
        while (!queue.empty() && queue.front().t1 < newest - keepBeforeMs) queue.pop_front();
        return;
    }
    // Blocks may still be held here, for instance when keepAround has just been switched off; they
    // are older, so they go first to keep the file in time order.
    for (const Held& q : queue) writeBlock(q);
    queue.clear();
    writeBlock(h);
}

void RtrWriter::writeBlock(const Held& b) {
    if (!pathOf) return;
    // The start time picks the file, so a block running past the hour stays whole in the hour it
    // began in.
    const std::string p = pathOf(b.t0);
    if (p.empty()) return;
    // Compared with the name asked for, not curPath: after a fallback to "-b" the two differ, and
    // comparing with curPath would reopen the file for every block.
    if (p != reqPath || !file) {
        closeFile();
        reqPath = p;
        std::string name = p;
        file = rtrOpenAppend(name, &spoiled);
        if (!file) {
            curPath.clear();
            reqPath.clear();
            return;
        }
        curPath = name;
    }
    // Every write is checked: a short one (a full disk) would leave a broken
    // block, and the index of the file ends at the first broken block, so
    // every block after it would be lost. The file goes back to where it
    // ended; when even that fails, it gets no further block.
    const auto append = [this](const std::string& bytes, std::uint64_t end) {
        if (writeBytes(bytes, file) == bytes.size() && std::fflush(file) == 0) {
            bytesWritten += bytes.size();
            return true;
        }
        if (!rtros::cutTo(file, end)) {
            // rtrOpenAppend skips spoiled names, so the next block moves on to the next letter.
            spoiled.insert(curPath);
            closeFile();
            curPath.clear();
            reqPath.clear();
        }
        return false;
    };
    std::uint64_t end = 0;
    if (!rtros::seekEnd(file, end)) return;
    if (end == 0 && !append(rtrHeader(head), 0)) return;
    std::uint64_t blockAt = 0;
    // The end is read again because a new file has just received its header; cutting back to
    // blockAt removes the failed block and leaves the header.
    if (!rtros::seekEnd(file, blockAt)) return;
    append(rtrBlockHead(b.t0, b.t1, b.rawLen, static_cast<std::uint32_t>(b.packed.size()),
                        static_cast<std::uint8_t>(level)) +
               b.packed,
           blockAt);
}

// Called for a moment worth keeping, t. It releases the held blocks that end no earlier than t -
// keepBeforeMs and drops older ones. The open block needs nothing here, since closeBlock will see
// the new keepUntil. When t lies within the stretch already active, only keepUntil moves.
void RtrWriter::flushOld(std::int64_t t) {
    const std::int64_t prev = keepUntil;
    keepUntil = std::max(keepUntil, t + keepAfterMs);
    if (!keepAround || t <= prev) return;
    while (!queue.empty() && queue.front().t1 < t - keepBeforeMs) queue.pop_front();
    for (const Held& q : queue) writeBlock(q);
    queue.clear();
}

// Needs an open block: the record goes straight into buf, which the next snapshot clears.
void RtrWriter::position(std::int64_t t) {
    event(t, rtrPosition);
    putF64(buf, posQty);
    putF64(buf, posEntry);
    putF64(buf, posExtra);
}

void RtrWriter::orders(std::int64_t t) {
    event(t, rtrOrders);
    const std::size_t n = std::min(orderList.size(), rtrMaxOrders);
    putVarint(buf, n);
    for (std::size_t i = 0; i < n; ++i) putOrder(buf, orderList[i]);
}

void RtrWriter::ensureBlock(std::int64_t t) {
    if (!open || t - t0 >= curBlockMs) snapshot(t);
}

void RtrWriter::trade(std::int64_t w, double price, double qty, bool buy, std::int64_t exchMs) {
    // Must come before the record is built, as a new block resets both lastTime and
    // lastTradePrice, from which the differences are taken.
    ensureBlock(w);
    event(w, rtrTrade);
    const std::int64_t p = rtrUnits(price, head.priceUnit);
    putVarint(buf, (zigzag(p - lastTradePrice) << 1) | (buy ? 1u : 0u));
    putVarint(buf, static_cast<std::uint64_t>(std::max<std::int64_t>(0, rtrUnits(qty, head.qtyUnit))));
    // Signed, since the exchange's time may lie on either side of w: 40 ms before a step and
    // received 123 ms after it gives -163.
    putZigzag(buf, exchMs - w);
    lastTradePrice = p;
}

void RtrWriter::sample(std::int64_t now, const std::vector<std::pair<double, double>>& bidsBest,
                       const std::vector<std::pair<double, double>>& asksBest) {
    toUnits(bidsBest, true, head.priceUnit, head.qtyUnit, scratch.bids);
    toUnits(asksBest, false, head.priceUnit, head.qtyUnit, scratch.asks);
    if (open && now - t0 < curBlockMs) {
        std::string& entries = entryBuf;
        entries.clear();
        // Each change record starts again from the block's base price, so trades in between do not
        // affect how it decodes.
        std::int64_t prev = basePrice;
        const int n = sideChanges(book.bids, scratch.bids, 0, prev, entries, goneBuf) +
                      sideChanges(book.asks, scratch.asks, 1, prev, entries, goneBuf);
        // Only after the comparison may the new book replace the old; the old lists stay in
        // scratch, their memory reused by the next sample.
        std::swap(book, scratch);
        // An unchanged book leaves no record and does not advance lastTime.
        if (n > 0) {
            event(now, rtrChanges);
            putVarint(buf, static_cast<std::uint64_t>(n));
            buf += entries;
        }
        return;
    }
    // The swap comes first because snapshot writes the full book from book.
    std::swap(book, scratch);
    snapshot(now);
}
