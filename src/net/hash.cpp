// Hashes and encodings. The SHA-256 block function has a portable form and,
// on x86-64 processors with the SHA extensions, an instruction form chosen once
// at run time; both give the same bytes. Nothing here branches on data values,
// so HMAC keys and signing nonces don't leak through timing.
#include "net/hash.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// Entry i is added in round i, so the table has to stay at 64 words in this order. The portable
// form reads one entry per round; the SHA extension form loads four at a time from k256 + 4 * r.
constexpr uint32_t k256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t iv256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint64_t k512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

constexpr uint64_t iv512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                               0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                               0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// The shift by 32 - n is undefined for n = 0, so n must lie between 1 and 31; the 64-bit forms
// below need 1 to 63 in the same way. The callers pass constants, or keccakRotc entries, within
// those ranges.
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
inline uint64_t rotl64(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

inline uint32_t load32be(const uint8_t* p) {
    // The bytes are widened before the shift because a uint8_t promotes to signed int, where a
    // first byte of 0x80 or more shifted by 24 would reach the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t load64be(const uint8_t* p) { return (uint64_t(load32be(p)) << 32) | load32be(p + 4); }
inline void store32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void store64be(uint8_t* p, uint64_t v) { store32be(p, uint32_t(v >> 32)); store32be(p + 4, uint32_t(v)); }

// Folds `blocks` 64-byte blocks into the eight state words, in place. Nothing is padded here:
// Sha256::finish does that. With blocks == 0 the state stays as it was and p is not read, so p may
// then be null.
void sha256BlocksPortable(uint32_t* st, const uint8_t* p, size_t blocks) {
    for (; blocks; --blocks, p += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = load32be(p + 4 * i);
        // The 16 message words are stretched to 64, each new one from the words 2, 7, 15 and 16
        // places back. Word 16, for example, comes from words 14, 9, 1 and 0. Sums wrap modulo
        // 2^32, as the hash requires.
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) + k256[i] + w[i];
            uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The order matters: the shift runs from h down, so each variable is copied on before
            // it is overwritten, and e takes the old d before d is replaced. t1 and t2 are
            // computed beforehand because they read the old values.
            h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        // Adding the state from before the block keeps the compression from being run backwards,
        // and chains this block to the next.
        st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e; st[5] += f; st[6] += g; st[7] += h;
    }
}

#if defined(__x86_64__)
// The SHA extensions keep the state as two registers, ABEF and CDGH.
__attribute__((target("sha,sse4.1"))) void sha256BlocksShaNi(uint32_t* st, const uint8_t* p, size_t blocks) {
    // Shuffle mask that reverses the bytes within each 32-bit lane: the message words are
    // big-endian, the lanes little-endian. The order of the four words stays unchanged.
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Register names in the comments below run from the highest lane to the lowest. This load
    // therefore holds DCBA, since st[0] lands in the lowest lane, and the next one HGFE.
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st));
    __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st + 4));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);           // CDAB
    s1 = _mm_shuffle_epi32(s1, 0x1B);             // EFGH
    __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);     // ABEF
    s1 = _mm_blend_epi16(s1, tmp, 0xF0);          // CDGH
    for (; blocks; --blocks, p += 64) {
        // Kept for the addition at the end of the block, the counterpart of `st[0] += a` in the
        // portable form.
        const __m128i save0 = s0, save1 = s1;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), bswap);
        // Each pass does four of the 64 rounds. m is a ring of the latest 16 schedule words, four
        // to a register, and m[r & 3] holds words 4r to 4r + 3 when pass r begins.
        for (int r = 0; r < 16; ++r) {
            __m128i& cur = m[r & 3];
            __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k256 + 4 * r)));
            // One instruction does two rounds, using the low two words of msg, and returns the new
            // ABEF; the old ABEF is by then the new CDGH. So the registers swap roles here and
            // swap back on the next line, where shuffle 0x0E brings the upper two words of msg
            // down.
            s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
            s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(msg, 0x0E));
            // Pass 11 produces words 60 to 63, the last ones needed, so the final four passes just
            // consume the ring.
            if (r < 12) {
                // schedule of words 16+4r..: m[r&3] = f(m[r&3], m[r+1], m[r+2], m[r+3])
                __m128i& n1 = m[(r + 1) & 3];
                __m128i& n2 = m[(r + 2) & 3];
                __m128i& n3 = m[(r + 3) & 3];
                // At r = 0 this makes words 16 to 19: msg1 joins words 0 to 3 with the small sigma
                // of words 1 to 4, alignr adds words 9 to 12, and msg2 finishes with the sigma of
                // the words two places back. cur is overwritten last, since msg1 needs its old
                // words.
                __m128i t = _mm_sha256msg1_epu32(cur, n1);
                t = _mm_add_epi32(t, _mm_alignr_epi8(n3, n2, 4));
                cur = _mm_sha256msg2_epu32(t, n3);
            }
        }
        s0 = _mm_add_epi32(s0, save0);
        s1 = _mm_add_epi32(s1, save1);
    }
    // Undoes the lane order set up before the loop, so that st again holds a to h in sequence and
    // either block function can continue from the other's state.
    tmp = _mm_shuffle_epi32(s0, 0x1B);            // FEBA
    s1 = _mm_shuffle_epi32(s1, 0xB1);             // DCHG
    s0 = _mm_blend_epi16(tmp, s1, 0xF0);          // DCBA
    s1 = _mm_alignr_epi8(s1, tmp, 8);             // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st), s0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st + 4), s1);
}

