// Job pipeline and connectors of the live account.
#include "accounts/live_acc.h"

#include <algorithm>
#include <cctype>

#include "core/journal.h"
#include "net/clock.h"
#include "venues/exchange_keys.h"

// FIXME: interim pipeline: one queue per key row, no timing entries, no
// connector failure memory, no Hyperliquid limit queues.
void LiveAcc::run(const SymbolInfo& s, const std::string& label, std::function<void(Venue*)> job, bool aux) {
    Worker* w = aux ? auxWorkerFor(s.market) : workerFor(s.market);
    w->post([this, s, label, job = std::move(job)] {
        try {
            std::shared_ptr<Venue> v = venueShared(s.market);
            job(v.get());
        } catch (const std::exception& e) {
            note(s, "ОШИБКА " + symbolLabel(s) + ": " + label + " — " + e.what(), true);
            if (label.find(" лимит ") != std::string::npos) {
                std::lock_guard<std::recursive_mutex> lock(mu);
                lastErrorByKey[s.key()] = AccError{nowMs(), e.what()};
            }
        }
        changed();
    });
}
void LiveAcc::runJob(const SymbolInfo&, const std::string&, const std::function<void(Venue*)>&, std::int64_t) {}

Worker* LiveAcc::workerFor(Exch m) {
    if (const KeySpec* row = keySpecFor(m); row && !row->markets.empty()) m = row->markets.front();
    std::lock_guard<std::mutex> lock(workerMu);
    std::unique_ptr<Worker>& w = workers[m];
    if (!w) w = std::make_unique<Worker>();
    return w.get();
}

Worker* LiveAcc::auxWorkerFor(Exch m) { return workerFor(m); }

Venue* LiveAcc::venue(Exch m) { return venueShared(m).get(); }

std::shared_ptr<Venue> LiveAcc::venueShared(Exch m) {
    const KeySpec* row = keySpecFor(m);
    if (!row) throw LiveError("биржа без боевого режима");
    std::lock_guard<std::mutex> lock(venueMu);
    std::shared_ptr<Venue>& v = venues[row->prefix];
    if (!v) v = venueMaker(*row, keys);
    return v;
}

void LiveAcc::dropVenue(Exch) {}
void LiveAcc::addLatency(const SymbolInfo&, std::int64_t) {}
std::int64_t LiveAcc::pauseUntil(Exch) { return 0; }
bool LiveAcc::isRateLimit(std::string) { return false; }

bool LiveAcc::isNotFound(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const phrases[] = {"unknown order",      "order not found",   "order does not exist",
                                          "order not exist",    "already canceled",  "already cancelled",
                                          "order_not_found",    "order not exists",  "-2011",
                                          "order is not found", "not found order"};
    for (const char* p : phrases)
        if (text.find(p) != std::string::npos) return true;
    return false;
}

void LiveAcc::checkReadRights(const SymbolInfo&, const std::string&) {}
