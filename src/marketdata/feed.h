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
    // Every whole message; false asks for a quick reconnect (200 ms, no back-off).
    using OnMessage = std::function<bool(const char* data, std::size_t len, WebSocket& ws)>;
    using PingText = std::function<std::string()>;
    // Before each connect; true means endpointHost/Path/Port hold the endpoint.
    using BeforeConnect = std::function<bool()>;

    static constexpr int64_t longLivedMs = 30000;   // a connection older than this resets the back-off
    static constexpr int64_t backoffMaxMs = 15000;

    explicit Feed(std::shared_ptr<Market> m);
    virtual ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // Sets stop, closes every live socket, joins every thread in start order.
    void closeSockets();
    // Waits up to ms of real time, ending early when stop is set; true on stop.
    bool waitStop(int64_t ms);
    // Under the market's mutex: state, status text, version + 1.
    void setStatus(int state, const std::wstring& text);
    // Runs on the calling (socket) thread until stop is set. Only a primary
    // connection writes the market's state.
    void socketLoop(const std::wstring& host, int port, const std::wstring& path, bool primary,
                    const OnOpen& onOpen, const OnMessage& onMessage, const PingText& ping, int pingMs,
                    const BeforeConnect& beforeConnect = {});

    std::shared_ptr<Market> market;
    std::vector<std::thread> threads;     // start order; joined by closeSockets
    std::atomic<bool> stop{false};
    std::mutex stopLock;                  // with stopWake: waits that stop ends at once
    std::condition_variable stopWake;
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
