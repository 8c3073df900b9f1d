// What the replay window keeps of its chosen symbol and period fields, the
// check of those fields, and the symbol lookup of replay downloads.
// Interface thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/symbols.h"

struct ReplayPick {
    std::string base, quote;        // of the chosen symbol, for delisted instruments
    std::wstring fromText, toText;  // the "С" and "По" fields as typed
    int64_t startMs = 0, endMs = 0; // stored period; 0 when none is stored
    std::wstring periodError;       // shown under the fields; empty when fine
};

inline ReplayPick replayPick;

// Validates the replay window's period fields: stores the period, or the
// error text shown under the fields.
void periodCheck();
void periodCheck(ReplayPick& p, int64_t nowMs);

// symbolByKey completed for instruments that may have been delisted since
// they were recorded: the market and symbol from the key, and the base and
// quote the replay window keeps for its chosen symbol.
SymbolInfo symbolFromKey(std::string_view key);
