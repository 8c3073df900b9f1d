// The feed of a market whose protocol runs on sockets of its own: one socket
// thread per SockSpec of the Proto, the snapshot threads of socket 0 and the
// periodic REST refresh. Built by makeFeed; destroyed off the UI thread.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>

#include "marketdata/feed.h"
#include "marketdata/proto.h"

// The periodic REST re-seed of a feed's book (its refreshMs, while the market
// is online), until stop is set or the period turns 0. Runs on a thread of
// the feed; every ProtoFeed and HubFeed with a refresh period runs it.
void bookRefreshLoop(Feed& f, Proto& proto, std::mutex& feedMu);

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
