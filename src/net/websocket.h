// The one WebSocket client of the program (always TLS; WinHTTP's WebSocket
// functions on Windows), the pacing of new connections per exchange and route
// (ConnPacer), the texts of failed connects and dropped sockets, and the
// detector of a general network loss (sockDrops).
// A WebSocket is usually a local object of the loop that owns the connection:
// that thread runs connect and receive; any thread may send, post and close.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/mono_clock.h"
#include "net/proxies.h"

// Text appended to error lines for a WinHTTP error code (" (ошибка TLS)", ...);
// empty for codes without a text.
std::string winHttpErrText(uint32_t code);

// Monotonic millisecond tick, and a sleep, as the pacing uses them. Tests
// pass their own clock; empty means uptimeMs.
using TickFn = std::function<int64_t()>;
using SleepFn = std::function<void(int64_t ms)>;

// Pacing of new WebSocket connections per key (registrable domain + "|" +
// route text), with bans after refusals. One per process; its mutex is held
// only for bookkeeping, never while sleeping.
class ConnPacer {
public:
    static ConnPacer& instance();
    explicit ConnPacer(TickFn tick = {}, SleepFn sleep = {});

    // Waits until a connect under key may start; false when stop was set
    // meanwhile. Writes one "подключения отложены" line per wait over 5 s.
    bool admit(const std::string& key, const std::string& domain, const std::atomic<bool>& stop);
    // Bans the key after a refused upgrade; returns the ban length in ms
    // (the domain's exchange's StreamPace::banMs).
    int64_t ban(const std::string& key, const std::string& domain);
    // Takes back the newest admitted attempt (a proxy's refusal does not
    // count against the exchange).
    void forgetNewest(const std::string& key);

    int64_t banUntil(const std::string& key);
    size_t attemptCount(const std::string& key);

private:
    struct Entry {
        std::deque<int64_t> attempts;
        int64_t nextAllowed = 0;
        int64_t banUntil = 0;
    };
    TickFn tick_;
    SleepFn sleep_;
    std::mutex mu_;
    std::map<std::string, Entry> keys_;
};

// Detector of a general network loss: drops of sockets to more than two
// exchanges within 6 s. The application's tick reads outage() and clears it
// when connections are back.
class EventWindow {
public:
    using WallFn = std::function<int64_t()>;  // seconds since 1970
    explicit EventWindow(TickFn tick = {}, WallFn wall = {});

    // True when the drop is part of a general network loss and gets no line
    // of its own.
    bool drop(const std::string& domain, bool direct);

    struct Outage {
        int64_t at = 0;        // tick of the detected loss, 0 when none
        int64_t wall = 0;      // seconds since 1970 of the first drop of that loss
        int32_t drops = 0;     // drops since the loss was detected
        bool direct = false;   // a direct route was among the drops that revealed it
        bool proxied = false;  // a proxied route was among them
    };
    Outage outage();
    // Connections are back: forget the loss and the drops seen so far.
    void clear();

private:
    struct Drop {
        int64_t tick;
        std::string domain;
        bool direct;
    };
    TickFn tick_;
    WallFn wall_;
    std::mutex mu_;
    std::deque<Drop> drops_;
    Outage out_;
};
extern EventWindow& sockDrops;

// Whole-message assembly over a growing buffer: starts at 256 KiB, doubles
// when less than 64 KiB are free, so large book snapshots need no
// per-message allocation. Each whole message is followed by a zero byte.
class WsBuffer {
public:
    static constexpr size_t startBytes = 262144;
    static constexpr size_t minFreeBytes = 65536;
    WsBuffer();
    // Free space to receive into (one byte kept back for the closing zero).
    char* space();
    size_t spaceBytes() const;
    // Counts n received bytes; for the last fragment of a message returns
    // true, and the message is then in data() / size() until take().
    bool add(size_t n, bool last);
    const char* data() const { return buf_.get(); }
    size_t size() const { return filled_; }
    size_t capacity() const { return cap_; }
    void take() { filled_ = 0; }

private:
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;
    size_t filled_ = 0;
};

