#include "core/json.h"

#include <gtest/gtest.h>

#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

J parseStr(const std::string& s) { return J::parse(s.data(), s.size()); }
J parseBookStr(const std::string& s) { return J::parseBook(s.data(), s.size()); }

std::vector<std::pair<double, double>> levelsOf(const J& side) {
    std::vector<std::pair<double, double>> out;
    side.levels([&](double p, double q) { out.emplace_back(p, q); });
    return out;
}

std::string hexOf(const std::string& s) {
    static const char h[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(h[c >> 4]);
        out.push_back(h[c & 15]);
    }
    return out;
}

std::string nested(int depth, char open, char close, const std::string& inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open == '{' ? std::string("{\"a\":") : std::string(1, open);
    s += inner;
    for (int i = 0; i < depth; ++i) s.push_back(close);
    return s;
}

}  // namespace

// ---- parse failures and successes -----------------------------------------

TEST(JsonParse, MalformedTextGivesNullNotPartialTree) {
    const char* cases[] = {
        "",          " \t\r\n",     "[1,2",       "[1,2,]",     "[1,",        "[1 2]",
        "nul",       "{",           "{\"a\"",     "{\"a\":}",   "{\"a\":1,}", "{\"a\":1,",
        "{\"a\" 1}", "{a:1}",       "{\"a\":1 \"b\":2}",        "\"abc",      "\"ab\\",
        "\"\\u12\"", "\"\\u",       "]",          "}",          "tru",        "fals",
        "[\"a\",{\"b\":[1,2}]",     "x",          "[true,x]",   "{\"a\":[1,2]",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        J j = J::parse(c, std::strlen(c));
        EXPECT_EQ(j.kind, J::nullKind);
        EXPECT_EQ(j.size(), 0u);
        EXPECT_EQ(J::parseBook(c, std::strlen(c)).kind, J::nullKind);
    }
}

TEST(JsonParse, ValuesAndCompactDump) {
    struct Case {
        const char* in;
        int kind;
        const char* dump;
    } cases[] = {
        {"{}", J::objKind, "{}"},
        {"[]", J::arrKind, "[]"},
        {" [ 1 , \"a\" ,\ttrue ,false , null ]\r\n", J::arrKind, "[1,\"a\",true,false,null]"},
        {"{ \"k\" : { \"n\" : [ ] } }", J::objKind, "{\"k\":{\"n\":[]}}"},
        {"{\"a\":1,\"a\":2}", J::objKind, "{\"a\":1,\"a\":2}"},  // duplicates kept in order
        {"123abc", J::numKind, "123"},                          // rest not examined
        {"truex", J::boolKind, "true"},
        {"nullx", J::nullKind, "null"},
        {"0.1", J::numKind, "0.1"},
        {"1e400", J::numKind, "1e400"},
        {"-0.000", J::numKind, "-0.000"},  // number text written back as it came
        {"1.2.3", J::nullKind, "null"},    // not number text: no value at all
        {"-", J::nullKind, "null"},
        {"1e", J::nullKind, "null"},
        {"[1-2]", J::nullKind, "null"},
        {"[1,2e+]", J::nullKind, "null"},
        {"[-nan]", J::nullKind, "null"},
        {"[-1.5E+3,0.5e-1]", J::arrKind, "[-1.5E+3,0.5e-1]"},
        {"[1]garbage", J::arrKind, "[1]"},
        {"\"a\\\"b\\\\c\\/d\"", J::strKind, "\"a\\\"b\\\\c/d\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        J j = J::parse(c.in, std::strlen(c.in));
        EXPECT_EQ(j.kind, c.kind);
        EXPECT_EQ(j.dump(), c.dump);
    }
}

TEST(JsonParse, DuplicateKeyFirstWinsAndSetReplacesFirst) {
    J j = J::parse("{\"a\":1,\"a\":2}");
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j.get("a").num(), 1);
    j.set("a", J(3LL));
    EXPECT_EQ(j.dump(), "{\"a\":3,\"a\":2}");
    j.set("b", J("x")).set("c", J(true));
    EXPECT_EQ(j.dump(), "{\"a\":3,\"a\":2,\"b\":\"x\",\"c\":true}");
}

TEST(JsonParse, NumbersKeepTextAndValue) {
    J j = J::parse("{\"p\":0.1,\"big\":1e400,\"neg\":-42,\"n\":123abc}");
    // "123abc" inside an object fails at the letters
    EXPECT_EQ(j.kind, J::nullKind);

    j = J::parse("{\"p\":0.1,\"big\":1e400,\"neg\":-42}");
    EXPECT_EQ(j.get("p").str(), "0.1");
    EXPECT_EQ(j.get("p").num(), 0.1);
    EXPECT_TRUE(std::isinf(j.get("big").num()));
    EXPECT_EQ(j.get("big").str(), "1e400");
    EXPECT_EQ(j.get("neg").int64(), -42);
    EXPECT_EQ(j.dump(), "{\"p\":0.1,\"big\":1e400,\"neg\":-42}");
}

TEST(JsonParse, DepthBoundedAt512InBothBrackets) {
    for (char open : {'[', '{'}) {
        char close = open == '[' ? ']' : '}';
        SCOPED_TRACE(std::string(1, open));
        std::string ok = nested(maxJsonDepth, open, close, "1");
        J j = parseStr(ok);
        ASSERT_NE(j.kind, J::nullKind);
        EXPECT_EQ(j.dump(), ok);
        EXPECT_NE(parseBookStr(ok).kind, J::nullKind);

        std::string deep = nested(maxJsonDepth + 1, open, close, "1");
        EXPECT_EQ(parseStr(deep).kind, J::nullKind);
        EXPECT_EQ(parseBookStr(deep).kind, J::nullKind);

        // far deeper than any stack would take unbounded
        std::string hostile(200000, open);
        EXPECT_EQ(parseStr(hostile).kind, J::nullKind);
    }
    // empty containers at the limit count as a level too
    EXPECT_NE(parseStr(nested(maxJsonDepth - 1, '[', ']', "[]")).kind, J::nullKind);
    EXPECT_EQ(parseStr(nested(maxJsonDepth, '[', ']', "[]")).kind, J::nullKind);
    EXPECT_EQ(parseStr(nested(maxJsonDepth, '[', ']', "{}")).kind, J::nullKind);
}

TEST(JsonParse, RawBookSideIsNotBoundByDepth) {
    // a book side is scanned, not descended into
    std::string side = std::string(2000, '[') + std::string(2000, ']');
    J j = parseBookStr("{\"b\":" + side + "}");
    ASSERT_EQ(j.get("b").kind, J::rawKind);
    EXPECT_EQ(j.get("b").text, side);
}

// ---- strings --------------------------------------------------------------

TEST(JsonString, EscapesAndUtf8) {
    struct Case {
        const char* in;  // JSON text of one string
        const char* hex;
    } cases[] = {
        {"\"\\u00e9\"", "C3 A9"},
        {"\"\\u00E9\"", "C3 A9"},
        {"\"\\u0041\"", "41"},
        {"\"\\u0000\"", "00"},
        {"\"\\u07ff\\u0800\"", "DF BF E0 A0 80"},
        {"\"\\ud83d\\ude00\"", "F0 9F 98 80"},
        {"\"\\uD83D\\uDE00x\"", "F0 9F 98 80 78"},
        {"\"\\ud83d\"", "ED A0 BD"},                  // lone high surrogate
        {"\"\\ude00\"", "ED B8 80"},                  // lone low surrogate
        {"\"\\ud83d\\u0041\"", "ED A0 BD 41"},        // high followed by no low
        {"\"\\ud83dx\\ude00\"", "ED A0 BD 78 ED B8 80"},
        {"\"\\ud83d\\ud83d\"", "ED A0 BD ED A0 BD"},  // two highs
        {"\"\\b\\f\\n\\r\\t\"", "08 0C 0A 0D 09"},
        {"\"\\/\\q\\'\"", "2F 71 27"},              // other escapes stand for themselves
        {"\"\\u12\\\"x\"", "12 78"},                // hex stops at the first non-hex, four consumed
        {"\"\xd0\x96\x01\x7f\"", "D0 96 01 7F"},    // raw bytes copied unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        J j = J::parse(c.in, std::strlen(c.in));
        ASSERT_EQ(j.kind, J::strKind);
        EXPECT_EQ(hexOf(j.text), c.hex);
    }
    // an escape inside a key
    J o = J::parse("{\"k\\u0031\":\"v\"}");
    EXPECT_EQ(o.get("k1").str(), "v");
}

