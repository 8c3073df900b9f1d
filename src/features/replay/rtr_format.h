// The bytes of a recording file (".rtr"): varints, the file head and the raw
// block with its seven record kinds, as the recorder writes them and every
// reader (replay, summaries, compaction, server copies) reads them back.
// Plain functions and values; any thread.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SymbolInfo;

constexpr std::string_view rtrMagic = "VTRT0001";
constexpr std::size_t rtrBlockHeadBytes = 26;
constexpr std::uint32_t rtrMaxRawBytes = 0x4000000;      // 64 MiB: a larger stated raw length ends the index
constexpr std::size_t rtrMaxHeaderBytes = 4096;
constexpr std::size_t rtrMaxHeaderVarint = 6;            // bytes of the header length's varint
constexpr std::size_t rtrMaxOrders = 10000;              // orders of one tag 6 record
constexpr std::uint8_t rtrGroupBit = 0x80;               // level byte of a group block

// Record tags.
enum RtrTag : std::uint8_t {
    rtrBook = 1,        // book snapshot
    rtrChanges = 2,     // book changes
    rtrTrade = 3,
    rtrFill = 4,        // own fill
    rtrPosShort = 5,    // own position, short form (read only)
    rtrOrders = 6,      // own open orders
    rtrPosition = 7,    // own position
};

// Header fields 1-9, in file order: what a recorder writes and a reader reads.
struct RtrHead {
    std::string market, symbol, base, quote;   // UTF-8
    double priceUnit = 1e-8, qtyUnit = 1e-8;   // one integer step inside blocks
    double tick = 0, step = 0;                 // the instrument's when recorded
    double dayOpen = NAN;
};

// One own open order as a tag 6 record holds it.
struct RtrOrder {
    bool buy = false;
    bool stopOrWhole = false;   // a stop or whole-position order
    bool third = false;         // the pending flag, for an order that is neither
    double price = 0;
    double qty = 0;
    bool operator==(const RtrOrder&) const = default;
};

struct RtrLevel {
    double price = 0;
    double qty = 0;   // 0 in a tag 2 entry: the level goes
};

// One decoded record.
struct RtrRec {
    std::int64_t time = 0;
    std::uint8_t tag = 0;
    std::vector<RtrLevel> bids, asks;   // tags 1 and 2
    double price = 0, qty = 0;          // tags 3 and 4
    bool side = false;                  // 3: buyer-initiated; 4: buy
    std::int64_t exchTime = 0;          // tag 3
    double posQty = 0, posEntry = NAN, posExtra = NAN;   // tags 5 and 7
    std::vector<RtrOrder> orders;       // tag 6
};

// A block of the index: where it lies and what its head says.
struct RtrBlock {
    std::int64_t t0 = 0, t1 = 0;
    std::uint64_t offset = 0;       // of the block head
    std::uint32_t rawLen = 0, packedLen = 0;
    std::uint8_t level = 0;
    bool group() const { return (level & rtrGroupBit) != 0; }
};

// --- writing
void putVarintLong(std::string& b, std::uint64_t v);
inline void putVarint(std::string& b, std::uint64_t v) {
    if (v < 0x80) b += static_cast<char>(v);   // most of a block's varints
    else putVarintLong(b, v);
}
void putZigzag(std::string& b, std::int64_t v);
void putF64(std::string& b, double v);
void putLe(std::string& b, std::uint64_t v, int bytes);
void putStr(std::string& b, std::string_view s);
inline std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int64_t unzigzag(std::uint64_t u) {
    return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
}
// A value in header units: the nearest integer, halves away from zero (not
// a finite number: 0; beyond +-2^62: clamped).
std::int64_t rtrUnits(double v, double unit);
// The same, as fast as a multiplication: the recorder converts every level of
// every book sample. Only a quotient within a hair of a half takes the
// division, so the result is rtrUnits' own.
struct RtrScale {
    double unit = 1, inv = 1;
    explicit RtrScale(double u) : unit(u), inv(1 / u) {}
    std::int64_t operator()(double v) const {
        const double x = v * inv;
        if (!(std::fabs(x) < 4.6e18)) return rtrUnits(v, unit);
        // Halves away from zero; a quotient near a half goes the exact way.
        const auto i = static_cast<std::int64_t>(x + std::copysign(0.5, x));
        const double off = std::fabs(x - static_cast<double>(i));
        if (std::fabs(off - 0.5) < 1e-4) return rtrUnits(v, unit);
        return i;
    }
};
// The magic, the header length and the header.
std::string rtrHeader(const RtrHead& h);
// The 26-byte block head.
std::string rtrBlockHead(std::int64_t t0, std::int64_t t1, std::uint32_t rawLen, std::uint32_t packedLen,
                         std::uint8_t level);
// The level byte of a group block compressed at `level`.
std::uint8_t rtrGroupLevel(int level);
// The units a recorder of the instrument writes in.
double rtrPriceUnit(const SymbolInfo& s);
double rtrQtyUnit(const SymbolInfo& s);

// --- reading
// Parses the header bytes (after the length varint). False on a malformed one.
bool rtrParseHeader(const char* p, std::size_t n, RtrHead& out);
// Decodes one raw block whose time base is t0, appending one record per
// record; true when the bytes were consumed exactly. Records decoded before a
// failure stay in the list.
bool rtrDecodeBlock(const char* raw, std::size_t len, std::int64_t t0, double priceUnit, double qtyUnit,
                    std::vector<RtrRec>& out);
