#include "signer/schnorr.h"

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
