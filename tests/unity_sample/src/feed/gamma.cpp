/*
 * Yields a constant stamp of 0.
 */
#include <cstdint>

namespace {

// Internal linkage keeps this separate from the nowMs that clock.h declares.
std::int64_t nowMs() { return 0; }

}  // namespace

std::int64_t gammaStamp() { return nowMs(); }
