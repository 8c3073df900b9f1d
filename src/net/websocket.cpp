// Portable side of the WebSocket client: pacing, the network-loss detector,
// message assembly, the texts of failed connects and drops, and the socket's
// send/close/post bookkeeping. The platform link (websocket_win.cpp) only
// moves bytes.
#include "net/websocket.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "core/day_log.h"
#include "core/format.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/socks_bridge.h"

namespace {

// A hostile or broken peer must not grow the receive buffer without end. The
// largest book snapshots seen are a few MB.
constexpr size_t maxMessageBytes = size_t(64) << 20;
constexpr int64_t paceWindowMs = 600000;
// A drop exactly 6000 ms old still counts, since drop() removes only those strictly older.
constexpr int64_t lossWindowMs = 6000;
constexpr int64_t proxyBlameMs = 30000;
constexpr int64_t postponeLogMs = 5000;
// A long wait is slept in pieces, so admit() notices a stop within about 200 ms even when a ban
// has minutes to run.
constexpr int64_t paceSleepStepMs = 200;
constexpr size_t maxCloseReason = 123;

// The pace of the exchange the domain belongs to; the default one for a
// domain of no exchange (a test server, a host that hosts.txt names).
StreamPace paceRule(const std::string& domain) {
    const ExchangeDesc* e = exchangeOfDomain(domain);
    return e ? e->pace : StreamPace{};
}

// Live sockets. closeLiveSockets closes them after letting go of the mutex;
// `closing` keeps a socket's destructor waiting until that is done.
struct Registered {
    // A copy kept under the registry mutex: closeLiveSockets matches against it and so need not
    // read WebSocket::host, which the connecting thread writes without that mutex.
    std::wstring host;
    // A count rather than a flag, because two closeLiveSockets calls may hold the same socket at
    // once and the destructor must outwait both.
    int32_t closing = 0;
};
// Never destroyed: detached socket threads may still end after main returns.
std::mutex& registryMu() {
    static auto* mu = new std::mutex;
    return *mu;
}
std::condition_variable& registryCv() {
    static auto* cv = new std::condition_variable;
    return *cv;
}
std::map<WebSocket*, Registered>& registry() {
    static auto* sockets = new std::map<WebSocket*, Registered>;
    return *sockets;
}

// Changes only A to Z. The bytes of multi-byte UTF-8 characters pass through untouched, so
// non-ASCII letters keep their case.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The link of the host build: there is no WinHTTP, so it never connects.
class NoLink final : public WsLink {
public:
    // A direct route keeps connect() out of its proxy branches, so a failure here is reported as a
    // plain network error.
    void route(const std::wstring&, bool, ProxyPick& r) override { r.direct = true; }
    WsUpgrade open(const std::wstring&, int, const std::wstring&, const ProxyPick&) override {
        WsUpgrade u;
        u.error = 12029;
        return u;
    }
    WsReadResult receive(char*, size_t) override { return {WsRead::Error, 0, 12030}; }
    void send(const char*, size_t) override {}
    void closeStatus(uint16_t& code, std::string& reason) override {
        code = 0;
        reason.clear();
    }
    void shut() override {}
};

}  // namespace

WsLinkSlot wsLinkFactory;
// Never destroyed: detached socket threads may still report drops while the
// process exits.
EventWindow& sockDrops = *new EventWindow();

// Each text starts with a space so that it can follow the number directly: 12002 gives "ошибка
// сети 12002 (нет ответа — таймаут)".
std::string winHttpErrText(uint32_t code) {
    switch (code) {
        case 12002: return " (нет ответа — таймаут)";
        case 12007: return " (имя не найдено — DNS)";
        case 12029: return " (не удалось соединиться)";
        case 12030: return " (соединение оборвано)";
        case 12152: return " (неверный ответ сервера)";
        case 12157: return " (ошибка защищённого канала — TLS или туннель прокси)";
        case 12175: return " (ошибка TLS)";
        default: return {};
    }
}

// ---- ConnPacer ---------------------------------------------------------------

ConnPacer& ConnPacer::instance() {
    static ConnPacer* pacer = new ConnPacer();  // outlives main for detached socket threads
    return *pacer;
}

