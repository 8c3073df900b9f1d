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

TEST(Schnorr, WideScalarsKeysAndNonces) {
    // 64 bytes mod n, against residues worked out with big-integer
    // arithmetic (no published vector exists for this step).
    std::uint8_t wide[64];
    for (int i = 0; i < 64; ++i) wide[i] = std::uint8_t(i + 1);
    EXPECT_EQ(hexScalar(scalarFromWide(wide)),
              "a6e6f4d5c5cd55d0efb30afc97a94ccdbcf3cab93f7a67a632805e9aa38d9536da78fd1b6c038827");
    std::fill(wide, wide + 64, 0xff);
    EXPECT_EQ(hexScalar(scalarFromWide(wide)),
              "c0fce811c13134c09de4bf035fb76185c5a935299d6c97a3e6788c5d84237951446193d9bdcc8e74");
    std::fill(wide, wide + 64, 0);
    EXPECT_FALSE(schnorrKeyFromSeed(wide).has_value());
    // Keys from the system source differ and sign verifiably; the nonce
    // changes with the digest and with the fresh bytes.
    std::uint8_t seedA[64], seedB[64], fresh[32];
    ASSERT_TRUE(systemRandom(seedA, sizeof seedA));
    ASSERT_TRUE(systemRandom(seedB, sizeof seedB));
    ASSERT_TRUE(systemRandom(fresh, sizeof fresh));
    const auto a = schnorrKeyFromSeed(seedA), b = schnorrKeyFromSeed(seedB);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(*a == *b);
    const Gf5 d1 = gf5Small(1), d2 = gf5Small(2);
    const CurveScalar k1 = schnorrNonce(*a, d1, fresh), k2 = schnorrNonce(*a, d2, fresh);
    EXPECT_FALSE(k1 == k2);
    EXPECT_EQ(schnorrNonce(*a, d1, fresh), k1);
    fresh[0] ^= 1;
    EXPECT_FALSE(schnorrNonce(*a, d1, fresh) == k1);
    EXPECT_TRUE(schnorrVerify(schnorrPublicKey(*a), d1, schnorrSign(*a, d1, k1)));
}

}  // namespace
