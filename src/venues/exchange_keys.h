// One row per exchange account: its key prefix, display name, markets, the
// key entries the user fills in and the permissions hint. Built once on first
// use and read-only afterwards; any thread.
#pragma once

#include <string>
#include <vector>

#include "core/markets.h"

struct KeyField {
    std::string id;      // the entry name after the point ("key", "secret", ...)
    std::string label;   // UTF-8, shown beside the input
};

struct KeySpec {
    std::string prefix;            // "BINANCE": entries are named "BINANCE.key" and so on
    std::string name;              // display name, UTF-8
    std::vector<Exch> markets;     // futures first
    std::vector<KeyField> fields;  // in display order
    std::wstring hint;             // one line on the key's permissions

    // prefix + "." + field id.
    std::string entry(const std::string& fieldId) const { return prefix + "." + fieldId; }
};

// The 14 accounts, in display order; every market is in exactly one row.
const std::vector<KeySpec>& keySpecs();
// The row that serves a market, nullptr when none does.
const KeySpec* keySpecFor(Exch market);
