// The host build has no windows: no offer window, and No from the box.
#include "app/main_loop.h"
#include "app/update_ask.h"

int updAskWindow(LoopSys&, const UpdAskView&) { return 0; }
bool updAskBox(const UpdAskView&) { return false; }
