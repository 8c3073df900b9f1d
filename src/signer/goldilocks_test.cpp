// The base field and its quintic extension against the published vectors of
// the exchange's signing library (tests/fixtures/signer), and the square
// root and Legendre symbol by their defining properties.
#include "signer/goldilocks.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "signer_vectors.h"

namespace {

using namespace signervectors;

TEST(Goldilocks, PublishedFieldVectors) {
    const J list = vectors("goldilocks_field_vectors.json");
    ASSERT_GT(list.size(), 80u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        SCOPED_TRACE(v.get("a").str() + " " + v.get("b").str());
        const Gf a = gfHex(v.get("a").str()), b = gfHex(v.get("b").str());
        const std::uint64_t e = std::strtoull(v.get("e").str().c_str(), nullptr, 10);
        EXPECT_EQ(hexGf(gfAdd(a, b)), v.get("add").str());
        EXPECT_EQ(hexGf(gfSub(a, b)), v.get("sub").str());
        EXPECT_EQ(hexGf(gfMul(a, b)), v.get("mul").str());
        EXPECT_EQ(hexGf(gfNeg(a)), v.get("neg_a").str());
        EXPECT_EQ(hexGf(gfInverse(a)), v.get("inv_a").str());
        EXPECT_EQ(hexGf(gfPow(a, e)), v.get("pow_a_e").str());
        EXPECT_EQ(a == b, v.get("a_eq_b").truthy());
    }
}

TEST(Goldilocks, EncodingRefusesValuesFromP) {
    const std::uint8_t pBytes[8] = {0x01, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    const std::uint8_t ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const std::uint8_t below[8] = {0x00, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(gfFromBytes(pBytes).has_value());
    EXPECT_FALSE(gfFromBytes(ones).has_value());
    ASSERT_TRUE(gfFromBytes(below).has_value());
    EXPECT_EQ(gfFromBytes(below)->v, gfP - 1);
    EXPECT_EQ(gfReduce(~0ULL).v, gfEpsilon - 1);
    // Sums and products at the top of the range wrap past 2^64.
    const Gf top{gfP - 1};
    EXPECT_EQ(gfAdd(top, top).v, gfP - 2);
    EXPECT_EQ(gfMul(top, top).v, 1u);
    EXPECT_EQ(gfSub(Gf{0}, Gf{1}).v, gfP - 1);
    EXPECT_EQ(gfLegendre(Gf{7}).v, gfP - 1);  // the generator of Fp*
    EXPECT_EQ(gfLegendre(Gf{4}).v, 1u);
}

TEST(Goldilocks, PublishedExtensionVectors) {
    const J list = vectors("goldilocks_quintic_ext_vectors.json");
    ASSERT_GT(list.size(), 80u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        SCOPED_TRACE(v.get("a").str() + " " + v.get("b").str());
        const Gf5 a = gf5Hex(v.get("a").str()), b = gf5Hex(v.get("b").str());
        const std::uint64_t e = std::strtoull(v.get("e").str().c_str(), nullptr, 10);
        EXPECT_EQ(hexGf5(gf5Add(a, b)), v.get("add").str());
        EXPECT_EQ(hexGf5(gf5Sub(a, b)), v.get("sub").str());
        EXPECT_EQ(hexGf5(gf5Mul(a, b)), v.get("mul").str());
        EXPECT_EQ(hexGf5(gf5Neg(a)), v.get("neg_a").str());
        EXPECT_EQ(hexGf5(gf5Inverse(a)), v.get("inv_a").str());
        EXPECT_EQ(hexGf5(gf5Pow(a, e)), v.get("pow_a_e").str());
        EXPECT_EQ(a == b, v.get("a_eq_b").truthy());
    }
}

TEST(Goldilocks, ExtensionSquareRootsAndSymbols) {
    // Squares of the vector operands have roots whose square is the input;
    // times the non-square 7 they have none.
    const J list = vectors("goldilocks_quintic_ext_vectors.json");
    int checked = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Gf5 a = gf5Hex(list.at(i).get("mul").str());
        if (gf5ZeroMask(a)) continue;
        const Gf5 sq = gf5Square(a);
        EXPECT_EQ(gf5Legendre(sq).v, 1u);
        const auto r = gf5Sqrt(sq);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(gf5Square(*r), sq);
        EXPECT_TRUE(*r == a || *r == gf5Neg(a));
        const Gf5 non = gf5MulSmall(sq, Gf{7});
        EXPECT_EQ(gf5Legendre(non).v, gfP - 1);
        EXPECT_FALSE(gf5Sqrt(non).has_value());
        // The norm is the product of the five conjugates.
        Gf5 prod = a;
        for (int k = 1; k < 5; ++k) prod = gf5Mul(prod, gf5Frobenius(a, k));
        EXPECT_EQ(prod, gf5Of(gf5Norm(a)));
        ++checked;
    }
    EXPECT_GT(checked, 40);
    EXPECT_EQ(gf5Sqrt(Gf5{}), Gf5{});
}

TEST(Goldilocks, ExtensionEncodingRefusesAnOversizedLimb) {
    std::uint8_t b[40] = {};
    b[16] = 0x01;
    b[20] = b[21] = b[22] = b[23] = 0xff;  // the third limb equals p
    EXPECT_FALSE(gf5FromBytes(b).has_value());
    b[16] = 0;
    EXPECT_TRUE(gf5FromBytes(b).has_value());
}

}  // namespace
