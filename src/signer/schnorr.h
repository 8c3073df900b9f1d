// Schnorr signatures over the ecgfp5 group as the exchange verifies them:
// with R = k G, the challenge e is the Poseidon2 hash of the 5 elements of
// R's encoding then the 5 of the message digest, read as a scalar, and
// s = k - e x for the private key x. A signature is s then e, 40 bytes each,
// little-endian. Pure functions: any thread may call them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "signer/ecgfp5.h"

using SchnorrSig = std::array<std::uint8_t, 80>;

// A private key from 64 bytes of the system's random source; nothing when
// they reduce to 0 (or the source failed and left them all zero).
std::optional<CurveScalar> schnorrKeyFromSeed(const std::uint8_t seed[64]);
// The nonce for one signature: HMAC-SHA512 under the private key of the
// digest and 32 fresh random bytes, mod n. A repeated or guessable random
// part still gives a nonce no one else can compute, and a new one for every
// digest.
CurveScalar schnorrNonce(const CurveScalar& privateKey, const Gf5& digest, const std::uint8_t fresh[32]);
// Fills the buffer from the operating system's random source; false when
// it cannot.
bool systemRandom(std::uint8_t* out, std::size_t size);

// The public key of a private key: the encoding of x G.
Gf5 schnorrPublicKey(const CurveScalar& privateKey);
// Signs the digest with the nonce k, which must be secret, uniform and never
// used twice; both the key and k pass through constant-time code only.
SchnorrSig schnorrSign(const CurveScalar& privateKey, const Gf5& digest, const CurveScalar& k);
// True when the signature is of the digest under the encoded public key. A
// key that does not decode, or an s or e from n up, fails.
bool schnorrVerify(const Gf5& publicKey, const Gf5& digest, const SchnorrSig& sig);
