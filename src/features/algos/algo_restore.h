// The result box that the algorithm restore step hands to an account read as
// its completion: the account's thread fills it (restoreReply) and the UI
// thread polls it.
#pragma once
#include <atomic>
#include <cstdint>

struct RestoreBox {
    std::atomic<uint8_t> done{0};
    std::atomic<int32_t> result{0};
    std::atomic<uint64_t> pointer{0};
};

// Completion of an account read started by the algorithm restore step: the
// result, then the pointer, then the done flag, each stored atomically.
void restoreReply(RestoreBox* box, int result, void* pointer);
