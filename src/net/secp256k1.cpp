// secp256k1 arithmetic and signing.
//
// Two kinds of code live here:
// - Constant-time code (the signing path: secpPublicKey, ecdsaSign and what
//   they call, and the U256 modular operations): no branch and no table index
//   depends on a private key or a nonce. Field elements are four 64-bit limbs
//   multiplied with 128-bit products and reduced with 2^256 = 0x1000003D1 (mod p)
//   without data-dependent branches; k x G adds one entry of a precomputed
//   table per signed 5-bit digit of k, where the entry is picked by reading
//   all 16 entries of its row under masks and negated under a mask; the field
//   inverse is a Fermat power with the fixed exponent p - 2, so the sequence
//   of operations is the same for every input. The nonce's inverse mod n is
//   the one exception: it is taken in variable time (binary extended Euclid,
//   about twice as quick as the Fermat power) of the nonce times a secret
//   blinding factor, a product uniform whatever the nonce is. Scalars modulo
//   n use Montgomery multiplication.
// - Variable-time code over public values only: pointDouble and pointAdd
//   (used to build the generator table once, and by callers on public points),
//   the checks on values that end up public (r, s, the recovery id) or
//   that reject a nonce with negligible probability, and the verification of
//   a signature under a public key.
#include "net/secp256k1.h"

#include <memory>

namespace {

using u128 = unsigned __int128;

constexpr uint64_t pFold = 0x1000003D1ULL;  // 2^256 - p

inline uint64_t maskOf(uint64_t bit) { return 0 - bit; }  // bit 0/1 -> all zeros/ones

inline void cmov(U256& r, const U256& a, uint64_t mask) {
    for (int i = 0; i < 4; ++i) r.w[i] = (r.w[i] & ~mask) | (a.w[i] & mask);
}

// a - b over four limbs; returns the borrow (0/1).
inline uint64_t sub4(U256& r, const U256& a, const U256& b) {
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = u128(a.w[i]) - b.w[i] - borrow;
        r.w[i] = uint64_t(d);
        borrow = uint64_t(d >> 64) & 1;
    }
    return borrow;
}

inline uint64_t add4(U256& r, const U256& a, const U256& b) {
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 s = u128(a.w[i]) + b.w[i] + carry;
        r.w[i] = uint64_t(s);
        carry = uint64_t(s >> 64);
    }
    return carry;
}

// All ones when a < b, without branches.
inline uint64_t ltMask(const U256& a, const U256& b) {
    U256 t;
    return maskOf(sub4(t, a, b));
}

inline uint64_t zeroMask(const U256& a) {
    const uint64_t x = a.w[0] | a.w[1] | a.w[2] | a.w[3];
    return maskOf(((x | (0 - x)) >> 63) ^ 1);
}

const U256& orderN() {
    static const U256 n = u256FromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
    return n;
}

// ---- field modulo p -------------------------------------------------------

inline U256 feAdd(const U256& a, const U256& b) {
    U256 r, t;
    const uint64_t carry = add4(r, a, b);
    // r + (2^256 - p) carries out exactly when a + b >= p
    uint64_t c = pFold;
    for (int i = 0; i < 4; ++i) {
        const u128 s = u128(r.w[i]) + c;
        t.w[i] = uint64_t(s);
        c = uint64_t(s >> 64);
    }
    cmov(r, t, maskOf(carry | c));
    return r;
}

inline U256 feSub(const U256& a, const U256& b) {
    U256 r;
    const uint64_t borrow = sub4(r, a, b);
    // adding p modulo 2^256 is subtracting 2^256 - p
    const uint64_t sub = pFold & maskOf(borrow);
    uint64_t br = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = u128(r.w[i]) - (i == 0 ? sub : 0) - br;
        r.w[i] = uint64_t(d);
        br = uint64_t(d >> 64) & 1;
    }
    return r;
}