ConnPacer::ConnPacer(TickFn tick, SleepFn sleep) : tick_(std::move(tick)), sleep_(std::move(sleep)) {
    // Calling an empty std::function throws, so both members get a working default before first
    // use.
    if (!tick_) tick_ = uptimeMs;
    if (!sleep_) sleep_ = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

bool ConnPacer::admit(const std::string& key, const std::string& domain, const std::atomic<bool>& stop) {
    const StreamPace rule = paceRule(domain);
    bool logged = false;
    // Every turn recomputes the earliest start and takes the slot under one lock. When two threads
    // wait on the same key, the first to get in moves nextAllowed and the other goes on waiting.
    for (;;) {
        const int64_t now = tick_();
        int64_t next;
        {
            std::lock_guard lock(mu_);
            Entry& e = keys_[key];
            while (!e.attempts.empty() && now - e.attempts.front() > paceWindowMs - 1) e.attempts.pop_front();
            // Both are 0 for a new key, so its first connect starts at once.
            next = std::max(e.nextAllowed, e.banUntil);
            // With a cap of 3 and attempts at 0, 1000 and 2000, the fourth may start at 600000. At
            // that tick the oldest is 600000 ms old, just enough to be removed above, which frees
            // its place.
            if (e.attempts.size() >= rule.capPerTenMin) next = std::max(next, e.attempts.front() + paceWindowMs);
            if (now >= next) {
                e.attempts.push_back(now);
                // The gap runs from the admission, not from the end of the connect, so a failed
                // attempt uses it up as well.
                e.nextAllowed = now + rule.gapMs;
                return true;
            }
        }
        const int64_t wait = next - now;
        if (!logged && wait > postponeLogMs) {
            // Rounds up to whole seconds: a wait of 5001 ms is shown as 6.
            netLog(domain, "подключения отложены на " + std::to_string((wait + 999) / 1000) + " с — предел попыток биржи");
            logged = true;
        }
        sleep_(std::min(wait, paceSleepStepMs));
        // Stop is looked at only after a sleep. An attempt admitted without waiting returns true
        // even when stop is already set, so the caller has to check it again.
        if (stop.load()) return false;
    }
}

int64_t ConnPacer::ban(const std::string& key, const std::string& domain) {
    const int64_t d = paceRule(domain).banMs;
    const int64_t now = tick_();
    std::lock_guard lock(mu_);
    Entry& e = keys_[key];
    // A new ban never shortens a running one: with a ban until 900000, one of 120000 ms set at
    // 100000 would end at 220000, so 900000 stays.
    e.banUntil = std::max(e.banUntil, now + d);
    return d;
}

void ConnPacer::forgetNewest(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = keys_.find(key);
    // Only the count towards the ten-minute cap is given back. nextAllowed stays, so the gap to
    // the next attempt still holds.
    if (it != keys_.end() && !it->second.attempts.empty()) it->second.attempts.pop_back();
}

int64_t ConnPacer::banUntil(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = keys_.find(key);
    // Uses find, so asking about an unknown key creates no entry. A ban that has run out still
    // returns its past end time; compare the result with the current tick.
    return it == keys_.end() ? 0 : it->second.banUntil;
}

size_t ConnPacer::attemptCount(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = keys_.find(key);
    // Old attempts are removed only by admit(), so the count may include some that have left the
    // ten-minute window since.
    return it == keys_.end() ? 0 : it->second.attempts.size();
}

// ---- EventWindow -------------------------------------------------------------

EventWindow::EventWindow(TickFn tick, WallFn wall) : tick_(std::move(tick)), wall_(std::move(wall)) {
    if (!tick_) tick_ = uptimeMs;
    if (!wall_) wall_ = [] { return int64_t(std::time(nullptr)); };
}

bool EventWindow::drop(const std::string& domain, bool direct) {
    const int64_t now = tick_();
    std::lock_guard lock(mu_);
    // Once a loss is detected, further drops are only counted, whatever their domain or age, until
    // clear() is called.
    if (out_.at != 0) {
        ++out_.drops;
        return true;
    }
    // Added before the trimming below. Its own age is 0, so it survives, and the list is not empty
    // when front() is read for the wall time.
    drops_.push_back({now, domain, direct});
    while (!drops_.empty() && now - drops_.front().tick > lossWindowMs) drops_.pop_front();
    std::set<std::string> domains;
    for (const Drop& d : drops_) domains.insert(d.domain);
    // Counts distinct domains, so repeated drops of one exchange never make a loss. Drops of A at
    // 1000, B at 3000 and C at 6500 do; with C at 7500, A is 6500 ms old and already removed,
    // leaving two. The drops before the deciding one returned false, so their callers treat them
    // as single drops.
    if (domains.size() <= 2) return false;
    out_.at = now;
    out_.direct = std::any_of(drops_.begin(), drops_.end(), [](const Drop& d) { return d.direct; });
    out_.proxied = std::any_of(drops_.begin(), drops_.end(), [](const Drop& d) { return !d.direct; });
    // The drops that revealed the loss are not counted; counting starts with the next one.
    out_.drops = 0;
    // Steps back from the present wall time by the age of the oldest drop kept: with now at 6500
    // and that drop at 1000, 5500 / 1000 gives 5 seconds.
    out_.wall = wall_() - (now - drops_.front().tick) / 1000;
    return true;
}

EventWindow::Outage EventWindow::outage() {
    std::lock_guard lock(mu_);
    return out_;
}

void EventWindow::clear() {
    std::lock_guard lock(mu_);
    out_ = Outage{};
    drops_.clear();
}

// ---- WsBuffer ----------------------------------------------------------------

WsBuffer::WsBuffer() : buf_(new char[startBytes]()), cap_(startBytes) {}

char* WsBuffer::space() {
    // With the first 262144 bytes, growth comes once more than 196608 are filled. One doubling is
    // enough, as it adds at least 262144 bytes. Growing moves the data, so pointers taken earlier
    // from data() or space() no longer hold.
    if (cap_ - filled_ < minFreeBytes) {
        std::unique_ptr<char[]> bigger(new char[cap_ * 2]);
        std::memcpy(bigger.get(), buf_.get(), filled_);
        buf_ = std::move(bigger);
        cap_ *= 2;
    }
    return buf_.get() + filled_;
}

size_t WsBuffer::spaceBytes() const { return cap_ - filled_ - 1; }

bool WsBuffer::add(size_t n, bool last) {
    // The clamp keeps filled_ at cap_ - 1 at most, so the closing zero written below stays inside
    // the buffer.
    filled_ += std::min(n, cap_ - filled_ - 1);
    if (!last) return false;
    buf_[filled_] = 0;
    return true;
}

// ---- WebSocket ---------------------------------------------------------------

static std::unique_ptr<WsLink> makePlatformLinkOrNone() {
    // The conversion copies the function under the slot's lock, and the copy is called after the
    // lock is released.
    if (const WsLinkFactory make = wsLinkFactory) return make();
    auto link = makePlatformLink();
    // Stands in for a null platform link, so the socket's methods can use link_ without testing
    // it.
    if (!link) return std::make_unique<NoLink>();
    return link;
}

WebSocket::WebSocket(ConnPacer& pacer, EventWindow& drops)
    : pacer_(pacer), drops_(drops), link_(makePlatformLinkOrNone()) {}

WebSocket::~WebSocket() {
    {
        std::unique_lock lock(registryMu());
        registryCv().wait(lock, [&] {
            auto it = registry().find(this);
            return it == registry().end() || it->second.closing == 0;
        });
        // Erased under the same lock that saw closing at 0, so no later closeLiveSockets call can
        // pick up this pointer.
        registry().erase(this);
    }
    // Has to come before the join: close() sets stopped_ and wakes the post thread, which might
    // otherwise wait on an empty queue forever.
    close();
    if (poster_.joinable()) poster_.join();
}

std::string WebSocket::routeText() const {
    // "example.com|напрямую" gives "напрямую"; the initial key "|" gives an empty text.
    size_t bar = key.find('|');
    return bar == std::string::npos ? std::string() : key.substr(bar + 1);
}

bool WebSocket::connect(const std::wstring& h, const std::wstring& path, int port, bool orders) {
    if (port < 1 || port > 65535) {
        // WinHTTP takes a 16-bit port: a larger one would reach another port.
        if (!stopped_.load()) netLog(toUtf8(h), "не подключился: неверный порт " + std::to_string(port));
        return false;
    }
    {
        std::lock_guard lock(registryMu());
        // Registered before the pacing wait, so closeLiveSockets can also stop a socket that is
        // still waiting in admit(). A repeated connect replaces the host.
        registry()[this].host = h;
    }
    host = h;

    ProxyPick route;
    link_->route(host, orders, route);
    // A route that names no proxy counts as direct even when its flag is not set.
    const bool direct = route.direct || route.proxy.empty();
    const std::string proxyName = toUtf8(route.label.empty() ? route.proxy : route.label);
    const std::string rtext = direct ? std::string("напрямую") : "через прокси «" + proxyName + "»";
    const std::string domain = registrableDomain(toUtf8(host));
    key = domain + "|" + rtext;

    // The second check catches a close() that came before an admission without any wait.
    if (!pacer_.admit(key, domain, stopped_) || stopped_.load()) return false;

    WsUpgrade up = link_->open(host, port, path, route);
    label = up.label;
    settleUpgrade(up);
    // settleUpgrade has already turned ok to false if the socket was closed during the open, so
    // that case returns false here without a log line.
    if (up.ok || stopped_.load()) return up.ok;

    const std::string hostU8 = toUtf8(host);
    const std::string source = hostU8 + " (" + rtext + ")";
    const int st = up.status;
    const std::string errLine =
        "не подключился: ошибка сети " + std::to_string(up.error) + winHttpErrText(up.error);
    // These answers are tested first, whatever the route, since they ban the key. A 403 bans only
    // where the exchange's pace says so; otherwise it is logged below as a plain refusal.
    if (st == 418 || st == 429 || (st == 403 && paceRule(domain).ban403 == BanOn403::Yes)) {
        const int64_t d = pacer_.ban(key, domain);
        netLog(source, "биржа не пускает (HTTP " + std::to_string(st) +
                           ") — адрес временно заблокирован за частые подключения, следующая попытка через " +
                           std::to_string(d / 60000) + " мин");
    } else if (st != 0 && (direct || st != 502)) {
        // A 502 through a proxy does not end here: it goes on to the check whether the proxy
        // itself failed.
        netLog(source, "подключение отклонено: HTTP " + std::to_string(st));
    } else if (!direct) {
        // The bridge notes a failure under the host it was asked for, which
        // is the one hosts.txt maps to.
        const std::string mapped = mapHostText(hostU8, port, nullptr);
        if (bridgeFailedWithin(hostU8, proxyBlameMs) ||
            (mapped != hostU8 && bridgeFailedWithin(mapped, proxyBlameMs))) {
            pacer_.forgetNewest(key);
            netLog(hostU8, "прокси «" + proxyName + "» не пускает (отказ прокси, не биржи)");
        } else if (st != 0) {
            // A 502 through a proxy with no bridge failure noted in the last 30 s, reported like
            // any other refusal.
            netLog(source, "подключение отклонено: HTTP " + std::to_string(st));
        } else {
            netLog(source, errLine);
        }
    } else {
        netLog(source, errLine);
    }
    return false;
}

WsUpgrade WebSocket::openPinned(const std::wstring& h, int port, const std::wstring& path, const WsPinnedOpen& o) {
    WsUpgrade up;
    if (port < 1 || port > 65535) {
        up.stage = WsStage::Connect;
        up.error = 87;   // ERROR_INVALID_PARAMETER: WinHTTP takes a 16-bit port
        return up;
    }
    {
        std::lock_guard lock(registryMu());
        registry()[this].host = h;
    }
    host = h;
    // Not used for pacing here. It keeps the domain-and-route shape that routeText() and the log
    // lines of receive() rely on.
    key = registrableDomain(toUtf8(host)) + "|напрямую";
    // The result then has ok false, status 0 and error 0.
    if (stopped_.load()) return up;
    up = link_->openPinned(host, port, path, o);
    settleUpgrade(up);
    return up;
}

void WebSocket::settleUpgrade(WsUpgrade& up) {
    bool shutNow = false;
    {
        // close() sets stopped_ before it takes this mutex. So either stopped_ is seen here and
        // the new handles are shut, or close() gets the mutex later and finds the socket
        // connected.
        std::lock_guard lock(handleMu_);
        if (up.ok && stopped_.load()) {
            // Closed while the upgrade was under way: close() found no handles yet.
            shutNow = true;
            up.ok = false;
        }
        connected_.store(up.ok);
    }
    if (shutNow) link_->shut();
}

WsReadResult WebSocket::readSome(char* buf, size_t cap) {
    // An error code of 0 tells the caller that the socket was closed or not connected, not that a
    // read failed.
    if (!beginReceive()) return {WsRead::Error, 0, 0};
    WsReadResult r = link_->receive(buf, cap);
    endReceive();
    return r;
}

void WebSocket::receive(const OnMessage& onMessage) {
    WsBuffer buf;
    enum class End { Stopped, Close, Error, Oversize } end = End::Stopped;
    uint32_t error = 0;
    uint16_t code = 0;
    std::string reason;
    while (!stopped_.load()) {
        // take() empties the buffer after each whole message, so this measures an unfinished one.
        // It runs before a read, so a message whose last fragment carries it past the limit is
        // still delivered.
        if (buf.size() > maxMessageBytes) {
            end = End::Oversize;
            break;
        }
        char* at = buf.space();
        // Leaves end at Stopped, so the method returns without a log line.
        if (!beginReceive()) break;
        WsReadResult r = link_->receive(at, buf.spaceBytes());
        // Read before endReceive(), because the handles may be closed as soon as the receive is no
        // longer marked as running.
        if (r.kind == WsRead::Close) link_->closeStatus(code, reason);
        endReceive();
        if (r.kind == WsRead::Fragment) {
            buf.add(r.bytes, false);
        } else if (r.kind == WsRead::Message) {
            buf.add(r.bytes, true);
            const size_t n = buf.size();
            // Only resets the fill count. The bytes and the closing zero stay in place for the
            // callback, but the next read overwrites them, so the callback must copy what it wants
            // to keep.
            buf.take();
            if (onMessage) onMessage(buf.data(), n);
        } else if (r.kind == WsRead::Close) {
            end = End::Close;
            break;
        } else {
            end = End::Error;
            error = r.error;
            break;
        }
    }
    // After close() an error or a close frame is the expected end of the receive, so nothing is
    // logged or counted as a drop.
    if (end == End::Stopped || stopped_.load()) return;

    const std::string rtext = routeText();
    const std::string source = toUtf8(host) + " (" + rtext + ")";
    if (end == End::Error) {
        // Only errors feed the loss detector, not close frames. During a general loss drop()
        // returns true and the single line is left out.
        if (!drops_.drop(registrableDomain(toUtf8(host)), rtext == "напрямую"))
            netLog(source, "обрыв сокета: ошибка " + std::to_string(error) + winHttpErrText(error));
    } else if (end == End::Close) {
        if (reason.size() > maxCloseReason) reason.resize(maxCloseReason);
        std::string line = "биржа закрыла сокет (код " + std::to_string(code);
        if (!reason.empty()) line += ", «" + reason + "»";
        line += ")";
        netLog(source, line);
    } else {
        netLog(source, "сообщение длиннее " + std::to_string(maxMessageBytes >> 20) +
                           " МБ — сокет закрыт, подключение заново");
        // stopped_ is never reset, so connecting again takes a new WebSocket object.
        close();
    }
}

// A handle is closed only when no call on it runs: WinHTTP may hand a closed
// handle's value to a new handle, so a call that loaded it just before the
// close would act on something else. A receive blocked on the peer is woken
// first (once no send runs, since a WinHTTP close frame may not overlap one),
// and the handles close when it returns.
WebSocket::Step WebSocket::nextStepLocked() {
    if (!closePending_) return Step::None;
    // waking_ counts as a call in flight too: the handles must not close while wake() runs on
    // them.
    if (sends_ == 0 && !receiving_ && !waking_) {
        // Cleared under the mutex, so of several threads ending their calls only one gets Shut for
        // this close.
        closePending_ = false;
        connected_.store(false);
        return Step::Shut;
    }
    if (receiving_ && sends_ == 0 && !waking_ && !woken_) {
        waking_ = true;
        // waking_ covers only the call itself, while woken_ stays set for good, which limits
        // wake() to one call per socket.
        woken_ = true;
        return Step::Wake;
    }
    // Another call still runs, and the thread that ends it asks again. With a receive and one send
    // under way, close() gets None, the end of the send gets Wake, and the end of the receive then
    // gets Shut.
    return Step::None;
}

void WebSocket::runStep(Step step) {
    if (step == Step::Shut) {
        link_->shut();
    } else if (step == Step::Wake) {
        link_->wake();
        Step next;
        {
            std::lock_guard lock(handleMu_);
            waking_ = false;
            // The receive may have ended while wake() ran; its endReceive() then got None because
            // of waking_, so the shut falls to this thread. woken_ is set by now, so the recursion
            // goes no deeper than one Shut.
            next = nextStepLocked();
        }
        runStep(next);
    }
}

bool WebSocket::beginReceive() {
    std::lock_guard lock(handleMu_);
    // Checked and marked under one lock, so close() cannot slip in between and shut the handles
    // under a receive about to start.
    if (stopped_.load() || !connected_.load()) return false;
    receiving_ = true;
    return true;
}

void WebSocket::endReceive() {
    Step step;
    {
        std::lock_guard lock(handleMu_);
        receiving_ = false;
        step = nextStepLocked();
    }
    runStep(step);
}

void WebSocket::send(const std::string& text) { sendFrame(text.data(), text.size(), WsSend::Text); }

bool WebSocket::sendFrame(const char* data, size_t len, WsSend kind) {
    // Held across the whole link call so that frames go out one at a time. handleMu_ is held only
    // for the counting, so close() does not wait behind a send blocked on the network.
    std::lock_guard sendLock(sendMu_);
    {
        std::lock_guard lock(handleMu_);
        if (stopped_.load() || !connected_.load()) return false;
        ++sends_;
    }
    const bool sent = link_->sendFrame(data, len, kind);
    Step step;
    {
        std::lock_guard lock(handleMu_);
        --sends_;
        step = nextStepLocked();
    }
    runStep(step);
    return sent;
}

void WebSocket::post(std::string text) {
    bool firstDrop = false;
    {
        std::lock_guard lock(queueMu_);
        // close() sets stopped_ under this same mutex, so no post thread can be started after it
        // and the destructor's join misses none.
        if (!stopped_.load()) {
            if (outbox_.size() < maxQueuedTexts) {
                outbox_.push_back(std::move(text));
                // Started by the first queued text; a socket that never posts has no extra thread.
                if (!poster_.joinable()) poster_ = std::thread([this] { postLoop(); });
            } else if (!dropping_) {
                dropping_ = true;
                firstDrop = true;
            }
        }
    }
    queueCv_.notify_all();
    if (firstDrop)
        netLog(toUtf8(host) + " (" + routeText() + ")",
               "очередь отправки переполнена (" + std::to_string(maxQueuedTexts) +
                   " сообщений) — новые сообщения отброшены");
}

void WebSocket::postLoop() {
    // An exception leaving a thread's function would end the whole program, so it is logged here
    // and only this socket's posting stops.
    try {
        for (;;) {
            std::string text;
            {
                std::unique_lock lock(queueMu_);
                queueCv_.wait(lock, [&] { return stopped_.load() || !outbox_.empty(); });
                // Stopping wins over the queue: texts still waiting are not sent.
                if (stopped_.load()) return;
                text = std::move(outbox_.front());
                outbox_.pop_front();
                // Reset only when the queue is empty, not when one place gets free. A queue
                // hovering around 4096 texts would otherwise log a line again and again.
                if (outbox_.empty()) dropping_ = false;  // the burst is over
            }
            // Runs without queueMu_, so post() does not wait for the network.
            send(text);
        }
    } catch (const std::exception& e) {
        DayLog::write(std::string("сокет: поток отправки остановлен: ") + e.what(), true);
    } catch (...) {
        DayLog::write("сокет: поток отправки остановлен", true);
    }
}

void WebSocket::close() {
    {
        std::lock_guard lock(queueMu_);
        // Set under the queue mutex because the post thread tests it there: a store between that
        // test and its sleep would let the wake-up below go unheard.
        stopped_.store(true);
    }
    queueCv_.notify_all();
    Step step;
    {
        std::lock_guard lock(handleMu_);
        // If calls are still running, this flag stays behind and the last of them does the
        // shutting, so close() may return before the handles are closed.
        closePending_ = true;
        step = nextStepLocked();
    }
    runStep(step);
}

int closeLiveSockets(const std::string& pattern) {
    // An empty pattern is found in every host and would close all sockets.
    if (pattern.empty()) return 0;
    // Closing may wait on the network (a close frame): not under the registry
    // mutex, which every socket's connect and destructor take.
    std::vector<WebSocket*> hit;
    {
        std::lock_guard lock(registryMu());
        for (auto& [ws, r] : registry()) {
            if (lowerAscii(toUtf8(r.host)).find(pattern) != std::string::npos) {
                // Raised under the same lock as the lookup, so from here the socket's destructor
                // waits and the pointer stays valid for the close below.
                ++r.closing;
                hit.push_back(ws);
            }
        }
    }
    for (WebSocket* ws : hit) ws->close();
    {
        std::lock_guard lock(registryMu());
        // The entries still exist, since a destructor erases its own only once closing is 0. The
        // notify below then lets such destructors go on.
        for (WebSocket* ws : hit) --registry()[ws].closing;
    }
    registryCv().notify_all();
    return static_cast<int>(hit.size());
}

size_t liveSocketCount() {
    std::lock_guard lock(registryMu());
    // An entry is made when connect() or openPinned() accepts the port and goes with the
    // destructor, so sockets whose connect failed or is still waiting are counted too.
    return registry().size();
}
