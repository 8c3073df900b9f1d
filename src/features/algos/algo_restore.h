// The result box that the algorithm restore step hands to an account read as
// its completion: the account's thread fills it (restoreReply, core/util.h)
// and the UI thread polls it.
#pragma once
#include <atomic>
#include <cstdint>

struct RestoreBox {
    std::atomic<uint8_t> done{0};
    std::atomic<int32_t> result{0};
    std::atomic<uint64_t> pointer{0};
};
