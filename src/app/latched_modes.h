// The main tick's step over the latched click modes ("такт: режимы клика"): a
// latched close-position mode ends once the position it closes is gone, and
// a mode whose panel was closed goes with it. UI thread.
#pragma once

void latchedModesStep();
