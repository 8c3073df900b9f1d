#include "signer/goldilocks.h"

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

u64 maskOf(bool b) { return 0 - u64(b); }

}  // namespace

Gf gfPow(Gf a, u64 e) {
    Gf r{1};
    for (int i = 63; i >= 0; --i) {
        r = gfSquare(r);
        r = gfSelect(maskOf((e >> i) & 1), r, gfMul(r, a));
    }
    return r;
}

Gf gfInverse(Gf a) { return gfPow(a, gfP - 2); }

Gf gfLegendre(Gf a) { return gfPow(a, (gfP - 1) / 2); }

u64 gfZeroMask(Gf a) { return maskOf(a.v == 0); }

Gf gfSelect(u64 mask, Gf whenZero, Gf whenOnes) { return Gf{whenZero.v ^ (mask & (whenZero.v ^ whenOnes.v))}; }

void gfToBytes(Gf a, std::uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = std::uint8_t(a.v >> (8 * i));
}

std::optional<Gf> gfFromBytes(const std::uint8_t in[8]) {
    u64 v = 0;
    for (int i = 0; i < 8; ++i) v |= u64(in[i]) << (8 * i);
    if (v >= gfP) return std::nullopt;
    return Gf{v};
}

// ---- the quintic extension -------------------------------------------------

namespace {

// z^5 = 3: a product's terms of degree 5..8 come back times 3 at degree 0..3.
constexpr u64 extensionW = 3;

// Powers of 3^((p-1)/5) that z^i takes under the k-th Frobenius map:
// (z^i)^(p^k) = z^i (z^5)^(i (p^k - 1)/5).
struct FrobeniusTable {
    Gf f[5][5];
    FrobeniusTable() {
        const Gf omega = gfPow(Gf{extensionW}, (gfP - 1) / 5);
        for (int k = 0; k < 5; ++k) {
            const Gf step = gfPow(omega, u64(k));
            Gf acc{1};
            for (int i = 0; i < 5; ++i) {
                f[k][i] = acc;
                acc = gfMul(acc, step);
            }
        }
    }
};

const FrobeniusTable& frobenius() {
    // (p^k - 1)/5 = ((p - 1)/5)(1 + p + ... + p^(k-1)), and omega^p = omega
    // since omega lies in Fp: 3^((p^k - 1)/5) = omega^k, and z^i takes its
    // i-th power.
    static const FrobeniusTable table;
    return table;
}

// Multi-limb exponents for the square root (p^5 - 1 = 2^32 q, q odd).
using Limbs = std::array<u64, 5>;

bool limbBit(const Limbs& e, int i) { return (e[i >> 6] >> (i & 63)) & 1; }

Gf5 powLimbs(const Gf5& a, const Limbs& e) {
    Gf5 r = gf5Small(1);
    for (int i = 319; i >= 0; --i) {
        r = gf5Square(r);
        if (limbBit(e, i)) r = gf5Mul(r, a);
    }
    return r;
}

struct SqrtExponents {
    Limbs q{}, qPlus1Half{};
    SqrtExponents() {
        // p^5 in six limbs, then minus 1 and shifted right by 32.
        std::array<u64, 6> n{1, 0, 0, 0, 0, 0};
        for (int k = 0; k < 5; ++k) {
            u64 carry = 0;
            for (auto& limb : n) {
                const u128 t = u128(limb) * gfP + carry;
                limb = u64(t);
                carry = u64(t >> 64);
            }
        }
        n[0] -= 1;  // p^5 is odd: no borrow
        for (int i = 0; i < 5; ++i) q[i] = (n[i] >> 32) | (n[i + 1] << 32);
        // (q + 1)/2: q is odd, so this is q >> 1 plus one.
        for (int i = 0; i < 5; ++i) qPlus1Half[i] = (q[i] >> 1) | (i < 4 ? q[i + 1] << 63 : 0);
        for (auto& limb : qPlus1Half)
            if (++limb != 0) break;
    }
};

const SqrtExponents& sqrtExponents() {
    static const SqrtExponents e;
    return e;
}

}  // namespace

Gf5 gf5Add(const Gf5& a, const Gf5& b) {
    Gf5 r;
    for (int i = 0; i < 5; ++i) r.c[i] = gfAdd(a.c[i], b.c[i]);
    return r;
}

Gf5 gf5Sub(const Gf5& a, const Gf5& b) {
    Gf5 r;
    for (int i = 0; i < 5; ++i) r.c[i] = gfSub(a.c[i], b.c[i]);
    return r;
}

Gf5 gf5Neg(const Gf5& a) { return gf5Sub(Gf5{}, a); }

