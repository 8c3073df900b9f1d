#include "marketdata/hyper_hub.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/day_log.h"
#include "core/format.h"
#include "core/thread_guard.h"
#include "marketdata/hyper_proto.h"
#include "marketdata/feed_backoff.h"
#include "marketdata/feed_clock.h"
#include "marketdata/sock_hub.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/websocket.h"

namespace {

constexpr Exch hyperFutures = 4;
constexpr const char* pingText = "{\"method\":\"ping\"}";
constexpr const char* latencyNames[3] = {"стакан 20 ур.", "стакан быстрый", "сделки"};

// The route of the first connection of any hub is logged once per process.
std::atomic<bool> routeLogged{false};

const CoinGroups& groupRules() {
    static const CoinGroups none{};
    const ExchangeDesc* e = exchangeOf(hyperFutures);
    return e ? e->coinGroups : none;
}

const char* findText(const char* from, const char* end, std::string_view what) {
    if (what.empty() || end - from < static_cast<std::ptrdiff_t>(what.size())) return nullptr;
    const char* at = std::search(from, end, what.begin(), what.end());
    return at == end ? nullptr : at;
}

}  // namespace

// ---- texts and frame scans ----

std::vector<std::string> hyperSubTexts(int kind, const std::string& coin, const std::string& method, int32_t set) {
    std::vector<std::string> out;
    if (kind == 0) {
        if (set & 1) out.push_back(hyperSubText(method, "l2Book", coin, 0, false));
        if (set & 2) out.push_back(hyperSubText(method, "trades", coin, 0, false));
        if (set & 4) out.push_back(hyperSubText(method, "bbo", coin, 0, false));
    } else if (kind >= 1 && kind <= 3) {
        if (set & (8 << (kind - 1))) out.push_back(hyperSubText(method, "l2Book", coin, HyperHub::sigFigs[kind], false));
    } else if (kind == 4) {
        if (set & 64) out.push_back(hyperSubText(method, "l2Book", coin, HyperHub::sigFigs[4], true));
    }
    return out;
}

bool hyperFrameCoin(const char* data, std::size_t len, std::string_view& coin) {
    static constexpr std::string_view key = "\"coin\":\"";
    const char* end = data + len;
    const char* at = findText(data, end, key);
    if (!at) return false;
    const char* from = at + key.size();
    const char* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
    coin = std::string_view(from, static_cast<std::size_t>((quote ? quote : end) - from));
    return true;
}

int64_t hyperFrameTime(const char* data, std::size_t len, std::string_view channel) {
    const char* end = data + len;
    const std::string tag = "\"channel\":\"" + std::string(channel) + "\"";
    if (!findText(data, end, tag)) return 0;
    static constexpr std::string_view key = "\"time\":";
    const char* at = findText(data, end, key);
    if (!at) return 0;
    int64_t v = 0;
    int digits = 0;
    for (const char* p = at + key.size(); p < end && *p >= '0' && *p <= '9' && digits < 18; ++p, ++digits)
        v = v * 10 + (*p - '0');
    return v;
}

// ---- the hub ----

HyperHub::HyperHub(std::string host, int port, std::string path)
    : host_(std::move(host)),
      port_(port),
      path_(std::move(path)),
      coinsPerGroup_(std::max(groupRules().coinsPerGroup, 1)),
      maxGroups_(std::max(groupRules().maxGroups, 1)),
      pingMs_(groupRules().pingMs),
      textGapMs_(groupRules().textsPerMin > 0
                     ? static_cast<int32_t>((int64_t{66000} * maxGroups_ * kinds + groupRules().textsPerMin - 1) /
                                            groupRules().textsPerMin)
                     : 0) {}

std::shared_ptr<HyperHub> HyperHub::shared() {
    // Never destroyed: its socket threads run until the process ends.
    static auto* hub = new std::shared_ptr<HyperHub>(
        make(exchangeHost(hyperFutures, HostRole::PublicStream), exchangePort(hyperFutures, HostRole::PublicStream),
             exchangeStreamPath(hyperFutures)));
    return *hub;
}

