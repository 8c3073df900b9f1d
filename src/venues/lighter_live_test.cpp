// The Lighter connector on scripted REST and a scripted signer: the signer
// requests (fields, order, the "init" before each), client order indices,
// the nonce sequence, the margin-mode retry, the wait for an order index,
// batches, refusals and the account reads.
#include "venues/lighter_live.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/markets.h"
#include "net/clock.h"
#include "rest_script.h"
#include "venues/signer_proc.h"

namespace {

SymbolInfo ltf(const char* symbol = "1") {
    SymbolInfo s;
    parseMarket("LTF", s.market);
    s.symbol = symbol;
    s.base = "BTC";
    s.quote = "USDC";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

SymbolInfo lts() {
    SymbolInfo s;
    parseMarket("LTS", s.market);
    s.symbol = "2048";
    s.base = "ETH";
    s.quote = "USDC";
    s.tick = 0.01;
    s.step = 0.0001;
    return s;
}

class LighterRest : public RestScript {
protected:
    LighterRest() : RestScript("/none", [](std::int64_t) { return std::string("{}"); }) {}

    std::vector<J> signed_;    // every signer request, in order
    std::string signerErr;     // non-empty: the next signing op fails with it
    bool signerGarbage = false;
    int sleeps = 0;
    std::function<void(int)> onSleep;

    void SetUp() override {
        RestScript::SetUp();
        signerHook = [this](const J& q) {
            std::lock_guard<std::mutex> lock(mu);
            signed_.push_back(q);
            const std::string op = q.get("op").str();
            if (op == "init" || op == "gen" || op == "auth") {
                if (op == "gen") return J::parse(R"({"str":"newpriv","str2":"newpub"})");
                if (op == "auth") return J::object({{"str", J("tok" + std::to_string(q.get("deadline").int64()))}});
                return J::object({});
            }
            if (!signerErr.empty()) return J::object({{"err", J(std::exchange(signerErr, ""))}});
            if (signerGarbage) return J();
            J r = J::object({{"txType", J(op == "order" ? 14 : op == "cancel" ? 15 : 20)}, {"txInfo", J(q.dump())}});
            if (op == "changeKey") r.set("txInfo", J(R"({"PubKey":"newpub"})")).set("msg", J("sign me"));
            return r;
        };
        restSleepHook = [this](std::int64_t) {
            ++sleeps;
            if (onSleep) onSleep(sleeps);
        };
        reply("GET /api/v1/nextNonce", R"({"code":200,"account_index":5,"nonce":40})");
        reply("POST /api/v1/sendTx", R"({"code":200,"tx_hash":"h"})");
    }
    void TearDown() override {
        signerHook = nullptr;
        RestScript::TearDown();
    }
    // The signing ops (all but "init"), in order.
    std::vector<J> ops() const {
        std::vector<J> out;
        for (const J& q : signed_)
            if (q.get("op").str() != "init") out.push_back(q);
        return out;
    }
    // The transactions the exchange received, as the signer request each came from.
    std::vector<J> txs() const {
        std::vector<J> out;
        for (const SentRequest& r : to("/api/v1/sendTx")) {
            const std::string info = r.body.substr(r.body.find("&tx_info=") + 9);
            std::string plain;
            for (std::size_t i = 0; i < info.size(); ++i) {
                if (info[i] == '%' && i + 2 < info.size()) {
                    plain += static_cast<char>(std::stoi(info.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    plain += info[i];
                }
            }
            out.push_back(J::parse(plain));
        }
        return out;
    }

    LighterLive v{"apipriv", 5, 9};
    SymbolInfo s = ltf();
};

TEST_F(LighterRest, LimitSignsTheOrderAfterInitAndPostsIt) {
    v.limit(s, false, 100.04, 0.0125, true);
    ASSERT_EQ(signed_.size(), 2u);
    EXPECT_EQ(signed_[0].dump(), R"({"op":"init","key":"apipriv","account":5,"apiKey":9,"chain":304})");
    const std::int64_t coi = now % 1000000000000LL;
    EXPECT_EQ(signed_[1].dump(), "{\"op\":\"order\",\"market\":1,\"coi\":" + std::to_string(coi) +
                                     ",\"base\":13,\"price\":1000,\"ask\":1,\"type\":0,\"tif\":1,\"reduce\":1,"
                                     "\"trigger\":0,\"expiry\":-1,\"nonce\":40}");
    EXPECT_EQ(v.lastOrderId, "coi:" + std::to_string(coi));
    const std::vector<SentRequest> posts = to("/api/v1/sendTx");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body.substr(0, 19), "tx_type=14&tx_info=");
    EXPECT_EQ(posts[0].host(), "mainnet.zklighter.elliot.ai");
    EXPECT_EQ(to("/api/v1/nextNonce")[0].query(), "account_index=5&api_key_index=9");

    // Market and stop orders, and their prices and triggers.
    v.market(s, true, 1, false, 100);
    EXPECT_TRUE(v.stop(s, false, 90, 1, true, 95));
    const std::vector<J> o = ops();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[1].get("type").int64(), 1);
    EXPECT_EQ(o[1].get("tif").int64(), 0);
    EXPECT_EQ(o[1].get("expiry").int64(), 0);
    EXPECT_EQ(o[1].get("price").int64(), 1050);
    EXPECT_EQ(o[2].get("type").int64(), 2);
    EXPECT_EQ(o[2].get("price").int64(), 855);
    EXPECT_EQ(o[2].get("trigger").int64(), 900);
    EXPECT_EQ(o[2].get("expiry").int64(), -1);
    EXPECT_EQ(o[2].get("nonce").int64(), 42);
    EXPECT_EQ(v.lastOrderId, "coi:" + std::to_string(coi));   // untouched by market and stop
}

TEST_F(LighterRest, ClientIndicesRiseInOneMillisecondAndAfterTheClockGoesBack) {
    v.limit(s, true, 100, 1, false);
    v.limit(s, true, 100, 1, false);
    now -= 5000;
    v.limit(s, true, 100, 1, false);
    const std::vector<J> o = ops();
    const std::int64_t first = o[0].get("coi").int64();
    EXPECT_EQ(first, 1700000000000LL % 1000000000000LL);
    EXPECT_EQ(o[1].get("coi").int64(), first + 1);
    EXPECT_EQ(o[2].get("coi").int64(), first + 2);
    EXPECT_EQ(o[2].get("nonce").int64(), 42);
    EXPECT_EQ(to("/api/v1/nextNonce").size(), 1u);   // read once, then counted
}

TEST_F(LighterRest, RefusedTransactionRereadsTheNonceASignerFailureDoesNot) {
    replies["POST /api/v1/sendTx"] = {{200, R"({"code":21104,"message":"invalid nonce"})"},
                                      {200, R"({"code":200})"}};
    EXPECT_EQ(errorOf([&] { v.limit(s, true, 100, 1, false); }), "Lighter 21104: invalid nonce");
    signerErr = "bad request";
    EXPECT_EQ(errorOf([&] { v.limit(s, true, 100, 1, false); }), "Lighter: bad request");
    EXPECT_EQ(to("/api/v1/nextNonce").size(), 2u);
    v.limit(s, true, 100, 1, false);
    EXPECT_EQ(to("/api/v1/nextNonce").size(), 2u);   // the signer's failure kept the nonce read after the refusal
    // A lost reply makes the nonce unknown as well.
    replies["POST /api/v1/sendTx"] = {{0, ""}, {200, R"({"code":200})"}};
    served.clear();
    EXPECT_FALSE(errorOf([&] { v.limit(s, true, 100, 1, false); }).empty());
    v.limit(s, true, 100, 1, false);
    EXPECT_EQ(to("/api/v1/nextNonce").size(), 3u);
    // A signer that writes garbage: no transaction, an error, nothing sent.
    const std::size_t posts = to("/api/v1/sendTx").size();
    signerGarbage = true;
    EXPECT_EQ(errorOf([&] { v.limit(s, true, 100, 1, false); }), "Lighter: подписчик Lighter не выдал транзакцию");
    EXPECT_EQ(to("/api/v1/sendTx").size(), posts);
}

TEST_F(LighterRest, KeyReplacedTexts) {
    const std::string replaced =
        "Lighter: ключ API заменён другим приложением — введите сид-фразу в настройках Lighter заново (";
    EXPECT_EQ(LighterLive::keyReplaced(J::parse(R"({"code":21120,"message":"invalid Signature"})")),
              replaced + "invalid Signature)");
    EXPECT_EQ(LighterLive::keyReplaced(J::parse(R"({"code":21109,"message":"API key not found"})")),
              replaced + "API key not found)");
    EXPECT_EQ(LighterLive::keyReplaced(J::parse(R"({"code":21701,"message":"not enough margin"})")),
              "Lighter 21701: not enough margin");
}

TEST_F(LighterRest, MarginModeRefusalFlipsTheModeOnceThenSendsTheNextIndex) {
    replies["POST /api/v1/sendTx"] = {{200, R"({"code":21613,"message":"invalid margin mode"})"},
                                      {200, R"({"code":200})"}};
    v.limit(s, true, 100, 1, false);
    const std::vector<J> o = ops();
    ASSERT_EQ(o.size(), 3u);
    const std::int64_t coi = o[0].get("coi").int64();
    EXPECT_EQ(o[1].dump(), R"({"op":"leverage","market":1,"imf":1000,"mode":1,"nonce":40})");
    EXPECT_EQ(o[2].get("coi").int64(), coi + 1);
    EXPECT_EQ(o[2].get("nonce").int64(), 41);   // the refusal re-read the nonce (40 again)
    EXPECT_EQ(v.lastOrderId, "coi:" + std::to_string(coi + 1));
    // A next order goes on from there; a stored leverage is the one sent on
    // the next flip, back to mode 0.
    v.limit(s, true, 100, 1, false);
    EXPECT_EQ(ops()[3].get("coi").int64(), coi + 2);
    v.setLeverage(s, 4);
    replies["POST /api/v1/sendTx"] = {{200, R"({"code":21613,"message":"invalid margin mode"})"},
                                      {200, R"({"code":200})"}};
    served.clear();
    v.limit(s, true, 100, 1, false);
    EXPECT_EQ(ops()[6].get("imf").int64(), 2500);
    EXPECT_EQ(ops()[6].get("mode").int64(), 0);
    // On the spot market the refusal is the answer.
    served.clear();
    EXPECT_NE(errorOf([&] { v.limit(lts(), true, 10, 1, false); }).find("margin mode"), std::string::npos);
}

TEST_F(LighterRest, SmallQuantityIsRefusedBeforeTheSignerIsAsked) {
    EXPECT_EQ(errorOf([&] { v.limit(s, true, 100, 0.00049, false); }), "объём слишком мал");
    EXPECT_EQ(errorOf([&] { v.amend(s, "77", "", true, 100, 0.0004, false); }), "объём слишком мал");
    EXPECT_TRUE(ops().empty());
    v.limit(s, true, 100, 0.0005, false);   // half a step is one step
    EXPECT_EQ(ops()[0].get("base").int64(), 1);
}

TEST_F(LighterRest, CoiCancelWaitsForTheIndexFromTheStream) {
    std::shared_ptr<LighterLive::Coi> map = v.coiMap();
    onSleep = [&](int n) {
        if (n == 3) LighterLive::noteOrderIndex(J::parse(R"({"orders":[{"client_order_index":77,"order_index":"9001"}]})"), *map);
    };
    UOrder o;
    o.id = "coi:77";
    v.cancel(s, o);
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(ops().back().dump(), R"({"op":"cancel","market":1,"index":9001,"nonce":40})");
    // An index that never comes: 30 waits, then the error.
    sleeps = 0;
    onSleep = nullptr;
    o.id = "coi:78";
    EXPECT_EQ(errorOf([&] { v.cancel(s, o); }), "Lighter: номер заявки ещё не пришёл");
    EXPECT_EQ(sleeps, 30);
    // An exchange index goes as it is; amend accepts both forms.
    o.id = "9002";
    v.cancel(s, o);
    v.amend(s, "coi:77", "", true, 101, 2, false);
    EXPECT_EQ(ops().back().dump(),
              R"({"op":"modify","market":1,"index":9001,"base":2000,"price":1010,"trigger":0,"nonce":42})");
}

TEST_F(LighterRest, IndexMapKeepsTheFiveHundredHighest) {
    LighterLive::Coi map;
    J all = J::array({});
    for (int i = 1000; i >= 1; --i)
        all.push(J::object({{"client_order_index", J(i)}, {"order_index", J(std::to_string(i * 10))}}));
    // Entries without a usable pair are passed over, nested ones found.
    all.push(J::parse(R"({"client_order_index":"x","order_index":"5"})"));
    all.push(J::parse(R"({"a":{"b":[{"client_order_index":2000.7,"order_index":123}]}})"));
    LighterLive::noteOrderIndex(all, map);
    EXPECT_EQ(map.map.size(), 500u);
    EXPECT_EQ(map.map.begin()->first, 502);
    EXPECT_EQ(map.map.at(2000), "123");
    EXPECT_EQ(map.map.at(1000), "10000");
}

TEST_F(LighterRest, BatchGoesInOnePostWithConsecutiveNonces) {
    reply("POST /api/v1/sendTxBatch", R"({"code":200,"tx_hash":["a","b"]})");
    std::vector<std::string> ids, errors;
    v.placeBatch(s, {{true, 100, 1, false, ""}, {false, 110, 2, true, ""}}, ids, errors);
    const std::vector<J> o = ops();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].get("nonce").int64(), 40);
    EXPECT_EQ(o[1].get("nonce").int64(), 41);
    EXPECT_EQ(ids, (std::vector<std::string>{"coi:" + std::to_string(o[0].get("coi").int64()),
                                             "coi:" + std::to_string(o[1].get("coi").int64())}));
    EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
    const std::vector<SentRequest> posts = to("/api/v1/sendTxBatch");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body.substr(0, 30), "tx_types=%5B14%2C14%5D&tx_info");
    v.limit(s, true, 100, 1, false);
    EXPECT_EQ(ops()[2].get("nonce").int64(), 42);
    // One item goes alone through the limit path.
    v.placeBatch(s, {{true, 100, 1, false, ""}}, ids, errors);
    EXPECT_EQ(to("/api/v1/sendTxBatch").size(), 1u);
    EXPECT_EQ(ids[0], "coi:" + std::to_string(ops()[3].get("coi").int64()));
}

