#include "core/format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/symbols.h"

namespace {

// Readable failure output for wide texts.
std::string n8(const std::wstring& w) { return toUtf8(w); }

}  // namespace

TEST(NumberTexts, NumTextSmallNumberForm) {
    struct Case { double x; int dec; const char* want; };
    const Case cases[] = {
        {0.000123, 6, "(3)123"}, {-0.05, 2, "-(1)5"}, {0.5, 2, "0.50"},   {0.0000001, 4, "0.0000"},
        {-0.2, 1, "-0.2"},       {1e-13, 2, "0"},     {-1e-13, 2, "0"},   {0.05, 1, "0.1"},
        {0.012, 3, "(1)12"},     {0.0999, 2, "0.10"}, {0.1, 2, "0.10"},   {123.456, 2, "123.46"},
        {-123.456, 1, "-123.5"}, {0.00105, 5, "(2)105"}, {0.0012, 2, "0.00"}, {NAN, 2, "nan"},
        {INFINITY, 1, "inf"},    {-INFINITY, 1, "-inf"}, {7, 0, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(n8(numText(c.x, c.dec)), c.want);
    }
}

TEST(NumberTexts, FixedMoneyInt) {
    EXPECT_EQ(fixedText(2.5, 0), L"2");            // the C library rounds the exact tie to even
    EXPECT_EQ(fixedText(-1.25, 1), L"-1.2");
    EXPECT_EQ(fixedText(1.0 / 3, 4), L"0.3333");
    EXPECT_EQ(fixedText2(12, 2), L"12.00");
    EXPECT_EQ(fixedText(1e20, 1), L"100000000000000000000.0");
    struct Case { double v; bool sign; const char* want; };
    const Case money[] = {
        {5, true, "+5.00 $"}, {5, false, "5.00 $"}, {-3.456, true, "-3.46 $"}, {0, true, "+0.00 $"},
        {-0.001, true, "-0.00 $"}, {1234567.891, false, "1234567.89 $"},
    };
    for (const Case& c : money) EXPECT_EQ(n8(moneyText(c.v, c.sign)), c.want);
    EXPECT_EQ(intText(2.5), L"3");
    EXPECT_EQ(intText(-2.5), L"-3");
    EXPECT_EQ(intText(2.49), L"2");
    EXPECT_EQ(intText(-0.4), L"0");
    EXPECT_EQ(intText(9007199254740993.0), L"9007199254740992");
}

TEST(NumberTexts, ShortAndCount) {
    struct Case { double x; const char* sh; const char* cnt; };
    const Case cases[] = {
        {999, "999", "999"},         {9.5, "9.5", "10"},          {15000, "15K", "15K"},
        {1500, "1.5K", "1.5K"},      {-2.5e6, "-2.5M", "-2.5M"},  {1000, "1.0K", "1K"},
        {999.6, "1000", "1000"},     {3.2e9, "3.2B", "3.2B"},     {2e6, "2.0M", "2M"},
        {0.0123, "0.012", "0"},      {0, "0", "0"},               {10, "10", "10"},
        {10000, "10K", "10K"},       {1e12, "1000.0B", "1000B"},  {-1000, "-1.0K", "-1K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sh);
        EXPECT_EQ(n8(shortNum(c.x)), c.sh);
        EXPECT_EQ(n8(countText(c.x)), c.cnt);
    }
}

TEST(StepTexts, FmtFixedDecimalsFromStep) {
    struct Case { double v, step; const char* want; };
    const Case cases[] = {
        {-0.0001, 0.01, "0"},        {1.5, 0, "2"},               {0.1234, 0.01, "0.12"},
        {2.5, 0.25, "2.5"},          {5.0, 0.5, "5"},             {3.0, 1, "3"},
        {1200, 1, "1200"},           {1200, 5, "1200"},           {100, 0.1, "100"},
        {0.00000123, 1e-8, "0.00000123"}, {12.5, 0.001, "12.5"}, {-7.25, 0.05, "-7.25"},
        {0.1, 0.1, "0.1"},           {1.0 / 3, 1e-13, "0.333333333333"},  // at most 12 decimals
        {2.5, 1.5, "2"},             {-0.4, 1, "0"},              {NAN, 0.01, "nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(fmtFixed(c.v, c.step), c.want);
    }
}

// fmtFixed's text is to_chars' fixed text at the step's decimals with
// trailing zeros and a bare point dropped ("-0" read as "0"), for every kind
// of value: near and on halves, ties, large, tiny, negative, not finite.
TEST(StepTexts, FmtFixedIsTheFixedTextTrimmed) {
    auto reference = [](double x, int decimals) {
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
        std::string t(buf, r.ptr);
        if (t.find('.') != std::string::npos) {
            while (t.back() == '0') t.pop_back();
            if (t.back() == '.') t.pop_back();
        }
        return t == "-0" ? std::string("0") : t;
    };
    const double steps[] = {1, 0.1, 0.01, 0.001, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 0.25, 0.5, 5};
    std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 1.0625, 2.675, 1.005, 1e15, 9.99e14,
                                  1e14 + 0.5, 123456789012.345, 1e300, -1e300, 5e-324, 1e-13, DBL_MAX, INFINITY,
                                  -INFINITY, NAN, 101234.5, 65000.5, 0.1 + 0.2};
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> exponent(-10, 13);
    for (int i = 0; i < 4000; ++i) {
        const double x = std::pow(10.0, exponent(rng)) * (rng() & 1 ? -1 : 1);
        values.push_back(x);
        // The decimal halves next to it, and their neighbours on both sides.
        const int d = static_cast<int>(rng() % 13);
        const double half = (std::floor(std::fabs(x) * std::pow(10.0, d)) + 0.5) / std::pow(10.0, d);
        for (const double h : {half, std::nextafter(half, 0.0), std::nextafter(half, INFINITY)}) values.push_back(h);
    }
    int failures = 0;
    for (const double x : values)
        for (const double step : steps) {
            const std::string want = reference(x, stepDecimals(step));
            if (fmtFixed(x, step) != want && ++failures <= 10)
                ADD_FAILURE() << std::hexfloat << x << " step " << step << ": " << fmtFixed(x, step) << " != " << want;
        }
    EXPECT_EQ(failures, 0);
}

TEST(StepTexts, StepDecimalsTable) {
    struct Case { double step; int want; };
    const Case cases[] = {
        {0.25, 2}, {0.001, 3}, {1, 0}, {0.5, 1}, {0, 0}, {-0.1, 0}, {5, 0}, {0.1, 1},
        {1e-8, 8}, {0.00025, 5}, {0.3, 1}, {1e-11, 11}, {1e-13, 12}, {NAN, 0}, {0.0000001, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(stepDecimals(c.step), c.want) << c.step;
}

TEST(StepTexts, SigTickFiveSignificantDigits) {
    struct Case { double price; int dec; double want; };
    const Case cases[] = {
        {43125.5, 6, 1},     {0.012345, 6, 1e-6}, {0, 6, 1e-6},  {-5, 6, 1e-6},
        {NAN, 6, 1e-6},      {123.45, 2, 0.01},   {99999, 8, 1}, {100000, 8, 10},
        {1.5, 8, 0.0001},    {0.012345, 4, 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        EXPECT_DOUBLE_EQ(sigTick(c.price, c.dec), c.want);
        EXPECT_DOUBLE_EQ(sigStep(c.dec, c.price), c.want);   // swapped argument order
    }
}

TEST(StepTexts, PriceTextByTickOrSignificantDigits) {
    EXPECT_EQ(priceText(0.01, false, 6, 123.456), "123.46");
    EXPECT_EQ(priceText(0.5, false, 6, 123.25), "123.2");
    EXPECT_EQ(priceText(0.01, true, 6, 43125.53), "43126");
    EXPECT_EQ(priceText(0.01, true, 6, 0.0123456), "0.012346");
    EXPECT_EQ(priceText(0.01, true, 2, 0.0123456), "0.01");
    EXPECT_EQ(priceText(0.1, false, 6, -0.01), "0");
}

TEST(StepTexts, HyperliquidPrice) {
    struct Case { Exch market; double step, price; const char* want; };
    const Case cases[] = {
        {4, 0.001, 123456.7, "123457"},      // whole number from 100000 up
        {5, 1, 0.0123456, "0.012346"},       // spot, 8 decimals allowed
        {4, 0.01, 1.234567, "1.2346"},
        {4, 0.00001, 0.123456, "0.1"},       // 6 - 5 decimals left
        {4, 0.0000001, 0.123456, "0"},       // never below 0 decimals
        {5, 0.1, 3.14159, "3.1416"},
        {4, 1, 0.00001234567, "0.000012"},
        {4, 0.001, 99999.94, "100000"},      // %.5g rounds up across the boundary
        {4, 0.001, 99999.4, "99999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        SymbolInfo s;
        s.market = c.market;
        s.step = c.step;
        EXPECT_EQ(hlPxText(s, c.price), c.want);
    }
}

TEST(TextConversion, Utf8ToUtf16) {
    struct Case { const char* name; std::string in; std::wstring want; };
    const Case cases[] = {
        {"empty", "", L""},
        {"ascii", "BNF:BTC", L"BNF:BTC"},
        {"cyrillic", "\xD0\xBF\xD1\x80\xD0\xB8", {0x43F, 0x440, 0x438}},
        {"euro", "\xE2\x82\xAC", {0x20AC}},
        {"astral becomes a pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"stray byte", "a\xFF" "b", {L'a', 0xFFFD, L'b'}},
        {"cut 2-byte", "a\xC3", {L'a', 0xFFFD}},
        {"cut 3-byte is one mark", "\xE2\x82z", {0xFFFD, L'z'}},
        {"overlong", "\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"encoded surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"lone continuation", "\x80", {0xFFFD}},
        {"nul kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toWide(c.in), c.want);
    }
}

TEST(TextConversion, Utf16ToUtf8) {
    struct Case { const char* name; std::wstring in; std::string want; };
    const Case cases[] = {
        {"empty", L"", ""},
        {"ascii", L"ok", "ok"},
        {"middle dot", {L' ', 0xB7, L' '}, " \xC2\xB7 "},
        {"ellipsis", {0x2026}, "\xE2\x80\xA6"},
        {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"lone high", {0xD800, L'a'}, "\xEF\xBF\xBD" "a"},
        {"lone high at end", {L'a', 0xDBFF}, "a\xEF\xBF\xBD"},
        {"lone low", {0xDC00}, "\xEF\xBF\xBD"},
        {"swapped pair", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toUtf8(c.in), c.want);
    }
    const std::string mixed = "Цена 1.5 € \xF0\x9F\x9A\x80 ok";
    EXPECT_EQ(toUtf8(toWide(mixed)), mixed);
}

TEST(TextHelpers, SplitUpperFileSafeListHasUpper) {
    using V = std::vector<std::string>;
    EXPECT_EQ(splitUpper("btc, eth;;sol=x"), (V{"BTC", "ETH", "SOL", "X"}));
    EXPECT_EQ(splitUpper(""), V{});
    EXPECT_EQ(splitUpper(" \t,;= "), V{});
    EXPECT_EQ(splitUpper("\tpepe\t1000bonk"), (V{"PEPE", "1000BONK"}));
    EXPECT_EQ(splitUpper("\xD0\xB1tc"), (V{"\xD0\xB1TC"}));   // only a-z change
    EXPECT_EQ(fileSafe("BNF:BTC/USDT"), "BNF-BTC-USDT");
    EXPECT_EQ(fileSafe("a.b-c_d e"), "a.b-c-d-e");
    EXPECT_EQ(fileSafe("\xD1\x91"), "--");
    EXPECT_EQ(fileSafe("..\\x"), "..-x");
    const V list{"BTC", "eth"};
    EXPECT_TRUE(listHasUpper(list, "btc"));
    EXPECT_TRUE(listHasUpper(list, "Btc"));
    EXPECT_FALSE(listHasUpper(list, "eth"));   // the list entry is not upper-cased
    EXPECT_FALSE(listHasUpper(list, "ETH"));
    EXPECT_FALSE(listHasUpper({}, "BTC"));
}