namespace {

// x mod p for x = low + 2^128 top (top below 2^64): 2^128 = -2^32 (mod p).
Gf reduceWide(u128 low, u64 top) { return gfSub(gfReduce128(low), gfReduce(top << 32)); }

Gf times3(Gf a) { return gfAdd(gfAdd(a, a), a); }

// Adds t to the 192-bit sum (low, top).
inline void accumulate(u128& low, u64& top, u128 t) {
    low += t;
    top += u64(low < t);
}

}  // namespace

Gf5 gf5Mul(const Gf5& a, const Gf5& b) {
    // Each coefficient is a sum of five products below p^2, the terms that
    // wrap around taking the factor 3 (z^5 = 3) from b. The sums are kept in
    // three 64-bit words and reduced once.
    VD_COUNT_GF_PRODUCTS(25);
    const u64 a0 = a.c[0].v, a1 = a.c[1].v, a2 = a.c[2].v, a3 = a.c[3].v, a4 = a.c[4].v;
    const u64 b0 = b.c[0].v, b1 = b.c[1].v, b2 = b.c[2].v, b3 = b.c[3].v, b4 = b.c[4].v;
    const u64 t1 = times3(b.c[1]).v, t2 = times3(b.c[2]).v, t3 = times3(b.c[3]).v, t4 = times3(b.c[4]).v;
    Gf5 r;
    u128 low;
    u64 top;
    low = u128(a0) * b0, top = 0;
    accumulate(low, top, u128(a1) * t4);
    accumulate(low, top, u128(a2) * t3);
    accumulate(low, top, u128(a3) * t2);
    accumulate(low, top, u128(a4) * t1);
    r.c[0] = reduceWide(low, top);
    low = u128(a0) * b1, top = 0;
    accumulate(low, top, u128(a1) * b0);
    accumulate(low, top, u128(a2) * t4);
    accumulate(low, top, u128(a3) * t3);
    accumulate(low, top, u128(a4) * t2);
    r.c[1] = reduceWide(low, top);
    low = u128(a0) * b2, top = 0;
    accumulate(low, top, u128(a1) * b1);
    accumulate(low, top, u128(a2) * b0);
    accumulate(low, top, u128(a3) * t4);
    accumulate(low, top, u128(a4) * t3);
    r.c[2] = reduceWide(low, top);
    low = u128(a0) * b3, top = 0;
    accumulate(low, top, u128(a1) * b2);
    accumulate(low, top, u128(a2) * b1);
    accumulate(low, top, u128(a3) * b0);
    accumulate(low, top, u128(a4) * t4);
    r.c[3] = reduceWide(low, top);
    low = u128(a0) * b4, top = 0;
    accumulate(low, top, u128(a1) * b3);
    accumulate(low, top, u128(a2) * b2);
    accumulate(low, top, u128(a3) * b1);
    accumulate(low, top, u128(a4) * b0);
    r.c[4] = reduceWide(low, top);
    return r;
}

Gf5 gf5Square(const Gf5& a) {
    // The cross products once, doubled: 15 products instead of 25.
    VD_COUNT_GF_PRODUCTS(15);
    const u64 a0 = a.c[0].v, a1 = a.c[1].v, a2 = a.c[2].v, a3 = a.c[3].v, a4 = a.c[4].v;
    const u64 d0 = gfAdd(a.c[0], a.c[0]).v, d1 = gfAdd(a.c[1], a.c[1]).v, d2 = gfAdd(a.c[2], a.c[2]).v;
    const u64 s3 = times3(a.c[3]).v, s4 = times3(a.c[4]).v;  // times 3: they wrap
    const u64 d3s = gfAdd(Gf{s3}, Gf{s3}).v;
    Gf5 r;
    u128 low;
    u64 top;
    // c0 = a0^2 + 3 (2 a1 a4 + 2 a2 a3)
    low = u128(a0) * a0, top = 0;
    accumulate(low, top, u128(d1) * s4);
    accumulate(low, top, u128(d2) * s3);
    r.c[0] = reduceWide(low, top);
    // c1 = 2 a0 a1 + 3 (2 a2 a4 + a3^2)
    low = u128(d0) * a1, top = 0;
    accumulate(low, top, u128(d2) * s4);
    accumulate(low, top, u128(a3) * s3);
    r.c[1] = reduceWide(low, top);
    // c2 = 2 a0 a2 + a1^2 + 3 (2 a3 a4)
    low = u128(d0) * a2, top = 0;
    accumulate(low, top, u128(a1) * a1);
    accumulate(low, top, u128(d3s) * a4);
    r.c[2] = reduceWide(low, top);
    // c3 = 2 a0 a3 + 2 a1 a2 + 3 a4^2
    low = u128(d0) * a3, top = 0;
    accumulate(low, top, u128(d1) * a2);
    accumulate(low, top, u128(a4) * s4);
    r.c[3] = reduceWide(low, top);
    // c4 = 2 a0 a4 + 2 a1 a3 + a2^2
    low = u128(d0) * a4, top = 0;
    accumulate(low, top, u128(d1) * a3);
    accumulate(low, top, u128(a2) * a2);
    r.c[4] = reduceWide(low, top);
    return r;
}

