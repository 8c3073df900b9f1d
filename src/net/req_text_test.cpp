#include "net/req_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/clock.h"
#include "net/hash.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ReqText, QueryAsQueryStringWritesIt) {
    const std::vector<Pairs> cases = {
        {},
        {{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"price", "101234.5"}},
        {{"a", ""}, {"b", "1"}, {"c", ""}},
        {{"a", ""}},
        {{"text", "a b&c=d/é~._-"}, {"n", "-1"}},
    };
    for (const Pairs& pairs : cases) {
        ReqText t;
        t.add("x?").addQuery(pairs);
        EXPECT_EQ(t.str(), "x?" + queryString(pairs));
    }
}

TEST(ReqText, NumbersAndBytesAsTheSharedHelpersWriteThem) {
    const Bytes mac = hmac(false, bytesOf("key"), bytesOf("text"));
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(3), mac.size()}) {
        const Bytes part(mac.begin(), mac.begin() + static_cast<std::ptrdiff_t>(n));
        ReqText hex, b64;
        hex.addHex(part.data(), part.size());
        b64.addBase64(part.data(), part.size());
        EXPECT_EQ(hex.str(), hexOf(part));
        EXPECT_EQ(b64.str(), base64(part));
    }
    for (std::int64_t v : {std::int64_t(0), std::int64_t(-7), std::int64_t(1704164645678), INT64_MIN, INT64_MAX}) {
        ReqText t;
        t.addInt(v);
        EXPECT_EQ(t.str(), std::to_string(v));
    }
}

// A text given back is the next one's buffer; one made while another is out
// has a buffer of its own, and each starts empty.
TEST(ReqText, ReusesTheThreadsBuffers) {
    const char* first = nullptr;
    {
        ReqText a;
        a.add(std::string(100, 'a'));
        first = a.str().data();
    }
    ReqText b;
    EXPECT_EQ(b.str().data(), first);
    EXPECT_TRUE(b.str().empty());
    b.add("b");
    ReqText c;
    EXPECT_NE(c.str().data(), b.str().data());
    c.add("c");
    EXPECT_EQ(b.str(), "b");
    EXPECT_EQ(c.str(), "c");
}

TEST(ReqText, TakeLeavesItEmpty) {
    ReqText t;
    t.add("kept");
    const std::string out = t.take();
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(t.str().empty());
    t.add("again");
    EXPECT_EQ(t.str(), "again");
}

TEST(ReqHeaders, HoldTheirPairsAcrossReuse) {
    {
        const ReqHeaders h({{"X-KEY", std::string(64, 'k')}, {"X-SIGN", "s"}});
        EXPECT_EQ(h.list(), (HttpHeaders{{"X-KEY", std::string(64, 'k')}, {"X-SIGN", "s"}}));
    }
    const ReqHeaders h({{"A", "1"}});
    EXPECT_EQ(h.list(), (HttpHeaders{{"A", "1"}}));
    const ReqHeaders inner({{"B", "2"}, {"C", "3"}});
    EXPECT_EQ(inner.list(), (HttpHeaders{{"B", "2"}, {"C", "3"}}));
    EXPECT_EQ(h.list(), (HttpHeaders{{"A", "1"}}));
}

}  // namespace
