/*
 * Keeps one connection to a server alive and carries calls, subscriptions and pushed messages over
 * it. The link thread in loop opens a socket, sends the hello, starts a reader and sleeps until
 * the connection is over; then it fails the waiting calls, tells subscribers their relay is off
 * and retries after a back-off. The reader assembles frames and routes them by op and id to a
 * waiting call or to the handlers of a key, while a third thread pings and gives up silent
 * connections. Calls use ids from 1 up, subscription requests ids from -2 down, and -1 is the
 * ping's. mainMu_ guards handlers, wishes and pending requests, sendMu_ the current connection,
 * and each connection's deliverMu its frame handling.
 */
#include "homeserver/data_srv.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/thread_guard.h"
#include "homeserver/servers.h"
#include "net/clock.h"
#include "net/websocket.h"

namespace {

constexpr char logPrefix[] = "Сервер Вартена: ";
constexpr char silenceLine[] = "Сервер Вартена: 90 с без ответа — переподключение";
constexpr char helloSilenceLine[] = "Сервер Вартена: 120 с без ответа на приветствие — переподключение";
constexpr std::size_t keptFrameBytes = std::size_t(1) << 20;   // assembly capacity kept between frames

// 2, 4, 8, 16, 32, then 60 s.
int64_t backoffMs(int n) { return n < 6 ? std::min<int64_t>(int64_t(2000) << n, 60000) : 60000; }

std::string helloText() {
    return J::object({{"op", "hello"}, {"dev", machineId()}, {"ver", appVersion}, {"build", "common"}}).dump();
}

std::string callText(int64_t id, const std::string& fn, const J& args) {
    return J::object({{"op", "call"}, {"id", J(static_cast<long long>(id))}, {"fn", fn}, {"a", args}}).dump();
}

// An error field as the caller reads it: a string's text, any other value's JSON.
std::string errorText(const J& e) { return e.kind == J::strKind ? e.text : e.dump(); }

}  // namespace

// One connection: its socket, and what its reader thread and the link thread
// share. The reader holds deliverMu while it handles a frame; once the link
// thread has set `ended` under it, no frame of the connection is handled any
// more, whenever its receive returns.
struct DataSrv::Conn {
    std::shared_ptr<WebSocket> socket;
    std::wstring address;
    std::mutex deliverMu;   // ended, refused, accepted
    bool ended = false;
    bool refused = false;    // a refused hello or a "bye" ended it
    bool accepted = false;   // its hello was accepted
    std::mutex mu;           // over
    std::condition_variable cv;
    bool over = false;       // the reader stopped, or the keep-alive gave the connection up
};

DataSrv& DataSrv::get() { return *instance(); }

// The static is a pointer to a heap shared_ptr, so no destructor runs at exit while detached
// threads still use the link. The language makes its first initialisation thread-safe.
std::shared_ptr<DataSrv> DataSrv::instance() {
    // Never destroyed: its threads run to the end of the process.
    static auto* link = new std::shared_ptr<DataSrv>(std::make_shared<DataSrv>());
    return *link;
}

DataSrv::DataSrv(DataSrvDeps deps) : deps_(std::move(deps)) {}

int64_t DataSrv::nowMs() const { return deps_.wallMs ? deps_.wallMs() : systemNowMs(); }

