// The Lighter connector signing with the real signer program, carried by this
// test program as the terminal carries it (resource 2 of RT_RCDATA), against
// the scripted Lighter (tests/servers/lighter_dialect.py), which verifies each
// real transaction and token with the test servers' own verifier
// (lighter_verify.py): the first use registers a freshly generated key whose
// key change and wallet signature the exchange checks, an order is placed and
// cancelled, and a signed order with one field changed, as well as an order
// of a key nobody registered, are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/data_folder.h"
#include "lighter_wire.h"
#include "venues/lighter_live.h"
#include "venues/signer_proc.h"

namespace lighter_real_signer {

class LighterRealSigner : public LighterWire {
protected:
    std::size_t sent(const std::string& outcome) const { return requests("/api/v1/send", outcome).size(); }
};

TEST_F(LighterRealSigner, RegistersAGeneratedKeyPlacesAndCancelsAndATamperedOrderIsRefused) {
    ASSERT_TRUE(account(""));
    entries["LIGHTER.seed"] = lighterWalletHex;
    // Account lookup, "gen", "init" and the real key change, whose Schnorr
    // signature and wallet signature the exchange verifies.
    std::unique_ptr<Venue> v = makeVenue(lighterRow(), store, lighterDefaultApiIndex);
    ASSERT_NE(v, nullptr);
    const std::string key = entries["LIGHTER.api"];
    ASSERT_EQ(key.size(), 82u) << "not a real signer's key";
    ASSERT_EQ(key.rfind("0x", 0), 0u);
    // The program written out and running is the real signer this program carries.
    EXPECT_EQ(readFile(SignerProc::programPath()), platformSignerEdge().carried());
    ASSERT_EQ(sent("ok"), 1u);   // the key change

    v->limit(s, true, 100, 0.5, false);
    std::vector<UOrder> open = v->openOrders(s);   // with a real authentication token
    ASSERT_EQ(open.size(), 1u);
    EXPECT_DOUBLE_EQ(open[0].price, 100);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    v->cancel(s, UOrder{v->lastOrderId});
    EXPECT_TRUE(v->openOrders(s).empty());
    EXPECT_EQ(sent("ok"), 3u);
    EXPECT_EQ(sent("refused"), 0u);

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
    ASSERT_EQ(sent("refused"), 1u);
    EXPECT_EQ(errorOf([&] { LighterLive::sendTx(14, signedText); }), "");
    EXPECT_EQ(live.openOrders(s).size(), 1u);

    // A freshly generated key that was never registered signs for nobody.
    const J fresh = lighterCall(J::object({{"op", J("gen")}}));
    LighterLive stranger(fresh.get("str").str(), std::stoll(index), lighterDefaultApiIndex);
    EXPECT_NE(errorOf([&] { stranger.limit(s, true, 100, 0.5, false); }).find("(invalid signature)"),
              std::string::npos);
    EXPECT_EQ(sent("refused"), 2u);
}

}  // namespace lighter_real_signer
