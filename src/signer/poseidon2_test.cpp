// Poseidon2 against the published vectors of the exchange's signing library
// (tests/fixtures/signer): the bare permutation, the sponge squeezed to 1..12
// elements, the hash to one extension element and the fold of digests.
#include "signer/poseidon2.h"

#include <gtest/gtest.h>

#include "signer_vectors.h"

namespace {

using namespace signervectors;

J poseidonVectors() { return vectors("poseidon2_goldilocks_vectors.json"); }

TEST(Poseidon2, PublishedPermutationVectors) {
    const J list = poseidonVectors().get("permute");
    ASSERT_GE(list.size(), 18u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        SCOPED_TRACE(v.get("input").str());
        const std::vector<Gf> in = elements(v.get("input").str());
        ASSERT_EQ(in.size(), poseidonWidth);
        PoseidonState s;
        std::copy(in.begin(), in.end(), s.begin());
        poseidon2Permute(s);
        EXPECT_EQ(hexOfElements(s.data(), s.size()), v.get("output").str());
    }
}

TEST(Poseidon2, PublishedSpongeVectors) {
    // Inputs of 0 to 17 elements (one, two and three blocks) and outputs that
    // run past the rate into a second squeeze.
    const J list = poseidonVectors().get("sponge");
    ASSERT_GE(list.size(), 45u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        const std::vector<Gf> in = elements(v.get("input").str());
        const std::size_t outputs = std::size_t(v.get("num_outputs").int64());
        SCOPED_TRACE(std::to_string(in.size()) + " in, " + std::to_string(outputs) + " out");
        const std::vector<Gf> out = poseidon2Sponge(in.data(), in.size(), outputs);
        ASSERT_EQ(out.size(), outputs);
        EXPECT_EQ(hexOfElements(out.data(), out.size()), v.get("output").str());
    }
}

TEST(Poseidon2, PublishedHashToExtensionVectors) {
    const J list = poseidonVectors().get("hash_to_quintic");
    ASSERT_GE(list.size(), 13u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        const std::vector<Gf> in = elements(v.get("input").str());
        SCOPED_TRACE(std::to_string(in.size()) + " in");
        const Gf5 h = poseidon2HashToGf5(in);
        EXPECT_EQ(hexOfElements(h.c.data(), 5), v.get("output").str());
    }
}

TEST(Poseidon2, PublishedDigestFoldVectors) {
    const J list = poseidonVectors().get("hash_n_to_one");
    ASSERT_GE(list.size(), 7u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& v = list.at(i);
        std::vector<PoseidonDigest> digests;
        const J& inputs = v.get("inputs");
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            const std::vector<Gf> d = elements(inputs.at(k).str());
            ASSERT_EQ(d.size(), 4u);
            digests.push_back(PoseidonDigest{d[0], d[1], d[2], d[3]});
        }
        SCOPED_TRACE(std::to_string(digests.size()) + " digests");
        const PoseidonDigest out = poseidon2HashNToOne(digests);
        EXPECT_EQ(hexOfElements(out.data(), 4), v.get("output").str());
    }
}

}  // namespace
