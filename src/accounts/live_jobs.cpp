// Job pipeline and connectors of the live account.
#include "accounts/live_acc.h"

#include <algorithm>
#include <cctype>

#include "core/journal.h"
#include "net/clock.h"
#include "venues/exchange_keys.h"

void LiveAcc::run(const SymbolInfo&, const std::string&, std::function<void(Venue*)>, bool) {}
void LiveAcc::runJob(const SymbolInfo&, const std::string&, const std::function<void(Venue*)>&, std::int64_t) {}
Worker* LiveAcc::workerFor(Exch) { return &reader; }
Worker* LiveAcc::auxWorkerFor(Exch) { return &reader; }
// Interim connector lookup: the key row's connector, built on first use.
Venue* LiveAcc::venue(Exch m) { return venueShared(m).get(); }
std::shared_ptr<Venue> LiveAcc::venueShared(Exch m) {
    const KeySpec* row = keySpecFor(m);
    if (!row) throw LiveError("биржа без боевого режима");
    std::lock_guard<std::mutex> lock(venueMu);
    auto it = venues.find(row->prefix);
    if (it != venues.end()) return it->second;
    auto f = venueFailures.find(row->prefix);
    if (f != venueFailures.end() && nowMs() - f->second.ms < 60000) throw LiveError(f->second.text);
    try {
        std::shared_ptr<Venue> v = venueMaker(*row, keys);
        venues[row->prefix] = v;
        return v;
    } catch (const std::exception& e) {
        venueFailures[row->prefix] = {nowMs(), e.what()};
        if (journal) journal->add("Подключение " + row->name + ": " + e.what(), true);
        throw;
    }
}
void LiveAcc::dropVenue(Exch) {}
void LiveAcc::addLatency(const SymbolInfo&, std::int64_t) {}
std::int64_t LiveAcc::pauseUntil(Exch) { return 0; }
// Interim rate-limit test.
bool LiveAcc::isRateLimit(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const phrases[] = {"rate limit",  "too many requests", "too many visits",
                                          "http 429",    "http 418",          "way too many",
                                          "too frequent", "frequency limit",  "request limit"};
    for (const char* p : phrases)
        if (text.find(p) != std::string::npos) return true;
    return false;
}
bool LiveAcc::isNotFound(std::string) { return false; }
void LiveAcc::checkReadRights(const SymbolInfo&, const std::string&) {}
