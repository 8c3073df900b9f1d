#include "marketdata/proto_feed.h"

#include <algorithm>
#include <deque>

#include "core/format.h"
#include "core/market.h"
#include "core/thread_guard.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/feed_clock.h"
#include "net/http.h"
#include "net/websocket.h"

namespace {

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
    // Only socket 0 loads snapshots. A connection's snapshot thread stays
    // current until the next connect (or the end of this loop) bumps the
    // generation; a non-current one ends at its next check without a word.
    std::atomic<int> snapshotGen{0};
    std::thread current;
    std::deque<std::thread> older;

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

    auto snapshotRun = [this, &snapshotGen](int gen) {
        auto stillCurrent = [&] { return snapshotGen.load() == gen; };
        const bool ok = bookSnapshot(*proto, feedMutex, *market, stop, stillCurrent);
        dropBookIfStopped();
        // A loader that lost its connection while it applied must not call
        // the next connection's book online.
        if (ok && stillCurrent()) {
            setStatus(1, L"онлайн");
        } else if (!ok && !stop.load() && stillCurrent()) {
            resyncWanted = true;
        }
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
        setStatus(1, L"онлайн");
    };

    auto onOpen = [&](WebSocket& ws) {
        {
            std::lock_guard lock(feedMutex);
            proto->onOpen(n, *market);
        }
        if (n == 0 && !snapshots) awaitBook();
        for (const std::string& t : sockSpec.subscribe) {
            ws.send(t);
            if (sockSpec.sendPauseMs > 0) feedSleepMs(sockSpec.sendPauseMs);
        }
        if (n != 0 || !proto->wantsSnapshot()) return;
        const int gen = snapshotGen.fetch_add(1) + 1;
        if (current.joinable()) older.push_back(std::move(current));
        while (older.size() > olderSnapshotsKept) {
            older.front().join();
            older.pop_front();
        }
        setStatus(0, L"загрузка стакана…");
        resyncWanted = false;
        current = std::thread([snapshotRun, gen] { runGuarded("снимок стакана", [&] { snapshotRun(gen); }); });
    };

    auto protoMessage = [&](const char* data, std::size_t len, WebSocket& ws) -> bool {
        if (n == 0) {
            if (resyncWanted.load()) return false;
            if (market->resubscribe.exchange(false)) {
                std::vector<std::string> texts;
                bool ok;
                {
                    std::lock_guard lock(feedMutex);
                    ok = proto->resubscribe(*market, texts);
                }
                if (!ok) return false;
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

    struct JoinSnapshots {
        std::atomic<int>& gen;
        std::thread& current;
        std::deque<std::thread>& older;
        ~JoinSnapshots() {
            gen.fetch_add(1);
            if (current.joinable()) current.join();
            for (std::thread& t : older)
                if (t.joinable()) t.join();
        }
    } joinSnapshots{snapshotGen, current, older};

    socketLoop(toWide(sockSpec.host), sockSpec.port, toWide(sockSpec.path), n == 0, onOpen, protoMessage, protoPing,
               sockSpec.pingMs, protoPrepare, OnlineAt::BookIn);
}

void ProtoFeed::bookRefresh() { bookRefreshLoop(*this, *proto, feedMutex); }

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
