#include "marketdata/hub_feed.h"

#include "core/market.h"
#include "core/thread_guard.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/book_stages.h"
#include "marketdata/feed_clock.h"
#include "marketdata/proto_feed.h"
#include "net/clock.h"

namespace {

constexpr int64_t lagStepMs = 1000;
constexpr int32_t lateBookMs = 999;      // a book later than this ...
constexpr uint32_t timelyTradeMs = 499;  // ... while the trades are at most this late
constexpr int64_t delaySampleMaxAgeMs = 2999;

SockHub::Sub subOf(const ShareSpec& s) {
    SockHub::Sub sub;
    sub.host = s.host;
    sub.path = s.path;
    sub.port = s.port;
    sub.subscribe = s.subscribe;
    sub.unsubscribe = s.unsubscribe;
    sub.matchKeys = s.matchKeys;
    sub.perSocket = s.perSocket;
    sub.pacingMs = s.pacingMs;
    sub.pingText = s.pingText;
    sub.pingMs = s.pingMs;
    sub.maxSockets = s.maxSockets;
    sub.answerKey = s.answerKey;
    return sub;
}

}  // namespace

// The callbacks and threads hold a bare `this`: the destructor removes the
// subscriptions (after which the hub calls none of them) and joins the
// threads before any member goes away.
HubFeed::HubFeed(std::shared_ptr<Market> m, std::unique_ptr<Proto> p, ShareSpec share)
    : Feed(std::move(m)), proto(std::move(p)) {
    setStatus(0, L"подключение…");
    try {
        start(share);
    } catch (...) {
        // Nothing may outlive the proto, which goes before ~Feed runs.
        leave();
        throw;
    }
}

void HubFeed::start(const ShareSpec& share) {
    if (proto->wantsSnapshot())
        snapshots = std::make_unique<SnapshotDriver>([this](const std::function<bool()>& current) {
            snapshotLoad(current);
        });
    if (proto->refreshMs() > 0)
        threads.emplace_back(
            [this] { runGuarded("обновление стакана", [this] { bookRefreshLoop(*this, *proto, feedLock); }); });

    const bool snapshots = proto->wantsSnapshot();
    SockHub::Sub main = subOf(share);
    main.onMessage = [this, snapshots](const char* data, std::size_t len, std::vector<std::string>& replies) {
        // A false answer makes the hub unsubscribe the market and subscribe it
        // again, which runs onOpen and asks for a new snapshot. Until then
        // nobody keeps the book.
        stampStage(market->stages.firstFrame);
        bool ok = !resyncWanted.exchange(false) && !market->resubscribe.exchange(false);
        if (ok) {
            std::lock_guard lock(feedLock);
            ok = proto->onMessage(0, data, len, *market, replies);
        }
        dropBookIfStopped();
        if (!ok) {
            bookIn = false;
            setStatus(0, L"загрузка стакана…");
            return false;
        }
        if (!snapshots && !bookIn.load()) {
            {
                std::lock_guard lock(market->mu);
                if (market->bids.empty() && market->asks.empty()) return true;
            }
            bookIn = true;
            stampSeeded(market->stages);
            setStatus(1, L"онлайн");
        }
        return true;
    };
    main.onSubscribed = [this, snapshots] {
        stampStage(market->stages.subscribed);
        {
            std::lock_guard lock(feedLock);
            proto->onOpen(0, *market);
        }
        if (snapshots) {
            kick();
        } else {
            awaitBook();
        }
    };
    main.onStatus = [this](bool online) {
        // Online only once the book is there: the snapshot thread or the
        // first whole book of the stream tells.
        if (!online) {
            bookIn = false;
            setStatus(-1, L"нет связи, переподключение…");
        }
    };
    main.pingTextFn = [this] {
        std::lock_guard lock(feedLock);
        return proto->pingText(0);
    };
    if (share.textsFromProto) {
        // A protocol may change its texts on the way (a smaller book depth):
        // a reconnect subscribes what it asks for now.
        main.textsFn = [this](std::vector<std::string>& subscribe, std::vector<std::string>& unsubscribe) {
            std::vector<SockSpec> specs;
            {
                std::lock_guard lock(feedLock);
                specs = proto->sockSpecs(*market);
            }
            if (specs.size() != 1) return;
            subscribe = specs.front().subscribe;
            unsubscribe.clear();
            for (const std::string& t : subscribe) unsubscribe.push_back(unsubscribeText(t));
        };
    }

    std::vector<SockHub::Sub> extras;
    for (const ShareSpec& e : share.extra) {
        SockHub::Sub sub = subOf(e);
        sub.onMessage = [this](const char* data, std::size_t len, std::vector<std::string>& replies) {
            std::lock_guard lock(feedLock);
            proto->onMessage(1, data, len, *market, replies);
            return true;
        };
        sub.onSubscribed = [] {};
        sub.onStatus = [](bool) {};
        extras.push_back(std::move(sub));
    }

    SockHub& hub = SockHub::instance();
    {
        std::lock_guard lock(hub.lock);
        mainId = hub.addLocked(std::move(main));
    }
    for (SockHub::Sub& sub : extras) {
        std::lock_guard lock(hub.lock);
        extraIds.push_back(hub.addLocked(std::move(sub)));
    }
    threads.emplace_back([this] { runGuarded("сторож опоздания стакана", [this] { lagWatch(); }); });
}