void DataSrv::sleepFor(SrvSleep why, int64_t ms) {
    if (deps_.sleepMs) {
        deps_.sleepMs(why, ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void DataSrv::log(const std::string& line) {
    if (deps_.log) {
        deps_.log(line);
    } else {
        DayLog::write(line, false);
    }
}

template <class F>
void DataSrv::startThread(const char* what, F&& body) {
    // Throws std::bad_weak_ptr unless a shared_ptr owns the link, so an instance on the stack
    // cannot start threads.
    std::shared_ptr<DataSrv> self = shared_from_this();
    // Counted before the thread exists, so threadsRunning cannot read zero between a successful
    // start and the body's first step; a failed start takes the count back.
    ++threads_;
    try {
        startDetached([self, what, body = std::forward<F>(body)]() mutable {
            runGuarded(what, body);
            --self->threads_;
        });
    } catch (...) {
        --threads_;
        throw;
    }
}

void DataSrv::ensure() {
    // The exchange lets exactly one of several simultaneous callers start the thread.
    if (started_.exchange(true)) return;
    try {
        startThread("сервер Вартена", [self = shared_from_this()] { self->loop(); });
    } catch (const std::exception& e) {
        started_ = false;   // the next user tries again
        log(std::string(logPrefix) + "поток связи не запущен: " + e.what());
    }
}

void DataSrv::setState(int32_t code, const std::string& text) {
    {
        std::lock_guard lock(statusMu_);
        // The text is stored before the code, so call, which reads a refused state and then the
        // text, finds the refusal's own words.
        statusText_ = text;
    }
    if (state_.exchange(code) != code) log(logPrefix + text);
}

std::string DataSrv::statusText() {
    std::lock_guard lock(statusMu_);
    return statusText_;
}

std::wstring DataSrv::address() {
    std::lock_guard lock(statusMu_);
    return address_;
}

void DataSrv::halt() {
    // The flag goes up before conn_ is read, while loop stores conn_ before it reads the flag.
    // Whichever comes second sees the other, so a connection made during halt is still closed.
    halted_ = true;
    std::shared_ptr<Conn> c;
    {
        std::lock_guard lock(sendMu_);
        c = conn_;
    }
    // Called after sendMu_ is released, because giveUp takes that non-recursive lock itself.
    if (c) giveUp(c);
}

// ---- the link thread -------------------------------------------------------

void DataSrv::loop() {
    startThread("сервер Вартена: проверка связи", [self = shared_from_this()] { self->keepAlive(); });
    int n = 0;
    while (!halted_) {
        setState(linkConnecting, linkConnectingText);
        const std::vector<std::wstring> list = serverList("data", homeDataDefault());
        std::shared_ptr<WebSocket> socket;
        std::string err = srvNoLinkText;
        std::wstring at;
        for (std::size_t i = 0; i < list.size() && !halted_; ++i) {
            std::string why;
            // Three addresses get 5000, 5000 and 10000 ms; a single address is also the last one
            // and gets 10000.
            if (srvOpen(socket, list[i], why, i + 1 == list.size() ? lastConnectMs : connectMs)) {
                at = list[i];
                break;
            }
            err = why;
        }
        if (halted_) break;
        if (!socket) {
            setState(linkLost, err);
            // Run after a failed attempt too, so a handler added while the link was down hears
            // that nothing is relayed for its key.
            onLost();
            // With n = 0 this is 2000 ms; with n = 5 the shift gives 64000, which is cut to 60000.
            // From 6 on nothing is shifted, so a long outage cannot overflow it.
            sleepFor(SrvSleep::Retry, backoffMs(n));
            ++n;
            continue;
        }

        auto c = std::make_shared<Conn>();
        c->socket = socket;
        c->address = at;
        {
            std::lock_guard lock(statusMu_);
            address_ = at;
        }
        {
            std::lock_guard lock(sendMu_);
            conn_ = c;
            // Set under the same lock as conn_: a keep-alive pass that picks up this connection
            // must not measure its silence from the time of the previous one.
            lastRecvMs = nowMs();   // the keep-alive's hello wait counts from here
        }
        if (halted_) giveUp(c);   // halt may have looked for a connection just before
        {
            std::lock_guard lock(mainMu_);
            // Must be in place before the reader starts, since an accepted hello makes that thread
            // queue all subscriptions through postTo_.
            postTo_ = socket;
        }
        sendNow(helloText());
        lastRecvMs = nowMs();
        // Sets the flag under c->mu so that the notification cannot fall between the link thread's
        // check and its wait. It holds c by value because the reader may outlast this pass of the
        // loop.
        const auto over = [c] {
            {
                std::lock_guard lock(c->mu);
                c->over = true;
            }
            c->cv.notify_all();
        };
        try {
            startThread("сервер Вартена: приём", [self = shared_from_this(), c, over] {
                try {
                    self->readConn(c);
                } catch (...) {
                    over();   // the link goes on; the guard logs the reason
                    throw;
                }
                over();
            });
        } catch (...) {
            // With no reader nothing would end the wait below, so the connection is treated as
            // lost at once.
            over();
        }
        {
            std::unique_lock lock(c->mu);
            c->cv.wait(lock, [&] { return c->over; });
        }

        bool refused, accepted;
        {
            // Waits for a frame still being handled, handlers included, so the "off" notices from
            // onLost come after the last message of this connection.
            std::lock_guard lock(c->deliverMu);
            c->ended = true;
            refused = c->refused;
            accepted = c->accepted;
        }
        {
            // Must precede onLost. A call sent earlier is already in pending_ and gets failed
            // there; a later one finds no connection, and sendNow's false ends it without a wait.
            std::lock_guard lock(sendMu_);
            if (conn_ == c) conn_.reset();
        }
        socket->close();
        {
            std::lock_guard lock(mainMu_);
            if (postTo_ == socket) postTo_.reset();
        }
        onLost();
        // Only an accepted hello restarts the back-off. Refusals below leave n alone: after two
        // failures and a refusal the next failure waits 8000 ms, not 2000.
        if (accepted) n = 0;
        if (halted_) break;
        if (refused) {
            sleepFor(SrvSleep::Retry, refusedWaitMs);
            continue;
        }
        // A connection that ended before its hello was answered is still in linkConnecting and
        // keeps that state during the wait.
        if (state_.load() == linkConnected) setState(linkLost, linkDroppedText);
        sleepFor(SrvSleep::Retry, backoffMs(n));
        ++n;
    }
}

// ---- a connection's reader thread -----------------------------------------

void DataSrv::readConn(const std::shared_ptr<Conn>& c) {
    std::unique_ptr<char[]> buf(new char[recvBufBytes]);   // the connection's receive buffer
    std::string frame;
    const std::size_t limit = deps_.frameLimitBytes ? deps_.frameLimitBytes : maxFrameBytes;
    for (;;) {
        const WsReadResult r = c->socket->readSome(buf.get(), recvBufBytes);
        if (r.kind == WsRead::Error || r.kind == WsRead::Close) return;
        // Checked before appending, so the assembled frame cannot exceed the limit: with a limit
        // of 100, 60 bytes followed by 41 end the connection.
        if (r.bytes > recvBufBytes || frame.size() + r.bytes > limit) return;   // ends as lost
        frame.append(buf.get(), r.bytes);
        if (r.kind == WsRead::Fragment) continue;
        // Only a completed frame counts as a sign of life; fragments do not move the time.
        lastRecvMs = nowMs();
        const bool goOn = frameIn(*c, frame.data(), frame.size(), r.binary);
        frame.clear();
        // clear keeps the capacity, so after a large frame the swap gives the memory back.
        if (frame.capacity() > keptFrameBytes) std::string().swap(frame);
        if (!goOn) return;
    }
}

// Returns false when the reader should stop: the link thread has finished with the connection, or
// the server refused it.
bool DataSrv::frameIn(Conn& c, const char* data, std::size_t n, bool binary) {
    std::lock_guard lock(c.deliverMu);
    if (c.ended) return false;
    if (binary) {
        binaryFrame(data, n);
        return true;
    }
    const J f = parseFrame(data, n);
    const std::string op = f.get("op").str();
    if (op == "hello") {
        helloReply(c, f);
    } else if (op == "bye") {
        setState(linkRefused, "сервер Вартена: " + f.get("e").str());
        c.refused = true;
    } else {
        textFrame(f);
    }
    return !c.refused;
}

void DataSrv::helloReply(Conn& c, const J& frame) {
    // Truthiness decides, so 1 and "true" are accepted as well as true, while "yes" or no "ok" at
    // all is a refusal.
    if (!frame.get("ok").truthy()) {
        setState(linkRefused, "сервер Вартена не пустил: " + frame.get("e").str());
        c.refused = true;
        return;
    }
    recFrom = frame.get("rfrom").int64(0);
    // Connected and everything wanted sent at one moment for the
    // subscriptions: one made meanwhile is sent once, by either.
    const std::string text = "подключено · " + toUtf8(c.address);
    {
        std::lock_guard lock(statusMu_);
        // Written before the state changes, so whoever sees linkConnected can already read the
        // matching text. setState is not used because the state has to change under mainMu_.
        statusText_ = text;
    }
    int32_t was;
    {
        std::lock_guard lock(mainMu_);
        was = state_.exchange(linkConnected);
        sendAllWanted();
    }
    if (was != linkConnected) log(logPrefix + text);
    serverGood("data", c.address);
    serverTold(frame.get("addrs"));
    c.accepted = true;
}

J DataSrv::parseFrame(const char* data, std::size_t n) {
    // Book pushes keep their level arrays as text for the feed's level scanner.
    if (n >= 9 && std::memcmp(data, R"({"op":"b")", 9) == 0) return J::parseBook(data, n);
    return J::parse(data, n);
}

void DataSrv::textFrame(const J& frame) {
    const J& op = frame.get("op");
    if (op.kind == J::strKind && (op.text == "b" || op.text == "t")) {
        dispatch(frame.get("k").str(), frame);
        return;
    }
    const int64_t id = frame.get("id").intOf();
    if (id == -1) {
        // The round trip counts from the latest ping sent; the value of "r" matters only in being
        // non-zero.
        if (frame.get("r").int64(0) != 0) rtt = nowMs() - lastPingMs.load();
        return;
    }
    if (id >= 0) {
        std::lock_guard lock(mainMu_);
        const auto it = pending_.find(id);
        if (it == pending_.end()) return;   // nobody waits for it any more
        PendingCall& p = *it->second;
        // An error wins when a reply carries both "e" and "r".
        if (frame.has("e")) {
            p.failed = true;
            p.error = errorText(frame.get("e"));
        } else {
            p.result = frame.get("r");
        }
        p.done = true;
        p.cv.notify_all();
        return;
    }
    std::string key;
    {
        std::lock_guard lock(mainMu_);
        const auto it = reqKeys_.find(id);
        if (it == reqKeys_.end()) return;   // an "unsub" answer, or one of a lost connection
        key = std::move(it->second);
        reqKeys_.erase(it);
    }
    const J& r = frame.get("r");
    // Dispatched after mainMu_ is released, because dispatch takes it again. The notice tells what
    // the server granted, which may be less than was asked.
    dispatch(key, J::object({{"op", "_on"}, {"book", r.get("book").truthy()}, {"trades", r.get("trades").truthy()}}));
}

void DataSrv::binaryFrame(const char* data, std::size_t n) {
    if (n < 4) return;
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    // The first four bytes are the call's id, lowest byte first: 07 00 00 00 is call 7 and the
    // rest its payload. A frame of just four bytes completes the call with an empty payload.
    const auto id = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    std::lock_guard lock(mainMu_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    PendingCall& p = *it->second;
    p.payload.assign(data + 4, n - 4);
    p.done = true;
    p.cv.notify_all();
}

void DataSrv::dispatch(const std::string& key, const J& message) {
    // Most keys have one or two handlers.
    std::vector<std::shared_ptr<const Handler>> calls;
    {
        // The copied pointers keep each callback alive while it runs, even if it is unsubscribed
        // meanwhile. A handler may therefore still be called shortly after unsubscribe returns,
        // and what it captures must last that long.
        std::lock_guard lock(mainMu_);
        for (const auto& [handle, h] : handlers_)
            if (h.key == key) calls.push_back(h.callback);
    }
    for (const auto& f : calls) (*f)(message);
}

// ---- the keep-alive ----------------------------------------------------------

void DataSrv::keepAlive() {
    while (!halted_) {
        sleepFor(SrvSleep::KeepAlive, keepAliveStepMs);
        if (halted_) return;
        keepAliveTick();
    }
}

void DataSrv::keepAliveTick() {
    const int32_t s = state_.load();
    if (s != linkConnecting && s != linkConnected) return;
    std::shared_ptr<Conn> c;
    {
        std::lock_guard lock(sendMu_);
        c = conn_;
    }
    if (!c) return;
    const int64_t now = nowMs();
    if (s == linkConnecting) {
        // The platform does not bound a WebSocket receive under Wine: without
        // this a server that took the hello and says nothing would hold the
        // link in "connecting" for good.
        if (now - lastRecvMs.load() > helloWaitMs) {
            log(helloSilenceLine);
            giveUp(c);
        }
        return;
    }
    // Strictly more than the limit: 90000 ms of silence still passes, 90001 does not.
    if (now - lastRecvMs.load() > silenceMs) {
        log(silenceLine);
        giveUp(c);
    } else if (now - lastPingMs.load() >= pingEveryMs) {
        // Stored before the send, so a quick reply is measured against its own ping. The initial 0
        // makes the first pass after connecting ping at once.
        lastPingMs.exchange(now);
        sendNow(pingFrame);
    }
}

void DataSrv::giveUp(const std::shared_ptr<Conn>& c) {
    {
        std::lock_guard lock(sendMu_);
        // The link thread may already have moved on to another connection, which must stay in
        // place.
        if (conn_ == c) conn_.reset();
    }
    c->socket->close();
    {
        std::lock_guard lock(c->mu);
        // Ends the link thread's wait without waiting for the reader, whose receive may not return
        // even after the close.
        c->over = true;
    }
    c->cv.notify_all();
}

bool DataSrv::sendNow(const std::string& text) {
    std::lock_guard lock(sendMu_);
    return conn_ && conn_->socket->sendFrame(text.data(), text.size(), WsSend::Text);
}

void DataSrv::onLost() {
    std::vector<std::string> keys;
    {
        std::lock_guard lock(mainMu_);
        // Entries are only marked here; each waiting call erases its own when it wakes.
        for (auto& [id, p] : pending_) {
            p->failed = true;
            p->error = callLostText;
            p->done = true;
            p->cv.notify_all();
        }
        reqKeys_.clear();
        for (const auto& [key, wish] : wanted_) keys.push_back(key);
    }
    const J off = J::object({{"op", "_on"}, {"book", false}, {"trades", false}});
    for (const std::string& key : keys) dispatch(key, off);
}

// ---- calls and subscriptions -----------------------------------------------

RelayLink::CallReply DataSrv::call(const std::string& fn, const J& args, int64_t timeoutMs) {
    // Must not be called from a handler running on the reader thread: that thread delivers the
    // replies, so the call would wait for itself until its timeout.
    ensure();
    // "none" too: the link thread may not have begun its first attempt yet.
    for (int i = 0; i < connectingSteps; ++i) {
        const int32_t s = state_.load();
        if (s != linkConnecting && s != linkNone) break;
        sleepFor(SrvSleep::Connecting, connectingStepMs);
    }
    CallReply out;
    const int32_t s = state_.load();
    if (s == linkRefused) {
        out.error = statusText();
        return out;
    }
    if (s != linkConnected) {
        out.error = callDownText;
        return out;
    }
    auto p = std::make_shared<PendingCall>();
    int64_t id;
    {
        std::lock_guard lock(mainMu_);
        id = ++reqCounter_;
        pending_[id] = p;
    }
    // Registered before it is sent, since the reply can arrive before sendNow returns.
    if (!sendNow(callText(id, fn, args))) {
        std::lock_guard lock(mainMu_);
        pending_.erase(id);
        out.error = callLostText;
        return out;
    }
    std::unique_lock lock(mainMu_);
    // The predicate covers a reply that came before the wait began. A negative timeout becomes 0,
    // which still takes a reply that is already there.
    p->cv.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(0, timeoutMs)), [&] { return p->done; });
    pending_.erase(id);
    if (!p->done) {
        out.error = callNoAnswerText;
    } else if (p->failed) {
        out.error = p->error;
    } else {
        out.ok = true;
        out.result = std::move(p->result);
        out.payload = std::move(p->payload);
    }
    return out;
}

uint32_t DataSrv::subscribe(const std::string& key, bool book, bool trades, Handler h) {
    ensure();
    std::lock_guard lock(mainMu_);
    const uint32_t handle = ++lastHandle_;
    handlers_[handle] = {key, book, trades, std::make_shared<const Handler>(std::move(h))};
    syncKey(key);
    return handle;
}

void DataSrv::unsubscribe(uint32_t handle) {
    std::lock_guard lock(mainMu_);
    const auto it = handlers_.find(handle);
    if (it == handlers_.end()) return;
    // Copied because erasing the entry destroys the string.
    const std::string key = it->second.key;
    handlers_.erase(it);
    syncKey(key);
}

void DataSrv::resync(const std::string& key) {
    std::lock_guard lock(mainMu_);
    // Forgetting the last wish makes syncKey see the key as new and send "sub" again though
    // nothing changed. A key without handlers sends nothing.
    wanted_.erase(key);
    syncKey(key);
}

// Merges the wishes of a key's handlers into one request: a book-only and a trades-only handler
// together ask for both. It sends only when the merged wish differs from the last one.
void DataSrv::syncKey(const std::string& key) {
    bool book = false, trades = false, any = false;
    for (const auto& [handle, h] : handlers_) {
        if (h.key != key) continue;
        any = true;
        book = book || h.book;
        trades = trades || h.trades;
    }
    const bool connected = state_.load() == linkConnected;
    const auto it = wanted_.find(key);
    if (it != wanted_.end()) {
        if (!any) {
            wanted_.erase(it);
            if (connected) sendLater("unsub", J::object({{"k", key}}), std::string());
            return;
        }
        if (it->second == std::make_pair(book, trades)) return;
    } else if (!any) {
        return;
    }
    // Recorded while disconnected too, which is how onLost knows whom to tell; the request itself
    // goes out with the next accepted hello.
    wanted_[key] = {book, trades};
    if (connected) sendLater("sub", J::object({{"k", key}, {"book", book}, {"trades", trades}}), key);
}

void DataSrv::sendAllWanted() {
    std::map<std::string, std::pair<bool, bool>> fresh;
    for (const auto& [handle, h] : handlers_) {
        auto& wish = fresh[h.key];
        wish.first = wish.first || h.book;
        wish.second = wish.second || h.trades;
    }
    // Rebuilt from the handlers rather than compared, because a new connection has no
    // subscriptions yet and needs each key once.
    wanted_ = std::move(fresh);
    for (const auto& [key, wish] : wanted_)
        sendLater("sub", J::object({{"k", key}, {"book", wish.first}, {"trades", wish.second}}), key);
}

void DataSrv::sendLater(const std::string& fn, J args, const std::string& key) {
    // The counter is shared with call, so ids run on across both: after call 1 the next request
    // here is ~2 = -3.
    const int64_t id = ~++reqCounter_;   // -2, -3, ...: -1 is the ping's
    if (!key.empty()) reqKeys_[id] = key;
    // The socket's post thread sends them in this order, one after another;
    // a frame that finds no connection is dropped.
    if (postTo_) postTo_->post(callText(id, fn, args));
}