TEST_F(LighterRest, BatchWithoutAnswerReportsEveryItemAndSendsNothingAgain) {
    reply("POST /api/v1/sendTxBatch", "", 0);
    std::vector<std::string> ids, errors;
    v.placeBatch(s, {{true, 100, 1, false, ""}, {true, 99, 1, false, ""}, {true, 98, 1, false, ""}}, ids, errors);
    ASSERT_EQ(errors.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(errors[i].rfind("Lighter: пачка без ответа — HTTP 0", 0), 0u) << errors[i];
        EXPECT_TRUE(ids[i].empty());
    }
    EXPECT_TRUE(to("/api/v1/sendTx").empty());
    v.limit(s, true, 100, 1, false);
    EXPECT_EQ(to("/api/v1/nextNonce").size(), 2u);
    // A batch that cannot be signed was never posted: one order at a time.
    replies["POST /api/v1/sendTxBatch"] = {{200, R"({"code":21500,"message":"batch refused"})"}};
    v.placeBatch(s, {{true, 100, 1, false, ""}, {true, 99, 0.0001, false, ""}}, ids, errors);
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(ids[0].rfind("coi:", 0), 0u);
    EXPECT_EQ(errors[1], "объём слишком мал");
    EXPECT_EQ(to("/api/v1/sendTxBatch").size(), 1u);
}