TEST(JsonString, LengthsAroundTheShortStringLookAhead) {
    // Short strings are read by a look at their first 32 bytes, longer ones
    // by a search: the end and an escape are found on either side of it.
    const std::size_t lengths[] = {0, 1, 30, 31, 32, 33, 34, 64, 200};
    for (std::size_t n : lengths) {
        const std::string plain(n, 'a');
        SCOPED_TRACE(n);
        EXPECT_EQ(J::parse("\"" + plain + "\"").text, plain);
        EXPECT_EQ(J::parse("{\"" + plain + "\":1}").entries.at(0).first, plain);
        EXPECT_EQ(J::parse("\"" + plain + "\\\"b\"").text, plain + "\"b");
        EXPECT_EQ(J::parse("\"" + plain + "\\u0041\"").text, plain + "A");
        EXPECT_EQ(J::parse("\"" + plain).kind, J::nullKind);
        EXPECT_EQ(J::parse("\"" + plain + "\\\"").kind, J::nullKind);
    }
}

TEST(JsonString, QuoteEscapesControlsOnly) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\tb\x01\xd0\x96", "\"a\\tb\\u0001\xd0\x96\""},
        {"\b\f\n\r", "\"\\u0008\\u000c\\n\\r\""},
        {"\"\\/", "\"\\\"\\\\/\""},
        {"\x7f\x1f", "\"\x7f\\u001f\""},
        {std::string("\0x", 2), "\"\\u0000x\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hexOf(c.in));
        EXPECT_EQ(jsonQuote(c.in), c.out);
        // and the parser reads it back to the same bytes
        EXPECT_EQ(parseStr(c.out).text, c.in);
    }
}

// ---- numbers --------------------------------------------------------------

TEST(JsonNumber, ParseNumCases) {
    struct Case {
        const char* in;
        double want;   // NaN: not a number
    } cases[] = {
        {"", 0},
        {"+", NAN},
        {"-", NAN},
        {"0", 0},
        {"1.5", 1.5},
        {"+2", 2},
        {"-0.25", -0.25},
        {"37000.10", 37000.10},
        {"0.00000001", 1e-8},
        {"1e-8", 1e-8},
        {"1E3", 1000},
        {"1.5e+3", 1500},
        {"9007199254740992", 9007199254740992.0},
        {"9007199254740993", 9007199254740992.0},
        {"12345678901234567890", 12345678901234567890.0},  // 20 significant digits
        {"0.00000000000000000000001", 1e-23},            // 23 decimals
        {"00000000000000000000000001.5", 1.5},           // leading zeros are not significant
        {".5", 0.5},
        {"5.", 5},
        {"1e-400", 0},                                   // below the range: zero
        // not number text: no longer the longest prefix strtod would take
        {"1.2.3", NAN},
        {"12abc", NAN},
        {"1e", NAN},
        {"1e+", NAN},
        {".", NAN},
        {"-.e1", NAN},
        {"0x1p3", NAN},
        {"0x10", NAN},
        {"inf", NAN},
        {"-infinity", NAN},
        {" 1", NAN},
        {"1 ", NAN},
        {"1,5", NAN},
        // the word state files write for an unknown value reads back as NaN
        {"nan", NAN},
        {"-nan", NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const double got = parseNum(c.in, std::strlen(c.in));
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got)) << got;
        else
            EXPECT_EQ(got, c.want);
    }
    EXPECT_TRUE(std::signbit(parseNum("-0", 2)));
    EXPECT_TRUE(std::isinf(parseNum("1e400", 5)));
    EXPECT_TRUE(std::isinf(parseNum("-1e400", 6)));
}

