// Points, their encoding and scalars against the published vectors of the
// exchange's signing library (tests/fixtures/signer), and the group laws the
// constant-time paths must keep (the neutral element, doubling inside
// addition, the order n).
#include "signer/ecgfp5.h"

#include <gtest/gtest.h>

#include "signer_vectors.h"

namespace {

using namespace signervectors;

J curveVectors() { return vectors("ecgfp5_curve_vectors.json"); }

CurvePoint pointHex(const std::string& h) {
    const auto p = curveDecode(hexSized(h, 40).data());
    EXPECT_TRUE(p.has_value()) << h;
    return p.value_or(curveNeutral());
}

std::string hexPoint(const CurvePoint& p) { return hexGf5(curveEncode(p)); }

TEST(Ecgfp5, PublishedDecodingVectors) {
    const J list = curveVectors().get("decode");
    ASSERT_GE(list.size(), 14u);
    int refused = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        SCOPED_TRACE(v.get("w").str());
        const auto p = curveDecode(hexSized(v.get("w").str(), 40).data());
        ASSERT_EQ(p.has_value(), v.get("decodes").truthy());
        if (!p) {
            ++refused;
            continue;
        }
        EXPECT_EQ(curveIsNeutral(*p), v.get("is_neutral").truthy());
        EXPECT_EQ(hexPoint(*p), v.get("encoded_back").str());
    }
    EXPECT_GE(refused, 6);
}

TEST(Ecgfp5, PublishedAdditionVectors) {
    const J list = curveVectors().get("add");
    ASSERT_GE(list.size(), 9u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        SCOPED_TRACE(v.get("a_w").str());
        const CurvePoint a = pointHex(v.get("a_w").str()), b = pointHex(v.get("b_w").str());
        EXPECT_EQ(hexPoint(curveAdd(a, b)), v.get("sum_w").str());
        EXPECT_EQ(hexPoint(curveAdd(b, a)), v.get("sum_w").str());
        EXPECT_EQ(hexPoint(curveDouble(a)), v.get("a_double_w").str());
        // Addition of a point to itself takes the doubling path.
        EXPECT_EQ(hexPoint(curveAdd(a, a)), v.get("a_double_w").str());
        EXPECT_EQ(hexPoint(curveAdd(a, curveNeutral())), v.get("a_w").str());
        EXPECT_EQ(hexPoint(curveAdd(curveNeutral(), a)), v.get("a_w").str());
        EXPECT_TRUE(curveIsNeutral(curveAdd(a, curveNeg(a))));
    }
}

TEST(Ecgfp5, PublishedScalarMultiplicationVectors) {
    const J list = curveVectors().get("scalar_mul");
    ASSERT_GE(list.size(), 13u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        SCOPED_TRACE(v.get("scalar_le").str());
        const CurvePoint base = pointHex(v.get("base_w").str());
        const CurveScalar k = scalarHex(v.get("scalar_le").str());
        EXPECT_EQ(hexPoint(curveMul(base, k)), v.get("out_w").str());
        // No vector multiplies the generator (the key vectors do): its own
        // table must agree with the general path.
        EXPECT_TRUE(curveEqual(curveMulGenerator(k), curveMul(curveGenerator(), k)));
    }
}

TEST(Ecgfp5, PublishedScalarVectors) {
    const J list = curveVectors().get("scalar_ops");
    ASSERT_GE(list.size(), 25u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        SCOPED_TRACE(v.get("a").str() + " " + v.get("b").str());
        const CurveScalar a = scalarHex(v.get("a").str()), b = scalarHex(v.get("b").str());
        EXPECT_EQ(hexScalar(scalarAdd(a, b)), v.get("add").str());
        EXPECT_EQ(hexScalar(scalarSub(a, b)), v.get("sub").str());
        EXPECT_EQ(hexScalar(scalarMul(a, b)), v.get("mul").str());
        EXPECT_EQ(hexScalar(scalarNeg(a)), v.get("neg_a").str());
        EXPECT_EQ(scalarIsZero(a), v.get("a_is_zero").truthy());
    }
}

TEST(Ecgfp5, OrderAndScalarEdges) {
    // n G is the neutral element: (n - 1) G + G.
    const CurveScalar one{{1, 0, 0, 0, 0}};
    const CurveScalar nMinus1 = scalarNeg(one);
    const CurvePoint g = curveGenerator();
    EXPECT_EQ(hexPoint(g).substr(0, 2), "04");
    EXPECT_TRUE(curveIsNeutral(curveAdd(curveMulGenerator(nMinus1), g)));
    EXPECT_TRUE(curveEqual(curveMulGenerator(nMinus1), curveNeg(g)));
    EXPECT_TRUE(curveIsNeutral(curveMulGenerator(CurveScalar{})));
    EXPECT_TRUE(curveEqual(curveMul(g, one), g));
    // Reading refuses n and above; reducing takes 2^320 - 1 down below n.
    std::uint8_t b[40];
    scalarToBytes(scalarOrder(), b);
    EXPECT_FALSE(scalarFromBytes(b).has_value());
    b[0] -= 1;
    ASSERT_TRUE(scalarFromBytes(b).has_value());
    EXPECT_EQ(*scalarFromBytes(b), nMinus1);
    const CurveScalar r = scalarReduce({~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL});
    scalarToBytes(r, b);
    EXPECT_TRUE(scalarFromBytes(b).has_value());
    // 2^320 - 1 = 2 n + r: r + 2 n wraps to 2^320 - 1 exactly.
    const CurveScalar back = scalarAdd(scalarAdd(r, nMinus1), one);  // r (mod n)
    EXPECT_EQ(back, r);
    // A point that is not on the curve (no square root) is refused.
    Gf5 w = gf5Small(4);
    int refused = 0;
    for (std::uint64_t i = 0; i < 20; ++i) {
        w.c[1] = Gf{i};
        refused += !curveDecode(w).has_value();
    }
    EXPECT_GT(refused, 3);
}

}  // namespace
