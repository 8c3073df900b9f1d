// Portable half of the local SOCKS bridge: the CONNECT head, the bridge's
// login check, the SOCKS5 handshake, relaying, the registry and the failure
// map. Sockets, the listener and the accept loop are in the platform files.
#include "net/socks_bridge.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "core/format.h"
#include "core/mono_clock.h"
#include "core/thread_guard.h"
#include "net/hash.h"
#include "net/port_text.h"

std::function<void(const std::string&)> bridgeLogHook;
std::function<std::int64_t()> bridgeClock;

const std::string_view bridgeReply405 = "HTTP/1.1 405 Method Not Allowed\r\n\r\n";
const std::string_view bridgeReply502 = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
const std::string_view bridgeReply200 = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string_view bridgeReply407 =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"bridge\"\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n\r\n";

namespace {

std::int64_t tickMs() { return bridgeClock ? bridgeClock() : uptimeMs(); }

void bridgeLog(const std::string& text) {
    if (bridgeLogHook) bridgeLogHook(text);
}

std::wstring wideOfAscii(std::string_view s) { return std::wstring(s.begin(), s.end()); }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(s[i]) != lowerAscii(prefix[i])) return false;
    return true;
}

std::string randomHex(std::size_t bytes) {
    std::random_device rd;
    static const char hx[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned v = rd() & 0xFF;
        out += hx[v >> 4];
        out += hx[v & 15];
    }
    return out;
}

struct FailureMap {
    std::mutex mu;
    std::map<std::string, std::int64_t> at;
};
FailureMap& failures() {
    static FailureMap* m = new FailureMap;  // outlives detached client threads
    return *m;
}

struct Registry {
    std::mutex mu;
    std::map<std::wstring, std::shared_ptr<SocksBridge>> bridges;
};
Registry& registry() {
    static Registry* r = new Registry;  // outlives detached bridge threads
    return *r;
}

std::atomic<int> listenersOpen{0};

// Reads of one phase (the head, the SOCKS5 exchange) share a deadline, so a
// peer that trickles a byte now and then cannot stretch the phase.
class DeadlineStream final : public ByteStream {
public:
    DeadlineStream(ByteStream& s, int timeoutMs) : s_(s), deadlineMs_(tickMs() + timeoutMs) {}
    long sendSome(const char* p, std::size_t n) override { return s_.sendSome(p, n); }
    long recvSome(char* p, std::size_t n) override {
        const std::int64_t left = deadlineMs_ - tickMs();
        StreamWait r = left > 0 ? s_.waitReadable(static_cast<int>(left)) : StreamWait::TimedOut;
        if (r == StreamWait::TimedOut) timedOut = true;
        if (r != StreamWait::Ready) return -1;
        return s_.recvSome(p, n);
    }
    bool timedOut = false;

private:
    ByteStream& s_;
    std::int64_t deadlineMs_;
};

template <class F>
void guarded(F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        bridgeLog(std::string("SOCKS5-мост: сбой потока: ") + e.what());
    } catch (...) {
        bridgeLog("SOCKS5-мост: сбой потока");
    }
}

}  // namespace

