// The keep-alive thread of one WebSocket connection: every pingMs (in steps
// of 100 ms on the feed clock) it sends the ping text, until stop is set or
// the socket ends. Used by the feeds' own sockets and by the shared socket
// groups; the owner calls finish (or lets it go) before the socket goes.
#pragma once
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "core/thread_guard.h"
#include "marketdata/feed_clock.h"
#include "net/websocket.h"

// The keep-alive thread of one connection; closes the socket and joins on the
// way out, so that a throwing callback cannot leave it pinging.
class KeepAlive {
public:
    using PingText = std::function<std::string()>;
    KeepAlive(const std::atomic<bool>& stop, WebSocket& ws, const PingText& ping, int pingMs)
        : ws_(ws) {
        // A period under one step would ping without pause.
        const int steps = std::max(pingMs, 100) / 100;
        t_ = std::thread([&stop, &ws, &ping, steps] {
            runGuarded("поток пинга", [&] {
                auto ended = [&] { return stop.load() || !ws.connected() || ws.stopped(); };
                while (!ended()) {
                    for (int i = 0; i < steps && !ended(); ++i) feedSleepMs(100);
                    if (ended()) return;
                    const std::string text = ping();
                    if (!text.empty()) ws.send(text);
                }
            });
        });
    }
    ~KeepAlive() { finish(); }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;
    void finish() {
        if (!t_.joinable()) return;
        ws_.close();
        t_.join();
    }

private:
    WebSocket& ws_;
    std::thread t_;
};

