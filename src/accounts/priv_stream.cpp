#include "accounts/priv_stream.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <thread>

#include "accounts/live_acc.h"
#include "accounts/priv_sockets.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/thread_guard.h"
#include "net/clock.h"
#include "net/websocket.h"

std::map<Exch, std::shared_ptr<PrivStream>> privStreams;

namespace {

constexpr std::int32_t firstBackoffS = 5;
constexpr std::int32_t maxBackoffS = 60;
constexpr std::int64_t upPollMs = 200;
constexpr std::int64_t stepMs = 100;
constexpr std::int64_t keepBackoffMs = 30000;   // a connection that lived longer resets the wait
// After a failed keep-alive the next tries come sooner than the period: a
// listen key lives an hour, so one lost call must not let it expire.
constexpr std::int64_t keepAliveRetryMs[] = {60000, 120000, 300000};
constexpr const char* droppedText = "сокет закрылся (причина — строкой выше: биржа закрыла с кодом или обрыв)";

PrivEnv defaults() {
    PrivEnv e;
    e.venue = [](Exch m) -> std::shared_ptr<Venue> {
        if (!liveAcc) throw LiveError("нет живого счёта");
        return liveAcc->venueShared(m);
    };
    e.plan = [](Venue* v, Exch m) { return privSpec(v, m); };
    e.setStream = [](Exch m, bool up) {
        if (liveAcc) liveAcc->setStream(m, up);
    };
    e.onAccountEvent = [](Exch m) {
        if (liveAcc) liveAcc->onAccountEvent(m);
    };
    e.journal = [](const std::string& text, bool error, bool quiet) { appJournal.add(text, error, quiet); };
    e.log = [](const std::string& text, bool important) { DayLog::write(text, important); };
    e.now = [] { return systemNowMs(); };
    e.sleep = [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    return e;
}

PrivEnv envValue = defaults();

// "1 мин", "30 мин"; under a minute "N с".
std::string waitText(std::int64_t ms) {
    return ms >= 60000 ? std::to_string(ms / 60000) + " мин" : std::to_string(ms / 1000) + " с";
}

std::string codeOf(Exch m) { return m >= 0 && m < marketCount ? marketTable[m].code : "?"; }

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// host, path and port of a "wss://host[:port]/path" text; false without "://".
bool splitUrl(const std::string& url, std::string& host, std::string& path, int& port) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const std::string rest = url.substr(scheme + 3);
    const std::size_t slash = rest.find('/');
    host = rest.substr(0, slash);
    path = slash == std::string::npos ? "/" : rest.substr(slash);
    port = 443;
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        port = 0;
        for (std::size_t i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i)
            port = std::min(port * 10 + (host[i] - '0'), 65535);
        host.resize(colon);
    }
    return !host.empty();
}

}  // namespace

PrivEnv& privEnv() { return envValue; }
void resetPrivEnv() { envValue = defaults(); }

