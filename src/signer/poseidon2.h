// Poseidon2 over the Goldilocks field as the exchange hashes with it: width
// 12, rate 8, S-box x^7, 4 + 4 full rounds around 22 partial ones. The
// sponge overwrites the rate part with each block of input (no padding) and
// squeezes the rate part. Pure functions: any thread may call them.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "signer/goldilocks.h"

constexpr std::size_t poseidonWidth = 12;
constexpr std::size_t poseidonRate = 8;
using PoseidonState = std::array<Gf, poseidonWidth>;
using PoseidonDigest = std::array<Gf, 4>;

void poseidon2Permute(PoseidonState& state);
// `outputs` elements squeezed from the sponge after absorbing `in`.
std::vector<Gf> poseidon2Sponge(const Gf* in, std::size_t count, std::size_t outputs);
// The first five squeezed elements as one extension element: the digest
// that a transaction or a challenge is signed over.
Gf5 poseidon2HashToGf5(const Gf* in, std::size_t count);
inline Gf5 poseidon2HashToGf5(const std::vector<Gf>& in) { return poseidon2HashToGf5(in.data(), in.size()); }
// Two digests into one (one permutation of a, b, zeros); a list of digests
// folded from the left with it. One digest stands for itself; none is zero.
PoseidonDigest poseidon2TwoToOne(const PoseidonDigest& a, const PoseidonDigest& b);
PoseidonDigest poseidon2HashNToOne(const std::vector<PoseidonDigest>& digests);
