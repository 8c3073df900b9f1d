/*
 * Checks the 256-bit arithmetic, the point operations, key derivation and deterministic signing
 * against known values, algebraic identities and a second route to the same result. The second
 * route is a bit-by-bit scalar multiplication and a modular power built on the public functions,
 * which feed a verifier that rebuilds the signature's curve point. That verifier needs the private
 * key, as it derives the public point itself. Errors in the shared modular and point primitives
 * could affect both routes, so those have tests of their own with fixed expected values. The
 * helpers share nothing but constants, so the tests may run in any order.
 */
#include "net/secp256k1.h"

#include <gtest/gtest.h>

namespace {

U256 hexU(const char* h) { return u256FromHex(h); }
const U256 one{{1, 0, 0, 0}};
// 2^256 - 1. As a modulus it turns addMod and subMod into plain 256-bit arithmetic wherever the
// true result stays below it: addMod(top, n, one) is n + 1, not 1.
const U256 top{{~0ULL, ~0ULL, ~0ULL, ~0ULL}};

// With Z = 1 the Jacobian coordinates equal the affine ones, so x and y carry over unchanged; the
// infinity flag must go along, since the coordinates alone cannot express it.
EcPoint jacobianOf(const AffinePoint& a) { return EcPoint{a.x, a.y, one, a.infinity}; }

// Two points at infinity are equal whatever their coordinates hold, so a test that cares about
// zeroed coordinates has to compare them itself.
bool sameAffine(const AffinePoint& a, const AffinePoint& b) {
    return a.infinity == b.infinity && (a.infinity || (a.x == b.x && a.y == b.y));
}

// Plain double-and-add over the public point operations: an independent
// route to k x P for checking the table-driven secpPublicKey.
EcPoint mulSlow(const U256& k, const EcPoint& p) {
    // Starts at infinity, the neutral element: leading zero bits only double infinity, and the
    // first set bit makes r equal to p. For k = 5 (binary 101) r goes P, 2P, then 4P + P.
    EcPoint r;
    for (int i = 255; i >= 0; --i) {
        r = pointDouble(r);
        if (k.bit(i)) r = pointAdd(r, p);
    }
    return r;
}

// Square-and-multiply from the top bit, so an exponent of 0 gives 1. For e = 5 (binary 101) r goes
// a, a^2, then a^4 * a. The base need not be below m, because mulMod takes factors of any size.
U256 powMod(const U256& m, U256 a, const U256& e) {
    U256 r = one;
    for (int i = 255; i >= 0; --i) {
        r = U256::mulMod(m, r, r);
        if (e.bit(i)) r = U256::mulMod(m, r, a);
    }
    return r;
}

// Standard ECDSA verification and a check of the recovery id's two bits
// (the parity of R.y and whether R.x was reduced), with our own arithmetic.
void expectVerifies(const Bytes& hash, const Bytes& key, const EcdsaSig& sig) {
    const U256 n = secpParams();
    const U256 r = u256FromBytes(sig.r), s = u256FromBytes(sig.s);
    // A failed ASSERT leaves only this helper; the calling test carries on with its next case.
    ASSERT_FALSE(r.isZero());
    ASSERT_FALSE(s.isZero());
    ASSERT_TRUE(u256Less(r, n));
    // Halves n by a right shift across the limbs. The loop must run upwards, as each limb takes
    // the lowest bit of the next one before that is shifted itself. n is odd, so half is (n - 1) /
    // 2, the largest s that counts as low; the check below therefore also bounds s under n.
    U256 half = n;
    for (int i = 0; i < 3; ++i) half.w[i] = (half.w[i] >> 1) | (half.w[i + 1] << 63);
    half.w[3] >>= 1;
    EXPECT_FALSE(u256Less(half, s)) << "high S";
    U256 z = u256FromBytes(hash);
    // One subtraction is enough, because n is above 2^255 and so any 256-bit z is below 2n. A hash
    // equal to n becomes 0.
    if (!u256Less(z, n)) z = U256::subMod(top, z, n);  // z - n
    U256 nMinus2 = n;
    // No borrow can arise, since the lowest limb of n is far larger than 2.
    nMinus2.w[0] -= 2;
    // n is prime, so by Fermat s^(n-2) is the inverse of s modulo n. This holds only for a nonzero
    // s, which is asserted above.
    const U256 sInv = powMod(n, s, nMinus2);
    const U256 u1 = U256::mulMod(n, z, sInv), u2 = U256::mulMod(n, r, sInv);
    const AffinePoint q = secpPublicKey(u256FromBytes(key));
    const EcPoint g = jacobianOf(secpGenerator());
    // R = u1 x G + u2 x Q, the point whose x coordinate the signer turned into r. Both products
    // use mulSlow, so only Q depends on the table-driven path.
    const AffinePoint big = toAffine(pointAdd(mulSlow(u1, g), mulSlow(u2, jacobianOf(q))));
    ASSERT_FALSE(big.infinity);
    U256 x = big.x;
    // x is reduced modulo p, which is larger than n, so it can be n or more while r is always
    // below n. The id has to record that, or R could not be rebuilt from r.
    const bool xHigh = !u256Less(x, n);
    if (xHigh) x = U256::subMod(top, x, n);
    EXPECT_EQ(x, r) << "signature does not verify";
    // An odd y with x below n gives 1, so v is 28. R was computed from the final s, and replacing
    // s by n - s negates R and flips the parity of y, so v has to match the low-S form.
    EXPECT_EQ(sig.v - 27, int(big.y.w[0] & 1) | (xHigh ? 2 : 0)) << "recovery id";
}

TEST(U256Bytes, FromBytesAndBack) {
    EXPECT_EQ(u256FromBytes(Bytes{}), U256{});
    EXPECT_EQ(u256FromBytes(Bytes{0x01}), one);
    EXPECT_EQ(u256FromBytes(Bytes{0x01, 0x02}), (U256{{0x0102, 0, 0, 0}}));
    Bytes b33(33, 0x00);
    b33[0] = 0xaa;  // only the last 32 bytes count
    b33[32] = 0x07;
    EXPECT_EQ(u256FromBytes(b33), (U256{{7, 0, 0, 0}}));
    Bytes b32(32);
    // Bytes 1 to 32 are all different, so a swapped limb or byte order shows: the first eight land
    // in w[3], the last eight (0x19 to 0x20) in w[0].
    for (int i = 0; i < 32; ++i) b32[i] = uint8_t(i + 1);
    const U256 v = u256FromBytes(b32);
    EXPECT_EQ(v.w[3], 0x0102030405060708ULL);
    EXPECT_EQ(v.w[0], 0x191a1b1c1d1e1f20ULL);
    EXPECT_EQ(v.toBytes(), b32);
    EXPECT_EQ(one.toBytes(), bytesCat(Bytes(31, 0), Bytes{1}));  // leading zeros kept
}

TEST(U256Mod, Cases) {
    const U256 p = secpFieldPrime(), n = secpParams();
    const U256 pm1 = U256::subMod(p, U256{}, one), nm1 = U256::subMod(n, U256{}, one);
    const U256 topm1 = U256::subMod(top, U256{}, one);
    // The wanted values follow from small identities. p - 1 is -1 modulo p, so its square is 1 and
    // its double is p - 2. Doubling 2^256 - 2 overflows 256 bits, so the lost carry must still
    // count in the reduction. Modulo 7, 2^3 is 1 and 256 leaves 1 when divided by 3, so 2^256 is 2
    // and 2^256 - 1 is 1.
    struct { const char* name; U256 got, want; } cases[] = {
        {"0 - 1 wraps to m - 1", pm1, hexU("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2E")},
        {"(p-1) + (p-1)", U256::addMod(p, pm1, pm1), U256::subMod(p, pm1, one)},
        {"carry out of the top limb", U256::addMod(top, topm1, topm1), U256::subMod(top, topm1, one)},
        {"sum equal to m is 0", U256::addMod(n, nm1, one), U256{}},
        {"a - a", U256::subMod(n, nm1, nm1), U256{}},
        {"(p-1)^2 mod p", U256::mulMod(p, pm1, pm1), one},
        {"(n-1)^2 mod n", U256::mulMod(n, nm1, nm1), one},
        {"factors above m", U256::mulMod(U256{{7, 0, 0, 0}}, top, top), one},  // 2^256-1 = 1 mod 7
        {"2^128 * 2^128 mod p", U256::mulMod(p, U256{{0, 0, 1, 0}}, U256{{0, 0, 1, 0}}), U256{{0x1000003D1ULL, 0, 0, 0}}},
        {"x * 0", U256::mulMod(p, top, U256{}), U256{}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(SecpPublicKey, SmallAndEdgeScalars) {
    const U256 n = secpParams();
    const AffinePoint g = secpGenerator();
    EXPECT_TRUE(sameAffine(secpPublicKey(one), g));
    const AffinePoint g2 = secpPublicKey(U256{{2, 0, 0, 0}});
    EXPECT_EQ(g2.x, hexU("C6047F9441ED7D6D3045406E95C07CD85C778E4B8CEF3CA7ABAC09B95C709EE5"));
    EXPECT_EQ(g2.y, hexU("1AE168FEA63DC339A3C58419466CEAEEF7F632653266D0E1236431A950CFE52A"));
    EXPECT_EQ(secpPublicKey(U256{{3, 0, 0, 0}}).x, hexU("F9308A019258C31049344F85F89D5229B531C845836F99B08601F113BCE036F9"));
    // The coordinates are compared separately because the zero coordinates are part of the
    // promise, and sameAffine would ignore them.
    for (const U256& k : {U256{}, n}) {
        const AffinePoint inf = secpPublicKey(k);
        EXPECT_TRUE(inf.infinity);
        EXPECT_EQ(inf.x, U256{});
        EXPECT_EQ(inf.y, U256{});
    }
    // n + 1 is 1, n - 1 is -G
    EXPECT_TRUE(sameAffine(secpPublicKey(U256::addMod(top, n, one)), g));
    const AffinePoint minusG = secpPublicKey(U256::subMod(n, U256{}, one));
    EXPECT_EQ(minusG.x, g.x);
    // The negative of (x, y) is (x, p - y), so only y differs from G.
    EXPECT_EQ(minusG.y, U256::subMod(secpFieldPrime(), U256{}, g.y));
}

// The table path must agree with plain double-and-add for scalars whose
// 4-bit digits hit every column, zero digits and the top digit included.
TEST(SecpPublicKey, EqualsDoubleAndAdd) {
    const EcPoint g = jacobianOf(secpGenerator());
    const U256 ks[] = {
        hexU("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"),
        hexU("F000000000000000000000000000000000000000000000000000000000000000"),
        hexU("00000000000000000000000000000000000000000000000000000000000000F0"),
        hexU("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140"),
        hexU("8000000000000000000000000000000000000000000000000000000000000001"),
    };
    for (const auto& k : ks) EXPECT_TRUE(sameAffine(secpPublicKey(k), toAffine(mulSlow(k, g))));
}

TEST(PointOps, AddSelfNegationAndInfinity) {
    const EcPoint p = pointDouble(jacobianOf(secpPublicKey(U256{{12345, 0, 0, 0}})));  // Z != 1
    // The chord formula breaks down for equal points, where the slope becomes 0/0, so the addition
    // has to notice the case and give the doubled point.
    EXPECT_TRUE(sameAffine(toAffine(pointAdd(p, p)), toAffine(pointDouble(p))));
    EcPoint neg = p;
    // Affine y is Y / Z^3, so negating Y alone negates the point and Z can stay.
    neg.Y = U256::subMod(secpFieldPrime(), U256{}, p.Y);
    const EcPoint sum = pointAdd(p, neg);
    EXPECT_TRUE(sum.infinity);
    EXPECT_EQ(sum.X, U256{});
    EXPECT_EQ(sum.Z, U256{});
    EXPECT_TRUE(sameAffine(toAffine(pointAdd(EcPoint{}, p)), toAffine(p)));
    EXPECT_TRUE(sameAffine(toAffine(pointAdd(p, EcPoint{})), toAffine(p)));
    EXPECT_TRUE(pointDouble(EcPoint{}).infinity);
    // A tangent at y = 0 is vertical, so the double is infinity. The curve has no such point, its
    // order being odd, hence one built by hand that need not lie on the curve.
    EXPECT_TRUE(pointDouble(EcPoint{one, U256{}, one, false}).infinity);  // Y = 0
    // G + 2G = 3G through the general addition
    const EcPoint g = jacobianOf(secpGenerator());
    EXPECT_TRUE(sameAffine(toAffine(pointAdd(g, pointDouble(g))), secpPublicKey(U256{{3, 0, 0, 0}})));
}

// The deterministic-k vectors published for secp256k1 with SHA-256 (low-S form).
TEST(EcdsaSign, Rfc6979Vectors) {
    const struct { const char* key; const char* msg; const char* r; const char* s; } cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000001", "Satoshi Nakamoto",
         "934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8",
         "2442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5"},
        {"0000000000000000000000000000000000000000000000000000000000000001",
         "All those moments will be lost in time, like tears in rain. Time to die...",
         "8600dbd41e348fe5c9465ab92d23e3db8b98b873beecd930736488696438cb6b",
         "547fe64427496db33bf66019dacbf0039c04199abb0122918601db38a72cfc21"},
        {"f8b8af8ce3c7cca5e300d33939540c10d45ce001b8f252bfbc57ba0342904181", "Alan Turing",
         "7063ae83e7f62bbb171798131b4a0564b956930092b33b07b395615d9ec7e15c",
         "58dfcc1e00a35e1572f366ffe34ba0fc47db1e7189759b9fb233c5b05ab388ea"},
        {"e91671c46231f833a6406ccbea0e3e392c76c167bac1cb013f6f1013980455c2",
         "There is a computer disease that anybody who works with computers knows about. It's a very serious "
         "disease and it interferes completely with the work. The trouble with computers is that you 'play' with them!",
         "b552edd27580141f3b2a5463048cb7cd3e047b97c9f98076c32dbdf85a68718b",
         "279fa72dd19bfae05577e06c7c0c1900c371fcd5893f7e1d56a37d30174671f6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        const Bytes hash = sha256(bytesOf(c.msg)), key = hexBytes(c.key);
        const EcdsaSig sig = ecdsaSign(hash, key);
        EXPECT_EQ(hexOf(sig.r), c.r);
        EXPECT_EQ(hexOf(sig.s), c.s);
        // The vectors fix r and s but not v, so the recovery id is checked here.
        expectVerifies(hash, key, sig);
        // The nonce comes from key and hash alone, so a second call must repeat every field.
        const EcdsaSig again = ecdsaSign(hash, key);
        EXPECT_EQ(again.r, sig.r);
        EXPECT_EQ(again.s, sig.s);
        EXPECT_EQ(again.v, sig.v);
    }
}

// Signatures over a spread of keys and hashes verify, are low-S and carry the
// right recovery id, including keys at the ends of the range and a hash of n
// or more (reduced before use).
TEST(EcdsaSign, VerifiesWithRecoveryId) {
    const U256 n = secpParams();
    std::vector<std::pair<Bytes, Bytes>> cases;
    cases.push_back({Bytes(32, 0xff), U256::subMod(n, U256{}, one).toBytes()});
    cases.push_back({Bytes(32, 0x00), one.toBytes()});
    cases.push_back({n.toBytes(), hexBytes("00000000000000000000000000000000000000000000000000000000000000ff")});
    Bytes h = sha256(bytesOf("seed"));
    // A hash chain supplies the pairs: h signs under sha256(h), and the digest of that key is the
    // next h. The inputs vary but are the same on every run, so a failure can be reproduced.
    for (int i = 0; i < 12; ++i) {
        const Bytes k = sha256(h);
        cases.push_back({h, k});
        h = sha256(k);
    }
    int recIds[4] = {};
    for (const auto& [hash, key] : cases) {
        SCOPED_TRACE(hexOf(key));
        const EcdsaSig sig = ecdsaSign(hash, key);
        // These bounds must be asserted before v - 27 is used as an index into the four counters.
        ASSERT_GE(sig.v, 27);
        ASSERT_LE(sig.v, 30);
        ++recIds[sig.v - 27];
        expectVerifies(hash, key, sig);
    }
    // Only ids 0 and 1 are required. Ids 2 and 3 need an x between n and p, a gap of about 2^128
    // out of 2^256, which practically never occurs.
    EXPECT_GT(recIds[0], 0);
    EXPECT_GT(recIds[1], 0);
}

// A key of 0 looped for ever over a zero hash and otherwise gave a signature
// that no key verifies; n and above behaved as the key reduced modulo n.
TEST(EcdsaSign, KeysOutsideTheRangeAreRefused) {
    const U256 n = secpParams();
    // The last 32 bytes alone read as 1, a valid key, so it can be refused only if the leading
    // byte is looked at too.
    Bytes longOne(33, 0);
    longOne[0] = 1;
    longOne[32] = 1;
    const struct { const char* name; Bytes key; } cases[] = {
        {"zero", Bytes(32, 0)},
        {"the group order", n.toBytes()},
        {"n + 1", U256::addMod(top, n, one).toBytes()},
        {"all ones", Bytes(32, 0xff)},
        {"empty", Bytes{}},
        {"2^256 + 1 in 33 bytes", longOne},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Bytes& hash : {Bytes(32, 0), sha256(bytesOf("x"))}) {
            const EcdsaSig sig = ecdsaSign(hash, c.key);
            EXPECT_FALSE(sig.ok());
            // ok() is already false when just one half has the wrong length, so both are checked
            // to be empty.
            EXPECT_TRUE(sig.r.empty());
            EXPECT_TRUE(sig.s.empty());
        }
    }
    // The ends of the range still sign, also from a zero-padded longer key.
    Bytes paddedOne(40, 0);
    paddedOne.back() = 1;
    const Bytes hash = sha256(bytesOf("x"));
    for (const Bytes& key : {one.toBytes(), U256::subMod(n, U256{}, one).toBytes(), paddedOne}) {
        const EcdsaSig sig = ecdsaSign(hash, key);
        ASSERT_TRUE(sig.ok());
        expectVerifies(hash, key, sig);
    }
}

}  // namespace
