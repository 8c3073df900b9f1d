// A deal: the life of one position on one instrument, built from the deals
// journal's fills on demand and never stored (deal_build.h). Plain values,
// copied freely; no thread of their own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One fill, or the part of a fill, applied to a deal.
struct DealLeg {
    std::int64_t time = 0;
    bool buy = false;
    bool entry = false;        // added to the position
    double price = 0;          // in the quote money of the fill's own key
    double qty = 0;
    double valueUsd = 0;       // price x qty x the fill's quote rate
    double fee = 0;            // the fill's fee x qty / the fill's quantity
    bool liquidation = false;  // exit legs only
    std::string otherKey;      // cross exits: the selling key; else empty
    bool reconciliation = false;
};

struct Deal {
    std::string key;
    bool demo = false;
    bool isLong = true;          // opened by a buy (long)
    std::vector<DealLeg> legs;
    std::int64_t openTime = 0;
    std::int64_t closeTime = 0;  // 0 while open
    double maxQty = 0;
    double entryQty = 0;
    double entryValue = 0;       // quote money
    double exitQty = 0;          // own key and other keys
    double exitValue = 0;        // own key, its quote money
    double pnl = 0;              // dollars, before fees
    double fees = 0;
    double rate = 1.0;           // quote rate of the opening fill
    double ownExitQty = 0;
    double crossExitQty = 0;
    double crossExitValue = 0;   // the other key's quote money
    double entryUsd = 0;
    double exitUsd = 0;
    double openQty = 0;          // open deals only
    double avgEntryUsd = 0;      // open deals only
    std::string crossKey;
    bool reconciled = false;

    // The result in percent (cross exits from dollar prices, else from the
    // deal's own quote money); the sign turned over for a short.
    double pnlPct() const;
    bool open() const { return closeTime == 0; }
};