TEST(JsonNumber, ReadNumReportsWhyATextIsNoNumber) {
    struct Case {
        const char* in;
        bool ok;
        const char* why;
        double out;   // what `out` holds afterwards; it starts at -7
    } cases[] = {
        {"1.25", true, "", 1.25},
        {"-3e2", true, "", -300},
        {"", false, numWhyEmpty, -7},
        {"nan", false, numWhyNotNumber, -7},
        {"inf", false, numWhyNotNumber, -7},
        {"0x1A", false, numWhyNotNumber, -7},
        {"12abc", false, numWhyNotNumber, -7},
        {"1e400", false, numWhyRange, INFINITY},
        {"-1e400", false, numWhyRange, -INFINITY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        double out = -7;
        const NumRead r = readNum(c.in, out);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_STREQ(r.why, c.why);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonNumber, FastPathMatchesStrtodBitForBit) {
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; ++i) {
        int digits = 1 + static_cast<int>(rng() % 19);
        std::string s;
        if (rng() % 4 == 0) s.push_back('-');
        for (int d = 0; d < digits; ++d) s.push_back(static_cast<char>('0' + rng() % 10));
        int dot = static_cast<int>(rng() % (digits + 1));
        if (dot < digits) s.insert(s.size() - static_cast<std::size_t>(dot), 1, '.');
        if (rng() % 5 == 0) s.insert(s.find_first_of("0123456789"), std::string(rng() % 8, '0'));
        double want = std::strtod(s.c_str(), nullptr);
        double got = parseNum(s.data(), s.size());
        ASSERT_EQ(std::memcmp(&want, &got, sizeof got), 0) << s;
    }
}

TEST(JsonNumber, ParseNumReadsOnlyItsSpan) {
    // frames are not terminated: the slow path must copy, not read on
    const char buf[] = {'1', 'e', '2', '5'};
    EXPECT_EQ(parseNum(buf, 3), 100);
    std::string longText = "1." + std::string(100, '0') + "1e2";
    EXPECT_DOUBLE_EQ(parseNum(longText.data(), longText.size()), 100);
    EXPECT_DOUBLE_EQ(parseNum(longText.data(), 10), 1);
}

TEST(JsonNumber, BuiltFromDoubleWritesSeventeenDigits) {
    struct Case {
        double d;
        const char* dump;
    } cases[] = {
        {0.1, "0.10000000000000001"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {1e21, "1e+21"},
        {1e-7, "9.9999999999999995e-08"},
        {0.0, "0"},
        {123456789012.0, "123456789012"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump);
        J j(c.d);
        EXPECT_EQ(j.kind, J::numKind);
        EXPECT_EQ(j.str(), "");
        EXPECT_EQ(j.dump(), c.dump);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", c.d);
        EXPECT_EQ(j.dump(), buf);
    }
}

TEST(JsonNumber, IntegersKeepExactText) {
    EXPECT_EQ(J(-5LL).dump(), "-5");
    EXPECT_EQ(J(0).dump(), "0");
    EXPECT_EQ(J(LLONG_MIN).str(), "-9223372036854775808");
    EXPECT_EQ(J(LLONG_MAX).int64(), LLONG_MAX);  // not through the double
    EXPECT_EQ(J(ULLONG_MAX).str(), "18446744073709551615");
    EXPECT_EQ(J(1700000000123LL).num(), 1700000000123.0);
}

// ---- readers --------------------------------------------------------------

TEST(JsonRead, NumInt64StrTruthy) {
    J doc = J::parse(
        "{\"e3\":1e3,\"s42\":\"42\",\"t\":true,\"f\":false,\"s12abc\":\"12abc\",\"abc\":\"abc\","
        "\"empty\":\"\",\"arr\":[1],\"nul\":null,\"sp\":\"  -7x\",\"huge\":\"99999999999999999999\","
        "\"yes\":\"yes\",\"one\":\"1\",\"strue\":\"true\",\"zero\":0,\"neg\":\"-3.5\","
        "\"s15e3\":\"1.5e3\",\"snan\":\"nan\",\"sinf\":\"inf\",\"shex\":\"0x10\"}");
    ASSERT_EQ(doc.kind, J::objKind);
    struct Case {
        const char* key;
        double num;        // num(-1)
        long long i64;     // int64(-1)
        const char* str;
        bool truthy;
    } cases[] = {
        {"e3", 1000, 1000, "1e3", true},   // read as a whole, not up to the 'e'
        {"s15e3", 1500, 1500, "1.5e3", false},
        {"s42", 42, 42, "42", false},
        {"t", 1, -1, "true", true},
        {"f", 0, -1, "false", false},
        {"s12abc", -1, -1, "12abc", false},   // trailing text: no number
        {"abc", -1, -1, "abc", false},
        {"empty", -1, -1, "", false},
        {"arr", -1, -1, "", false},
        {"nul", -1, -1, "", false},
        {"missing", -1, -1, "", false},
        {"sp", -1, -1, "  -7x", false},
        {"huge", 1e20, LLONG_MAX, "99999999999999999999", false},
        {"yes", -1, -1, "yes", false},
        {"one", 1, 1, "1", true},
        {"strue", -1, -1, "true", true},
        {"snan", -1, -1, "nan", false},
        {"sinf", -1, -1, "inf", false},
        {"shex", -1, -1, "0x10", false},
        {"zero", 0, 0, "0", false},
        {"neg", -3.5, -3, "-3.5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const J& v = doc.get(c.key);
        EXPECT_EQ(v.num(-1), c.num);
        EXPECT_EQ(v.int64(-1), c.i64);
        EXPECT_EQ(v.str(), c.str);
        EXPECT_EQ(v.truthy(), c.truthy);
    }
}

TEST(JsonRead, Int64OfBuiltDoubleTruncatesAndSaturates) {
    struct Case {
        double d;
        long long want;
    } cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {1e300, LLONG_MAX},
        {-1e300, LLONG_MIN},
        {INFINITY, LLONG_MAX},
        {-INFINITY, LLONG_MIN},
        {NAN, -1},  // no number to truncate: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        EXPECT_EQ(J(c.d).int64(-1), c.want);
    }
}

TEST(JsonRead, Int64ReadsTheNumberAsAWhole) {
    // int64 keeps the value readInt64 sets: fractions truncate toward zero,
    // values beyond 64 bits saturate; without a number it is the default.
    struct Case {
        const char* json;   // one value
        bool ok;
        const char* why;
        long long i64;      // int64(-1)
    } cases[] = {
        {"1.5e3", true, "", 1500},
        {"\"1.5e3\"", true, "", 1500},
        {"1E+2", true, "", 100},
        {"-2.50e1", true, "", -25},
        {"1700000000123", true, "", 1700000000123},
        {"\"9007199254740993\"", true, "", 9007199254740993},   // exact, not through a double
        {"9223372036854775807", true, "", LLONG_MAX},
        {"-9223372036854775808", true, "", LLONG_MIN},
        {"1.000", true, "", 1},
        {"0e999999999", true, "", 0},
        {"12300e-2", true, "", 123},
        {"1.5", false, numWhyFraction, 1},
        {"-1.5", false, numWhyFraction, -1},
        {"1234e-2", false, numWhyFraction, 12},
        {"1e-400", false, numWhyFraction, 0},
        {"9223372036854775808", false, numWhyRange, LLONG_MAX},
        {"-9223372036854775809", false, numWhyRange, LLONG_MIN},
        {"1e19", false, numWhyRange, LLONG_MAX},
        {"-1e999999999", false, numWhyRange, LLONG_MIN},
        {"\"12abc\"", false, numWhyNotNumber, -1},
        {"\"\"", false, numWhyEmpty, -1},
        {"true", false, numWhyNotNumber, -1},
        {"null", false, numWhyNotNumber, -1},
        {"[1]", false, numWhyNotNumber, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const J v = J::parse(c.json);
        long long out = -1;
        const NumRead r = v.readInt64(out);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_STREQ(r.why, c.why);
        EXPECT_EQ(out, c.i64);
        EXPECT_EQ(v.int64(-1), c.i64);
        if (v.kind != J::strKind) EXPECT_EQ(v.asInt64(-1), c.i64);
    }
    // Built from a double: truncated, and the result says so.
    long long out = 0;
    EXPECT_STREQ(J(2.9).readInt64(out).why, numWhyFraction);
    EXPECT_EQ(out, 2);
    EXPECT_TRUE(J(-4.0).readInt64(out).ok);
    EXPECT_EQ(out, -4);
}

TEST(JsonRead, ReadDoubleSaysWhyAndNumKeepsItsDefault) {
    J doc = J::parse(R"({"n":2.5,"s":"-0.125","big":1e400,"sbig":"1e400","x":"nan","t":true,"a":[]})");
    struct Case {
        const char* key;
        bool ok;
        const char* why;
        double num;   // num(-1)
    } cases[] = {
        {"n", true, "", 2.5},
        {"s", true, "", -0.125},
        {"big", false, numWhyRange, INFINITY},   // a number value keeps what it holds
        {"sbig", false, numWhyRange, -1},
        {"x", false, numWhyNotNumber, -1},
        {"t", true, "", 1},
        {"a", false, numWhyNotNumber, -1},
        {"missing", false, numWhyNotNumber, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        double out = 0;
        const NumRead r = doc.get(c.key).readDouble(out);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_STREQ(r.why, c.why);
        EXPECT_EQ(doc.get(c.key).num(-1), c.num);
    }
}

TEST(JsonRead, MissingReadsSharedNullAndNeverCreates) {
    J doc = J::parse("{\"n\":null,\"a\":[10,20]}");
    EXPECT_TRUE(doc.has("n"));  // present with the value null
    EXPECT_FALSE(doc.has("x"));
    EXPECT_EQ(&doc.get("x"), &J::null());
    EXPECT_EQ(&doc.get("a").get("x"), &J::null());  // key on an array
    EXPECT_EQ(&doc.get("a").at(2), &J::null());
    EXPECT_EQ(&doc.at(0), &J::null());  // index on an object
    EXPECT_EQ(doc.get("a").at(1).num(), 20);
    EXPECT_EQ(&doc.get("x").get("y").at(3), &J::null());
    EXPECT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc.get("a").size(), 2u);
    EXPECT_EQ(doc.get("a").at(0).size(), 0u);
    EXPECT_EQ(J::null().kind, J::nullKind);
    EXPECT_EQ(J::null().size(), 0u);
}

TEST(JsonValue, CopyIsDeepMoveEmptiesSource) {
    J a = J::parse("{\"k\":[1,{\"x\":\"s\"}],\"t\":\"text\"}");
    J b = a;
    b.set("t", J("changed"));
    EXPECT_EQ(a.get("t").str(), "text");

    J s("a string long enough to leave the small buffer");
    J m(std::move(s));
    EXPECT_EQ(m.str(), "a string long enough to leave the small buffer");
    EXPECT_TRUE(s.text.empty());  // NOLINT: the moved-from state is part of the contract
    EXPECT_EQ(s.kind, J::strKind);

    J c;
    c = std::move(a);
    EXPECT_TRUE(a.entries.empty());
    EXPECT_EQ(a.kind, J::objKind);
    EXPECT_EQ(c.get("k").at(1).get("x").str(), "s");

    J small("ab");
    J d(std::move(small));
    EXPECT_TRUE(small.text.empty());  // also for a text inside the small buffer
}

TEST(JsonValue, TakeMovesOutOfTemporary) {
    J data = J::parse("{\"data\":{\"x\":[1,2,3]},\"y\":1}").take("data");
    EXPECT_EQ(data.dump(), "{\"x\":[1,2,3]}");
    EXPECT_EQ(J::parse("[1,[2,3]]").takeAt(1).dump(), "[2,3]");
    EXPECT_EQ(J::parse("[1]").takeAt(1).kind, J::nullKind);
    EXPECT_EQ(J::parse("[1]").take("x").kind, J::nullKind);
    EXPECT_EQ(J::parse("{\"a\":1}").takeAt(0).kind, J::nullKind);
}

TEST(JsonValue, BuildRequestBody) {
    J body = J::object({{"symbol", "BTCUSDT"}, {"qty", J(0.5)}, {"px", "37000.1"}, {"ro", true}});
    body.set("ids", J::array({1, 2, "x"}));
    body.set("n", J());
    EXPECT_EQ(body.dump(),
              "{\"symbol\":\"BTCUSDT\",\"qty\":0.5,\"px\":\"37000.1\",\"ro\":true,"
              "\"ids\":[1,2,\"x\"],\"n\":null}");
    J list;
    list.push(J(1)).push(J("a"));
    EXPECT_EQ(list.dump(), "[1,\"a\"]");
}

// ---- book mode and levels -------------------------------------------------

TEST(JsonBook, BookKeysStayRawAtAnyDepth) {
    const std::string bids = "[ [\"1\", \"2\"],[\"3\",\"4\"] ]";
    const std::string msg = "{\"data\":{\"bids\": " + bids + ",\"x\":[1]}}";
    J j = parseBookStr(msg);
    const J& side = j.get("data").get("bids");
    ASSERT_EQ(side.kind, J::rawKind);
    EXPECT_EQ(side.text, bids);
    EXPECT_EQ(j.get("data").get("x").kind, J::arrKind);
    EXPECT_EQ(levelsOf(side), (std::vector<std::pair<double, double>>{{1, 2}, {3, 4}}));
    // the raw text is dumped as it is stored
    EXPECT_EQ(j.dump(), "{\"data\":{\"bids\":" + bids + ",\"x\":[1]}}");

    // the same text in normal mode is an ordinary array
    J plain = parseStr(msg);
    EXPECT_EQ(plain.get("data").get("bids").kind, J::arrKind);
    EXPECT_EQ(plain.get("data").get("bids").at(1).at(0).num(), 3);
}

TEST(JsonBook, WhichValuesStayRaw) {
    struct Case {
        const char* msg;
        const char* key;
        int kind;
    } cases[] = {
        {"{\"b\":[[1,2]]}", "b", J::rawKind},
        {"{\"a\":[]}", "a", J::rawKind},
        {"{\"asks\":[[\"1\",\"2\"]]}", "asks", J::rawKind},
        {"{\"bids\":\"none\"}", "bids", J::strKind},  // not an array: parsed
        {"{\"b\":{\"1\":2}}", "b", J::objKind},
        {"{\"b\":5}", "b", J::numKind},
        {"{\"B\":[1]}", "B", J::arrKind},
        {"{\"bid\":[1]}", "bid", J::arrKind},
        {"{\"ab\":[1]}", "ab", J::arrKind},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        EXPECT_EQ(J::parseBook(c.msg).get(c.key).kind, c.kind);
    }
    // book keys inside arrays of objects too
    J j = J::parseBook("{\"data\":[{\"b\":[[1,2]]},{\"a\":[[3,4]]}]}");
    EXPECT_EQ(j.get("data").at(0).get("b").kind, J::rawKind);
    EXPECT_EQ(j.get("data").at(1).get("a").kind, J::rawKind);
}

TEST(JsonBook, RawSideSkipsBracketsInStringsAndFailsWhenCut) {
    J j = J::parseBook("{\"b\":[[\"1]\",\"2\\\"]\"],[\"[3\",\"4\"]],\"u\":7}");
    ASSERT_EQ(j.kind, J::objKind);
    EXPECT_EQ(j.get("b").text, "[[\"1]\",\"2\\\"]\"],[\"[3\",\"4\"]]");
    EXPECT_EQ(j.get("u").int64(), 7);

    const char* cut[] = {"{\"b\":[[1,2]", "{\"b\":[[\"1]\"", "{\"b\":[\"\\", "{\"b\":["};
    for (const char* c : cut) {
        SCOPED_TRACE(c);
        EXPECT_EQ(J::parseBook(c).kind, J::nullKind);
    }
}

TEST(JsonBook, LevelsCases) {
    using Pairs = std::vector<std::pair<double, double>>;
    struct Case {
        const char* side;
        Pairs want;
        const char* why;   // "" for a side read whole
        std::size_t skipped;
    } cases[] = {
        {"[[\"1.5\",\"2\"],[\"1.4\",\"7\",0]]", {{1.5, 2}, {1.4, 7}}, "", 0},
        {"[[1,2,[3,4]],[5,6]]", {{1, 2}, {5, 6}}, "", 0},
        {"[[1,2", {{1, 2}}, levelWhyCut, 0},   // cut after the first level's quantity
        {"[[1", {}, levelWhyCut, 1},           // cut inside the price
        {"[]", {}, "", 0},
        {"[", {}, levelWhyCut, 0},
        {"", {}, levelWhyCut, 0},
        {"[ [ \"1\" , \"2\" ] ,\r\n\t[\"3\",\"4\"] ]", {{1, 2}, {3, 4}}, "", 0},
        {"[[1.5\t,2\n]]", {{1.5, 2}}, "", 0},
        {"[[\"1\",\"2\",\"x]\\\"]\"],[3,4]]", {{1, 2}, {3, 4}}, "", 0},  // bracket in a string
        {"[[1,2],\"x\",[3,4]]", {{1, 2}}, levelWhyShape, 0},    // a quote before a level ends the scan
        {"[[1,2],{\"p\":1},[3,4]]", {{1, 2}}, levelWhyShape, 0},  // so does anything but '['
        {"[[1e2,2.5e-1]]", {{100, 0.25}}, "", 0},
        // A level that does not read never reaches the callback; the rest do.
        {"[[\"1\"]]", {}, levelWhyQty, 1},   // no quantity: not a removal of the level
        {"[[\"nan\",\"1\"],[\"2\",\"3\"]]", {{2, 3}}, levelWhyPrice, 1},
        {"[[\"-nan\",\"1\"],[\"NaN\",\"1\"]]", {}, levelWhyPrice, 2},
        {"[[\"inf\",\"1\"],[\"2\",\"infinity\"]]", {}, levelWhyPrice, 2},
        {"[[\"0x1p3\",\"1\"],[\"2\",\"0x10\"],[4,5]]", {{4, 5}}, levelWhyPrice, 2},
        {"[[\"12abc\",\"1\"],[\"2\",\"3x\"]]", {}, levelWhyPrice, 2},
        {"[[1,\"nan\"],[2,3]]", {{2, 3}}, levelWhyQty, 1},
        {"[[1e400,1],[1,-1e400]]", {}, levelWhyPrice, 2},    // beyond the double range
        {"[[\"\",\"1\"],[\" 2\",\"1\"]]", {}, levelWhyPrice, 2},
        {"[[1.2.3,1]]", {}, levelWhyPrice, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        J side;
        side.kind = J::rawKind;
        side.text = c.side;
        Pairs got;
        const LevelScan r = side.levels([&](double p, double q) { got.emplace_back(p, q); });
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(r.ok, c.why[0] == 0);
        EXPECT_STREQ(r.why, c.why);
        EXPECT_EQ(r.skipped, c.skipped);
    }
    // other kinds scan nothing, even with text
    J arr = J::parse("[[1,2]]");
    EXPECT_TRUE(levelsOf(arr).empty());
    EXPECT_TRUE(levelsOf(J("[[1,2]]")).empty());
    EXPECT_TRUE(J::null().levels([](double, double) {}).ok);
}

TEST(JsonBook, NoNanPriceReachesABookSide) {
    // A NaN key breaks the ordering of the map (it compares false both ways).
    J msg = J::parseBook(R"({"b":[["nan","1"],["100.5","2"],["-nan","3"],["100.4","4"]],)"
                         R"("a":[["inf","1"],["100.6","1"],["0x1p7","1"]]})");
    ASSERT_EQ(msg.kind, J::objKind);
    std::map<double, double, std::greater<double>> bids;
    std::map<double, double> asks;
    const LevelScan rb = msg.get("b").levels([&](double p, double q) { bids[p] = q; });
    const LevelScan ra = msg.get("a").levels([&](double p, double q) { asks[p] = q; });
    EXPECT_FALSE(rb.ok);
    EXPECT_EQ(rb.skipped, 2u);
    EXPECT_FALSE(ra.ok);
    EXPECT_EQ(ra.skipped, 2u);
    EXPECT_EQ(bids, (std::map<double, double, std::greater<double>>{{100.5, 2}, {100.4, 4}}));
    EXPECT_EQ(asks, (std::map<double, double>{{100.6, 1}}));
}

TEST(JsonBook, LevelsReadOnlyTheSideText) {
    // the side's text in its own exact-size buffer: the scanner must stop at
    // its end even for a side cut short
    const std::string full = "[[\"100.5\",\"3\"],[\"100.4\",\"1.25\",[1,[2]]],[\"100.3\",\"9\"]]";
    for (std::size_t n = 0; n <= full.size(); ++n) {
        J side;
        side.kind = J::rawKind;
        side.text.assign(full.data(), n);
        side.text.shrink_to_fit();
        std::size_t count = 0;
        side.levels([&](double p, double q) {
            ++count;
            EXPECT_GT(p, 100);
            EXPECT_GE(q, 0);
        });
        EXPECT_LE(count, 3u);
        if (n == full.size()) {
            EXPECT_EQ(count, 3u);
        }
    }
}

// ---- hostile and truncated frames -----------------------------------------

TEST(JsonHostile, EveryPrefixOfRealMessagesIsNullAndSafe) {
    std::string snapshot = "{\"lastUpdateId\":1027024,\"E\":1589436922972,\"T\":1589436922959,\"bids\":[";
    for (int i = 0; i < 30; ++i) {
        if (i) snapshot += ",";
        snapshot += "[\"" + std::to_string(4000 - i) + ".1" + std::to_string(i % 10) + "\",\"" +
                    std::to_string(i * 3 + 1) + ".005\"]";
    }
    snapshot += "],\"asks\":[[\"4001.00\",\"12.5\"],[\"4002.50\",\"0.001\"]]}";
    const std::string messages[] = {
        snapshot,
        "{\"stream\":\"btcusdt@depth@100ms\",\"data\":{\"e\":\"depthUpdate\",\"E\":1700000000123,"
        "\"T\":1700000000120,\"s\":\"BTCUSDT\",\"U\":157,\"u\":160,\"pu\":149,"
        "\"b\":[[\"37000.10\",\"0.500\"],[\"36999.90\",\"0\"]],\"a\":[[\"37000.20\",\"1.250\"]]}}",
        "{\"topic\":\"orderbook.50.BTCUSDT\",\"type\":\"delta\",\"ts\":1672304484978,\"data\":{"
        "\"s\":\"BTCUSDT\",\"b\":[[\"16493.50\",\"0.006\"]],\"a\":[],\"u\":18521288,\"seq\":7961638724},"
        "\"cts\":1672304484976}",
        "{\"msg\":\"Ord\\u00e9r \\\"rej\\\\ected\\\" \\ud83d\\ude00 \\ud83d \\u043f\xd1\x80\\/\\b\","
        "\"code\":-2010,\"nested\":{\"list\":[true,false,null,{\"deep\":[[[{\"k\":\"v\"}]]]}],"
        "\"f\":-1.5e-3,\"t\":\"tab\\there\"},\"ok\":false}",
        "{\"arg\":{\"channel\":\"books\",\"instId\":\"BTC-USDT\"},\"action\":\"update\",\"data\":[{"
        "\"asks\":[[\"8476.98\",\"415\",\"0\",\"13\"]],\"bids\":[[\"8476.97\",\"256\",\"0\",\"12\"]],"
        "\"ts\":\"1597026383085\",\"checksum\":-855196043}]}",
    };
    for (const auto& msg : messages) {
        J whole = parseStr(msg);
        ASSERT_EQ(whole.kind, J::objKind) << msg;
        ASSERT_EQ(parseBookStr(msg).kind, J::objKind) << msg;
        // round trip through dump: the numbers' texts come back unchanged
        EXPECT_EQ(parseStr(whole.dump()).dump(), whole.dump());
        for (std::size_t n = 0; n < msg.size(); ++n) {
            // exact-size heap copy so that any read past the end is caught
            std::unique_ptr<char[]> buf(new char[n ? n : 1]);
            std::memcpy(buf.get(), msg.data(), n);
            J a = J::parse(buf.get(), n);
            J b = J::parseBook(buf.get(), n);
            ASSERT_EQ(a.kind, J::nullKind) << "prefix " << n;
            ASSERT_EQ(b.kind, J::nullKind) << "prefix " << n;
        }
    }
    // the snapshot's sides read back through the scanner
    J book = parseBookStr(snapshot);
    EXPECT_EQ(levelsOf(book.get("bids")).size(), 30u);
    EXPECT_EQ(levelsOf(book.get("asks")),
              (std::vector<std::pair<double, double>>{{4001.00, 12.5}, {4002.50, 0.001}}));
    EXPECT_EQ(book.get("lastUpdateId").int64(), 1027024);
}

TEST(JsonHostile, RandomBytesNeverCrash) {
    std::mt19937 rng(7);
    const char alphabet[] = "[]{}\":,\\u0123456789abcdefABCDEF.-+eE \t\r\ntrfalsn\xd0\x96";
    for (int i = 0; i < 3000; ++i) {
        std::size_t n = rng() % 64;
        std::unique_ptr<char[]> buf(new char[n ? n : 1]);
        for (std::size_t k = 0; k < n; ++k) buf[k] = alphabet[rng() % (sizeof alphabet - 1)];
        J a = J::parse(buf.get(), n);
        J b = J::parseBook(buf.get(), n);
        (void)a.dump();
        (void)b.dump();
        for (const auto& e : b.entries) e.second.levels([](double, double) {});
    }
    EXPECT_EQ(J::parse(nullptr, 0).kind, J::nullKind);
}

// The members of an object straight from its text: values as their own text,
// nested values skipped by their brackets (strings with brackets and escaped
// quotes inside), an object value read in place and taken up after.
TEST(JsonFields, MembersAndNestedObjectReadInPlace) {
    const std::string text = R"( {"s":"a\"]}","n":-1.5e3,"t":true,"l":[["1","x]"],{"k":[]}],)"
                             R"("d":{"x":1,"y":null},"z":{}} )";
    JFields f(text);
    std::vector<std::pair<std::string, std::string>> got;
    std::string_view k, v;
    while (f.nextKey(k)) {
        if (k == "d") {
            JFields d = f.object();
            while (d.next(k, v)) got.emplace_back("d." + std::string(k), std::string(v));
            EXPECT_TRUE(d.whole() == false);   // the outer text goes on after it
            ASSERT_TRUE(f.resume(d));
            continue;
        }
        ASSERT_TRUE(f.value(v));
        got.emplace_back(std::string(k), std::string(v));
    }
    EXPECT_TRUE(f.whole());
    const std::vector<std::pair<std::string, std::string>> want = {
        {"s", R"("a\"]}")"}, {"n", "-1.5e3"}, {"t", "true"}, {"l", R"([["1","x]"],{"k":[]}])"},
        {"d.x", "1"},        {"d.y", "null"}, {"z", "{}"}};
    EXPECT_EQ(got, want);
}

// Broken objects are faults, never a member past the fault and never a read
// outside the text (every cut of a good object included).
TEST(JsonFields, FaultsAndEveryCut) {
    const char* bad[] = {
        "",          "[]",          "{",           R"({"a")",        R"({"a":})",      R"({"a":1,})",
        R"({"a":1 "b":2})", R"({"a\"":1})", R"({"a":nul})", R"({"a":1x})", R"({"a":-})",  R"({"a":[1})",
        R"({"a":"x})",   R"({"a":1}})",  R"({"a":1} x)", R"({"a":[1]]})", R"({"a":"\)",
    };
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        JFields f(b, std::strlen(b));
        std::string_view k, v;
        while (f.next(k, v)) {
        }
        EXPECT_FALSE(f.whole());
    }
    const std::string good = R"({"e":"x","b":[["1","2"]],"d":{"u":1}})";
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        const std::unique_ptr<char[]> copy(new char[cut]);   // exact size: ASan sees any overrun
        std::memcpy(copy.get(), good.data(), cut);
        JFields f(copy.get(), cut);
        std::string_view k, v;
        while (f.next(k, v)) {
        }
        EXPECT_FALSE(f.whole()) << "cut at " << cut;
    }
}

