// ECDSA verification against Project Wycheproof's secp256k1 / SHA-256
// vectors (tests/fixtures/vectors), and against our own signatures.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "list_replies.h"
#include "net/hash.h"
#include "net/secp256k1.h"

namespace {

// A strict DER ECDSA-Sig-Value (SEQUENCE of two positive INTEGERs in their
// shortest form) as r ‖ s of 32 bytes each; empty when the encoding is not
// strict DER or a number needs more than 32 bytes. Wycheproof's encoding
// cases are the DER reader's business, which the update signature has none of.
Bytes rsOfDer(const Bytes& der) {
    if (der.size() < 2 || der[0] != 0x30 || der[1] >= 0x80 || der[1] + 2u != der.size()) return {};
    Bytes out;
    std::size_t i = 2;
    for (int n = 0; n < 2; ++n) {
        if (i + 2 > der.size() || der[i] != 0x02) return {};
        const std::size_t len = der[i + 1];
        if (len == 0 || len >= 0x80 || i + 2 + len > der.size()) return {};
        const uint8_t* v = der.data() + i + 2;
        if (v[0] & 0x80) return {};                          // negative
        if (len > 1 && v[0] == 0 && !(v[1] & 0x80)) return {};   // not the shortest form
        std::size_t skip = 0;
        while (skip < len && v[skip] == 0) ++skip;
        if (len - skip > 32) return {};
        out.insert(out.end(), 32 - (len - skip), 0);
        out.insert(out.end(), v + skip, v + len);
        i += 2 + len;
    }
    if (i != der.size()) return {};
    return out;
}

TEST(EcdsaVerify, WycheproofVectors) {
    const J all = J::parse(testlists::fixtureText("vectors/wycheproof_ecdsa_secp256k1_sha256_test.json"));
    ASSERT_EQ(all.get("algorithm").str(), "ECDSA");
    int checked = 0, valid = 0, skipped = 0;
    const J& groups = all.get("testGroups");
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const J& group = groups.at(g);
        ASSERT_EQ(group.get("sha").str(), "SHA-256");
        const Bytes key = hexBytes(group.get("publicKey").get("uncompressed").str());
        const J& tests = group.get("tests");
        for (std::size_t t = 0; t < tests.size(); ++t) {
            const J& c = tests.at(t);
            const std::string result = c.get("result").str();
            const Bytes rs = rsOfDer(hexBytes(c.get("sig").str()));
            if (rs.empty()) {
                // Only encodings a strict reader refuses, or numbers beyond
                // 32 bytes, are left out: never a valid signature.
                EXPECT_NE(result, "valid") << "tcId " << c.get("tcId").str();
                ++skipped;
                continue;
            }
            SCOPED_TRACE("tcId " + c.get("tcId").str() + " " + c.get("comment").str());
            const Bytes hash = sha256(hexBytes(c.get("msg").str()));
            EXPECT_EQ(ecdsaVerify(hash, rs, key), result == "valid");
            ++checked;
            valid += result == "valid";
        }
    }
    EXPECT_EQ(checked + skipped, all.get("numberOfTests").int64(0));
    EXPECT_EQ(valid, 168);   // every valid vector of the file was checked
    EXPECT_GT(checked - valid, 70);
}

// The same keys in their compressed form, and keys that are no point.
TEST(EcdsaVerify, PublicKeyForms) {
    const Bytes priv = sha256(bytesOf("verify key"));
    const AffinePoint q = secpPublicKey(u256FromBytes(priv));
    Bytes full{0x04};
    const Bytes x = q.x.toBytes(), y = q.y.toBytes();
    full.insert(full.end(), x.begin(), x.end());
    full.insert(full.end(), y.begin(), y.end());
    const Bytes compressed = secpCompressed(q);
    const Bytes hash = sha256(bytesOf("vd-update\n"));
    const EcdsaSig sig = ecdsaSign(hash, priv);
    Bytes rs = sig.r;
    rs.insert(rs.end(), sig.s.begin(), sig.s.end());

    EXPECT_TRUE(ecdsaVerify(hash, rs, full));
    EXPECT_TRUE(ecdsaVerify(hash, rs, compressed));
    const AffinePoint back = secpPointOf(compressed);
    EXPECT_FALSE(back.infinity);
    EXPECT_EQ(back.y, q.y);

    // High S is the same signature to the standard.
    const U256 n = secpParams();
    const Bytes highS = U256::subMod(n, U256{}, u256FromBytes(sig.s)).toBytes();
    Bytes rsHigh = sig.r;
    rsHigh.insert(rsHigh.end(), highS.begin(), highS.end());
    EXPECT_TRUE(ecdsaVerify(hash, rsHigh, full));

    Bytes flipped = compressed;
    flipped[0] ^= 1;   // the other y: another key
    Bytes offCurve = full;
    offCurve[64] ^= 1;
    Bytes wrongPrefix = full;
    wrongPrefix[0] = 0x06;
    const struct {
        const char* name;
        Bytes key;
        bool point;
    } keys[] = {
        {"the other y", flipped, true},
        {"off the curve", offCurve, false},
        {"hybrid prefix", wrongPrefix, false},
        {"x of p", hexBytes("02fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"), false},
        {"x with no point", hexBytes("0200000000000000000000000000000000000000000000000000000000000005"), false},
        {"short", Bytes(full.begin(), full.end() - 1), false},
        {"empty", Bytes{}, false},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(!secpPointOf(k.key).infinity, k.point);
        EXPECT_FALSE(ecdsaVerify(hash, rs, k.key));
    }
    // Another hash, a short signature, a short hash.
    EXPECT_FALSE(ecdsaVerify(sha256(bytesOf("vd-update")), rs, full));
    EXPECT_FALSE(ecdsaVerify(hash, Bytes(rs.begin(), rs.end() - 1), full));
    EXPECT_FALSE(ecdsaVerify(Bytes(hash.begin(), hash.end() - 1), rs, full));
}

}  // namespace
