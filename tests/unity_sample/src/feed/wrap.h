/*
 * Forwards to the external nowMs; inline lets several source files include this definition without
 * link errors.
 */
#pragma once
#include "clock.h"

inline std::int64_t wrappedNow() { return nowMs(); }