// The instruction form needs three features: SHA itself, SSSE3 for the byte shuffle and alignr,
// and SSE4.1 for the blend. Running it without any one of them would raise an illegal instruction
// fault.
bool cpuHasSha() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool sse41 = (c >> 19) & 1, ssse3 = (c >> 9) & 1;
    // __cpuid_count does not check the leaf number, and a processor without leaf 7 may answer with
    // unrelated data, so the highest supported leaf is compared first.
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return sse41 && ssse3 && ((b >> 29) & 1);
}
#endif

using BlockFn = void (*)(uint32_t*, const uint8_t*, size_t);

BlockFn pickSha256Blocks() {
#if defined(__x86_64__)
    if (cpuHasSha()) return sha256BlocksShaNi;
#endif
    return sha256BlocksPortable;
}

void sha256Blocks(uint32_t* st, const uint8_t* p, size_t blocks) {
    // A function-local static is initialised once even when several threads arrive together, so
    // CPUID runs on the first call and later calls go straight through the pointer.
    static const BlockFn fn = pickSha256Blocks();
    fn(st, p, blocks);
}

// Same plan as sha256BlocksPortable with 64-bit words, 128-byte blocks, 80 rounds and its own
// rotation counts. It takes whole blocks and does no padding; zero blocks leave the state alone
// and p unread.
void sha512Blocks(uint64_t* st, const uint8_t* p, size_t blocks) {
    for (; blocks; --blocks, p += 128) {
        uint64_t w[80];
        for (int i = 0; i < 16; ++i) w[i] = load64be(p + 8 * i);
        for (int i = 16; i < 80; ++i) {
            uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
            uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
        for (int i = 0; i < 80; ++i) {
            uint64_t t1 = h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + ((e & f) ^ (~e & g)) + k512[i] + w[i];
            uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
            // As in SHA-256, the copies run from h down so that old values move along before they
            // are replaced.
            h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e; st[5] += f; st[6] += g; st[7] += h;
    }
}

// Merkle-Damgard over SHA-256 or SHA-512: `prefix` (whole blocks, or empty)
// then `msg`, then the standard padding with the bit length of both.
struct Sha256 {
    uint32_t st[8];
    // Goes through the run-time choice by default; sha256Portable replaces it to force the
    // portable form.
    BlockFn blocks = sha256Blocks;
    Sha256() { std::memcpy(st, iv256, sizeof st); }
    // Hashes msg, pads and writes 32 bytes to out. prefixLen is the number of bytes already
    // absorbed into st, a multiple of 64, and counts only towards the length field. The call
    // leaves the final digest in st, so another message needs the state set again first.
    void finish(const uint8_t* msg, size_t len, uint64_t prefixLen, uint8_t* out) {
        const size_t whole = len / 64;
        blocks(st, msg, whole);
        uint8_t tail[128] = {};
        const size_t rest = len - whole * 64;
        // Skipped for an empty rest because msg may be null when len is 0, and memcpy must not be
        // given a null pointer even for zero bytes.
        if (rest) std::memcpy(tail, msg + whole * 64, rest);
        tail[rest] = 0x80;
        // The 0x80 byte and the 8-byte length must follow the rest. With rest = 55 that is 55 + 1
        // + 8 = 64, one block exactly; with rest = 56 it no longer fits and a second block is
        // used.
        const size_t tailLen = rest < 56 ? 64 : 128;
        store64be(tail + tailLen - 8, (prefixLen + len) * 8);
        blocks(st, tail, tailLen / 64);
        for (int i = 0; i < 8; ++i) store32be(out + 4 * i, st[i]);
    }
};

struct Sha512 {
    uint64_t st[8];
    Sha512() { std::memcpy(st, iv512, sizeof st); }
    void finish(const uint8_t* msg, size_t len, uint64_t prefixLen, uint8_t* out) {
        const size_t whole = len / 128;
        sha512Blocks(st, msg, whole);
        uint8_t tail[256] = {};
        const size_t rest = len - whole * 128;
        if (rest) std::memcpy(tail, msg + whole * 128, rest);
        tail[rest] = 0x80;
        // The length field is 16 bytes here, so the limit is 128 - 16 - 1 = 111 bytes of rest;
        // from 112 on the padding takes two blocks.
        const size_t tailLen = rest < 112 ? 128 : 256;
        // 128-bit length: the upper 64 bits stay zero for any input held in memory
        store64be(tail + tailLen - 8, (prefixLen + len) * 8);
        sha512Blocks(st, tail, tailLen / 128);
        for (int i = 0; i < 8; ++i) store64be(out + 8 * i, st[i]);
    }
};

template <class H, size_t blockLen, size_t outLen>
Bytes hmacWith(const Bytes& key, const Bytes& msg) {
    uint8_t k[blockLen] = {};
    // A key longer than the block is replaced by its digest, whose bytes fill the start of k while
    // the others stay zero. A key of exactly blockLen bytes is used as it stands, and a shorter
    // one is padded with zeros.
    if (key.size() > blockLen) {
        H h;
        h.finish(key.data(), key.size(), 0, k);
    } else if (!key.empty()) {
        std::memcpy(k, key.data(), key.size());
    }
    uint8_t pad[blockLen];
    for (size_t i = 0; i < blockLen; ++i) pad[i] = k[i] ^ 0x36;
    uint8_t inner[outLen];
    {
        H h;
        // The padded key fills exactly one block, so it can go straight to the block function. `if
        // constexpr` drops the other branch, whose state word type would not match h.st.
        if constexpr (blockLen == 64) sha256Blocks(h.st, pad, 1); else sha512Blocks(h.st, pad, 1);
        // Passing blockLen as prefixLen makes the padded length cover the key block: for SHA-256
        // and a 3-byte message it encodes (64 + 3) * 8 = 536 bits.
        h.finish(msg.data(), msg.size(), blockLen, inner);
    }
    for (size_t i = 0; i < blockLen; ++i) pad[i] = k[i] ^ 0x5c;
    Bytes out(outLen);
    H h;
    if constexpr (blockLen == 64) sha256Blocks(h.st, pad, 1); else sha512Blocks(h.st, pad, 1);
    h.finish(inner, outLen, blockLen, out.data());
    return out;
}

// HMAC-SHA512 with the key's two padded blocks absorbed once, for PBKDF2's
// thousands of short messages.
struct HmacSha512Key {
    // Hash states after the 0x36 and the 0x5c key block. They depend on the key alone, so mac
    // copies them and saves two block computations per message.
    uint64_t inner[8], outer[8];
    explicit HmacSha512Key(const Bytes& key) {
        uint8_t k[128] = {};
        if (key.size() > 128) Sha512().finish(key.data(), key.size(), 0, k);
        else if (!key.empty()) std::memcpy(k, key.data(), key.size());
        uint8_t pad[128];
        for (int i = 0; i < 128; ++i) pad[i] = k[i] ^ 0x36;
        std::memcpy(inner, iv512, sizeof inner);
        sha512Blocks(inner, pad, 1);
        for (int i = 0; i < 128; ++i) pad[i] = k[i] ^ 0x5c;
        std::memcpy(outer, iv512, sizeof outer);
        sha512Blocks(outer, pad, 1);
    }
    // Resumes from the saved states, with 128 as prefixLen for the key block already absorbed. out
    // is written only in the last finish, after msg has been read in full, so the two may be the
    // same buffer; PBKDF2 relies on that.
    void mac(const uint8_t* msg, size_t len, uint8_t* out) const {
        Sha512 h;
        std::memcpy(h.st, inner, sizeof inner);
        uint8_t mid[64];
        h.finish(msg, len, 128, mid);
        std::memcpy(h.st, outer, sizeof outer);
        h.finish(mid, 64, 128, out);
    }
};

// HMAC-SHA256 with the padded key's two blocks hashed once, for PBKDF2.
struct HmacSha256Key {
    uint32_t inner[8], outer[8];
    explicit HmacSha256Key(const Bytes& key) {
        uint8_t k[64] = {};
        if (key.size() > 64) Sha256().finish(key.data(), key.size(), 0, k);
        else if (!key.empty()) std::memcpy(k, key.data(), key.size());
        uint8_t pad[64];
        for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
        std::memcpy(inner, iv256, sizeof inner);
        sha256Blocks(inner, pad, 1);
        for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
        std::memcpy(outer, iv256, sizeof outer);
        sha256Blocks(outer, pad, 1);
        std::memset(k, 0, sizeof k);
        std::memset(pad, 0, sizeof pad);
    }
    // Same sequence as HmacSha512Key::mac with a 64-byte key block and 32-byte digest; out may
    // overlap msg here too, since the inner digest goes to mid first.
    void mac(const uint8_t* msg, size_t len, uint8_t* out) const {
        Sha256 h;
        std::memcpy(h.st, inner, sizeof inner);
        uint8_t mid[32];
        h.finish(msg, len, 64, mid);
        std::memcpy(h.st, outer, sizeof outer);
        h.finish(mid, 32, 64, out);
    }
};

}  // namespace

namespace {

// Eight state words as their 32 big-endian bytes, a byte swap each.
inline void storeState256(uint8_t* p, const uint32_t* st) {
    for (int i = 0; i < 8; ++i) {
        const uint32_t v = __builtin_bswap32(st[i]);
        std::memcpy(p + 4 * i, &v, 4);
    }
}

// The inner hash of HMAC-SHA256 from the key's inner state over the parts one
// after the other, then the outer hash of its digest. The message is
// gathered into a buffer of several blocks, hashed a full buffer at a time,
// and padded there in place, so that a short request's text takes one call
// of the block function; a long part's whole blocks are hashed where they lie.
void hmacSha256Parts(const uint32_t inner[8], const uint32_t outer[8], const std::string_view* parts, size_t count,
                     uint8_t out[32]) {
    // Must be a multiple of 64, because a full buffer is hashed as room / 64 blocks. The extra 64
    // bytes in buf leave space for padding when the text nearly fills it.
    constexpr size_t room = 256;
    uint32_t st[8];
    // Works on a copy, so the key's state can serve further messages.
    std::memcpy(st, inner, sizeof st);
    uint8_t buf[room + 64];
    size_t fill = 0;
    uint64_t total = 64;   // the key's block
    for (size_t i = 0; i < count; ++i) {
        const auto* d = reinterpret_cast<const uint8_t*>(parts[i].data());
        size_t n = parts[i].size();
        total += n;
        // Leaves fill below room. Parts of 100 and 200 bytes, for instance: the second would reach
        // 300, so 156 bytes top the buffer up to 256, four blocks are hashed, and the other 44
        // start the buffer again.
        while (fill + n >= room) {
            // With nothing buffered the part starts on a block boundary, so its whole blocks need
            // no copy. What remains is under 64 bytes and is buffered after the loop.
            if (fill == 0) {
                const size_t whole = n / 64;
                sha256Blocks(st, d, whole);
                d += whole * 64;
                n -= whole * 64;
                break;
            }
            const size_t take = room - fill;
            std::memcpy(buf + fill, d, take);
            sha256Blocks(st, buf, room / 64);
            fill = 0;
            d += take;
            n -= take;
        }
        if (n) std::memcpy(buf + fill, d, n);
        fill += n;
    }
    buf[fill] = 0x80;
    // Rounds up to whole blocks with space for 0x80 and the length. fill = 55 gives 63 / 64 * 64 +
    // 64 = 64, fill = 56 gives 128, and the largest fill, 255, gives 320, the full size of buf.
    const size_t padded = (fill + 8) / 64 * 64 + 64;
    std::memset(buf + fill + 1, 0, padded - 8 - fill - 1);
    store64be(buf + padded - 8, total * 8);
    sha256Blocks(st, buf, padded / 64);
    // The outer message is the key's block and the 32-byte digest: one block.
    storeState256(buf, st);
    buf[32] = 0x80;
    // Clears bytes 33 to 55, up to the length field at 56; buf still holds message text there.
    std::memset(buf + 33, 0, 23);
    store64be(buf + 56, (64 + 32) * 8);
    std::memcpy(st, outer, sizeof st);
    sha256Blocks(st, buf, 1);
    storeState256(out, st);
}

}  // namespace

// The parts are joined with nothing between them, so {"ab", "c"} and {"a", "bc"} give the same
// MAC. A caller for whom the boundaries matter has to put separators in.
void HmacSha256::mac(std::initializer_list<std::string_view> parts, uint8_t out[32]) const {
    hmacSha256Parts(inner_, outer_, parts.begin(), parts.size(), out);
}

std::string HmacSha256::hex(std::initializer_list<std::string_view> parts) const {
    uint8_t mac[32];
    // `this->` is needed because the local array mac hides the member functions of that name.
    this->mac(parts, mac);
    std::string out(64, '0');
    hexInto(out.data(), mac, sizeof mac);
    return out;
}

namespace {

constexpr uint64_t keccakRc[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000, 0x000000000000808B,
    0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008A, 0x0000000000000088,
    0x0000000080008009, 0x000000008000000A, 0x000000008000808B, 0x800000000000008B, 0x8000000000008089,
    0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008};
// Rho offsets and pi positions in the order the lanes are visited from lane 1.
constexpr int keccakRotc[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr int keccakPiln[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// Keccak-f[1600]; the loops have constant bounds so that they unroll.
void keccakF(uint64_t* a) {
    for (int round = 0; round < 24; ++round) {
        uint64_t c[5];
#pragma GCC unroll 5
        // The parities of all five columns are taken before any lane changes; the next loop reads
        // c, not a, so it can update the lanes in place.
        for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) {
            const uint64_t d = c[(x + 4) % 5] ^ rotl64(c[(x + 1) % 5], 1);
#pragma GCC unroll 5
            for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
        }
        // The moves form one cycle through lanes 1 to 24, so a single carried lane is enough: lane
        // 1 goes to position 10 rotated by 1, the old lane 10 to position 7 rotated by 3, and so
        // on. Lane 0 neither moves nor rotates.
        uint64_t t = a[1];
#pragma GCC unroll 24
        for (int i = 0; i < 24; ++i) {
            const int j = keccakPiln[i];
            const uint64_t next = a[j];
            a[j] = rotl64(t, keccakRotc[i]);
            t = next;
        }
#pragma GCC unroll 5
        for (int y = 0; y < 25; y += 5) {
            uint64_t row[5];
#pragma GCC unroll 5
            // The row is copied first because each new lane needs the old values of the two lanes
            // after it, and the last two wrap round to lanes already rewritten.
            for (int x = 0; x < 5; ++x) row[x] = a[y + x];
#pragma GCC unroll 5
            for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
        }
        // Without a constant that differs between rounds, the rounds would be identical and the
        // permutation would keep the symmetry of its input.
        a[0] ^= keccakRc[round];
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Bytes sha256(const Bytes& data) {
    Bytes out(32);
    Sha256().finish(data.data(), data.size(), 0, out.data());
    return out;
}

Bytes sha256Portable(const Bytes& data) {
    Bytes out(32);
    Sha256 h;
    h.blocks = sha256BlocksPortable;
    h.finish(data.data(), data.size(), 0, out.data());
    return out;
}

// Repeats the choice instead of reading the cached pointer in sha256Blocks; both come from the
// same processor test and agree.
bool sha256UsesCpu() { return pickSha256Blocks() != sha256BlocksPortable; }

Bytes sha512(const Bytes& data) {
    Bytes out(64);
    Sha512().finish(data.data(), data.size(), 0, out.data());
    return out;
}

Bytes hmac(bool useSha512, const Bytes& key, const Bytes& msg) {
    return useSha512 ? hmacWith<Sha512, 128, 64>(key, msg) : hmacWith<Sha256, 64, 32>(key, msg);
}

// Keeps just the two key-block states, not the key, so a MAC later costs no key setup.
HmacSha256::HmacSha256(std::string_view key) {
    const HmacSha256Key k(bytesOf(key));
    std::memcpy(inner_, k.inner, sizeof inner_);
    std::memcpy(outer_, k.outer, sizeof outer_);
}

HmacSha256::~HmacSha256() {
    // Writes through volatile must be carried out; plain stores to an object about to disappear
    // could be dropped by the optimiser and leave the key states in memory.
    volatile uint32_t* words[] = {inner_, outer_};
    for (volatile uint32_t* w : words)
        for (int i = 0; i < 8; ++i) w[i] = 0;
}

void HmacSha256::mac(const void* msg, size_t len, uint8_t out[32]) const {
    const std::string_view whole(static_cast<const char*>(msg), len);
    hmacSha256Parts(inner_, outer_, &whole, 1, out);
}

Bytes HmacSha256::mac(std::string_view msg) const {
    Bytes out(32);
    mac(msg.data(), msg.size(), out.data());
    return out;
}

HmacSha512::HmacSha512(std::string_view key) {
    const HmacSha512Key k(bytesOf(key));
    std::memcpy(inner_, k.inner, sizeof inner_);
    std::memcpy(outer_, k.outer, sizeof outer_);
}

HmacSha512::~HmacSha512() {
    volatile uint64_t* words[] = {inner_, outer_};
    for (volatile uint64_t* w : words)
        for (int i = 0; i < 8; ++i) w[i] = 0;
}

// Follows HmacSha512Key::mac from the stored states. The object is not modified, so one key can
// serve many messages.
void HmacSha512::mac(const void* msg, size_t len, uint8_t out[64]) const {
    Sha512 h;
    std::memcpy(h.st, inner_, sizeof inner_);
    uint8_t mid[64];
    h.finish(static_cast<const uint8_t*>(msg), len, 128, mid);
    std::memcpy(h.st, outer_, sizeof outer_);
    h.finish(mid, 64, 128, out);
}

void sha512Into(const void* data, size_t n, uint8_t out[64]) {
    Sha512().finish(static_cast<const uint8_t*>(data), n, 0, out);
}

// Each 64-byte output block is the XOR of a chain of `iterations` MACs, the first over the salt
// and block number and each later one over the MAC before it. iterations of 0 gives the same
// result as 1, and outLen of 0 returns no bytes.
Bytes pbkdf2Sha512(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t outLen) {
    const HmacSha512Key key(password);
    Bytes out;
    out.reserve(outLen + 64);
    Bytes first = salt;
    first.resize(salt.size() + 4);
    // Block numbers start at 1, as PBKDF2 defines, and are appended big-endian in the four bytes
    // after the salt. For outLen = 100 two blocks give 128 bytes and the final resize cuts them to
    // 100; the extra 64 reserved bytes cover that overshoot.
    for (uint32_t block = 1; out.size() < outLen; ++block) {
        store32be(first.data() + salt.size(), block);
        uint8_t u[64], t[64];
        key.mac(first.data(), first.size(), u);
        std::memcpy(t, u, 64);
        for (uint32_t i = 1; i < iterations; ++i) {
            // Message and output are the same buffer, which works because mac writes its output
            // last.
            key.mac(u, 64, u);
            for (int j = 0; j < 64; ++j) t[j] ^= u[j];
        }
        out.insert(out.end(), t, t + 64);
    }
    out.resize(outLen);
    return out;
}

// Same scheme as pbkdf2Sha512 in 32-byte steps: outLen = 40 computes two blocks, 64 bytes, and
// cuts them to 40.
Bytes pbkdf2Sha256(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t outLen) {
    const HmacSha256Key key(password);
    Bytes out;
    out.reserve(outLen + 32);
    Bytes first = salt;
    first.resize(salt.size() + 4);
    for (uint32_t block = 1; out.size() < outLen; ++block) {
        store32be(first.data() + salt.size(), block);
        uint8_t u[32], t[32];
        key.mac(first.data(), first.size(), u);
        std::memcpy(t, u, 32);
        for (uint32_t i = 1; i < iterations; ++i) {
            key.mac(u, 32, u);
            for (int j = 0; j < 32; ++j) t[j] ^= u[j];
        }
        out.insert(out.end(), t, t + 32);
    }
    out.resize(outLen);
    return out;
}

Bytes keccak256(const Bytes& data) {
    // Bytes absorbed per permutation: the 200-byte state less twice the 32-byte digest. They fill
    // the first 17 lanes, and the other 8 are never touched directly by input.
    constexpr size_t rate = 136;
    uint64_t a[25] = {};
    auto absorb = [&](const uint8_t* blk) {
        for (size_t i = 0; i < rate / 8; ++i) {
            uint64_t lane = 0;
            // Lanes are little-endian, so the loop starts at the highest byte, unlike the
            // big-endian loads of the SHA-2 functions.
            for (int j = 7; j >= 0; --j) lane = (lane << 8) | blk[8 * i + j];
            a[i] ^= lane;
        }
        keccakF(a);
    };
    size_t off = 0;
    for (; data.size() - off >= rate; off += rate) absorb(data.data() + off);
    uint8_t last[rate] = {};
    const size_t rest = data.size() - off;
    if (rest) std::memcpy(last, data.data() + off, rest);
    // Padding starts with 0x01, as in the original Keccak; SHA3-256 uses 0x06 and gives other
    // digests. XOR matters when rest is 135: both marks fall on the same byte and combine to 0x81.
    // Input that is a multiple of 136 bytes, empty included, gets a full block of padding.
    last[rest] ^= 0x01;
    last[rate - 1] ^= 0x80;
    absorb(last);
    Bytes out(32);
    for (int i = 0; i < 32; ++i) out[i] = uint8_t(a[i / 8] >> (8 * (i % 8)));
    return out;
}

// Writes four characters for each group of three bytes or part of one, with no terminator, and
// returns the position after the last. out needs (n + 2) / 3 * 4 characters.
char* base64Into(char* out, const uint8_t* data, size_t n) {
    static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= n; i += 3, out += 4) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out[0] = abc[v >> 18];
        out[1] = abc[(v >> 12) & 63];
        out[2] = abc[(v >> 6) & 63];
        out[3] = abc[v & 63];
    }
    if (i == n) return out;
    const bool two = n - i == 2;
    // Absent bytes count as zero bits. The single byte 0x4D gives v = 0x4D0000, so indexes 19 and
    // 16, and the text is \"TQ==\"; with two bytes left there are three characters and one '='.
    const uint32_t v = (uint32_t(data[i]) << 16) | (two ? uint32_t(data[i + 1]) << 8 : 0);
    out[0] = abc[v >> 18];
    out[1] = abc[(v >> 12) & 63];
    out[2] = two ? abc[(v >> 6) & 63] : '=';
    out[3] = '=';
    return out + 4;
}

std::string base64(const Bytes& data) {
    std::string out((data.size() + 2) / 3 * 4, '=');
    base64Into(out.data(), data.data(), data.size());
    return out;
}

std::string hexOf(const Bytes& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out(data.size() * 2, '0');
    for (size_t i = 0; i < data.size(); ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

namespace {

// The eight nibbles of four bytes as eight lower-case hex digits, by
// arithmetic on all eight at once (no table, no branch on the bytes).
uint64_t hexDigitsOf4(const uint8_t* p) {
    auto spread = [](uint64_t x) {   // byte k of x to byte 2k
        x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
        return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    };
    const uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    // Byte 2k: the high nibble of byte k, byte 2k + 1: its low nibble.
    const uint64_t v = spread((w >> 4) & 0x0F0F0F0Fu) | spread(w & 0x0F0F0F0Fu) << 8;
    // Adding 6 carries into bit 4 just for 10 to 15: 9 + 6 = 0x0F, 10 + 6 = 0x10. The largest sum
    // is 0x15, so nothing spills into the next byte.
    const uint64_t letters = ((v + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;   // nibbles of 10 and more
    // Letters need 39 more than digits do: 10 + 48 + 39 = 97, which is 'a'.
    return v + 0x3030303030303030ull + letters * ('a' - '0' - 10);
}

}  // namespace

char* hexInto(char* out, const uint8_t* data, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes to a step: their nibbles side by side, each made a digit
    // or a letter at once.
    const __m128i low = _mm_set1_epi8(0x0F), zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9),
                  toLetter = _mm_set1_epi8('a' - '0' - 10);
    auto asDigits = [&](__m128i x) { return _mm_add_epi8(_mm_add_epi8(x, zero), _mm_and_si128(_mm_cmpgt_epi8(x, nine), toLetter)); };
    for (; i + 16 <= n; i += 16, out += 32) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // There is no 8-bit shift, so the 16-bit one pulls bits in from the neighbouring byte, and
        // the mask removes them. Unpacking with hi first then puts each high nibble ahead of its
        // low one.
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low), lo = _mm_and_si128(v, low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), asDigits(_mm_unpacklo_epi8(hi, lo)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), asDigits(_mm_unpackhi_epi8(hi, lo)));
    }
#endif
    // Takes what the 16-byte steps leave: 23 bytes split into 16, then 4, then 3 by the table
    // loop. out moves with i and ends 2 * n characters on, with no terminator.
    for (; i + 4 <= n; i += 4, out += 8) {
        const uint64_t d = hexDigitsOf4(data + i);
        std::memcpy(out, &d, sizeof d);   // little-endian: byte k of d is digit k
    }
    static const char digits[] = "0123456789abcdef";
    for (; i < n; ++i) {
        *out++ = digits[data[i] >> 4];
        *out++ = digits[data[i] & 15];
    }
    return out;
}

// Decodes with or without a 0x prefix, in either letter case. Any character that is not a hex
// digit makes the whole result empty, the same as for empty input, so callers cannot tell those
// apart by the result.
Bytes hexBytes(std::string_view text) {
    if (text.size() < 2) return {};
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.size() < 2) return {};
    // Digits are taken in pairs, so a last unpaired one is left out: \"abc\" gives the single byte
    // 0xab.
    Bytes out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return {};
        out[i] = uint8_t(hi << 4 | lo);
    }
    return out;
}

Bytes bytesCat(const Bytes& a, const Bytes& b) {
    Bytes out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Accepts the standard and the URL alphabet, even mixed, and skips other characters, so '='
// padding and line breaks need no removal beforehand.
std::string unbase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else continue;
        // Old bits run off the top of acc without harm, since at most 12 are pending. For
        // \"TQ==\", 19 and 16 give 0x4D0 in 12 bits: the top 8 are output as 0x4D, and the 4 left
        // over are dropped at the end.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}
