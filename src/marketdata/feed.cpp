#include "marketdata/feed.h"

#include "core/market.h"

// FIXME: placeholder until the socket loop lands.
Feed::Feed(std::shared_ptr<Market> m) : market(std::move(m)) {}

Feed::~Feed() { closeSockets(); }

void Feed::closeSockets() {
    stop = true;
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

void Feed::setStatus(int state, const std::wstring& text) {
    std::lock_guard lock(market->mu);
    market->state.exchange(state);
    market->status = text;
    market->version.fetch_add(1);
}
