#include "marketdata/feed.h"

#include <algorithm>
#include <chrono>

#include "core/format.h"
#include "core/market.h"
#include "core/thread_guard.h"
#include "marketdata/feed_backoff.h"
#include "marketdata/feed_clock.h"
#include "marketdata/feed_day_open.h"
#include "marketdata/keep_alive.h"
#include "net/exchanges.h"
#include "net/socks_bridge.h"
#include "net/websocket.h"

namespace {

constexpr int64_t quickReconnectStepMs = Reconnects::quickResyncMs / 2;   // twice
constexpr int64_t waitStepMs = 100;
constexpr int64_t waitStepsMin = 7;
constexpr int64_t proxyBlameMs = 30000;         // a bridge failure this recent is the proxy's fault

// The socket's entry in Feed::sockets for as long as the socket object lives,
// or until drop(): closeSockets must never reach a destroyed socket, even when
// a callback throws out of the loop.
class SocketEntry {
public:
    SocketEntry(Feed& f, WebSocket* ws) : f_(f), ws_(ws) {
        std::lock_guard lock(f_.socketsLock);
        f_.sockets.push_back(ws_);
    }
    ~SocketEntry() { drop(); }
    SocketEntry(const SocketEntry&) = delete;
    SocketEntry& operator=(const SocketEntry&) = delete;
    void drop() {
        if (!ws_) return;
        std::lock_guard lock(f_.socketsLock);
        auto& v = f_.sockets;
        v.erase(std::remove(v.begin(), v.end(), ws_), v.end());
        ws_ = nullptr;
    }

private:
    Feed& f_;
    WebSocket* ws_;
};

}  // namespace

std::wstring retryText(const std::string& hostUtf8, int seconds) {
    const std::wstring s = std::to_wstring(seconds);
    if (bridgeFailedWithin(hostUtf8, proxyBlameMs)) return L"прокси не пускает к бирже, повтор через " + s + L" с";
    return L"нет связи, повтор через " + s + L" с";
}

Feed::Feed(std::shared_ptr<Market> m) : market(std::move(m)) {
    // Every kind of feed keeps the market's day open; first of its threads.
    threads.emplace_back([this] { runGuarded("поток цены открытия дня", [this] { dayOpenLoop(*this); }); });
}

Feed::~Feed() { closeSockets(); }

void Feed::halt() {
    stop = true;
    wake();
    {
        // A socket registered after this section sees stop before it connects.
        std::lock_guard lock(socketsLock);
        for (WebSocket* ws : sockets) ws->close();
    }
}

void Feed::closeSockets() {
    halt();
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

void Feed::wake() {
    {
        // Under the lock, so that a waiter between its test and its wait
        // cannot miss the wake-up.
        std::lock_guard lock(stopLock);
        ++wakeCount;
    }
    stopWake.notify_all();
}

bool Feed::waitStop(int64_t ms) {
    std::unique_lock lock(stopLock);
    return stopWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop.load(); });
}

bool Feed::nap(int64_t ms) {
    if (stop.load()) return true;
    if (feedSleepIsFake()) {
        feedSleepMs(ms);
        return stop.load();
    }
    std::unique_lock lock(stopLock);
    const uint64_t seen = wakeCount;
    stopWake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop.load() || wakeCount != seen; });
    return stop.load();
}

void Feed::waitWake(const std::function<bool()>& ready) {
    std::unique_lock lock(stopLock);
    stopWake.wait(lock, [&] { return stop.load() || ready(); });
}

void Feed::setStatus(int state, const std::wstring& text) {
    std::lock_guard lock(market->mu);
    // stop is set before the owner writes its own text under this mutex.
    if (stop.load()) return;
    market->state.exchange(state);
    market->status = text;
    market->version.fetch_add(1);
}

void Feed::dropBookIfStopped() {
    if (!stop.load()) return;
    std::lock_guard lock(market->mu);
    if (market->bids.empty() && market->asks.empty()) return;
    market->bids.clear();
    market->asks.clear();
    market->version.fetch_add(1);
}

void Feed::socketLoop(const std::wstring& host, int port, const std::wstring& path, bool primary,
                      const OnOpen& onOpen, const OnMessage& onMessage, const PingText& ping, int pingMs,
                      const BeforeConnect& beforeConnect, OnlineAt onlineAt) {
    // The host argument decides the floor and the proxy text, never the
    // endpoint a hook wrote: the hook may point at a token server's choice.
    const std::string hostUtf8 = toUtf8(host);
    Reconnects delays;
    bool backedOff = false;
    // Waits x hundredths of a millisecond in steps that stop ends.
    const auto waitJittered = [this](int64_t x) {
        const int64_t steps = std::max(x / (waitStepMs * 100), waitStepsMin);
        for (int64_t i = 0; i < steps && !stop.load(); ++i) feedSleepMs(waitStepMs);
    };
    while (!stop.load()) {
        auto ws = std::make_unique<WebSocket>();
        SocketEntry entry(*this, ws.get());
        if (backedOff && primary) setStatus(0, L"подключение…");

        std::wstring h = host;
        std::wstring p = path;
        int po = port;
        bool attempt = true;
        if (beforeConnect) {
            // One hook and its endpoint read at a time: the socket threads of
            // one feed share the endpoint fields.
            std::lock_guard hookLock(connectLock);
            attempt = beforeConnect();
            if (attempt) {
                std::lock_guard lock(endpointLock);
                h = endpointHost;
                p = endpointPath;
                po = endpointPort;
            }
        }

        int64_t t0 = 0;
        if (attempt && !stop.load() && ws->connect(h, p, po, false)) {
            t0 = feedNowMs();
            if (primary) {
                if (onlineAt == OnlineAt::Connect) {
                    setStatus(1, L"онлайн");
                } else {
                    setStatus(0, L"загрузка стакана…");
                }
            }
            bool resync = false;
            {
                onOpen(*ws);
                std::unique_ptr<KeepAlive> keepAlive;
                if (pingMs > 0 && ping) keepAlive = std::make_unique<KeepAlive>(stop, *ws, ping, pingMs);
                WebSocket& sock = *ws;
                sock.receive([&](const char* data, std::size_t len) {
                    if (resync) return;
                    if (!onMessage(data, len, sock)) {
                        resync = true;
                        sock.close();
                    }
                });
                ws->close();
                if (keepAlive) keepAlive->finish();
            }
            if (resync && !stop.load()) {
                // The protocol wants a fresh subscription. The book it kept is
                // nobody's until the next one is in.
                const int64_t lived = feedNowMs() - t0;
                entry.drop();
                if (delays.quickResync(lived)) {
                    if (primary) setStatus(0, L"загрузка стакана…");
                    feedSleepMs(quickReconnectStepMs);
                    if (!stop.load()) feedSleepMs(quickReconnectStepMs);
                    continue;
                }
                // Again at once: a peer that breaks continuity on every
                // connection must not spend the domain's connect budget,
                // which the order socket of the exchange shares.
                const int64_t x = delays.afterDrop(hostUtf8, lived) * Reconnects::jitterPct();
                if (primary) setStatus(0, L"пересинхронизация стакана…");
                waitJittered(x);
                backedOff = true;
                continue;
            }
        }

        entry.drop();
        if (stop.load()) return;

        const int64_t x = delays.afterDrop(hostUtf8, t0 != 0 ? feedNowMs() - t0 : 0) * Reconnects::jitterPct();
        if (primary) setStatus(-1, retryText(hostUtf8, static_cast<int>(x / 100000)));
        waitJittered(x);
        backedOff = true;
    }
}
