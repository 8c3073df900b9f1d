#include "accounts/live_acc.h"

#include <chrono>

#include "accounts/fast_model.h"
#include "core/markets.h"

LiveAcc* liveAcc = nullptr;

bool isMarket(Exch m, std::string_view code) { return m >= 0 && m < marketCount && code == marketTable[m].code; }
bool isSpotMarket(Exch m) { return m >= 0 && m < marketCount && marketTable[m].spot; }

LiveAcc::LiveAcc(KeyStore k, Clock c)
    : keys(std::move(k)), clock(std::move(c)), life(std::make_shared<Life>()),
      venueMaker([](const KeySpec& row, KeyStore& store) { return makeVenue(row, store, lighterDefaultApiIndex); }),
      timed(clock.now ? Timed::Clock(clock.now) : Timed::Clock{}) {
    minNotional = [](Exch m) { return isMarket(m, "HLF") || isMarket(m, "HLS") ? 10.0 : 5.0; };
}

LiveAcc::~LiveAcc() {
    fastModel().clearListener(this);
    stopping = true;
    if (thread.joinable()) thread.join();
    {
        std::lock_guard<std::mutex> lock(life->m);
        life->alive = false;
    }
    // The exchange queues finish what they hold (their jobs may still post
    // reads and timers), then the timers go, then the reads.
    // A job that runs meanwhile may still queue on a queue not made yet (a
    // read on `reader` too), so the queues are taken out and stopped until
    // none is left, before the timers and the reads go and once more after.
    auto stopQueues = [this] {
        for (;;) {
            std::vector<std::unique_ptr<Worker>> queues;
            {
                std::lock_guard<std::mutex> lock(workerMu);
                for (auto* map : {&workers, &auxWorkers, &hlWorkers[0], &hlWorkers[1], &hlWorkers[2]}) {
                    for (auto& [m, w] : *map) queues.push_back(std::move(w));
                    map->clear();
                }
            }
            if (queues.empty()) return;
            for (auto& w : queues) w->stop();
        }
    };
    stopQueues();
    timed.stop();
    reader.stop();
    stopQueues();
}

void LiveAcc::start() {
    fastModel().setListener(this, [this](Exch m, const std::string& symbol) {
        if (m < 0 || m >= marketCount) return;
        {
            std::lock_guard<std::mutex> lock(wantMu);
            wantKeys.insert(std::string(marketTable[m].code) + ":" + symbol);
        }
        wantFlag = true;
    });
    if (!thread.joinable()) thread = std::thread([this] {
        try {
            threadLoop();
        } catch (...) {
        }
    });
}

bool LiveAcc::isLive() const { return true; }

std::int64_t LiveAcc::nowMs() const {
    if (clock.now) return clock.now();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void LiveAcc::sleepMs(std::int64_t ms) const {
    if (clock.sleep) return clock.sleep(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string LiveAcc::nextId(const char* prefix) {
    std::lock_guard<std::recursive_mutex> lock(mu);
    return prefix + std::to_string(++nextLocalId);
}

KeptOrder keptOrder(std::string key, std::string id, bool buy, double price, double qty) {
    KeptOrder k;
    k.key = std::move(key);
    k.order.id = std::move(id);
    k.order.buy = buy;
    k.order.price = price;
    k.order.qty = qty;
    k.order.local = true;
    return k;
}
