// The feed of one Hyperliquid market (HLF or HLS). It opens no socket of its
// own: it joins the Hyperliquid socket groups (HyperHub) with the market's
// coin, hands every frame routed to it to the market's protocol under the
// feed lock, shows socket 0 of its group as the market's state, and asks the
// hub to send the book subscriptions again when the market wants a
// resubscription. Built by makeFeed.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "marketdata/feed.h"
#include "marketdata/hyper_hub.h"
#include "marketdata/proto.h"

class HyperFeed final : public Feed {
public:
    // hub: the process hub unless a test gives its own.
    HyperFeed(std::shared_ptr<Market> m, std::unique_ptr<Proto> p,
              std::shared_ptr<HyperHub> hub = HyperHub::shared());
    ~HyperFeed() override;

    // Stop and leave the hub (no more callbacks after it returns); any thread.
    void halt() override;
    // Hub callback: one frame of a socket kind (group lock held).
    void hyperMessage(int kind, const char* data, std::size_t len);

    std::unique_ptr<Proto> proto;
    std::mutex feedLock;                  // held around every call into proto
    int subId = 0;
    std::atomic<bool> bookIn{false};      // the book of socket 0's current connection came

private:
    std::shared_ptr<HyperHub> hub_;
    std::string coin_;
    int marketIndex_ = -1;
};
