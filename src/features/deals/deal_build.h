// Deals built from the deals journal's fills: futures deals (long or short,
// reversing in one fill) and spot deals (long only, a sell closing a deal of
// the same coin bought on another quote). Built on demand and cached in the
// journal until it changes; any thread.
#pragma once
#include <vector>

#include "features/deals/deal.h"
#include "features/deals/deals_journal.h"

// The deals since the reset (all false) or of the whole history, newest
// opening first: a copy of the journal's cache, rebuilt when the journal
// changed since. Takes the journal's lock.
std::vector<Deal> dealsFor(DealsJournal& j, bool all);
// The build itself, with the journal's lock held.
std::vector<Deal> dealsBuild(const DealsJournal& j, bool all);
