// The program's one monotonic millisecond counter: for time-outs, pacing and
// windows of recent events, never for dates. Components that tests drive with
// a fake clock take a tick function and default it to this one. Any thread.
#pragma once
#include <cstdint>

// Milliseconds of a monotonic counter that does not wrap in a process life.
int64_t uptimeMs();
// The same counter at the system tick's resolution (a few ms), for the
// paths that ask with every frame of a stream: far cheaper than uptimeMs.
int64_t coarseUptimeMs();
// The wall clock, ms since 1970, at the system tick's resolution; for the
// same paths.
int64_t coarseWallMs();
