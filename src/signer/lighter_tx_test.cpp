// Whole transactions of the exchange's SDK signer (tests/fixtures/signer):
// our digest equals its "tx_hash", our "txInfo" text around its signature
// equals its text byte for byte, and its signature verifies under the public
// key of the vector's private key. Transactions with integrator attributes
// or a skipped nonce are not built by this signer and are left out.
#include "signer/lighter_tx.h"

#include <gtest/gtest.h>

#include "signer_vectors.h"

namespace {

using namespace signervectors;

SchnorrSig sigHex(const std::string& h) {
    const Bytes b = hexSized(h, 80);
    SchnorrSig s{};
    std::copy(b.begin(), b.end(), s.begin());
    return s;
}

TxHeader headOf(const J& v) {
    return TxHeader{v.get("account_index").int64(), v.get("api_key_index").int64(), v.get("expired_at").int64(),
                    v.get("nonce").int64()};
}

bool plain(const J& f) {
    return f.get("integrator_account_index").int64(0) == 0 && f.get("integrator_taker_fee").int64() == 0 &&
           f.get("integrator_maker_fee").int64() == 0 && f.get("skip_nonce").int64() == 0;
}

TEST(LighterTx, PublishedSignedTransactions) {
    const J list = vectors("signed_tx_vectors.json");
    int creates = 0, cancels = 0, modifies = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        const J& f = v.get("fields");
        const std::string kind = v.get("kind").str();
        if (!plain(f) || (kind != "create_order" && kind != "cancel_order" && kind != "modify_order")) continue;
        SCOPED_TRACE(kind + " nonce " + std::to_string(v.get("nonce").int64()));
        const SchnorrSig sig = sigHex(v.get("sig").str());
        std::optional<Gf5> digest;
        std::string info;
        if (kind == "create_order") {
            CreateOrderTx t;
            t.head = headOf(v);
            t.marketIndex = f.get("market_index").int64();
            t.clientOrderIndex = f.get("client_order_index").int64();
            t.baseAmount = f.get("base_amount").int64();
            t.price = f.get("price").int64();
            t.isAsk = f.get("is_ask").truthy() ? 1 : 0;
            t.type = f.get("order_type").int64();
            t.timeInForce = f.get("time_in_force").int64();
            t.reduceOnly = f.get("reduce_only").truthy() ? 1 : 0;
            t.triggerPrice = f.get("trigger_price").int64();
            t.orderExpiryMs = f.get("order_expiry").int64();
            EXPECT_EQ(v.get("tx_type").int64(), txTypeCreateOrder);
            digest = txDigest(v.get("chain_id").int64(), t);
            info = txInfo(t, sig);
            ++creates;
        } else if (kind == "modify_order") {
            ModifyOrderTx t;
            t.head = headOf(v);
            t.marketIndex = f.get("market_index").int64();
            t.index = f.get("index").int64();
            t.baseAmount = f.get("base_amount").int64();
            t.price = f.get("price").int64();
            t.triggerPrice = f.get("trigger_price").int64();
            EXPECT_EQ(v.get("tx_type").int64(), txTypeModifyOrder);
            digest = txDigest(v.get("chain_id").int64(), t);
            info = txInfo(t, sig);
            ++modifies;
        } else {
            CancelOrderTx t;
            t.head = headOf(v);
            t.marketIndex = f.get("market_index").int64();
            t.index = f.get("index").int64();
            EXPECT_EQ(v.get("tx_type").int64(), txTypeCancelOrder);
            digest = txDigest(v.get("chain_id").int64(), t);
            info = txInfo(t, sig);
            ++cancels;
        }
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(hexGf5(*digest), v.get("tx_hash").str());
        EXPECT_EQ(info, v.get("tx_info").str());
        const Gf5 pk = schnorrPublicKey(scalarHex(v.get("sk").str()));
        EXPECT_TRUE(schnorrVerify(pk, *digest, sig));
    }
    EXPECT_GE(creates, 2);
    EXPECT_GE(cancels, 1);
    EXPECT_GE(modifies, 1);
}

TEST(LighterTx, PublishedAuthTokens) {
    // The tokens' signatures used a random nonce: each must verify over our
    // digest of its text, and the text and its form must be ours.
    const J list = vectors("auth_token_vectors.json");
    ASSERT_GE(list.size(), 6u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        const std::string token = v.get("token").str();
        SCOPED_TRACE(token);
        const auto text = authTokenText(v.get("deadline").int64(), v.get("account_index").int64(),
                                        v.get("api_key_index").int64());
        ASSERT_TRUE(text.has_value());
        ASSERT_EQ(token.compare(0, text->size() + 1, *text + ":"), 0);
        const SchnorrSig sig = sigHex(token.substr(text->size() + 1));
        EXPECT_EQ(authToken(*text, sig), token);
        const Gf5 pk = schnorrPublicKey(scalarHex(v.get("sk").str()));
        EXPECT_TRUE(schnorrVerify(pk, authTokenDigest(*text), sig));
        EXPECT_FALSE(schnorrVerify(pk, authTokenDigest(*text + "0"), sig));
    }
    EXPECT_FALSE(authTokenText(-1, 1, 1).has_value());
    EXPECT_FALSE(authTokenText(1, -1, 1).has_value());
    EXPECT_FALSE(authTokenText(1, 1, -1).has_value());
}