HubFeed::~HubFeed() { leave(); }

void HubFeed::halt() {
    std::lock_guard lock(isolationLock);
    Feed::halt();
    if (snapshots) snapshots->end();
    SockHub& hub = SockHub::instance();
    if (mainId != 0) hub.remove(mainId);
    for (int id : extraIds) hub.remove(id);
    mainId = 0;
    extraIds.clear();
}

void HubFeed::leave() {
    halt();
    closeSockets();
    snapshots.reset();
}

void HubFeed::awaitBook() {
    bookIn = false;
    {
        std::lock_guard lock(market->mu);
        market->bids.clear();
        market->asks.clear();
        market->version.fetch_add(1);
    }
    setStatus(0, L"загрузка стакана…");
}

void HubFeed::kick() {
    if (snapshots) snapshots->request();
}

// A load that fails for good sets resyncWanted: the next frame is refused,
// which brings a new subscription and snapshot.
void HubFeed::snapshotLoad(const std::function<bool()>& current) {
    if (stop) return;
    setStatus(0, L"загрузка стакана…");
    seedBook(*this, *proto, feedLock, resyncWanted, current);
}

// A book that lags on a shared socket while the trades of the same market
// keep up points at the socket, not at the exchange: the market moves to a
// socket of its own, once. The delays come from the frames' exchange times,
// which every shared protocol reports (noteStreamDelay).
void HubFeed::lagWatch() {
    int lateSeconds = 0;
    while (!stop) {
        if (nap(lagStepMs)) break;
        int32_t bookMs = market->bookDelayMs.load();
        int32_t tradeMs = market->tradeDelayMs.load();
        bool late = bookMs > lateBookMs && static_cast<uint32_t>(tradeMs) <= timelyTradeMs &&
                    systemNowMs() - market->delayAtMs.load() <= delaySampleMaxAgeMs && market->state.load() == 1;
        lateSeconds = late ? lateSeconds + 1 : 0;
        if (lateSeconds < lagSecondsToIsolate) continue;
        lateSeconds = 0;
        std::lock_guard lock(isolationLock);
        if (stop) return;
        int id = SockHub::instance().isolate(mainId);
        if (id == 0) continue;
        mainId = id;
        std::string symbol;
        {
            std::lock_guard ml(market->mu);
            symbol = market->info.symbol;
        }
        if (feedLogHook)
            feedLogHook(symbol + ": стакан опаздывал " + std::to_string(bookMs) + " мс (сделки " +
                        std::to_string(tradeMs) + " мс) — отдельный сокет");
        return;
    }
}