Gf5 gf5MulSmall(const Gf5& a, Gf k) {
    Gf5 r;
    for (int i = 0; i < 5; ++i) r.c[i] = gfMul(a.c[i], k);
    return r;
}

Gf5 gf5Half(const Gf5& a) { return gf5MulSmall(a, Gf{(gfP + 1) / 2}); }

Gf5 gf5Frobenius(const Gf5& a, int k) {
    const FrobeniusTable& t = frobenius();
    Gf5 r;
    for (int i = 0; i < 5; ++i) r.c[i] = gfMul(a.c[i], t.f[k % 5][i]);
    return r;
}

namespace {

// a^(p + p^2 + p^3 + p^4), from two Frobenius steps and two products.
Gf5 normCofactor(const Gf5& a) {
    const Gf5 t = gf5Mul(gf5Frobenius(a, 1), gf5Frobenius(a, 2));  // a^(p + p^2)
    return gf5Mul(t, gf5Frobenius(t, 2));                            // times a^(p^3 + p^4)
}

// a r when that product lies in Fp: only its constant coefficient.
Gf constantOfProduct(const Gf5& a, const Gf5& r) {
    Gf n = gfMul(a.c[0], r.c[0]);
    for (int i = 1; i < 5; ++i) n = gfAdd(n, gfMul(gfMul(a.c[i], r.c[5 - i]), Gf{extensionW}));
    return n;
}

}  // namespace

Gf gf5Norm(const Gf5& a) { return constantOfProduct(a, normCofactor(a)); }

Gf5 gf5Pow(const Gf5& a, u64 e) {
    Gf5 r = gf5Small(1);
    for (int i = 63; i >= 0; --i) {
        r = gf5Square(r);
        r = gf5Select(maskOf((e >> i) & 1), r, gf5Mul(r, a));
    }
    return r;
}

Gf5 gf5Inverse(const Gf5& a) {
    // a^-1 = a^(p + .. + p^4) / N(a), the norm being an element of Fp.
    const Gf5 r = normCofactor(a);
    return gf5MulSmall(r, gfInverse(constantOfProduct(a, r)));
}

Gf gf5Legendre(const Gf5& a) { return gfLegendre(gf5Norm(a)); }

std::optional<Gf5> gf5Sqrt(const Gf5& a) {
    if (gf5ZeroMask(a)) return Gf5{};
    if (gf5Legendre(a) != Gf{1}) return std::nullopt;
    // Tonelli-Shanks over the 2^32 part of the group order; 7 generates
    // Fp* and stays a non-square in the extension (its norm is 7^5).
    const SqrtExponents& e = sqrtExponents();
    int m = 32;
    Gf5 c = powLimbs(gf5Small(7), e.q);
    Gf5 t = powLimbs(a, e.q);
    Gf5 r = powLimbs(a, e.qPlus1Half);
    const Gf5 one = gf5Small(1);
    while (!(t == one)) {
        int i = 0;
        Gf5 t2 = t;
        while (!(t2 == one)) {
            t2 = gf5Square(t2);
            if (++i == m) return std::nullopt;
        }
        Gf5 b = c;
        for (int j = 0; j < m - i - 1; ++j) b = gf5Square(b);
        m = i;
        c = gf5Square(b);
        t = gf5Mul(t, c);
        r = gf5Mul(r, b);
    }
    return r;
}

u64 gf5ZeroMask(const Gf5& a) {
    u64 any = 0;
    for (const Gf& x : a.c) any |= x.v;
    return maskOf(any == 0);
}

Gf5 gf5Select(u64 mask, const Gf5& whenZero, const Gf5& whenOnes) {
    Gf5 r;
    for (int i = 0; i < 5; ++i) r.c[i] = gfSelect(mask, whenZero.c[i], whenOnes.c[i]);
    return r;
}

void gf5ToBytes(const Gf5& a, std::uint8_t out[40]) {
    for (int i = 0; i < 5; ++i) gfToBytes(a.c[i], out + 8 * i);
}

std::optional<Gf5> gf5FromBytes(const std::uint8_t in[40]) {
    Gf5 r;
    for (int i = 0; i < 5; ++i) {
        const auto x = gfFromBytes(in + 8 * i);
        if (!x) return std::nullopt;
        r.c[i] = *x;
    }
    return r;
}
