#include "accounts/retro_acc.h"

#include "core/journal.h"
#include "core/markets.h"
#include "core/mono_clock.h"

std::map<int, RetroAccEntry> retroAccEntries;
RetroAcc retroAcc;
std::function<std::int64_t()> retroClock = uptimeMs;

namespace {

// One stamp for every refusal of every replayed symbol: a burst of clicks
// writes one entry.
std::int64_t refusedAt = 0;

void refuse(Acc& acc, const SymbolInfo& s) {
    const std::int64_t now = retroClock ? retroClock() : uptimeMs();
    if (now - refusedAt <= 2000) return;
    refusedAt = now;
    if (acc.journal) acc.journal->add("Ретроспектива: только просмотр — заявки не отправляются", false, false, retroKey(s));
}

const RetroAccEntry* stateOf(const SymbolInfo& s) {
    auto it = retroAccEntries.find(s.replay);
    return it == retroAccEntries.end() ? nullptr : &it->second;
}

}  // namespace

bool RetroAcc::isLive() const { return false; }

std::vector<UOrder> RetroAcc::orders(const SymbolInfo& s) {
    std::vector<UOrder> out;
    if (const RetroAccEntry* st = stateOf(s))
        for (const RetroAccEntry::Order& o : st->orders)
            out.push_back({"retro", o.buy, o.price, o.qty, o.stop, false, false, o.pending, false});
    return out;
}

AccPos RetroAcc::position(const SymbolInfo& s) {
    AccPos r;
    if (const RetroAccEntry* st = stateOf(s)) {
        r.qty = st->position.qty;
        r.entry = st->position.entry;
        r.valid = true;
        r.breakEven = st->position.breakEven;
    }
    return r;
}

void RetroAcc::limit(const SymbolInfo& s, bool, double, double, Reduce) { refuse(*this, s); }
void RetroAcc::market(const SymbolInfo& s, bool, double, double, Reduce) { refuse(*this, s); }
void RetroAcc::stop(const SymbolInfo& s, bool, double, double, double, Reduce) { refuse(*this, s); }
void RetroAcc::positionSl(const SymbolInfo& s, double, double) { refuse(*this, s); }
void RetroAcc::cancelRange(const SymbolInfo& s, double, double, bool) { refuse(*this, s); }
void RetroAcc::cancelAll(const SymbolInfo& s) { refuse(*this, s); }
void RetroAcc::close(const SymbolInfo& s, std::function<double(bool)>) { refuse(*this, s); }
void RetroAcc::onPrice(const SymbolInfo&, double) {}
AccEquity RetroAcc::equity(Exch) { return {0, 0}; }
void RetroAcc::setLeverage(const SymbolInfo&, int) {}
int RetroAcc::leverage(const SymbolInfo&) { return 0; }