bool sendAll(ByteStream& s, std::string_view bytes) {
    while (!bytes.empty()) {
        long n = s.sendSome(bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool recvExact(ByteStream& s, char* out, std::size_t n) {
    while (n > 0) {
        long got = s.recvSome(out, n);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool readBridgeHead(ByteStream& s, std::string& head) {
    head.clear();
    while (head.size() <= bridgeHeadMaxBytes) {
        char c;
        if (s.recvSome(&c, 1) <= 0) return false;
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
    }
    return true;  // over the limit: parsed as far as it was read
}

ConnectTarget parseConnectTarget(std::string_view head) {
    ConnectTarget t;
    if (head.substr(0, 8) != "CONNECT ") return t;
    std::string_view target = head.substr(8);
    std::size_t blank = target.find(' ');
    if (blank != std::string_view::npos) target = target.substr(0, blank);
    std::size_t colon = target.rfind(':');
    if (target.empty() || colon == std::string_view::npos) return t;
    std::string host(target.substr(0, colon));
    if (!host.empty() && host.front() == '[') {
        host.erase(0, 1);
        if (!host.empty()) host.pop_back();
    }
    const std::optional<int> port = readPort(target.substr(colon + 1));
    if (!port) return t;
    t.host = std::move(host);
    t.port = *port;
    t.ok = true;
    return t;
}

bool bridgeLoginMatches(std::string_view head, std::string_view user, std::string_view password) {
    const std::string want = base64(bytesOf(std::string(user) + ":" + std::string(password)));
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t eol = head.find("\r\n", pos);
        std::string_view line = head.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? head.size() : eol + 2;
        if (!startsWithNoCase(line, "proxy-authorization:")) continue;
        std::string_view v = line.substr(20);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        if (!startsWithNoCase(v, "basic ")) continue;
        v.remove_prefix(6);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        if (v == want) return true;
    }
    return false;
}

SocksResult socks5Handshake(ByteStream& s, std::string_view user, std::string_view password,
                            std::string_view host, int port) {
    SocksResult r;
    if (user.size() > socksFieldMaxBytes || password.size() > socksFieldMaxBytes) {
        r.why = "логин или пароль прокси длиннее 255 байт";
        return r;
    }
    if (host.size() > socksFieldMaxBytes) {
        r.why = "имя хоста длиннее 255 байт";
        return r;
    }
    if (port < 1 || port > 65535) {   // two bytes on the wire: a larger port would wrap
        r.why = "порт вне диапазона 1..65535";
        return r;
    }
    const char method = user.empty() ? 0x00 : 0x02;
    const char greeting[3] = {0x05, 0x01, method};
    if (!sendAll(s, std::string_view(greeting, 3))) return r;
    char reply[2];
    if (!recvExact(s, reply, 2) || reply[0] != 0x05) return r;
    if (reply[1] == 0x02) {
        std::string auth;
        auth += char(0x01);
        auth += char(user.size());
        auth.append(user);
        auth += char(password.size());
        auth.append(password);
        if (!sendAll(s, auth) || !recvExact(s, reply, 2) || reply[1] != 0x00) return r;
    } else if (reply[1] != 0x00) {
        return r;
    }
    std::string req = {0x05, 0x01, 0x00, 0x03};
    req += char(host.size());
    req.append(host);
    req += char((port >> 8) & 0xFF);
    req += char(port & 0xFF);
    if (!sendAll(s, req)) return r;
    char head[4];
    if (!recvExact(s, head, 4) || head[1] != 0x00) return r;
    std::size_t rest = 0;
    switch (static_cast<std::uint8_t>(head[3])) {
    case 0x01: rest = 6; break;
    case 0x04: rest = 18; break;
    case 0x03: {
        char len;
        if (!recvExact(s, &len, 1)) return r;
        rest = static_cast<std::uint8_t>(len) + 2u;
        break;
    }
    default: break;
    }
    char skip[260];
    if (rest > 0 && !recvExact(s, skip, rest)) return r;
    r.ok = true;
    return r;
}

std::unique_ptr<ByteStream> SocksBridge::socks5Connect(const std::string& host, int port, std::string* why) {
    std::unique_ptr<ByteStream> up = dial ? dial(upstreamHost, upstreamPort) : dialTcp(upstreamHost, upstreamPort);
    if (!up) return nullptr;
    up->setSendTimeoutMs(limits.idleTimeoutMs);
    DeadlineStream timed(*up, limits.handshakeTimeoutMs);
    SocksResult r = socks5Handshake(timed, user, password, host, port);
    if (!r.ok) {
        if (why) *why = timed.timedOut && r.why.empty() ? "прокси не ответил вовремя" : r.why;
        return nullptr;
    }
    return up;
}

void SocksBridge::relay(ByteStream& from, ByteStream& to, TunnelActivity* activity) {
    std::unique_ptr<char[]> buf(new char[relayChunkBytes]);
    bool idle = false;
    for (;;) {
        if (activity) {
            // A wait runs out once per idle period at most; the tunnel ends
            // only when the other direction was quiet all that time as well.
            StreamWait r = from.waitReadable(activity->idleTimeoutMs);
            if (r == StreamWait::Failed) break;
            if (r == StreamWait::TimedOut) {
                if (tickMs() - activity->lastMs.load() >= activity->idleTimeoutMs) {
                    idle = true;
                    break;
                }
                continue;
            }
        }
        long n = from.recvSome(buf.get(), relayChunkBytes);
        if (n <= 0) break;
        if (activity) activity->lastMs.store(tickMs());
        if (!sendAll(to, std::string_view(buf.get(), static_cast<std::size_t>(n)))) break;
    }
    to.shutdownSend();
    from.shutdownRecv();
    if (idle) {   // the other direction may wait on a stream whose peer is gone: end it as well
        from.shutdownSend();
        to.shutdownRecv();
    }
}

void SocksBridge::track(const std::shared_ptr<ByteStream>& s) {
    std::lock_guard<std::mutex> lock(liveMu_);
    live_.erase(std::remove_if(live_.begin(), live_.end(), [](const std::weak_ptr<ByteStream>& w) { return w.expired(); }),
                live_.end());
    live_.push_back(s);
}

void SocksBridge::halt() {
    stop.store(true);
    std::vector<std::shared_ptr<ByteStream>> open;
    {
        std::lock_guard<std::mutex> lock(liveMu_);
        for (const std::weak_ptr<ByteStream>& w : live_)
            if (std::shared_ptr<ByteStream> s = w.lock()) open.push_back(std::move(s));
    }
    // The shared_ptrs keep each socket open while it is shut down: no thread
    // can close it under this call.
    for (const std::shared_ptr<ByteStream>& s : open) {
        s->shutdownSend();
        s->shutdownRecv();
    }
}

void SocksBridge::serve(std::unique_ptr<ByteStream> clientOwned) {
    if (stop.load()) return;
    std::shared_ptr<ByteStream> client(std::move(clientOwned));
    track(client);
    client->setSendTimeoutMs(limits.idleTimeoutMs);
    std::string head;
    {
        DeadlineStream timed(*client, limits.headTimeoutMs);
        if (!readBridgeHead(timed, head)) return;
    }
    if (!client->fromThisProcess() && !bridgeLoginMatches(head, clientUser, clientPassword)) {
        sendAll(*client, bridgeReply407);
        return;
    }
    ConnectTarget t = parseConnectTarget(head);
    if (!t.ok) {
        sendAll(*client, bridgeReply405);
        return;
    }
    const std::int64_t t0 = tickMs();
    std::string why;
    std::shared_ptr<ByteStream> up = socks5Connect(t.host, t.port, &why);
    std::string line = "SOCKS5 " + upstreamHost + ":" + std::to_string(upstreamPort) + " → " + t.host + ":" +
                       std::to_string(t.port);
    if (up)
        line += " — соединено за " + std::to_string(tickMs() - t0) + " мс";
    else
        line += why.empty() ? std::string(" — отказ") : " — отказ: " + why;
    bridgeLog(line);
    if (!up) {
        bridgeNoteFailure(t.host);
        sendAll(*client, bridgeReply502);
        return;
    }
    track(up);
    if (stop.load()) return;   // halted while the tunnel was being opened
    if (!sendAll(*client, bridgeReply200)) return;
    auto activity = std::make_shared<TunnelActivity>();
    activity->idleTimeoutMs = limits.idleTimeoutMs;
    activity->lastMs.store(tickMs());
    std::thread back([client, up, activity] { guarded([&] { relay(*up, *client, activity.get()); }); });
    guarded([&] { relay(*client, *up, activity.get()); });
    back.join();
}

void bridgeNoteFailure(const std::string& host) {
    FailureMap& m = failures();
    std::lock_guard<std::mutex> lock(m.mu);
    m.at[host] = tickMs();
}

bool bridgeFailedWithin(const std::string& host, std::int64_t ms) {
    FailureMap& m = failures();
    std::lock_guard<std::mutex> lock(m.mu);
    auto it = m.at.find(host);
    return it != m.at.end() && tickMs() - it->second < ms;
}

bool SocksBridge::start() {
    std::shared_ptr<SocksBridge> self = weak_from_this().lock();
    if (!self) return false;   // the threads would have nothing to hold on to
    listener = listenLoopback(64);
    if (!listener) return false;
    localPort = listener->port();
    ++listenersOpen;
    try {
        startDetached([self] {
            guarded([&] { self->acceptLoop(); });
            self->listener.reset();
            --listenersOpen;
        });
    } catch (const std::system_error&) {
        listener.reset();
        --listenersOpen;
        return false;
    }
    return true;
}

void SocksBridge::acceptLoop() {
    std::shared_ptr<SocksBridge> self = shared_from_this();   // the accept thread holds one already
    while (!stop.load()) {
        StreamWait ready = listener->waitPending(bridgeAcceptWakeMs);
        if (ready == StreamWait::TimedOut) continue;
        std::unique_ptr<ByteStream> client = ready == StreamWait::Ready ? listener->accept() : nullptr;
        if (!client) {
            if (stop.load()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (stop.load()) return;
        if (connections.load() >= limits.maxConnections) {
            // Closed unanswered. One line per bridge: a flood must not flood the log.
            if (!capLogged.exchange(true))
                bridgeLog("SOCKS5-мост " + upstreamHost + ":" + std::to_string(upstreamPort) + ": занято " +
                          std::to_string(limits.maxConnections) + " соединений, новые отклоняются");
            continue;
        }
        ++connections;
        try {
            startDetached([self, client = std::move(client)]() mutable { runBridgeClient(self, std::move(client)); });
        } catch (const std::system_error&) {
            --connections;   // no thread to be had: the client is closed with its stream
        }
    }
}

BridgeRoute bridgeRouteFor(const std::wstring& host, int port, const std::wstring& user,
                           const std::wstring& password) {
    if (port < 1 || port > 65535) return {};
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    const std::wstring key = bridgeKey(host, port, user, password);
    auto it = reg.bridges.find(key);
    if (it == reg.bridges.end()) {
        auto b = std::make_shared<SocksBridge>();
        b->upstreamHost = toUtf8(host);
        b->user = toUtf8(user);
        b->password = toUtf8(password);
        b->upstreamPort = port;
        b->clientUser = "vd" + randomHex(4);
        b->clientPassword = randomHex(16);
        if (!b->start()) return {};
        it = reg.bridges.emplace(key, std::move(b)).first;
    }
    const SocksBridge& b = *it->second;
    return {L"127.0.0.1:" + std::to_wstring(b.localPort), wideOfAscii(b.clientUser), wideOfAscii(b.clientPassword)};
}

std::wstring bridgeFor(const std::wstring& host, int port, const std::wstring& user, const std::wstring& password) {
    return bridgeRouteFor(host, port, user, password).proxy;
}

std::wstring bridgeKey(const std::wstring& host, int port, const std::wstring& user, const std::wstring& password) {
    return host + L":" + std::to_wstring(port) + L"|" + user + L"|" + password;
}

void stopUnusedBridges(const std::set<std::wstring>& keysInUse) {
    std::vector<std::shared_ptr<SocksBridge>> unused;
    {
        Registry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mu);
        for (auto it = reg.bridges.begin(); it != reg.bridges.end();) {
            if (keysInUse.count(it->first)) {
                ++it;
            } else {
                unused.push_back(std::move(it->second));
                it = reg.bridges.erase(it);
            }
        }
    }
    for (const std::shared_ptr<SocksBridge>& b : unused) b->halt();
}

int bridgeListenersOpen() { return listenersOpen.load(); }

void runBridgeClient(std::shared_ptr<SocksBridge> b, std::unique_ptr<ByteStream> client) noexcept {
    guarded([&] { b->serve(std::move(client)); });
    --b->connections;
}
