// Predicates over instrument rows for searches and removals in record lists:
// each compares catalogue keys (SymbolInfo::key) byte for byte. Any thread.
#pragma once
#include <string_view>

#include "core/symbols.h"

// The symbol's key equals `key`.
bool keyIs(const SymbolInfo& s, std::string_view key);
// The two keys are equal.
bool sameKey(const SymbolInfo& a, const SymbolInfo& b);
