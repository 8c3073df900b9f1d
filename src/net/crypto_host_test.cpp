// Our hashes, HMAC, 256-bit arithmetic, keys and signatures against OpenSSL
// and libsecp256k1 (with its recovery module) over seeded random inputs.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "net/hash.h"
#include "net/secp256k1.h"
#include "net/wallet.h"

namespace {

// Takes one generator call per byte and keeps its low 8 bits, so the draws depend only on the seed
// and on the order of the calls; a new draw in the middle of a test shifts every later input.
Bytes randomBytes(std::mt19937_64& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// Owns one libsecp256k1 context for signing and verifying. The destructor frees it, so hand this
// struct on by reference: a copy would destroy the same context twice.
struct Secp {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    ~Secp() { secp256k1_context_destroy(ctx); }

    // Returns the 65-byte public key, or an empty result when the key is not a valid scalar (zero,
    // or not below the group order).
    Bytes pubUncompressed(const Bytes& key) const {
        secp256k1_pubkey pk;
        if (!secp256k1_ec_pubkey_create(ctx, &pk, key.data())) return {};
        Bytes out(65);
        // Goes in as the buffer capacity and comes back as the number of bytes written.
        size_t len = out.size();
        secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pk, SECP256K1_EC_UNCOMPRESSED);
        return out;
    }
};

// Lays out 0x04, X and Y as libsecp256k1's uncompressed form does, so the two results can be
// compared byte for byte.
Bytes uncompressedOf(const AffinePoint& p) {
    Bytes out{0x04};
    const Bytes x = p.x.toBytes(), y = p.y.toBytes();
    out.insert(out.end(), x.begin(), x.end());
    out.insert(out.end(), y.begin(), y.end());
    return out;
}

// Draws again until libsecp256k1 accepts the scalar. Values from 2^256 - n upwards make up nearly
// the whole range, so a second draw is very rare.
Bytes validKey(std::mt19937_64& rng, const Secp& s) {
    for (;;) {
        Bytes k = randomBytes(rng, 32);
        if (secp256k1_ec_seckey_verify(s.ctx, k.data())) return k;
    }
}

TEST(CryptoOracle, DigestsAndHmacEqualOpenSsl) {
    std::mt19937_64 rng(20240601);
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 0 to 1199, which takes in the empty message and both sides of the
        // 64-byte and 128-byte block boundaries where padding changes.
        const Bytes msg = randomBytes(rng, rng() % 1200);
        // Sized for SHA-512; the SHA-256 checks read only its first 32 bytes.
        uint8_t ref[64];
        SHA256(msg.data(), msg.size(), ref);
        ASSERT_EQ(sha256(msg), Bytes(ref, ref + 32)) << msg.size();
        ASSERT_EQ(sha256Portable(msg), Bytes(ref, ref + 32)) << msg.size();
        SHA512(msg.data(), msg.size(), ref);
        ASSERT_EQ(sha512(msg), Bytes(ref, ref + 64)) << msg.size();

        // Up to 299 bytes, so some keys exceed the hash block (64 bytes for SHA-256, 128 for
        // SHA-512) and HMAC has to hash them first.
        const Bytes key = randomBytes(rng, rng() % 300);
        unsigned len = 0;
        HMAC(EVP_sha256(), key.data(), int(key.size()), msg.data(), msg.size(), ref, &len);
        ASSERT_EQ(hmac(false, key, msg), Bytes(ref, ref + len)) << key.size() << " " << msg.size();
        HMAC(EVP_sha512(), key.data(), int(key.size()), msg.data(), msg.size(), ref, &len);
        ASSERT_EQ(hmac(true, key, msg), Bytes(ref, ref + len)) << key.size() << " " << msg.size();

        // Four characters for each started group of 3 bytes, plus one for the NUL that
        // EVP_EncodeBlock appends. A 4-byte message gets 4 * 2 + 1 = 9; the call returns 8, and
        // the resize drops the NUL.
        std::string b64(4 * ((msg.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), msg.data(), int(msg.size()));
        b64.resize(size_t(n));
        ASSERT_EQ(base64(msg), b64);
    }
}

TEST(CryptoOracle, Pbkdf2EqualsOpenSsl) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20; ++i) {
        const Bytes pw = randomBytes(rng, rng() % 200), salt = randomBytes(rng, rng() % 40);
        const int iters = 1 + int(rng() % 50);
        // PBKDF2 yields 64 bytes per SHA-512 block, so lengths up to 150 cover a partial block and
        // several blocks: 150 is 64 + 64 + 22.
        const size_t len = 1 + rng() % 150;
        Bytes ref(len);
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pw.data()), int(pw.size()), salt.data(), int(salt.size()),
                          iters, EVP_sha512(), int(len), ref.data());
        ASSERT_EQ(pbkdf2Sha512(pw, salt, uint32_t(iters), len), ref);
    }
}