// A book side read in place: its levels in the same pass that finds its end,
// the members after it read on; a side that ends but does not read is passed
// over, one that does not end faults the reader.
TEST(JsonFields, SidesReadInPlace) {
    using Pairs = std::vector<std::pair<double, double>>;
    struct Case {
        const char* text;
        Pairs want;
        const char* why;   // "" for a side read whole
        bool whole;        // the object reads to its end, "u" included
    } cases[] = {
        {R"({"b":[["1.5","2"],["1.4","3",0,[5]]],"u":7})", {{1.5, 2}, {1.4, 3}}, "", true},
        {R"({"b": [ ] ,"u":7})", {}, "", true},
        {R"({"b":[["1","x"],["2","3"]],"u":7})", {{2, 3}}, levelWhyQty, true},
        {R"({"b":[["1","2"],"x"],"u":7})", {{1, 2}}, levelWhyShape, true},
        // brackets of either kind close a level, as the raw side reader has it
        {R"({"b":[["1","2"}],"u":7})", {{1, 2}}, "", true},
        {R"({"b":[["1","2"]],"u":7)", {{1, 2}}, "", false},
        {R"({"b":[["1","2"])", {{1, 2}}, levelWhyCut, false},
        {R"({"b":null,"u":7})", {}, levelWhyShape, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JFields f(c.text, std::strlen(c.text));
        std::string_view k, v;
        Pairs got;
        LevelScan scan;
        bool sawU = false;
        while (f.nextKey(k)) {
            if (k == "b") {
                scan = f.levels([&](double p, double q) { got.emplace_back(p, q); });
            } else if (f.value(v)) {
                sawU = k == "u" && v == "7";
            }
        }
        EXPECT_EQ(got, c.want);
        EXPECT_STREQ(scan.why, c.why);
        EXPECT_EQ(f.whole(), c.whole);
        if (c.whole) EXPECT_TRUE(sawU);
    }
    // every cut, each in a buffer of its exact size: never a read past it
    const std::string good = R"({"b":[["1.5","2"],["1.4","3",[1]]],"a":[{"p":"1","s":2}],"u":7})";
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        const std::unique_ptr<char[]> copy(new char[cut]);
        std::memcpy(copy.get(), good.data(), cut);
        JFields f(copy.get(), cut);
        std::string_view k, v;
        while (f.nextKey(k)) {
            if (k == "b") {
                f.levels([](double, double) {});
            } else if (k == "a") {
                f.levels(LevelKeys{"p", "s"}, [](double, double) {});
            } else {
                f.value(v);
            }
        }
        EXPECT_FALSE(f.whole()) << "cut at " << cut;
    }
}

