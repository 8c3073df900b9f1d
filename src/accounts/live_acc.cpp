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

// ---- order paths still to come -----------------------------------------------
// Cancels, moves, stops, the stop-loss and CLOSE of live orders are not carried
// out yet: each says so in the journal and leaves the exchange alone (a move
// never places its new order without cancelling the old one).

namespace {
void notYet(LiveAcc& a, const SymbolInfo& s, const char* what) {
    a.note(s, "ОШИБКА " + symbolLabel(s) + ": " + what + " — на бирже пока не выполняется", true);
}
}  // namespace

void LiveAcc::limitMany(const SymbolInfo& s, const std::vector<Req>& items) { Acc::limitMany(s, items); }
void LiveAcc::move(const SymbolInfo& s, bool, double, double, double, Reduce) { notYet(*this, s, "перенос заявки"); }
void LiveAcc::moveMany(const SymbolInfo& s, const std::vector<Move>&) { notYet(*this, s, "перенос заявок"); }
void LiveAcc::cancelList(const SymbolInfo& s, const std::vector<UOrder>&) { notYet(*this, s, "снятие заявок"); }
void LiveAcc::stop(const SymbolInfo& s, bool, double, double, double, Reduce) { notYet(*this, s, "стоп-заявка"); }
void LiveAcc::positionSl(const SymbolInfo& s, double, double) { notYet(*this, s, "стоп-лосс на позицию"); }
void LiveAcc::cancelRange(const SymbolInfo& s, double, double, bool) { notYet(*this, s, "снятие заявок"); }
void LiveAcc::cancelAll(const SymbolInfo& s) { notYet(*this, s, "снятие заявок"); }
void LiveAcc::cancelLimits(const SymbolInfo& s) { notYet(*this, s, "снятие заявок"); }
void LiveAcc::cancelStops(const SymbolInfo& s) { notYet(*this, s, "снятие стопов"); }
void LiveAcc::close(const SymbolInfo& s, std::function<double(bool)>) { notYet(*this, s, "закрытие позиции"); }
void LiveAcc::onPrice(const SymbolInfo&, double) {}

void LiveAcc::modifyOne(const SymbolInfo& s, Venue&, const std::string&, const std::string& orderId,
                        const std::string&, bool, double, double, bool) {
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        movesInFlight.erase(s.key() + "|" + orderId);
        moveWanted.erase(s.key() + "|" + orderId);
    }
    notYet(*this, s, "перенос заявки");
}

void LiveAcc::keepSl(const SymbolInfo&, bool) {}
