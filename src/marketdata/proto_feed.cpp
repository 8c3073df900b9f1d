#include "marketdata/proto_feed.h"

#include <algorithm>
#include <deque>

#include "core/format.h"
#include "core/market.h"
#include "core/thread_guard.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/book_stages.h"
#include "marketdata/feed_clock.h"
#include "marketdata/snapshot_driver.h"
#include "net/http.h"
#include "net/websocket.h"

namespace {

// Ended snapshot drivers of earlier connections whose loads may still be
// finishing (a request in flight); a connect beyond waits for the oldest.
constexpr std::size_t olderSnapshotsKept = 3;
// The refresh thread looks at its period and the market's state this often
// at most; between, it sleeps on the feed's wake.
constexpr int64_t refreshCheckMs = 1000;

void sendAll(WebSocket& ws, const std::vector<std::string>& texts) {
    for (const std::string& t : texts) ws.send(t);
}

}  // namespace

ProtoFeed::ProtoFeed(std::shared_ptr<Market> m, std::unique_ptr<Proto> p) : Feed(std::move(m)), proto(std::move(p)) {
    const std::vector<SockSpec> sockList = proto->sockSpecs(*market);
    try {
        for (std::size_t i = 0; i < sockList.size(); ++i) {
            threads.emplace_back([this, sockSpec = sockList[i], n = static_cast<int>(i)]() mutable {
                runGuarded("сокет рынка", [&] { sockLoop(std::move(sockSpec), n); });
            });
        }
        if (proto->refreshMs() > 0)
            threads.emplace_back([this] { runGuarded("обновление стакана", [&] { bookRefresh(); }); });
    } catch (...) {
        // No thread may outlive the proto, which goes before ~Feed runs.
        closeSockets();
        throw;
    }
}

ProtoFeed::~ProtoFeed() {
    // Every thread ends before proto and feedMutex go (members, after this body).
    closeSockets();
}

