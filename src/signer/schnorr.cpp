#include "signer/schnorr.h"

#include <random>

#include "net/hash.h"
#include "signer/poseidon2.h"

namespace {

CurveScalar challenge(const Gf5& rEncoded, const Gf5& digest) {
    Gf in[10];
    for (int i = 0; i < 5; ++i) {
        in[i] = rEncoded.c[i];
        in[5 + i] = digest.c[i];
    }
    return scalarFromGf5(poseidon2HashToGf5(in, 10));
}

}  // namespace

std::optional<CurveScalar> schnorrKeyFromSeed(const std::uint8_t seed[64]) {
    const CurveScalar k = scalarFromWide(seed);
    if (scalarIsZero(k)) return std::nullopt;
    return k;
}

CurveScalar schnorrNonce(const CurveScalar& privateKey, const Gf5& digest, const std::uint8_t fresh[32]) {
    Bytes key(40), msg(72);
    scalarToBytes(privateKey, key.data());
    gf5ToBytes(digest, msg.data());
    std::copy(fresh, fresh + 32, msg.begin() + 40);
    Bytes mac = hmac(true, key, msg);
    const CurveScalar k = scalarFromWide(mac.data());
    std::fill(key.begin(), key.end(), 0);
    std::fill(mac.begin(), mac.end(), 0);
    return k;
}

bool systemRandom(std::uint8_t* out, std::size_t size) {
    // The C++ library reads the system's cryptographic source here (the
    // kernel's on the host, the system generator on Windows).
    try {
        std::random_device rd;
        for (std::size_t i = 0; i < size; i += 4) {
            const std::uint32_t v = rd();
            for (std::size_t j = 0; j < 4 && i + j < size; ++j) out[i + j] = std::uint8_t(v >> (8 * j));
        }
        return true;
    } catch (...) {
        return false;
    }
}

Gf5 schnorrPublicKey(const CurveScalar& privateKey) { return curveEncode(curveMulGenerator(privateKey)); }

SchnorrSig schnorrSign(const CurveScalar& privateKey, const Gf5& digest, const CurveScalar& k) {
    const Gf5 r = curveEncode(curveMulGenerator(k));
    const CurveScalar e = challenge(r, digest);
    const CurveScalar s = scalarSub(k, scalarMul(e, privateKey));
    SchnorrSig sig{};
    scalarToBytes(s, sig.data());
    scalarToBytes(e, sig.data() + 40);
    return sig;
}

bool schnorrVerify(const Gf5& publicKey, const Gf5& digest, const SchnorrSig& sig) {
    const auto pk = curveDecode(publicKey);
    const auto s = scalarFromBytes(sig.data());
    const auto e = scalarFromBytes(sig.data() + 40);
    if (!pk || !s || !e) return false;
    // s G + e X = k G exactly when s = k - e x.
    const CurvePoint r = curveAdd(curveMulGenerator(*s), curveMul(*pk, *e));
    return challenge(curveEncode(r), digest) == *e;
}