// The exchange may carry out the first items of a batch and refuse at the
// next: the nonce read after the refusal tells how many went, and nothing
// is sent again.
TEST_F(LighterRest, RefusedBatchTakesWhatTheNonceShowsAndSendsNothingAgain) {
    struct Case {
        const char* name;
        HttpReply nonceAfter;
        std::vector<bool> placed;   // per item
        std::int64_t nextNonce;     // of the next transaction; -1: read again
    };
    const Case cases[] = {
        {"none taken", {200, R"({"code":200,"nonce":40})"}, {false, false, false}, 40},
        {"two of three taken", {200, R"({"code":200,"nonce":42})"}, {true, true, false}, 42},
        {"all taken", {200, R"({"code":200,"nonce":43})"}, {true, true, true}, 43},
        {"nonce not read", {200, R"({"code":200})"}, {false, false, false}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        signed_.clear();
        served.clear();
        LighterLive venue{"apipriv", 5, 9};
        replies["GET /api/v1/nextNonce"] = {{200, R"({"code":200,"nonce":40})"}, c.nonceAfter,
                                            {200, R"({"code":200,"nonce":77})"}};
        replies["POST /api/v1/sendTxBatch"] = {{200, R"({"code":21701,"message":"not enough margin"})"}};
        std::vector<std::string> ids, errors;
        venue.placeBatch(s, {{true, 100, 1, false, ""}, {true, 99, 1, false, ""}, {true, 98, 1, false, ""}}, ids,
                         errors);
        const std::vector<J> o = ops();
        ASSERT_EQ(o.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            if (c.placed[i]) {
                EXPECT_EQ(ids[i], "coi:" + std::to_string(o[i].get("coi").int64()));
                EXPECT_EQ(errors[i], "");
            } else if (c.nextNonce >= 0) {
                EXPECT_TRUE(ids[i].empty());
                EXPECT_EQ(errors[i], "Lighter 21701: not enough margin");
            } else {
                EXPECT_TRUE(ids[i].empty());
                EXPECT_EQ(errors[i].rfind("Lighter: пачка отклонена (Lighter 21701: not enough margin), а сколько "
                                          "заявок биржа приняла, не прочитано",
                                          0),
                          0u)
                    << errors[i];
            }
        }
        EXPECT_EQ(to("/api/v1/sendTxBatch").size(), 1u);
        EXPECT_TRUE(to("/api/v1/sendTx").empty());
        EXPECT_EQ(to("/api/v1/nextNonce").size(), 2u);
        venue.limit(s, true, 100, 1, false);
        EXPECT_EQ(ops().back().get("nonce").int64(), c.nextNonce >= 0 ? c.nextNonce : 77);
    }
}

TEST_F(LighterRest, LeverageOnSpotOrZeroSendsNothingAndTheModeComesFromTheAccount) {
    v.setLeverage(lts(), 5);
    v.setLeverage(s, 0);
    EXPECT_TRUE(signed_.empty());
    EXPECT_TRUE(sent.empty());
    reply("GET /api/v1/account", R"({"accounts":[{"positions":[{"market_id":1,"margin_mode":1}]}]})");
    v.setLeverage(s, 3);
    EXPECT_EQ(ops()[0].dump(), R"({"op":"leverage","market":1,"imf":3333,"mode":1,"nonce":40})");
}

TEST_F(LighterRest, AccountByWalletTakesTheSmallestIndex) {
    reply("GET /api/v1/accountsByL1Address", R"({"code":200,"sub_accounts":[{"index":12},{"index":"7"},{"index":30}]})");
    EXPECT_EQ(LighterLive::accountByWallet("0xabc"), 7);
    EXPECT_EQ(to("/api/v1/accountsByL1Address")[0].query(), "l1_address=0xabc");
    for (const char* body : {R"({"code":200,"sub_accounts":[]})", R"({"code":200})", "garbage",
                             R"({"sub_accounts":[{"index":-1},{"index":3}]})"}) {
        replies["GET /api/v1/accountsByL1Address"] = {{200, body}};
        served.clear();
        EXPECT_EQ(errorOf([] { LighterLive::accountByWallet("0xabc"); }), "Lighter: у кошелька 0xabc нет аккаунта")
            << body;
    }
}

TEST_F(LighterRest, RegistrationSignsTheKeyChangeWithTheWallet) {
    const Bytes wallet = hexBytes("0123456789012345678901234567890123456789012345678901234567890123");
    EXPECT_EQ(LighterLive::registerKey(wallet, 5, 3), "newpriv");
    const std::vector<J> o = ops();
    EXPECT_EQ(signed_[1].dump(), R"({"op":"init","key":"newpriv","account":5,"apiKey":3,"chain":304})");
    EXPECT_EQ(o[1].dump(), R"({"op":"changeKey","pubKey":"newpub","nonce":40})");
    EXPECT_EQ(to("/api/v1/nextNonce")[0].query(), "account_index=5&api_key_index=3");
    const std::vector<J> t = txs();
    ASSERT_EQ(t.size(), 1u);
    const std::string sig = t[0].get("L1Sig").str();
    EXPECT_EQ(sig.size(), 132u);
    EXPECT_EQ(sig.substr(0, 2), "0x");
    EXPECT_TRUE(sig.substr(130) == "1b" || sig.substr(130) == "1c") << sig;
    EXPECT_EQ(t[0].entries.back().first, "L1Sig");
    EXPECT_EQ(to("/api/v1/sendTx")[0].body.substr(0, 18), "tx_type=20&tx_info");
    EXPECT_EQ(sig, LighterLive::personalSign("sign me", wallet));   // deterministic (RFC 6979)
    // A refused change raises the exchange's words.
    replies["POST /api/v1/sendTx"] = {{200, R"({"code":21120,"message":"invalid signature"})"}};
    EXPECT_NE(errorOf([&] { LighterLive::registerKey(wallet, 5, 3); }).find("ключ API заменён"), std::string::npos);
}

TEST_F(LighterRest, TokenIsReusedWithinItsHourAndRenewedBeforeItsDeadline) {
    const std::int64_t t0 = now / 1000;
    EXPECT_EQ(v.authToken(), "tok" + std::to_string(t0 + 3600));
    now += 3600 * 1000 - 60 * 1000;   // 60 s left
    EXPECT_EQ(v.authToken(), "tok" + std::to_string(t0 + 3600));
    EXPECT_EQ(ops().size(), 1u);
    now += 1000;   // 59 s left
    EXPECT_EQ(v.authToken(), "tok" + std::to_string(now / 1000 + 3600));
    EXPECT_EQ(ops().size(), 2u);
    EXPECT_EQ(signed_[2].get("op").str(), "init");   // the identity before each renewal
}

TEST_F(LighterRest, Reads) {
    reply("GET /api/v1/account", R"({"accounts":[{"total_asset_value":"1500.5","collateral":"1000",
        "available_balance":"700","positions":[
          {"market_id":1,"position":"3","sign":-1,"avg_entry_price":"100","unrealized_pnl":"-2",
           "liquidation_price":"0","initial_margin_fraction":"500","open_order_count":1,"pending_order_count":0},
          {"market_id":2,"position":"0","sign":1,"initial_margin_fraction":"5"},
          {"market_id":3,"position":"1.5","avg_entry_price":"90","initial_margin_fraction":"0.05",
           "liquidation_price":"80"}],
        "assets":[{"symbol":"ETH","balance":"2","locked_balance":"0.5"},{"symbol":"USDC","balance":"10"},
                  {"symbol":"X","balance":"0"}]}]})");
    const AccEquity b = v.balance(s.market);
    EXPECT_DOUBLE_EQ(b.equity, 1500.5);
    EXPECT_DOUBLE_EQ(b.available, 700);
    const VenuePos p = v.position(s);
    EXPECT_DOUBLE_EQ(p.qty, -3);
    EXPECT_DOUBLE_EQ(p.entry, 100);
    EXPECT_TRUE(std::isnan(p.liquidation));
    EXPECT_DOUBLE_EQ(v.position(ltf("3")).liquidation, 80);
    const std::vector<PosRow> rows = v.positions(s.market);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].symbol, "1");
    EXPECT_DOUBLE_EQ(rows[0].qty, -3);
    EXPECT_DOUBLE_EQ(rows[0].upnl, -2);
    EXPECT_EQ(rows[1].symbol, "3");
    EXPECT_TRUE(v.positions(lts().market).empty());
    EXPECT_EQ(v.leverage(s), 20);
    EXPECT_EQ(v.leverage(ltf("2")), 20);
    EXPECT_EQ(v.leverage(ltf("3")), 20);
    EXPECT_EQ(v.leverage(ltf("4")), 0);
    EXPECT_EQ(v.leverage(lts()), 0);
    EXPECT_DOUBLE_EQ(v.position(lts()).qty, 2);
    const std::vector<CoinBal> coins = v.coinBalances(lts().market);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_DOUBLE_EQ(coins[0].free, 1.5);
    EXPECT_DOUBLE_EQ(coins[1].free, 10);
    EXPECT_TRUE(v.coinBalances(s.market).empty());
    EXPECT_EQ(to("/api/v1/account").size(), 1u);   // one read for all within 2000 ms
    EXPECT_EQ(to("/api/v1/account")[0].query(), "by=index&value=5");

    reply("GET /api/v1/orderBookDetails", R"({"code":200,"order_book_details":[{"min_initial_margin_fraction":200}]})");
    EXPECT_EQ(v.maxLeverage(s), 50);
    EXPECT_EQ(v.maxLeverage(lts()), 0);

    reply("GET /api/v1/accountActiveOrders", R"({"code":200,"orders":[
        {"order_index":"9001","client_order_index":77,"is_ask":true,"type":"stop-loss","price":"95","trigger_price":"90","remaining_base_amount":"0.5"},
        {"order_index":"9002","client_order_index":78,"is_ask":false,"type":"stop-loss","price":"96","trigger_price":"0","remaining_base_amount":"1"}]})");
    const std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, "9001");
    EXPECT_FALSE(open[0].buy);
    EXPECT_TRUE(open[0].stop);
    EXPECT_DOUBLE_EQ(open[0].price, 90);
    EXPECT_TRUE(open[1].buy);
    EXPECT_FALSE(open[1].stop);
    EXPECT_DOUBLE_EQ(open[1].price, 96);
    const SentRequest read = to("/api/v1/accountActiveOrders")[0];
    EXPECT_EQ(read.query(), "account_index=5&market_id=1");
    EXPECT_EQ(read.header("authorization").rfind("tok", 0), 0u);
    EXPECT_EQ(v.orderIndexOf("coi:78"), "9002");   // the read noted the indices
    // An order without its side or numbers fails the read: none is read as a buy, gone or of size 0.
    for (const char* order : {R"({"order_index":"9","is_ask":"yes","price":"96","remaining_base_amount":"1"})",
                              R"({"order_index":"9","is_ask":true,"price":"96"})",
                              R"({"order_index":"9","is_ask":true,"price":{},"remaining_base_amount":"1"})"}) {
        SCOPED_TRACE(order);
        replies["GET /api/v1/accountActiveOrders"] = {{200, std::string(R"({"code":200,"orders":[)") + order + "]}"}};
        served.clear();
        EXPECT_THROW(v.openOrders(s), BadNumber);
    }
    replies["GET /api/v1/accountActiveOrders"] = {{200, R"({"code":21109,"message":"api key not found"})"}};
    served.clear();
    EXPECT_NE(errorOf([&] { v.openOrders(s); }).find("ключ API заменён"), std::string::npos);
}