// 512-bit value t[0..7] reduced modulo p.
inline U256 feReduce(const uint64_t* t) {
    uint64_t r[4];
    u128 acc = 0;
    for (int i = 0; i < 4; ++i) {
        acc += u128(t[4 + i]) * pFold + t[i];
        r[i] = uint64_t(acc);
        acc >>= 64;
    }
    // top < 2^34: fold once more
    acc = u128(uint64_t(acc)) * pFold + r[0];
    r[0] = uint64_t(acc);
    acc >>= 64;
    for (int i = 1; i < 4; ++i) {
        acc += r[i];
        r[i] = uint64_t(acc);
        acc >>= 64;
    }
    // a carry out here leaves a small remainder, so this last fold can't carry out
    acc = u128(uint64_t(acc)) * pFold + r[0];
    r[0] = uint64_t(acc);
    acc >>= 64;
    for (int i = 1; i < 4; ++i) {
        acc += r[i];
        r[i] = uint64_t(acc);
        acc >>= 64;
    }
    U256 out{{r[0], r[1], r[2], r[3]}}, t2;
    uint64_t c = pFold;
    for (int i = 0; i < 4; ++i) {
        const u128 s = u128(out.w[i]) + c;
        t2.w[i] = uint64_t(s);
        c = uint64_t(s >> 64);
    }
    cmov(out, t2, maskOf(c));  // out >= p
    return out;
}

inline void mul512(const U256& a, const U256& b, uint64_t* t) {
    for (int i = 0; i < 8; ++i) t[i] = 0;
    for (int i = 0; i < 4; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            const u128 m = u128(a.w[i]) * b.w[j] + t[i + j] + carry;
            t[i + j] = uint64_t(m);
            carry = uint64_t(m >> 64);
        }
        t[i + 4] = carry;
    }
}

inline void sqr512(const U256& a, uint64_t* t) {
    // cross products once, doubled, then the squares on the diagonal
    for (int i = 0; i < 8; ++i) t[i] = 0;
    for (int i = 0; i < 3; ++i) {
        uint64_t carry = 0;
        for (int j = i + 1; j < 4; ++j) {
            const u128 m = u128(a.w[i]) * a.w[j] + t[i + j] + carry;
            t[i + j] = uint64_t(m);
            carry = uint64_t(m >> 64);
        }
        t[i + 4] = carry;
    }
    uint64_t top = 0;
    for (int i = 0; i < 8; ++i) {
        const uint64_t v = t[i];
        t[i] = (v << 1) | top;
        top = v >> 63;
    }
    u128 acc = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 sq = u128(a.w[i]) * a.w[i];
        acc += u128(t[2 * i]) + uint64_t(sq);
        t[2 * i] = uint64_t(acc);
        acc >>= 64;
        acc += u128(t[2 * i + 1]) + uint64_t(sq >> 64);
        t[2 * i + 1] = uint64_t(acc);
        acc >>= 64;
    }
}

inline U256 feMul(const U256& a, const U256& b) {
    uint64_t t[8];
    mul512(a, b, t);
    return feReduce(t);
}

inline U256 feSqr(const U256& a) {
    uint64_t t[8];
    sqr512(a, t);
    return feReduce(t);
}

inline U256 feSqrN(U256 a, int n) {
    while (n--) a = feSqr(a);
    return a;
}

// a^(p-2) by a fixed addition chain: the blocks of ones in p - 2 have lengths
// 223, 22, 1, 2 and 1 (from the top).
U256 feInv(const U256& a) {
    const U256 x2 = feMul(feSqr(a), a);
    const U256 x3 = feMul(feSqr(x2), a);
    const U256 x6 = feMul(feSqrN(x3, 3), x3);
    const U256 x9 = feMul(feSqrN(x6, 3), x3);
    const U256 x11 = feMul(feSqrN(x9, 2), x2);
    const U256 x22 = feMul(feSqrN(x11, 11), x11);
    const U256 x44 = feMul(feSqrN(x22, 22), x22);
    const U256 x88 = feMul(feSqrN(x44, 44), x44);
    const U256 x176 = feMul(feSqrN(x88, 88), x88);
    const U256 x220 = feMul(feSqrN(x176, 44), x44);
    const U256 x223 = feMul(feSqrN(x220, 3), x3);
    U256 t = feMul(feSqrN(x223, 23), x22);
    t = feMul(feSqrN(t, 5), a);
    t = feMul(feSqrN(t, 3), x2);
    return feMul(feSqrN(t, 2), a);
}