std::shared_ptr<HyperHub> HyperHub::make(std::string host, int port, std::string path) {
    return std::make_shared<HyperHub>(std::move(host), port, std::move(path));
}

std::shared_ptr<HyperHub::Group> HyperHub::pickGroup(const std::string& coin) {
    std::shared_ptr<Group> least;
    std::size_t leastCoins = 0;
    for (const auto& g : groups_) {
        std::lock_guard gl(g->lock);
        if (g->coins.count(coin)) return g;
        if (!least || g->coins.size() < leastCoins) {
            least = g;
            leastCoins = g->coins.size();
        }
    }
    if (least && (leastCoins < static_cast<std::size_t>(coinsPerGroup_) ||
                  groups_.size() >= static_cast<std::size_t>(maxGroups_)))
        return least;
    groups_.push_back(std::make_shared<Group>());
    return groups_.back();
}

int HyperHub::add(Sub s) {
    std::lock_guard hl(lock_);
    const int id = ++lastId_;
    if (s.set == 0) s.set = fullSet;
    std::shared_ptr<Group> g = pickGroup(s.coin);
    index_[id] = g;
    std::lock_guard gl(g->lock);
    const std::string coin = s.coin;
    const int32_t set = s.set;
    auto at = g->coins.find(coin);
    const int32_t old = at == g->coins.end() ? 0 : at->second;
    Sub& rec = g->subs.emplace(id, std::move(s)).first->second;
    if ((old | set) != old) {
        g->coins[coin] = old | set;
        for (int k = 0; k < kinds; ++k) {
            if (!g->sockets[k]) continue;
            for (std::string& t : hyperSubTexts(k, coin, "subscribe", set & ~old)) post(*g, k, std::move(t));
        }
    }
    if (g->sockets[0] && rec.onStatus) rec.onStatus(true);
    if (!g->started) {
        g->started = true;
        std::shared_ptr<HyperHub> self = shared_from_this();
        for (int k = 0; k < kinds; ++k)
            startDetached([self, g, k] { runGuarded("поток Hyperliquid", [&] { self->loop(g, k); }); });
    }
    return id;
}

void HyperHub::unsubscribe(int id) {
    std::lock_guard hl(lock_);
    auto at = index_.find(id);
    if (at == index_.end()) return;
    std::shared_ptr<Group> g = at->second;
    index_.erase(at);
    std::lock_guard gl(g->lock);
    auto it = g->subs.find(id);
    if (it == g->subs.end()) return;
    const std::string coin = it->second.coin;
    g->subs.erase(it);
    int32_t rest = 0;
    for (const auto& [other, s] : g->subs)
        if (s.coin == coin) rest |= s.set;
    const auto c = g->coins.find(coin);
    const int32_t old = c == g->coins.end() ? 0 : c->second;
    if (rest != 0 && c != g->coins.end()) {
        c->second = rest;
    } else if (c != g->coins.end()) {
        g->coins.erase(c);
    }
    const int32_t dropped = old & ~rest;
    if (dropped == 0) return;
    for (int k = 0; k < kinds; ++k) {
        if (!g->sockets[k]) continue;
        for (std::string& t : hyperSubTexts(k, coin, "unsubscribe", dropped)) post(*g, k, std::move(t));
    }
}

void HyperHub::resubscribe(const std::string& coin) {
    std::lock_guard hl(lock_);
    for (const auto& g : groups_) {
        std::lock_guard gl(g->lock);
        const auto c = g->coins.find(coin);
        if (c == g->coins.end()) continue;
        const int32_t set = c->second & bookSet;
        if (set == 0) continue;
        for (int k = 0; k < kinds; ++k) {
            if (!g->sockets[k]) continue;
            for (std::string& t : hyperSubTexts(k, coin, "unsubscribe", set)) post(*g, k, std::move(t));
            for (std::string& t : hyperSubTexts(k, coin, "subscribe", set)) post(*g, k, std::move(t));
        }
    }
}

