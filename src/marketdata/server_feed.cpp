#include "marketdata/server_feed.h"

#include <cmath>
#include <thread>
#include <vector>

#include "core/market.h"
#include "core/thread_guard.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/feed_clock.h"
#include "marketdata/feed_starter.h"
#include "marketdata/proto_log.h"

namespace {

std::mutex makerMu;
DirectFeedMaker directMaker;   // under makerMu; empty: makeFeed

constexpr char whyRelayLevel[] = "сервер Вартена: уровень книги не число — пропущен";
constexpr char whyRelayTrade[] = "сервер Вартена: сделка без цены или объёма — пропущена";

void destroyDetached(std::unique_ptr<Feed> feed) {
    if (!feed) return;
    startDetached([f = std::move(feed)]() mutable { runGuarded("закрытие потока данных", [&] { f.reset(); }); });
}

// Oldest trades go tapeTrim at a time until at most tapeMax remain; the lock held.
void trimTape(Market& m) {
    while (m.tape.size() > Market::tapeMax) {
        const std::size_t n = std::min(Market::tapeTrim, m.tape.size());
        m.tape.erase(m.tape.begin(), m.tape.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

}  // namespace

void setDirectFeedMaker(DirectFeedMaker f) {
    std::lock_guard lock(makerMu);
    directMaker = std::move(f);
}

std::unique_ptr<Feed> makeDirectFeed(std::shared_ptr<Market> m) {
    DirectFeedMaker f;
    {
        std::lock_guard lock(makerMu);
        f = directMaker;
    }
    return f ? f(std::move(m)) : makeFeed(std::move(m));
}

struct ServerFeed::Relay {
    std::shared_ptr<Market> market;
    bool bookWanted = false;
    bool tradesWanted = false;
    std::string key;
    std::atomic<bool> bookOn{false};
    std::atomic<bool> tradesOn{false};
    std::atomic<bool> bookSynced{false};
    std::atomic<bool> replied{false};
    std::atomic<int64_t> resyncSince{0};
    ProtoLog log;   // link thread only

    void onPush(const J& push);
    void onBook(const J& push);
};

void ServerFeed::Relay::onPush(const J& push) {
    const std::string op = push.get("op").str();
    if (op == "_on") {
        bookOn = push.get("book").truthy() && bookWanted;
        tradesOn = push.get("trades").truthy() && tradesWanted;
        if (!bookOn) bookSynced = false;
        replied = true;
    } else if (op == "t") {
        if (!tradesOn) return;
        std::vector<Trade> batch;
        push.get("t").each([&](std::string_view, const J& e) {
            Trade t;
            t.timeMs = e.at(0).int64();
            t.price = e.at(1).num(NAN);
            t.qty = e.at(2).num(NAN);
            t.buy = e.at(3).int64() == 1;
            batch.push_back(t);
        });
        std::size_t given = batch.size();
        std::erase_if(batch, [](const Trade& t) {
            return !(std::isfinite(t.price) && t.price > 0 && std::isfinite(t.qty) && t.qty > 0);
        });
        if (batch.size() != given) log.bad(*market, whyRelayTrade);
        if (!batch.empty()) market->addTrades(std::move(batch));
    } else if (op == "b") {
        if (bookOn) onBook(push);
    }
}

void ServerFeed::Relay::onBook(const J& push) {
    const bool full = push.get("f").int64() == 1;
    bool bad = false;
    {
        std::lock_guard lock(market->mu);
        if (full) {
            market->bids.clear();
            market->asks.clear();
            bookSynced = true;
            resyncSince = 0;
        } else if (!bookSynced) {
            return;
        }
        auto side = [&](auto& book) {
            return [&](double price, double qty) {
                if (!std::isfinite(price) || price <= 0 || std::isnan(qty)) {
                    bad = true;
                    return;
                }
                if (qty > 0) {
                    book[price] = qty;
                } else {
                    book.erase(price);
                }
            };
        };
        eachLevel(push.get("b"), 1, side(market->bids));
        eachLevel(push.get("a"), 1, side(market->asks));
        market->uncross();
        // The status too: after a spell of the direct feed the state may be 1
        // with the direct feed's text still showing.
        if (market->state.load() != 1 || market->status != relayOnline) {
            market->state.exchange(1);
            market->status = relayOnline;
        }
        market->version.fetch_add(1);
    }
    if (bad) log.bad(*market, whyRelayLevel);
}

ServerFeed::ServerFeed(std::shared_ptr<Market> m, bool book, bool trades, std::shared_ptr<RelayLink> link)
    : Feed(std::move(m)), link_(std::move(link)), relay_(std::make_shared<Relay>()) {
    relay_->market = market;
    relay_->bookWanted = book;
    relay_->tradesWanted = trades;
    created_ = feedNowMs();
    setStatus(0, relayConnecting);
    {
        std::lock_guard lock(market->mu);
        relay_->key = market->info.key();
    }
    // The handler holds the shared part only: a push that races the
    // unsubscribe finds it alive.
    handle_ = link_->subscribe(relay_->key, book, trades, [r = relay_](const J& push) { r->onPush(push); });
    threads.emplace_back([this] { runGuarded("поток сервера Вартена", [this] { pump(); }); });
}

ServerFeed::~ServerFeed() {
    link_->unsubscribe(handle_);
    closeSockets();
    std::unique_ptr<Feed> f;
    std::shared_ptr<Market> s;
    {
        std::lock_guard lock(fallbackLock_);
        f = std::move(fallback_);
        s = std::move(shadow_);
    }
    f.reset();
}

bool ServerFeed::hasFallback() {
    std::lock_guard lock(fallbackLock_);
    return fallback_ != nullptr;
}

void ServerFeed::pump() {
    while (!stop.load()) {
        pumpOnce(feedNowMs());
        feedSleepMs(pumpStepMs);
    }
}

void ServerFeed::resyncRequest(int64_t now) {
    int64_t none = 0;
    relay_->resyncSince.compare_exchange_strong(none, now == 0 ? 1 : now);
    link_->resync(relay_->key);
}

void ServerFeed::pumpOnce(int64_t now) {
    Relay& r = *relay_;
    const int64_t since = r.resyncSince.load();
    if (since != 0 && now - since > resyncWaitMs) {
        r.resyncSince = 0;
        r.bookSynced = false;
    }
    // A stream that was not asked for counts as delivered.
    const bool bookOk = !r.bookWanted || (r.bookOn.load() && r.bookSynced.load());
    const bool tradesOk = !r.tradesWanted || r.tradesOn.load();
    bool needed;
    if (bookOk && tradesOk) {
        if (market->resubscribe.exchange(false)) {
            resyncRequest(now);
            return;
        }
        needed = false;
    } else {
        const int32_t ls = link_->state();
        if (now - created_ > answerWaitMs || ls == RelayLink::Refused || ls == RelayLink::Lost) {
            needed = true;
        } else if (!r.replied.load()) {
            needed = false;
        } else if (r.bookWanted && !r.bookOn.load()) {
            needed = true;
        } else {
            needed = r.tradesWanted && !r.tradesOn.load();
        }
        if (market->resubscribe.exchange(false)) {
            if (r.bookOn.load() && r.bookSynced.load()) {
                resyncRequest(now);
            } else {
                std::shared_ptr<Market> s;
                {
                    std::lock_guard lock(fallbackLock_);
                    s = shadow_;
                }
                if (s) s->resubscribe = true;
            }
        }
    }

    if (needed) {
        mirror();
        return;
    }
    std::unique_ptr<Feed> idle;
    {
        std::lock_guard lock(fallbackLock_);
        if (!fallback_) return;
        if (idleSince_ == 0) idleSince_ = now == 0 ? 1 : now;
        if (now - idleSince_ <= fallbackIdleMs) return;
        idle = std::move(fallback_);
        shadow_.reset();
        idleSince_ = 0;
    }
    destroyDetached(std::move(idle));
}

void ServerFeed::mirror() {
    Relay& r = *relay_;
    std::lock_guard lock(fallbackLock_);
    if (!fallback_) {
        auto s = std::make_shared<Market>();
        {
            std::lock_guard ml(market->mu);
            s->info = market->info;
        }
        fallback_ = makeDirectFeed(s);
        lastMirrored_ = -1;
        if (fallback_) shadow_ = std::move(s);
        return;
    }
    idleSince_ = 0;

    std::vector<Trade> trades;
    bool tookBook = false;
    std::map<double, double, std::greater<double>> bids;
    std::map<double, double> asks;
    int32_t state = 0;
    std::wstring status;
    int64_t bookMs = 0;
    {
        std::lock_guard sl(shadow_->mu);
        if (r.tradesWanted && !r.tradesOn.load()) trades.swap(shadow_->tape);
        const bool bookOk = r.bookOn.load() && r.bookSynced.load();
        const int64_t v = shadow_->version.load();
        if (!bookOk && v != lastMirrored_) {
            bids = shadow_->bids;
            asks = shadow_->asks;
            state = shadow_->state.load();
            status = shadow_->status;
            bookMs = shadow_->bookMs.load();
            lastMirrored_ = v;
            tookBook = true;
        }
    }
    if (trades.empty() && !tookBook) return;

    std::lock_guard ml(market->mu);
    if (!trades.empty()) {
        // The shadow numbered them in its own tape; readers follow this one's.
        for (Trade& t : trades) t.seq = market->tradeSeq = nextTradeSeq();
        market->tape.insert(market->tape.end(), trades.begin(), trades.end());
        trimTape(*market);
    }
    // A full book of the server that came while the copy was taken is newer
    // than the copy: the copy would wipe it.
    const bool serverBook = r.bookOn.load() && r.bookSynced.load();
    if (tookBook && !serverBook &&
        !(state != 1 && bids.empty() && asks.empty() && (!market->bids.empty() || !market->asks.empty()))) {
        market->bids = std::move(bids);
        market->asks = std::move(asks);
        market->bookMs.store(std::max(market->bookMs.load(), bookMs));
        market->state.exchange(state);
        market->status = r.bookWanted ? std::wstring(relayDirectPrefix) + status : status;
    }
    market->version.fetch_add(1);
}
