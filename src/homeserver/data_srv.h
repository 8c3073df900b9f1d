// The program's one long-lived link to the home server's data role: one
// pinned WebSocket carrying relayed books and trades, request/reply calls and
// a keep-alive. Started by its first user, never stopped or destroyed (test
// instances end with halt). Its link thread connects to one address after
// another and backs off; each connection's frames are read on a reader
// thread of their own, so that a peer that never answers cannot hold the
// link: the keep-alive gives such a connection up and the link goes on.
// Handlers and call wake-ups run on the reader thread; any thread calls,
// subscribes and reads the state.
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
#include <utility>
#include <vector>

#include "core/json.h"
#include "marketdata/relay_link.h"

class WebSocket;

enum LinkState : int32_t { linkNone = 0, linkConnecting = 1, linkConnected = 2, linkRefused = 3, linkLost = 4 };

inline constexpr char linkConnectingText[] = "подключение…";
inline constexpr char linkDroppedText[] = "связь прервалась";
inline constexpr char callDownText[] = "сервер Вартена недоступен";
inline constexpr char callLostText[] = "связь с сервером прервалась";
inline constexpr char callNoAnswerText[] = "сервер не ответил";
inline constexpr char pingFrame[] = R"({"op":"call","id":-1,"fn":"ping","a":{}})";

// What the link waits and writes through; empty members are the system's
// (the clock, a real sleep, the daily log). Tests give their own.
enum class SrvSleep { Retry, KeepAlive, Connecting };
struct DataSrvDeps {
    std::function<int64_t()> wallMs;                    // ms since 1970
    std::function<void(SrvSleep why, int64_t ms)> sleepMs;
    std::function<void(const std::string& line)> log;   // daily-log lines, not important
    std::size_t frameLimitBytes = 0;                    // 0: maxFrameBytes
};

// One DataSrv::call's reply slot, shared by the caller and the reader thread;
// its fields under the link's main lock.
struct PendingCall {
    std::condition_variable cv;
    bool done = false;
    bool failed = false;
    J result;
    std::string payload;
    std::string error;
};

struct SubHandler {
    std::string key;
    bool book = false;
    bool trades = false;
    std::shared_ptr<const RelayLink::Handler> callback;
};

class DataSrv final : public RelayLink, public std::enable_shared_from_this<DataSrv> {
public:
    static constexpr int64_t keepAliveStepMs = 1000;
    static constexpr int64_t silenceMs = 90000;     // connected and no frame: reconnect
    static constexpr int64_t helloWaitMs = 120000;  // hello sent and nothing came: give the connection up
    static constexpr int64_t pingEveryMs = 30000;
    static constexpr int64_t refusedWaitMs = 300000;
    static constexpr int connectMs = 5000;        // every address but the last
    static constexpr int lastConnectMs = 10000;
    static constexpr int connectingSteps = 100;   // a call waits this many steps for the hello's answer
    static constexpr int64_t connectingStepMs = 100;
    static constexpr std::size_t maxFrameBytes = std::size_t(256) << 20;
    static constexpr std::size_t recvBufBytes = 65536;

    // The process's link, made on first use and never destroyed.
    static DataSrv& get();
    static std::shared_ptr<DataSrv> instance();

    // Tests make instances of their own (make_shared) on their deps.
    explicit DataSrv(DataSrvDeps deps = {});
    DataSrv(const DataSrv&) = delete;
    DataSrv& operator=(const DataSrv&) = delete;

    // Starts the link thread once.
    void ensure();
    // The state and its status text; a changed state writes the daily-log
    // line "Сервер Вартена: " + text.
    void setState(int32_t code, const std::string& text);
    std::string statusText();
    std::wstring address();

    // RelayLink: the link's side of the relayed feeds and of every call.
    int32_t state() override { return state_.load(); }
    int64_t pingMs() override { return rtt.load(); }
    uint32_t subscribe(const std::string& key, bool book, bool trades, Handler h) override;
    void unsubscribe(uint32_t handle) override;
    void resync(const std::string& key) override;
    // Waits while connecting (at most 10 s), then sends the call frame and
    // waits up to timeoutMs for its reply: "r" (null after a binary reply)
    // and the binary payload, or the error in the link's or server's words.
    CallReply call(const std::string& fn, const J& args, int64_t timeoutMs) override;

    // Copies the key's callbacks (handle order) and calls them with no lock held.
    void dispatch(const std::string& key, const J& message);

    // A complete frame as the reader thread parses it (book pushes keep
    // their levels as raw text), and the request protocol's handling of it:
    // pushes to their key's handlers, replies to their calls, "sub" answers
    // as "_on" notices. Hello replies and "bye" are the connection's.
    static J parseFrame(const char* data, std::size_t n);
    void textFrame(const J& frame);
    void binaryFrame(const char* data, std::size_t n);

    // One keep-alive pass (the keep-alive thread runs it every second).
    void keepAliveTick();

    // Tests: the threads end (a sleep of the deps should return soon), and
    // how many still run.
    void halt();
    int threadsRunning() const { return threads_.load(); }

    std::atomic<int64_t> rtt{-1};
    std::atomic<int64_t> recFrom{0};      // the hello reply's "rfrom": earliest recording, ms since 1970
    std::atomic<int64_t> lastRecvMs{0};   // system clock ms of the last complete frame
    std::atomic<int64_t> lastPingMs{0};

private:
    struct Conn;

    // A detached thread that holds the link and is counted while it runs.
    template <class F>
    void startThread(const char* what, F&& body);
    int64_t nowMs() const;
    void sleepFor(SrvSleep why, int64_t ms);
    void log(const std::string& line);
    void loop();
    void keepAlive();
    void readConn(const std::shared_ptr<Conn>& c);
    bool frameIn(Conn& c, const char* data, std::size_t n, bool binary);
    void helloReply(Conn& c, const J& frame);
    void giveUp(const std::shared_ptr<Conn>& c);
    void onLost();
    // With the main lock held.
    void syncKey(const std::string& key);
    void sendLater(const std::string& fn, J args, const std::string& key);
    void sendAllWanted();
    bool sendNow(const std::string& text);

    DataSrvDeps deps_;
    std::atomic<int32_t> state_{linkNone};
    std::atomic<bool> started_{false};
    std::atomic<bool> halted_{false};
    std::atomic<int> threads_{0};

    std::mutex mainMu_;   // handlers_, wanted_, pending_, reqKeys_, the counters, postTo_
    std::map<uint32_t, SubHandler> handlers_;
    std::map<std::string, std::pair<bool, bool>> wanted_;   // key -> (book, trades) last asked for
    std::map<int64_t, std::shared_ptr<PendingCall>> pending_;
    std::map<int64_t, std::string> reqKeys_;
    uint32_t lastHandle_ = 0;
    int64_t reqCounter_ = 0;
    // The socket of the current connection for fire-and-forget requests:
    // its post queue sends them one after another in the order given.
    std::shared_ptr<WebSocket> postTo_;

    std::mutex sendMu_;   // conn_ and every send on it
    std::shared_ptr<Conn> conn_;

    std::mutex statusMu_;   // statusText_, address_
    std::string statusText_;
    std::wstring address_;
};
