// Keys and signatures against the published vectors of the exchange's
// signing library (tests/fixtures/signer; each signature with the nonce the
// vector gives), and verification refusing what was not signed.
#include "signer/schnorr.h"

#include <gtest/gtest.h>

#include "signer_vectors.h"

namespace {

using namespace signervectors;

J schnorrVectors() { return vectors("schnorr_ecgfp5_vectors.json"); }

TEST(Schnorr, PublishedKeyVectors) {
    const J list = schnorrVectors().get("keygen");
    ASSERT_GE(list.size(), 20u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        SCOPED_TRACE(v.get("sk").str());
        EXPECT_EQ(hexGf5(schnorrPublicKey(scalarHex(v.get("sk").str()))), v.get("pk").str());
    }
}

TEST(Schnorr, PublishedSignatureVectors) {
    const J list = schnorrVectors().get("sign");
    ASSERT_GE(list.size(), 20u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        SCOPED_TRACE(v.get("sk").str());
        const CurveScalar sk = scalarHex(v.get("sk").str());
        const Gf5 digest = gf5Hex(v.get("hashed_msg").str());
        const SchnorrSig sig = schnorrSign(sk, digest, scalarHex(v.get("k").str()));
        EXPECT_EQ(hexOf(Bytes(sig.begin(), sig.end())), v.get("sig").str());
        const Gf5 pk = schnorrPublicKey(sk);
        EXPECT_TRUE(schnorrVerify(pk, digest, sig));
        // Another digest, another key, a changed byte of s or of e: refused.
        Gf5 other = digest;
        other.c[2] = gfAdd(other.c[2], Gf{1});
        EXPECT_FALSE(schnorrVerify(pk, other, sig));
        EXPECT_FALSE(schnorrVerify(schnorrPublicKey(scalarAdd(sk, CurveScalar{{1, 0, 0, 0, 0}})), digest, sig));
        for (std::size_t at : {std::size_t(0), std::size_t(41)}) {
            SchnorrSig bad = sig;
            bad[at] ^= 0x01;
            EXPECT_FALSE(schnorrVerify(pk, digest, bad));
        }
    }
}

TEST(Schnorr, VerifyRefusesOutOfRangeParts) {
    const CurveScalar sk{{12345, 0, 0, 0, 0}};
    const Gf5 digest = gf5Small(42);
    const SchnorrSig sig = schnorrSign(sk, digest, CurveScalar{{987654321, 7, 0, 0, 0}});
    const Gf5 pk = schnorrPublicKey(sk);
    ASSERT_TRUE(schnorrVerify(pk, digest, sig));
    // s + n names the same residue but is not a canonical scalar.
    SchnorrSig wide = sig;
    std::uint8_t n[40];
    scalarToBytes(scalarOrder(), n);
    unsigned carry = 0;
    for (int i = 0; i < 40; ++i) {
        const unsigned t = wide[i] + n[i] + carry;
        wide[i] = std::uint8_t(t);
        carry = t >> 8;
    }
    ASSERT_EQ(carry, 0u);
    EXPECT_FALSE(schnorrVerify(pk, digest, wide));
    // A public key that is no group element.
    Gf5 notAKey = pk;
    for (std::uint64_t i = 1; curveDecode(notAKey).has_value(); ++i) notAKey.c[0] = gfAdd(pk.c[0], Gf{i});
    EXPECT_FALSE(schnorrVerify(notAKey, digest, sig));
}

}  // namespace
