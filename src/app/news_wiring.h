// Start-up's part for the news: the store's load, the tick's news step, and
// what the news code reaches of the shell (the repaint, the coin pickers, the
// ladder brought to the front).
#pragma once

struct StartupSys;

void fillNewsSlots(StartupSys& sys);
void installNews();
