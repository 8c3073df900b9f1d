// Reconnect delays of one connection, shared by every feed and socket group:
// the back-off steps 1, 2, 4, 8, 15 s with a jitter of 75-125 %, the
// exchange's floor, the quick resyncs a protocol asks for, and the reset
// after a connection that lived long. One object per connection loop; that
// loop's thread only.
#pragma once
#include <cstdint>
#include <string>

class Reconnects {
public:
    explicit Reconnects(int32_t step = 0) : n_(step) {}
    static constexpr int64_t longLivedMs = 30000;    // a connection older than this resets the back-off
    static constexpr int64_t backoffMaxMs = 15000;
    static constexpr int64_t quickResyncMs = 200;
    static constexpr int32_t quickResyncsInARow = 1;  // later resyncs in a row back off

    // Delay before jitter after a failed or dropped connection; livedMs is
    // the connection's age (0 when none came up). At least the host's floor.
    int64_t afterDrop(const std::string& host, int64_t livedMs);
    // A protocol asked for a fresh connection (a gap, a refused snapshot).
    // True: reconnect after quickResyncMs; false: back off as after a drop
    // (call afterDrop), since a peer that breaks continuity on every
    // connection would else spend the domain's connect budget.
    bool quickResync(int64_t livedMs);
    // The jitter factor in percent, 75 to 125.
    static int64_t jitterPct();
    // afterDrop with the jitter applied, in ms.
    int64_t afterDropJittered(const std::string& host, int64_t livedMs);

    int32_t step() const { return n_; }
    int32_t resyncsInARow() const { return resyncs_; }

private:
    int32_t n_ = 0;        // back-off step
    int32_t resyncs_ = 0;  // protocol resyncs since the last long-lived connection
};
