// The prime-order group of the curve y^2 = x (x^2 + 2 x + 263 z) over the
// quintic extension (the design of IACR ePrint 2022/274), its 40-byte point
// encoding w = y/x, and its scalars mod the group order n (a 319-bit prime).
// Plain values, no state beyond constants: any thread may call these.
//
// The group's elements are the curve points P + N with P of order n and N
// the point (0, 0) of order 2; P + N <-> P is an isomorphism onto the
// subgroup of order n, which is where the arithmetic happens, in Jacobian
// coordinates of the short Weierstrass form of the curve. Addition, doubling
// and the scalar multiplication take the same steps whatever the values (the
// special cases are chosen by masks), so a secret scalar leaves no trace in
// branches or table indices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "signer/goldilocks.h"

struct CurvePoint {
    Gf5 x, y, z;  // Jacobian; z = 0 for the neutral element
};

struct CurveScalar {
    std::array<std::uint64_t, 5> w{};  // little-endian limbs, below n
    friend bool operator==(const CurveScalar&, const CurveScalar&) = default;
};

CurvePoint curveNeutral();
const CurvePoint& curveGenerator();  // the point encoded as w = 4

// Decodes w; nothing for a limb from p up or a w of no group element. The
// neutral element is w = 0.
std::optional<CurvePoint> curveDecode(const Gf5& w);
std::optional<CurvePoint> curveDecode(const std::uint8_t in[40]);
Gf5 curveEncode(const CurvePoint& a);
void curveEncode(const CurvePoint& a, std::uint8_t out[40]);

CurvePoint curveAdd(const CurvePoint& a, const CurvePoint& b);
CurvePoint curveDouble(const CurvePoint& a);
CurvePoint curveNeg(const CurvePoint& a);
bool curveIsNeutral(const CurvePoint& a);
bool curveEqual(const CurvePoint& a, const CurvePoint& b);
// k a, in constant time for the scalar (fixed 4-bit windows, every table
// entry read for each window).
CurvePoint curveMul(const CurvePoint& a, const CurveScalar& k);
// k G through a fixed table of the generator's multiples, also constant time.
CurvePoint curveMulGenerator(const CurveScalar& k);

// Scalars: 40 little-endian bytes. Reading a key refuses a value from n up;
// reducing takes any 320-bit value mod n.
std::optional<CurveScalar> scalarFromBytes(const std::uint8_t in[40]);
CurveScalar scalarReduce(const std::array<std::uint64_t, 5>& limbs);
// 64 little-endian bytes mod n (the bias is below 2^-190): keys and nonces
// from random or hashed bytes.
CurveScalar scalarFromWide(const std::uint8_t in[64]);
void scalarToBytes(const CurveScalar& s, std::uint8_t out[40]);
// An extension element read as the 320-bit number of its limbs (lowest
// first), mod n: how a hash becomes the challenge scalar.
CurveScalar scalarFromGf5(const Gf5& e);
CurveScalar scalarAdd(const CurveScalar& a, const CurveScalar& b);
CurveScalar scalarSub(const CurveScalar& a, const CurveScalar& b);
CurveScalar scalarNeg(const CurveScalar& a);
CurveScalar scalarMul(const CurveScalar& a, const CurveScalar& b);
bool scalarIsZero(const CurveScalar& a);
const CurveScalar& scalarOrder();  // n itself (not a valid scalar: for tests)
