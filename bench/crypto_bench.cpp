// Times our HMAC-SHA256, SHA-512, Keccak-256 and ECDSA signing against OpenSSL
// and libsecp256k1 in the same process and prints each ratio (ours / theirs).
// Targets: HMAC-SHA256 at most 2x, an ECDSA signature at most 4x.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/hash.h"
#include "net/secp256k1.h"

namespace {

volatile uint8_t sink;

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

void report(const char* what, double ours, double theirs, const char* lib, double target) {
    std::printf("%-28s ours %9.0f ns  %-13s %9.0f ns  ratio %5.2f", what, ours, lib, theirs, ours / theirs);
    if (target > 0) std::printf("  (target <= %.0f: %s)", target, ours / theirs <= target ? "met" : "MISSED");
    std::printf("\n");
}

}  // namespace

int main() {
    Bytes query(300);
    for (size_t i = 0; i < query.size(); ++i) query[i] = uint8_t("symbol=BTCUSDT&side=BUY&"[i % 24]);
    const Bytes key = bytesOf("NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j");

    const double hOurs = nsPerCall([&](int) { sink = hmac(false, key, query)[0]; }, 20000);
    const double hSsl = nsPerCall([&](int) {
        uint8_t out[32];
        unsigned len = 0;
        HMAC(EVP_sha256(), key.data(), int(key.size()), query.data(), query.size(), out, &len);
        sink = out[0];
    }, 20000);
    report("HMAC-SHA256, 300 bytes", hOurs, hSsl, "OpenSSL", 2);

    const double sOurs = nsPerCall([&](int) { sink = sha512(query)[0]; }, 20000);
    const double sSsl = nsPerCall([&](int) {
        uint8_t out[64];
        SHA512(query.data(), query.size(), out);
        sink = out[0];
    }, 20000);
    report("SHA-512, 300 bytes", sOurs, sSsl, "OpenSSL", 0);

    const Bytes b64(64, 0x5a);
    const double kOurs = nsPerCall([&](int) { sink = keccak256(b64)[0]; }, 20000);
    // OpenSSL 3.0 has no plain Keccak-256; its SHA3-256 runs the same permutation
    const EVP_MD* sha3 = EVP_sha3_256();
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    const double kSsl = nsPerCall([&](int) {
        uint8_t out[32];
        unsigned len = 0;
        EVP_DigestInit_ex(mctx, sha3, nullptr);
        EVP_DigestUpdate(mctx, b64.data(), b64.size());
        EVP_DigestFinal_ex(mctx, out, &len);
        sink = out[0];
    }, 20000);
    EVP_MD_CTX_free(mctx);
    report("Keccak-256, 64 bytes", kOurs, kSsl, "OpenSSL SHA3", 0);

    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    std::vector<Bytes> hashes, keys;
    for (int i = 0; i < 64; ++i) {
        hashes.push_back(sha256(bytesOf("order " + std::to_string(i))));
        keys.push_back(sha256(bytesOf("key " + std::to_string(i))));
    }
    ecdsaSign(hashes[0], keys[0]);  // builds the generator table outside the timing
    const double eOurs = nsPerCall([&](int i) { sink = ecdsaSign(hashes[i & 63], keys[i & 63]).s[0]; }, 1000);
    const double eLib = nsPerCall([&](int i) {
        secp256k1_ecdsa_recoverable_signature sig;
        if (!secp256k1_ecdsa_sign_recoverable(ctx, &sig, hashes[i & 63].data(), keys[i & 63].data(), nullptr, nullptr))
            std::abort();
        uint8_t out[64];
        int rec = 0;
        secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out, &rec, &sig);
        sink = out[0];
    }, 1000);
    report("ECDSA sign with recovery id", eOurs, eLib, "libsecp256k1", 4);
    secp256k1_context_destroy(ctx);
    return 0;
}
