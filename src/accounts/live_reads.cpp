// Read-only slots of the live account, «Синхр.» and the position check.
#include "accounts/live_acc.h"

std::vector<UOrder> LiveAcc::orders(const SymbolInfo&) { return {}; }
std::vector<UOrder> LiveAcc::cancelling(const SymbolInfo&) { return {}; }
AccError LiveAcc::lastError(const SymbolInfo&) { return {}; }
int LiveAcc::maxLeverage(const SymbolInfo&) { return 0; }
std::vector<int> LiveAcc::latencies(const SymbolInfo&) { return {}; }
AccPos LiveAcc::position(const SymbolInfo&) { return {}; }
bool LiveAcc::canAmend(Exch) { return false; }
bool LiveAcc::busy(const SymbolInfo&) { return false; }
void LiveAcc::sync(const SymbolInfo&) {}
void LiveAcc::readOrders(const SymbolInfo&, std::function<void(int, std::int64_t)> done) { done(-1, 0); }
void LiveAcc::verifyPos(const SymbolInfo&) {}
bool LiveAcc::posChecked(const SymbolInfo&) { return false; }
bool LiveAcc::streamFresh(Exch) { return false; }
void LiveAcc::recheckOrders(const SymbolInfo&) {}
void LiveAcc::hidePosition(const SymbolInfo&) {}
std::int64_t LiveAcc::readAt(const SymbolInfo&) { return 0; }
int LiveAcc::orderCount(const SymbolInfo&) { return -1; }
AccEquity LiveAcc::equity(Exch) { return {NAN, NAN}; }
int LiveAcc::leverage(const SymbolInfo&) { return 0; }
