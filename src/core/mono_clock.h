// The program's one monotonic millisecond counter: for time-outs, pacing and
// windows of recent events, never for dates. Components that tests drive with
// a fake clock take a tick function and default it to this one. Any thread.
#pragma once
#include <cstdint>

// Milliseconds of a monotonic counter that does not wrap in a process life.
int64_t uptimeMs();