// Levels as objects (price and quantity named) and levels with a third
// element handed on (a per-level sequence).
TEST(JsonBook, KeyedLevelsAndThirdElements) {
    using Pairs = std::vector<std::pair<double, double>>;
    const LevelKeys keys{"p", "s"};
    struct Case {
        const char* side;
        Pairs want;
        const char* why;
        std::size_t skipped;
    } cases[] = {
        {R"([{"p":"1.5","s":2},{ "s" : "3", "x" : {"y":["]"]}, "p" : 1.4 }])", {{1.5, 2}, {1.4, 3}}, "", 0},
        {R"([])", {}, "", 0},
        {R"([{"p":"1.5"},{"p":"1.4","s":3}])", {{1.4, 3}}, levelWhyKey, 1},
        {R"([{"p":"x","s":2}])", {}, levelWhyPrice, 1},
        {R"([{"p":"1","s":null}])", {}, levelWhyQty, 1},
        {R"([{"p":"1","s":2 x},{"p":"2","s":3}])", {{2, 3}}, levelWhyShape, 1},
        {R"([["1","2"]])", {}, levelWhyShape, 0},
        {R"([{"p":"1","s":2})", {{1, 2}}, levelWhyCut, 0},
        {R"([{"p":"1","s)", {}, levelWhyCut, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        Pairs got;
        const LevelScan r = scanLevels(c.side, std::strlen(c.side), keys, [&](double p, double q) { got.emplace_back(p, q); });
        EXPECT_EQ(got, c.want);
        EXPECT_STREQ(r.why, c.why);
        EXPECT_EQ(r.skipped, c.skipped);
    }
    std::vector<std::string> thirds;
    const std::string side = R"([["1","2","1612734157721"],[3,4,17,"x"],["5","6"],["7","8",[9]]])";
    const LevelScan r = scanLevels(side.data(), side.size(), [&](double, double, std::string_view third) {
        thirds.emplace_back(third);
    });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.used, side.size());
    EXPECT_EQ(thirds, (std::vector<std::string>{"1612734157721", "17", "", ""}));
}

