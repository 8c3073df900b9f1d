// The feed of a market relayed by the home server: subscribes the market's key
// for book and trades over the installed RelayLink and applies the pushes;
// whenever the server does not deliver what was asked for, a direct feed of
// its own runs on a shadow market and its book and trades are mirrored in.
// Built and destroyed like every feed (not on the UI thread); the link's
// thread calls the push handler, the pump thread does the rest.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "marketdata/feed.h"
#include "marketdata/relay_link.h"

struct Market;

// The direct feed of a shadow market: makeFeed unless tests install another
// (an empty function restores it). Any thread.
using DirectFeedMaker = std::function<std::unique_ptr<Feed>(std::shared_ptr<Market>)>;
void setDirectFeedMaker(DirectFeedMaker f);
std::unique_ptr<Feed> makeDirectFeed(std::shared_ptr<Market> m);

inline constexpr wchar_t relayConnecting[] = L"подключение (сервер Вартена)…";
inline constexpr wchar_t relayOnline[] = L"онлайн · сервер Вартена";
inline constexpr wchar_t relayDirectPrefix[] = L"напрямую (сервер Вартена недоступен) · ";

class ServerFeed final : public Feed {
public:
    static constexpr int64_t pumpStepMs = 20;
    static constexpr int64_t answerWaitMs = 3000;    // no full answer by then: the direct feed runs
    static constexpr int64_t resyncWaitMs = 5000;    // a resync without a full book by then: unsynced
    static constexpr int64_t fallbackIdleMs = 60000; // the direct feed stays this long after the server is back

    // link must not be null.
    ServerFeed(std::shared_ptr<Market> m, bool book, bool trades, std::shared_ptr<RelayLink> link);
    ~ServerFeed() override;

    // What the link's thread and the pump share.
    struct Relay;
    bool hasFallback();   // tests

private:
    void pump();
    void pumpOnce(int64_t now);
    void mirror();
    void resyncRequest(int64_t now);

    std::shared_ptr<RelayLink> link_;
    std::shared_ptr<Relay> relay_;
    uint32_t handle_ = 0;
    int64_t created_ = 0;
    std::mutex fallbackLock_;                // guards the four fields below
    std::shared_ptr<Market> shadow_;
    std::unique_ptr<Feed> fallback_;
    int64_t lastMirrored_ = -1;
    int64_t idleSince_ = 0;
};
