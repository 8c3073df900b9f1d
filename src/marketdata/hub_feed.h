// The feed of a market whose streams travel on the shared socket groups:
// turns its ShareSpec into hub subscriptions, hands the routed frames to the
// market's Proto under the feed lock, seeds and refreshes the book from REST
// snapshots, and moves the market to a socket of its own when its book lags
// on the shared one while its trades keep up. Built by makeFeed.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "marketdata/feed.h"
#include "marketdata/proto.h"
#include "marketdata/snapshot_driver.h"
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
    std::atomic<bool> resyncWanted{false};
    std::atomic<bool> bookIn{false};      // protocols without snapshots: this subscription's book came
    // Protocols with snapshots; after the members its loads use, so it goes first.
    std::unique_ptr<SnapshotDriver> snapshots;

    void kick();                          // a new snapshot for the current subscription
    // Stop and leave the hub (no more callbacks after it returns); any thread.
    void halt() override;

private:
    void start(const ShareSpec& share);
    void leave();                         // halt, join the threads
    void snapshotLoad(const std::function<bool()>& current);   // on the snapshot driver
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
