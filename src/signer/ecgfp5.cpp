#include "signer/ecgfp5.h"

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

u64 maskOf(bool b) { return 0 - u64(b); }

// ---- curve constants -------------------------------------------------------

// y^2 = x (x^2 + a x + b) with a = 2, b = 263 z. With x = X - a/3 it reads
// Y^2 = X^3 + A X + B, A = b - a^2/3, B = a (2 a^2 - 9 b)/27.
struct Constants {
    Gf5 a, b, aThird, bigA;
    Constants() {
        a = gf5Small(2);
        b = Gf5{{Gf{}, Gf{263}, Gf{}, Gf{}, Gf{}}};
        const Gf inv3 = gfInverse(Gf{3});
        aThird = gf5MulSmall(a, inv3);
        bigA = gf5Sub(b, gf5MulSmall(gf5Square(a), inv3));
    }
};

const Constants& constants();

CurvePoint select(u64 mask, const CurvePoint& whenZero, const CurvePoint& whenOnes) {
    return CurvePoint{gf5Select(mask, whenZero.x, whenOnes.x), gf5Select(mask, whenZero.y, whenOnes.y),
                      gf5Select(mask, whenZero.z, whenOnes.z)};
}

Gf5 twice(const Gf5& a) { return gf5Add(a, a); }

// The generic sum, wrong where the inputs are equal or one is the neutral
// element; curveAdd picks the right result for those.
CurvePoint addGeneric(const CurvePoint& p, const CurvePoint& q, u64& sameMask) {
    const Gf5 z1z1 = gf5Square(p.z), z2z2 = gf5Square(q.z);
    const Gf5 u1 = gf5Mul(p.x, z2z2), u2 = gf5Mul(q.x, z1z1);
    const Gf5 s1 = gf5Mul(gf5Mul(p.y, q.z), z2z2), s2 = gf5Mul(gf5Mul(q.y, p.z), z1z1);
    const Gf5 h = gf5Sub(u2, u1);
    const Gf5 i = gf5Square(twice(h));
    const Gf5 j = gf5Mul(h, i);
    const Gf5 r = twice(gf5Sub(s2, s1));
    const Gf5 v = gf5Mul(u1, i);
    CurvePoint out;
    out.x = gf5Sub(gf5Sub(gf5Square(r), j), twice(v));
    out.y = gf5Sub(gf5Mul(r, gf5Sub(v, out.x)), twice(gf5Mul(s1, j)));
    out.z = gf5Mul(gf5Sub(gf5Sub(gf5Square(gf5Add(p.z, q.z)), z1z1), z2z2), h);
    sameMask = gf5ZeroMask(h) & gf5ZeroMask(r);
    return out;
}

// p + q where p and q are never equal (nor both the same non-neutral point):
// the scalar multiplications below reach no such pair, as the multiple of
// the point in the running sum always differs from the one added (both stay
// below n). The neutral element on either side is still taken care of.
CurvePoint addDistinct(const CurvePoint& p, const CurvePoint& q) {
    u64 same = 0;
    CurvePoint out = addGeneric(p, q, same);
    out = select(gf5ZeroMask(p.z), out, q);
    out = select(gf5ZeroMask(q.z), out, p);
    return out;
}

// Table lookup that reads every entry: the index never selects an address.
CurvePoint lookup(const std::array<CurvePoint, 16>& table, u64 index) {
    CurvePoint out = table[0];
    for (u64 i = 1; i < 16; ++i) out = select(0 - (((i ^ index) - 1) >> 63), out, table[i]);
    return out;
}

u64 digitAt(const CurveScalar& k, int window) { return (k.w[window / 16] >> (4 * (window % 16))) & 15; }

std::array<CurvePoint, 16> multiples(const CurvePoint& a) {
    std::array<CurvePoint, 16> t;
    t[0] = curveNeutral();
    t[1] = a;
    for (int i = 2; i < 16; ++i) t[i] = (i % 2 == 0) ? curveDouble(t[i / 2]) : curveAdd(t[i - 1], a);
    return t;
}

// An affine table entry; the neutral element has no affine form and is
// marked by a mask instead.
struct Affine {
    Gf5 x, y;
    u64 neutral = 0;
};

Affine lookupAffine(const std::array<Affine, 16>& table, u64 index) {
    Affine out = table[0];
    for (u64 i = 1; i < 16; ++i) {
        const u64 m = 0 - (((i ^ index) - 1) >> 63);
        out.x = gf5Select(m, out.x, table[i].x);
        out.y = gf5Select(m, out.y, table[i].y);
        out.neutral ^= m & (out.neutral ^ table[i].neutral);
    }
    return out;
}

