#include "marketdata/feed_backoff.h"

#include <algorithm>

#include "marketdata/feed_clock.h"
#include "net/exchanges.h"

namespace {

constexpr int32_t backoffStepsMax = 5;   // steps beyond this wait backoffMaxMs all the same

}  // namespace

int64_t Reconnects::afterDrop(const std::string& host, int64_t livedMs) {
    int64_t d;
    if (livedMs > longLivedMs) {
        d = 1000;
        n_ = 1;
        resyncs_ = 0;
    } else if (n_ >= backoffStepsMax) {
        d = backoffMaxMs;
    } else {
        d = std::min<int64_t>(int64_t{1000} << n_, backoffMaxMs);
        ++n_;
    }
    return std::max(d, streamMinRetryMs(host));
}

bool Reconnects::quickResync(int64_t livedMs) {
    if (livedMs > longLivedMs) {
        // The protocol kept up for a while: this gap starts a new run.
        resyncs_ = 0;
        n_ = 0;
    }
    ++resyncs_;
    return resyncs_ <= quickResyncsInARow;
}

int64_t Reconnects::jitterPct() { return 75 + static_cast<int64_t>(feedRand() % 51); }

int64_t Reconnects::afterDropJittered(const std::string& host, int64_t livedMs) {
    return afterDrop(host, livedMs) * jitterPct() / 100;
}
