// Shared Hyperliquid socket groups: the public market data of every open
// Hyperliquid market over a few WebSockets to the exchange's API host. Coins
// are spread over groups; each group holds five sockets, one per socket kind,
// so that the plain book, three aggregated books and the fast book of a coin
// come on separate connections:
//   kind 0: "l2Book", "trades", "bbo"   (subscription-set bits 1, 2, 4)
//   kind 1..3: "l2Book" with "nSigFigs" 4, 3, 2   (bits 8, 16, 32)
//   kind 4: "l2Book" with "fast"   (bit 64)
// Each frame goes to the subscribers whose coin it names, found by a text
// search. Every text of a socket (subscriptions, pings) goes through its
// paced queue: the exchange's texts a minute over all sockets, shared out
// over the sockets the hub may open. The sockets ping, reconnect with
// back-off and resubscribe; socket 0
// gives the subscribers' online state. Book and trade delays are summed up
// in one daily-log line a minute.
// The process hub is made on first use and never stops; its socket threads
// run for the life of the program. Lock order: hub lock, then a group lock;
// statistics lock, then hub lock. Subscriber callbacks run with their group
// lock held (the status callback of add also with the hub lock held).
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/paced_texts.h"

class WebSocket;

class HyperHub : public std::enable_shared_from_this<HyperHub> {
public:
    static constexpr int kinds = 5;
    static constexpr int32_t fullSet = 127;
    static constexpr int32_t bookSet = fullSet & ~(2 | 4);   // without "trades" and "bbo"
    static constexpr std::size_t maxSamples = 20000;
    static constexpr int64_t summaryEveryMs = 60000;
    static constexpr int64_t longLivedMs = 30000;
    static constexpr std::array<int32_t, kinds> sigFigs{0, 4, 3, 2, 0};

    using OnFrame = std::function<void(int kind, const char* data, std::size_t len)>;
    struct Sub {
        std::string coin;                       // the market's exchange symbol
        OnFrame onMessage;
        std::function<void(int kind)> onOpen;   // after each (re)connect of a socket kind
        std::function<void(bool online)> onStatus;
        int32_t set = 0;                        // subscription-set bits; 0: all seven streams
    };

    struct Group {
        std::mutex lock;
        std::map<int, Sub> subs;                // by subscriber id
        std::map<std::string, int32_t> coins;   // coin -> union of its subscribers' sets
        std::array<std::shared_ptr<WebSocket>, kinds> sockets;   // set while connected
        std::array<std::shared_ptr<WebSocket>, kinds> live;      // from construction to the end of a try
        std::array<PacedTexts, kinds> out;      // texts for the connected socket of each kind
        std::array<uint64_t, kinds> work{};     // bumped when a text is queued
        std::condition_variable wake;           // the sender threads
        bool started = false;
    };

    // The process hub: the exchange's API host of Hyperliquid perpetuals.
    static std::shared_ptr<HyperHub> shared();
    // A hub of its own on host:port/path (tests); coinsPerGroup / maxGroups /
    // pingMs as the exchange description gives them.
    static std::shared_ptr<HyperHub> make(std::string host, int port, std::string path);

    // Returns the subscriber id (from 1).
    int add(Sub s);
    void unsubscribe(int id);
    // Unsubscribes and subscribes the coin's book streams again on every
    // connected socket of its group.
    void resubscribe(const std::string& coin);
    // Ends every socket thread (tests; the process hub never stops).
    void stop();

    // One latency sample (0 "l2Book" on kind 0, 1 fast book, 2 trades) and the
    // handling time of its frame; returns the summary line when this sample
    // completed a minute (it is then written to the daily log), else "".
    std::string noteLatency(int kind, int64_t ms, int64_t handlingUs);

    // Tests: the coins of every group in creation order; samples held of a kind.
    std::vector<std::vector<std::string>> groupCoins();
    std::size_t sampleCount(int kind);

    // Least gap between two texts on one socket: a tenth under the
    // exchange's texts a minute, shared by every socket the hub may open.
    int32_t textGapMs() const { return textGapMs_; }

    // Frame routing of one socket kind of a group (socket thread).
    void route(Group& g, int kind, const char* data, std::size_t len);

    HyperHub(std::string host, int port, std::string path);
    HyperHub(const HyperHub&) = delete;
    HyperHub& operator=(const HyperHub&) = delete;

private:
    std::shared_ptr<Group> pickGroup(const std::string& coin);   // hub lock held
    void loop(std::shared_ptr<Group> g, int kind);
    // Queues a text for the connected socket of a kind (group lock held).
    static void post(Group& g, int kind, std::string text);
    // Sender thread of one connection: pings and the queued texts at the pace.
    void sendLoop(const std::shared_ptr<Group>& g, int kind, const std::shared_ptr<WebSocket>& ws, const bool& done);

    const std::string host_;
    const int port_;
    const std::string path_;
    const int32_t coinsPerGroup_;
    const int32_t maxGroups_;
    const int32_t pingMs_;
    const int32_t textGapMs_;
    std::atomic<bool> stop_{false};

    std::mutex lock_;                                   // the hub lock
    std::vector<std::shared_ptr<Group>> groups_;        // creation order, never removed
    std::map<int, std::shared_ptr<Group>> index_;       // subscriber id -> group
    int lastId_ = 0;

    std::mutex statsLock_;
    std::array<std::vector<int64_t>, 3> samples_;
    int64_t longestUs_ = 0;
    int64_t summaryAt_ = 0;
    bool summaryStarted_ = false;
};

// The process hub's operations, as the feeds call them.
void hyperUnsubscribe(int id);
void hyperResubscribe(const std::string& coin);

// Subscription texts of a socket kind for the coin, in the order of the
// table above, for the bits of `set` that kind carries; method "subscribe"
// or "unsubscribe".
std::vector<std::string> hyperSubTexts(int kind, const std::string& coin, const std::string& method, int32_t set);
// The coin a frame names: the text after the first "coin":" up to the next
// quote (to the end when none follows); false when the frame names none.
bool hyperFrameCoin(const char* data, std::size_t len, std::string_view& coin);
// 0 unless the frame holds "channel":"CHANNEL"; then the decimal integer after
// its first "time": (0 when none).
int64_t hyperFrameTime(const char* data, std::size_t len, std::string_view channel);
