// The feed of a market whose streams travel on the shared socket groups:
// turns its ShareSpec into hub subscriptions, hands the routed frames to the
// market's Proto under the feed lock, seeds and refreshes the book from REST
// snapshots, and moves the market to a socket of its own when its book lags
// on the shared one while its trades keep up. Built by makeFeed.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "marketdata/feed.h"
#include "marketdata/proto.h"
#include "marketdata/sock_hub.h"

class HubFeed final : public Feed {
public:
    static constexpr int lagSecondsToIsolate = 10;

    HubFeed(std::shared_ptr<Market> m, std::unique_ptr<Proto> p, ShareSpec share);
    ~HubFeed() override;

    std::unique_ptr<Proto> proto;
    std::mutex feedLock;                  // held around every call into proto
    int mainId = 0;
    std::vector<int> extraIds;
    std::mutex isolationLock;
    std::atomic<int> snapshotGen{0};
    std::atomic<bool> snapshotWanted{false};
    std::atomic<bool> resyncWanted{false};
    std::atomic<bool> bookIn{false};      // protocols without snapshots: this subscription's book came

    void kick();                          // a new snapshot for the current subscription
    // Stop and leave the hub (no more callbacks after it returns); any thread.
    void halt() override;

private:
    void start(const ShareSpec& share);
    void leave();                         // halt, join the threads
    void snapLoop();
    void lagWatch();
    void awaitBook();                     // empty book, loading text (no snapshot protocols)
};

// The shared-group share of one market (not shared for markets that keep
// sockets of their own). Reads the market's instrument record; may ask
// proto.sockSpecs.
ShareSpec hubSubMessages(int market, Market& m, Proto& proto);
// Subscribe text -> unsubscribe text: the first "subscribe" (quoted) becomes
// "unsubscribe", else the first "SUBSCRIBE" becomes "UNSUBSCRIBE".
std::string unsubscribeText(const std::string& subscribe);
