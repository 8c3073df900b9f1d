/*
 * Holds the recording format to fixed bytes and values, in memory and without files. For blocks,
 * hex turns a readable fixture into raw bytes, decode runs rtrDecodeBlock on them with fixed
 * units, and the records are compared with literals. The other tests cover varints, a header
 * written and parsed back, and the conversion into integer units. Malformed input is tested as
 * closely as good input, because records decoded before a failure must survive it.
 */
#include "features/replay/rtr_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "core/symbols.h"
#include "features/replay/rtr_test_kit.h"

namespace {

// Drops everything but hex digits first, so fixtures can group bytes with spaces, then reads the
// digits in pairs. An odd digit at the end is ignored.
std::string hex(std::string_view h) {
    std::string out;
    std::string digits;
    for (char c : h)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

// Price integers count steps of 0.5 and quantities steps of 0.1, so a base price of 100 means 50.
// Time deltas add up from t0.
std::vector<RtrRec> decode(const std::string& raw, bool* ok = nullptr, std::int64_t t0 = 1000) {
    std::vector<RtrRec> out;
    const bool r = rtrDecodeBlock(raw.data(), raw.size(), t0, 0.5, 0.1, out);
    if (ok) *ok = r;
    return out;
}

TEST(RtrVarint, UnsignedAndZigzagForms) {
    struct Case {
        std::uint64_t v;
        const char* bytes;
    };
    // 300 splits into its low seven bits, 0x2c, sent as ac with the continuation bit, and 300 >> 7
    // = 2. 128 is the first value that leaves putVarint's inline path, and the largest value needs
    // ten bytes, the last holding a single bit.
    const Case cases[] = {{0, "00"}, {1, "01"}, {127, "7f"}, {128, "80 01"}, {300, "ac 02"},
                          {~0ull, "ff ff ff ff ff ff ff ff ff 01"}};
    for (const Case& c : cases) {
        std::string b;
        putVarint(b, c.v);
        EXPECT_EQ(b, hex(c.bytes)) << c.v;
    }
    // -64 becomes 127 and still fits one byte, 64 becomes 128 and needs two; INT64_MIN becomes the
    // largest unsigned value.
    for (std::int64_t v : std::initializer_list<std::int64_t>{0, -1, 1, -64, 64, INT64_MIN, INT64_MAX}) EXPECT_EQ(unzigzag(zigzag(v)), v);
    EXPECT_EQ(zigzag(-1), 1u);
    EXPECT_EQ(zigzag(1), 2u);
    EXPECT_EQ(zigzag(-2), 3u);
}

// One fixture per tag, laid out by hand: base price 100 (zigzag 200 =
// c8 01), units 0.5 and 0.1, t0 1000.
TEST(RtrDecode, OneHandMadeBlockPerTag) {
    struct Case {
        const char* name;
        const char* bytes;
        RtrRec want;
    };
    // After tag and time delta comes one bid, delta 0 and quantity 5: 100 * 0.5 = 50 and 5 * 0.1 =
    // 0.5. The ask's delta 04 is zigzag for +2, so 102 * 0.5 = 51.
    RtrRec book;
    book.time = 1000;
    book.tag = 1;
    book.bids = {{50, 0.5}};
    book.asks = {{51, 0.3}};
    // Both sides share one list, and the low bit of an entry's first varint names the side. 02 is
    // a bid at -1 (99, so 49.5) with quantity 0; 09 is an ask whose 4 means +2, counted from the
    // previous entry: 101, so 50.5.
    RtrRec changes;
    changes.time = 1005;
    changes.tag = 2;
    changes.bids = {{49.5, 0}};
    changes.asks = {{50.5, 0.7}};
    // 0d is 13: low bit 1 for buyer-initiated, and the remaining 6 is zigzag for +3, so 103 * 0.5
    // = 51.5. The last byte, 05, is -3 relative to the record's own time: 1010 - 3 = 1007.
    RtrRec trade;
    trade.time = 1010;
    trade.tag = 3;
    trade.price = 51.5;
    trade.qty = 0.4;
    trade.side = true;
    trade.exchTime = 1007;
    // Tags 4 to 7 carry prices and quantities as little-endian doubles, which the units do not
    // scale.
    RtrRec fill;
    fill.time = 1000;
    fill.tag = 4;
    fill.price = 1.5;
    fill.qty = 2;
    fill.side = true;
    // The short form has no third value, so posExtra keeps its NaN default.
    RtrRec shortPos;
    shortPos.time = 1000;
    shortPos.tag = 5;
    shortPos.posQty = -1;
    shortPos.posEntry = 3;
    // The flag byte 05 sets buy and third; 02 sets stopOrWhole alone.
    RtrRec orders;
    orders.time = 1002;
    orders.tag = 6;
    orders.orders = {{true, false, true, 1.5, 2}, {false, true, false, 3, 0.5}};
    RtrRec pos;
    pos.time = 1000;
    pos.tag = 7;
    pos.posQty = 2;
    pos.posEntry = 1.5;
    pos.posExtra = 3;
    const Case cases[] = {
        {"book", "c8 01  01 00  01 00 05  01 04 03", book},
        {"changes", "c8 01  02 05  02  02 00  09 07", changes},
        {"trade", "c8 01  03 0a  0d 04 05", trade},
        {"fill", "c8 01  04 00  01  000000000000f83f 0000000000000040", fill},
        {"short position", "c8 01  05 00  000000000000f0bf 0000000000000840", shortPos},
        {"orders", "c8 01  06 02  02  05 000000000000f83f 0000000000000040  02 0000000000000840 000000000000e03f",
         orders},
        {"position", "c8 01  07 00  0000000000000040 000000000000f83f 0000000000000840", pos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const auto recs = decode(hex(c.bytes), &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(recs.size(), 1u);
        const RtrRec& r = recs[0];
        EXPECT_EQ(r.time, c.want.time);
        EXPECT_EQ(r.tag, c.want.tag);
        ASSERT_EQ(r.bids.size(), c.want.bids.size());
        for (std::size_t i = 0; i < r.bids.size(); ++i) {
            EXPECT_DOUBLE_EQ(r.bids[i].price, c.want.bids[i].price);
            EXPECT_DOUBLE_EQ(r.bids[i].qty, c.want.bids[i].qty);
        }
        ASSERT_EQ(r.asks.size(), c.want.asks.size());
        for (std::size_t i = 0; i < r.asks.size(); ++i) {
            EXPECT_DOUBLE_EQ(r.asks[i].price, c.want.asks[i].price);
            EXPECT_DOUBLE_EQ(r.asks[i].qty, c.want.asks[i].qty);
        }
        EXPECT_DOUBLE_EQ(r.price, c.want.price);
        EXPECT_DOUBLE_EQ(r.qty, c.want.qty);
        EXPECT_EQ(r.side, c.want.side);
        EXPECT_EQ(r.exchTime, c.want.exchTime);
        // Compared by bits, so 0 and -0 would count as different.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r.posQty), std::bit_cast<std::uint64_t>(c.want.posQty));
        // NaN never equals itself, so the two sides must first agree on being NaN; only real
        // numbers are then compared.
        EXPECT_EQ(std::isnan(r.posEntry), std::isnan(c.want.posEntry));
        if (!std::isnan(r.posEntry)) EXPECT_EQ(r.posEntry, c.want.posEntry);
        EXPECT_EQ(std::isnan(r.posExtra), std::isnan(c.want.posExtra));
        if (!std::isnan(r.posExtra)) EXPECT_EQ(r.posExtra, c.want.posExtra);
        EXPECT_EQ(r.orders, c.want.orders);
    }
}

TEST(RtrDecode, MalformedInputFailsKeepingWhatCameBefore) {
    struct Case {
        const char* name;
        const char* bytes;
        bool ok;
        std::size_t records;
    };
    // A block that ends within or right after its base price is good and empty. A count is held
    // against the bytes left: 90 4e is 10000 orders, within the cap, but a single byte follows.
    const Case cases[] = {
        {"empty", "", true, 0},
        {"cut inside the base price", "c8", true, 0},
        {"base price only", "c8 01", true, 0},
        {"unknown tag 0", "c8 01 03 0a 0d 04 05  00 00", false, 1},
        {"unknown tag 8", "c8 01 08 00", false, 0},
        {"cut inside a time delta", "c8 01 03 0a 0d 04 05  03 80", false, 1},
        {"varint past 64 bits", "c8 01 03 ff ff ff ff ff ff ff ff ff 7f", false, 0},
        {"book count above the bytes left", "c8 01 01 00 ff ff ff ff 0f", false, 0},
        {"changes count above the bytes left", "c8 01 02 00 ff ff ff 7f 00", false, 0},
        {"order count above the bytes left", "c8 01 06 00 90 4e 01", false, 0},
        {"fill cut short", "c8 01 04 00 01 0000000000", false, 0},
        {"position cut short", "c8 01 07 00 0000000000000040", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the wanted result, so a value left unset cannot pass.
        bool ok = !c.ok;
        EXPECT_EQ(decode(hex(c.bytes), &ok).size(), c.records);
        EXPECT_EQ(ok, c.ok);
    }
}

// More orders than the cap: the rest of the record is read over, only the
// first 10000 kept.
TEST(RtrDecode, OrdersBeyondTheCapAreReadOverNotKept) {
    std::string raw = hex("c8 01 06 00");
    putVarint(raw, rtrMaxOrders + 5);
    for (std::size_t i = 0; i < rtrMaxOrders + 5; ++i) {
        raw += '\x01';
        putF64(raw, static_cast<double>(i));
        putF64(raw, 1);
    }
    // It decodes only if the five surplus orders, 17 bytes each, were skipped to the exact byte.
    raw += hex("03 00 02 01 00");   // a trade after it
    bool ok = false;
    const auto recs = decode(raw, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].orders.size(), rtrMaxOrders);
    EXPECT_EQ(recs[1].tag, 3);
}

TEST(RtrHeader, FourValuesReadWithNaNDayOpenAndStrayBytesFail) {
    RtrHead h = rtrkit::sampleHead();
    h.symbol = "ETHUSDT";
    h.qtyUnit = 0.0001;
    h.step = 0.01;
    h.dayOpen = 1800.25;
    const std::string file = rtrHeader(h);
    ASSERT_EQ(file.substr(0, 8), "VTRT0001");
    // Eight bytes of magic and one of length come first. The length varint is a single byte only
    // while the header is shorter than 128 bytes, which the next check confirms for this one.
    const std::string head = file.substr(9);
    ASSERT_EQ(static_cast<unsigned char>(file[8]), head.size());
    RtrHead back;
    ASSERT_TRUE(rtrParseHeader(head.data(), head.size(), back));
    EXPECT_EQ(back.symbol, "ETHUSDT");
    EXPECT_EQ(back.quote, "USDT");
    EXPECT_EQ(back.qtyUnit, 0.0001);
    EXPECT_EQ(back.dayOpen, 1800.25);

    // The day's open is the last double, and a header may end before it. back still holds 1800.25
    // from the parse above, so the NaN also shows that old values do not linger.
    const std::string four = head.substr(0, head.size() - 8);
    ASSERT_TRUE(rtrParseHeader(four.data(), four.size(), back));
    EXPECT_TRUE(std::isnan(back.dayOpen));
    EXPECT_EQ(back.step, 0.01);
    // Three bytes are neither a missing day open nor a whole one.
    const std::string three = four + "abc";
    EXPECT_FALSE(rtrParseHeader(three.data(), three.size(), back));
    const std::string less = four.substr(0, four.size() - 1);
    EXPECT_FALSE(rtrParseHeader(less.data(), less.size(), back));

    // Both units must be above zero. z is reset from h in between, so one bad unit at a time
    // causes the failure.
    for (double bad : {0.0, -1.0, double(NAN)}) {
        RtrHead z = h;
        z.priceUnit = bad;
        const std::string f = rtrHeader(z).substr(9);
        EXPECT_FALSE(rtrParseHeader(f.data(), f.size(), back)) << bad;
        z = h;
        z.qtyUnit = bad;
        const std::string g = rtrHeader(z).substr(9);
        EXPECT_FALSE(rtrParseHeader(g.data(), g.size(), back)) << bad;
    }
    // A string that runs past the header.
    std::string cut = hex("03 42 4e");
    // The string claims three bytes and only two follow.
    EXPECT_FALSE(rtrParseHeader(cut.data(), cut.size(), back));
}

TEST(RtrUnits, ChosenFromTheInstrument) {
    struct Case {
        bool sig;
        int decimals;
        double tick, step;
        double price, qty;
    };
    // With sigDigits set the tick plays no part: 4 decimals give 1e-4. Otherwise a tick of 0.5
    // gives 0.05. A quantity step of 2 gives 0.02 either way, and zero or negative steps fall back
    // to 1e-8.
    const Case cases[] = {
        {true, 4, 0.5, 2, 1e-4, 0.02},      // significant digits: 10^-d
        {true, -3, 0.5, 0, 1, 1e-8},        // d clamped to 0
        {true, 20, 0.5, 0, 1e-12, 1e-8},    // ... and to 12
        {false, 4, 0.5, 2, 0.05, 0.02},     // tick / 10, step / 100
        {false, 4, 0, -1, 1e-8, 1e-8},      // neither known
    };
    for (const Case& c : cases) {
        SymbolInfo s;
        s.sigDigits = c.sig;
        s.maxDecimals = c.decimals;
        s.tick = c.tick;
        s.step = c.step;
        EXPECT_DOUBLE_EQ(rtrPriceUnit(s), c.price) << c.sig << " " << c.decimals;
        EXPECT_DOUBLE_EQ(rtrQtyUnit(s), c.qty) << c.step;
    }
    EXPECT_EQ(rtrUnits(2.5, 1), 3);
    EXPECT_EQ(rtrUnits(-2.5, 1), -3);
    EXPECT_EQ(rtrUnits(NAN, 1), 0);
    // A double this large does not fit the integer type, so it is clamped before the conversion.
    EXPECT_EQ(rtrUnits(1e300, 1), std::int64_t(1) << 62);
}

}  // namespace
