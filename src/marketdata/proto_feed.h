// The feed of a market whose protocol runs on sockets of its own: one socket
// thread per SockSpec of the Proto, the snapshot threads of socket 0 and the
// periodic REST refresh. Built by makeFeed; destroyed off the UI thread.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>

#include "marketdata/feed.h"
#include "marketdata/proto.h"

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
