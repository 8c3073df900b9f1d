/*
 * Takes its stamp through wrappedNow, so the value comes from the nowMs declared in clock.h.
 */
#include "wrap.h"

std::int64_t zetaStamp() { return wrappedNow(); }