// The one object of an array read in place; anything else in the array
// faults the outer reader when it takes up again.
TEST(JsonFields, SoleObjectOfAnArray) {
    struct Case {
        const char* text;
        bool whole;
    } cases[] = {
        {R"({"data":[{"a":1}],"x":2})", true},
        {R"({"data":[ {"a":1} ] ,"x":2})", true},
        {R"({"data":[{"a":1},{"a":2}],"x":2})", false},
        {R"({"data":[],"x":2})", false},
        {R"({"data":{"a":1},"x":2})", false},
        {R"({"data":[{"a":1})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JFields f(c.text, std::strlen(c.text));
        std::string_view k, v;
        std::int64_t a = 0;
        while (f.nextKey(k)) {
            if (k == "data") {
                JFields d = f.soleObject();
                while (d.nextKey(k)) d.integer(a);
                if (!f.resume(d)) break;
            } else {
                f.value(v);
            }
        }
        EXPECT_EQ(f.whole(), c.whole);
        if (c.whole) EXPECT_EQ(a, 1);
    }
}

// Numbers and plain integers of members read in place: the same values the
// tree gives, and other values passed over.
TEST(JsonFields, NumbersAndIntegersInPlace) {
    const char* text = R"({"a":"1.25","b":-3,"c":1e2,"d":"x","da":"1.5x","db":[1],"dc": 7 ,"e":null,"f":123456789012345678,"g":"-17","h":1.5,"i":1234567890123456789})";
    JFields f(text, std::strlen(text));
    std::string_view k;
    std::vector<std::string> got;
    while (f.nextKey(k)) {
        if (k[0] <= 'e') {
            double d = 0;
            const NumRead r = f.number(d);
            got.push_back(std::string(k) + (r.ok ? "=" + std::to_string(d) : "!"));
        } else {
            std::int64_t n = 0;
            got.push_back(std::string(k) + (f.integer(n) ? "=" + std::to_string(n) : "!"));
        }
    }
    EXPECT_TRUE(f.whole());
    EXPECT_EQ(got, (std::vector<std::string>{"a=1.250000", "b=-3.000000", "c=100.000000", "d!", "da!", "db!", "dc=7.000000", "e!",
                                             "f=123456789012345678", "g=-17", "h!", "i!"}));
}

// Integers of every length read in place as plainInt reads them, whether
// their digits fill whole words or not, and a byte next to the digits ('/',
// ':') anywhere in them fails the field as plainInt fails it.
TEST(JsonFields, IntegersOfEveryLength) {
    const std::string digits = "9876543210123456789";
    for (std::size_t n = 1; n <= digits.size(); ++n) {
        for (const char* sign : {"", "-"}) {
            for (int bad = -1; bad < static_cast<int>(n); ++bad) {
                for (const char odd : {'/', ':'}) {
                    std::string num = sign + digits.substr(0, n);
                    if (bad >= 0) num[std::strlen(sign) + static_cast<std::size_t>(bad)] = odd;
                    const std::string text = "{\"a\":" + num + ",\"b\":1}";
                    SCOPED_TRACE(text);
                    JFields f(text);
                    std::string_view k;
                    ASSERT_TRUE(f.nextKey(k));
                    std::int64_t got = 0, want = 0;
                    const bool wantOk = plainInt(num, want);
                    const bool ok = f.integer(got);
                    EXPECT_EQ(ok, wantOk);
                    if (!ok) continue;
                    EXPECT_EQ(got, want);
                    ASSERT_TRUE(f.nextKey(k));
                    EXPECT_EQ(k, "b");
                }
            }
        }
    }
}

// The one-pass path for plain decimals gives what the general path gives.
TEST(JsonNumbers, PlainDecimalsAsTheGeneralPath) {
    const char* texts[] = {"0", "-0", "5.", ".5", "-.5", "007", "0.1", "50000.1", "0.0000026191", "1234567890123456789",
                           "9007199254740993", "12345678901234567890", "1.00000000000000000001", "99999999999999999.9",
                           "-123.456", "3.14159265358979323846"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        double fast = 0;
        ASSERT_TRUE(readNum(t, std::strlen(t), fast).ok);
        const double general = std::strtod(t, nullptr);
        EXPECT_EQ(fast, general);
        EXPECT_EQ(std::signbit(fast), std::signbit(general));
    }
}

// The level scanner's decimals of every length, the point anywhere, and the
// text ending at every distance after them: readNum's double, which is
// strtod's for those a double holds exactly.
TEST(JsonNumbers, LevelDecimalsOfEveryLengthAndEnd) {
    const std::string digits = "1234567890987654321012345";
    for (int whole = 0; whole <= 21; ++whole) {
        for (int decimals = -1; decimals <= 21; ++decimals) {   // -1: no point
            if (whole + std::max(decimals, 0) == 0) continue;
            for (const char* sign : {"", "-"}) {
                std::string num = sign + digits.substr(0, static_cast<std::size_t>(whole));
                if (decimals >= 0) num += "." + digits.substr(5, static_cast<std::size_t>(decimals));
                for (std::size_t tail = 1; tail <= 9; ++tail) {
                    const std::string text = "[[\"" + num + "\",\"1\"" + std::string("]]]]]]]]]").substr(0, tail);
                    SCOPED_TRACE(text);
                    // an exact copy: nothing past the text to read
                    const std::unique_ptr<char[]> copy(new char[text.size()]);
                    std::memcpy(copy.get(), text.data(), text.size());
                    std::vector<double> prices;
                    scanLevels(copy.get(), text.size(), [&](double p, double) { prices.push_back(p); });
                    double want = 0;
                    if (!readNum(num, want).ok) {
                        EXPECT_TRUE(prices.empty());
                        continue;
                    }
                    ASSERT_EQ(prices.size(), 1u);
                    EXPECT_EQ(std::memcmp(&prices[0], &want, sizeof want), 0) << prices[0] << " " << want;
                    if (whole + std::max(decimals, 0) <= 15)
                        EXPECT_EQ(prices[0], std::strtod(num.c_str(), nullptr));
                }
            }
        }
    }
}

// The short paths of keys, strings and numbers hand out what the full
// reader does: a wanted member after a nested value that holds the closing
// brackets in strings, strings with escapes (a backslash right before the
// closing quote too), repeated keys in order, and numbers of the lengths and
// ends where the short path gives way.
TEST(JsonFields, ShortPathsAgreeWithTheFullReader) {
    struct Case {
        const char* text;
        const char* want;   // key=value per member; "!" where value() fails
        bool whole;
    } cases[] = {
        {R"({"x":{"a":[1,{"b":"}]"}],"c":{}},"want":5})", R"(x={"a":[1,{"b":"}]"}],"c":{}} want=5)", true},
        {R"({"s":"a\\","n":7})", R"(s="a\\" n=7)", true},
        {R"({"s":"\"","n":7})", R"(s="\"" n=7)", true},
        {R"({"s":"x\u0022}y\"","n":1})", R"(s="x\u0022}y\"" n=1)", true},
        {R"({"n":1,"n":22,"n":"3"})", R"(n=1 n=22 n="3")", true},
        {R"({"n":123456789012345678,"m":1234567890123456789})", "n=123456789012345678 m=1234567890123456789", true},
        {R"({"n":-0,"m":007,"k":-12 ,"j":1.5})", "n=-0 m=007 k=-12 j=1.5", true},
        {R"({"n":12})", "n=12", true},
        {R"({"n":-})", "n=!", false},
        {R"({"n":12]})", "n=!", false},
        {R"({"n":12a})", "n=!", false},
        {R"({"n":12)", "n=12", false},   // the value reads; the object is cut
        {R"({"s":"ab)", "s=!", false},
        {R"({"s":"ab\")", "s=!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t n = std::strlen(c.text);
        const std::unique_ptr<char[]> copy(new char[n]);   // exact size: ASan sees any overrun
        std::memcpy(copy.get(), c.text, n);
        JFields f(copy.get(), n);
        std::string got;
        std::string_view k, v;
        while (f.nextKey(k)) {
            got += (got.empty() ? "" : " ") + std::string(k) + "=";
            if (!f.value(v)) {
                got += "!";
                break;
            }
            got += v;
        }
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(f.whole(), c.whole);
    }
}

