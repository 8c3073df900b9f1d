#include "features/telegram/tg_beat.h"

#include <deque>
#include <exception>
#include <utility>
#include <vector>

#include "core/computer_name.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/thread_guard.h"
#include "features/telegram/tg_hooks.h"
#include "features/telegram/tg_state.h"
#include "homeserver/servers.h"
#include "homeserver/srv_rpc.h"
#include "ui/panel_formulas.h"

std::atomic<bool> tgBeatBusy{false};
std::mutex tgBeatMutex;
int64_t tgBeatLastMs = tgBeatNever;
bool tgBeatWasOn = false;

namespace {

using BeatCall = std::function<bool(const J& args, std::string& error)>;

struct BeatRequest {
    TgBeatArgs args;
    BeatCall call;   // the seam as it was when the request was made
};

// Off requests made while a call ran, in order; under tgBeatMutex. A few
// distinct ones at most (the watch off, then unlinking, then the token).
constexpr std::size_t maxKept = 4;
std::deque<BeatRequest>& kept() {
    static auto* q = new std::deque<BeatRequest>();   // the worker may outlive the statics
    return *q;
}

bool sameTarget(const TgBeatArgs& a, const TgBeatArgs& b) { return a.token == b.token && a.chat == b.chat; }

void wipe(BeatRequest& r) { tgWipe(r.args.token); }

// One call's status text. Never throws past here.
std::wstring beatOnce(const BeatRequest& r) {
    std::string error;
    try {
        if (r.args.token.empty() || r.args.chat == 0) {
            error = tgBeatNotLinkedText;
        } else {
            const J args = tgBeatArgObject(r.args);
            const bool ok = r.call ? r.call(args, error) : tgBeatServerCall(args, error);
            if (ok) return r.args.off ? std::wstring(tgBeatOffText) : tgBeatOnText + toWide(hmText(nowMs(), false));
        }
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = rpcDroppedText;
    }
    return tgBeatFailText + toWide(error);
}

// The worker: the call it was started for, then each off request kept
// behind it; the busy flag is cleared under the mutex when none is left, so
// that a request kept at the same time is never lost.
void runBeats(BeatRequest first) {
    BeatRequest r = std::move(first);
    for (;;) {
        std::wstring status = beatOnce(r);
        wipe(r);
        std::lock_guard<std::mutex> lk(tgBeatMutex);
        tgBeatStatus() = std::move(status);
        if (kept().empty()) {
            tgBeatBusy = false;
            return;
        }
        r = std::move(kept().front());
        kept().pop_front();
    }
}

// Clears the flag and drops the kept requests when the worker could not start.
void giveUp() {
    std::lock_guard<std::mutex> lk(tgBeatMutex);
    for (BeatRequest& r : kept()) wipe(r);
    kept().clear();
    tgBeatBusy = false;
}

}  // namespace

std::wstring& tgBeatStatus() {
    static auto* s = new std::wstring();
    return *s;
}

std::wstring tgBeatStatusText() {
    std::lock_guard<std::mutex> lk(tgBeatMutex);
    return tgBeatStatus();
}

J tgBeatArgObject(const TgBeatArgs& a) {
    return J::object({{"tok", a.token},
                      {"chat", J(static_cast<long long>(a.chat))},
                      {"min", J(a.minutes)},
                      {"name", a.name},
                      {"off", J(a.off)}});
}

bool tgBeatServerCall(const J& args, std::string& error) {
    SrvRpc rpc;
    const std::vector<std::wstring> list = serverList("data", homeDataDefault());
    error.clear();
    bool open = false;
    for (std::size_t i = 0; i < list.size() && !open; ++i) {
        std::string why;
        open = rpc.connect(list[i], why, i + 1 == list.size() ? SrvRpc::lastConnectMs : SrvRpc::connectMs,
                           SrvRpc::dataPort, homeDataPin());
        if (!open) error = why;
    }
    if (!open) return false;
    try {
        rpc.call("hb", args);
    } catch (const SrvRpcError& e) {
        error = e.what();
        return false;
    }
    return true;
}

void tgBeat(bool off) {
    if (!off && tgBeatBusy.load()) return;   // a minute call behind a running one is dropped
    BeatRequest r;
    r.args.token = tgToken();
    r.args.chat = tgState.chat;
    r.args.minutes = tgState.hbMinutes;
    r.args.name = computerName();
    r.args.off = off;
    r.call = tgHooks.beatCall;
    {
        std::lock_guard<std::mutex> lk(tgBeatMutex);
        if (tgBeatBusy.exchange(true)) {
            // A call runs: an off request waits behind it, once per token and chat.
            bool keep = off && kept().size() < maxKept;
            for (const BeatRequest& k : kept()) keep = keep && !sameTarget(k.args, r.args);
            if (keep) {
                kept().push_back(std::move(r));
                return;
            }
            wipe(r);
            return;
        }
    }
    try {
        startDetached([r = std::move(r)]() mutable {
            bool ended = false;
            runGuarded("Telegram-бот: сервер", [&] {
                runBeats(std::move(r));
                ended = true;
            });
            if (!ended) giveUp();
        });
    } catch (const std::exception&) {
        giveUp();
    }
}

void tgBeatExit() {
    if (!tgState.hbOn || tgState.chat == 0 || !tgHasToken()) return;
    constexpr int tries = 30;
    constexpr int64_t everyMs = 100;
    for (int i = 0; i < tries && tgBeatBusy.load(); ++i) tgSleepMs(everyMs);
    tgBeat(true);
    for (int i = 0; i < tries && tgBeatBusy.load(); ++i) tgSleepMs(everyMs);
}

void tgBeatTick(int64_t now) {
    const bool on = tgState.hbOn != 0;
    if (on) {
        if (tgBeatLastMs == tgBeatNever || now - tgBeatLastMs > tgBeatEveryMs) {
            tgBeatLastMs = now;
            tgBeat(false);
        }
    } else if (tgBeatWasOn) {
        tgBeat(true);
        tgBeatLastMs = tgBeatNever;
    }
    tgBeatWasOn = on;
}
