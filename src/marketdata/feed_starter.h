// The markets in use and their feeds: panels find or create a market's slot,
// startFeeds (every pass of the message loop) gives each slot whose market has
// a switched-on connection and a loaded instrument list its feed, releases
// markets idle for 5 s and shows switched-off connections. UI thread only,
// except makeFeed (any thread). Feeds are destroyed on detached threads.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "marketdata/feed.h"   // the slots own their feeds

struct Market;
class Proto;

struct MarketSlot {
    std::shared_ptr<Market> market;
    std::unique_ptr<Feed> feed;
    uint32_t users = 0;
    int64_t lastUse = 0;                  // tick when the last user left
};

constexpr int64_t marketIdleReleaseMs = 5000;
constexpr int64_t krakenListReloadMs = 300000;
constexpr int64_t krakenStatusRefreshMs = 9999;
constexpr int krakenSpotMarket = 22;

inline std::map<std::string, MarketSlot> marketSlots;    // by symbol key, byte order
inline std::array<int64_t, 26> serverRelayUntil{};      // per market index: ticks

// What the starter reads of the layers above it, installed at start-up.
struct FeedStarterHooks {
    // First switched-on connection of the market index exists.
    std::function<bool(int market)> connectionOn;
    // The market's instrument list is loaded / ask for it (at most one load
    // per market at a time).
    std::function<bool(int market)> listLoaded;
    std::function<void(int market, bool force, bool quiet)> ensureList;
    // A feed of the home-server route; when empty, a ServerFeed over the
    // installed relay link (none without a link).
    std::function<std::unique_ptr<Feed>(std::shared_ptr<Market>)> serverFeed;
};
void setFeedStarterHooks(FeedStarterHooks h);
const FeedStarterHooks& feedStarterHooks();

// Set when krakenModes copied a changed status tag into a market in use; the
// message loop exchanges it to false and redraws what shows the catalogue.
inline std::atomic<bool> catalogueChanged{false};

// The protocol maker of makeFeed: makeProto unless tests install another
// (an empty function restores it). Any thread.
using ProtoMaker = std::function<std::unique_ptr<Proto>(int market)>;
void setProtoMaker(ProtoMaker f);

// Panels: find or create the slot of a symbol key and count a user / let go.
std::shared_ptr<Market> marketStateFind(const std::string& key);
void marketStateRelease(const std::string& key);

void startFeeds();
std::unique_ptr<Feed> makeFeed(std::shared_ptr<Market> m);
// Ends a slot's feed: its sockets close now, the rest on a detached thread,
// so the caller never waits for the feed's threads.
void dropFeed(std::unique_ptr<Feed> feed);
void krakenModes();
