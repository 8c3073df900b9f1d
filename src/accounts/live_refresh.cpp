// Refresh and reconciliation of the live account's picture.
#include "accounts/live_acc.h"

bool LiveAcc::refreshNow(const SymbolInfo&, bool, bool) { return false; }
void LiveAcc::refreshSoon(const SymbolInfo&) {}
void LiveAcc::readSoon(const SymbolInfo&) {}
void LiveAcc::onAccountEvent(Exch) {}
void LiveAcc::drainRefresh() {}
void LiveAcc::threadLoop() {}
void LiveAcc::setStream(Exch, bool) {}
void LiveAcc::cancelFound(const std::vector<UOrder>&, const SymbolInfo&) {}