// p + q for an affine q, under the same condition as addDistinct.
CurvePoint addAffine(const CurvePoint& p, const Affine& q) {
    const Gf5 z1z1 = gf5Square(p.z);
    const Gf5 u2 = gf5Mul(q.x, z1z1), s2 = gf5Mul(gf5Mul(q.y, p.z), z1z1);
    const Gf5 h = gf5Sub(u2, p.x);
    const Gf5 hh = gf5Square(h);
    const Gf5 i = twice(twice(hh));
    const Gf5 j = gf5Mul(h, i);
    const Gf5 r = twice(gf5Sub(s2, p.y));
    const Gf5 v = gf5Mul(p.x, i);
    CurvePoint out;
    out.x = gf5Sub(gf5Sub(gf5Square(r), j), twice(v));
    out.y = gf5Sub(gf5Mul(r, gf5Sub(v, out.x)), twice(gf5Mul(p.y, j)));
    out.z = gf5Sub(gf5Sub(gf5Square(gf5Add(p.z, h)), z1z1), hh);
    out = select(gf5ZeroMask(p.z), out, CurvePoint{q.x, q.y, gf5Small(1)});
    out = select(q.neutral, out, p);
    return out;
}

Affine affineOf(const CurvePoint& a) {
    const Gf5 zi = gf5Inverse(a.z);
    const Gf5 zi2 = gf5Square(zi);
    return Affine{gf5Mul(a.x, zi2), gf5Mul(a.y, gf5Mul(zi2, zi)), gf5ZeroMask(a.z)};
}

}  // namespace

CurvePoint curveNeutral() { return CurvePoint{gf5Small(1), gf5Small(1), Gf5{}}; }

CurvePoint curveDouble(const CurvePoint& p) {
    const Constants& k = constants();
    const Gf5 xx = gf5Square(p.x), yy = gf5Square(p.y), zz = gf5Square(p.z);
    const Gf5 yyyy = gf5Square(yy);
    const Gf5 s = twice(gf5Sub(gf5Sub(gf5Square(gf5Add(p.x, yy)), xx), yyyy));
    const Gf5 m = gf5Add(gf5Add(twice(xx), xx), gf5Mul(k.bigA, gf5Square(zz)));
    CurvePoint out;
    out.x = gf5Sub(gf5Square(m), twice(s));
    out.y = gf5Sub(gf5Mul(m, gf5Sub(s, out.x)), twice(twice(twice(yyyy))));
    out.z = gf5Sub(gf5Sub(gf5Square(gf5Add(p.y, p.z)), yy), zz);
    return out;
}

CurvePoint curveAdd(const CurvePoint& p, const CurvePoint& q) {
    u64 same = 0;
    CurvePoint out = addGeneric(p, q, same);
    out = select(same, out, curveDouble(p));
    out = select(gf5ZeroMask(p.z), out, q);
    out = select(gf5ZeroMask(q.z), out, p);
    return out;
}

CurvePoint curveNeg(const CurvePoint& a) { return CurvePoint{a.x, gf5Neg(a.y), a.z}; }

bool curveIsNeutral(const CurvePoint& a) { return gf5ZeroMask(a.z) != 0; }

bool curveEqual(const CurvePoint& a, const CurvePoint& b) {
    // X1 Z2^2 = X2 Z1^2 and Y1 Z2^3 = Y2 Z1^3, or both neutral.
    const Gf5 z1z1 = gf5Square(a.z), z2z2 = gf5Square(b.z);
    const bool na = curveIsNeutral(a), nb = curveIsNeutral(b);
    if (na || nb) return na == nb;
    return gf5Mul(a.x, z2z2) == gf5Mul(b.x, z1z1) &&
           gf5Mul(gf5Mul(a.y, b.z), z2z2) == gf5Mul(gf5Mul(b.y, a.z), z1z1);
}

std::optional<CurvePoint> curveDecode(const Gf5& w) {
    if (gf5ZeroMask(w)) return curveNeutral();
    const Constants& k = constants();
    // The element P + N has x^2 - (w^2 - a) x + b = 0; of the two roots the
    // one that is a square is x(P), and y(P) = -w x(P).
    const Gf5 e = gf5Sub(gf5Square(w), k.a);
    const Gf5 delta = gf5Sub(gf5Square(e), gf5MulSmall(k.b, Gf{4}));
    const auto r = gf5Sqrt(delta);
    if (!r) return std::nullopt;
    const Gf5 x1 = gf5Half(gf5Add(e, *r)), x2 = gf5Half(gf5Sub(e, *r));
    const Gf5 xp = gf5Legendre(x1) == Gf{1} ? x1 : x2;
    return CurvePoint{gf5Add(xp, k.aThird), gf5Neg(gf5Mul(w, xp)), gf5Small(1)};
}

