#include "signer/poseidon2.h"

namespace {

// Round constants and the diagonal of the internal matrix, as the exchange's
// library publishes them (the diagonal is the Goldilocks width-12 one of the
// Poseidon2 reference parameters).
constexpr std::uint64_t externalRoundConstants[8][12] = {
    {
        0xD70193D17AB3B7D6ULL, 0xA2C3662A78A9162BULL, 0x7A9FDA827556AD44ULL,
        0xE8D5501818C99643ULL, 0x4C7A8FCED4D5FD38ULL, 0x55AB38985C0C513DULL,
        0x28A17BD016210B0BULL, 0x8F8277679EC32FA8ULL, 0x768B3C3D68A460E9ULL,
        0x872A022EB559D941ULL, 0xD1316DD4B3B97973ULL, 0xA7B608E578321000ULL,
    },
    {
        0x3FA02C87B0BEE026ULL, 0x7A38F0022E13C31EULL, 0x00C054F3C5E8D20DULL,
        0x439F50F4BCA7242FULL, 0x4D0938AA57CD517FULL, 0xB2E03AC5FB6B9A7DULL,
        0xE29D1F4237BEDCA8ULL, 0x05B7C844BC99B848ULL, 0x91CC0B73F34E17EDULL,
        0x876E4427694BD755ULL, 0x67002AE0725C612DULL, 0x05351F20E0B6315FULL,
    },
    {
        0x2E3B9EF5457EB60BULL, 0xD9AC17618C3783DDULL, 0x0807528AD8874BCFULL,
        0xC78D546A455D2A0EULL, 0xF8B930C81E2481F0ULL, 0x712707D8DFF3B041ULL,
        0xDCB8C0AA0B9D34C3ULL, 0x9BADDBDF2EE3A468ULL, 0x2DD16D50C5176C78ULL,
        0x89EAC5CFBC075CD3ULL, 0x2A741DEA181587F3ULL, 0x1A4D6AA85A113D84ULL,
    },
    {
        0x4D736286A2387E34ULL, 0x8BAD5DFC4FCB3EE3ULL, 0x84FBD03ADB77C56AULL,
        0x8D5CDD1A23EC53A2ULL, 0x036F08F08FFF28ECULL, 0xB717A3F4DBDFB443ULL,
        0x58A074B5509D645CULL, 0xF92BF834E4B87718ULL, 0x1541C3A0BAA5AC4BULL,
        0x22149E6783E67692ULL, 0x9BE8B5D9E112476FULL, 0x41E0969F62BABB76ULL,
    },
    {
        0xBC585AD3B9443DBBULL, 0xF28DD3206975CBB1ULL, 0xDD8815E53CA045E0ULL,
        0xDE82C416B9E701BAULL, 0xC5CB875233AFA025ULL, 0x7212697CD897FFA9ULL,
        0x67844790AA63CFD7ULL, 0xDC0B9CFA97FE65C3ULL, 0xE8FE091869A82070ULL,
        0x62902BB2E413C6D1ULL, 0x29F9F5001FB84F57ULL, 0xBE1014796EF5F8BEULL,
    },
    {
        0x71FEB53E9BDBA19CULL, 0x251054F592EBB71CULL, 0xE1A57643A4BB284BULL,
        0xA4BA6F87A45B739BULL, 0x2C1FCADE0B958C49ULL, 0xBBB424CDA9A3E360ULL,
        0x2CA647354C5F3F54ULL, 0xC9277B64D152E084ULL, 0xDBC9AC97445EFF17ULL,
        0x6F6CDF3198969F70ULL, 0x1DE29D14FA76D8F1ULL, 0x73337458A8CC1D19ULL,
    },
    {
        0xB87E775E2FB3AB23ULL, 0xF166A1C7A565C80BULL, 0xB24BE06F426C747FULL,
        0xC281E8C49482CE00ULL, 0x51974C3B3B726C2DULL, 0x87444CF8CAF7D619ULL,
        0x7C362F827A580CEDULL, 0x9567AF14667647A0ULL, 0xCBF0473CBEC54E37ULL,
        0xE3209DEDEFF4F620ULL, 0xD43AD94E45A4C4EEULL, 0x976981EE73F41768ULL,
    },
    {
        0xEF707A224E207258ULL, 0x2FC779E10E6362EEULL, 0x29B5EE60AD8C891FULL,
        0x96B37B39D8BFD667ULL, 0x877DF68A8B22E733ULL, 0x5C41746F562C8D9FULL,
        0x0C9D76751052B71AULL, 0xFB3465341BF1C087ULL, 0xA0D14DC614D15EB1ULL,
        0xDC27D17136906FA6ULL, 0x482E163B05EC397FULL, 0x0273A462992366EFULL,
    },
};
constexpr std::uint64_t internalRoundConstants[22] = {
    0xA571418D95897B60ULL, 0x8F32676574FCF6D3ULL, 0x731102D4E3FB1BBEULL,
    0x0330F08328A82D2BULL, 0x7F0449B6557F785DULL, 0x62F06210658DCBCBULL,
    0xD5A98AF9F89C458BULL, 0x77EC69083A346385ULL, 0xEF7CA48BBC27F890ULL,
    0x53E9652F61EAC532ULL, 0xA71C634ABFF4F0CCULL, 0xB16F5F0D7E28EA29ULL,
    0xC9DDE31D0A003AB2ULL, 0x2DDADF9775902533ULL, 0xE4FA73FB16408B47ULL,
    0x90242EBC00D2EE59ULL, 0xBB02DFFD9F381982ULL, 0xDEA328364C50907CULL,
    0x1395D3B924857CF8ULL, 0x7D3EAD0D5AEC04E6ULL, 0xC2F12BE3FED74668ULL,
    0x0BA3C338F8C3D285ULL,
};
constexpr std::uint64_t internalDiagonal[12] = {
    0xC3B6C08E23BA9300ULL, 0xD84B5DE94A324FB6ULL, 0x0D0C371C5B35B84FULL,
    0x7964F570E7188037ULL, 0x5DAF18BBD996604BULL, 0x6743BC47B9595257ULL,
    0x5528B9362C59BB70ULL, 0xAC45E25B7127B68BULL, 0xA2077D7DFBB606B5ULL,
    0xF3FAAC6FAEE378AEULL, 0x0C6388B51545E883ULL, 0xD27DBB6944917B60ULL,
};

constexpr int fullRoundsHalf = 4;
constexpr int partialRounds = 22;

Gf sbox(Gf x) {
    const Gf x2 = gfSquare(x);
    const Gf x3 = gfMul(x2, x);
    return gfMul(gfSquare(x2), x3);  // x^7
}

using u128 = unsigned __int128;

// The external matrix: circ(2, 3, 1, 1) on each group of four, then each
// element plus the sum of its column over the three groups. The sums stay
// below 2^69 and are reduced once at the end.
void externalLayer(PoseidonState& s) {
    u128 t[poseidonWidth];
    for (std::size_t g = 0; g < poseidonWidth; g += 4) {
        const u128 a = s[g].v, b = s[g + 1].v, c = s[g + 2].v, d = s[g + 3].v;
        const u128 all = a + b + c + d;
        // 2a + 3b + c + d = all + a + 2b, and so on round the circle.
        t[g] = all + a + 2 * b;
        t[g + 1] = all + b + 2 * c;
        t[g + 2] = all + c + 2 * d;
        t[g + 3] = all + d + 2 * a;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const u128 column = t[i] + t[i + 4] + t[i + 8];
        for (std::size_t g = 0; g < poseidonWidth; g += 4) s[g + i] = gfReduce128(t[g + i] + column);
    }
}

// The internal matrix: the diagonal plus the matrix of ones. A product of
// two canonical values plus the sum of twelve stays below 2^128.
void internalLayer(PoseidonState& s) {
    u128 sum = 0;
    for (const Gf& x : s) sum += x.v;
    VD_COUNT_GF_PRODUCTS(poseidonWidth);
    for (std::size_t i = 0; i < poseidonWidth; ++i) s[i] = gfReduce128(u128(s[i].v) * internalDiagonal[i] + sum);
}

void fullRound(PoseidonState& s, int round) {
    for (std::size_t i = 0; i < poseidonWidth; ++i) s[i] = sbox(gfAdd(s[i], Gf{externalRoundConstants[round][i]}));
    externalLayer(s);
}

}  // namespace

