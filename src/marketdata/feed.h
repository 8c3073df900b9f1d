// Base of every market-data feed: the stop flag, the feed's threads and live
// sockets, the one way a feed publishes the market's state, and the
// reconnecting loop of one WebSocket connection (back-off with jitter, retry
// texts, keep-alive). A feed is owned by the market map (UI thread) and
// destroyed on a thread of its own; its threads are joined, never detached.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Market;
class WebSocket;

class Feed {
public:
    using OnOpen = std::function<void(WebSocket& ws)>;
    // Every whole message; false asks for a fresh connection: a quick one
    // (200 ms) the first time in a row, the back-off after that.
    using OnMessage = std::function<bool(const char* data, std::size_t len, WebSocket& ws)>;
    using PingText = std::function<std::string()>;
    // Before each connect; true means endpointHost/Path/Port hold the endpoint.
    using BeforeConnect = std::function<bool()>;

    static constexpr int64_t longLivedMs = 30000;   // a connection older than this resets the back-off
    static constexpr int64_t backoffMaxMs = 15000;

    // What a primary connection shows once connected: "онлайн" at once, or
    // "загрузка стакана…" until the feed reports the book with setStatus.
    enum class OnlineAt { Connect, BookIn };

    explicit Feed(std::shared_ptr<Market> m);
    virtual ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // Sets stop, closes every live socket, joins every thread in start order.
    void closeSockets();
    // Sets stop, wakes every wait and closes the live sockets without joining
    // anything: the owner calls it on its own thread before it hands the feed
    // to the thread that destroys it, so that nothing the feed still does
    // reaches the market meanwhile.
    // Feeds on shared sockets also leave their groups here. Idempotent.
    virtual void halt();
    // Waits up to ms of real time, ending early when stop is set; true on stop.
    bool waitStop(int64_t ms);
    // The feed threads' timed wait: ms on the feed clock (a fake clock's
    // sleep in tests), ended early by stop or wake(); true on stop.
    bool nap(int64_t ms);
    // Ends the current naps and waits of the feed's threads (they re-check
    // what they wait for).
    void wake();
    // Waits (no time limit) until stop is set or ready() holds after a
    // wake(); ready() runs under stopLock, so a flag set before wake() is seen.
    void waitWake(const std::function<bool()>& ready);
    // Under the market's mutex: state, status text, version + 1. Nothing once
    // stop is set: a stopped feed no longer speaks for the market.
    void setStatus(int state, const std::wstring& text);
    // With stop set, empties the book a late writer (a snapshot, a frame in
    // flight) put back after the owner cleared it; the caller holds no
    // market lock.
    void dropBookIfStopped();
    // Runs on the calling (socket) thread until stop is set. Only a primary
    // connection writes the market's state.
    void socketLoop(const std::wstring& host, int port, const std::wstring& path, bool primary,
                    const OnOpen& onOpen, const OnMessage& onMessage, const PingText& ping, int pingMs,
                    const BeforeConnect& beforeConnect = {}, OnlineAt onlineAt = OnlineAt::Connect);

    std::shared_ptr<Market> market;
    std::vector<std::thread> threads;     // start order; joined by closeSockets
    std::atomic<bool> stop{false};
    std::mutex stopLock;                  // with stopWake: waits that stop ends at once
    std::condition_variable stopWake;
    uint64_t wakeCount = 0;               // under stopLock; bumped by wake()
    std::mutex socketsLock;               // guards sockets
    std::vector<WebSocket*> sockets;      // one per running socketLoop while its socket lives
    std::mutex endpointLock;              // guards the three endpoint fields
    std::mutex connectLock;               // one before-connect hook and its endpoint read at a time
    std::wstring endpointHost;
    std::wstring endpointPath;
    int endpointPort = 443;
};

// Retry text of a primary connection after a failure: "нет связи, повтор
// через N с", or the proxy text when the local bridge failed to reach host.
std::wstring retryText(const std::string& hostUtf8, int seconds);