// ---- scalars modulo n (Montgomery form, R = 2^256) ------------------------

struct ScalarCtx {
    U256 n, r2, one;  // one = R mod n
    uint64_t n0inv;   // -n^-1 mod 2^64
    ScalarCtx() : n(orderN()) {
        uint64_t inv = n.w[0];
        for (int i = 0; i < 6; ++i) inv *= 2 - n.w[0] * inv;
        n0inv = 0 - inv;
        U256 zero;
        sub4(one, zero, n);  // 2^256 - n
        r2 = U256::mulMod(n, one, one);
    }
};

const ScalarCtx& scalarCtx() {
    static const ScalarCtx ctx;
    return ctx;
}

// a * b / R mod n; needs a * b < n * R (one factor below n).
U256 montMul(const ScalarCtx& c, const U256& a, const U256& b) {
    uint64_t t[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        u128 acc = 0;
        for (int j = 0; j < 4; ++j) {
            acc += u128(a.w[j]) * b.w[i] + t[j];
            t[j] = uint64_t(acc);
            acc >>= 64;
        }
        acc += t[4];
        t[4] = uint64_t(acc);
        t[5] = uint64_t(acc >> 64);
        const uint64_t m = t[0] * c.n0inv;
        acc = u128(m) * c.n.w[0] + t[0];
        acc >>= 64;
        for (int j = 1; j < 4; ++j) {
            acc += u128(m) * c.n.w[j] + t[j];
            t[j - 1] = uint64_t(acc);
            acc >>= 64;
        }
        acc += t[4];
        t[3] = uint64_t(acc);
        t[4] = t[5] + uint64_t(acc >> 64);
    }
    U256 r{{t[0], t[1], t[2], t[3]}}, s;
    const uint64_t borrow = sub4(s, r, c.n);
    // result < 2n: take r - n unless r < n (no top limb and a borrow)
    cmov(r, s, maskOf(t[4] | (borrow ^ 1)));
    return r;
}

// a * b mod n for a < n and any b.
U256 scalarMul(const U256& a, const U256& b) {
    const ScalarCtx& c = scalarCtx();
    return montMul(c, montMul(c, a, b), c.r2);
}

// a^-1 mod m for an odd modulus m and 0 < a < m (0 for 0), by the binary
// extended Euclidean algorithm. Its steps depend on a: it only ever sees a
// secret times a secret blinding factor, a uniform value that tells nothing
// of the secret (see ecdsaSign).
U256 invVarTime(const U256& m, const U256& a) {
    if (a.isZero()) return U256{};
    uint64_t inv = m.w[0];  // m^-1 mod 2^64 by Newton's steps, then negated
    for (int i = 0; i < 6; ++i) inv *= 2 - m.w[0] * inv;
    const uint64_t negInv = 0 - inv;
    // Strips the zeros at the bottom of y (odd in the end) and divides x by
    // as many twos mod m: x + q m with q below 2^j is a multiple of 2^j, and
    // (x + q m) / 2^j stays below m.
    auto strip = [&](U256& y, U256& x) {
        while (!(y.w[0] & 1)) {
            const int j = y.w[0] ? __builtin_ctzll(y.w[0]) : 63;
            for (int i = 0; i < 3; ++i) y.w[i] = (y.w[i] >> j) | (y.w[i + 1] << (64 - j));
            y.w[3] >>= j;
            const uint64_t q = (x.w[0] * negInv) & ((uint64_t(1) << j) - 1);
            uint64_t r[5];
            u128 acc = 0;
            for (int i = 0; i < 4; ++i) {
                acc += u128(q) * m.w[i] + x.w[i];
                r[i] = uint64_t(acc);
                acc >>= 64;
            }
            r[4] = uint64_t(acc);
            for (int i = 0; i < 4; ++i) x.w[i] = (r[i] >> j) | (r[i + 1] << (64 - j));
        }
    };
    // x1 a = u and x2 a = v (mod m) throughout, u and v odd after each
    // strip; the larger loses the smaller until one of them is gcd(a, m) = 1.
    U256 u = a, v = m, x1{{1, 0, 0, 0}}, x2{};
    const U256 one{{1, 0, 0, 0}};
    strip(u, x1);
    for (;;) {
        if (u == one) return x1;
        if (v == one) return x2;
        if (u == v) return U256{};  // a and m had a common factor
        if (u256Less(v, u)) {
            sub4(u, u, v);
            x1 = U256::subMod(m, x1, x2);
            strip(u, x1);
        } else {
            sub4(v, v, u);
            x2 = U256::subMod(m, x2, x1);
            strip(v, x2);
        }
    }
}