std::string privLogSample(std::string_view text, std::size_t maxBytes) {
    std::string out;
    if (text.size() > maxBytes) {
        std::size_t cut = maxBytes;
        while (cut > 0 && isCont(static_cast<unsigned char>(text[cut]))) --cut;
        out.assign(text.substr(0, cut));
        out += "…";
    } else {
        out.assign(text);
    }
    std::replace(out.begin(), out.end(), '\r', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

void privMessage(PrivStream::Recv& r, const char* data, std::size_t len) {
    PrivStream& st = *r.stream;
    const PrivEnv& env = privEnv();
    const std::string_view frame(data, len);
    if (r.count < r.sock.logCount) {
        std::string text = r.sock.logText ? r.sock.logText(frame) : std::string(frame);
        if (text != "Ping" && text != "Pong") {
            ++r.count;
            env.log(codeOf(st.exch) + ": приватный поток, сообщение " + std::to_string(r.count) + ": " +
                        privLogSample(text),
                    false);
        }
    }
    if (!r.sock.handler) return;
    std::string note;
    const std::shared_ptr<WebSocket> ws = r.ws;
    const PrivSock::Send send = [ws](const std::string& t) { ws->send(t); };
    int verdict = 0;
    try {
        verdict = r.sock.handler(frame, send, note);
    } catch (const std::exception&) {
        verdict = 0;
    }
    if (verdict > 0) {
        if (!note.empty()) env.journal(note, false, true);
        env.onAccountEvent(st.exch);
    } else if (verdict < 0) {
        env.journal(note, true, false);
        {
            std::lock_guard lock(st.mutex);
            st.reason = "биржа ответила: " + note;
        }
        r.cycle->failed = true;
        r.ws->close();
    }
}

void privReceive(PrivStream::Recv& r) {
    std::thread ping;
    try {
        for (const std::string& text : r.sock.opening) r.ws->send(text);
        if (r.sock.pingMs > 0)
            ping = std::thread([ws = r.ws, stream = r.stream, text = r.sock.pingText, ms = r.sock.pingMs] {
                try {
                    const PrivEnv& env = privEnv();
                    auto alive = [&] { return ws->connected() && !ws->stopped() && !stream->stop; };
                    while (alive()) {
                        if (ms >= stepMs)
                            for (std::int64_t i = 0; i < ms / stepMs && alive(); ++i) env.sleep(stepMs);
                        else
                            env.sleep(ms);
                        if (!alive()) break;
                        ws->send(text);
                    }
                } catch (...) {
                }
            });
        r.ws->receive([&r](const char* data, std::size_t len) { privMessage(r, data, len); });
    } catch (...) {
    }
    r.ws->close();
    if (ping.joinable()) ping.join();
    --r.cycle->openCount;
}

PrivStream::PrivStream(Exch e) : exch(e) {}

std::shared_ptr<PrivStream> PrivStream::start(Exch e) {
    auto s = std::make_shared<PrivStream>(e);
    startDetached([s] {
        try {
            s->loop();
        } catch (...) {
        }
        s->ended_ = true;
    });
    return s;
}

void PrivStream::halt() {
    {
        std::lock_guard lock(mutex);
        stop = true;
        for (const auto& ws : sockets) ws->close();
    }
    privEnv().setStream(exch, false);
}

void PrivStream::loop() {
    std::int32_t backoff = firstBackoffS;
    while (!stop) {
        cycle(backoff);
        if (backoff < 0) return;
    }
}

// One connection cycle; backoff < 0 on return ends the loop for good.
void PrivStream::cycle(std::int32_t& backoff) {
    const PrivEnv& env = privEnv();
    const std::string code = codeOf(exch);
    auto cyc = std::make_shared<Cycle>();
    std::string error;
    std::int64_t upSince = 0;
    std::vector<std::thread> threads;
    std::size_t sockCount = 0;
    // Marks the market unless the stream was stopped: the stop's own mark
    // came first, and a later one would touch a newer stream of the market.
    auto mark = [&](bool up) {
        std::lock_guard lock(mutex);
        if (!stop) env.setStream(exch, up);
    };
    try {
        PrivSpec plan;
        {
            const std::shared_ptr<Venue> venue = env.venue(exch);
            plan = env.plan(venue.get(), exch);
        }
        if (plan.socks.empty()) {
            backoff = -1;
            return;
        }
        sockCount = plan.socks.size();
        for (const PrivSock& sock : plan.socks) {
            auto ws = std::make_shared<WebSocket>();
            std::string host, path;
            int port = 443;
            bool ok = splitUrl(sock.url, host, path, port);
            if (ok) {
                // Listed before it connects, so that a stop closes it even
                // while the connect runs.
                std::lock_guard lock(mutex);
                if (stop) ok = false;
                else sockets.push_back(ws);
            }
            ok = ok && ws->connect(toWide(host), toWide(path), port, false) && !stop;
            if (!ok) {
                ws->close();
                std::lock_guard lock(mutex);
                sockets.erase(std::remove(sockets.begin(), sockets.end(), ws), sockets.end());
                error = "сокет не открылся";
                cyc->failed = true;
                break;
            }
            ++cyc->openCount;
            auto recv = std::make_shared<Recv>();
            recv->stream = shared_from_this();
            recv->ws = ws;
            recv->sock = sock;
            recv->cycle = cyc;
            threads.emplace_back([recv] { privReceive(*recv); });
        }
        const std::int64_t openedAt = env.now();
        bool marked = false;
        if (!cyc->failed) {
            {
                std::lock_guard lock(mutex);
                if (!stop && !cyc->failed) {
                    env.setStream(exch, true);
                    marked = true;
                }
            }
            if (marked) env.log(code + ": приватный поток открыт (сокетов " + std::to_string(sockCount) + ")", false);
        }
        // Decided by the mark, not read again: a refusal that the receive
        // thread handles right after the open line would otherwise leave the
        // stream's end without its line.
        upSince = marked ? openedAt : 0;
        planned = false;
        std::int64_t lastKeepAlive = openedAt;
        std::int64_t keepAliveWait = plan.keepAliveMs;
        std::size_t keepAliveFails = 0;
        while (!stop && !cyc->failed && cyc->openCount.load() == static_cast<std::int32_t>(sockCount)) {
            env.sleep(upPollMs);
            const std::int64_t now = env.now();
            if (plan.reconnectMs > 0 && now - upSince > plan.reconnectMs) {
                planned = true;
                break;
            }
            if (plan.keepAlive && plan.keepAliveMs > 0 && now - lastKeepAlive > keepAliveWait) {
                lastKeepAlive = now;
                std::string failure;
                try {
                    plan.keepAlive();
                } catch (const std::exception& e) {
                    failure = e.what();
                    if (failure.empty()) failure = "ошибка";
                } catch (...) {
                    failure = "ошибка";
                }
                if (failure.empty()) {
                    keepAliveFails = 0;
                    keepAliveWait = plan.keepAliveMs;
                } else {
                    keepAliveWait = keepAliveFails < std::size(keepAliveRetryMs)
                                        ? std::min<std::int64_t>(keepAliveRetryMs[keepAliveFails], plan.keepAliveMs)
                                        : plan.keepAliveMs;
                    ++keepAliveFails;
                    env.log(code + ": приватный поток — ключ не продлён (" + failure + "), повтор через " +
                                waitText(keepAliveWait),
                            true);
                }
            }
        }
    } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "ошибка";
        upSince = 0;
    }
    mark(false);
    // An answer that ended the cycle before the stream was marked up (the
    // exchange refused the login while another socket still connected, or
    // before this thread got to the mark) has no end line: it is the cycle's
    // error, with the exchange's words.
    if (!stop && upSince == 0 && error.empty()) {
        std::lock_guard lock(mutex);
        error.swap(reason);
    }
    if (!stop && !planned && upSince != 0) {
        std::string why;
        {
            std::lock_guard lock(mutex);
            why.swap(reason);
        }
        if (why.empty())
            why = cyc->openCount.load() < static_cast<std::int32_t>(sockCount) ? droppedText : "остановлен";
        env.log(code + ": приватный поток прервался через " + std::to_string((env.now() - upSince) / 1000) +
                    " с — " + why,
                true);
    }
    {
        std::lock_guard lock(mutex);
        for (const auto& ws : sockets) ws->close();
        sockets.clear();
    }
    for (std::thread& t : threads) t.join();
    if (stop) return;
    if (upSince != 0 && env.now() - upSince > keepBackoffMs) backoff = firstBackoffS;
    if (planned && error.empty()) {
        env.log(code + ": приватный поток — плановое переподключение (новый токен)", false);
        return;
    }
    if (!error.empty())
        env.log(code + ": приватный поток — " + error + ", повтор через " + std::to_string(backoff) + " с", true);
    for (std::int32_t i = 0; i < backoff * 10 && !stop; ++i) env.sleep(stepMs);
    backoff = std::min(2 * backoff, maxBackoffS);
}

void privStreamsStep(const std::set<Exch>& wanted) {
    for (Exch m : wanted)
        if (!privStreams.count(m)) privStreams[m] = PrivStream::start(m);
    for (auto it = privStreams.begin(); it != privStreams.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        it->second->halt();
        it = privStreams.erase(it);
    }
}
