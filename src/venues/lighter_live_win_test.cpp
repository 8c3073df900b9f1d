// The Lighter connector over WinHTTP against the scripted Lighter
// (tests/servers/lighter_dialect.py) with the test signer these tests carry
// as resource 2 of RT_RCDATA: the first use finds the account by the wallet
// and registers a key whose wallet signature the exchange recovers, then
// the connector trades with every nonce checked; the signer child is written
// out, started (hidden, without a window of its own), ended mid-request and started again, and a tampered
// program file of the same size is replaced before it runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/markets.h"
#include "marketdata/exchange_helpers.h"
#include "net/hash.h"
#include "lighter_wire.h"
#include "temp_data_dir.h"
#include "venues/exchange_keys.h"
#include "venues/lighter_live.h"
#include "venues/onchain_steps.h"
#include "venues/signer_proc.h"

namespace {

std::string pubOf(const std::string& key) { return hexOf(sha256(bytesOf("pub:" + key))); }

TEST_F(LighterWire, FirstUseRegistersAKeyThenTradesWithCheckedNonces) {
    ASSERT_TRUE(account(""));
    entries["LIGHTER.seed"] = lighterWalletHex;
    std::unique_ptr<Venue> v = makeVenue(lighterRow(), store, lighterDefaultApiIndex);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(entries["LIGHTER.account"], index);
    EXPECT_EQ(entries["LIGHTER.apiSlot"], "9");
    EXPECT_EQ(entries["LIGHTER.seed"], "");
    ASSERT_FALSE(entries["LIGHTER.api"].empty());
    // The signer was written out of this program's resource and runs.
    EXPECT_EQ(readFile(SignerProc::programPath()), platformSignerEdge().carried());
    EXPECT_TRUE(signerProc().running());

    v->limit(s, true, 100, 0.5, false);
    const std::string first = v->lastOrderId;
    ASSERT_EQ(first.rfind("coi:", 0), 0u) << first;
    std::vector<UOrder> open = v->openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].price, 100);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    // A change and a cancel by the "coi:" id, which the read tied to the index.
    v->amend(s, first, "", true, 99, 0.4, false);
    open = v->openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_DOUBLE_EQ(open[0].price, 99);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.4);
    v->cancel(s, UOrder{first});
    EXPECT_TRUE(v->openOrders(s).empty());

    // A batch of two in one request, a fill, a stop, the reads.
    std::vector<std::string> ids, errors;
    v->placeBatch(s, {{true, 101, 1, false, ""}, {false, 120, 1, false, ""}}, ids, errors);
    EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(v->openOrders(s).size(), 2u);
    testsrv::privateTrade("1", 100, index);
    EXPECT_DOUBLE_EQ(v->position(s).qty, 1);
    EXPECT_TRUE(v->stop(s, false, 90, 1, true, 100));
    EXPECT_EQ(v->openOrders(s).size(), 2u);   // the sell at 120 and the stop
    v->setLeverage(s, 5);
    LighterLive reader(entries["LIGHTER.api"], std::stoll(index), 9);   // an account cache of its own
    EXPECT_EQ(reader.leverage(s), 5);
    EXPECT_EQ(reader.maxLeverage(s), 50);
    EXPECT_GT(reader.balance(s.market).equity, 0);
    EXPECT_EQ(reader.positions(s.market).size(), 1u);
    EXPECT_TRUE(refused().empty()) << refused()[0].path;
}