TEST_F(LighterRest, Status405IsHiddenByARecentRecordOnly) {
    reply("GET /api/v1/account", R"({"accounts":[{"total_asset_value":"9","available_balance":"7"}]})");
    reply("GET /api/v1/account", R"({"message":"not allowed"})", 405);
    EXPECT_DOUBLE_EQ(v.balance(s.market).available, 7);
    now += 29000;
    EXPECT_DOUBLE_EQ(v.balance(s.market).available, 7);
    // One good read, then three tries (each of them sent three times by the
    // transport), 300 and 600 ms apart.
    EXPECT_EQ(to("/api/v1/account").size(), 10u);
    EXPECT_EQ(sleeps, 2);
    now += 1000;
    EXPECT_EQ(errorOf([&] { v.balance(s.market); }), "HTTP 405: not allowed");
    // No account under the index, or a reply that does not read.
    LighterLive other{"k", 6, 9};
    replies["GET /api/v1/account"] = {{200, R"({"accounts":[]})"}};
    served.clear();
    EXPECT_EQ(errorOf([&] { other.balance(s.market); }), "Lighter: аккаунт 6 не найден");
    replies["GET /api/v1/account"] = {{200, "<html>"}};
    EXPECT_EQ(errorOf([&] { other.balance(s.market); }), "Lighter: аккаунт 6 не найден");
}

}  // namespace