// Digit runs of every length passed over as the full reader passes them:
// whole up to 18 digits or past them, a byte next to the digits ('/', ':')
// anywhere in them a fault, and the same whether a whole word follows the
// digits or the text ends a byte after them.
TEST(JsonFields, DigitValuesOfEveryLength) {
    const std::string digits = "98765432101234567890";
    for (std::size_t n = 1; n <= digits.size(); ++n) {
        for (const char* sign : {"", "-"}) {
            for (int bad = -1; bad < static_cast<int>(n); ++bad) {
                for (const char* tail : {",\"b\":1}", "}"}) {
                    std::string num = sign + digits.substr(0, n);
                    if (bad >= 0) num[std::strlen(sign) + static_cast<std::size_t>(bad)] = bad % 2 ? '/' : ':';
                    const std::string text = "{\"a\":" + num + tail;
                    SCOPED_TRACE(text);
                    const std::unique_ptr<char[]> copy(new char[text.size()]);
                    std::memcpy(copy.get(), text.data(), text.size());
                    JFields f(copy.get(), text.size());
                    std::string_view k, v;
                    ASSERT_TRUE(f.nextKey(k));
                    ASSERT_EQ(f.value(v), bad < 0);
                    if (bad >= 0) continue;
                    EXPECT_EQ(v, num);
                    while (f.nextKey(k)) EXPECT_TRUE(f.value(v));
                    EXPECT_TRUE(f.whole());
                }
            }
        }
    }
}

