// Host stand-ins of the algorithms' platform side: no menu is chosen and
// there are no window messages to pump.
#include "app/algo_wiring.h"

int algoTrackMenu(const std::vector<AlgoMenuItem>&, MenuButton) { return 0; }
void algoExitPump() {}
