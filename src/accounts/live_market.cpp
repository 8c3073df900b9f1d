// Market orders, leverage, the markets in use and the deal break-even of the
// live account.
#include "accounts/live_acc.h"

void LiveAcc::market(const SymbolInfo&, bool, double, double, Reduce) {}
void LiveAcc::setLeverage(const SymbolInfo&, int) {}
void LiveAcc::useMarkets(const std::vector<SymbolInfo>&) {}
void LiveAcc::fetchLeverage(const SymbolInfo&) {}
void LiveAcc::readBreakeven(const SymbolInfo&, double, double) {}