TEST_F(LighterWire, MarginModeAndAKeyOfAnotherAppAreAnsweredInTheSystemsWords) {
    ASSERT_TRUE(account("\"lighter_keys\":{\"9\":\"" + pubOf("ours") + "\"},\"margin_mode\":{\"1\":1}"));
    signerHook = [](const J& q) { return signerProc().call(q); };
    LighterLive v("ours", std::stoll(index), 9);
    v.limit(s, true, 100, 0.5, false);   // refused for its margin mode, set, placed again
    ASSERT_EQ(refused().size(), 1u);
    EXPECT_EQ(v.openOrders(s).size(), 1u);
    LighterLive stranger("theirs", std::stoll(index), 9);
    EXPECT_EQ(errorOf([&] { stranger.limit(s, true, 100, 0.5, false); }),
              "Lighter: ключ API заменён другим приложением — введите сид-фразу в настройках Lighter заново (invalid "
              "signature)");
    v.limit(s, true, 99, 0.5, false);   // our nonce count was not disturbed
    EXPECT_EQ(v.openOrders(s).size(), 2u);
}

// The exchange carries out a batch in order and stops at the item it
// refuses: the items before it rest, once, and the refused one says why.
TEST_F(LighterWire, BatchRefusedAfterAPrefixPlacesExactlyThePrefix) {
    ASSERT_TRUE(account("\"lighter_keys\":{\"9\":\"" + pubOf("ours") + "\"}"));
    signerHook = [](const J& q) { return signerProc().call(q); };
    LighterLive v("ours", std::stoll(index), 9);
    std::vector<std::string> ids, errors;
    // The third is far beyond the account's money.
    v.placeBatch(s, {{true, 100, 1, false, ""}, {true, 99, 1, false, ""}, {true, 98, 1000, false, ""}}, ids,
                 errors);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0].rfind("coi:", 0), 0u);
    EXPECT_EQ(ids[1].rfind("coi:", 0), 0u);
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    EXPECT_TRUE(ids[2].empty());
    EXPECT_EQ(errors[2], "Lighter 21701: insufficient balance");
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_DOUBLE_EQ(open[0].price + open[1].price, 199);
    const auto singles = [this] {
        std::size_t n = 0;
        for (const auto& r : testsrv::privateRequests("/api/v1/sendTx"))
            n += r.account == index && r.path == "/api/v1/sendTx" ? 1 : 0;
        return n;
    };
    EXPECT_EQ(singles(), 0u);
    EXPECT_EQ(requests("/api/v1/sendTxBatch", "refused").size(), 1u);
    // The nonce read after the refusal serves the next order.
    v.limit(s, true, 97, 1, false);
    EXPECT_EQ(v.openOrders(s).size(), 3u);
    EXPECT_EQ(singles(), 1u);
    EXPECT_TRUE(refused().size() == 1u) << refused().back().path;
}

TEST(LighterSignerChild, WrittenOutEndedMidRequestRestartedAndTamperedFileReplaced) {
    TempDataDir dir;
    SignerProc proc;
    const std::string carried = platformSignerEdge().carried();
    ASSERT_GT(carried.size(), 1000u);
    const J gen = J::object({{"op", J("gen")}});
    EXPECT_FALSE(proc.call(gen).get("str").str().empty());
    EXPECT_EQ(readFile(SignerProc::programPath()), carried);
    EXPECT_EQ(proc.call(J::object({{"op", J("test")}, {"act", J("die")}})).get("err").str(),
              "подписчик Lighter завершился");
    EXPECT_FALSE(proc.running());
    EXPECT_FALSE(proc.call(gen).get("str").str().empty());   // a new child
    proc.replyWaitMs = 500;
    EXPECT_EQ(proc.call(J::object({{"op", J("test")}, {"act", J("hang")}})).get("err").str(),
              "подписчик Lighter не ответил");
    EXPECT_FALSE(proc.running());
    // A same-size file with other bytes is never run: it is replaced.
    std::string tampered = carried;
    tampered[tampered.size() / 2] ^= 0x5a;
    ASSERT_TRUE(writeFileAtomic(SignerProc::programPath(), tampered));
    EXPECT_FALSE(proc.call(gen).get("str").str().empty());
    EXPECT_EQ(readFile(SignerProc::programPath()), carried);
    proc.shutdown();
}

}  // namespace
