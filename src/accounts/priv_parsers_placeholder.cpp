// Stand-ins of the private-stream parsers that write nothing, until the
// parsers themselves are built in their own file; this file then goes.
#include "accounts/priv_parsers.h"

namespace sparse {
void binance(Exch, const J&) {}
void bybit(Exch, const J&) {}
void okx(Exch, const J&) {}
void bitget(Exch, const J&) {}
void gate(Exch, const J&) {}
}  // namespace sparse
