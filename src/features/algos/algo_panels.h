// The panels whose algorithm is on, and two look-ups over them that the
// shell's windows and menus share. UI thread only.
#pragma once
#include <cstdint>
#include <set>

struct Panel;

// Ids of the panels with an algorithm on.
extern std::set<std::int32_t> algoOnPanels;

// How many of those panels still exist in the panel registry.
int countAlgoPanels();
// The panel's own id when its algorithm is on; else the first panel with an
// algorithm on that shows the same (non-empty) symbol key; else 0.
std::int32_t algoPanelOf(const Panel& panel);