// The one-pass layout reader gives what the level scanner gives for the same
// side or refuses it: decimals with runs of every length on both sides of
// the point, a bad byte anywhere in them, quoted and bare, near the end of
// the text and far from it; and every plain decimal it is given with digits
// to spare, short or long, it takes.
TEST(JsonLayout, DecimalsAsTheLevelScanner) {
    const std::string digits = "98765432101234567890";
    for (int whole = 0; whole <= 10; ++whole) {
        for (int decimals = -1; decimals <= 10; ++decimals) {   // -1: no point
            const int count = whole + std::max(decimals, 0);
            for (int bad = -1; bad < count; ++bad) {
                for (bool quoted : {true, false}) {
                    for (const char* tail : {"]]", R"(],["1","2"]],"x":[1,2,3,4,5,6,7,8])"}) {
                        std::string num = digits.substr(0, static_cast<std::size_t>(whole));
                        if (decimals >= 0) num += "." + digits.substr(3, static_cast<std::size_t>(decimals));
                        if (bad >= 0) {
                            const std::size_t at = static_cast<std::size_t>(bad < whole ? bad : bad + 1);
                            num[at] = bad % 2 ? '/' : ':';
                        }
                        const std::string q = quoted ? "\"" : "";
                        const std::string text = "[[\"7\"," + q + num + q + tail;
                        SCOPED_TRACE(text);
                        const std::unique_ptr<char[]> copy(new char[text.size()]);
                        std::memcpy(copy.get(), text.data(), text.size());
                        std::vector<std::pair<double, double>> scanned, laid;
                        const LevelScan r = scanLevels(copy.get(), text.size(), [&](double p, double x) {
                            scanned.emplace_back(p, x);
                        });
                        JLayout l(copy.get(), text.size());
                        const bool took = quoted && l.levels([&](double p, double x) { laid.emplace_back(p, x); });
                        if (bad < 0 && count > 0 && count <= 15 && quoted) EXPECT_TRUE(took);
                        if (!took) continue;
                        ASSERT_TRUE(r.ok && r.used > 0);
                        ASSERT_EQ(laid.size(), scanned.size());
                        for (std::size_t i = 0; i < laid.size(); ++i) EXPECT_EQ(laid[i], scanned[i]);
                        // the bare form reads to the same double
                        const std::string bare = num + "}";
                        JLayout b(bare.data(), bare.size());
                        double v = -1;
                        ASSERT_TRUE(b.decimal(v, false));
                        EXPECT_EQ(v, scanned[0].second);
                        EXPECT_TRUE(b.lit("}") && b.end());
                    }
                }
            }
        }
    }
}

// Sides, integers and strings the layout reader refuses, so that the frame
// goes to the field reader, and those it takes with what that reader gives.
TEST(JsonLayout, StepsTakeOnlyTheirOwnForm) {
    struct Case {
        const char* text;
        const char* want;   // what the steps read; "!" at the step that refuses
    } cases[] = {
        {R"([["1.5","2"],["1.25","0"]])", "1.5:2 1.25:0"},
        {R"([])", ""},
        {R"([ ["1.5","2"]])", "!"},
        {R"([["1.5", "2"]])", "!"},
        {R"([[1.5,"2"]])", "!"},
        {R"([["1.5","2",3]])", "!"},
        {R"([["1.5e1","2"]])", "!"},
        {R"([["-1.5","2"]])", "!"},
        {R"([["+1.5","2"]])", "!"},
        {R"([["1.5.1","2"]])", "!"},
        {R"([["","2"]])", "!"},
        {R"([[".","2"]])", "!"},
        {R"([["1.5","2"])", "!"},
        {R"([["1.5","2")", "!"},
        {R"([["1.5)", "!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t n = std::strlen(c.text);
        const std::unique_ptr<char[]> copy(new char[n]);   // exact size: ASan sees any overrun
        std::memcpy(copy.get(), c.text, n);
        JLayout l(copy.get(), n);
        std::string got;
        const bool took = l.levels([&](double p, double q) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s%g:%g", got.empty() ? "" : " ", p, q);
            got += buf;
        });
        EXPECT_EQ(took && l.end() ? got : std::string("!"), c.want);
    }
    // numbered and keyed levels
    {
        const std::string side = R"([["1.5","2","123456789012345678"],["1","0","7"]])";
        JLayout l(side.data(), side.size());
        std::vector<int64_t> ids;
        EXPECT_TRUE(l.levels([&](double, double, int64_t n) { ids.push_back(n); }) && l.end());
        EXPECT_EQ(ids, (std::vector<int64_t>{123456789012345678, 7}));
        for (const char* bad : {R"([["1.5","2","1234567890123456789"]])", R"([["1.5","2",""]])", R"([["1.5","2","-1"]])",
                                R"([["1.5","2",7]])", R"([["1.5","2"]])"}) {
            SCOPED_TRACE(bad);
            JLayout b(bad, std::strlen(bad));
            EXPECT_FALSE(b.levels([](double, double, int64_t) {}));
        }
    }
    {
        const std::string side = R"([{"p":"1.5","s":2},{"p":"3","s":0}])";
        JLayout l(side.data(), side.size());
        std::vector<std::pair<double, double>> got;
        EXPECT_TRUE(l.keyedLevels([&](double p, double q) { got.emplace_back(p, q); }) && l.end());
        EXPECT_EQ(got, (std::vector<std::pair<double, double>>{{1.5, 2}, {3, 0}}));
        for (const char* bad : {R"([{"s":2,"p":"1.5"}])", R"([{"p":"1.5","s":"2"}])", R"([{"p":1.5,"s":2}])",
                                R"([{"p":"1.5","s":2,"x":1}])", R"([{"p":"1.5","s":-2}])", R"([{"p":"1.5","s":2})"}) {
            SCOPED_TRACE(bad);
            JLayout b(bad, std::strlen(bad));
            EXPECT_FALSE(b.keyedLevels([](double, double) {}));
        }
    }
    // integers: 1 to 18 digits, as plainInt reads them
    const std::string digits = "123456789012345678901";
    for (std::size_t n = 0; n <= digits.size(); ++n) {
        for (const char* tail : {",", R"(,"more":"12345678")"}) {
            const std::string text = digits.substr(0, n) + tail;
            SCOPED_TRACE(text);
            JLayout l(text.data(), text.size());
            std::int64_t got = -1, plain = -1;
            const bool took = l.integer(got);
            EXPECT_EQ(took, n >= 1 && n <= 18);
            if (took) {
                EXPECT_TRUE(plainInt(digits.substr(0, n), plain));
                EXPECT_EQ(got, plain);
                EXPECT_TRUE(l.lit(","));
            }
        }
    }
    // strings: without escapes, quotes included
    for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
             {R"("ab",)", R"("ab")"}, {R"("",)", R"("")"}, {R"("a\"b",)", "!"}, {R"("ab)", "!"}, {"ab", "!"}}) {
        SCOPED_TRACE(text);
        JLayout l(text.data(), text.size());
        std::string_view got;
        EXPECT_EQ(l.string(got) ? std::string(got) : "!", want);
    }
    // end: blanks only
    for (const auto& [text, want] : std::vector<std::pair<std::string, bool>>{{"", true}, {" \r\n\t", true}, {" x", false}}) {
        JLayout l(text.data(), text.size());
        EXPECT_EQ(l.end(), want) << text;
    }
}
