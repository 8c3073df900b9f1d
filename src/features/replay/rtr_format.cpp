#include "features/replay/rtr_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/symbols.h"

void putVarintLong(std::string& b, std::uint64_t v) {
    while (v >= 0x80) {
        b += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    b += static_cast<char>(v);
}

void putZigzag(std::string& b, std::int64_t v) { putVarint(b, zigzag(v)); }

void putLe(std::string& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putF64(std::string& b, double v) { putLe(b, std::bit_cast<std::uint64_t>(v), 8); }

void putStr(std::string& b, std::string_view s) {
    putVarint(b, s.size());
    b.append(s);
}

std::int64_t rtrUnits(double v, double unit) {
    const double x = v / unit;
    if (!std::isfinite(x)) return 0;
    constexpr double limit = 4611686018427387904.0;   // 2^62
    if (x >= limit) return std::int64_t(1) << 62;
    if (x <= -limit) return -(std::int64_t(1) << 62);
    // Halves away from zero, as llround, without the library call (the
    // recorder converts every level of every book sample): the cast cuts
    // towards zero and the remainder x - i is exact.
    std::int64_t i = static_cast<std::int64_t>(x);
    const double rest = x - static_cast<double>(i);
    if (rest >= 0.5) ++i;
    else if (rest <= -0.5) --i;
    return i;
}

std::string rtrHeader(const RtrHead& h) {
    std::string head;
    putStr(head, h.market);
    putStr(head, h.symbol);
    putStr(head, h.base);
    putStr(head, h.quote);
    for (double v : {h.priceUnit, h.qtyUnit, h.tick, h.step, h.dayOpen}) putF64(head, v);
    std::string out(rtrMagic);
    putVarint(out, head.size());
    return out + head;
}

std::string rtrBlockHead(std::int64_t t0, std::int64_t t1, std::uint32_t rawLen, std::uint32_t packedLen,
                         std::uint8_t level) {
    std::string b;
    b.reserve(rtrBlockHeadBytes);
    b += 'B';
    putLe(b, static_cast<std::uint64_t>(t0), 8);
    putLe(b, static_cast<std::uint64_t>(t1), 8);
    putLe(b, rawLen, 4);
    putLe(b, packedLen, 4);
    b += static_cast<char>(level);
    return b;
}

std::uint8_t rtrGroupLevel(int level) {
    return level >= 128 ? 0xFF : static_cast<std::uint8_t>((level & 0xFF) | rtrGroupBit);
}

double rtrPriceUnit(const SymbolInfo& s) {
    if (s.sigDigits) {
        // The nearest doubles of the decimal powers: the C library's pow
        // of some builds misses them by a few units in the last place.
        static constexpr double tenth[13] = {1,    1e-1, 1e-2, 1e-3, 1e-4,  1e-5,  1e-6,
                                             1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12};
        return tenth[std::clamp(s.maxDecimals, 0, 12)];
    }
    return s.tick > 0 ? s.tick / 10 : 1e-8;
}

double rtrQtyUnit(const SymbolInfo& s) { return s.step > 0 ? s.step / 100 : 1e-8; }

namespace {

// Reads the bytes of one raw block or header; every read checks the end.
struct Cursor {
    const unsigned char* p;
    std::size_t n;
    std::size_t at = 0;

    std::size_t left() const { return n - at; }
    bool varint(std::uint64_t& v) {
        // Most varints of a block are one byte: a level's quantity, a time
        // step, a price step of a few units.
        if (at < n && p[at] < 0x80) {
            v = p[at++];
            return true;
        }
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= n) return false;
            const unsigned char c = p[at++];
            // The tenth byte holds bit 63 only.
            if (shift == 63 && (c & 0x7E)) return false;
            v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
            if (!(c & 0x80)) return true;
        }
        return false;
    }
    bool zig(std::int64_t& v) {
        std::uint64_t u;
        if (!varint(u)) return false;
        v = unzigzag(u);
        return true;
    }
    bool byte(std::uint8_t& v) {
        if (at >= n) return false;
        v = p[at++];
        return true;
    }
    bool f64(double& v) {
        if (left() < 8) return false;
        std::uint64_t u = 0;
        for (int i = 7; i >= 0; --i) u = (u << 8) | p[at + i];
        at += 8;
        v = std::bit_cast<double>(u);
        return true;
    }
    bool str(std::string& s) {
        std::uint64_t len;
        if (!varint(len) || len > left()) return false;
        s.assign(reinterpret_cast<const char*>(p + at), len);
        at += len;
        return true;
    }
};

// Wrapping arithmetic on the running values: a damaged file must not make
// them overflow as signed numbers.
std::int64_t addWrap(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

bool readLevels(Cursor& c, std::int64_t& prev, double pu, double qu, std::vector<RtrLevel>& out) {
    std::uint64_t count;
    if (!c.varint(count)) return false;
    // Each level takes two bytes at least: a stated count beyond the bytes
    // left is malformed, and no memory is reserved for it.
    if (count > c.left()) return false;
    out.reserve(std::min<std::uint64_t>(count, c.left() / 2));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::int64_t d;
        std::uint64_t q;
        if (!c.zig(d) || !c.varint(q)) return false;
        prev = addWrap(prev, d);
        out.push_back({static_cast<double>(prev) * pu, static_cast<double>(q) * qu});
    }
    return true;
}

bool readBody(Cursor& c, RtrRec& r, std::int64_t base, std::int64_t& tradePrice, double pu, double qu) {
    switch (r.tag) {
        case rtrBook: {
            std::int64_t prev = base;
            return readLevels(c, prev, pu, qu, r.bids) && readLevels(c, prev, pu, qu, r.asks);
        }
        case rtrChanges: {
            std::uint64_t count;
            if (!c.varint(count) || count > c.left()) return false;
            // Bounded by the bytes left, as every count is.
            const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(count, c.left() / 2));
            r.bids.reserve(most);
            r.asks.reserve(most);
            std::int64_t prev = base;
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint64_t u, q;
                if (!c.varint(u) || !c.varint(q)) return false;
                prev = addWrap(prev, unzigzag(u >> 1));
                (u & 1 ? r.asks : r.bids).push_back({static_cast<double>(prev) * pu, static_cast<double>(q) * qu});
            }
            return true;
        }
        case rtrTrade: {
            std::uint64_t u, q;
            std::int64_t dt;
            if (!c.varint(u) || !c.varint(q) || !c.zig(dt)) return false;
            tradePrice = addWrap(tradePrice, unzigzag(u >> 1));
            r.side = (u & 1) != 0;
            r.price = static_cast<double>(tradePrice) * pu;
            r.qty = static_cast<double>(q) * qu;
            r.exchTime = addWrap(r.time, dt);
            return true;
        }
        case rtrFill: {
            std::uint8_t flags;
            if (c.left() < 17 || !c.byte(flags)) return false;
            r.side = (flags & 1) != 0;
            return c.f64(r.price) && c.f64(r.qty);
        }
        case rtrPosShort:
            r.posExtra = NAN;
            return c.f64(r.posQty) && c.f64(r.posEntry);
        case rtrOrders: {
            std::uint64_t count;
            if (!c.varint(count) || count > c.left() / 17) return false;
            // Orders past the cap are read over, not kept.
            r.orders.reserve(std::min<std::uint64_t>(count, rtrMaxOrders));
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint8_t flags;
                RtrOrder o;
                if (!c.byte(flags) || !c.f64(o.price) || !c.f64(o.qty)) return false;
                o.buy = (flags & 1) != 0;
                o.stopOrWhole = (flags & 2) != 0;
                o.third = (flags & 4) != 0;
                if (r.orders.size() < rtrMaxOrders) r.orders.push_back(o);
            }
            return true;
        }
        case rtrPosition:
            return c.f64(r.posQty) && c.f64(r.posEntry) && c.f64(r.posExtra);
        default:
            return false;
    }
}

}  // namespace