TEST(LighterTx, OwnSignatureVerifiesAndNegativeFieldsAreRefused) {
    CreateOrderTx t;
    t.head = TxHeader{281474976710655, 254, 1777809907005, 41};
    t.marketIndex = 1;
    t.clientOrderIndex = 9007199254740991;
    t.baseAmount = 123456;
    t.price = 4294967295;
    t.isAsk = 1;
    t.type = 1;
    t.orderExpiryMs = 0;
    const auto digest = txDigest(304, t);
    ASSERT_TRUE(digest.has_value());
    const CurveScalar key{{0x1111, 0x2222, 0x3333, 0x4444, 0x5555}};
    const SchnorrSig sig = schnorrSign(key, *digest, CurveScalar{{77, 88, 99, 0, 1}});
    EXPECT_TRUE(schnorrVerify(schnorrPublicKey(key), *digest, sig));
    // Another chain signs another digest.
    EXPECT_NE(*txDigest(300, t), *digest);
    EXPECT_NE(txInfo(t, sig).find("\"Price\":4294967295,"), std::string::npos);
    for (std::int64_t CreateOrderTx::*m : {&CreateOrderTx::price, &CreateOrderTx::triggerPrice,
                                           &CreateOrderTx::orderExpiryMs, &CreateOrderTx::baseAmount}) {
        CreateOrderTx bad = t;
        bad.*m = -1;
        EXPECT_FALSE(txDigest(304, bad).has_value());
    }
    CancelOrderTx c;
    c.head = t.head;
    c.head.nonce = -1;
    EXPECT_FALSE(txDigest(304, c).has_value());
}

TEST(LighterTx, KeyChangeAndLeverageTransactions) {
    // No published signed vector exists for these two: the texts below hold
    // the field names and order of the SDK's transaction types, and the
    // signatures are checked by verification only.
    const CurveScalar key = scalarHex(
        "0b8e0f63c24d8baacd9d29ad4e9a4b73c4a8d2bb8b16dc4fa9d7c2e1d3a8b1f0e8d3a4c5b6e7f001");
    const SchnorrSig sig = schnorrSign(key, Gf5{}, CurveScalar{{5, 6, 7, 8, 9}});
    const std::string sigText = base64(Bytes(sig.begin(), sig.end()));

    ChangePubKeyTx c;
    c.head = TxHeader{12345, 5, 1777809907005, 7};
    c.pubKey = schnorrPublicKey(CurveScalar{{1, 2, 3, 4, 5}});
    std::uint8_t pk[40];
    gf5ToBytes(c.pubKey, pk);
    const Bytes pkBytes(pk, pk + 40);
    EXPECT_EQ(txInfo(c, sig), "{\"AccountIndex\":12345,\"ApiKeyIndex\":5,\"PubKey\":\"" + base64(pkBytes) +
                                  "\",\"L1Sig\":\"\",\"ExpiredAt\":1777809907005,\"Nonce\":7,\"Sig\":\"" + sigText +
                                  "\",\"L2TxAttributes\":null}");
    EXPECT_EQ(changePubKeyMessage(c), "Register Lighter Account\n\npubkey: 0x" + hexOf(pkBytes) +
                                          "\nnonce: 0x0000000000000007\naccount index: 0x0000000000003039\n"
                                          "api key index: 0x0000000000000005\nOnly sign this message for a trusted client!");
    const auto cd = txDigest(304, c);
    ASSERT_TRUE(cd.has_value());
    ChangePubKeyTx other = c;
    other.pubKey.c[4] = gfAdd(other.pubKey.c[4], Gf{1});
    EXPECT_NE(*txDigest(304, other), *cd);  // every limb of the key is signed
    const SchnorrSig cs = schnorrSign(key, *cd, CurveScalar{{11, 12, 13, 14, 15}});
    EXPECT_TRUE(schnorrVerify(schnorrPublicKey(key), *cd, cs));

    UpdateLeverageTx l;
    l.head = TxHeader{12345, 5, 1777809907005, 8};
    l.marketIndex = 2049;
    l.initialMarginFraction = 500;
    l.marginMode = 1;
    EXPECT_EQ(txInfo(l, sig), "{\"AccountIndex\":12345,\"ApiKeyIndex\":5,\"MarketIndex\":2049,"
                              "\"InitialMarginFraction\":500,\"MarginMode\":1,\"ExpiredAt\":1777809907005,\"Nonce\":8,"
                              "\"Sig\":\"" + sigText + "\",\"L2TxAttributes\":null}");
    const auto ld = txDigest(304, l);
    ASSERT_TRUE(ld.has_value());
    for (std::int64_t UpdateLeverageTx::*m : {&UpdateLeverageTx::marketIndex, &UpdateLeverageTx::initialMarginFraction,
                                              &UpdateLeverageTx::marginMode}) {
        UpdateLeverageTx changed = l;
        changed.*m += 1;
        EXPECT_NE(*txDigest(304, changed), *ld);
        changed.*m = -1;
        EXPECT_FALSE(txDigest(304, changed).has_value());
    }
}

}  // namespace
