/*
 * Holds the in-place readers JView and JObject to the tree that J::parse builds, so the expected
 * values mostly come from the parser and not from literals. A shared table pairs texts, whole and
 * damaged, with paths of steps; each path is walked on the view and on the tree, and the two ends
 * are compared by kind, text and dump. The JObject tests work only on texts its read accepts,
 * since it may refuse a valid one and leave it to the tree. The last test goes through the value
 * accessors key by key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"

namespace {

// One step of a read: a key, or an index when key is null.
struct Step {
    const char* key;
    // Ignored when key is set; the table writes 0 there.
    std::size_t index;
};

// What the steps give on the tree of J::parse.
const J& treeAt(const J& root, const std::vector<Step>& steps) {
    // A pointer, because a reference could not be moved on to the next node. With no steps the
    // result is root itself, so root has to outlive what is returned.
    const J* v = &root;
    for (const Step& s : steps) v = s.key ? &v->get(s.key) : &v->at(s.index);
    return *v;
}

// The same walk by value: each step replaces the view with the one it leads to. It has to choose
// between get and at just as treeAt does, or the two ends compared would not belong to the same
// path.
JView viewAt(const JView& root, const std::vector<Step>& steps) {
    JView v = root;
    for (const Step& s : steps) v = s.key ? v.get(s.key) : v.at(s.index);
    return v;
}

// One row of the shared table. The name only labels a failure, and the steps are tested at each
// prefix, not just at their end.
struct Case {
    const char* name;
    std::string text;
    std::vector<Step> steps;
};

// Wraps inner in that many arrays: deep(2, "1") gives [[1]]. The nesting rows put it inside an
// object, which adds a level of its own, so maxJsonDepth - 1 arrays there make maxJsonDepth levels
// in all.
std::string deep(int levels, const char* inner) {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Built once, on the first call, and shared by two tests. A row carries no expected result, so a
// new one needs only a text and a path; J::parse supplies the answer.
const std::vector<Case>& cases() {
    static const std::vector<Case> list = {
        {"order id, a number", R"({"orderId":4611875134427365377,"symbol":"BTCUSDT"})", {{"orderId", 0}}},
        {"order id, a string", R"({"retCode":0,"result":{"orderId":"13210","orderLinkId":""}})",
         {{"result", 0}, {"orderId", 0}}},
        {"a whole nested value", R"({"retCode":0,"result":{"orderId":"13210","list":[1,2.5e3,-0.0]}})", {{"result", 0}}},
        {"first item's field", R"({"code":"0","data":[{"ordId":"31","sCode":"0"},{"ordId":"32"}]})",
         {{"data", 0}, {nullptr, 0}, {"sCode", 0}}},
        {"second item", R"({"data":[{"ordId":"31"} , {"ordId":"32"}]})", {{"data", 0}, {nullptr, 1}, {"ordId", 0}}},
        {"item past the end", R"({"data":[{"ordId":"31"}]})", {{"data", 0}, {nullptr, 1}}},
        {"missing key", R"({"a":1})", {{"b", 0}}},
        {"first of two alike keys", R"({"a":1,"a":2})", {{"a", 0}}},
        {"blanks everywhere", " \r\n{ \"a\" :\t[ 1 , true ,null, false ] , \"b\" : { } }\n", {{"a", 0}}},
        {"a bool", R"({"ok":true})", {{"ok", 0}}},
        {"null", R"({"x":null})", {{"x", 0}}},
        {"a null of an inner object", R"({"data":{"order":{"orderId":null},"orderId":"5"}})",
         {{"data", 0}, {"order", 0}, {"orderId", 0}}},
        {"key only as a text and deeper", R"({"a":"b","c":{"b":2}})", {{"b", 0}}},
        {"key of an array", R"([{"a":1}])", {{"a", 0}}},
        {"index of an object", R"({"a":1})", {{nullptr, 0}}},
        {"empty object", "{}", {{"a", 0}}},
        {"empty array", "[]", {{nullptr, 0}}},
        {"text after the value", R"({"a":"1"} trailing words)", {{"a", 0}}},
        {"number past the range", R"({"a":1e999})", {{"a", 0}}},
        {"numbers of every form", R"({"a":[0,-0,007,-12,4611875134427365377,1.5,-2e-3,1E+2,.5,5.]})", {{"a", 0}}},
        {"long digits", "{\"a\":" + std::string(400, '9') + "}", {{"a", 0}}},
        {"a lone minus", R"({"a":-})", {{"a", 0}}},
        {"minus and a point", R"({"a":-.})", {{"a", 0}}},
        {"a plus", R"({"a":+1})", {{"a", 0}}},
        {"digits then a sign", R"({"a":12-3})", {{"a", 0}}},
        {"escapes go by the tree", R"({"msg":"say \"hi\" \u00e9","id":"7"})", {{"msg", 0}}},
        {"escaped key", R"({"o\u0072derId":"7","x":1})", {{"orderId", 0}}},
        // Damaged texts: J::parse gives null, and so must every read.
        {"cut", R"({"orderId":"7","sym)", {{"orderId", 0}}},
        {"trailing comma", R"({"orderId":"7",})", {{"orderId", 0}}},
        {"bad number", R"({"orderId":"7","p":1.2.3})", {{"orderId", 0}}},
        {"bare word", R"({"orderId":"7","p":nan})", {{"orderId", 0}}},
        {"missing colon", R"({"orderId" "7"})", {{"orderId", 0}}},
        {"unclosed string", R"({"orderId":"7)", {{"orderId", 0}}},
        {"long strings and keys", R"({"a":"0123456789abcdef0123456789","bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb":"x"})",
         {{"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 0}}},
        {"unclosed long string", "{\"a\":\"" + std::string(40, 'x'), {{"a", 0}}},
        {"unclosed long key", "{\"" + std::string(40, 'k'), {{"a", 0}}},
        {"unclosed array", R"({"data":[1,2)", {{"data", 0}}},
        {"cut inside a nested value", R"({"orderId":"7","x":{"a":[1,{"b":2}]})", {{"orderId", 0}}},
        {"empty text", "", {{"a", 0}}},
        // Texts longer than the 64 bytes the checker takes the quotes of at
        // a time: strings across those steps, a cut in a later one.
        {"a long reply",
         R"({"orderId":4611875134427365377,"symbol":"BTCUSDT","status":"NEW","clientOrderId":"x-1",)"
         R"("price":"100000.1","avgPrice":"0.00","origQty":"0.500","reduceOnly":false,"closePosition":false,)"
         R"("rateLimits":[{"rateLimitType":"ORDERS","interval":"SECOND","limit":300},)"
         R"({"rateLimitType":"ORDERS","interval":"MINUTE","limit":1200}],"updateTime":1704164645678})",
         {{"rateLimits", 0}, {nullptr, 1}, {"limit", 0}}},
        {"a string across the steps", "{\"k\":\"" + std::string(70, 'v') + "\",\"" + std::string(60, 'k') + "\":[\"" +
                                          std::string(64, 'w') + "\"],\"x\":7}",
         {{"x", 0}}},
        {"cut in a later step",
         R"({"orderId":4611875134427365377,"symbol":"BTCUSDT","status":"NEW","clientOrderId":"x-1","pri)",
         {{"orderId", 0}}},
        {"a long text after the value", "{\"a\":\"1\"} \"" + std::string(80, 'x') + "\" \"open", {{"a", 0}}},
        {"nesting at the limit", "{\"a\":" + deep(maxJsonDepth - 1, "1") + "}", {{"a", 0}}},
        {"nesting past the limit", "{\"a\":" + deep(maxJsonDepth, "1") + ",\"b\":2}", {{"b", 0}}},
    };
    return list;
}

TEST(JView, ReadsAsTheTreeReads) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const J root = J::parse(c.text);
        const JView view(c.text);
        // Runs up to and including the full length, so the root is compared first and then the
        // value after each step. The row with data, 0, sCode takes four rounds, which shows the
        // step where the two part.
        for (std::size_t n = 0; n <= c.steps.size(); ++n) {
            const std::vector<Step> steps(c.steps.begin(), c.steps.begin() + static_cast<std::ptrdiff_t>(n));
            SCOPED_TRACE(n);
            const J& want = treeAt(root, steps);
            const JView got = viewAt(view, steps);
            EXPECT_EQ(got.kind(), want.kind);
            EXPECT_EQ(got.isNull(), want.isNull());
            EXPECT_EQ(got.str(), want.str());
            // Starts non-empty so that a strTo that appends, or that leaves the target alone when
            // there is no text, fails the comparison.
            std::string into = "a text that was there before";
            got.strTo(into);
            EXPECT_EQ(into, want.str());
            // The dump covers the whole subtree; kind and str say little about what lies inside an
            // array or object.
            EXPECT_EQ(got.tree().dump(), want.dump());
            // Whether the next key is there, a null value counted.
            if (n < c.steps.size() && c.steps[n].key) EXPECT_EQ(got.has(c.steps[n].key), want.has(c.steps[n].key));
        }
    }
}

// The view is taken whole even where a part of it was read: a value after
// the wanted one that is damaged makes the whole text unread, as a tree.
TEST(JView, DamageAfterTheFieldHidesIt) {
    // The member orderId is complete and stands before the damage, which begins with the comma
    // after 2.
    const JView v(R"({"orderId":"7","rest":[1,2,}])");
    EXPECT_TRUE(v.isNull());
    EXPECT_EQ(v.get("orderId").str(), "");
}

// The reader itself against J::parse: the members it finds, their kinds and
// texts, and the texts it leaves to the tree.
TEST(JObjectRead, FindsWhatTheTreeFindsOrLeavesTheText) {
    // Hides the outer Case inside this test. Here read is the answer expected from JObject::read.
    struct Case {
        const char* text;
        bool read;
    };
    // A false does not always mean damage: the text with an escaped quote and the one whose root
    // is an array are valid JSON that the reader declines.
    const Case cases[] = {
        {R"({"a":"x","b":12,"c":-1.5e3,"d":true,"e":false,"f":null,"g":[1,{"h":"i"}],"k":{"l":[]}})", true},
        {R"(  { "a" : "x" , "b" : [ 1 , 2 ] }  )", true},
        {R"({"a":"1","a":"2"})", true},
        {R"({})", true},
        {R"({"a":"x\"y"})", false},
        {R"({"a":1e999})", false},
        {R"({"a":1} x)", false},
        {R"({"a":[1,,2]})", false},
        {R"({"a":{"b":1.2.3}})", false},
        {R"({"a":[tru]})", false},
        {R"({"a":1)", false},
        {R"({"a":1,})", false},
        {R"([1,2])", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JObject o;
        // An ASSERT leaves the whole test, not just this row, as the lookups below mean nothing if
        // read gave the wrong answer.
        ASSERT_EQ(o.read(c.text), c.read);
        const J tree = J::parse(c.text);
        if (!c.read) continue;
        ASSERT_EQ(tree.kind, J::objKind);
        // Members are checked against tree.get(key), not against value: with a repeated key, the
        // entry at hand need not be the one a lookup gives.
        for (const auto& [key, value] : tree.entries) {
            const JText v = o.get(key);
            ASSERT_TRUE(v.present()) << key;
            EXPECT_EQ(v.kind(), tree.get(key).kind) << key;
            EXPECT_EQ(v.str(), tree.get(key).str()) << key;
            // Both start at 0 so that the comparison below is defined even where the reads do not
            // succeed.
            double a = 0, b = 0;
            EXPECT_EQ(v.readDouble(a).ok, tree.get(key).readDouble(b).ok) << key;
            EXPECT_EQ(a, b) << key;
        }
        EXPECT_FALSE(o.get("missing").present());
    }
    // States the rule for repeated keys outright, as the loop shows only that reader and tree
    // agree: the first one wins, so a is 1 and not 2.
    JObject o;
    ASSERT_TRUE(o.read(R"({"a":"1","a":"2"})"));
    EXPECT_TRUE(o.get("a").is("1"));
}

// The members JObject finds are the views JView's own walk finds: the same
// kinds, texts and subtrees, and the steps below a member (keys, indexes)
// read as the tree reads. What JObject takes, JView takes; JObject leaves
// the rest to the tree.
TEST(JObjectRead, MembersAreTheViewsOfTheText) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        JObject o;
        // A refusal is no failure here; which texts must be taken is pinned by the test before
        // this one.
        if (!o.read(c.text)) continue;
        const J root = J::parse(c.text);
        const JView view(c.text);
        ASSERT_EQ(view.kind(), J::objKind);
        for (const auto& [key, value] : root.entries) {
            const JView m = o.get(key);
            EXPECT_EQ(m.raw(), view.get(key).raw()) << key;
            EXPECT_EQ(m.tree().dump(), root.get(key).dump()) << key;
        }
        // The first step is made by JObject::get, which takes a key, so rows with no steps or with
        // an index first have nothing to walk.
        if (c.steps.empty() || !c.steps[0].key) continue;
        // Starts at 1 because o.get makes the first step, and the copy below holds steps 1 up to
        // n. At n = 1 it is empty and the member itself is compared; for the rateLimits row, n = 3
        // leads through index 1 to limit, 1200.
        for (std::size_t n = 1; n <= c.steps.size(); ++n) {
            const std::vector<Step> steps(c.steps.begin() + 1, c.steps.begin() + static_cast<std::ptrdiff_t>(n));
            SCOPED_TRACE(n);
            const J& want = treeAt(root.get(c.steps[0].key), steps);
            const JView got = viewAt(o.get(c.steps[0].key), steps);
            EXPECT_EQ(got.kind(), want.kind);
            EXPECT_EQ(got.str(), want.str());
            EXPECT_EQ(got.tree().dump(), want.dump());
        }
    }
}

// A value's text, its number, whether it is there and its elements, read in
// place and from the tree of a text holding escapes, as the tree gives them.
TEST(JView, ValuesReadAsTheTreeReads) {
    // The two texts differ only in w: the escaped quote in the second sends the same checks
    // through the other way of reading.
    const std::string texts[] = {
        R"({"s":"7100.50","n":-12.5,"i":8886774,"t":true,"f":false,"z":null,"e":"","o":{"k":1},)"
        R"("a":[1,"x",{"b":2},[3],null,"2.5"],"w":"abc","big":1e999})",
        R"({"s":"7100.50","n":-12.5,"i":8886774,"t":true,"f":false,"z":null,"e":"","o":{"k":1},)"
        R"("a":[1,"x",{"b":2},[3],null,"2.5"],"w":"a\"c","big":1e999})",
    };
    const char* keys[] = {"s", "n", "i", "t", "f", "z", "e", "o", "a", "w", "big", "missing"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const J root = J::parse(text);
        // Without this, a text that failed to parse could give nulls on both sides, and the
        // comparisons would pass while proving nothing.
        ASSERT_EQ(root.kind, J::objKind);
        const JView view(text);
        for (const char* key : keys) {
            SCOPED_TRACE(key);
            const J& want = root.get(key);
            const JView got = view.get(key);
            EXPECT_EQ(got.present(), root.has(key));
            // Only strings and numbers have a text; for a bool, null, array, object or missing
            // key, text() must be empty.
            const bool textual = want.kind == J::strKind || want.kind == J::numKind;
            EXPECT_EQ(got.text(), textual ? want.text : std::string());
            if (want.kind == J::strKind) {
                EXPECT_TRUE(got.is(want.text));
                EXPECT_FALSE(got.is(want.text + "x"));
            } else {
                // A null, a number or a missing key must not pass for an empty string. The member
                // e, which is one, takes the branch above.
                EXPECT_FALSE(got.is(""));
            }
            double a = 0, b = 0;
            const NumRead ra = got.readDouble(a), rb = want.readDouble(b);
            EXPECT_EQ(ra.ok, rb.ok);
            // Wrapped in std::string so that the words of the reason are compared.
            EXPECT_EQ(std::string(ra.why), std::string(rb.why));
            if (rb.ok) EXPECT_EQ(a, b);
            std::vector<std::string> elements;
            // Called for every key, not just the array: whatever the kind, the callback must run
            // once for each item the tree holds, in the same order.
            got.elements([&elements](const JView& e) { elements.push_back(e.tree().dump()); });
            std::vector<std::string> items;
            for (const J& it : want.items) items.push_back(it.dump());
            EXPECT_EQ(elements, items);
        }
        // The array a has six elements, 0 to 5. Index 9 is past the end and so absent, while index
        // 4 holds a null and still counts as present.
        EXPECT_FALSE(view.get("a").at(9).present());
        EXPECT_TRUE(view.get("a").at(4).present());
    }
}

}  // namespace