// Carries U256 values to and from an OpenSSL number that it owns and frees.
struct Bn {
    BIGNUM* b = BN_new();
    ~Bn() { BN_free(b); }
    void set(const U256& v) { const Bytes x = v.toBytes(); BN_bin2bn(x.data(), 32, b); }
    U256 get() const {
        Bytes x(32);
        // Pads with leading zeros to 32 bytes, so small results keep the full width. The value
        // must fit in 256 bits, which holds for anything reduced by a 256-bit modulus.
        BN_bn2binpad(b, x.data(), 32);
        return u256FromBytes(x);
    }
};

// Returns a value in 0..m-1 by drawing until one fits. m must not be zero, as nothing is below it
// and the loop would not end.
U256 randomBelow(std::mt19937_64& rng, const U256& m) {
    for (;;) {
        U256 v{{rng(), rng(), rng(), rng()}};
        const int shift = int(rng() % 4) * 64 + int(rng() % 64);  // values of every size
        if (shift) {
            // Shifts right one bit per pass, with word 0 the least significant. Going upwards,
            // each word takes the low bit of its neighbour before that neighbour is shifted: {0,
            // 1, 0, 0}, which is 2^64, becomes {2^63, 0, 0, 0}.
            for (int s = shift; s > 0; --s) {
                for (int i = 0; i < 3; ++i) v.w[i] = (v.w[i] >> 1) | (v.w[i + 1] << 63);
                v.w[3] >>= 1;
            }
        }
        if (u256Less(v, m)) return v;
    }
}

TEST(CryptoOracle, ModularArithmeticEqualsBignum) {
    std::mt19937_64 rng(99);
    BN_CTX* bctx = BN_CTX_new();
    const U256 p = secpFieldPrime(), n = secpParams();
    const U256 top{{~0ULL, ~0ULL, ~0ULL, ~0ULL}};
    for (int i = 0; i < 3000; ++i) {
        U256 m;
        switch (i % 4) {
            case 0: m = p; break;
            case 1: m = n; break;
            // The largest 256-bit modulus: a sum of two residues can need 257 bits, so addMod must
            // handle the lost carry.
            case 2: m = top; break;
            // Shifting the top word by 0 to 63 bits varies the size of the modulus; zero is drawn
            // again because nothing can be reduced by it.
            default: do m = U256{{rng(), rng(), rng(), rng() >> (rng() % 64)}}; while (m.isZero());
        }
        // Both operands are already below m, so addMod and subMod are compared on reduced inputs
        // only.
        const U256 a = randomBelow(rng, m), b = randomBelow(rng, m);
        Bn ba, bb, bm, br;
        ba.set(a); bb.set(b); bm.set(m);
        BN_mod_add(br.b, ba.b, bb.b, bm.b, bctx);
        ASSERT_EQ(U256::addMod(m, a, b), br.get());
        // When a is less than b, OpenSSL still gives the non-negative residue, which get() relies
        // on since the exported bytes carry no sign.
        BN_mod_sub(br.b, ba.b, bb.b, bm.b, bctx);
        ASSERT_EQ(U256::subMod(m, a, b), br.get());
        // mulMod takes any 256-bit factors
        const U256 x{{rng(), rng(), rng(), rng()}}, y{{rng(), rng(), rng(), rng()}};
        ba.set(x); bb.set(y);
        BN_mod_mul(br.b, ba.b, bb.b, bm.b, bctx);
        ASSERT_EQ(U256::mulMod(m, x, y), br.get());
    }
    BN_CTX_free(bctx);
}