TEST_F(LighterRest, OwnFillsOfTheMarketSinceTheStart) {
    reply("GET /api/v1/trades", R"({"code":200,"trades":[
        {"trade_id":91,"timestamp":1700000003000,"size":"0.5","price":"60000","bid_account_id":5,"ask_account_id":8,"type":"trade"},
        {"trade_id":90,"timestamp":1700000002000,"size":"2","price":"0","usd_amount":"100","bid_account_id":8,"ask_account_id":5,"type":"liquidation"},
        {"trade_id":89,"timestamp":1700000001500,"size":"0","price":"0","bid_account_id":5,"type":"trade"},
        {"trade_id":88,"timestamp":1699999999000,"size":"1","price":"59000","bid_account_id":5,"type":"trade"}]})");
    const std::vector<OwnFill> fills = fillsHistory(&v, s, 1700000000000);
    ASSERT_EQ(fills.size(), 2u);   // the one without a price and the one before the start are dropped
    EXPECT_EQ(fills[0].id, "90");  // oldest first
    EXPECT_DOUBLE_EQ(fills[0].price, 50);
    EXPECT_FALSE(fills[0].buy);
    EXPECT_TRUE(fills[0].forced);
    EXPECT_EQ(fills[0].fee, 0);
    EXPECT_EQ(fills[1].id, "91");
    EXPECT_TRUE(fills[1].buy);
    EXPECT_FALSE(fills[1].forced);
    const std::vector<SentRequest> asked = to("/api/v1/trades");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].query(), "account_index=5&market_id=1&sort_by=timestamp&sort_dir=desc&limit=100");
    EXPECT_FALSE(asked[0].header("authorization").empty());
}
