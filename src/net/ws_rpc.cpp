#include "net/ws_rpc.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/day_log.h"
#include "core/format.h"
#include "core/thread_guard.h"
#include "net/clock.h"
#include "net/http.h"

namespace {

constexpr size_t maxRawInLog = 600;
constexpr int pingStepMs = 100;

void sleep100() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

void logThreadFailure(const char* what) {
    DayLog::write(std::string("Сокет заявок: поток остановлен: ") + what, true);
}

std::mutex& ipHintMu() {
    static std::mutex mu;
    return mu;
}
IpHintFn& ipHintFn() {
    static IpHintFn hint;
    return hint;
}
std::string ipHint(std::string_view reason, const std::wstring& host) {
    IpHintFn hint;
    {
        std::lock_guard lock(ipHintMu());
        hint = ipHintFn();
    }
    return hint ? hint(reason, host) : std::string();
}

}  // namespace

WsUrl splitWsUrl(const std::string& url) {
    const UrlParts p = splitUrl(url);
    WsUrl u;
    u.host = p.host;
    u.port = p.port;
    u.path = p.path;
    return u;
}

int pauseSteps(int32_t failures) {
    if (failures <= 0) return 20;
    if (failures == 1) return 50;
    if (failures == 2) return 300;
    return 600;
}

std::string loginRefusal(const J& msg) {
    const J* places[] = {&msg.get("data").get("errs"), &msg.get("data").get("result"), &msg.get("error"), &msg};
    for (const J* o : places) {
        for (const char* k : {"label", "message", "msg"}) {
            const J& v = o->get(k);
            if (v.kind == J::strKind && !v.text.empty()) return v.text;
        }
    }
    return {};
}

std::string rpcTimeoutText(int32_t timeoutMs) {
    return "нет ответа сокета заявок за " + std::to_string(timeoutMs) + " мс — проверьте заявки на бирже";
}

std::string loginRefusedLine(const std::string& host, const J& msg, std::string_view raw, int32_t oldFailures) {
    const std::string reason = loginRefusal(msg);
    const char* retry = oldFailures == 0 ? "5" : oldFailures == 1 ? "30" : "60";
    const std::wstring whost = toWide(host);
    return "Сокет заявок " + host + ": вход не выполнен — " +
           (reason.empty() ? std::string(raw.substr(0, maxRawInLog)) : reason) +
           " (проверьте ключ: права на торговлю, белый список IP — сокет идёт " + routeLabel(whost) + ")" +
           ipHint(reason, whost) + " — повтор через " + retry + " с; заявки идут обычными запросами";
}

void setIpHint(IpHintFn hint) {
    std::lock_guard lock(ipHintMu());
    ipHintFn() = std::move(hint);
}

WsRpcFactory& wsRpcHooks() {
    static WsRpcFactory factory;
    return factory;
}

std::shared_ptr<lv::WsRpc> makeWsRpc(const WsRpcSpec& cfg) {
    auto ch = std::make_shared<WinWsRpc>(cfg);
    ch->start();
    return ch;
}

void installWsRpcFactory() { wsRpcHooks() = makeWsRpc; }

WinWsRpc::WinWsRpc(WsRpcSpec cfg, SleepFn pause100) : spec_(std::move(cfg)), pause100_(std::move(pause100)) {
    if (!pause100_) pause100_ = [](int64_t) { sleep100(); };
    host_ = splitWsUrl(spec_.url).host;
}

// Runs on whichever thread lets go last, the connection thread included (at
// the end of a message): closing the socket ends that connection's receive.
WinWsRpc::~WinWsRpc() {
    stopped_.store(true);
    std::shared_ptr<WebSocket> ws;
    {
        std::lock_guard lock(mu_);
        ws = socket_;
    }
    if (ws) ws->close();
}

bool WinWsRpc::ready() {
    std::lock_guard lock(mu_);
    return socket_ && ready_;
}

void WinWsRpc::start() {
    std::weak_ptr<WinWsRpc> weak = shared_from_this();
    SleepFn pause = pause100_;
    startDetached([weak, pause] {
        try {
            for (;;) {
                connectOnce(weak);
                int32_t failures;
                {
                    auto self = weak.lock();
                    if (!self || self->stopped_.load()) return;
                    failures = self->failures_.load();
                }
                const int steps = pauseSteps(failures);
                for (int i = 0; i < steps; ++i) {
                    pause(100);
                    auto self = weak.lock();
                    if (!self || self->stopped_.load()) return;
                }
            }
        } catch (const std::exception& e) {
            logThreadFailure(e.what());
        } catch (...) {
            logThreadFailure("неизвестная ошибка");
        }
    });
}

void WinWsRpc::runOnce() { connectOnce(weak_from_this()); }

