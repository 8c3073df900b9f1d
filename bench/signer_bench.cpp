// Times the signer's primitives beside baselines measured in the same run:
// the Poseidon2 hash of a transaction-sized input (16 field elements) beside
// SHA-256 of the same 128 bytes, and one ecgfp5 scalar multiplication (by
// the generator's table and by a decoded point) beside our secp256k1 public
// key derivation; then a whole Schnorr signature, and one "order" request
// answered by the signer program's loop (parse, encode, hash, sign, reply)
// beside the bare hash and the bare k G, each pair timed in alternating
// rounds. Targets: a signature under 150 us, an answered order under 200 us.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "net/hash.h"
#include "paired_timing.h"
#include "net/secp256k1.h"
#include "signer/ecgfp5.h"
#include "signer/poseidon2.h"
#include "signer/schnorr.h"
#include "signer/signer_loop.h"

namespace {

volatile std::uint64_t sink;

// Median over rounds of the time per call, in ns.
template <class F>
double nsPerCall(F&& f, int callsPerRound) {
    std::vector<double> rounds;
    for (int r = 0; r < 9; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < callsPerRound; ++i) f(i);
        const auto t1 = std::chrono::steady_clock::now();
        rounds.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / callsPerRound);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

void report(const char* what, double ours, const char* baseline, double base) {
    std::printf("%-34s %10.0f ns   %-30s %10.0f ns   ratio %6.2f\n", what, ours, baseline, base, ours / base);
}

CurveScalar scalarOf(int i) {
    return scalarReduce({0x9E3779B97F4A7C15ULL * std::uint64_t(i + 1), 0xC2B2AE3D27D4EB4FULL ^ std::uint64_t(i),
                         0x165667B19E3779F9ULL, 0x27D4EB2F165667C5ULL * std::uint64_t(i + 3), 0x1234567890ABCDEFULL});
}

}  // namespace

int main() {
    std::vector<Gf> tx(16);
    for (std::size_t i = 0; i < tx.size(); ++i) tx[i] = gfReduce(0x0123456789ABCDEFULL * (i + 1));
    Bytes txBytes(128);
    for (std::size_t i = 0; i < tx.size(); ++i) gfToBytes(tx[i], txBytes.data() + 8 * i);

    const double hash = nsPerCall([&](int i) {
        tx[0] = Gf{std::uint64_t(i)};
        sink = poseidon2HashToGf5(tx).c[0].v;
    }, 20000);
    const double sha = nsPerCall([&](int i) {
        txBytes[0] = std::uint8_t(i);
        sink = sha256(txBytes)[0];
    }, 20000);
    report("Poseidon2 hash, 16 elements", hash, "SHA-256, 128 bytes", sha);

    std::vector<Bytes> secpKeys;
    for (int i = 0; i < 64; ++i) secpKeys.push_back(sha256(bytesOf("key " + std::to_string(i))));
    secpPublicKey(u256FromBytes(secpKeys[0]));  // builds its table outside the timing
    const double secp = nsPerCall([&](int i) { sink = secpPublicKey(u256FromBytes(secpKeys[i & 63])).x.w[0]; }, 200);

    curveMulGenerator(scalarOf(0));
    const double mulG = nsPerCall([&](int i) { sink = curveMulGenerator(scalarOf(i)).x.c[0].v; }, 200);
    report("ecgfp5 k G", mulG, "secp256k1 k G (ours)", secp);
    const CurvePoint base = curveMulGenerator(scalarOf(99));
    const double mulP = nsPerCall([&](int i) { sink = curveMul(base, scalarOf(i)).x.c[0].v; }, 200);
    report("ecgfp5 k P", mulP, "secp256k1 k G (ours)", secp);

    const CurveScalar key = scalarOf(7);
    const double sign = nsPerCall([&](int i) {
        sink = schnorrSign(key, poseidon2HashToGf5(tx), scalarOf(i))[0];
    }, 200);
    report("Schnorr sign (hash + k G + e x)", sign, "ecgfp5 k G", mulG);
    std::printf("Schnorr signature %.1f us (target < 150 us: %s)\n", sign / 1000, sign < 150000 ? "met" : "MISSED");

    // The whole request as the terminal sends it, with the system's clock
    // and random source.
    SignerSession session(systemSignerDeps());
    session.answer(R"({"op":"init","key":"0x0b8e0f63c24d8baacd9d29ad4e9a4b73c4a8d2bb8b16dc4fa9d7c2e1d3a8b1f0e8d3a4c5b6e7f001","account":12345,"apiKey":5,"chain":304})");
    std::vector<std::string> orders;
    for (int i = 0; i < 64; ++i)
        orders.push_back(R"({"op":"order","market":1,"coi":)" + std::to_string(1765000000000 + i) +
                         R"(,"base":12500,"price":)" + std::to_string(9731250 + i) +
                         R"(,"ask":0,"type":0,"tif":1,"reduce":0,"trigger":0,"expiry":-1,"nonce":)" +
                         std::to_string(800 + i) + "}");
    if (session.answer(orders[0]).find("\"txInfo\"") == std::string::npos) {
        std::printf("the order request was refused\n");
        return 1;
    }
    auto answer = [&](int i) { sink = session.answer(orders[i & 63]).size(); };
    const Paired vsHash = timePaired([&](int i) {
        tx[0] = Gf{std::uint64_t(i)};
        sink = poseidon2HashToGf5(tx).c[0].v;
    }, answer, 200);
    report("order request answered", vsHash.work, "Poseidon2 hash (same run)", vsHash.base);
    const Paired vsMul = timePaired([&](int i) { sink = curveMulGenerator(scalarOf(i)).x.c[0].v; }, answer, 200);
    report("order request answered", vsMul.work, "ecgfp5 k G (same run)", vsMul.base);
    const double order = std::max(vsHash.work, vsMul.work);
    std::printf("order request %.1f us (target < 200 us: %s)\n", order / 1000, order < 200000 ? "met" : "MISSED");
    return 0;
}