void poseidon2Permute(PoseidonState& s) {
    externalLayer(s);
    for (int r = 0; r < fullRoundsHalf; ++r) fullRound(s, r);
    for (int r = 0; r < partialRounds; ++r) {
        s[0] = sbox(gfAdd(s[0], Gf{internalRoundConstants[r]}));
        internalLayer(s);
    }
    for (int r = fullRoundsHalf; r < 2 * fullRoundsHalf; ++r) fullRound(s, r);
}

std::vector<Gf> poseidon2Sponge(const Gf* in, std::size_t count, std::size_t outputs) {
    PoseidonState s{};
    for (std::size_t at = 0; at < count; at += poseidonRate) {
        for (std::size_t i = 0; i < poseidonRate && at + i < count; ++i) s[i] = in[at + i];
        poseidon2Permute(s);
    }
    std::vector<Gf> out;
    out.reserve(outputs);
    for (;;) {
        for (std::size_t i = 0; i < poseidonRate; ++i) {
            if (out.size() == outputs) return out;
            out.push_back(s[i]);
        }
        if (out.size() == outputs) return out;
        poseidon2Permute(s);
    }
}

Gf5 poseidon2HashToGf5(const Gf* in, std::size_t count) {
    PoseidonState s{};
    for (std::size_t at = 0; at < count; at += poseidonRate) {
        for (std::size_t i = 0; i < poseidonRate && at + i < count; ++i) s[i] = in[at + i];
        poseidon2Permute(s);
    }
    return Gf5{{s[0], s[1], s[2], s[3], s[4]}};
}

PoseidonDigest poseidon2TwoToOne(const PoseidonDigest& a, const PoseidonDigest& b) {
    PoseidonState s{};
    for (std::size_t i = 0; i < 4; ++i) {
        s[i] = a[i];
        s[4 + i] = b[i];
    }
    poseidon2Permute(s);
    return PoseidonDigest{s[0], s[1], s[2], s[3]};
}

PoseidonDigest poseidon2HashNToOne(const std::vector<PoseidonDigest>& digests) {
    if (digests.empty()) return PoseidonDigest{};
    PoseidonDigest acc = digests[0];
    for (std::size_t i = 1; i < digests.size(); ++i) acc = poseidon2TwoToOne(acc, digests[i]);
    return acc;
}