// 32 bytes read as a number mod m (m above 2^255), never 0: a blinding factor.
U256 blindingFactor(const Bytes& bytes, const U256& m) {
    U256 b = u256FromBytes(bytes), t;
    const uint64_t borrow = sub4(t, b, m);
    cmov(b, t, maskOf(borrow ^ 1));
    cmov(b, U256{{1, 0, 0, 0}}, zeroMask(b));
    return b;
}

// ---- generator table ------------------------------------------------------

struct AffineFe {
    U256 x, y;
};

// A scalar below 2^256 as 52 signed digits in base 32, each in -15..16:
// row i, column j-1 holds j * 32^i * G, and a negative digit takes the
// entry's negation. Against 4-bit digits (64 rows of 15) that is twelve
// additions fewer for a table of about the same size.
constexpr int genRows = 52, genCols = 16;

struct GenTable {
    AffineFe e[genRows][genCols];
};

GenTable* buildGenTable() {
    auto* tab = new GenTable;
    std::vector<EcPoint> pts;
    pts.reserve(genRows * genCols);
    EcPoint base;
    const AffinePoint g = secpGenerator();
    base.X = g.x;
    base.Y = g.y;
    base.Z = U256{{1, 0, 0, 0}};
    base.infinity = false;
    for (int i = 0; i < genRows; ++i) {
        EcPoint acc = base;
        pts.push_back(acc);
        for (int j = 2; j <= genCols; ++j) {
            acc = pointAdd(acc, base);
            pts.push_back(acc);
        }
        base = pointDouble(acc);  // 32 * base
    }
    // one inversion for all Z (Montgomery's trick)
    std::vector<U256> prefix(pts.size());
    U256 run{{1, 0, 0, 0}};
    for (size_t i = 0; i < pts.size(); ++i) {
        prefix[i] = run;
        run = feMul(run, pts[i].Z);
    }
    U256 inv = feInv(run);
    for (size_t i = pts.size(); i-- > 0;) {
        const U256 zi = feMul(inv, prefix[i]);
        inv = feMul(inv, pts[i].Z);
        const U256 zi2 = feSqr(zi);
        AffineFe& out = tab->e[i / genCols][i % genCols];
        out.x = feMul(pts[i].X, zi2);
        out.y = feMul(pts[i].Y, feMul(zi2, zi));
    }
    return tab;
}

const GenTable& genTable() {
    static const std::unique_ptr<GenTable> tab(buildGenTable());
    return *tab;
}

struct JacFe {
    U256 x, y, z;
};

// a + b with b affine; a and b neither equal nor opposite nor at infinity
// (the caller's digit order rules that out and masks the infinity cases).
JacFe addMixed(const JacFe& a, const AffineFe& b) {
    const U256 z2 = feSqr(a.z);
    const U256 u2 = feMul(b.x, z2);
    const U256 s2 = feMul(b.y, feMul(z2, a.z));
    const U256 h = feSub(u2, a.x);
    const U256 r = feSub(s2, a.y);
    const U256 h2 = feSqr(h);
    const U256 h3 = feMul(h2, h);
    const U256 u1h2 = feMul(a.x, h2);
    JacFe out;
    out.x = feSub(feSub(feSqr(r), h3), feAdd(u1h2, u1h2));
    out.y = feSub(feMul(r, feSub(u1h2, out.x)), feMul(a.y, h3));
    out.z = feMul(a.z, h);
    return out;
}

