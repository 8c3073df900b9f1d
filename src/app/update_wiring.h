// The updater and the support report in the program: the tick's update
// step, the main menu's "Обновление" and "Техподдержка", and the shell's
// side of an installation (the exit with the update's reason, the rollback's
// question). Installed once at start-up, on the UI thread.
#pragma once

void installUpdates();

// The normal exit for an update: the exit reason "обновление", every main
// window's close in turn until one goes ahead; the reason and the confirmed
// flag read and cleared. True when the program is closing.
bool closeForUpdate();
