#include "marketdata/hyper_feed.h"

#include <thread>
#include <vector>

#include "core/market.h"
#include "core/thread_guard.h"
#include "marketdata/proto_log.h"
#include "marketdata/stream_lag.h"
#include "net/clock.h"

// The callbacks hold a bare `this`: the destructor leaves the hub first, and
// after that (removal and delivery share the group lock) none of them runs.
HyperFeed::HyperFeed(std::shared_ptr<Market> m, std::unique_ptr<Proto> p, std::shared_ptr<HyperHub> hub)
    : Feed(std::move(m)), proto(std::move(p)), hub_(std::move(hub)) {
    setStatus(0, L"подключение…");
    coin_ = marketSymbol(*market);
    {
        std::lock_guard lock(market->mu);
        marketIndex_ = market->info.market;
    }
    HyperHub::Sub sub;
    sub.coin = coin_;
    sub.onMessage = [this](int kind, const char* data, std::size_t len) { hyperMessage(kind, data, len); };
    sub.onOpen = [this](int kind) {
        std::lock_guard lock(feedLock);
        proto->onOpen(kind, *market);
    };
    sub.onStatus = [this](bool online) {
        bookIn = false;
        if (online) {
            // Online once this connection's first whole book is in; the old
            // one is nobody's.
            {
                std::lock_guard lock(market->mu);
                market->bids.clear();
                market->asks.clear();
                market->version.fetch_add(1);
            }
            setStatus(0, L"загрузка стакана…");
        } else {
            setStatus(-1, L"нет связи, переподключение…");
        }
    };
    sub.set = 0;
    subId = hub_->add(std::move(sub));
}

HyperFeed::~HyperFeed() {
    halt();
    closeSockets();
}

void HyperFeed::halt() {
    Feed::halt();
    if (subId != 0) hub_->unsubscribe(subId);
    subId = 0;
}

void HyperFeed::hyperMessage(int kind, const char* data, std::size_t len) {
    if (kind == 0 && market->resubscribe.exchange(false)) {
        // The hub is needed again, and its group lock is held here.
        startDetached([hub = hub_, coin = coin_] {
            runGuarded("переподписка Hyperliquid", [&] { hub->resubscribe(coin); });
        });
    }
    std::vector<std::string> replies;   // whole books: nothing to answer
    {
        std::lock_guard lock(feedLock);
        proto->onMessage(kind, data, len, *market, replies);
    }
    dropBookIfStopped();
    if (kind != 0) return;
    // The frame's exchange time gives the market's stream delays.
    if (const int64_t t = hyperFrameTime(data, len, "l2Book"); t != 0) {
        const int64_t now = systemNowMs();
        noteStreamDelay(marketIndex_, *market, now - t, true, now);
    } else if (const int64_t tt = hyperFrameTime(data, len, "trades"); tt != 0) {
        const int64_t now = systemNowMs();
        noteStreamDelay(marketIndex_, *market, now - tt, false, now);
    }
    if (bookIn.load()) return;
    {
        std::lock_guard lock(market->mu);
        if (market->bids.empty() && market->asks.empty()) return;
    }
    bookIn = true;
    setStatus(1, L"онлайн");
}