TEST(CryptoOracle, PublicKeysEqualLibsecp) {
    Secp s;
    std::mt19937_64 rng(1);
    const U256 n = secpParams();
    std::vector<Bytes> keys;
    const U256 one{{1, 0, 0, 0}};
    keys.push_back(one.toBytes());
    keys.push_back(U256::subMod(n, U256{}, one).toBytes());                       // n - 1
    keys.push_back(U256{{0, 0, 0, 1ULL << 63}}.toBytes());                        // 2^255
    keys.push_back(U256{{~0ULL, ~0ULL, ~0ULL, 0x0FFFFFFFFFFFFFFFULL}}.toBytes()); // every low digit 15
    keys.push_back(U256{{0, 0, 0, 0xF000000000000000ULL}}.toBytes());             // only the top digit
    // The signed 5-bit digits of k G: every digit 16 (the largest kept as it
    // is), every digit 17 (each one negative, carrying into the next), and
    // 2^256 - n, the one scalar next to the top row's exceptional sum.
    U256 sixteens, seventeens;
    // 51 digits of 5 bits fill bits 0 to 254, so both scalars stay below 2^255 and are valid keys.
    // Bit 5i+4 is worth 16 within digit i and bit 5i is worth 1. For i = 12 these are bits 64 and
    // 60, so the digit straddles words 1 and 0.
    for (int i = 0; i < 51; ++i) {
        sixteens.w[(5 * i + 4) / 64] |= 1ULL << ((5 * i + 4) % 64);
        seventeens.w[(5 * i + 4) / 64] |= 1ULL << ((5 * i + 4) % 64);
        seventeens.w[(5 * i) / 64] |= 1ULL << ((5 * i) % 64);
    }
    keys.push_back(sixteens.toBytes());
    keys.push_back(seventeens.toBytes());
    keys.push_back(U256{{0x402DA1732FC9BEBFULL, 0x4551231950B75FC4ULL, 1, 0}}.toBytes());
    for (int i = 0; i < 2000; ++i) keys.push_back(validKey(rng, s));
    for (const auto& k : keys) {
        ASSERT_EQ(uncompressedOf(secpPublicKey(u256FromBytes(k))), s.pubUncompressed(k)) << hexOf(k);
    }
}

TEST(CryptoOracle, SignaturesEqualLibsecpAndRecover) {
    Secp s;
    std::mt19937_64 rng(2);
    for (int i = 0; i < 2000; ++i) {
        const Bytes key = validKey(rng, s);
        // The all-ones hash is larger than the group order, so the first round covers a hash that
        // must be reduced before use.
        const Bytes hash = i == 0 ? Bytes(32, 0xff) : randomBytes(rng, 32);
        const EcdsaSig sig = ecdsaSign(hash, key);
        ASSERT_EQ(sig.r.size(), 32u);
        ASSERT_EQ(sig.s.size(), 32u);
        // v is 27 plus the recovery id, and the id lies in 0..3.
        ASSERT_GE(sig.v, 27);
        ASSERT_LE(sig.v, 30);

        // libsecp256k1's default nonce is RFC 6979 with HMAC-SHA256 too: the
        // signatures must be the same bytes
        secp256k1_ecdsa_recoverable_signature ref;
        // The two null arguments select the default nonce function and no extra entropy, which
        // keeps the result deterministic.
        ASSERT_TRUE(secp256k1_ecdsa_sign_recoverable(s.ctx, &ref, hash.data(), key.data(), nullptr, nullptr));
        uint8_t compact[64];
        int recId = -1;
        secp256k1_ecdsa_recoverable_signature_serialize_compact(s.ctx, compact, &recId, &ref);
        ASSERT_EQ(bytesCat(sig.r, sig.s), Bytes(compact, compact + 64)) << i;
        ASSERT_EQ(sig.v - 27, recId) << i;

        secp256k1_ecdsa_recoverable_signature ours;
        const Bytes rs = bytesCat(sig.r, sig.s);
        // Feeds our own bytes back in, so that recovery must lead from r, s and v to the signer's
        // public key.
        ASSERT_TRUE(secp256k1_ecdsa_recoverable_signature_parse_compact(s.ctx, &ours, rs.data(), sig.v - 27));
        secp256k1_pubkey recovered, expected;
        ASSERT_TRUE(secp256k1_ecdsa_recover(s.ctx, &recovered, &ours, hash.data()));
        ASSERT_TRUE(secp256k1_ec_pubkey_create(s.ctx, &expected, key.data()));
        ASSERT_EQ(0, std::memcmp(&recovered, &expected, sizeof expected));
        secp256k1_ecdsa_signature plain;
        // Verification takes a signature without a recovery id, so the id is dropped first.
        secp256k1_ecdsa_recoverable_signature_convert(s.ctx, &plain, &ours);
        ASSERT_TRUE(secp256k1_ecdsa_verify(s.ctx, &plain, hash.data(), &expected));  // also rejects high S
    }
}

