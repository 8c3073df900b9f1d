// The feed of a market whose protocol runs on sockets of its own: one socket
// thread per SockSpec of the Proto, the snapshot drivers of socket 0 and the
// periodic REST refresh. Built by makeFeed; destroyed off the UI thread.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "marketdata/feed.h"
#include "marketdata/proto.h"

// The periodic REST re-seed of a feed's book (its refreshMs, while the market
// is online), until stop is set or the period turns 0. Runs on a thread of
// the feed; every ProtoFeed and HubFeed with a refresh period runs it.
void bookRefreshLoop(Feed& f, Proto& proto, std::mutex& feedMu);

// One snapshot load of a feed's book (bookSnapshot) and what it means for the
// market: online when it took while still current; when it failed for good
// while current, the feed's resync flag, so that the next frame asks for a new
// connection or subscription. Runs on a feed's SnapshotDriver.
void seedBook(Feed& f, Proto& proto, std::mutex& feedMu, std::atomic<bool>& resyncWanted,
              const std::function<bool()>& current);

class ProtoFeed final : public Feed {
public:
    ProtoFeed(std::shared_ptr<Market> m, std::unique_ptr<Proto> p);
    ~ProtoFeed() override;

    std::unique_ptr<Proto> proto;
    std::mutex feedMutex;                 // held around every call into proto that touches its state
    std::atomic<bool> resyncWanted{false};

private:
    void sockLoop(SockSpec sockSpec, int n);
    void bookRefresh();
};
