// Arithmetic in the prime field of p = 2^64 - 2^32 + 1 (`Gf`) and in its
// quintic extension Fp[z]/(z^5 - 3) (`Gf5`), the base field of the signing
// curve. Values are plain structs held in canonical form (every limb < p);
// no state beyond constants, so any thread may call these at once. Add, sub,
// mul and the selections run without branches on the values; inversion of
// a secret goes through fixed exponents only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Gf {
    std::uint64_t v = 0;  // canonical: v < gfP
    friend bool operator==(Gf, Gf) = default;
};

constexpr std::uint64_t gfP = 0xFFFFFFFF00000001ULL;
constexpr std::uint64_t gfEpsilon = 0xFFFFFFFFULL;  // 2^64 mod p

// Any 64-bit value, reduced (v mod p).
constexpr Gf gfReduce(std::uint64_t v) { return Gf{v - (gfP & (0 - std::uint64_t(v >= gfP)))}; }

// The signer's benchmark compiles this arithmetic a second time with a count
// of the field's products behind this hook (bench/lighter_signer_bench.cmake);
// everywhere else it is empty.
#ifndef VD_COUNT_GF_PRODUCTS
#define VD_COUNT_GF_PRODUCTS(n) ((void)0)
#endif

// The hot operations are inline: the hash and the curve call them millions
// of times a second.
namespace gfdetail {
inline std::uint64_t maskOf(bool b) { return 0 - std::uint64_t(b); }
}  // namespace gfdetail

inline Gf gfAdd(Gf a, Gf b) {
    std::uint64_t s = a.v + b.v;
    s += gfEpsilon & gfdetail::maskOf(s < a.v);  // carried 2^64: add it back mod p
    return gfReduce(s);
}

inline Gf gfSub(Gf a, Gf b) {
    std::uint64_t d = a.v - b.v;
    d -= gfEpsilon & gfdetail::maskOf(a.v < b.v);  // borrowed 2^64: take it away mod p
    return Gf{d};
}

inline Gf gfNeg(Gf a) { return gfSub(Gf{}, a); }

// Any 128-bit value mod p, for sums of products reduced once: with
// x = lo + 2^64 hi, 2^64 = 2^32 - 1 and 2^96 = -1 (mod p), so
// x = lo - (hi >> 32) + (hi & (2^32 - 1)) (2^32 - 1).
inline Gf gfReduce128(unsigned __int128 x) {
    const std::uint64_t lo = std::uint64_t(x), hi = std::uint64_t(x >> 64);
    const std::uint64_t hiHi = hi >> 32, hiLo = hi & gfEpsilon;
    std::uint64_t t0 = lo - hiHi;
    t0 -= gfEpsilon & gfdetail::maskOf(lo < hiHi);
    const std::uint64_t t1 = hiLo * gfEpsilon;
    std::uint64_t t2 = t0 + t1;
    t2 += gfEpsilon & gfdetail::maskOf(t2 < t1);
    return gfReduce(t2);
}

inline Gf gfMul(Gf a, Gf b) {
    VD_COUNT_GF_PRODUCTS(1);
    return gfReduce128((unsigned __int128)a.v * b.v);
}
inline Gf gfSquare(Gf a) { return gfMul(a, a); }
Gf gfPow(Gf a, std::uint64_t e);
Gf gfInverse(Gf a);  // 0 for 0
// 1 for a non-zero square, -1 (p - 1) for a non-square, 0 for 0.
Gf gfLegendre(Gf a);
// All ones when a is 0, else 0; without a branch.
std::uint64_t gfZeroMask(Gf a);
Gf gfSelect(std::uint64_t mask, Gf whenZero, Gf whenOnes);

// Eight little-endian bytes; reading refuses a value that is not below p.
void gfToBytes(Gf a, std::uint8_t out[8]);
std::optional<Gf> gfFromBytes(const std::uint8_t in[8]);

struct Gf5 {
    std::array<Gf, 5> c{};  // c[0] + c[1] z + ... + c[4] z^4
    friend bool operator==(const Gf5&, const Gf5&) = default;
};

inline Gf5 gf5Of(Gf a) { return Gf5{{a, Gf{}, Gf{}, Gf{}, Gf{}}}; }
inline Gf5 gf5Small(std::uint64_t v) { return gf5Of(gfReduce(v)); }

Gf5 gf5Add(const Gf5& a, const Gf5& b);
Gf5 gf5Sub(const Gf5& a, const Gf5& b);
Gf5 gf5Neg(const Gf5& a);
Gf5 gf5Mul(const Gf5& a, const Gf5& b);
Gf5 gf5Square(const Gf5& a);
Gf5 gf5MulSmall(const Gf5& a, Gf k);
Gf5 gf5Half(const Gf5& a);
// a^(p^k) for k in 0..4: each coefficient times a fixed power of 3^((p-1)/5).
Gf5 gf5Frobenius(const Gf5& a, int k);
Gf gf5Norm(const Gf5& a);  // a^(1 + p + p^2 + p^3 + p^4), an element of Fp
Gf5 gf5Pow(const Gf5& a, std::uint64_t e);
Gf5 gf5Inverse(const Gf5& a);  // 0 for 0
Gf gf5Legendre(const Gf5& a);  // as gfLegendre
// A square root when a is a square (either of the two), else nothing. Not
// constant time: only public values (received points) are decoded.
std::optional<Gf5> gf5Sqrt(const Gf5& a);
std::uint64_t gf5ZeroMask(const Gf5& a);
Gf5 gf5Select(std::uint64_t mask, const Gf5& whenZero, const Gf5& whenOnes);

// Forty little-endian bytes, the lowest coefficient first.
void gf5ToBytes(const Gf5& a, std::uint8_t out[40]);
std::optional<Gf5> gf5FromBytes(const std::uint8_t in[40]);