std::optional<CurvePoint> curveDecode(const std::uint8_t in[40]) {
    const auto w = gf5FromBytes(in);
    if (!w) return std::nullopt;
    return curveDecode(*w);
}

Gf5 curveEncode(const CurvePoint& a) {
    // w(P + N) = -y(P)/x(P) = -Y / (Z (X - (a/3) Z^2)); the neutral element
    // (Z = 0) comes out as 0 since the inverse of 0 is 0.
    const Constants& k = constants();
    const Gf5 den = gf5Mul(a.z, gf5Sub(a.x, gf5Mul(k.aThird, gf5Square(a.z))));
    return gf5Neg(gf5Mul(a.y, gf5Inverse(den)));
}

void curveEncode(const CurvePoint& a, std::uint8_t out[40]) { gf5ToBytes(curveEncode(a), out); }

CurvePoint curveMul(const CurvePoint& a, const CurveScalar& k) {
    // Fixed 4-bit windows from the top: four doublings and one table entry
    // (read in full) per window.
    const std::array<CurvePoint, 16> table = multiples(a);
    CurvePoint acc = curveNeutral();
    for (int window = 79; window >= 0; --window) {
        for (int d = 0; d < 4; ++d) acc = curveDouble(acc);
        acc = addDistinct(acc, lookup(table, digitAt(k, window)));
    }
    return acc;
}

namespace {

const Constants& constants() {
    static const Constants c;
    return c;
}

// Built on first use, after the constants it decodes with: for each 4-bit
// window i of a scalar the multiples d 16^i G (d = 0..15), affine, so that
// k G takes one mixed addition per window and no doubling.
constexpr int windows = 80;

struct Generator {
    CurvePoint g;
    std::array<std::array<Affine, 16>, windows> tables;
    Generator() : g(*curveDecode(gf5Small(4))) {
        CurvePoint base = g;
        for (int w = 0; w < windows; ++w) {
            const std::array<CurvePoint, 16> m = multiples(base);
            for (int d = 0; d < 16; ++d) tables[w][d] = affineOf(m[d]);
            base = curveDouble(m[8]);  // 16 times this window's base
        }
    }
};

const Generator& generator() {
    static const Generator gen;
    return gen;
}

}  // namespace

CurvePoint curveMulGenerator(const CurveScalar& k) {
    const Generator& gen = generator();
    CurvePoint acc = curveNeutral();
    for (int w = 0; w < windows; ++w) acc = addAffine(acc, lookupAffine(gen.tables[w], digitAt(k, w)));
    return acc;
}

const CurvePoint& curveGenerator() { return generator().g; }

// ---- scalars ---------------------------------------------------------------

