#include "venues/json_body.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"

TEST(BodyText, SetsReplacesAndErasesInPlace) {
    BodyText b;
    EXPECT_EQ(b.str(), "{}");
    b.erase("none");
    b.text("symbol", "A\",\"qty\":\"1");   // a value that looks like fields
    b.raw("positionIdx", "0");
    b.text("qty", "0.5");
    EXPECT_EQ(b.str(), R"({"symbol":"A\",\"qty\":\"1","positionIdx":0,"qty":"0.5"})");
    b.text("qty", "0.75");
    b.raw("positionIdx", "12");
    b.text("symbol", "BTCUSDT");
    EXPECT_EQ(b.str(), R"({"symbol":"BTCUSDT","positionIdx":12,"qty":"0.75"})");
    EXPECT_TRUE(b.has("qty"));
    b.erase("positionIdx");
    EXPECT_EQ(b.str(), R"({"symbol":"BTCUSDT","qty":"0.75"})");
    b.erase("symbol");
    EXPECT_EQ(b.str(), R"({"qty":"0.75"})");
    EXPECT_FALSE(b.has("symbol"));
    b.raw("reduceOnly", "true");
    b.erase("reduceOnly");
    b.erase("qty");
    EXPECT_EQ(b.str(), "{}");
    EXPECT_EQ(J::parse(b.str()).kind, J::objKind);
    // Many fields: still one of each key.
    static const char* const names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
                                        "p", "q", "r", "s", "t"};
    for (const char* n : names) b.raw(n, "1");
    for (const char* n : names) b.raw(n, "2");
    b.erase("a");
    b.erase("t");
    const J parsed = J::parse(b.str());
    EXPECT_EQ(parsed.size(), 18u);
    EXPECT_EQ(parsed.get("s").num(), 2);
    EXPECT_FALSE(b.has("t"));
}

// Fields appended as new: one write when nothing needs escaping, the quoted
// form otherwise; later settings still find them.
TEST(BodyText, AddsNewFieldsAsOneWriteOrQuoted) {
    BodyText b;
    b.add("symbol", "BTCUSDT");
    EXPECT_EQ(b.str(), R"({"symbol":"BTCUSDT"})");
    b.add("note", "a\"b\\c\n");
    b.addRaw("n", "1");
    b.add("empty", "");
    EXPECT_EQ(b.str(), R"({"symbol":"BTCUSDT","note":"a\"b\\c\n","n":1,"empty":""})");
    b.text("symbol", "ETHUSDT");
    b.erase("note");
    EXPECT_EQ(b.str(), R"({"symbol":"ETHUSDT","n":1,"empty":""})");
    EXPECT_EQ(J::parse(b.str()).get("empty").kind, J::strKind);
}

// Several fields added at once give the text of adding them one by one,
// whether the body is empty or not, a value needs escaping, or the keys
// outgrow the body's key room; later settings still find them.
TEST(BodyText, AddsSeveralFieldsAsOneWrite) {
    auto oneByOne = [](BodyText b, std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
        for (const auto& [k, v] : fields) b.add(k, v);
        return b.str();
    };
    const std::initializer_list<std::pair<std::string_view, std::string_view>> plain = {
        {"symbol", "BTCUSDT"}, {"side", "buy"}, {"size", "0.01"}, {"empty", ""}};
    const std::initializer_list<std::pair<std::string_view, std::string_view>> escaped = {
        {"a", "1"}, {"note", "x\"y\\z\n"}, {"b", "2"}};
    BodyText empty;
    BodyText started;
    started.addRaw("n", "1");
    BodyText full;
    static const char* const names[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7",
                                        "k8", "k9", "ka", "kb", "kc", "kd", "ke"};
    for (const char* n : names) full.add(n, "v");
    for (const BodyText* base : {&empty, &started, &full})
        for (const auto* fields : {&plain, &escaped}) {
            BodyText b = *base;
            b.add(*fields);
            EXPECT_EQ(b.str(), oneByOne(*base, *fields));
            EXPECT_EQ(J::parse(b.str()).kind, J::objKind) << b.str();
        }
    BodyText b;
    b.add({});
    EXPECT_EQ(b.str(), "{}");
    b.add(plain);
    b.text("side", "sell");
    b.erase("size");
    EXPECT_TRUE(b.has("empty"));
    EXPECT_EQ(b.str(), R"({"symbol":"BTCUSDT","side":"sell","empty":""})");
}

// Keys and values of every short length are copied whole, one at a time or
// several at once.
TEST(BodyText, CopiesTextsOfEveryLength) {
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string key, value;
        for (std::size_t i = 0; i <= n; ++i) key += char('A' + i % 26);
        for (std::size_t i = 0; i < n; ++i) value += char('a' + i % 26);
        const std::string field = "\"" + key + "\":\"" + value + "\"";
        BodyText one;
        one.add(key, value);
        EXPECT_EQ(one.str(), "{" + field + "}") << n;
        BodyText several;
        several.add({{"k", "v"}, {key, value}});
        EXPECT_EQ(several.str(), R"({"k":"v",)" + field + "}") << n;
    }
}

// A body starts as "{}" whether it takes the buffer a body that went left
// or another body holds that one, and a moved body keeps its text.
TEST(BodyText, StartsEmptyOnAReusedBuffer) {
    {
        BodyText gone;
        gone.add("symbol", "BTCUSDT");
    }
    BodyText first;
    EXPECT_EQ(first.str(), "{}");
    first.add("side", "buy");
    BodyText second;
    EXPECT_EQ(second.str(), "{}");
    second.add("size", "1");
    BodyText moved = std::move(first);
    EXPECT_EQ(moved.str(), R"({"side":"buy"})");
    EXPECT_TRUE(moved.has("side"));
    moved.text("side", "sell");
    EXPECT_EQ(moved.str(), R"({"side":"sell"})");
    EXPECT_EQ(second.str(), R"({"size":"1"})");
    {
        BodyText big;   // grown past what a thread keeps
        big.add("k", std::string(5000, 'x'));
    }
    BodyText after;
    EXPECT_EQ(after.str(), "{}");
}

// A value is escaped exactly when it holds a control byte, a quote or a
// backslash, wherever that stands and whatever the value's length; the bytes
// next to those in value, and bytes of 0x80 and more, are written as they are.
TEST(BodyText, EscapesExactlyTheBytesJsonNeeds) {
    const unsigned char bytes[] = {0x00, 0x01, '\n', 0x1f, 0x20, '!', '"', '#', '[', '\\', ']', 0x7f, 0x80, 0xdc, 0xff};
    for (std::size_t len = 1; len <= 20; ++len)
        for (std::size_t at = 0; at < len; ++at)
            for (const unsigned char c : bytes) {
                std::string value(len, 'x');
                value[at] = static_cast<char>(c);
                BodyText one;
                one.add("k", value);
                EXPECT_EQ(one.str(), "{\"k\":" + jsonQuote(value) + "}") << len << " " << at << " " << int(c);
                BodyText several;
                several.add({{"a", "1"}, {"k", value}});
                EXPECT_EQ(several.str(), "{\"a\":\"1\",\"k\":" + jsonQuote(value) + "}") << len << " " << at << " " << int(c);
            }
}
