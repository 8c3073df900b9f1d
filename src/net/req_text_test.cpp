#include "net/req_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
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
        // The same pairs as views of the texts, and signed.
        ReqText v;
        v.add("x?").addQuery(ReqParamViews(pairs));
        EXPECT_EQ(v.str(), t.str());
        const HmacSha256 signer("secret");
        ReqText a, b;
        addSignedQuery(a, pairs, "recvWindow=5000", signer);
        addSignedQuery(b, ReqParamViews(pairs), "recvWindow=5000", signer);
        EXPECT_EQ(a.str(), b.str());
    }
    // A list longer than the views keep in place.
    Pairs many;
    for (int i = 0; i < 40; ++i) many.emplace_back("k" + std::to_string(i), std::to_string(i * 7));
    ReqText t;
    t.addQuery(ReqParamViews(many));
    EXPECT_EQ(t.str(), queryString(many));
}

// JSON strings as the tree writes them: the escapes at every place of the
// eight-byte steps, bytes from 0x80 on as they stand.
TEST(ReqText, QuotedAsTheTreeWritesIt) {
    std::vector<std::string> cases = {"", "a", "BTCUSDT", "0123456789abcdef0123", "\xd0\xb1\xd0\xb8\xd1\x80\xd0\xb6\xd0\xb0 \x7f \xff"};
    for (const char bad : {'"', '\\', '\n', '\t', '\x01', '\x1f', '\0'})
        for (std::size_t at = 0; at < 17; ++at) {
            std::string text(17, 'x');
            text[at] = bad;
            cases.push_back(text);
            cases.push_back(text.substr(0, at + 1));
        }
    cases.push_back(std::string("\x20\x21\x5b\x5d", 4));
    for (const std::string& text : cases) {
        ReqText t;
        t.add('{').addQuoted(text);
        std::string want = "{";
        jsonQuoteTo(want, text);
        EXPECT_EQ(t.str(), want);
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
TEST(ReqText, ReusesItsBuffers) {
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

// Stream and worker threads write requests and end all through a session:
// the buffers they gave back outlive them and serve the next thread (under
// MinGW a thread ending with buffers of its own kept for it crashed).
TEST(ReqText, ThreadsThatWroteRequestsEndAndTheirBuffersServeOthers) {
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        std::vector<int> wrong(8, 0);
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([t, &wrong] {
                for (int i = 0; i < 50; ++i) {
                    ReqText url;
                    url.add("https://h/p?n=").addInt(t * 1000 + i);
                    const ReqHeaders h({{"X-N", url.view()}});
                    if (h.list().at(0).second != "https://h/p?n=" + std::to_string(t * 1000 + i)) ++wrong[t];
                }
            });
        for (std::thread& th : threads) th.join();
        EXPECT_EQ(wrong, std::vector<int>(8, 0));
    }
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
