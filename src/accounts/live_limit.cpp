// Limit orders of the live account and the answers to them.
#include "accounts/live_acc.h"

void LiveAcc::limit(const SymbolInfo&, bool, double, double, Reduce) {}
void LiveAcc::dropPend(const std::string&) {}
void LiveAcc::unlistCancelling(const std::string&) {}
bool LiveAcc::cancelAfterPlace(const SymbolInfo&, Venue&, const std::string&, const std::string&, bool, double,
                               double, bool, const std::set<std::string>&) {
    return false;
}
bool LiveAcc::resendFunds(const SymbolInfo&, Venue&) { return false; }
