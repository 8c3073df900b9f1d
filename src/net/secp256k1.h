// 256-bit modular arithmetic, secp256k1 point arithmetic, public keys and
// deterministic ECDSA (RFC 6979) with a recovery id. No state beyond the curve
// constants (function-local statics); any thread may call these at once.
#pragma once

#include <cstdint>
#include <vector>

#include "net/hash.h"

struct U256 {
    uint64_t w[4] = {0, 0, 0, 0};  // least significant limb first

    static U256 addMod(const U256& m, const U256& a, const U256& b);  // a, b < m
    static U256 subMod(const U256& m, const U256& a, const U256& b);  // a, b < m
    static U256 mulMod(const U256& m, const U256& a, const U256& b);  // any a, b; m != 0
    Bytes toBytes() const;                                            // 32 bytes, big-endian

    bool isZero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
    bool bit(int i) const { return (w[i >> 6] >> (i & 63)) & 1; }
    friend bool operator==(const U256&, const U256&) = default;
};

// Big-endian bytes to U256; of a longer input only the last 32 bytes count,
// an empty input is 0.
U256 u256FromBytes(const uint8_t* data, size_t size);
inline U256 u256FromBytes(const Bytes& b) { return u256FromBytes(b.data(), b.size()); }
U256 u256FromHex(const char* hex);  // big-endian hex digits, no prefix (constants, tests)
bool u256Less(const U256& a, const U256& b);

// Jacobian point; with `infinity` set the coordinates mean nothing.
struct EcPoint {
    U256 X, Y, Z;
    bool infinity = true;
};

struct AffinePoint {
    U256 x, y;
    bool infinity = true;
};

struct EcdsaSig {
    Bytes r, s;      // 32 bytes each, big-endian; both empty when signing was refused
    int32_t v = 27;  // 27 + recovery id
    bool ok() const { return r.size() == 32 && s.size() == 32; }
};

const U256& secpFieldPrime();  // p
U256 secpParams();             // the group order n
AffinePoint secpGenerator();   // G

EcPoint pointDouble(const EcPoint& a);
EcPoint pointAdd(const EcPoint& a, const EcPoint& b);
AffinePoint toAffine(const EcPoint& a);

// k x G; 0 and multiples of n give the point at infinity (zero coordinates).
AffinePoint secpPublicKey(const U256& k);
// Compressed SEC1 public key: 0x02/0x03 then x (33 bytes); empty for infinity.
Bytes secpCompressed(const AffinePoint& pt);

// A SEC1 public key, compressed (33 bytes: 0x02/0x03 then x) or uncompressed
// (65 bytes: 0x04, x, y), as a point of the curve; the point at infinity for
// anything else: another length or prefix, a coordinate of p or more, an x
// with no point, a point off the curve.
AffinePoint secpPointOf(const Bytes& key);

// ECDSA over secp256k1, RFC 6979 nonce (HMAC-SHA256), low-S form. A key
// outside 1..n-1 (as a big-endian number) is refused: empty r and s, v 0.
EcdsaSig ecdsaSign(const Bytes& hash32, const Bytes& privKey32);
// Standard ECDSA verification of r and s (64 bytes, r then s, each 32 bytes
// big-endian) over a 32-byte hash under a SEC1 public key (secpPointOf).
// False for a signature or key of another length, r or s of 0 or n and above,
// and a key that is no point. High S is accepted, as the standard does.
// Variable time: everything it sees is public.
bool ecdsaVerify(const Bytes& hash32, const Bytes& sig64, const Bytes& publicKey);
