#include "marketdata/list_rows.h"

#include <string>

bool keyIs(const SymbolInfo& s, std::string_view key) { return s.key() == key; }

bool sameKey(const SymbolInfo& a, const SymbolInfo& b) {
    if (a.market != b.market || a.symbol.size() != b.symbol.size()) return a.key() == b.key();
    return a.symbol == b.symbol;
}