// One platform connection under a WebSocket: the WinHTTP connection and
// WebSocket handles on Windows. Tests plug in scripted links through
// wsLinkFactory.
// Where a failed open stopped: the connection or its request could not be
// made; the upgrade request, its sending or the answer failed; the answer
// came but gave no socket (not 101, or the upgrade did not complete).
enum class WsStage { Connect, Exchange, Upgrade };
struct WsUpgrade {
    bool ok = false;        // the socket handle exists
    int status = 0;         // HTTP status of the upgrade answer; 0 = no answer
    uint32_t error = 0;     // Windows error code of the failed call
    std::wstring label;     // route label from the proxy credential step
    WsStage stage = WsStage::Upgrade;   // where a failed open stopped
    // Pinned opens: SHA-256 of the certificate the server presented, in
    // lower-case hex; empty when it presented none.
    std::string certSha256;
};
// An open to a server known by its certificate's digest instead of the
// platform's checks (the home server): those checks are off, the time-outs
// are the caller's, and the certificate's digest comes back for the caller
// to compare before it sends anything. The route is direct (the data
// session's automatic proxy detection) unless it names a proxy.
struct WsPinnedOpen {
    int connectTimeoutMs = 10000;   // resolve and connect
    int sendTimeoutMs = 30000;
    int receiveTimeoutMs = 120000;
    ProxyPick route;
};
enum class WsRead { Fragment, Message, Close, Error };
struct WsReadResult {
    WsRead kind = WsRead::Error;
    size_t bytes = 0;
    uint32_t error = 0;
    bool binary = false;   // a binary message or fragment (else UTF-8 text)
};
// What one send puts on the wire: a whole text message, a whole binary
// message, or a binary fragment that the next binary send continues (the
// last piece of a fragmented message goes as Binary).
enum class WsSend { Text, Binary, BinaryFragment };

class WsLink {
public:
    virtual ~WsLink() = default;
    // Picks the route of the host (before pacing: the key holds the route).
    virtual void route(const std::wstring& host, bool orders, ProxyPick& route) = 0;
    // Opens the connection and the upgrade (after pacing admitted it).
    virtual WsUpgrade open(const std::wstring& host, int port, const std::wstring& path, const ProxyPick& route) = 0;
    // Blocks until a fragment, a whole message, a close frame or an error.
    virtual WsReadResult receive(char* buf, size_t cap) = 0;
    virtual void send(const char* data, size_t len) = 0;
    // One frame of that kind; false when it could not be sent. The default
    // sends text only.
    virtual bool sendFrame(const char* data, size_t len, WsSend kind) {
        if (kind != WsSend::Text) return false;
        send(data, len);
        return true;
    }
    // A pinned open (see WsPinnedOpen), after no route step. The default
    // cannot make one.
    virtual WsUpgrade openPinned(const std::wstring& host, int port, const std::wstring& path, const WsPinnedOpen&) {
        WsUpgrade u;
        u.stage = WsStage::Connect;
        u.error = 50;   // ERROR_NOT_SUPPORTED
        return u;
    }
    // Close status and up to 123 bytes of reason of a received close frame.
    virtual void closeStatus(uint16_t& code, std::string& reason) = 0;
    // Closes the socket handle, then the connection handle. Called only when
    // no other call on the link runs; any number of times.
    virtual void shut() = 0;
    // Makes a receive blocked on the link return without closing its handles
    // (on WinHTTP a close frame, which the peer answers with its own; a dead
    // peer ends the receive by the receive time-out). Called at most once,
    // while a receive may run and no send does. The default suits links whose
    // receive never blocks.
    virtual void wake() {}
};
using WsLinkFactory = std::function<std::unique_ptr<WsLink>()>;
// Empty = the platform link (WinHTTP; on the host build a link that never
// connects). Tests set it before making sockets; a socket thread of an earlier
// test may still be making one, so the function is swapped under a lock and
// each use takes a copy.
class WsLinkSlot {
public:
    WsLinkSlot& operator=(WsLinkFactory fn) {
        std::lock_guard lock(mu_);
        fn_ = std::move(fn);
        return *this;
    }
    operator WsLinkFactory() const {
        std::lock_guard lock(mu_);
        return fn_;
    }
    explicit operator bool() const {
        std::lock_guard lock(mu_);
        return static_cast<bool>(fn_);
    }

private:
    mutable std::mutex mu_;
    WsLinkFactory fn_;
};
extern WsLinkSlot wsLinkFactory;
std::unique_ptr<WsLink> makePlatformLink();

