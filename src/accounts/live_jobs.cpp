// Job pipeline and connectors of the live account.
#include "accounts/live_acc.h"

#include "net/clock.h"
#include "venues/exchange_keys.h"

// Interim pipeline: one queue, no timing entries; the connector is built on
// first lookup and kept.
void LiveAcc::run(const SymbolInfo& s, const std::string& label, std::function<void(Venue*)> job, bool aux) {
    Worker* w = aux ? auxWorkerFor(s.market) : workerFor(s.market);
    const std::int64_t queued = nowMs();
    w->post([this, s, label, job = std::move(job), queued] { runJob(s, label, job, queued); });
}
void LiveAcc::runJob(const SymbolInfo& s, const std::string& label, const std::function<void(Venue*)>& job,
                     std::int64_t) {
    try {
        std::shared_ptr<Venue> v = venueShared(s.market);
        job(v.get());
    } catch (const std::exception& e) {
        note(s, "ОШИБКА " + symbolLabel(s) + ": " + label + " — " + e.what(), true);
    } catch (...) {
    }
    changed();
}
Worker* LiveAcc::workerFor(Exch) { return &reader; }
Worker* LiveAcc::auxWorkerFor(Exch) { return &reader; }
Venue* LiveAcc::venue(Exch m) { return venueShared(m).get(); }
std::shared_ptr<Venue> LiveAcc::venueShared(Exch m) {
    const KeySpec* row = keySpecFor(m);
    if (!row) throw LiveError("биржа без боевого режима");
    std::lock_guard<std::mutex> lock(venueMu);
    if (auto it = venues.find(row->prefix); it != venues.end()) return it->second;
    std::shared_ptr<Venue> v(venueMaker(*row, keys));
    venues[row->prefix] = v;
    return v;
}
void LiveAcc::dropVenue(Exch) {}
void LiveAcc::addLatency(const SymbolInfo&, std::int64_t) {}
std::int64_t LiveAcc::pauseUntil(Exch) { return 0; }
bool LiveAcc::isRateLimit(std::string) { return false; }
bool LiveAcc::isNotFound(std::string) { return false; }
void LiveAcc::checkReadRights(const SymbolInfo&, const std::string&) {}