// Five bits of k from bit `at` up (the positions are public).
inline uint64_t bitsAt(const U256& k, int at) {
    const int limb = at >> 6, off = at & 63;
    uint64_t v = k.w[limb] >> off;
    if (off > 59 && limb < 3) v |= k.w[limb + 1] << (64 - off);
    return v & 31;
}

// k x G for k < n; infinity (k = 0) is reported through `isInfinity`.
//
// The running sum after row i is s G with |s| <= 16 (32^(i+1) - 1) / 31,
// and the entry added next is d 32^(i+1) G with 1 <= |d| <= 16, so the two
// points are never equal or opposite: s -+ d 32^(i+1) is below n in size
// and not 0 for every row but the last, whose digit is 0..2 (k < 2^256) and
// positive, where s - d 2^255 = -n would need k = 2^256 - n, a number whose
// top digit is 0.
JacFe mulGen(const U256& k, uint64_t& isInfinity) {
    const GenTable& tab = genTable();
    const U256& p = secpFieldPrime();
    JacFe acc{U256{}, U256{}, U256{{1, 0, 0, 0}}};
    uint64_t accInf = ~uint64_t(0);
    uint64_t carry = 0;
    for (int i = 0; i < genRows; ++i) {
        // w in 0..32; above 16 it becomes w - 32 and carries one into the next digit
        const uint64_t w = bitsAt(k, 5 * i) + carry;
        const uint64_t negative = maskOf((16 - w) >> 63);
        const uint64_t digit = (w & ~negative) | ((32 - w) & negative);
        carry = negative & 1;
        AffineFe pick{};
        for (uint64_t j = 0; j < genCols; ++j) {
            const uint64_t x = digit ^ (j + 1);
            const uint64_t m = maskOf(((x | (0 - x)) >> 63) ^ 1);
            cmov(pick.x, tab.e[i][j].x, m);
            cmov(pick.y, tab.e[i][j].y, m);
        }
        U256 flipped;
        sub4(flipped, p, pick.y);  // p - y; y is never 0 on this curve
        cmov(pick.y, flipped, negative);
        const JacFe sum = addMixed(acc, pick);
        const uint64_t digitZero = maskOf(((digit | (0 - digit)) >> 63) ^ 1);
        const JacFe asJac{pick.x, pick.y, U256{{1, 0, 0, 0}}};
        // digit 0: keep acc; acc at infinity: take the entry; else the sum
        JacFe next = sum;
        cmov(next.x, asJac.x, accInf); cmov(next.y, asJac.y, accInf); cmov(next.z, asJac.z, accInf);
        cmov(next.x, acc.x, digitZero); cmov(next.y, acc.y, digitZero); cmov(next.z, acc.z, digitZero);
        acc = next;
        accInf &= digitZero;
    }
    isInfinity = accInf;
    return acc;
}

// k mod n for any 256-bit k (one conditional subtraction suffices).
U256 reduceN(const U256& k) {
    U256 t;
    const uint64_t borrow = sub4(t, k, orderN());
    U256 r = k;
    cmov(r, t, maskOf(borrow ^ 1));
    return r;
}

}  // namespace

// ---- U256 -----------------------------------------------------------------

U256 U256::addMod(const U256& m, const U256& a, const U256& b) {
    U256 r, t;
    const uint64_t carry = add4(r, a, b);
    const uint64_t borrow = sub4(t, r, m);
    cmov(r, t, maskOf(carry | (borrow ^ 1)));
    return r;
}

U256 U256::subMod(const U256& m, const U256& a, const U256& b) {
    U256 r, t;
    const uint64_t borrow = sub4(r, a, b);
    add4(t, r, m);
    cmov(r, t, maskOf(borrow));
    return r;
}

U256 U256::mulMod(const U256& m, const U256& a, const U256& b) {
    uint64_t prod[8];
    mul512(a, b, prod);
    // shift-and-subtract from bit 511 down: exact for any modulus, no tables
    U256 r;
    for (int bit = 511; bit >= 0; --bit) {
        const uint64_t out = r.w[3] >> 63;
        for (int i = 3; i > 0; --i) r.w[i] = (r.w[i] << 1) | (r.w[i - 1] >> 63);
        r.w[0] = (r.w[0] << 1) | ((prod[bit >> 6] >> (bit & 63)) & 1);
        U256 t;
        const uint64_t borrow = sub4(t, r, m);
        cmov(r, t, maskOf(out | (borrow ^ 1)));
    }
    return r;
}