// The channel is locked from weak only for bookkeeping and for one message at
// a time. Connect, the login send and the wait for messages run without it:
// when the last outside owner lets go meanwhile, the destructor closes the
// socket (it is in socket_ from before connect), which ends the wait, and the
// next lock here fails.
void WinWsRpc::connectOnce(const std::weak_ptr<WinWsRpc>& weak) {
    WsUrl u;
    bool orders;
    auto ws = std::make_shared<WebSocket>();
    {
        auto self = weak.lock();
        if (!self || self->stopped_.load()) return;
        u = splitWsUrl(self->spec_.url);
        if (u.port == 0) {
            if (!self->badPortLogged_.exchange(true))
                DayLog::write("Сокет заявок " + self->host_ + ": неверный порт в адресе " + self->spec_.url +
                                  " — сокет не открыт, заявки идут обычными запросами",
                              false);
            return;
        }
        orders = self->spec_.orders;
        std::lock_guard lock(self->mu_);
        self->socket_ = ws;
        self->ready_ = false;
    }
    const auto forget = [&] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mu_);
            if (self->socket_ == ws) {
                self->socket_.reset();
                self->ready_ = false;
            }
        }
    };
    if (!ws->connect(toWide(u.host), toWide(u.path), u.port, orders)) {
        forget();
        return;
    }
    std::string login, ping;
    int32_t pingMs = 0;
    {
        auto self = weak.lock();
        if (!self || self->stopped_.load()) {
            ws->close();
            self.reset();
            forget();
            return;
        }
        // The login text is made here, with the channel held; the closure
        // that makes it (and the key in it) stays in the channel.
        bool loggedIn = !self->spec_.login;
        if (self->spec_.login) {
            login = self->spec_.login();
            loggedIn = login.empty();
        }
        ping = self->spec_.ping;
        pingMs = self->spec_.pingMs;
        std::lock_guard lock(self->mu_);
        self->ready_ = loggedIn;
    }
    std::atomic<bool> ended{false};
    std::thread pinger;
    try {
        if (!login.empty()) ws->send(login);
        if (pingMs > 0) {
            pinger = std::thread([ws, ping, pingMs, &ended] {
                while (!ended.load() && !ws->stopped()) {
                    for (int i = 0; i < pingMs / pingStepMs && !ended.load(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(pingStepMs));
                    if (ended.load() || ws->stopped()) break;
                    ws->send(ping);
                }
            });
        }
        ws->receive([&weak, &ws](const char* p, size_t n) {
            auto self = weak.lock();
            if (!self) {
                ws->close();
                return;
            }
            self->onMessage(*ws, p, n);
        });
    } catch (const std::exception& e) {
        logThreadFailure(e.what());
    } catch (...) {
        logThreadFailure("неизвестная ошибка");
    }
    ended.store(true);
    ws->close();
    if (pinger.joinable()) pinger.join();
    forget();
}

void WinWsRpc::onMessage(WebSocket& ws, const char* p, size_t n) {
    if (stopped_.load()) {
        ws.close();
        return;
    }
    if (n == 0 || p[0] != '{') return;
    // A connector's classifier that throws must not end the connection
    // thread; the message is then ignored.
    try {
        const J msg = J::parse(p, n);
        if (spec_.onAuth) {
            const int32_t verdict = spec_.onAuth(msg);
            if (verdict > 0) {
                failures_.store(0);
                std::lock_guard lock(mu_);
                ready_ = true;
                return;
            }
            if (verdict < 0) {
                const int32_t old = failures_.fetch_add(1);
                DayLog::write(loginRefusedLine(host_, msg, std::string_view(p, n), old), false);
                ws.close();
                return;
            }
        }
        const std::string id = spec_.replyId ? spec_.replyId(msg) : std::string();
        if (id.empty()) return;
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard lock(mu_);
            auto it = slots_.find(id);
            if (it != slots_.end()) slot = it->second;
        }
        if (!slot) return;  // nobody waits (a late reply after a time-out)
        {
            std::lock_guard lock(slot->mu);
            slot->reply.assign(p, n);
            slot->done = true;
        }
        slot->cv.notify_all();
    } catch (const std::exception& e) {
        DayLog::write("Сокет заявок " + host_ + ": сообщение не разобрано: " + e.what(), false);
    }
}

std::string WinWsRpc::call(const std::string& id, const std::string& request, int32_t timeoutMs) {
    auto slot = std::make_shared<Slot>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::shared_ptr<WebSocket> ws;
    {
        std::lock_guard lock(mu_);
        if (!socket_ || !ready_) return {};
        slots_[id] = slot;
        ws = socket_;
    }
    // The send may block on a full TCP window: outside mu_, which onMessage
    // needs to hand out the replies of other callers meanwhile. The slot is
    // in place first, so even a reply faster than the send's return finds it.
    ws->send(request);
    reqTiming.socket = true;
    bool done;
    {
        std::unique_lock lock(slot->mu);
        done = slot->cv.wait_until(lock, deadline, [&] { return slot->done; });
    }
    {
        // Only our own slot: a later call under the same id may have replaced
        // it and still waits for its reply.
        std::lock_guard lock(mu_);
        auto it = slots_.find(id);
        if (it != slots_.end() && it->second == slot) slots_.erase(it);
    }
    if (!done) throw OutcomeUnknown(rpcTimeoutText(timeoutMs));
    std::lock_guard lock(slot->mu);
    return slot->reply;
}
