// What the replay window keeps of its chosen symbol and period fields.
// Interface thread only.
#pragma once
#include <cstdint>
#include <string>

struct ReplayPick {
    std::string base, quote;        // of the chosen symbol, for delisted instruments
    std::wstring fromText, toText;  // the "С" and "По" fields as typed
    int64_t startMs = 0, endMs = 0; // stored period; 0 when none is stored
    std::wstring periodError;       // shown under the fields; empty when fine
};

inline ReplayPick replayPick;
