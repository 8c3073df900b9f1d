// The private (user-data) streams of the markets that trade live: one
// PrivStream per market runs a connection loop on a thread of its own. Each
// cycle asks privSpec for the market's sockets, opens them on the data route
// (a receive thread per socket, a ping thread per socket with a ping period),
// feeds every message through privMessage to the socket's handler, marks the
// market up or down at the live account and reconnects with a growing wait.
// The registry (privStreams) belongs to the main tick and is touched on the
// UI thread only; privStreamsStep starts and stops streams against the set
// of markets wanted.
//
// Ownership: the registry and every thread of a stream hold it by shared
// pointer, so a stopped stream stays valid until its last thread ended. Each
// receive thread joins its ping thread, the loop joins its receive threads,
// nothing joins the loop (it is detached). No exception leaves a thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"

class Venue;
class WebSocket;

// One WebSocket of a private stream.
struct PrivSock {
    using Send = std::function<void(const std::string&)>;
    // (frame, send on this socket, note out) -> above 0 account data, below 0
    // the exchange refused (note says why, "<Exchange>: ..."), 0 nothing.
    using Handler = std::function<int(std::string_view text, const Send& send, std::string& note)>;

    std::string url;                   // "wss://" host [":" port] path and query
    std::vector<std::string> opening;  // text frames sent right after the socket opened
    std::string pingText;
    std::int32_t pingMs = 0;           // 0: no client pings
    Handler handler;
    std::int32_t logCount = 0;         // first messages of each connection written to the day log
    std::function<std::string(std::string_view)> logText;   // frame -> log text; empty: the raw frame
};

// The private stream of one market for one connection cycle.
struct PrivSpec {
    std::vector<PrivSock> socks;       // empty: the market has no private stream
    // Run every keepAliveMs while up; a failure is logged and tried again
    // after 1, 2 and 5 minutes (none later than keepAliveMs), then every
    // keepAliveMs.
    std::function<void()> keepAlive;
    std::int32_t keepAliveMs = 0;
    std::int64_t reconnectMs = 0;      // above 0: a new cycle once up this long
};

// What the streams reach outside themselves. Start-up leaves the defaults
// (the live account, the program's journal, the day log, the system clock and
// a real sleep); tests put their own before they start a stream, and keep
// what the functions use alive until the stream's threads ended.
struct PrivEnv {
    std::function<std::shared_ptr<Venue>(Exch)> venue;      // throws LiveError without a connector
    std::function<PrivSpec(Venue*, Exch)> plan;             // privSpec
    std::function<void(Exch, bool up)> setStream;
    std::function<void(Exch)> onAccountEvent;
    std::function<void(const std::string& text, bool error, bool quiet)> journal;
    std::function<void(const std::string& text, bool important)> log;
    std::function<std::int64_t()> now;                      // wall clock, ms
    std::function<void(std::int64_t ms)> sleep;
};
PrivEnv& privEnv();
// Back to the defaults.
void resetPrivEnv();

class PrivStream : public std::enable_shared_from_this<PrivStream> {
public:
    // Starts the loop thread, which holds the stream by shared pointer.
    static std::shared_ptr<PrivStream> start(Exch exch);
    explicit PrivStream(Exch exch);
    PrivStream(const PrivStream&) = delete;
    PrivStream& operator=(const PrivStream&) = delete;

    // The UI thread's stop: under `mutex` sets `stop` and closes the open
    // sockets; then the market is marked down. The threads end on their own.
    void halt();
    // The loop thread returned (tests wait for it).
    bool ended() const { return ended_.load(); }

    // The connection loop; returns when `stop` is set or the market has no
    // private sockets.
    void loop();

    const Exch exch;
    std::atomic<bool> stop{false};
    bool planned = false;              // the loop thread's own
    std::mutex mutex;                  // guards reason and sockets
    std::string reason;
    std::vector<std::shared_ptr<WebSocket>> sockets;

    // State of one connection cycle shared with its receive threads.
    struct Cycle {
        std::atomic<int32_t> openCount{0};
        std::atomic<bool> failed{false};
    };
    // One socket's receive thread.
    struct Recv {
        std::shared_ptr<PrivStream> stream;
        std::shared_ptr<WebSocket> ws;
        PrivSock sock;
        std::shared_ptr<Cycle> cycle;
        std::int32_t count = 0;        // messages logged on this connection
    };

private:
    void cycle(std::int32_t& backoff);
    std::atomic<bool> ended_{false};
};

// The message path of one whole message of a private socket: the log sample,
// the handler and what its verdict asks for.
void privMessage(PrivStream::Recv& r, const char* data, std::size_t len);
// The receive thread's body (opening frames, pings, receive, close).
void privReceive(PrivStream::Recv& r);
// The longest prefix of at most maxBytes bytes that ends on a character
// boundary, "…" appended when cut; CR and LF become blanks.
std::string privLogSample(std::string_view text, std::size_t maxBytes = 600);

// The registry of running streams, by market (UI thread only).
extern std::map<Exch, std::shared_ptr<PrivStream>> privStreams;
// Starts a stream for every wanted market without one and stops the streams
// of markets no longer wanted (UI thread).
void privStreamsStep(const std::set<Exch>& wanted);
