// The order channel over an exchange's WebSocket: a connector sends a request
// carrying its own id and waits for the reply with that id. The channel logs
// in after every reconnect and keeps itself alive with pings. Connectors see
// only lv::WsRpc from the factory hook (wsRpcHooks) and fall back to REST
// whenever call() returns empty. Any worker thread may call(); the channel's
// own connection thread runs connect, login and the message handler.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "net/websocket.h"

// One exchange's channel, as its connector describes it (copied into the channel).
struct WsRpcSpec {
    std::string url;                            // "wss://host[:port][/path]", port 443 and path "/" by default
    std::function<std::string()> login;         // login message of a new connection; empty = no login
    std::function<int32_t(const J&)> onAuth;    // >0 login accepted, <0 refused, 0 not a login result
    std::function<std::string(const J&)> replyId;  // id a reply answers; empty for other messages
    std::string ping;                           // ping message
    int32_t pingMs = 0;                         // 0 = no pings, else at least 100
    bool orders = false;                        // order route and client handle (else the data ones)
};

namespace lv {
class WsRpc {
public:
    virtual ~WsRpc() = default;
    // Empty at once when the channel is not connected and logged in; the raw
    // reply when it comes in time; else raises OutcomeUnknown (the request
    // went out, so it may have been carried out).
    virtual std::string call(const std::string& id, const std::string& request, int32_t timeoutMs) = 0;
};
}  // namespace lv

// The sentence added to a refused login when the reason speaks of an IP
// restriction (empty otherwise). The exchange-side code owns that knowledge
// and installs it at start-up; until then refused logins carry no hint.
// Any thread may install it or read it.
using IpHintFn = std::function<std::string(std::string_view reason, const std::wstring& host)>;
void setIpHint(IpHintFn hint);

using WsRpcFactory = std::function<std::shared_ptr<lv::WsRpc>(const WsRpcSpec&)>;
// The one process-wide factory hook; empty until start-up installs one
// (installWsRpcFactory).
WsRpcFactory& wsRpcHooks();
// Makes a shared WinWsRpc and starts it.
std::shared_ptr<lv::WsRpc> makeWsRpc(const WsRpcSpec& cfg);
void installWsRpcFactory();

class WinWsRpc : public lv::WsRpc, public std::enable_shared_from_this<WinWsRpc> {
public:
    // pause100 sleeps one 100 ms step of the pause between connections
    // (tests count the steps instead of waiting).
    explicit WinWsRpc(WsRpcSpec cfg, SleepFn pause100 = {});
    ~WinWsRpc() override;

    // Starts the detached connection thread; throws std::bad_weak_ptr when
    // the channel is not held by a shared_ptr. The thread holds the channel
    // only while it works on it, never across a wait for the peer, so the
    // release of the last outside owner closes the socket and ends the thread.
    void start();
    std::string call(const std::string& id, const std::string& request, int32_t timeoutMs) override;
    // One connection, from connect to its end, on the caller's thread (which
    // keeps the channel alive by its own reference).
    void runOnce();

    bool ready();
    int32_t failures() const { return failures_.load(); }

    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        std::string reply;
    };

private:
    // One connection; takes the channel from weak only for its short steps.
    static void connectOnce(const std::weak_ptr<WinWsRpc>& weak);
    void onMessage(WebSocket& ws, const char* data, size_t len);

    WsRpcSpec spec_;
    SleepFn pause100_;
    std::string host_;  // UTF-8 host of the endpoint
    std::atomic<bool> badPortLogged_{false};
    std::mutex mu_;
    std::shared_ptr<WebSocket> socket_;  // set from before connect until the connection ends
    bool ready_ = false;
    std::atomic<bool> stopped_{false};
    std::atomic<int32_t> failures_{0};
    std::map<std::string, std::shared_ptr<Slot>> slots_;
};

// ---- pieces of the channel, portable and tested on their own ------------------

struct WsUrl {
    std::string host;
    int port = 443;  // 0 when the URL's port is no number in 1..65535
    std::string path = "/";
};
// Splits "wss://host[:port][/path]" after "://" (splitUrl's rules).
WsUrl splitWsUrl(const std::string& url);
// 100 ms steps of the pause after a connection: 20, 50, 300 or 600 for 0, 1,
// 2 or more login refusals since the last accepted login.
int pauseSteps(int32_t failures);
// Reason of a refused login: the first non-empty string under "label",
// "message" or "msg" of data.errs, data.result, error and the message itself.
std::string loginRefusal(const J& msg);
// "нет ответа сокета заявок за N мс — проверьте заявки на бирже"
std::string rpcTimeoutText(int32_t timeoutMs);
// The daily-log line of a refused login; oldFailures = refusals before this one.
std::string loginRefusedLine(const std::string& host, const J& msg, std::string_view raw, int32_t oldFailures);