TEST(CryptoOracle, PointSumsEqualLibsecp) {
    Secp s;
    std::mt19937_64 rng(3);
    for (int i = 0; i < 300; ++i) {
        const Bytes ka = validKey(rng, s), kb = validKey(rng, s);
        const AffinePoint a = secpPublicKey(u256FromBytes(ka)), b = secpPublicKey(u256FromBytes(kb));
        // Jacobian inputs with Z != 1: doublings of the two points
        const EcPoint ja = pointDouble(EcPoint{a.x, a.y, U256{{1, 0, 0, 0}}, false});
        const EcPoint jb = pointDouble(EcPoint{b.x, b.y, U256{{1, 0, 0, 0}}, false});
        secp256k1_pubkey pa, pb, p2a, p2b, sum;
        ASSERT_TRUE(secp256k1_ec_pubkey_create(s.ctx, &pa, ka.data()));
        ASSERT_TRUE(secp256k1_ec_pubkey_create(s.ctx, &pb, kb.data()));
        // The tweak multiplies in place, so it works on copies.
        p2a = pa; p2b = pb;
        // The scalar 2, big-endian. The reference computes 2A + 2B with it, matching the two
        // doublings above.
        const uint8_t two[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        ASSERT_TRUE(secp256k1_ec_pubkey_tweak_mul(s.ctx, &p2a, two));
        ASSERT_TRUE(secp256k1_ec_pubkey_tweak_mul(s.ctx, &p2b, two));
        const secp256k1_pubkey* both[2] = {&p2a, &p2b};
        ASSERT_TRUE(secp256k1_ec_pubkey_combine(s.ctx, &sum, both, 2));
        Bytes ref(65);
        size_t len = 65;
        secp256k1_ec_pubkey_serialize(s.ctx, ref.data(), &len, &sum, SECP256K1_EC_UNCOMPRESSED);
        // toAffine brings the sum back to plain coordinates; a Jacobian point has many
        // representations and could not be compared directly.
        ASSERT_EQ(uncompressedOf(toAffine(pointAdd(ja, jb))), ref);
    }
}

// BIP32 along m/44'/60'/0'/0/i built from OpenSSL's PBKDF2 and HMAC and
// libsecp256k1's key tweak, against bip39Key.
Bytes referenceWalletKey(const Secp& s, const std::string& phrase, const std::string& pass, uint32_t index) {
    const std::string salt = "mnemonic" + pass;
    uint8_t seed[64];
    PKCS5_PBKDF2_HMAC(phrase.data(), int(phrase.size()), reinterpret_cast<const uint8_t*>(salt.data()),
                      int(salt.size()), 2048, EVP_sha512(), 64, seed);
    uint8_t i64[64];
    unsigned len = 0;
    HMAC(EVP_sha512(), "Bitcoin seed", 12, seed, 64, i64, &len);
    // The left half of the HMAC output is the master key, the right half the chain code.
    Bytes key(i64, i64 + 32), chain(i64 + 32, i64 + 64);
    // The top bit marks a hardened step: 0x8000002C is 44 + 2^31 and 0x8000003C is 60 + 2^31.
    const uint32_t path[5] = {0x8000002C, 0x8000003C, 0x80000000, 0, index};
    for (uint32_t e : path) {
        Bytes data;
        // A hardened step hashes the private key behind a zero byte, a normal one the compressed
        // public key. Both are 33 bytes, and the index makes 37.
        if (e & 0x80000000) {
            data.push_back(0);
            data.insert(data.end(), key.begin(), key.end());
        } else {
            secp256k1_pubkey pk;
            if (!secp256k1_ec_pubkey_create(s.ctx, &pk, key.data())) return {};
            data.resize(33);
            size_t n = 33;
            secp256k1_ec_pubkey_serialize(s.ctx, data.data(), &n, &pk, SECP256K1_EC_COMPRESSED);
        }
        for (int sh = 24; sh >= 0; sh -= 8) data.push_back(uint8_t(e >> sh));
        HMAC(EVP_sha512(), chain.data(), 32, data.data(), data.size(), i64, &len);
        // The child key is the parent plus the left half, modulo the group order. The call fails
        // if that half is out of range or the sum is zero, and the result is then empty.
        if (!secp256k1_ec_seckey_tweak_add(s.ctx, key.data(), i64)) return {};
        // Replaced only now, because the old chain code was the HMAC key for this step.
        chain.assign(i64 + 32, i64 + 64);
    }
    return key;
}

TEST(CryptoOracle, WalletKeysEqualReferenceDerivation) {
    Secp s;
    std::mt19937_64 rng(4);
    // Phrase length repeats every 3 rounds and the index every 4, so 12 rounds pair each length
    // (12, 18 and 24 words) with each index 0..3 once.
    for (int i = 0; i < 12; ++i) {
        std::string phrase;
        for (int w = 0; w < 12 + (i % 3) * 6; ++w) {
            if (!phrase.empty()) phrase += ' ';
            // Words are picked independently and no checksum is worked out, so bip39Key has to
            // derive keys from such phrases too for the comparison to hold.
            phrase += bip39English[rng() % 2048];
        }
        const std::string pass = i % 2 ? "" : "TREZOR";
        const uint32_t index = uint32_t(i % 4);
        ASSERT_EQ(bip39Key(phrase, index, pass), referenceWalletKey(s, phrase, pass, index)) << phrase;
    }
}

}  // namespace