namespace {

using Limbs = std::array<u64, 5>;

constexpr Limbs orderLimbs = {0xE80FD996948BFFE1ULL, 0xE8885C39D724A09CULL, 0x7FFFFFE6CFB80639ULL,
                              0x7FFFFFF100000016ULL, 0x7FFFFFFD80000007ULL};

// a - b over five limbs; the borrow out as a mask.
Limbs subLimbs(const Limbs& a, const Limbs& b, u64& borrowMask) {
    Limbs r;
    u64 borrow = 0;
    for (int i = 0; i < 5; ++i) {
        const u128 d = u128(a[i]) - b[i] - borrow;
        r[i] = u64(d);
        borrow = u64(d >> 64) & 1;
    }
    borrowMask = 0 - borrow;
    return r;
}

Limbs addLimbs(const Limbs& a, const Limbs& b, u64& carry) {
    Limbs r;
    u64 c = 0;
    for (int i = 0; i < 5; ++i) {
        const u128 s = u128(a[i]) + b[i] + c;
        r[i] = u64(s);
        c = u64(s >> 64);
    }
    carry = c;
    return r;
}

Limbs selectLimbs(u64 mask, const Limbs& whenZero, const Limbs& whenOnes) {
    Limbs r;
    for (int i = 0; i < 5; ++i) r[i] = whenZero[i] ^ (mask & (whenZero[i] ^ whenOnes[i]));
    return r;
}

// x - n when x >= n, for x < 2^320 (with a carry bit above it).
Limbs reduceOnce(const Limbs& x, u64 carry) {
    u64 borrow = 0;
    const Limbs d = subLimbs(x, orderLimbs, borrow);
    // Keep x only when it was below n and nothing carried above 2^320.
    return selectLimbs(borrow & maskOf(carry == 0), d, x);
}

struct Montgomery {
    u64 n0inv = 0;  // -1/n mod 2^64
    Limbs r2{};     // 2^640 mod n
    Montgomery() {
        u64 inv = 1;
        for (int i = 0; i < 6; ++i) inv *= 2 - orderLimbs[0] * inv;
        n0inv = 0 - inv;
        Limbs x{1, 0, 0, 0, 0};
        for (int i = 0; i < 640; ++i) {
            u64 carry = 0;
            x = addLimbs(x, x, carry);
            x = reduceOnce(x, carry);
        }
        r2 = x;
    }
};

const Montgomery& montgomery() {
    static const Montgomery m;
    return m;
}

// a b / 2^320 mod n, for a, b < n.
Limbs montMul(const Limbs& a, const Limbs& b) {
    const u64 n0inv = montgomery().n0inv;
    u64 t[7] = {};
    for (int i = 0; i < 5; ++i) {
        u64 c = 0;
        for (int j = 0; j < 5; ++j) {
            const u128 s = u128(a[j]) * b[i] + t[j] + c;
            t[j] = u64(s);
            c = u64(s >> 64);
        }
        u128 s = u128(t[5]) + c;
        t[5] = u64(s);
        t[6] = u64(s >> 64);
        const u64 m = t[0] * n0inv;
        s = u128(m) * orderLimbs[0] + t[0];
        c = u64(s >> 64);
        for (int j = 1; j < 5; ++j) {
            s = u128(m) * orderLimbs[j] + t[j] + c;
            t[j - 1] = u64(s);
            c = u64(s >> 64);
        }
        s = u128(t[5]) + c;
        t[4] = u64(s);
        t[5] = t[6] + u64(s >> 64);
        t[6] = 0;
    }
    return reduceOnce(Limbs{t[0], t[1], t[2], t[3], t[4]}, t[5]);
}

}  // namespace

const CurveScalar& scalarOrder() {
    static const CurveScalar n{orderLimbs};
    return n;
}

std::optional<CurveScalar> scalarFromBytes(const std::uint8_t in[40]) {
    Limbs x{};
    for (int i = 0; i < 40; ++i) x[i / 8] |= u64(in[i]) << (8 * (i % 8));
    u64 borrow = 0;
    subLimbs(x, orderLimbs, borrow);
    if (!borrow) return std::nullopt;
    return CurveScalar{x};
}

CurveScalar scalarReduce(const Limbs& limbs) {
    // Below 2^320 < 3 n: at most two subtractions.
    return CurveScalar{reduceOnce(reduceOnce(limbs, 0), 0)};
}

CurveScalar scalarFromWide(const std::uint8_t in[64]) {
    // lo + 2^320 hi with hi below 2^192 < n: the Montgomery product of hi
    // and 2^640 is hi 2^320 mod n.
    Limbs lo{}, hi{};
    for (int i = 0; i < 40; ++i) lo[i / 8] |= u64(in[i]) << (8 * (i % 8));
    for (int i = 40; i < 64; ++i) hi[(i - 40) / 8] |= u64(in[i]) << (8 * ((i - 40) % 8));
    return scalarAdd(scalarReduce(lo), CurveScalar{montMul(hi, montgomery().r2)});
}

void scalarToBytes(const CurveScalar& s, std::uint8_t out[40]) {
    for (int i = 0; i < 40; ++i) out[i] = std::uint8_t(s.w[i / 8] >> (8 * (i % 8)));
}

CurveScalar scalarFromGf5(const Gf5& e) {
    return scalarReduce(Limbs{e.c[0].v, e.c[1].v, e.c[2].v, e.c[3].v, e.c[4].v});
}

CurveScalar scalarAdd(const CurveScalar& a, const CurveScalar& b) {
    u64 carry = 0;
    const Limbs s = addLimbs(a.w, b.w, carry);
    return CurveScalar{reduceOnce(s, carry)};
}

CurveScalar scalarSub(const CurveScalar& a, const CurveScalar& b) {
    u64 borrow = 0;
    const Limbs d = subLimbs(a.w, b.w, borrow);
    u64 ignored = 0;
    return CurveScalar{selectLimbs(borrow, d, addLimbs(d, orderLimbs, ignored))};
}

CurveScalar scalarNeg(const CurveScalar& a) { return scalarSub(CurveScalar{}, a); }

CurveScalar scalarMul(const CurveScalar& a, const CurveScalar& b) {
    return CurveScalar{montMul(montMul(a.w, b.w), montgomery().r2)};
}

bool scalarIsZero(const CurveScalar& a) { return (a.w[0] | a.w[1] | a.w[2] | a.w[3] | a.w[4]) == 0; }
