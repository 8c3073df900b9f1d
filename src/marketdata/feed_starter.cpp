/*
 * Gives the markets that panels have open their feeds and takes them away again. marketStateFind
 * and marketStateRelease count the users of a slot; startFeeds then walks marketSlots, drops idle
 * slots, and builds a feed where the hooks report a connection and a loaded list. A new feed comes
 * from the relay route while serverRelayUntil lies ahead, otherwise from makeFeed, which picks the
 * class by market and protocol. Feeds taken out of a slot leave through destroyDetached. The hooks
 * must be installed before the first pass, since an unset hook reads as "off". krakenModes runs on
 * its own timers and copies status tags from the catalogue into open markets.
 */
#include "marketdata/feed_starter.h"

#include <mutex>
#include <thread>

#include "core/market.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "core/thread_guard.h"
#include "marketdata/feed.h"
#include "marketdata/feed_clock.h"
#include "marketdata/hub_feed.h"
#include "marketdata/hyper_feed.h"
#include "marketdata/proto.h"
#include "marketdata/proto_feed.h"
#include "marketdata/relay_link.h"
#include "marketdata/server_feed.h"

namespace {

FeedStarterHooks hooks;   // UI thread only

std::mutex makerMu;
ProtoMaker protoMaker;    // under makerMu; empty: makeProto

int64_t krakenListAt = 0;
bool krakenStamped = false;
int64_t krakenStatusAt = 0;

bool connectionOn(int market) { return hooks.connectionOn && hooks.connectionOn(market); }
bool listLoaded(int market) { return hooks.listLoaded && hooks.listLoaded(market); }

// A feed's destructor closes its sockets and joins its threads, which can
// take as long as a receive time-out: never on the UI thread. Stop is set and
// the sockets closed here, before the caller clears the market: a snapshot
// landing meanwhile must not bring the book (or "онлайн") back.
void destroyDetached(std::unique_ptr<Feed> feed) {
    if (!feed) return;
    feed->halt();
    // The feed is reset inside runGuarded rather than left to the lambda's own end, so its
    // destructor runs within the guard. The lambda is mutable because reset changes the captured
    // pointer.
    startDetached([f = std::move(feed)]() mutable { runGuarded("закрытие потока данных", [&] { f.reset(); }); });
}

int marketIndex(Market& m) {
    // Takes m.mu itself, so callers read the index before they lock the market.
    std::lock_guard lock(m.mu);
    return m.info.market;
}

std::unique_ptr<Proto> newProto(int market) {
    ProtoMaker f;
    {
        std::lock_guard lock(makerMu);
        // Copied under the lock and called after it, so a slow maker does not hold up
        // setProtoMaker.
        f = protoMaker;
    }
    return f ? f(market) : makeProto(market);
}

// The status tag of a row the catalogue holds (symbolByKey makes a default
// record for a key it does not know).
bool catalogueStatus(int market, std::string_view key, std::string& status) {
    // "MXF:BTC_USDT" gives the symbol "BTC_USDT"; the prefix is not compared, the market index
    // stands for it. A key without a colon finds nothing.
    std::size_t colon = key.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view symbol = key.substr(colon + 1);
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lock(c.mu);
    for (const SymbolInfo& row : c.rows) {
        if (row.market != market || row.symbol != symbol) continue;
        status = row.status;
        return true;
    }
    return false;
}

}  // namespace

void setFeedStarterHooks(FeedStarterHooks h) { hooks = std::move(h); }
const FeedStarterHooks& feedStarterHooks() { return hooks; }

void setProtoMaker(ProtoMaker f) {
    std::lock_guard lock(makerMu);
    protoMaker = std::move(f);
}

std::shared_ptr<Market> marketStateFind(const std::string& key) {
    MarketSlot& slot = marketSlots[key];
    if (!slot.market) slot.market = std::make_shared<Market>(symbolByKey(key));
    ++slot.users;
    return slot.market;
}

void marketStateRelease(const std::string& key) {
    auto it = marketSlots.find(key);
    // A surplus release is ignored: users is unsigned, and going below zero would wrap and keep
    // the slot for good.
    if (it == marketSlots.end() || it->second.users == 0) return;
    if (--it->second.users == 0) it->second.lastUse = feedNowMs();
}