Bytes U256::toBytes() const {
    Bytes out(32);
    for (int i = 0; i < 32; ++i) out[31 - i] = uint8_t(w[i / 8] >> (8 * (i % 8)));
    return out;
}

U256 u256FromBytes(const uint8_t* data, size_t size) {
    U256 r;
    if (size > 32) {
        data += size - 32;
        size = 32;
    }
    for (size_t i = 0; i < size; ++i) {
        const size_t pos = size - 1 - i;  // byte i from the end
        r.w[i / 8] |= uint64_t(data[pos]) << (8 * (i % 8));
    }
    return r;
}

U256 u256FromHex(const char* hex) {
    U256 r;
    for (const char* p = hex; *p; ++p) {
        const char c = *p;
        const uint64_t d = c >= 'a' ? uint64_t(c - 'a' + 10) : c >= 'A' ? uint64_t(c - 'A' + 10) : uint64_t(c - '0');
        for (int i = 3; i > 0; --i) r.w[i] = (r.w[i] << 4) | (r.w[i - 1] >> 60);
        r.w[0] = (r.w[0] << 4) | (d & 15);
    }
    return r;
}

bool u256Less(const U256& a, const U256& b) { return ltMask(a, b) != 0; }

// ---- curve ----------------------------------------------------------------

const U256& secpFieldPrime() {
    static const U256 p = u256FromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");
    return p;
}

U256 secpParams() { return orderN(); }

AffinePoint secpGenerator() {
    AffinePoint g;
    g.x = u256FromHex("79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798");
    g.y = u256FromHex("483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8");
    g.infinity = false;
    return g;
}

EcPoint pointDouble(const EcPoint& a) {
    if (a.infinity || a.Y.isZero()) return EcPoint{};
    const U256 y2 = feSqr(a.Y);
    const U256 xy2 = feMul(a.X, y2);
    const U256 s = feAdd(feAdd(xy2, xy2), feAdd(xy2, xy2));
    const U256 x2 = feSqr(a.X);
    const U256 m = feAdd(feAdd(x2, x2), x2);
    const U256 y4 = feSqr(y2);
    const U256 y4x2 = feAdd(y4, y4), y4x4 = feAdd(y4x2, y4x2), y4x8 = feAdd(y4x4, y4x4);
    EcPoint r;
    r.X = feSub(feSqr(m), feAdd(s, s));
    r.Y = feSub(feMul(m, feSub(s, r.X)), y4x8);
    const U256 yz = feMul(a.Y, a.Z);
    r.Z = feAdd(yz, yz);
    r.infinity = false;
    return r;
}

EcPoint pointAdd(const EcPoint& a, const EcPoint& b) {
    if (a.infinity) return b;
    if (b.infinity) return a;
    const U256 z1s = feSqr(a.Z), z2s = feSqr(b.Z);
    const U256 u1 = feMul(a.X, z2s), u2 = feMul(b.X, z1s);
    const U256 s1 = feMul(a.Y, feMul(z2s, b.Z)), s2 = feMul(b.Y, feMul(z1s, a.Z));
    if (u1 == u2) {
        if (!(s1 == s2)) return EcPoint{};
        return pointDouble(a);
    }
    const U256 h = feSub(u2, u1), r = feSub(s2, s1);
    const U256 h2 = feSqr(h), h3 = feMul(h2, h);
    const U256 u1h2 = feMul(u1, h2);
    EcPoint out;
    out.X = feSub(feSub(feSqr(r), h3), feAdd(u1h2, u1h2));
    out.Y = feSub(feMul(r, feSub(u1h2, out.X)), feMul(s1, h3));
    out.Z = feMul(feMul(a.Z, b.Z), h);
    out.infinity = false;
    return out;
}

AffinePoint toAffine(const EcPoint& a) {
    AffinePoint r;
    if (a.infinity || a.Z.isZero()) return r;
    const U256 zi = feInv(a.Z), zi2 = feSqr(zi);
    r.x = feMul(a.X, zi2);
    r.y = feMul(a.Y, feMul(zi2, zi));
    r.infinity = false;
    return r;
}