void HyperHub::stop() {
    stop_ = true;
    std::vector<std::shared_ptr<WebSocket>> open;
    {
        std::lock_guard hl(lock_);
        for (const auto& g : groups_) {
            std::lock_guard gl(g->lock);
            for (const auto& ws : g->live)
                if (ws) open.push_back(ws);
        }
    }
    for (const auto& ws : open) ws->close();   // no lock held
}

std::vector<std::vector<std::string>> HyperHub::groupCoins() {
    std::vector<std::vector<std::string>> out;
    std::lock_guard hl(lock_);
    for (const auto& g : groups_) {
        std::lock_guard gl(g->lock);
        auto& coins = out.emplace_back();
        for (const auto& [coin, set] : g->coins) coins.push_back(coin);
    }
    return out;
}

std::size_t HyperHub::sampleCount(int kind) {
    std::lock_guard sl(statsLock_);
    return kind >= 0 && kind < 3 ? samples_[static_cast<std::size_t>(kind)].size() : 0;
}

// ---- routing and statistics ----

void HyperHub::route(Group& g, int kind, const char* data, std::size_t len) {
    const int64_t wallMs = systemNowMs();
    const auto started = std::chrono::steady_clock::now();
    // A frame without a coin is nobody's, but its time still counts below.
    if (std::string_view coin; hyperFrameCoin(data, len, coin)) {
        std::lock_guard gl(g.lock);
        for (auto& [id, s] : g.subs)
            if (s.coin == coin && s.onMessage) s.onMessage(kind, data, len);
    }
    if (kind != 0 && kind != 4) return;
    const int64_t us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    if (const int64_t t = hyperFrameTime(data, len, "l2Book"); t != 0) {
        noteLatency(kind == 0 ? 0 : 1, wallMs - t, us);
    } else if (kind == 0) {
        if (const int64_t tt = hyperFrameTime(data, len, "trades"); tt != 0) noteLatency(2, wallMs - tt, us);
    }
}

std::string HyperHub::noteLatency(int kind, int64_t ms, int64_t handlingUs) {
    if (kind < 0 || kind > 2) return {};
    std::string line;
    {
        std::lock_guard sl(statsLock_);
        auto& v = samples_[static_cast<std::size_t>(kind)];
        if (v.size() < maxSamples) v.push_back(ms);
        longestUs_ = std::max(longestUs_, handlingUs);
        const int64_t now = feedNowMs();
        if (!summaryStarted_) {
            summaryStarted_ = true;
            summaryAt_ = now;
            return {};
        }
        if (now - summaryAt_ < summaryEveryMs) return {};
        bool any = false;
        int64_t best = 0;
        for (auto& s : samples_) {
            std::sort(s.begin(), s.end());
            if (s.empty()) continue;
            best = any ? std::min(best, s.front()) : s.front();
            any = true;
        }
        if (any) {
            line = "Hyperliquid поток: от биржи до нас (сверх лучшего " + std::to_string(best) + " мс)";
            for (std::size_t k = 0; k < samples_.size(); ++k) {
                const auto& s = samples_[k];
                const std::size_t n = s.size();
                if (n == 0) continue;
                line += std::string("; ") + latencyNames[k] + ": медиана " + std::to_string(s[n / 2] - best) +
                        ", 95% " + std::to_string(s[n * 95 / 100] - best) + ", макс " +
                        std::to_string(s[n - 1] - best) + " мс (" + std::to_string(n) + ")";
            }
            std::size_t groups;
            {
                std::lock_guard hl(lock_);
                groups = groups_.size();
            }
            line += "; разбор одного до " + std::to_string(longestUs_ / 1000) + " мс; групп сокетов " +
                    std::to_string(groups);
        }
        for (auto& s : samples_) s.clear();
        longestUs_ = 0;
        summaryAt_ = now;
    }
    if (!line.empty()) DayLog::write(line, false);
    return line;
}

// ---- socket threads ----

void HyperHub::post(Group& g, int kind, std::string text) {
    if (!g.out[static_cast<std::size_t>(kind)].push(0, std::move(text))) return;
    ++g.work[static_cast<std::size_t>(kind)];
    g.wake.notify_all();
}