bool rtrParseHeader(const char* p, std::size_t n, RtrHead& out) {
    Cursor c{reinterpret_cast<const unsigned char*>(p), n};
    RtrHead h;
    if (!c.str(h.market) || !c.str(h.symbol) || !c.str(h.base) || !c.str(h.quote)) return false;
    if (c.left() < 32) return false;
    c.f64(h.priceUnit);
    c.f64(h.qtyUnit);
    c.f64(h.tick);
    c.f64(h.step);
    if (c.left() >= 8) c.f64(h.dayOpen);
    else if (c.left() > 0) return false;
    else h.dayOpen = NAN;
    if (!(h.priceUnit > 0) || !(h.qtyUnit > 0)) return false;
    out = std::move(h);
    return true;
}

bool rtrDecodeBlock(const char* raw, std::size_t len, std::int64_t t0, double priceUnit, double qtyUnit,
                    std::vector<RtrRec>& out) {
    Cursor c{reinterpret_cast<const unsigned char*>(raw), len};
    std::int64_t base;
    if (!c.zig(base)) return true;   // empty, or cut inside the base price
    std::int64_t tradePrice = base;
    std::int64_t time = t0;
    while (c.left() > 0) {
        // Decoded in place: a record is a large value, built once.
        RtrRec& r = out.emplace_back();
        std::uint64_t dt;
        bool ok = c.byte(r.tag) && c.varint(dt);
        if (ok) {
            time = addWrap(time, static_cast<std::int64_t>(dt));
            r.time = time;
            ok = readBody(c, r, base, tradePrice, priceUnit, qtyUnit);
        }
        if (!ok) {
            out.pop_back();
            return false;
        }
    }
    return true;
}
