// The thread that loads a feed's REST book snapshots: one load at a time, on
// a thread the driver owns. A request made while a load runs makes that load
// stale and queues the next one; ending or destroying the driver makes the
// running load stale and its thread end. Owned by one feed; request and end
// from any thread, neither waits for a load; the loads run on the driver's
// thread only.
#pragma once
#include <functional>
#include <memory>
#include <thread>

class SnapshotDriver {
public:
    // One load. `current` turns false once a later request came or the
    // driver ended; the load then ends at its next check, without a word.
    using Load = std::function<void(const std::function<bool()>& current)>;

    explicit SnapshotDriver(Load load);
    // end(), then waits for the thread. The owner lets go holding no lock
    // the load takes; the load may use the owner's members, which outlive it.
    ~SnapshotDriver();
    SnapshotDriver(const SnapshotDriver&) = delete;
    SnapshotDriver& operator=(const SnapshotDriver&) = delete;

    // A new load; a request after end() runs none.
    void request();
    void end();

private:
    struct State;
    std::shared_ptr<State> state_;   // shared with the thread
    std::thread thread_;
};
