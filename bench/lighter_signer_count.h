// One order's signature by the counted copy of the signer's arithmetic
// (lighter_signer_count.cpp): plain numbers in and out, as the benchmark's
// own code sees the library's types, not the copy's.
#pragma once
#include <cstdint>

struct OrderToSign {
    std::int64_t chain = 0, account = 0, apiKey = 0, expiredAtMs = 0, nonce = 0;
    std::int64_t market = 0, coi = 0, base = 0, price = 0, ask = 0, type = 0, tif = 0, reduce = 0, trigger = 0,
                 orderExpiryMs = 0;
    std::uint8_t key[40] = {};    // the private scalar, little-endian
    std::uint8_t fresh[32] = {};  // the random part of the nonce
};

// The order's digest, nonce and signature (s then e) as the signer makes
// them; the count of Goldilocks products they took. 0 when the key or a
// field is refused.
std::uint64_t countedOrderSignature(const OrderToSign& order, std::uint8_t sig[80]);
