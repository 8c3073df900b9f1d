// Shared socket groups: the streams of many markets on a few WebSockets per
// endpoint. Each market's subscription (Sub) joins a group with the same host
// and path; every text for the group's socket (subscriptions, unsubscriptions,
// replies, pings) goes through the group's one send queue at the group's pace
// (the exchange's texts per second and subscriptions per hour). The socket
// subscribes its members one after another, pings, reconnects with back-off
// and routes every frame to the members whose match keys it holds (one
// multi-pattern scan per frame).
// One hub per process, never destroyed. Lock order: hub lock, then a group
// lock; members' callbacks run with their group lock held.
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
#include <vector>

#include "marketdata/feed_backoff.h"
#include "marketdata/paced_texts.h"

class WebSocket;

// How one market's streams join a shared group; built by hubSubMessages.
struct ShareSpec {
    bool shared = false;
    std::string host;
    std::string path;                     // members share a socket only on equal host and path
    int32_t port = 443;
    std::vector<std::string> subscribe;
    std::vector<std::string> unsubscribe;
    std::vector<std::string> matchKeys;   // every key must occur; "||" separates alternatives
    int32_t perSocket = 10;               // markets per socket
    int32_t pacingMs = 110;               // least gap between two texts on the socket
    std::string pingText;
    int32_t pingMs = 0;                   // 0: no ping
    int32_t maxSockets = 0;               // 0: no limit
    std::vector<ShareSpec> extra;         // further groups of the same market
    // Subscription answers that name no market: each text holding this key is
    // answered once, in the order sent, and the answer goes to its sender.
    std::string answerKey;
    bool textsFromProto = false;          // the texts are asked of the protocol at every subscribe
};

// Finds the members a frame belongs to: every alternative of every key of
// every member is one pattern of one Aho–Corasick automaton over bytes.
class HubMatcher {
public:
    struct Member {
        int id = 0;
        std::vector<std::vector<std::string>> keyGroups;
    };
    static constexpr std::size_t quickWholeMax = 768;  // longer frames: head and tail only in quick mode
    static constexpr std::size_t quickHeadBytes = 512;
    static constexpr std::size_t quickTailBytes = 256;

    void build(const std::vector<Member>& members);   // members in id order
    // Ids of the members whose every key group has a found pattern, ascending, each once.
    void match(const char* data, std::size_t len, bool quick, std::vector<int>& ids) const;

private:
    // Flat transition table: state * 256 + byte -> next state; every byte has
    // a transition (failure links folded in), so a scan is one lookup a byte.
    std::vector<int32_t> next_;
    std::vector<std::vector<int32_t>> out_;   // patterns ending in each state, failure outputs merged
    std::vector<int32_t> patternGroup_;       // pattern -> flat key-group index
    std::vector<int32_t> groupMember_;        // flat key-group index -> member index
    std::vector<int32_t> memberFirstGroup_;   // member index -> its first flat key group
    std::vector<int> ids_;                    // member index -> id; members without keys are left out
    void scan(const char* data, std::size_t len, std::vector<uint8_t>& groupHit) const;
};

class SockHub {
public:
    using OnFrame = std::function<bool(const char* data, std::size_t len, std::vector<std::string>& replies)>;

    struct Sub {
        std::string host;
        std::string path;
        int32_t port = 443;
        std::vector<std::string> subscribe;
        std::vector<std::string> unsubscribe;
        std::vector<std::string> matchKeys;
        int32_t perSocket = 10;
        int32_t pacingMs = 110;
        std::string pingText;
        int32_t pingMs = 0;
        int32_t maxSockets = 0;
        OnFrame onMessage;                        // false: drop the subscription and make it again
        std::function<void()> onSubscribed;       // right before the subscribe texts go out
        std::function<void(bool online)> onStatus;
        std::function<std::string()> pingTextFn;  // empty answer: pingText
        // The current subscribe and unsubscribe texts; unset: the fixed ones.
        std::function<void(std::vector<std::string>& subscribe, std::vector<std::string>& unsubscribe)> textsFn;
        std::string answerKey;                    // see ShareSpec::answerKey; the group's first member sets it
        bool failed = false;                      // waits to be subscribed again; gets no frames
        bool isolated = false;
        std::vector<std::vector<std::string>> keyGroups;
        // Refusals in a row back off as reconnects do: the second and later
        // ones subscribe again no sooner than notBeforeMs (feed clock).
        Reconnects resyncs;
        int64_t subscribedAtMs = 0;
        int64_t notBeforeMs = 0;
        void splitKeys();                         // matchKeys split at "||"
    };

    struct Group {
        std::mutex lock;
        std::string key;                          // host + path
        std::string host;
        std::string path;
        int32_t port = 443;
        int32_t pacingMs = 110;
        std::map<int, Sub> subs;
        std::shared_ptr<WebSocket> ws;            // null while not connected
        std::vector<int> pending;                 // ids waiting to be subscribed, oldest first
        std::string answerKey;
        std::deque<int> awaiting;                 // senders of the texts still to be answered, oldest first
        std::condition_variable wake;
        uint64_t work = 0;                        // bumped when texts or members are queued
        // Texts for the current socket (ids: the members); the gap is the
        // pacing or the exchange's limit.
        PacedTexts outbox;
        bool closing = false;
        bool isolated = false;
        bool matcherDirty = true;
        HubMatcher matcher;
        // Ids of the members a frame belongs to (group lock held).
        void match(const char* data, std::size_t len, bool quick, std::vector<int>& ids);
    };

    static SockHub& instance();

    std::mutex lock;                              // the hub lock
    // Caller holds the hub lock. Returns the new subscription id (from 1).
    int addLocked(Sub s);
    void remove(int id);
    // Moves a member to an isolated group of its own; the new id, or 0 when
    // it is alone in its group or already isolated.
    int isolate(int id);

    // The message handler of a group's current connection (group thread).
    static void routeFrame(Group& g, WebSocket& ws, const char* data, std::size_t len);
    // Queues a member's text for the group's socket (group lock held). A
    // full queue drops the text, as the socket's own queue does.
    static void postFor(Group& g, int id, std::string text);
    static constexpr std::size_t outboxMax = PacedTexts::maxTexts;
    // Sends the queued texts that are due at nowMs (group lock held),
    // remembering those whose answer will name no market. Returns the ms
    // until the next one is due, or -1 when none waits. A subscription over
    // the hour's limit waits; the texts behind it that are none go first.
    static int64_t sendDue(Group& g, WebSocket& ws, int64_t nowMs);
    static constexpr int64_t hourMs = PacedTexts::hourMs;

    // Tests: groups and their member counts, in creation order.
    std::vector<std::pair<std::string, std::size_t>> groupSizes();

private:
    void loop(std::shared_ptr<Group> g);
    // Subscription thread of one connection: pings, pending subscriptions.
    static void subscribeLoop(const std::shared_ptr<Group>& g, const std::shared_ptr<WebSocket>& ws,
                              const bool& done);
    std::vector<std::shared_ptr<Group>> groups_;  // creation order; under the hub lock
    std::map<int, std::shared_ptr<Group>> index_; // subscription id -> group
    int lastId_ = 0;
};
