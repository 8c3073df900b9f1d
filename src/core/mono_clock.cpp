#include "core/mono_clock.h"

#include <chrono>
#include <ctime>

int64_t uptimeMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Where the C library has coarse clocks (a read of the last tick, no hardware
// counter) they serve; elsewhere the precise ones do.
#if defined(CLOCK_MONOTONIC_COARSE) && defined(CLOCK_REALTIME_COARSE) && !defined(_WIN32)
namespace {
int64_t tickMs(clockid_t id, int64_t (*precise)()) {
    timespec ts{};
    if (clock_gettime(id, &ts) != 0) return precise();
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}
int64_t wallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

int64_t coarseUptimeMs() { return tickMs(CLOCK_MONOTONIC_COARSE, uptimeMs); }
int64_t coarseWallMs() { return tickMs(CLOCK_REALTIME_COARSE, wallMs); }
#else
int64_t coarseUptimeMs() { return uptimeMs(); }
int64_t coarseWallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
#endif