class WebSocket {
public:
    using OnMessage = std::function<void(const char* data, size_t len)>;

    explicit WebSocket(ConnPacer& pacer = ConnPacer::instance(), EventWindow& drops = sockDrops);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Paces, connects and upgrades; on failure writes one network-log line
    // (none when the socket was closed meanwhile). orders selects the order
    // route and client handle, else the data ones.
    bool connect(const std::wstring& host, const std::wstring& path, int port, bool orders);
    // A pinned open of the host and port (WsPinnedOpen): no pacing and no
    // log line, the caller words a failure from the result.
    WsUpgrade openPinned(const std::wstring& host, int port, const std::wstring& path, const WsPinnedOpen& o);
    // Runs on the caller's thread until the socket ends; each whole message
    // is delivered once, followed by a zero byte not counted in the length.
    void receive(const OnMessage& onMessage);
    // One read for a caller that assembles messages itself: a fragment, the
    // end of a message, a close frame or an error (Error once closed). One
    // thread reads.
    WsReadResult readSome(char* buf, size_t cap);
    // Sends one UTF-8 message now; errors are not reported.
    void send(const std::string& text);
    // Sends one frame now, after any send under way; false when the socket
    // is closed or the platform refused the frame. The fragments of one
    // binary message come from one thread with no other send between them.
    bool sendFrame(const char* data, size_t len, WsSend kind);
    // Queues the text for the socket's post thread and returns at once. A
    // full queue drops the text; the first drop of a burst writes one line.
    void post(std::string text);
    static constexpr size_t maxQueuedTexts = 4096;
    // Any thread, any number of times. The socket stays stopped.
    void close();

    bool stopped() const { return stopped_.load(); }
    bool connected() const { return connected_.load(); }

    std::wstring label;  // route label; empty when direct
    std::wstring host;   // host of the last connect
    std::string key = "|";  // pacing key: domain + "|" + route text

private:
    // What a thread does with the link once it has let go of the handle mutex.
    enum class Step { None, Shut, Wake };
    Step nextStepLocked();  // handle mutex held
    // After the link's open: the socket is connected unless it failed or
    // was closed meanwhile (then its handles close now).
    void settleUpgrade(WsUpgrade& up);
    void runStep(Step step);
    // Marks a receive (and the reads of its result) in flight; false when
    // the socket is closed or not connected.
    bool beginReceive();
    void endReceive();
    void postLoop();
    std::string routeText() const;

    ConnPacer& pacer_;
    EventWindow& drops_;
    std::unique_ptr<WsLink> link_;
    std::atomic<bool> connected_{false};  // the socket handle exists
    std::atomic<bool> stopped_{false};
    std::mutex sendMu_;
    std::mutex queueMu_;
    // Calls on the link in flight, so that no handle is closed under one:
    // the handles close when the last of them ends after close().
    std::mutex handleMu_;
    int32_t sends_ = 0;
    bool receiving_ = false;
    bool waking_ = false;
    bool woken_ = false;
    bool closePending_ = false;
    std::condition_variable queueCv_;
    std::deque<std::string> outbox_;  // at most maxQueuedTexts; under queueMu_
    bool dropping_ = false;           // a burst of dropped posts is under way; under queueMu_
    std::thread poster_;
};

// Closes every live socket whose host, in lower-case UTF-8, contains pattern
// (non-empty); returns how many. Used by the proxy change; takes the socket
// registry's mutex (never while closing), so call it with no proxy lock held.
int closeLiveSockets(const std::string& pattern);
// Number of live (constructed, not destroyed) sockets that connected at least once.
size_t liveSocketCount();
