// What an algorithm is and what it is doing, in a word or a line: the kind
// name of a coin's algorithm (over the one name table, algoKindName of the
// drawing layer) and the state line of the algorithm on a panel, read from
// the coin's settings and the runtime records. UI thread only.
#pragma once
#include <cstdint>
#include <string>

#include "core/symbols.h"

// The kind name of the settings that serve the symbol (UTF-8).
std::string algoKindOf(const SymbolInfo& s);
// The state line of the algorithm on the panel ("ждёт плотность",
// "лесенка стоит (2)", "… · демо"); empty without the panel or its market.
std::wstring algoStateText(std::int32_t panelId);
