#include "features/replay/replay_pick.h"

#include <gtest/gtest.h>

#include <ctime>
#include <ostream>

#include "core/dates.h"
#include "core/format.h"

namespace {

struct Fields { int y, mo, d, h, mi, s; };

Fields fieldsOf(int64_t ms) {
    std::tm t;
    EXPECT_TRUE(localFields(ms / 1000, t));
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

bool operator==(const Fields& a, const Fields& b) {
    return a.y == b.y && a.mo == b.mo && a.d == b.d && a.h == b.h && a.mi == b.mi && a.s == b.s;
}

std::ostream& operator<<(std::ostream& o, const Fields& f) {
    return o << f.d << "." << f.mo << "." << f.y << " " << f.h << ":" << f.mi << ":" << f.s;
}

int64_t localMs(const wchar_t* text) {
    int64_t ms = 0;
    EXPECT_TRUE(parseDateTime(text, 0, ms)) << toUtf8(text);
    return ms;
}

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
