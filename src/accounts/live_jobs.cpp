// Job pipeline and connectors of the live account.
#include "accounts/live_acc.h"

#include "net/clock.h"

void LiveAcc::run(const SymbolInfo&, const std::string&, std::function<void(Venue*)>, bool) {}
void LiveAcc::runJob(const SymbolInfo&, const std::string&, const std::function<void(Venue*)>&, std::int64_t) {}
Worker* LiveAcc::workerFor(Exch) { return &reader; }
Worker* LiveAcc::auxWorkerFor(Exch) { return &reader; }
Venue* LiveAcc::venue(Exch) { throw LiveError("биржа без боевого режима"); }
std::shared_ptr<Venue> LiveAcc::venueShared(Exch) { throw LiveError("биржа без боевого режима"); }
void LiveAcc::dropVenue(Exch) {}
void LiveAcc::addLatency(const SymbolInfo&, std::int64_t) {}
std::int64_t LiveAcc::pauseUntil(Exch) { return 0; }
bool LiveAcc::isRateLimit(std::string) { return false; }
bool LiveAcc::isNotFound(std::string) { return false; }
void LiveAcc::checkReadRights(const SymbolInfo&, const std::string&) {}