AffinePoint secpPublicKey(const U256& k) {
    uint64_t inf = 0;
    const JacFe j = mulGen(reduceN(k), inf);
    AffinePoint r;
    if (inf) return r;  // k is 0 mod n: the result itself says so
    const U256 zi = feInv(j.z), zi2 = feSqr(zi);
    r.x = feMul(j.x, zi2);
    r.y = feMul(j.y, feMul(zi2, zi));
    r.infinity = false;
    return r;
}

Bytes secpCompressed(const AffinePoint& pt) {
    if (pt.infinity) return {};
    Bytes out = pt.x.toBytes();
    out.insert(out.begin(), uint8_t(0x02 | (pt.y.w[0] & 1)));
    return out;
}

EcdsaSig ecdsaSign(const Bytes& hash32, const Bytes& privKey32) {
    const U256& n = orderN();
    const U256 d = u256FromBytes(privKey32);
    // 0 or n and above is no key: with 0 the signature verifies under no
    // public key, and with a zero hash as well s is 0 for every nonce, so the
    // loop below would never end. The branch tells only that the key is bad.
    // A longer input names a number of 2^256 or more unless its head is zero.
    uint8_t head = 0;
    for (size_t i = 0; i + 32 < privKey32.size(); ++i) head |= privKey32[i];
    if ((zeroMask(d) | ~ltMask(d, n)) != 0 || head != 0) {
        EcdsaSig refused;
        refused.v = 0;
        return refused;
    }
    U256 h1 = u256FromBytes(hash32);
    while (!u256Less(h1, n)) sub4(h1, h1, n);  // the hash is public
    const Bytes x = d.toBytes(), h = h1.toBytes();

    // RFC 6979 section 3.2 with HMAC-SHA256, qlen = 256
    Bytes v(32, 0x01), k(32, 0x00);
    auto seeded = [&](uint8_t sep) {
        Bytes m = v;
        m.push_back(sep);
        m.insert(m.end(), x.begin(), x.end());
        m.insert(m.end(), h.begin(), h.end());
        return m;
    };
    k = hmac(false, k, seeded(0x00));
    v = hmac(false, k, v);
    k = hmac(false, k, seeded(0x01));
    v = hmac(false, k, v);

    U256 half = n;
    for (int i = 0; i < 3; ++i) half.w[i] = (half.w[i] >> 1) | (half.w[i + 1] << 63);
    half.w[3] >>= 1;

    for (;;) {
        v = hmac(false, k, v);
        const U256 nonce = u256FromBytes(v);
        // a nonce of 0 or >= n turns up with probability about 2^-128: this
        // branch tells nothing about the nonce that is used
        if ((~zeroMask(nonce) & ltMask(nonce, n)) != 0) {
            uint64_t inf = 0;
            const JacFe j = mulGen(nonce, inf);
            const U256 zi = feInv(j.z), zi2 = feSqr(zi);
            const U256 rx = feMul(j.x, zi2), ry = feMul(j.y, feMul(zi2, zi));
            U256 r = rx;
            const bool xHigh = !u256Less(r, n);
            if (xHigh) sub4(r, r, n);
            if (!r.isZero()) {
                // The nonce's inverse is taken in variable time of k b, for a
                // blinding factor b drawn from the nonce's HMAC state (which
                // only the key's holder can compute; the state itself stays
                // as RFC 6979 has it): k b is uniform whatever k is.
                Bytes seed = v;
                seed.push_back(0x02);
                const U256 b = blindingFactor(hmac(false, k, seed), n);
                const U256 kInv = scalarMul(b, invVarTime(n, scalarMul(nonce, b)));
                const U256 sum = U256::addMod(n, h1, scalarMul(r, d));
                U256 s = scalarMul(kInv, sum);
                int recId = int(ry.w[0] & 1) | (xHigh ? 2 : 0);
                if (u256Less(half, s)) {  // low-S form; s is public
                    sub4(s, n, s);
                    recId ^= 1;
                }
                if (!s.isZero()) {
                    EcdsaSig sig;
                    sig.r = r.toBytes();
                    sig.s = s.toBytes();
                    sig.v = 27 + recId;
                    return sig;
                }
            }
        }
        Bytes m = v;
        m.push_back(0x00);
        k = hmac(false, k, m);
        v = hmac(false, k, v);
    }
}