void HyperHub::sendLoop(const std::shared_ptr<Group>& g, int kind, const std::shared_ptr<WebSocket>& ws,
                        const bool& done) {
    const auto k = static_cast<std::size_t>(kind);
    const auto over = [&] { return done || stop_.load() || g->sockets[k] != ws; };   // group lock held
    int64_t lastPingMs = feedNowMs();   // the start counts as a ping
    std::unique_lock gl(g->lock);
    for (;;) {
        if (over()) return;
        const int64_t now = feedNowMs();
        if (pingMs_ > 0 && now - lastPingMs >= pingMs_) {
            post(*g, kind, pingText);
            lastPingMs = now;
        }
        PacedTexts::Out o;
        int64_t dueMs = -1;
        while (g->out[k].takeDue(now, o, dueMs)) ws->post(std::move(o.text));
        int64_t waitMs = dueMs > 0 ? dueMs : 1000;
        if (pingMs_ > 0) waitMs = std::min(waitMs, pingMs_ - (now - lastPingMs));
        const uint64_t seen = g->work[k];
        // New texts while the pace holds the queue back change nothing but the queue.
        g->wake.wait_for(gl, std::chrono::milliseconds(std::clamp<int64_t>(waitMs, 1, 1000)),
                         [&] { return over() || (dueMs < 0 && g->work[k] != seen); });
    }
}

void HyperHub::loop(std::shared_ptr<Group> g, int kind) {
    const std::wstring host = toWide(host_);
    const std::wstring path = toWide(path_);
    Reconnects delays;
    while (!stop_.load()) {
        auto ws = std::make_shared<WebSocket>();
        {
            std::lock_guard gl(g->lock);
            g->live[kind] = ws;
        }
        int64_t lived = 0;
        // A stop after the socket went into `live` closes it; one before is seen here.
        if (!stop_.load() && ws->connect(host, path, port_, false)) {
            const int64_t started = feedNowMs();
            if (!routeLogged.exchange(true)) {
                DayLog::write(std::string("Hyperliquid поток стакана: ") +
                                  (ws->label.empty() ? "напрямую" : "через прокси «" + toUtf8(ws->label) + "»"),
                              false);
            }
            {
                std::lock_guard gl(g->lock);
                g->sockets[kind] = ws;
                g->out[static_cast<std::size_t>(kind)].restart();
                g->out[static_cast<std::size_t>(kind)].gapMs = textGapMs_;
                for (const auto& [coin, set] : g->coins)
                    for (std::string& t : hyperSubTexts(kind, coin, "subscribe", set)) post(*g, kind, std::move(t));
                for (auto& [id, s] : g->subs)
                    if (s.onOpen) s.onOpen(kind);
                if (kind == 0)
                    for (auto& [id, s] : g->subs)
                        if (s.onStatus) s.onStatus(true);
            }
            bool done = false;   // under the group lock
            std::thread sender([this, g, kind, ws, &done] {
                runGuarded("поток Hyperliquid: отправка", [&] { sendLoop(g, kind, ws, done); });
            });
            // A subscriber's callback that throws ends this connection only.
            runGuarded("поток Hyperliquid", [&] {
                ws->receive([this, &g, kind](const char* data, std::size_t len) { route(*g, kind, data, len); });
            });
            {
                std::lock_guard gl(g->lock);
                done = true;
                g->sockets[kind].reset();
                if (kind == 0)
                    for (auto& [id, s] : g->subs)
                        if (s.onStatus) s.onStatus(false);
            }
            g->wake.notify_all();
            ws->close();
            sender.join();
            lived = feedNowMs() - started;
        }
        {
            std::lock_guard gl(g->lock);
            g->live[kind].reset();
        }
        ws.reset();   // joins its post thread; no lock held
        if (stop_.load()) break;
        feedSleepMs(delays.afterDropJittered(host_, lived));
    }
}

// ---- the process hub ----

void hyperUnsubscribe(int id) { HyperHub::shared()->unsubscribe(id); }
void hyperResubscribe(const std::string& coin) { HyperHub::shared()->resubscribe(coin); }