void startFeeds() {
    int64_t now = feedNowMs();
    for (auto it = marketSlots.begin(); it != marketSlots.end();) {
        MarketSlot& slot = it->second;
        // The limit itself still keeps the slot: released at 1000, it survives a pass at 6000 and
        // goes at 6001.
        if (slot.users > 0 || now - slot.lastUse <= marketIdleReleaseMs) {
            ++it;
            continue;
        }
        // Moved out before the erase, which would otherwise run the feed's destructor right here.
        destroyDetached(std::move(slot.feed));
        it = marketSlots.erase(it);
    }

    for (auto& [key, slot] : marketSlots) {
        Market& m = *slot.market;
        int index = marketIndex(m);
        if (!connectionOn(index)) {
            if (slot.feed) {
                // The slot's feed is empty after the move, so later passes with the connection off
                // skip this block and the book is cleared once per switch-off.
                destroyDetached(std::move(slot.feed));
                std::lock_guard lock(m.mu);
                m.state.store(-1);
                m.status = L"подключение отключено";
                m.bids.clear();
                m.asks.clear();
                m.version.fetch_add(1);
            }
            continue;
        }
        if (!listLoaded(index) && hooks.ensureList) hooks.ensureList(index, false, false);
        // Asked again after ensureList, so a list that is ready by now gets its feed in this same
        // pass.
        if (slot.feed || !listLoaded(index)) continue;

        {
            // The slot may have been made before the list arrived, so its record is refreshed now.
            // The lookup comes before m.mu is taken, keeping it outside the market's lock.
            SymbolInfo info = symbolByKey(key);
            std::lock_guard lock(m.mu);
            m.info.copyFrom(info);
        }
        const bool relayed = index >= 0 && index < static_cast<int>(serverRelayUntil.size()) &&
                             now < serverRelayUntil[index];
        // A null link is no failure: the market then falls through to the direct feed below.
        std::shared_ptr<RelayLink> link = relayed && !hooks.serverFeed ? relayLink() : nullptr;
        if (relayed && hooks.serverFeed) {
            slot.feed = hooks.serverFeed(slot.market);
        } else if (link) {
            slot.feed = std::make_unique<ServerFeed>(slot.market, true, true, std::move(link));
        } else {
            slot.feed = makeFeed(slot.market);
        }
    }
}

void dropFeed(std::unique_ptr<Feed> feed) { destroyDetached(std::move(feed)); }

std::unique_ptr<Feed> makeFeed(std::shared_ptr<Market> m) {
    // Read before m is moved into a feed.
    int index = marketIndex(*m);
    std::unique_ptr<Proto> proto = newProto(index);
    // Without a protocol the slot stays empty, and startFeeds asks again on its next pass.
    if (!proto) return nullptr;
    // HLF and HLS run on the Hyperliquid socket groups.
    if (index == 4 || index == 5) return std::make_unique<HyperFeed>(std::move(m), std::move(proto));
    ShareSpec share = hubSubMessages(index, *m, *proto);
    if (share.shared) return std::make_unique<HubFeed>(std::move(m), std::move(proto), std::move(share));
    return std::make_unique<ProtoFeed>(std::move(m), std::move(proto));
}

void krakenModes() {
    int64_t now = feedNowMs();
    // The first call only starts the reload timer, even with the connection off, so the list is
    // not fetched again right after start-up.
    if (!krakenStamped) {
        krakenStamped = true;
        krakenListAt = now;
    }
    if (!connectionOn(krakenSpotMarket)) return;
    if (now - krakenListAt > krakenListReloadMs) {
        krakenListAt = now;
        if (hooks.ensureList) hooks.ensureList(krakenSpotMarket, true, true);
    }
    if (now - krakenStatusAt <= krakenStatusRefreshMs) return;
    krakenStatusAt = now;
    for (auto& [key, slot] : marketSlots) {
        Market& m = *slot.market;
        if (marketIndex(m) != krakenSpotMarket) continue;
        std::string status;
        // The catalogue's lock is released before m.mu is taken, so the two are not held together
        // here. A key missing from the catalogue keeps its old status.
        if (!catalogueStatus(krakenSpotMarket, key, status)) continue;
        std::lock_guard lock(m.mu);
        if (m.info.status == status) continue;
        m.info.status = status;
        catalogueChanged.store(true);
    }
}
