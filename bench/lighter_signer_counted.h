// The prologue of the counted copy of the signer's arithmetic (see
// lighter_signer_bench.cmake): every header the signer's sources include
// from outside their own folder comes first, so that only the signer's own
// declarations land in namespace `counted`; the hook of signer/goldilocks.h
// adds each Goldilocks product to counted::gfProducts.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/hash.h"

namespace counted {
// Products of two field elements, mod p, since the benchmark last cleared it
// (one thread only).
inline std::uint64_t gfProducts = 0;
}  // namespace counted

#define VD_COUNT_GF_PRODUCTS(n) (::counted::gfProducts += (n))
