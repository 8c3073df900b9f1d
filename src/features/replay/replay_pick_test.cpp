#include "features/replay/replay_pick.h"

#include <gtest/gtest.h>

#include <ctime>
#include <ostream>

#include "core/dates.h"
#include "core/format.h"
#include "local_fields.h"

namespace {

using localtest::Fields;
using localtest::fieldsOf;
using localtest::localMs;

SymbolInfo row(Exch m, const char* sym, const char* base, const char* quote) {
    SymbolInfo s;
    s.market = m;
    s.symbol = sym;
    s.base = base;
    s.quote = quote;
    return s;
}

// The catalogue and the replay window's pick are process-wide: both start
// and end empty whatever a test's assertions do.
struct Catalogue : ::testing::Test {
    void SetUp() override { clear(); }
    void TearDown() override {
        clear();
        replayPick = ReplayPick{};
    }
    static void clear() {
        for (Exch m = 0; m < marketCount; ++m) replaceMarketRows(m, {});
    }
};

}  // namespace

TEST(TypedDates, PeriodCheck) {
    ReplayPick p;
    p.startMs = localMs(L"07.03.2025 10:00");
    p.endMs = localMs(L"08.03.2025 10:00");
    const int64_t oldStart = p.startMs, oldEnd = p.endMs;

    // each field is read against its own stored day, so the same clock text
    // gives a valid period one day long
    p.periodError = L"x";
    p.fromText = L"12:00";
    p.toText = L"12:00";
    periodCheck(p, 0);
    EXPECT_EQ(p.periodError, L"");
    EXPECT_EQ(fieldsOf(p.startMs), (Fields{2025, 3, 7, 12, 0, 0}));
    EXPECT_EQ(fieldsOf(p.endMs), (Fields{2025, 3, 8, 12, 0, 0}));
    p.startMs = oldStart;
    p.endMs = oldEnd;

    p.fromText = L"08.03.2025 12:00";
    periodCheck(p, 0);
    EXPECT_EQ(p.periodError, L"«По» должно быть позже «С»");   // start equals end
    EXPECT_EQ(p.startMs, oldStart);
    EXPECT_EQ(p.endMs, oldEnd);

    p.fromText = L"31.02.2025 12:00";
    periodCheck(p, 0);
    EXPECT_EQ(p.periodError, L"не понял время — например 20.10.2026 14:20:00");
    EXPECT_EQ(p.startMs, oldStart);

    p.fromText = L"14:20";                  // read against the stored start's day
    p.toText = L"09.03.2025 01:00";
    periodCheck(p, 0);
    EXPECT_EQ(p.periodError, L"");
    EXPECT_EQ(fieldsOf(p.startMs), (Fields{2025, 3, 7, 14, 20, 0}));
    EXPECT_EQ(fieldsOf(p.endMs), (Fields{2025, 3, 9, 1, 0, 0}));

    ReplayPick fresh;                       // nothing stored: today is the reference
    fresh.fromText = L"01:00";
    fresh.toText = L"02:00";
    const int64_t now = localMs(L"15.05.2026 18:00");
    periodCheck(fresh, now);
    EXPECT_EQ(fresh.periodError, L"");
    EXPECT_EQ(fieldsOf(fresh.startMs), (Fields{2026, 5, 15, 1, 0, 0}));
}

TEST_F(Catalogue, FromKeyTakesReplayPairForDelisted) {
    replaceMarketRows(0, {row(0, "BTCUSDT", "BTC", "USDT")});
    replayPick.base = "OLD";
    replayPick.quote = "USDT";
    SymbolInfo gone = symbolFromKey("BNF:OLDUSDT");
    EXPECT_EQ(gone.market, 0);
    EXPECT_EQ(gone.symbol, "OLDUSDT");
    EXPECT_EQ(gone.base, "OLD");
    EXPECT_EQ(gone.quote, "USDT");
    SymbolInfo listed = symbolFromKey("BNF:BTCUSDT");   // own base is kept
    EXPECT_EQ(listed.base, "BTC");
    SymbolInfo spot = symbolFromKey("BYS:");
    EXPECT_EQ(spot.market, 3);
    EXPECT_EQ(spot.symbol, "");
}