// ---- verification (public values only) -----------------------------------

namespace {

// a^e mod p, square and multiply over the bits of e (public exponents).
U256 fePow(const U256& a, const U256& e) {
    U256 r{{1, 0, 0, 0}};
    for (int i = 255; i >= 0; --i) {
        r = feSqr(r);
        if (e.bit(i)) r = feMul(r, a);
    }
    return r;
}

U256 curveRight(const U256& x) {   // x^3 + 7
    return feAdd(feMul(feSqr(x), x), U256{{7, 0, 0, 0}});
}

EcPoint jacobian(const AffinePoint& a) {
    EcPoint j;
    if (a.infinity) return j;
    j.X = a.x;
    j.Y = a.y;
    j.Z = U256{{1, 0, 0, 0}};
    j.infinity = false;
    return j;
}

// k x P by doubling and adding from the top bit.
EcPoint mulPoint(const U256& k, const EcPoint& p) {
    EcPoint r;
    for (int i = 255; i >= 0; --i) {
        r = pointDouble(r);
        if (k.bit(i)) r = pointAdd(r, p);
    }
    return r;
}

}  // namespace

AffinePoint secpPointOf(const Bytes& key) {
    AffinePoint none;
    const U256& p = secpFieldPrime();
    if (key.size() == 65 && key[0] == 0x04) {
        AffinePoint pt;
        pt.x = u256FromBytes(key.data() + 1, 32);
        pt.y = u256FromBytes(key.data() + 33, 32);
        if (!u256Less(pt.x, p) || !u256Less(pt.y, p)) return none;
        if (!(feSqr(pt.y) == curveRight(pt.x))) return none;
        pt.infinity = false;
        return pt;
    }
    if (key.size() == 33 && (key[0] == 0x02 || key[0] == 0x03)) {
        AffinePoint pt;
        pt.x = u256FromBytes(key.data() + 1, 32);
        if (!u256Less(pt.x, p)) return none;
        const U256 right = curveRight(pt.x);
        // p = 3 mod 4: a square root of a square is its power (p + 1) / 4.
        U256 e = p;
        e.w[0] += 1;   // p is odd and below 2^256 - 1: no carry
        for (int i = 0; i < 3; ++i) e.w[i] = (e.w[i] >> 2) | (e.w[i + 1] << 62);
        e.w[3] >>= 2;
        U256 y = fePow(right, e);
        if (!(feSqr(y) == right)) return none;
        if ((y.w[0] & 1) != (key[0] & 1u)) y = feSub(U256{}, y);
        pt.y = y;
        pt.infinity = false;
        return pt;
    }
    return none;
}

bool ecdsaVerify(const Bytes& hash32, const Bytes& sig64, const Bytes& publicKey) {
    if (hash32.size() != 32 || sig64.size() != 64) return false;
    const U256& n = orderN();
    const U256 r = u256FromBytes(sig64.data(), 32), s = u256FromBytes(sig64.data() + 32, 32);
    if (r.isZero() || s.isZero() || !u256Less(r, n) || !u256Less(s, n)) return false;
    const AffinePoint q = secpPointOf(publicKey);
    if (q.infinity) return false;
    U256 z = u256FromBytes(hash32);
    if (!u256Less(z, n)) sub4(z, z, n);
    const U256 w = invVarTime(n, s);
    const U256 u1 = U256::mulMod(n, z, w), u2 = U256::mulMod(n, r, w);
    const AffinePoint sum =
        toAffine(pointAdd(mulPoint(u1, jacobian(secpGenerator())), mulPoint(u2, jacobian(q))));
    if (sum.infinity) return false;
    U256 x = sum.x;   // below p, which is below 2n: one subtraction reduces it
    if (!u256Less(x, n)) sub4(x, x, n);
    return x == r;
}
