// The Lighter connector signing with the real signer program, carried by this
// test program as the terminal carries it (resource 2 of RT_RCDATA), against
// the scripted Lighter (tests/servers/lighter_dialect.py), which verifies each
// real transaction and token with the test servers' own verifier
// (lighter_verify.py): the first use registers a freshly generated key whose
// key change and wallet signature the exchange checks, an order is placed and
// cancelled, and a signed order with one field changed, as well as an order
// of a key nobody registered, are refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/markets.h"
#include "marketdata/exchange_helpers.h"
#include "net/hash.h"
#include "private_wire.h"
#include "temp_data_dir.h"
#include "venues/exchange_keys.h"
#include "venues/lighter_live.h"
#include "venues/onchain_steps.h"
#include "venues/signer_proc.h"

namespace lighter_real_signer {

constexpr const char* walletHex = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

SymbolInfo btc() {
    SymbolInfo s;
    parseMarket("LTF", s.market);
    s.symbol = "1";
    s.base = "BTC";
    s.quote = "USDC";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

class LighterRealSigner : public PrivateWire {
protected:
    LighterRealSigner() : PrivateWire({"mainnet.zklighter.elliot.ai"}) {}
    void SetUp() override {
        PrivateWire::SetUp();
        if (IsSkipped()) return;
        static unsigned n = static_cast<unsigned>(GetTickCount64() % 100000) * 10 + 3000000;
        index = std::to_string(++n);
        installLighter();
        onChainSteps().sleepMs = [](int) {};
        store.get = [this](const std::string& k) { return entries.count(k) ? entries[k] : std::string(); };
        store.set = [this](const std::string& k, const std::string& v) { entries[k] = v; };
    }
    void TearDown() override {
        signerProc().shutdown();
        signerHook = nullptr;
        onChainSteps() = OnChainSteps{};
        PrivateWire::TearDown();
    }
    std::vector<testsrv::PrivateRequest> outcomes(const std::string& outcome) const {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : testsrv::privateRequests("/api/v1/send"))
            if (r.account == index && r.outcome == outcome) out.push_back(r);
        return out;
    }
    static const KeySpec& lighterRow() {
        for (const KeySpec& s : keySpecs())
            if (s.prefix == "LIGHTER") return s;
        throw std::runtime_error("no Lighter row");
    }

    TempDataDir dir;
    std::string index;
    std::map<std::string, std::string> entries;
    KeyStore store;
    SymbolInfo s = btc();
};

TEST_F(LighterRealSigner, RegistersAGeneratedKeyPlacesAndCancelsAndATamperedOrderIsRefused) {
    ASSERT_TRUE(testsrv::privateAccount(index, 1000,
                                        "\"l1_address\":\"" + ethAddress(hexBytes(walletHex)) + "\""));
    entries["LIGHTER.seed"] = walletHex;
    // Account lookup, "gen", "init" and the real key change, whose Schnorr
    // signature and wallet signature the exchange verifies.
    std::unique_ptr<Venue> v = makeVenue(lighterRow(), store, lighterDefaultApiIndex);
    ASSERT_NE(v, nullptr);
    const std::string key = entries["LIGHTER.api"];
    ASSERT_EQ(key.size(), 82u) << "not a real signer's key";
    ASSERT_EQ(key.rfind("0x", 0), 0u);
    // The program written out and running is the real signer this program carries.
    EXPECT_EQ(readFile(SignerProc::programPath()), platformSignerEdge().carried());
    ASSERT_EQ(outcomes("ok").size(), 1u);   // the key change

    v->limit(s, true, 100, 0.5, false);
    std::vector<UOrder> open = v->openOrders(s);   // with a real authentication token
    ASSERT_EQ(open.size(), 1u);
    EXPECT_DOUBLE_EQ(open[0].price, 100);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    v->cancel(s, UOrder{v->lastOrderId});
    EXPECT_TRUE(v->openOrders(s).empty());
    EXPECT_EQ(outcomes("ok").size(), 3u);
    EXPECT_TRUE(outcomes("refused").empty());

    // A correctly signed order sent with its price changed is refused; sent
    // as signed it is accepted: the refusal cost no nonce.
    LighterLive live(key, std::stoll(index), lighterDefaultApiIndex);
    live.signerInit();
    const std::int64_t nonce =
        J::parse(LighterLive::get(LighterLive::base() + "/nextNonce?account_index=" + index + "&api_key_index=9", {}))
            .get("nonce")
            .int64(-1);
    EXPECT_EQ(nonce, 3);
    const J order = lighterCall(J::object({{"op", J("order")},
                                            {"market", J(1)},
                                            {"coi", J(77)},
                                            {"base", J(500)},
                                            {"price", J(1000)},
                                            {"ask", J(0)},
                                            {"type", J(0)},
                                            {"tif", J(1)},
                                            {"reduce", J(0)},
                                            {"trigger", J(0)},
                                            {"expiry", J(-1)},
                                            {"nonce", J(nonce)}}));
    const std::string signedText = order.get("txInfo").str();
    J tampered = J::parse(signedText);
    ASSERT_EQ(tampered.get("Price").int64(0), 1000);
    tampered.set("Price", J(990));
    EXPECT_NE(errorOf([&] { LighterLive::sendTx(14, tampered.dump()); }).find("(invalid signature)"), std::string::npos);
    ASSERT_EQ(outcomes("refused").size(), 1u);
    EXPECT_EQ(errorOf([&] { LighterLive::sendTx(14, signedText); }), "");
    EXPECT_EQ(live.openOrders(s).size(), 1u);

    // A freshly generated key that was never registered signs for nobody.
    const J fresh = lighterCall(J::object({{"op", J("gen")}}));
    LighterLive stranger(fresh.get("str").str(), std::stoll(index), lighterDefaultApiIndex);
    EXPECT_NE(errorOf([&] { stranger.limit(s, true, 100, 0.5, false); }).find("(invalid signature)"),
              std::string::npos);
    EXPECT_EQ(outcomes("refused").size(), 2u);
}

}  // namespace lighter_real_signer
