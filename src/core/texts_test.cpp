#include "core/texts.h"

#include <gtest/gtest.h>

#include <ctime>

#include "core/format.h"

namespace {

TEST(Utf8Cut, NeverSplitsACharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string want;
    };
    const Case cases[] = {
        {"two 2-byte chars, limit 3", "аб", 3, "а"},
        {"fits exactly", "аб", 4, "аб"},
        {"shorter", "ab", 10, "ab"},
        {"limit 0", "abc", 0, ""},
        {"inside a 3-byte char", "x€y", 3, "x"},
        {"after a 3-byte char", "x€y", 4, "x€"},
        {"inside a 4-byte char", "a😀", 4, "a"},
        {"first char too long", "€", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8Cut(c.text, c.limit), c.want);
    }
}

TEST(NumStr, TrailingZerosAndPointGo) {
    struct Case {
        double v;
        const char* want;
    };
    const Case cases[] = {{0, "0"},          {100, "100"},       {1e-9, "0"},          {1.5, "1.5"},
                          {2, "2"},          {-0.25, "-0.25"},   {0.00000001, "0.00000001"},
                          {123456.123456789, "123456.12345679"}, {1e20, "100000000000000000000"}};
    for (const auto& c : cases) EXPECT_EQ(numStr(c.v), c.want) << c.v;
}

TEST(VolText, WholeBelowThousandElseShort) {
    EXPECT_EQ(volText(0), L"0");
    EXPECT_EQ(volText(999.4), L"999");
    EXPECT_EQ(volText(15000), shortNum(15000));
    EXPECT_EQ(volText(1000), shortNum(1000));
}

TEST(KeyParts, MarketAndFileSafeSymbol) {
    struct Case {
        const char* key;
        const wchar_t* market;
        const wchar_t* symbol;
    };
    const Case cases[] = {
        {"BNF:BTCUSDT", L"BNF", L"BTCUSDT"},
        {"KRS:XBT/USD", L"KRS", L"XBT-USD"},
        {"HLS:@107", L"HLS", L"-107"},
        {"BNF:BTCUSDT#R3", L"BNF", L"BTCUSDT-R3"},
        {"GTF:BTC_USDT", L"GTF", L"BTC-USDT"},
        {"OKF:BTC-USDT-SWAP", L"OKF", L"BTC-USDT-SWAP"},
        {"BNF:A:B", L"BNF", L"A-B"},
        {"BTC", L"BTC", L"BTC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(keyMarketW(c.key), c.market);
        EXPECT_EQ(keySymbolW(c.key), c.symbol);
    }
}

TEST(Upper, AsciiOnlyInUtf8) {
    EXPECT_EQ(upper(L"btc/usdt \u043c\u043e\u0439 binance: futures"), "BTC/USDT мой BINANCE: FUTURES");
    EXPECT_EQ(upper(L""), "");
}

TEST(Upper, BytesKeepAllButAsciiLetters) {
    EXPECT_EQ(asciiUpper("/pnl@Bot_1 мой"), "/PNL@BOT_1 мой");
    EXPECT_EQ(asciiLower("/PNL@Bot_1 МОЙ"), "/pnl@bot_1 МОЙ");
    EXPECT_EQ(asciiLower(std::string("A\0Z", 3)), std::string("a\0z", 3));
}

TEST(FileTimeText, ZeroIsADashElseLocalDayMonthTime) {
    EXPECT_EQ(fileTimeText(0), L"\u2014");
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 59;
    tm.tm_isdst = -1;
    const int64_t ms = static_cast<int64_t>(std::mktime(&tm)) * 1000 + 999;
    EXPECT_EQ(fileTimeText(ms), L"07.03 09:05");
}

TEST(FlatLine, TabsAndLineBreaksBecomeBlanks) {
    EXPECT_EQ(flatLine("a\tb\r\nc"), "a b  c");
    EXPECT_EQ(flatLine("без изменений"), "без изменений");
}

}  // namespace
