// Refresh and reconciliation of the live account's picture.
#include "accounts/live_acc.h"

#include <exception>

// Interim refresh: the pause gate, one REST read of orders (and position),
// stored as read; no reconciliation.
bool LiveAcc::refreshNow(const SymbolInfo& s, bool withPos, bool forceRest) {
    const std::string key = s.key();
    {
        std::lock_guard<std::recursive_mutex> lock(mu);
        if (auto p = readPauseByExch.find(s.market); p != readPauseByExch.end() && nowMs() < p->second) {
            readNoteByKey[key] = "пауза: биржа просит реже";
            return false;
        }
    }
    try {
        std::shared_ptr<Venue> v = venueShared(s.market);
        std::vector<UOrder> list = v->openOrders(s);
        VenuePos pos;
        if (withPos) pos = v->position(s);
        std::lock_guard<std::recursive_mutex> lock(mu);
        if (forceRest) {
            readAtByKey[key] = nowMs();
            orderCountByKey[key] = static_cast<int>(list.size());
        }
        ordersByKey[key] = std::move(list);
        if (withPos) {
            AccPos& p = posByKey[key];
            p.qty = pos.qty;
            p.entry = pos.entry;
            p.liq = pos.liquidation;
            p.mark = pos.mark;
            p.valid = true;
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::recursive_mutex> lock(mu);
        readNoteByKey[key] = e.what();
        return false;
    }
    changed();
    std::lock_guard<std::recursive_mutex> lock(mu);
    readNoteByKey.erase(key);
    return true;
}
void LiveAcc::refreshSoon(const SymbolInfo&) {}
void LiveAcc::readSoon(const SymbolInfo&) {}
void LiveAcc::onAccountEvent(Exch) {}
void LiveAcc::drainRefresh() {}
void LiveAcc::threadLoop() {}
void LiveAcc::setStream(Exch, bool) {}
void LiveAcc::cancelFound(const std::vector<UOrder>&, const SymbolInfo&) {}
