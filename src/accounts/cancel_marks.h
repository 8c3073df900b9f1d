// The live account's list of orders whose cancel is in flight, per symbol,
// and when an entry goes after a refresh of the open orders. The caller holds
// the live account's lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/uorder.h"

// One entry of a symbol's list of orders whose cancel is in flight: the order
// as it was listed (its `pending` flag: it still waited for the exchange's
// confirmation) and when (system ms) its cancel was recorded.
struct CancelMark {
    UOrder order;
    int64_t atMs = 0;
};
constexpr int64_t inFlightKeepMs = 2000;
constexpr int64_t cancelKeepMs = 15000;
// Whether the entry goes after a refresh that read these open order ids: an
// unconfirmed order's entry goes when older than inFlightKeepMs; any other
// when no open order has exactly its id, or when older than cancelKeepMs.
bool cancelMarkGoes(const CancelMark& m, const std::vector<std::string>& openIds, int64_t nowMs);
// Removes the entries that go; the others keep their order. The caller holds
// the live account's lock.
void dropSettledCancels(std::vector<CancelMark>& marks, const std::vector<std::string>& openIds, int64_t nowMs);