void ProtoFeed::sockLoop(SockSpec sockSpec, int n) {
    // Only socket 0 loads snapshots, on a driver of each connection's own. A
    // connection's driver stays current until the next connect (or the end of
    // this loop) ends it; the load of an ended one stops at its next check
    // without a word.
    std::unique_ptr<SnapshotDriver> current;
    std::deque<std::unique_ptr<SnapshotDriver>> older;

    auto protoPrepare = [&]() -> bool {
        bool ok;
        {
            std::lock_guard lock(feedMutex);
            ok = proto->prepare(n, sockSpec, winGet, winPost);
        }
        std::lock_guard lock(endpointLock);
        endpointHost = toWide(sockSpec.host);
        endpointPath = toWide(sockSpec.path);
        endpointPort = sockSpec.port;
        return ok;
    };

    auto protoPing = [&]() -> std::string {
        std::string t;
        {
            std::lock_guard lock(feedMutex);
            t = proto->pingText(n);
        }
        return t.empty() ? sockSpec.pingText : t;
    };

    const auto snapshotRun = [this](const std::function<bool()>& stillCurrent) {
        seedBook(*this, *proto, feedMutex, resyncWanted, stillCurrent);
    };

    // Protocols without snapshots send the whole book on the stream: the
    // market shows online once the book of this connection is in.
    const bool snapshots = proto->wantsSnapshot();
    bool bookIn = false;   // this socket thread only
    const auto awaitBook = [&] {
        bookIn = false;
        std::lock_guard lock(market->mu);
        market->bids.clear();
        market->asks.clear();
        market->version.fetch_add(1);
    };
    const auto noteBook = [&] {
        if (bookIn || snapshots || n != 0) return;
        {
            std::lock_guard lock(market->mu);
            if (market->bids.empty() && market->asks.empty()) return;
        }
        bookIn = true;
        stampSeeded(market->stages);
        setStatus(1, L"онлайн");
    };

    auto onOpen = [&](WebSocket& ws) {
        {
            std::lock_guard lock(feedMutex);
            proto->onOpen(n, *market);
        }
        if (n == 0 && !snapshots) awaitBook();
        if (n == 0) stampStage(market->stages.subscribed);
        for (const std::string& t : sockSpec.subscribe) {
            ws.send(t);
            if (sockSpec.sendPauseMs > 0) feedSleepMs(sockSpec.sendPauseMs);
        }
        if (n != 0 || !proto->wantsSnapshot()) return;
        if (current) {
            current->end();
            older.push_back(std::move(current));
        }
        while (older.size() > olderSnapshotsKept) older.pop_front();   // waits for the oldest load to end
        setStatus(0, L"загрузка стакана…");
        resyncWanted = false;
        current = std::make_unique<SnapshotDriver>(snapshotRun);
        current->request();
    };

    auto protoMessage = [&](const char* data, std::size_t len, WebSocket& ws) -> bool {
        if (n == 0) {
            stampStage(market->stages.firstFrame);
            if (resyncWanted.load()) return false;
            if (market->resubscribe.exchange(false)) {
                std::vector<std::string> texts;
                bool ok;
                {
                    std::lock_guard lock(feedMutex);
                    ok = proto->resubscribe(*market, texts);
                }
                // A resubscription without texts leaves the socket on the old
                // subscription: it is dropped and opened anew instead.
                if (!ok || texts.empty()) return false;
                if (!snapshots) {
                    // The old book is nobody's until the new subscription sends its own.
                    awaitBook();
                    setStatus(0, L"загрузка стакана…");
                }
                sendAll(ws, texts);
            }
        }
        std::vector<std::string> replies;
        bool r;
        {
            std::lock_guard lock(feedMutex);
            r = proto->onMessage(n, data, len, *market, replies);
        }
        dropBookIfStopped();
        if (r) noteBook();
        sendAll(ws, replies);
        return r;
    };

    struct EndSnapshots {
        std::unique_ptr<SnapshotDriver>& current;
        std::deque<std::unique_ptr<SnapshotDriver>>& older;
        ~EndSnapshots() {
            // Every load is told at once; then each driver waits for its own.
            if (current) current->end();
            for (const auto& d : older) d->end();
            current.reset();
            older.clear();
        }
    } endSnapshots{current, older};

    socketLoop(toWide(sockSpec.host), sockSpec.port, toWide(sockSpec.path), n == 0, onOpen, protoMessage, protoPing,
               sockSpec.pingMs, protoPrepare, OnlineAt::BookIn);
}

void ProtoFeed::bookRefresh() { bookRefreshLoop(*this, *proto, feedMutex); }

void seedBook(Feed& f, Proto& proto, std::mutex& feedMu, std::atomic<bool>& resyncWanted,
              const std::function<bool()>& current) {
    const bool ok = bookSnapshot(proto, feedMu, *f.market, f.stop, current);
    f.dropBookIfStopped();
    // A load that lost its connection or subscription while it applied must
    // not call the next one's book online.
    if (ok && current()) {
        f.setStatus(1, L"онлайн");
    } else if (!ok && !f.stop.load() && current()) {
        resyncWanted = true;
    }
}

void bookRefreshLoop(Feed& f, Proto& proto, std::mutex& feedMu) {
    int64_t t0 = feedNowMs();
    for (;;) {
        const int32_t ms = proto.refreshMs();
        if (ms <= 0) return;
        const int64_t left = t0 + ms - feedNowMs();
        if (left > 0 || f.market->state.load() != 1) {
            if (f.nap(left > 0 ? std::min(left, refreshCheckMs) : refreshCheckMs)) return;
            continue;
        }
        const SnapReq req = proto.refreshUrl(*f.market);
        std::string body;
        if (!req.none()) body = snapGet(req.host, req.path, true);
        t0 = feedNowMs();
        if (f.stop.load()) return;
        if (body.empty()) continue;
        loadSnapshot(proto, body, feedMu, *f.market, Reseed::Yes);
        f.dropBookIfStopped();
    }
}
